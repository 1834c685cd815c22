/*
 * Fills the framework's capability and configuration records for one platesetter type, chosen by
 * its index in kTypes. The row gives the name, the sizes and the configuration word, and the
 * constants after the table give what the types share. An index outside the table gets the
 * framework's common defaults instead.
 */
#include "plugins/devices/wherry/wherry_types.h"

#include <array>
#include <bit>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::wherry {

namespace {

struct TypeRow {
    const char* name;
    float width;          // inches
    uint32_t widthMm;
    uint32_t lengthMm;
    int32_t configWord;   // deviceConfig word 12
};

constexpr std::array<TypeRow, WHERRY_TYPE_COUNT> kTypes = {{
    {"Screen FT-R3035", 14.0f, 355, 1143, 0},
    {"Screen FT-R3035 Mark2", 14.0f, 505, 1143, 0},
    {"Screen FT-R3050", 20.0f, 508, 1143, 100},
    {"Screen FT-R3050 Mark2", 20.0f, 508, 1143, 0},
    {"Screen FT-R 5040 (Katana)", 15.6f, 550, 1143, 100},
    {"Screen FT-R 5055 (Katana)", std::bit_cast<float>(0x41B51A34u), 550, 1143, 100},
}};

constexpr int32_t kResolutions[] = {1000, 1200, 1500, 1800, 2400, 3000};
constexpr uint32_t kValues[] = {8500000, 10000000, 20000000, 12000000, 15000000, 0};
// In inches: 45 times 25.4 is 1143, the lengthMm of every row.
constexpr float MAX_LENGTH = 45.0f;
constexpr uint32_t FLAGS = 0x400;
constexpr uint32_t SIZES_WORD = 2;

}  // namespace

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    // Tested before the table is read; index 6 is already past the last row.
    if (typeIndex >= WHERRY_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
        return;
    }
    const TypeRow& row = kTypes[typeIndex];
    const plugin::DeviceTypeRecord type{row.name, WHERRY_KIND_WORD, FLAGS, kResolutions, kResolutions, SIZES_WORD,
                                        row.width, MAX_LENGTH, kValues, 1000, 1000};
    plugin::FillDeviceType(type, typeIndex, capabilities, config);
    // Set after FillDeviceType, so that nothing it writes can replace these values. A null record
    // is skipped.
    if (capabilities) {
        capabilities->word316 = 1;
        capabilities->largeBuffer = 1;
        capabilities->flagWordA = row.widthMm;
        capabilities->flagWordB = row.lengthMm;
    }
    if (config)
        config->defaultExposure = row.configWord;
}

}  // namespace vq::wherry
