// tiderow's device types: the DT-R and MT-R film recorders, the PT-R and PlateRite News
// platesetters and the SDP 2600, with their resolutions and the groups the module's
// set-up treats alike (plate, Acento, cassette and the remaining types).
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::tiderow {

inline constexpr uint32_t TIDEROW_TYPE_COUNT = 23;
inline constexpr uint32_t TYPE_PTR_4000 = 0;
inline constexpr uint32_t TYPE_SDP_2600 = 10;
inline constexpr uint32_t TYPE_ACENTO = 16;

enum class TypeGroup { Plate, Acento, Cassette, Other };
TypeGroup GroupOf(uint32_t typeIndex);

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::tiderow
