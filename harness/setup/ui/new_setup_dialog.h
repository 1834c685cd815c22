// CANewSetup: "Add New Setup", the name of a new setup: free text when alphanumeric
// names are allowed, else a number from 1 to 999 that makes a "PSet" name.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace vq::harness {

class CAPluginConfigDB;

class CANewSetup : public QDialog {
    Q_OBJECT
public:
    explicit CANewSetup(QWidget* parent);

    // The caller fills these before DoModal and reads name and allow after IDOK.
    std::string name;
    int number = 1;
    bool allowNonNumeric = false;

    // IDOK or IDCANCEL.
    int DoModal(CAPluginConfigDB* configDB);

    void accept() override;

private:
    void ReadControls();
    void ApplyVisibility();
    void ShowValues();

    QCheckBox* allow_;
    QLineEdit* nameEdit_;
    QSpinBox* numberSpin_;
    QLabel* psetLabel_;
    CAPluginConfigDB* configDB_ = nullptr;
};

}  // namespace vq::harness
