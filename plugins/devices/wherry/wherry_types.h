// wherry's six FT-R platesetter types.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::wherry {

inline constexpr uint32_t WHERRY_TYPE_COUNT = 6;
inline constexpr uint32_t WHERRY_KIND_WORD = 0x8220;

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::wherry
