// mizzen's eight imagesetter types.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::mizzen {

inline constexpr uint32_t MIZZEN_TYPE_COUNT = 8;
inline constexpr uint32_t MIZZEN_KIND_WORD = 0x8220;
// The type whose punches follow the mizzen 62's own bits.
inline constexpr uint32_t MIZZEN_PRO_62 = 7;

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::mizzen
