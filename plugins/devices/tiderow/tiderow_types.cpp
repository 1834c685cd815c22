/*
 * Keeps the table of device types and answers two questions by type index: which group a type
 * belongs to, and which capabilities and configuration it has. The resolution and value arrays
 * feed the rows of kTypes through Type, and CopyCapAndConfig hands the chosen row to the
 * framework. The index ties it all together: the row order, the case labels in GroupOf and the
 * TYPE_ constants must agree.
 */
#include "plugins/devices/tiderow/tiderow_types.h"

#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::tiderow {

namespace {

using plugin::DeviceTypeRecord;

// Each resolution list has a value list of the same length and order, so an entry is added to or
// removed from both. A negative entry takes a place like any other: -1000 is the tenth here, and
// the tenth value is 8500000.
constexpr int32_t kPlate[] = {1200, 1219, 1824, 2000, 2400, 2438, 2540, 3657, 4000, -1000, 4500};
constexpr uint32_t kPlateValues[] = {6500000,  7500000,  8500000,  12500000, 13300000, 15000000,
                                     17500000, 20000000, 25000000, 8500000,  25000000};
constexpr int32_t kFilmA[] = {1200, 1500, 2032, 2400, 3000, 4064};
constexpr uint32_t kFilmAValues[] = {7500000, 9000000, 12500000, 15000000, 17500000, 25000000};
constexpr int32_t kFilmB[] = {1200, 2000, 2400, 3000, 3500, 4000};
constexpr uint32_t kFilmBValues[] = {7500000, 12500000, 15000000, 17500000, 20000000, 25000000};
constexpr int32_t kNews[] = {1000, 1016, 1200, 1270};
constexpr uint32_t kNewsValues[] = {5905500, 6000000, 7086614, 7500000};
// 4064 stands at two places, before and after the negative entry, and has the value 25000000 at
// both.
constexpr int32_t k1065[] = {1200, 1500, 2032, 2400, 3000, 4064, -1200, 4064};
constexpr uint32_t k1065Values[] = {7500000,  9000000,  12500000, 15000000,
                                    17500000, 25000000, 8500000,  25000000};
constexpr int32_t k1100[] = {2000, 4000, -1200, 4500};
constexpr uint32_t k1100Values[] = {9500000, 25000000, 9500000, 25000000};
constexpr int32_t k1120[] = {2000, 4000};
constexpr uint32_t k1120Values[] = {9500000, 25000000};
constexpr int32_t k3100[] = {1200, 1500, 2000, 2400, 3000, 3500, 4000, 4500};
constexpr uint32_t k3100Values[] = {7500000,  9000000,  12500000, 15000000,
                                    17500000, 20000000, 25000000, 27500000};
// The 3075 takes the 3100's list without its last entry.
constexpr std::span<const int32_t> k3075(k3100, 7);
// Must be cut to the same count as k3075, which drops 4500 from the resolutions and 27500000 from
// the values.
constexpr std::span<const uint32_t> k3075Values(k3100Values, 7);
constexpr int32_t k6600[] = {1200, 2400, 2438, 2540};
constexpr uint32_t k6600Values[] = {7500000, 15000000, 15000000, 17500000};
// Only these three pairs are checked when compiling; the lengths of the others have to be kept
// equal by hand.
static_assert(std::size(kPlate) == 11 && std::size(kPlateValues) == 11);
static_assert(std::size(k1065) == std::size(k1065Values) && std::size(k1100) == std::size(k1100Values));

constexpr uint32_t KIND_WORD = 0x1440;
constexpr uint32_t FLAGS = 0x400;

// Passes the one resolution list for both resolution fields of the record. The record refers to
// the arrays through spans and does not own them, so they need static storage.
constexpr DeviceTypeRecord Type(const char* name, std::span<const int32_t> dpi, std::span<const uint32_t> values,
                                float width, float length)
{
    return DeviceTypeRecord{name, KIND_WORD, FLAGS, dpi, dpi, 1, width, length, values, 0, 0};
}

// The position of a row is its type index: "SDP 2600" is row 10, as TYPE_SDP_2600 says, and
// "marram Acento-II" is row 16. Inserting a row in the middle would shift the later types into the
// wrong groups, so new types go at the end, with TIDEROW_TYPE_COUNT raised.
const std::array<DeviceTypeRecord, TIDEROW_TYPE_COUNT> kTypes = {
    Type("PT-R 4000", kPlate, kPlateValues, 24.2f, 32.7f),
    Type("PT-R 8000", kPlate, kPlateValues, 35.8f, 45.6f),
    Type("DT-R 1065", k1065, k1065Values, 22.0f, 25.6f),
    Type("MT-R 1100", k1100, k1100Values, 39.5f, 27.5f),
    Type("MT-R 1120", k1120, k1120Values, 43.6f, 31.6f),
    Type("DT-R 2035", kFilmA, kFilmAValues, 20.0f, 13.5f),
    Type("DT-R 2065", kFilmA, kFilmAValues, 22.0f, 25.6f),
    Type("DT-R 3075", k3075, k3075Values, 21.4567f, 29.8425f),
    Type("DT-R 3100", k3100, k3100Values, 40.1575f, 29.9606f),
    Type("DT-R 5120", kFilmB, kFilmBValues, 44.1f, 31.9f),
    Type("SDP 2600", kFilmA, kFilmAValues, 22.0f, 26.33f),
    Type("PT-R 4100", kPlate, kPlateValues, 24.9f, 32.7f),
    Type("Avanxis VIII/DT-R6120", kFilmB, kFilmBValues, 44.1f, 31.9f),
    Type("PT-R 8100", kPlate, kPlateValues, 36.38f, 45.6f),
    Type("PT-R 8600", kPlate, kPlateValues, 36.38f, 45.6f),
    Type("PT-R 4300", kPlate, kPlateValues, 24.9f, 32.7f),
    Type("marram Acento-II", kPlate, kPlateValues, 24.9f, 32.7f),
    Type("PT-R 6600", k6600, k6600Values, 26.42f, 38.58f),
    Type("PT-R 8200", kPlate, kPlateValues, 36.38f, 45.6f),
    Type("PT-R 8300", kPlate, kPlateValues, 36.38f, 45.6f),
    Type("PT-R 8800", kPlate, kPlateValues, 36.38f, 45.6f),
    Type("PlateRite News", kNews, kNewsValues, 36.65f, 45.67f),
    Type("PlateRite News 2000", kNews, kNewsValues, 26.42f, 38.58f),
};

}  // namespace

// Types 2, 3, 5, 6 and 10 reach the default, and so does an index beyond the table. A new type
// therefore counts as Other until its index is added to a case here.
TypeGroup GroupOf(uint32_t typeIndex)
{
    switch (typeIndex) {
    case 0: case 1: case 11: case 13: case 14: case 15: case 17: case 18: case 19: case 20: case 21: case 22:
        return TypeGroup::Plate;
    case TYPE_ACENTO:
        return TypeGroup::Acento;
    case 4: case 7: case 8: case 9: case 12:
        return TypeGroup::Cassette;
    default:
        return TypeGroup::Other;
    }
}

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    plugin::DebugPrint(4, "CopyCapAndConfig\r\n");
    // Checked before kTypes is indexed: 22 is the last valid index, and 23 or more gets the common
    // defaults. As the index is unsigned, a -1 converted to it ends up here too.
    if (typeIndex >= TIDEROW_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\r\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    plugin::FillDeviceType(kTypes[typeIndex], typeIndex, capabilities, config);
    plugin::DebugPrint(4, "Returned: %s\r\n", kTypes[typeIndex].name);
}

}  // namespace vq::tiderow
