/*
 * Describes the recorder models and fills the framework's capability and configuration records for
 * a chosen one. A type index selects a row of kTypes, which points to a list of resolutions and a
 * parallel list of values; FillDeviceType copies out the common part, and CopyCapAndConfig then
 * adjusts what depends on the model group. The groups are ranges of type indices, so the order of
 * the table carries meaning beyond the display.
 */
#include "plugins/devices/ballast/ballast_types.h"

#include <array>
#include <span>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::ballast {

namespace {

using plugin::DeviceTypeRecord;

// The two lists pair up by position: 1000 goes with 8500000 and the closing 3556 with 25000000. An
// entry added to one needs its partner at the same place in the other.
constexpr int32_t kListM[] = {1000, 1016, 1200, 1270, 1446, 1524, 1800, 2032, 2400, 2540, 3048, 3556, -1000, 3556};
constexpr uint32_t kListMValues[] = {8500000,  8500000,  10000000, 11000000, 12000000, 12000000, 13300000,
                                     13300000, 15000000, 17500000, 20000000, 25000000, 8500000,  25000000};
constexpr int32_t kMarlin46[] = {1000, 1016, 1200, 1270, 2540, -1000, 2540};
constexpr uint32_t kMarlin46Values[] = {8500000, 10000000, 11000000, 13300000, 15000000, 8500000, 15000000};
// The first ten of list M, then two entries of their own.
constexpr int32_t kMarlin63[] = {1000, 1016, 1200, 1270, 1446, 1524, 1800, 2032, 2400, 2540, -1000, 2540};
constexpr uint32_t kMarlin63Values[] = {8500000,  8500000,  10000000, 11000000, 12000000, 12000000,
                                        13300000, 13300000, 15000000, 17500000, 8500000,  15000000};
// The resolutions equal the Marlin 63's, but the last value is 25000000 instead of 15000000, so
// the two value lists can't be merged.
constexpr int32_t kKnockOut[] = {1000, 1016, 1200, 1270, 1446, 1524, 1800, 2032, 2400, 2540, -1000, 2540};
constexpr uint32_t kKnockOutValues[] = {8500000,  8500000,  10000000, 11000000, 12000000, 12000000,
                                        13300000, 13300000, 15000000, 17500000, 8500000,  25000000};
constexpr int32_t kVR30[] = {600, 723, 1016, 1200, 1270, 1446, 1524, 1800, 2032, 2400, 2540};
// The values don't rise throughout: 1800 has 11000000, below the 11500000 of 1524. Sorting them
// would break the pairs.
constexpr uint32_t kVR30Values[] = {6500000,  7500000,  8500000,  10000000, 10600000, 11500000,
                                    11500000, 11000000, 12000000, 13300000, 15000000};
// List V is the VR30's from 1016 on, with 1000 in front.
constexpr int32_t kListV[] = {1000, 1016, 1200, 1270, 1446, 1524, 1800, 2032, 2400, 2540};
constexpr uint32_t kListVValues[] = {8500000,  8500000,  10000000, 10600000, 11500000,
                                     11500000, 11000000, 12000000, 13300000, 15000000};
constexpr int32_t kPelbox3000[] = {1016, 1270, 1524, 2032, 2540, 3048};
constexpr uint32_t kPelbox3000Values[] = {8500000, 10600000, 11500000, 12000000, 15000000, 17500000};
// The two smaller Pelbox types use the first three entries, 1016 to 1524, of the Pelbox 3000's
// lists. Both views need the same count, and inserting at the front of the arrays would change all
// three types.
constexpr std::span<const int32_t> kPelbox(kPelbox3000, 3);
constexpr std::span<const uint32_t> kPelboxValues(kPelbox3000Values, 3);
// Unequal lengths stop the build for lists M, V, Marlin 63 and VR30. The Marlin 46, KnockOut and
// Pelbox pairs aren't covered and have to be counted by hand.
static_assert(std::size(kListM) == std::size(kListMValues) && std::size(kListV) == std::size(kListVValues));
static_assert(std::size(kMarlin63) == std::size(kMarlin63Values) && std::size(kVR30) == std::size(kVR30Values));

constexpr uint32_t KIND_WORD = 1;
constexpr uint32_t FLAGS = 0x400;
constexpr float MAX_LENGTH = 48.0f;
// Types from the VR30 on, the Pelbox ones included, form the group that CopyCapAndConfig treats
// apart.
constexpr uint32_t FIRST_VR = TYPE_VR30;

// The models differ just in name, width and lists; the other fields are common. The one resolution
// list is passed for both resolution fields.
constexpr DeviceTypeRecord Type(const char* name, float width, std::span<const int32_t> dpi,
                                std::span<const uint32_t> values)
{
    return DeviceTypeRecord{name, KIND_WORD, FLAGS, dpi, dpi, 1, width, MAX_LENGTH, values, 0, 0};
}

// The row number is the type index, so the rows must stay in the order of the TYPE_ constants.
const std::array<DeviceTypeRecord, BALLAST_TYPE_COUNT> kTypes = {
    Type("Mako 36", 14.1f, kListM, kListMValues),
    Type("Mako 46", 18.1f, kListM, kListMValues),
    Type("Mako 56", 22.0f, kListM, kListMValues),
    Type("Marlin 46", 18.1f, kMarlin46, kMarlin46Values),
    Type("Marlin 63", 25.0f, kMarlin63, kMarlin63Values),
    Type("Stingray 46", 20.5f, kListM, kListMValues),
    Type("Stingray 52", 18.1f, kListM, kListMValues),
    Type("Stingray 63", 25.0f, kListM, kListMValues),
    Type("KnockOut 4550", 18.0f, kKnockOut, kKnockOutValues),
    Type("VR30", 12.2f, kVR30, kVR30Values),
    Type("VR36", 14.0f, kListV, kListVValues),
    Type("VR45", 18.2f, kListV, kListVValues),
    Type("Pelbox 72 pica", 12.0f, kPelbox, kPelboxValues),
    Type("Pelbox 108 pica", 18.0f, kPelbox, kPelboxValues),
    Type("Pelbox 3000", 12.0f, kPelbox3000, kPelbox3000Values),
};

}  // namespace

