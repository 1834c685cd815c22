// The two settings dialogs: "Select Communications Port" (dialog 148, combo box 1000) and
// "Select Units of Measure" (dialog 150, combo box 1001), each one combo box with OK and Cancel.
#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;

namespace vq::platewatch::ui {

class SettingsDialog : public QDialog {
public:
    SettingsDialog(const QString& title, int combo_id, const QStringList& choices, const QString& current,
                   QWidget* parent = nullptr);
    QString chosen() const;

private:
    QComboBox* combo_;
};

}  // namespace vq::platewatch::ui
