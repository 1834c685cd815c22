// The values of the Device page (driver, type, address, buffers, enabling and the
// display units of one device) and their rules, apart from the widgets.
#pragma once

#include <string>
#include <vector>

namespace vq::harness {

class CAImagerConfig;
class CAPlugin;
class CAPluginConfigDB;

enum DeviceControl : int {
    IDC_DEV_ADDRESS_LABEL = 1000,
    IDC_DEV_TYPE_LABEL = 1001,
    IDC_DEV_DRIVER_CONFIG = 1002,
    IDC_DEV_TYPE = 1010,
    IDC_DEV_ADDRESS = 1011,
    IDC_DEV_BUFFER = 1012,
    IDC_DEV_MAX_WIDTH = 1013,
    IDC_DEV_MAX_HEIGHT = 1014,
    IDC_DEV_UNITS = 1015,
    IDC_DEV_DISABLE = 1016,
    IDC_DEV_LOCATION = 1017,
    IDC_DEV_ENGINE = 1018,
    IDC_DEV_DRIVER = 1019,
    IDC_DEV_ADDRESS_BUTTON = 1056,
    IDC_DEV_BUFFER_SPIN = 1057,
    IDC_DEV_BAND = 1060,
};

// The kind of plug-in dialog the Driver Config button opens: the driver's settings.
inline constexpr int SETTINGS_DIALOG_KIND = 1;

struct DeviceValues {
    std::string bufferSize;
    std::string address;
    std::string location;
    std::string driver;
    std::string deviceType;
    std::string bandSize;
    bool disabled = false;
};

struct DeviceView {
    DeviceValues values;
    std::string engineType;
    std::string maxWidth, maxHeight;
    bool driverConfig = false;
    bool disableEnabled = false;
    bool multiDevice = false;  // type combo, address edit and their labels
    bool addressButton = false;
    std::vector<std::string> deviceTypes;
};

class DevicePageModel {
public:
    DevicePageModel(CAImagerConfig& device, CAPluginConfigDB& configDB);

    // The device's loaded plug-in; null when it is not loaded.
    CAPlugin* Plugin() const;
    DeviceView Show() const;
    // 0 when stored; else the refused control, and nothing is stored.
    int Store(const DeviceValues& values);
    // Another device type: its records, a fresh default setup and buffer size.
    void ChooseType(const std::string& type);

    // The engine type text of the device's kind.
    static std::string EngineType(const CAImagerConfig& device, bool pluginLoaded);

private:
    CAImagerConfig& device_;
    CAPluginConfigDB& configDB_;
};

// The device type names of a multi-device plug-in, in its order.
std::vector<std::string> DeviceTypeNames(const CAPlugin& plugin);

}  // namespace vq::harness
