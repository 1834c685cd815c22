/*
 * Describes each recorder type in one table row and answers questions about a type from its row
 * number. CopyCapAndConfig finds the row, lets the framework fill the capability and configuration
 * records from it, then adds the width in points and the exposure. The family tests and
 * AcceptedTargets do not read the table; they compare the number with MarramType values and
 * ranges, so rows that belong together must stay adjacent and in enum order.
 */
#include "plugins/devices/marram/marram_types.h"

#include <array>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::marram {

namespace {

using plugin::DeviceTypeRecord;

// Each resolution list pairs by position with the Values list after it: in kSelectSet, 2400 goes
// with 15000000. Both need the same length and order, and entry 0 becomes the default resolution.
constexpr int32_t kSelectSet[] = {1200, 2400, 3600};
constexpr uint32_t kSelectSetValues[] = {10000000, 15000000, 20000000};
constexpr int32_t kAccuSet1000[] = {600, 1200, 1800, 2400, 3000};
constexpr uint32_t kAccuSet1000Values[] = {7200000, 10000000, 13300000, 15000000, 17500000};
constexpr int32_t kAccuSet1500[] = {1200, 1800, 2400, 3000};
constexpr uint32_t kAccuSet1500Values[] = {10000000, 13300000, 15000000, 17500000};
// Not sorted: -635 and 5080 stand at the end, and their values 8500000 and 30000000 stand there
// with them.
constexpr int32_t kAvantra[] = {1200, 1800, 2400, 3600, -635, 5080};
constexpr uint32_t kAvantraValues[] = {10000000, 13300000, 15000000, 20000000, 8500000, 30000000};
constexpr int32_t kBlockBuster[] = {1200, 1800, 2400, 3600};
constexpr uint32_t kBlockBusterValues[] = {10000000, 13300000, 15000000, 20000000};
constexpr int32_t kProSet[] = {1200, 2400};
constexpr uint32_t kProSetValues[] = {10000000, 15000000};
constexpr int32_t kPhoenix[] = {1200, 1800, 2400, 3000, -1000, 3600};
constexpr uint32_t kPhoenixValues[] = {10000000, 13300000, 15000000, 17500000, 8500000, 25000000};
constexpr int32_t kPhoenixNews[] = {1016, 1200, 1800, 2400, 3000, -1000, 3600};
constexpr uint32_t kPhoenixNewsValues[] = {10000000, 13300000, 15000000, 17500000, 20000000, 8500000, 25000000};
constexpr int32_t kAccuSet800[] = {600, 1200, 1800, 2400};
constexpr uint32_t kAccuSet800Values[] = {7200000, 10000000, 13300000, 15000000};
constexpr int32_t kAvantraXT[] = {900, 1016, 1200, 1270, 1800, 2400, 2540, -635, 5080};
constexpr uint32_t kAvantraXTValues[] = {8500000,  10000000, 10000000, 13300000, 13300000,
                                         17500000, 17500000, 8500000,  30000000};
// The two longest pairs are checked while compiling; a change to another pair has to keep its
// lengths equal by hand.
static_assert(std::size(kPhoenixNews) == std::size(kPhoenixNewsValues));
static_assert(std::size(kAvantraXT) == std::size(kAvantraXTValues));

constexpr uint32_t KIND_WIDE = 0x1440;
constexpr uint32_t KIND_NARROW = 1;

// The framework's record plus the two values CopyCapAndConfig writes itself. widthPoints is the
// record's width at 72 points an inch: 29.375 gives 2115.
struct TypeRow {
    DeviceTypeRecord record;
    uint32_t widthPoints;
    int32_t exposure;   // the configuration's word at offset 12
};

// Passes one resolution list for both axes, so x and y have the same count. The points are not
// computed here and have to be changed together with the width.
constexpr TypeRow Type(const char* name, uint32_t kind, std::span<const int32_t> dpi,
                          std::span<const uint32_t> values, float width, float length, uint32_t points,
                          int32_t exposure)
{
    return {DeviceTypeRecord{name, kind, 1024, dpi, dpi, 2, width, length, values, 0, 0}, points, exposure};
}

// The position is the type number, so a new row goes at the end unless MarramType and the family
// ranges change with it. ProSet 9836 is the one ProSet that uses the SelectSet lists.
const std::array<TypeRow, MARRAM_TYPE_COUNT> kTypes = {
    Type("SelectSet 5000", KIND_WIDE, kSelectSet, kSelectSetValues, 22.0f, 15.7f, 1584, 450),
    Type("SelectSet 7000", KIND_WIDE, kSelectSet, kSelectSetValues, 22.0f, 25.7f, 1584, 450),
    Type("AccuSet 1000", KIND_NARROW, kAccuSet1000, kAccuSet1000Values, 14.0f, 48.0f, 1008, 250),
    Type("AccuSet 1500", KIND_NARROW, kAccuSet1500, kAccuSet1500Values, 14.0f, 48.0f, 1008, 250),
    Type("Avantra 20", KIND_WIDE, kAvantra, kAvantraValues, 20.0f, 13.7f, 1440, 450),
    Type("Avantra 25", KIND_WIDE, kAvantra, kAvantraValues, 25.0f, 17.7f, 1800, 450),
    Type("Avantra 30", KIND_WIDE, kAvantra, kAvantraValues, 25.0f, 29.7f, 1800, 450),
    Type("BlockBuster", KIND_WIDE, kBlockBuster, kBlockBusterValues, 25.0f, 17.7f, 1800, 450),
    Type("Avantra 36", KIND_WIDE, kAvantra, kAvantraValues, 28.5f, 35.7f, 2052, 450),
    Type("Avantra 44", KIND_WIDE, kAvantra, kAvantraValues, 44.5f, 35.7f, 3204, 450),
    Type("ProSet 9400", KIND_NARROW, kProSet, kProSetValues, 13.0f, 48.0f, 936, 250),
    Type("ProSet 9700", KIND_NARROW, kProSet, kProSetValues, 18.0f, 48.0f, 1296, 250),
    Type("ProSet 9800", KIND_NARROW, kProSet, kProSetValues, 13.0f, 48.0f, 936, 250),
    Type("ProSet 9550", KIND_NARROW, kProSet, kProSetValues, 13.0f, 48.0f, 936, 250),
    Type("ProSet 9836", KIND_NARROW, kSelectSet, kSelectSetValues, 13.0f, 48.0f, 936, 250),
    Type("Phoenix 2000", KIND_WIDE, kPhoenix, kPhoenixValues, 27.0f, 19.1f, 1944, 900),
    Type("Phoenix 2250", KIND_WIDE, kPhoenix, kPhoenixValues, 29.375f, 21.61f, 2115, 900),
    Type("Phoenix News", KIND_WIDE, kPhoenixNews, kPhoenixNewsValues, 27.0f, 18.7f, 1944, 900),
    Type("Accuset 800", KIND_NARROW, kAccuSet800, kAccuSet800Values, 14.0f, 48.0f, 1008, 250),
    Type("Avantra 44XT", KIND_WIDE, kAvantraXT, kAvantraXTValues, 44.5f, 35.7f, 3204, 450),
};

}  // namespace

