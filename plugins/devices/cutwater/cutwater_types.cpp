/*
 * Holds the fixed data of the ten device types and copies one type's data into the framework's
 * capability and configuration records. Each row of kTypes pairs a resolution list with a list of
 * values, matched by position. CopyCapAndConfig lets FillDeviceType do the general filling and
 * then sets the few fields that differ between small and large formats.
 */
#include "plugins/devices/cutwater/cutwater_types.h"

#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::cutwater {

namespace {

using plugin::DeviceTypeRecord;

// Each resolution list needs a value list of the same length, entry for entry. Negative
// resolutions count as entries and reach the capabilities with their sign; k2Dry has eight entries
// and shares k4PressValues.
constexpr int32_t kSmall[] = {1016, 1524, 2032, 2540, 3048, 3556};
constexpr uint32_t kSmallValues[] = {6500000, 9000000, 10000000, 13300000, 15000000, 20000000};
constexpr int32_t k4Press[] = {1524, 2032, 2540, 3048, 3556, 4064, -1270, 4064};
constexpr uint32_t k4PressValues[] = {9000000, 10000000, 13300000, 15000000, 20000000, 30000000, 9000000, 9000000};
constexpr int32_t k4News[] = {762, 1016, 1270, 1524, 2032, -762, 4064};
constexpr uint32_t k4NewsValues[] = {5000000, 6500000, 8500000, 10000000, 13300000, 9000000, 9000000};
constexpr int32_t k800[] = {1016, 1524, 2032, 2540, 3048, 3556, -1016, 8001};
constexpr uint32_t k800Values[] = {6500000, 9000000, 10000000, 13300000, 15000000, 20000000, 20000000, 23300000};
constexpr int32_t k2Dry[] = {1524, 2032, 2540, 3048, 3556, 4064, -1524, 4064};

constexpr uint32_t KIND_WORD = 0x1440;
constexpr uint32_t FLAGS = 1280;
constexpr uint32_t CONFIG_WORD_144 = 10000000;
constexpr uint32_t SMALL_EXPOSURE_WORD = 9999;
constexpr int32_t LARGE_DEFAULT_EXPOSURE = 16;

// The defaults are the second entries of the lists.
constexpr DeviceTypeRecord Type(const char* name, std::span<const int32_t> dpi, std::span<const uint32_t> values,
                                float width, float length)
{
    // The same list serves both axes, and dpi[1] means that a list needs at least two entries.
    return DeviceTypeRecord{name, KIND_WORD, FLAGS, dpi, dpi, 1, width, length, values, dpi[1], dpi[1]};
}

// The row number is the type index, so the order must match CutwaterType and the module's GUID
// array.
const std::array<DeviceTypeRecord, CUTWATER_TYPE_COUNT> kTypes = {
    Type("cutwater 200", kSmall, kSmallValues, 19.68f, 14.5f),
    Type("cutwater 250", kSmall, kSmallValues, 19.68f, 14.5f),
    Type("cutwater 400", kSmall, kSmallValues, 19.68f, 25.5f),
    Type("cutwater 450", kSmall, kSmallValues, 19.68f, 25.5f),
    Type("cutwater 4press", k4Press, k4PressValues, 22.0f, 28.5f),
    Type("cutwater 4news", k4News, k4NewsValues, 22.87f, 29.21f),
    Type("cutwater 800", k800, k800Values, 44.0f, 32.0f),
    Type("cutwater 2Dry", k2Dry, k4PressValues, 22.0f, 15.0f),
    Type("cutwater 800V", k800, k800Values, 44.0f, 33.0f),
    Type("cutwater 4pressV", k2Dry, k4PressValues, 22.0f, 29.25f),
};

}  // namespace

// Either record pointer may be null, and that half is then skipped. An index of 10 or more gets
// the framework's common defaults instead of a row.
void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    plugin::DebugPrint(4, "CopyCapAndConfig\r\n");
    if (typeIndex >= CUTWATER_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\r\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    plugin::FillDeviceType(kTypes[typeIndex], typeIndex, capabilities, config);
    if (capabilities) {
        capabilities->word316 = 0;
        capabilities->largeBuffer = 1;
        // Type 3 gets 9999 here and a default exposure of 0 below; type 4 gets 0 here and 16
        // below.
        capabilities->exposureSupported = IsSmallFormat(typeIndex) ? SMALL_EXPOSURE_WORD : 0;
    }
    if (config) {
        config->word144 = CONFIG_WORD_144;
        config->defaultExposure = IsSmallFormat(typeIndex) ? 0 : LARGE_DEFAULT_EXPOSURE;
    }
    plugin::DebugPrint(4, "Returned: %s\r\n", kTypes[typeIndex].name);
}

}  // namespace vq::cutwater
