// Device type records: the enumeration the harness runs at load time
// (D_FIND_DEVICE_TYPE with selector 104 for each type's identity), the selection
// (D_SELECT_DEVICE), the common filling of deviceCapabilities and deviceConfig from a
// module's type table, and the device menu.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/framework/plugin_protocol.h"

namespace vq::plugin {

// One row of a module's device type table.
struct DeviceTypeRecord {
    const char* name;               // at most 31 characters
    uint32_t kindWord;              // 0x1000: the page is laid across the media
    uint32_t flags;                 // deviceFlags[0]
    std::span<const int32_t> xResolutions;  // at most 32
    std::span<const int32_t> yResolutions;
    uint32_t sizesWord;             // non-zero when the sizes are set
    float maxWidth;                 // inches
    float maxLength;
    std::span<const uint32_t> perResolution;  // deviceConfig values, in X list order
    int32_t defaultXResolution;     // 0: the first X entry
    int32_t defaultYResolution;     // 0: the first Y entry
};

inline constexpr int32_t UNSET_RESOLUTION = 1800;

// The defaults of a type the module does not know: version words, the two constant
// words, no resolutions, 1800 dpi.
void SetCommonDefaults(deviceCapabilities* capabilities, deviceConfig* config);
// Fills both records from a row; deviceFlags[1] gets the type index.
void FillDeviceType(const DeviceTypeRecord& type, uint32_t typeIndex, deviceCapabilities* capabilities,
                    deviceConfig* config);

int16_t FindDeviceType(FindDeviceTypeParams* params);
int16_t SelectDevice(DeviceDescription* params);
int16_t GetPluginGUID(PluginGUID* guid);
int16_t GetDeviceGUID(PluginGUID* guid);
int16_t GetMenuOption(PluginMenuOptionQuery* query);

// The selected device record; null when no type has been selected yet.
const deviceCapabilities* SelectedDevice();

}  // namespace vq::plugin
