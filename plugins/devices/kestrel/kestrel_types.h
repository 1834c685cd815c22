// kestrel's device types: the three drum platesetter sizes, 2032 to 3386 dpi.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::kestrel {

inline constexpr uint32_t KESTREL_TYPE_COUNT = 3;
inline constexpr uint32_t TYPE_KESTREL_52 = 0;

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::kestrel
