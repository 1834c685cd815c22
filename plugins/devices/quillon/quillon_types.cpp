/*
 * Keeps one table row per device type, indexed by the type number, and copies the chosen row into
 * the framework's capability and configuration records. CopyCapAndConfig passes the row's shared
 * record to FillDeviceType and then writes the three values the table keeps beside it. Roll and
 * Drum build the rows from the resolution and value arrays, some of which serve several models.
 * The lookups by type number change no state and can be called in any order.
 */
#include "plugins/devices/quillon/quillon_types.h"

#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::quillon {

namespace {

using plugin::DeviceTypeRecord;

// The values run parallel to the resolutions, entry by entry, so a change to one array needs the
// same change in the other: 1270 is fifth here and goes with 11000000.
constexpr int32_t kLi2[] = {423, 635, 846, 1016, 1270, 1693, 2032, 2309, 2540, 3387};
constexpr uint32_t kLi2Values[] = {6500000,  7200000,  8500000,  10000000, 11000000,
                                   13300000, 15000000, 15000000, 15000000, 20000000};
constexpr int32_t kDensy300[] = {635, 1270, 2540};
constexpr uint32_t kDensy300Values[] = {7200000, 11000000, 15000000};
constexpr int32_t k300R[] = {635, 1270, 2309, 2540};
constexpr uint32_t k300RValues[] = {7200000, 11000000, 15000000, 15000000};
constexpr int32_t k500R[] = {423, 635, 846, 1016, 1270, 1693, 2540};
constexpr uint32_t k500RValues[] = {6500000, 7200000, 8500000, 10000000, 11000000, 13300000, 15000000};
constexpr int32_t k560[] = {423, 635, 846, 1016, 1270, 1693, 2032, 2540, 3387};
constexpr uint32_t k560Values[] = {6500000,  7200000,  8500000,  10000000, 11000000,
                                   13300000, 14000000, 15000000, 20000000};
constexpr int32_t k630[] = {1219, 2438, 3251};
constexpr uint32_t k630Values[] = {11000000, 15000000, 20000000};
constexpr int32_t k330[] = {635, 846, 1270, 1693, 2032, 2540, 3387};
constexpr uint32_t k330Values[] = {7200000, 8500000, 11000000, 13300000, 14000000, 15000000, 15000000};

struct TypeRow {
    DeviceTypeRecord record;
    uint32_t widthPoints;
    int32_t exposure;            // the configuration's word at offset 12
    uint32_t exposureSupported;  // the capability word at offset 372
};

// A roll-fed imagesetter: no maximum length, its width in whole inches x 72 points.
constexpr TypeRow Roll(const char* name, std::span<const int32_t> dpi, std::span<const uint32_t> values,
                       float width)
{
    // The cast drops a fraction before multiplying, so this suits whole widths only: 18.0 gives
    // 1296, but 25.6 would give 1800.
    return {DeviceTypeRecord{name, 1, 1024, dpi, dpi, 2, width, 0.0f, values, 0, 0},
            static_cast<uint32_t>(width) * 72, 425, 1};
}

// The width in points comes in ready-made, so a fraction of an inch can count: the 830's 25.6 x 72
// is 1843.2, stored as 1843.
constexpr TypeRow Drum(const char* name, float width, float length, uint32_t points, int32_t exposure,
                       uint32_t supported)
{
    return {DeviceTypeRecord{name, 0x1440, 1024, k630, k630, 2, width, length, k630Values, 0, 0}, points, exposure,
            supported};
}

// The rows stand in the order of QuillonType's numbers, because the number is the index: TYPE_630
// is 8 and picks the ninth row.
const std::array<TypeRow, QUILLON_TYPE_COUNT> kTypes = {
    Roll("quillon LI2 Only", kLi2, kLi2Values, 18.0f),
    Roll("quillon 300", kLi2, kLi2Values, 12.0f),
    Roll("quillon 500,530", kLi2, kLi2Values, 18.0f),
    Roll("quillon DENSY 300", kDensy300, kDensy300Values, 12.0f),
    Roll("quillon DENSY 500", kLi2, kLi2Values, 18.0f),
    Roll("quillon 300 R", k300R, k300RValues, 12.0f),
    Roll("quillon 500 R", k500R, k500RValues, 18.0f),
    Roll("quillon 560", k560, k560Values, 18.0f),
    Drum("quillon 630", 19.0f, 17.7f, 1368, 425, 1),
    Drum("quillon 830", 25.6f, 21.26f, 1843, 0, 0),
    Drum("quillon 930", 29.0f, 43.3f, 2124, 0, 0),
    Roll("quillon 330", k330, k330Values, 12.0f),
};

}  // namespace

const char* TypeName(uint32_t type)
{
    // An unknown number gives an empty string, not null, so the result can go straight into a
    // std::string.
    return type < QUILLON_TYPE_COUNT ? kTypes[type].record.name : "";
}

int32_t SerialRate(uint32_t type)
{
    return type == TYPE_630 || type == TYPE_830 || type == TYPE_930 ? 19200 : 9600;
}

bool HasMenu(uint32_t type)
{
    return type != TYPE_830 && type != TYPE_930;
}

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    plugin::DebugPrint(5, "CopyCapAndConfig\r\n");
    // Checked before the table is indexed; an unknown number gets the common defaults instead of a
    // row.
    if (typeIndex >= QUILLON_TYPE_COUNT) {
        plugin::DebugPrint(2, "UnKnown Device Type(%d)\r\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    const TypeRow& type = kTypes[typeIndex];
    plugin::FillDeviceType(type.record, typeIndex, capabilities, config);
    // Either pointer may be null here: a caller that needs just the capabilities passes null for
    // the configuration.
    if (capabilities) {
        capabilities->maxWidthPoints = type.widthPoints;
        capabilities->exposureSupported = type.exposureSupported;
    }
    if (config)
        config->defaultExposure = type.exposure;
    if (typeIndex >= 1)
        plugin::DebugPrint(5, "Returned: %s\r\n", type.record.name);
}

}  // namespace vq::quillon
