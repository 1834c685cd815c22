// lanyard's seven device types; their resolutions are the monitor's list.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/framework/plugin_protocol.h"

namespace vq::lanyard {

inline constexpr uint32_t LANYARD_TYPE_COUNT = 7;
inline constexpr uint32_t LANYARD_KIND_WORD = 0x4440;

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

// The resolutions offered for the monitor's list (every non-zero entry, in its order) with
// their per-resolution values; 1200 and 2400 when the monitor gave none.
struct ResolutionOffer {
    int32_t resolutions[32];
    uint32_t values[32];
    uint32_t count;
};
ResolutionOffer OfferedResolutions(std::span<const int32_t> monitorList);

}  // namespace vq::lanyard
