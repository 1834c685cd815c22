#include "harness/setup/device_page_model.h"

#include <cstring>
#include <optional>

#include "harness/imager_config.h"
#include "harness/plugin.h"
#include "harness/plugin_config_db.h"
#include "harness/setup/page_numbers.h"
#include "harness/unit_table.h"

namespace vq::harness {

std::vector<std::string> DeviceTypeNames(const CAPlugin& plugin)
{
    std::vector<std::string> names;
    for (const auto& capabilities : plugin.Capabilities())
        names.emplace_back(capabilities.typeName, strnlen(capabilities.typeName, sizeof capabilities.typeName));
    return names;
}

DevicePageModel::DevicePageModel(CAImagerConfig& device, CAPluginConfigDB& configDB)
    : device_(device), configDB_(configDB)
{
}

CAPlugin* DevicePageModel::Plugin() const
{
    return configDB_.FindDriver(device_.pluginName.c_str());
}

std::string DevicePageModel::EngineType(const CAImagerConfig& device, bool pluginLoaded)
{
    if (!pluginLoaded)
        return "Unknown (missing plugin)";
    if (device.IsFullDrum())
        return "Drum Imager (Fixed Length Feed)";
    if (device.IsPartDrum())
        return "Drum Imager (Variable Length Feed)";
    if (device.IsCapstan())
        return "Capstan Imager";
    if (device.IsPlateSetter())
        return "Plate Setter";
    if (!device.IsSheetFed())
        return device.IsUnlimited() ? "No Device Limits Specified" : "Unknown Imager Type";
    return "Cut Sheet Imager";
}

DeviceView DevicePageModel::Show() const
{
    DeviceView view;
    DeviceValues& v = view.values;
    v.driver = device_.pluginName;
    v.deviceType = device_.deviceType;
    v.location = device_.deviceLocation;
    v.address = device_.deviceAddress;
    v.disabled = !device_.enable;
    v.bufferSize = FormatWhole(device_.bufferSize);
    v.bandSize = FormatWhole(device_.bandSize);
    CAPlugin* plugin = Plugin();
    view.engineType = EngineType(device_, plugin != nullptr);
    if (plugin) {
        view.driverConfig =
            plugin->HasDialog(SETTINGS_DIALOG_KIND, device_.deviceType.c_str(), device_.deviceAddress.c_str()) != 0;
        const std::string& units = configDB_.GetUnitsString();
        view.maxWidth = FormatInUnits(device_.SetterWidth(), units.c_str());
        view.maxHeight = FormatInUnits(device_.SetterLength(), units.c_str());
        view.disableEnabled = true;
        if (plugin->IsMultipleDevice()) {
            view.multiDevice = true;
            view.deviceTypes = DeviceTypeNames(*plugin);
        }
    } else {
        v.disabled = true;
    }
    view.addressButton = device_.HasInterfaceAddress() != 0;
    return view;
}

int DevicePageModel::Store(const DeviceValues& v)
{
    const std::optional<int32_t> buffer = ParseWhole(v.bufferSize);
    if (!buffer)
        return IDC_DEV_BUFFER;
    const std::optional<int32_t> band = ParseWhole(v.bandSize);
    if (!band)
        return IDC_DEV_BAND;
    CAPlugin* plugin = Plugin();
    if (plugin && plugin->IsMultipleDevice() && !plugin->ValidateAddress(v.address.c_str()))
        return IDC_DEV_ADDRESS;
    device_.enable = v.disabled ? 0 : 1;
    device_.deviceAddress = v.address;
    device_.deviceType = v.deviceType;
    device_.deviceLocation = v.location;
    device_.bufferSize = static_cast<uint32_t>(*buffer);
    device_.bandSize = static_cast<uint32_t>(*band);
    return 0;
}

void DevicePageModel::ChooseType(const std::string& type)
{
    device_.deviceType = type;
    device_.LookupDeviceType(type.c_str());
    device_.AddImagerSetup("", nullptr, 1);
    device_.SetDefaultBufferSize();
}

}  // namespace vq::harness
