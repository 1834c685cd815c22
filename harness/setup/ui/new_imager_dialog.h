// CANewImager: "Add New Device", what a new device needs: name, driver (a loaded plug-in),
// device type, address, multiplexer fields and the plug-in's settings.
#pragma once

#include <QDialog>
#include <string>

#include "harness/plugin_dictionary.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vq::harness {

class CAPlugin;
class CAPluginConfigDB;
class CAPluginHarness;

class CANewImager : public QDialog {
    Q_OBJECT
public:
    explicit CANewImager(QWidget* parent);

    // IDOK or IDCANCEL.
    virtual int DoModal(CAPluginConfigDB* configDB);
    // Address, type and their labels take the state; Address.. only for the maker's own
    // device plug-ins.
    virtual void EnableMultipleDriver(int enable);
    // A free name from the device type (multi-device plug-in) or the driver into the name edit.
    virtual void InventDeviceName();

    const std::string& GetName() const { return name_; }
    const std::string& GetAddress() const { return address_; }
    const std::string& GetDriver() const { return driver_; }
    const std::string& GetDeviceType() const { return deviceType_; }
    const std::string& GetMuxName() const { return muxName_; }
    const std::string& GetMuxType() const { return muxType_; }
    const std::string& GetMuxInput() const { return muxInput_; }
    const CAPluginParams& GetParams() const { return params_; }

    void accept() override;

private:
    void OnInitDialog();
    void OnDriverChosen();
    void OnTypeChosen();
    void OnDriverConfig();
    void OnAddress();
    void EnableDriverConfig(const char* typeName);

    CAPluginParams params_;
    std::string muxName_;
    std::string muxType_;
    std::string muxInput_;
    QPushButton* addressButton_;
    QLineEdit* nameEdit_;
    QPushButton* driverConfig_;
    QLineEdit* addressEdit_;
    QLabel* typeLabel_;
    QLabel* addressLabel_;
    QComboBox* typeList_;
    QComboBox* driverList_;
    std::string name_;
    std::string address_;
    std::string driver_;
    std::string deviceType_;
    CAPluginConfigDB* configDB_ = nullptr;
    CAPluginHarness* harness_ = nullptr;
    CAPlugin* plugin_ = nullptr;
};

}  // namespace vq::harness
