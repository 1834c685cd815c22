// oriel's device types: the direct-imaging presses and platesetters its files are made
// for, at 1270, 2400 and 2540 dpi.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::oriel {

inline constexpr uint32_t ORIEL_TYPE_COUNT = 8;
// The only type with ink keys and bias curves in its dialog and its own spot extensions.
inline constexpr uint32_t TYPE_QUICKMASTER = 3;

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);
const char* TypeName(uint32_t typeIndex);
// Inches; 0 past the table.
float MaxWidthInches(uint32_t typeIndex);
float MaxLengthInches(uint32_t typeIndex);

}  // namespace vq::oriel
