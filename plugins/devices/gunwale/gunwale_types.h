// gunwale's device types: the Screen FT-R 5040 and 5055 plate recorders.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::gunwale {

inline constexpr uint32_t GUNWALE_TYPE_COUNT = 2;

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::gunwale
