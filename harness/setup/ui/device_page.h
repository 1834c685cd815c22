// CADevPropertyDevice: the "Device" page (index 0): driver, device type, address,
// buffers, enabling and the display units (device_page_model.h holds the rules).
#pragma once

#include <memory>

#include "harness/setup/device_page_model.h"
#include "harness/setup/ui/property_page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vq::harness {

class CADevPropertyDevice : public CADevPropertyPage {
    Q_OBJECT
public:
    // The constructor and the handlers dereference both pointers, so neither may be null and both
    // must outlive the page.
    CADevPropertyDevice(CAImagerConfig* device, CAPluginConfigDB* configDB, uint32_t flags, QWidget* parent);
    ~CADevPropertyDevice() override;

    int UpdateProperties(int save) override;

private:
    void ShowValues();
    DeviceValues ReadControls() const;
    void OnTypeChosen();
    void OnUnitsChosen();
    void OnDriverConfig();
    void OnAddress();

    // Must exist before the first ShowValues, which asks it for the view.
    std::unique_ptr<DevicePageModel> model_;
    // This and the widget pointers below do not own: the page's layout makes the widgets its
    // children, and Qt deletes them with it.
    QSpinBox* buffer_;
    QLineEdit* address_;
    QLineEdit* location_;
    QLineEdit* driver_;
    QComboBox* type_;
    QComboBox* band_;
    QCheckBox* disabled_;
    // Its choice goes to the database, not into DeviceValues.
    QComboBox* units_;
    QLabel* engine_;
    QLabel* maxWidth_;
    QLabel* maxHeight_;
    QLabel* typeLabel_;
    QLabel* addressLabel_;
    QPushButton* driverConfig_;
    QPushButton* addressButton_;
};

}  // namespace vq::harness
