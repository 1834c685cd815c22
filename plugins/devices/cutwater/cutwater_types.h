// cutwater's device types: the ten recorders of the family, "cutwater 200" to
// "cutwater 4pressV", with their resolutions, sizes and per-resolution values.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::cutwater {

enum CutwaterType : uint32_t {
    TYPE_200 = 0,
    TYPE_450 = 3,
    TYPE_4PRESS = 4,
    TYPE_4NEWS = 5,
    TYPE_800 = 6,
    TYPE_800V = 8,
    TYPE_4PRESSV = 9,
};
inline constexpr uint32_t CUTWATER_TYPE_COUNT = 10;

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

// Types 0 to 3 image with the page's exposure and take no punches.
inline bool IsSmallFormat(uint32_t type) { return type <= TYPE_450; }
// The types with a supply cassette to choose.
inline bool HasCassettes(uint32_t type) { return type == TYPE_800 || type == TYPE_800V; }
// The types whose menu advances the film.
inline bool HasAdvanceMenu(uint32_t type) { return type == TYPE_4PRESS || type == TYPE_4NEWS || type == TYPE_4PRESSV; }

}  // namespace vq::cutwater
