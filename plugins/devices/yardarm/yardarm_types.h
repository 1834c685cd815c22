// yardarm's one device type, the F9000 film recorder.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::yardarm {

inline constexpr uint32_t YARDARM_TYPE_COUNT = 1;
inline constexpr const char* YARDARM_TYPE_NAME = "F9000";

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::yardarm
