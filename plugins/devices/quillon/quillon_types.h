// quillon's device types: the twelve quillon imagesetters with their resolutions, and the
// models the machines, menus and dialog treat apart.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::quillon {

enum QuillonType : uint32_t {
    TYPE_LI2_ONLY = 0,
    TYPE_300 = 1,
    TYPE_500_530 = 2,
    TYPE_DENSY_300 = 3,
    TYPE_DENSY_500 = 4,
    TYPE_300_R = 5,
    TYPE_500_R = 6,
    TYPE_560 = 7,
    TYPE_630 = 8,
    TYPE_830 = 9,
    TYPE_930 = 10,
    TYPE_330 = 11,
};
inline constexpr uint32_t QUILLON_TYPE_COUNT = 12;

const char* TypeName(uint32_t type);
// The serial rate the interface is set to for the recorder.
int32_t SerialRate(uint32_t type);
// The 830 and 930 have no device menu.
bool HasMenu(uint32_t type);

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::quillon
