// bollard's device types: the 6294, Brindor, Quillet and 6294 Wide film recorders with
// their resolutions and per-resolution configuration values.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::bollard {

enum BollardType : uint32_t {
    TYPE_6294 = 0,
    TYPE_BRINDOR = 1,
    TYPE_QUILLET = 2,
    TYPE_6294_WIDE = 3,
};
inline constexpr uint32_t BOLLARD_TYPE_COUNT = 4;

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::bollard