// An inclusive range of indices: a type placed between these two counts as having punches. Both
// the set-up steps and the dialog ask here, so what is shown and what is sent agree.
bool HasPunches(uint32_t typeIndex)
{
    return typeIndex >= TYPE_MARLIN_46 && typeIndex <= TYPE_KNOCKOUT_4550;
}

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    plugin::DebugPrint(3, "CopyCapAndConfig\n");
    // An unknown index leaves both records untouched and returns before kTypes is indexed.
    if (typeIndex >= BALLAST_TYPE_COUNT) {
        plugin::DebugPrint(0, "UnKnown Device Type(%d)\n", static_cast<int>(typeIndex));
        return;
    }
    // Read before FillDeviceType works on the record, so that the caller's own value can be put
    // back for two of the Pelbox types. Either pointer may be null, and that record is then passed
    // over.
    const uint32_t kept = capabilities ? capabilities->exposureSupported : 0;
    plugin::FillDeviceType(kTypes[typeIndex], typeIndex, capabilities, config);
    const bool vr = typeIndex >= FIRST_VR;
    if (capabilities) {
        capabilities->sizesWord = vr ? 2 : 1;
        // The condition takes in both comparisons: Pelbox 72 and the type after it, Pelbox 108,
        // keep the caller's value, and every other type, Pelbox 3000 among them, gets 1.
        capabilities->exposureSupported = typeIndex == TYPE_PELBOX_72 || typeIndex == TYPE_PELBOX_72 + 1 ? kept : 1;
    }
    if (config)
        config->defaultExposure = vr ? 31 : 0;
    if (typeIndex > 0)
        plugin::DebugPrint(3, "Returned: %s\n", kTypes[typeIndex].name);
}

}  // namespace vq::ballast