// The range 4 to 9 takes in the BlockBuster, row 7; the 44XT, row 19, lies outside it and is
// tested by itself.
bool IsSpindleFamily(uint32_t type)
{
    return (type >= TYPE_AVANTRA_20 && type <= TYPE_AVANTRA_44) || type == TYPE_AVANTRA_44XT;
}

bool IsPunchProfileFamily(uint32_t type)
{
    return type >= TYPE_PHOENIX_2000 && type <= TYPE_PHOENIX_NEWS;
}

// Row 13, the ProSet 9550, has no enum name and is covered by the range alone.
bool IsSingleBeamFamily(uint32_t type)
{
    return type >= TYPE_PROSET_9700 && type <= TYPE_PROSET_9836;
}

bool TakesWrongReading(uint32_t type)
{
    return type != TYPE_PROSET_9400 && type != TYPE_PROSET_9700;
}

const char* TypeName(uint32_t type)
{
    return type < MARRAM_TYPE_COUNT ? kTypes[type].record.name : "";
}

std::string_view AcceptedTargets(uint32_t type)
{
    if (type == TYPE_ACCUSET_1000 || type == TYPE_ACCUSET_1500 ||
        (type >= TYPE_PROSET_9400 && type <= TYPE_PROSET_9836) || type == TYPE_ACCUSET_800)
        return "PB";
    // These three take R where the types below take Q; a number past the table also ends up with
    // the Q list.
    if (type == TYPE_AVANTRA_36 || type == TYPE_AVANTRA_44 || type == TYPE_AVANTRA_44XT)
        return "RBJK";
    return "QBJK";
}

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    // Has to come before kTypes is indexed. The number is unsigned, so a negative one converted by
    // a caller is caught here too.
    if (typeIndex >= MARRAM_TYPE_COUNT) {
        plugin::DebugPrint(2, "UnKnown Device Type(%d)\r\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    const TypeRow& type = kTypes[typeIndex];
    plugin::FillDeviceType(type.record, typeIndex, capabilities, config);
    // Either record may be left out by passing null. These writes follow FillDeviceType so that
    // they have the last word.
    if (capabilities) {
        capabilities->maxWidthPoints = type.widthPoints;
        capabilities->exposureSupported = 1;
    }
    if (config)
        config->defaultExposure = type.exposure;
    if (typeIndex >= 1)
        plugin::DebugPrint(4, "Returned: %s\r\n", type.record.name);
}

}  // namespace vq::marram
