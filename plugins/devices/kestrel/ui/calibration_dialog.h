// kestrel's calibration test dialogs 4701 "Base Intensity Test Configuration" and 4702
// "Focus Test Configuration": the start value, step increment and step count, checked
// against the kind's limit on OK; a refusal shows in the message line and the dialog stays.
#pragma once

#include <QDialog>

#include "plugins/devices/kestrel/calibration_values.h"

class QLabel;
class QLineEdit;

namespace vq::kestrel {

class CalibrationDialog : public QDialog {
public:
    CalibrationDialog(int kind, const TestValues& values, QWidget* parent = nullptr);
    // The values accepted with OK.
    TestValues Values() const { return values_; }
    QLineEdit* Edit(int id) const;
    QLabel* Message() const { return message_; }
    void accept() override;

private:
    int kind_;
    TestValues values_;
    QLineEdit* start_;
    QLineEdit* step_;
    QLineEdit* count_;
    QLabel* message_;
};

// Shows a kind's dialog modally on the GUI thread, from any thread: 1 OK (`values` set),
// 2 cancelled, -1 without a QApplication.
int ShowTestDialog(int kind, TestValues* values);

}  // namespace vq::kestrel
