// halyard's device types: the recorders of the family with their resolutions, sizes and
// per-resolution configuration values.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::halyard {

// The values serve as subscripts into the type table and the GUID list, so they must stay
// consecutive from 0 and in step with both.
enum HalyardType : uint32_t {
    TYPE_QUASAR = 0,
    TYPE_HERKULES = 1,
    TYPE_HERKULES_M = 2,
    TYPE_HERKULES_NP = 3,
    TYPE_3020 = 4,
    TYPE_3030 = 5,
    TYPE_SIGNASETTER = 6,
    TYPE_PRIMESETTER_74 = 7,
    TYPE_PRIMESETTER_102 = 8,
};
// One more than the last enum value; it sizes the type and GUID arrays.
inline constexpr uint32_t HALYARD_TYPE_COUNT = 9;

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

inline bool IsPrimesetter(uint32_t type) { return type == TYPE_PRIMESETTER_74 || type == TYPE_PRIMESETTER_102; }
// Counts the Signasetter in, but neither Primesetter.
inline bool IsHerkulesFamily(uint32_t type)
{
    return type == TYPE_HERKULES || type == TYPE_HERKULES_M || type == TYPE_HERKULES_NP || type == TYPE_SIGNASETTER;
}
inline bool Is30x0(uint32_t type) { return type == TYPE_3020 || type == TYPE_3030; }

}  // namespace vq::halyard
