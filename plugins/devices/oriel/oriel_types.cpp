/*
 * Holds a constant table of device types and fills a caller's capabilities and configuration from
 * the entry its type index selects. The name and size lookups read the same table, and every
 * function checks the index first, so one past the end gets a fallback instead of a read outside
 * the table.
 */
#include "plugins/devices/oriel/oriel_types.h"

#include <array>
#include <cmath>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::oriel {

namespace {

using plugin::DeviceTypeRecord;

constexpr int32_t kDpi[] = {1270, 2400, 2540};
constexpr uint32_t kValues[] = {10000000, 18500000, 20000000};
constexpr uint32_t KIND_WORD = 0x4440;
constexpr uint32_t SIZES_WORD = 2;

constexpr DeviceTypeRecord Type(const char* name, float width, float length)
{
    return DeviceTypeRecord{name, KIND_WORD, 0x400, kDpi, kDpi, SIZES_WORD, width, length, kValues, 2540, 2540};
}

// The position is the type index, so QuickMaster DI must stay fourth to match TYPE_QUICKMASTER =
// 3.
const std::array<DeviceTypeRecord, ORIEL_TYPE_COUNT> kTypes = {
    Type("Dimension 200", 18.5039f, 20.8661f),  Type("Dimension 400", 23.7795f, 29.5276f),
    Type("Dimension 800", 31.2205f, 44.0157f),  Type("QuickMaster DI", 17.7165f, 12.9921f),
    Type("Ryobi 3404 DI", 17.7165f, 12.9921f),  Type("oriel 34DI-X", 17.7165f, 12.9921f),
    Type("oriel 34DI-E", 17.7165f, 12.9921f),   Type("oriel 52DI", 14.1732f, 20.0787f),
};

}  // namespace

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    plugin::DebugPrint(5, "CopyCapAndConfig\r\n");
    if (typeIndex >= ORIEL_TYPE_COUNT) {
        plugin::DebugPrint(0, "UnKnown Device Type(%d)\r\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    const DeviceTypeRecord& type = kTypes[typeIndex];
    plugin::FillDeviceType(type, typeIndex, capabilities, config);
    if (capabilities) {
        // Set after FillDeviceType so that this value stands. Rounded down to whole points:
        // 18.5039 inches * 72 = 1332.28 gives 1332.
        capabilities->maxWidthPoints = static_cast<uint32_t>(std::floor(type.maxWidth * 72.0f));
        capabilities->word316 = 0;
    }
    plugin::DebugPrint(4, "Returned: %s\r\n", type.name);
}

// Past the table the plain plugin name is returned, never null.
const char* TypeName(uint32_t typeIndex)
{
    return typeIndex < ORIEL_TYPE_COUNT ? kTypes[typeIndex].name : "oriel";
}

float MaxWidthInches(uint32_t typeIndex)
{
    return typeIndex < ORIEL_TYPE_COUNT ? kTypes[typeIndex].maxWidth : 0.0f;
}

float MaxLengthInches(uint32_t typeIndex)
{
    return typeIndex < ORIEL_TYPE_COUNT ? kTypes[typeIndex].maxLength : 0.0f;
}

}  // namespace vq::oriel
