/*
 * Keeps one row per recorder model and turns the row a caller picks by index into capability and
 * configuration records. CopyCapAndConfig cuts the shared resolution and value tables to the row's
 * count, lets the framework fill the records from them, then sets the fields particular to mizzen.
 */
#include "plugins/devices/mizzen/mizzen_types.h"

#include <array>
#include <cstring>
#include <span>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::mizzen {

namespace {

struct TypeRow {
    const char* name;
    float width;  // inches
    // How many leading entries of kResolutions and kValues apply; 9 for the Plus 52 ends its list
    // at 2540, dropping 3048.
    size_t resolutions;
};

constexpr std::array<TypeRow, MIZZEN_TYPE_COUNT> kTypes = {{
    {"mizzen Plus", 13.3f, 10},
    {"mizzen Pro", 13.3f, 10},
    {"mizzen Plus 36", 14.173228f, 10},
    {"mizzen Pro 36", 14.173228f, 10},
    {"mizzen Plus 46", 18.110237f, 10},
    {"mizzen Pro 46", 18.110237f, 10},
    {"mizzen Plus 52", 20.472441f, 9},
    {"mizzen Pro 62", 24.409449f, 10},
}};

constexpr int32_t kResolutions[] = {900, 1016, 1200, 1270, 1524, 1800, 2032, 2400, 2540, 3048};
// Parallel to kResolutions by index, so 2400 at index 7 goes with 13300000.
constexpr uint32_t kValues[] = {7200000,  8500000,  9000000,  9500000,  10000000,
                                11000000, 11500000, 13300000, 13300000, 15000000};
constexpr float MAX_LENGTH = 48.0f;
constexpr uint32_t FLAGS = 0x400;
constexpr uint32_t SIZES_WORD = 1;

}  // namespace

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    // The index is unsigned, so this one test also keeps a negative value converted by the caller
    // from reaching kTypes.
    if (typeIndex >= MIZZEN_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    const TypeRow& row = kTypes[typeIndex];
    const std::span<const int32_t> resolutions(kResolutions, row.resolutions);
    const std::span<const uint32_t> values(kValues, row.resolutions);
    const plugin::DeviceTypeRecord type{row.name, MIZZEN_KIND_WORD, FLAGS, resolutions, resolutions, SIZES_WORD,
                                        row.width, MAX_LENGTH, values, 900, 900};
    plugin::FillDeviceType(type, typeIndex, capabilities, config);
    // Either record may be absent; these settings follow the fill so that they have the last word.
    if (capabilities) {
        capabilities->word316 = 1;
        capabilities->largeBuffer = 0;
        // The maximum width in points and the 20 bytes after it.
        capabilities->maxWidthPoints = 0;
        capabilities->flagWordA = 0;
        capabilities->flagWordB = 0;
        std::memset(capabilities->reserved352, 0, 12);
        capabilities->exposureSupported = 1;
        plugin::DebugPrint(1, "Returned:  %2d   %s\n", static_cast<int>(typeIndex), row.name);
    }
    if (config) {
        config->defaultExposure = 0;
        config->word144 = kValues[0];
        config->outputAttributes = 0;
    }
}

}  // namespace vq::mizzen
