/*
 * Fills the capability and configuration records for one device type. Name and plate size come
 * from a fixed table, the resolutions from the monitor's list in Lists(), which therefore has to
 * be read before the records are asked for. FillDeviceType does the common part, and the words
 * special to these devices are written after it.
 */
#include "plugins/devices/lanyard/lanyard_types.h"

#include <array>

#include "plugins/devices/lanyard/lanyard_settings.h"
#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::lanyard {

namespace {

struct TypeRow {
    const char* name;
    float width;
    float length;
    bool sizeWords;  // the two words after the maximum width in points
};

// The row number is the typeIndex callers pass, so the order must stay: 1 is "lanyard 3244".
constexpr std::array<TypeRow, LANYARD_TYPE_COUNT> kTypes = {{
    {"lanyard 3230", 32.0f, 30.0f, true},
    {"lanyard 3244", 32.0f, 44.0f, true},
    {"lanyard 4557", 45.0f, 57.0f, false},
    {"lanyard 5067", 50.0f, 67.0f, false},
    {"lanyard 5080", 50.0f, 80.0f, false},
    {"lanyard 5467", 54.0f, 67.0f, false},
    {"lanyard 5880", 58.0f, 80.0f, false},
}};

constexpr uint32_t FLAGS = 0x400;
constexpr uint32_t SIZES_WORD = 2;

}  // namespace

ResolutionOffer OfferedResolutions(std::span<const int32_t> monitorList)
{
    ResolutionOffer offer{};
    for (const int32_t r : monitorList) {
        // Zero and negative entries are skipped, and whatever comes after the 32 places are full
        // is left out.
        if (r <= 0 || offer.count == 32)
            continue;
        offer.resolutions[offer.count] = r;
        // Whole-number division: 1270 gives 79.
        offer.values[offer.count] = static_cast<uint32_t>(r / 16);
        ++offer.count;
    }
    // Reached for an empty list and also for one that held nothing but skipped entries.
    if (offer.count == 0) {
        offer.resolutions[0] = 1200;
        offer.values[0] = 10000000;
        offer.resolutions[1] = 2400;
        offer.values[1] = 13300000;
        offer.count = 2;
    }
    return offer;
}

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    if (typeIndex >= LANYARD_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    const TypeRow& row = kTypes[typeIndex];
    if (typeIndex > 0)
        plugin::DebugPrint(1, "Returned: %s\n", row.name);
    const ResolutionOffer offer = OfferedResolutions(Lists().resolutions);
    // Both spans point into the local `offer`, so they are good only until this function returns.
    const std::span<const int32_t> dpi(offer.resolutions, offer.count);
    const std::span<const uint32_t> values(offer.values, offer.count);
    const plugin::DeviceTypeRecord type{row.name, LANYARD_KIND_WORD, FLAGS, dpi, dpi, SIZES_WORD,
                                        row.width, row.length, values, 0, 0};
    plugin::FillDeviceType(type, typeIndex, capabilities, config);
    // Either record may be null; only the one given gets its extra words.
    if (capabilities) {
        capabilities->flagWordA = row.sizeWords ? 1024 : 0;
        capabilities->flagWordB = row.sizeWords ? 1094 : 0;
    }
    if (config) {
        config->defaultExposure = 0;
        // There is at least one value, since an empty offer was filled with two.
        config->word144 = offer.values[0];
    }
}

}  // namespace vq::lanyard
