// CASelectDeviceDialog: "Choose Imager", a device of the database and one of its setups
// (the default setup's empty name among them).
#pragma once

#include <QDialog>
#include <string>

class QComboBox;

namespace vq::harness {

class CAPluginConfigDB;

class CASelectDeviceDialog : public QDialog {
    Q_OBJECT
public:
    explicit CASelectDeviceDialog(QWidget* parent);

    void SetConfig(CAPluginConfigDB* configDB) { configDB_ = configDB; }
    // IDOK or IDCANCEL.
    int DoModal();

    const std::string& GetDeviceName() const { return deviceName_; }
    const std::string& GetSetupName() const { return setupName_; }

    void accept() override;

private:
    void OnDeviceChosen();

    QComboBox* setups_;
    QComboBox* devices_;
    std::string deviceName_;
    std::string setupName_;
    CAPluginConfigDB* configDB_ = nullptr;
};

}  // namespace vq::harness
