/*
 * Fills a plug-in's capabilities and configuration for one of three device types, which differ
 * only in name, width and length. CopyCapAndConfig uses the type index to pick a record from a
 * constant table and passes it to the framework to fill both structures. An index past the table
 * gets the framework's common defaults instead.
 */
#include "plugins/devices/kestrel/kestrel_types.h"

#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::kestrel {

namespace {

using plugin::DeviceTypeRecord;

constexpr int32_t kResolutions[] = {2032, 2400, 2540, 3200, 3386};
constexpr uint32_t kValues[] = {15000000, 17500000, 20000000, 25000000, 30000000};

constexpr DeviceTypeRecord Type(const char* name, float width, float length)
{
    return DeviceTypeRecord{name, 0x1440, 0x400, kResolutions, kResolutions, 1, width, length, kValues, 2540, 2540};
}

// The position is the type index, so the order must match TYPE_KESTREL_52 = 0.
const std::array<DeviceTypeRecord, KESTREL_TYPE_COUNT> kTypes = {
    Type("kestrel 52", 25.3937f, 20.6693f),
    Type("kestrel 74", 25.3937f, 29.9213f),
    Type("kestrel 102", 30.2362f, 41.5354f),
};

}  // namespace

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    plugin::DebugPrint(3, "CopyCapAndConfig\r\n");
    // The index is unsigned, so this one check bounds it; index 3 is the first refused.
    if (typeIndex >= KESTREL_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\r\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    plugin::FillDeviceType(kTypes[typeIndex], typeIndex, capabilities, config);
    if (typeIndex >= 1)
        plugin::DebugPrint(3, "Returned: %s\r\n", kTypes[typeIndex].name);
}

}  // namespace vq::kestrel
