/*
 * Keeps a constant table of the recorder types and fills the framework's capability and
 * configuration records from the row a type index selects. Resolutions and values sit in parallel
 * arrays that several rows share, so a change to one array reaches each type that uses it.
 * CopyCapAndConfig is the way in, and it checks the index before it touches the table.
 */
#include "plugins/devices/halyard/halyard_types.h"

#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::halyard {

namespace {

using plugin::DeviceTypeRecord;

constexpr int32_t kQuasarX[] = {1270, 1693, 2032, 2540, 3386, 4064, 5080};
// Stops at 3386, two steps short of the horizontal list.
constexpr int32_t kQuasarY[] = {1270, 1693, 2032, 2540, 3386};
// Paired by position with kQuasarX: 2540 is entry 3 and gets 17500000. From 3386 upwards the value
// no longer rises.
constexpr uint32_t kQuasarValues[] = {10500000, 13300000, 15000000, 17500000, 20000000, 20000000, 20000000};
constexpr uint32_t kHerkulesValues[] = {10500000, 13300000, 15000000, 17500000, 20000000, 25000000, 30000000};
constexpr int32_t kNpResolutions[] = {1270, 1693, 2032, 2540};
constexpr uint32_t kNpValues[] = {10500000, 13300000, 15000000, 20000000};
// The last two entries break the rising order: -1219 and a second 4877 repeat the values of 1219
// and the first 4877, 8500000 and 25000000. Sorting or removing duplicates here would part them
// from k30x0Values.
constexpr int32_t k30x0Resolutions[] = {1219, 1270, 1372, 1422, 1626, 1702, 2032, 2184, 2286, 2438,
                                        2540, 3251, 3378, 3658, 3810, 4064, 4877, -1219, 4877};
constexpr uint32_t k30x0Values[] = {8500000,  10500000, 11000000, 11500000, 12000000, 12500000, 13000000,
                                    13500000, 14000000, 14500000, 15000000, 16500000, 17500000, 18500000,
                                    20000000, 22500000, 25000000, 8500000,  25000000};
// A missing entry in either list would shift the pairs after it, which is hard to see in lists
// this long.
static_assert(std::size(k30x0Resolutions) == 19 && std::size(k30x0Values) == 19);
constexpr int32_t kPrimeResolutions[] = {1200, 1270, 1600, 1693, 2032, 2400, 2540, 3200, 3386};
constexpr uint32_t kPrimeValues[] = {10500000, 11000000, 12000000, 13300000, 15000000,
                                     17500000, 20000000, 25000000, 30000000};

constexpr DeviceTypeRecord Type(const char* name, std::span<const int32_t> x, std::span<const int32_t> y,
                                std::span<const uint32_t> values, float width, float length)
{
    // Rows differ in name, resolutions, values and size; the remaining arguments are the same for
    // each type.
    return DeviceTypeRecord{name, 0x1440, 1024, x, y, 1, width, length, values, 0, 0};
}

// Rows follow the order of HalyardType, because CopyCapAndConfig uses the enum value as the
// subscript.
const std::array<DeviceTypeRecord, HALYARD_TYPE_COUNT> kTypes = {
    Type("Quasar", kQuasarX, kQuasarY, kQuasarValues, 19.88f, 21.06f),
    Type("Herkules", kQuasarX, kQuasarX, kHerkulesValues, 21.96f, 29.5f),
    Type("Herkules M", kQuasarX, kQuasarX, kHerkulesValues, 21.96f, 21.25f),
    Type("Herkules NP", kNpResolutions, kNpResolutions, kNpValues, 21.96f, 24.0f),
    Type(" 3020 ", k30x0Resolutions, k30x0Resolutions, k30x0Values, 25.5f, 21.6f),
    Type(" 3030 ", k30x0Resolutions, k30x0Resolutions, k30x0Values, 29.5f, 43.3f),
    Type("Signasetter", kQuasarX, kQuasarX, kHerkulesValues, 30.3f, 42.1f),
    Type("Primesetter 74", kPrimeResolutions, kPrimeResolutions, kPrimeValues, 30.2f, 29.9f),
    Type("Primesetter 102", kPrimeResolutions, kPrimeResolutions, kPrimeValues, 30.2f, 42.1f),
};

}  // namespace

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    plugin::DebugPrint(4, "CopyCapAndConfig\r\n");
    // The index is unsigned, so this one comparison covers each bad value. The records are then
    // given the common defaults and no row is read.
    if (typeIndex >= HALYARD_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\r\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    plugin::FillDeviceType(kTypes[typeIndex], typeIndex, capabilities, config);
    if (typeIndex >= 1)
        plugin::DebugPrint(4, "Returned: %s\r\n", kTypes[typeIndex].name);
}

}  // namespace vq::halyard
