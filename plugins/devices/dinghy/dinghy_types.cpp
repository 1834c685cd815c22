/*
 * Holds the fixed table of the four recorders and fills the framework's capability and
 * configuration records from it. A type is known by its row number, which TypeOfName finds from a
 * name and the other functions take as an index. CopyCapAndConfig builds a DeviceTypeRecord from
 * the row, lets the framework fill both records and then adds the millimetre sizes and the default
 * exposure. Each function has its own answer for an index or name outside the table.
 */
#include "plugins/devices/dinghy/dinghy_types.h"

#include <array>
#include <bit>
#include <span>
#include <strings.h>

#include "plugins/framework/debug_log.h"
#include "plugins/framework/device_types.h"

namespace vq::dinghy {

namespace {

// `values` pairs with `resolutions` by position, so both need the same length. The spans point at
// the static arrays below.
struct TypeRow {
    const char* name;
    std::span<const int32_t> resolutions;
    std::span<const uint32_t> values;
    float maxWidth, maxLength;  // inches
    uint32_t widthWord, lengthWord;  // millimetres
};

constexpr std::array<int32_t, 4> k2000Dpi = {1219, 1829, 2438, 3658};
constexpr std::array<uint32_t, 4> k2000Values = {10000000, 13300000, 15000000, 20000000};
constexpr std::array<int32_t, 5> k4000Dpi = {1219, 1829, 2438, 3658, 4876};
constexpr std::array<uint32_t, 5> k4000Values = {10000000, 13300000, 15000000, 20000000, 25000000};
// 3600 and 3658 share the value 17500000, so both entries are needed to keep the pairs in step.
constexpr std::array<int32_t, 5> k8000Dpi = {1219, 1829, 2438, 3600, 3658};
constexpr std::array<uint32_t, 5> k8000Values = {10000000, 13300000, 15000000, 17500000, 17500000};

// The sizes as the recorders' tables hold them, to the bit (19.881889 in is 505 mm).
constexpr float Inches(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

// Row order must follow DinghyType, since the index is the type number.
const std::array<TypeRow, DINGHY_TYPE_COUNT> kTypes = {{
    {"dinghy 2000", k2000Dpi, k2000Values, Inches(0x419F0E1C), Inches(0x415F9F3E), 505, 355},
    {"dinghy 4000", k4000Dpi, k4000Values, Inches(0x41C5CB97), Inches(0x41EF5EBD), 628, 760},
    {"dinghy 8000", k8000Dpi, k8000Values, Inches(0x42214285), Inches(0x422C4891), 1024, 1094},
    {"dinghy 8200", k8000Dpi, k8000Values, Inches(0x42214285), Inches(0x422C4891), 1024, 1094},
}};

constexpr uint32_t KIND_WORD = 0x1440;
constexpr uint32_t FLAGS = 0x400;
constexpr uint32_t SIZES_WORD = 2;
constexpr int32_t DEFAULT_RESOLUTION = 1219;
constexpr int32_t DEFAULT_EXPOSURE = 100;

}  // namespace

// An index past the table gives an empty string, never null.
const char* TypeName(uint32_t typeIndex)
{
    return typeIndex < DINGHY_TYPE_COUNT ? kTypes[typeIndex].name : "";
}

int TypeOfName(std::string_view name)
{
    for (uint32_t i = 0; i < DINGHY_TYPE_COUNT; ++i) {
        const std::string_view type = kTypes[i].name;
        // Sizes must agree before the text is compared, so "dinghy 820" does not pass for "dinghy
        // 8200".
        if (type.size() == name.size() && ::strncasecmp(type.data(), name.data(), name.size()) == 0)
            return static_cast<int>(i);
    }
    return TYPE_NONE;
}

int32_t LengthWord(uint32_t typeIndex)
{
    // An index past the table gets the 2000's length, 355.
    return static_cast<int32_t>(kTypes[typeIndex < DINGHY_TYPE_COUNT ? typeIndex : 0].lengthWord);
}

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex)
{
    if (typeIndex >= DINGHY_TYPE_COUNT) {
        plugin::DebugPrint(1, "UnKnown Device Type(%d)\n", static_cast<int>(typeIndex));
        plugin::SetCommonDefaults(capabilities, config);
    } else {
        const TypeRow& row = kTypes[typeIndex];
        if (typeIndex > 0)
            plugin::DebugPrint(1, "Returned: %s\n", row.name);
        // One resolution list serves both axes, and both default to 1219.
        const plugin::DeviceTypeRecord type{row.name,      KIND_WORD,     FLAGS,      row.resolutions,
                                            row.resolutions, SIZES_WORD,  row.maxWidth, row.maxLength,
                                            row.values,    DEFAULT_RESOLUTION, DEFAULT_RESOLUTION};
        plugin::FillDeviceType(type, typeIndex, capabilities, config);
        // Either record may be null, so each is tested before its own additions.
        if (capabilities) {
            capabilities->flagWordA = row.widthWord;
            capabilities->flagWordB = row.lengthWord;
        }
        if (config)
            config->defaultExposure = DEFAULT_EXPOSURE;
    }
    if (capabilities)
        plugin::DebugPrint(1, "dinghy deviceFlags[0]: %x\n", capabilities->deviceFlags[0]);
}

}  // namespace vq::dinghy
