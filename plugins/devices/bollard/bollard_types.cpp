/*
 * Fills the framework's capability and configuration records for one recorder type. Each type has
 * a list of resolutions and a parallel list of values, tied together in a row of kTypes.
 * CopyCapAndConfig picks the row by type index, lets the framework fill both records from it, and
 * then sets the two numbers that are the same for all types.
 */
#include "plugins/devices/bollard/bollard_types.h"

#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::bollard {

namespace {

using plugin::DeviceTypeRecord;

// The eleven entries every type starts with, then the type's own.
#define COMMON_DPI 300, 400, 600, 800, 900, 1000, 1016, 1024, 1070, 1200, 1270
// Entry n belongs to entry n of COMMON_DPI: 1200 is at index 9, and so is its value 10000000.
#define COMMON_VALUES 5700000, 5700000, 5700000, 6500000, 7500000, 8300000, 8500000, 8500000, 9000000, 10000000, \
                      10500000
// Every list ends with -300 and then the type's highest resolution once more, here 1600. The value
// list carries 5700000 for both of these entries.
constexpr int32_t k6294[] = {COMMON_DPI, 1550, 1600, -300, 1600};
constexpr uint32_t k6294Values[] = {COMMON_VALUES, 13300000, 13300000, 5700000, 5700000};
constexpr int32_t kBrindor[] = {COMMON_DPI, 1550, 1600, 1800, 2000, 2032, 2400, 2540, -300, 2540};
constexpr uint32_t kBrindorValues[] = {COMMON_VALUES, 13300000, 13300000, 13300000, 15000000, 15000000,
                                       17500000, 17500000, 5700000, 5700000};
constexpr int32_t kQuillet[] = {COMMON_DPI, 1550, 1600, 1800, 2000, 2032, 2400, 2540, 3000, 3600, -300, 3600};
constexpr uint32_t kQuilletValues[] = {COMMON_VALUES, 13300000, 13300000, 13300000, 15000000, 15000000, 17500000,
                                       17500000, 20000000, 20000000, 5700000, 5700000};
#undef COMMON_DPI
#undef COMMON_VALUES
// Eleven common entries and four of its own make 15. An entry added to one list alone stops the
// build.
static_assert(std::size(k6294) == 15 && std::size(k6294Values) == 15);
static_assert(std::size(kBrindor) == 20 && std::size(kBrindorValues) == 20);
static_assert(std::size(kQuillet) == 22 && std::size(kQuilletValues) == 22);

constexpr uint32_t KIND_WORD = 1;
constexpr uint32_t SIZES_WORD = 2;
constexpr uint32_t WIDTH_POINTS = 1296;
constexpr int32_t DEFAULT_EXPOSURE = 150;

constexpr DeviceTypeRecord Type(const char* name, std::span<const int32_t> dpi, std::span<const uint32_t> values,
                                float width, int32_t resolution)
{
    // Both directions get the same resolution list and the same default resolution.
    return DeviceTypeRecord{name, KIND_WORD, 1024, dpi, dpi, SIZES_WORD, width, 0.0f, values, resolution, resolution};
}

// The row order must follow BollardType, since the type index picks the row.
const std::array<DeviceTypeRecord, BOLLARD_TYPE_COUNT> kTypes = {
    Type("6294", k6294, k6294Values, 18.6f, 1016),
    Type("Brindor", kBrindor, kBrindorValues, 18.6f, 1600),
    Type("Quillet", kQuillet, kQuilletValues, 18.6f, 2540),
    Type("6294 Wide", kQuillet, kQuilletValues, 25.0f, 2540),
};

}  // namespace

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    plugin::DebugPrint(5, "CopyCapAndConfig\r\n");
    // An unknown index, such as 4, is logged and given the common defaults; the caller gets no
    // error back.
    if (typeIndex >= BOLLARD_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\r\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    plugin::FillDeviceType(kTypes[typeIndex], typeIndex, capabilities, config);
    // Set after FillDeviceType so that the fill cannot overwrite it. Either pointer may be null
    // here, and its record is then skipped.
    if (capabilities)
        capabilities->maxWidthPoints = WIDTH_POINTS;
    if (config)
        config->defaultExposure = DEFAULT_EXPOSURE;
    plugin::DebugPrint(5, "Returned: %s\r\n", kTypes[typeIndex].name);
}

}  // namespace vq::bollard
