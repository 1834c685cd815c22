// ballast's device types: the Mako, Marlin, Stingray, KnockOut, VR and Pelbox roll-fed
// recorders with their resolutions, and which of them punch and space their images.
#pragma once

#include <cstdint>

#include "plugins/framework/plugin_protocol.h"

namespace vq::ballast {

inline constexpr uint32_t BALLAST_TYPE_COUNT = 15;
inline constexpr uint32_t TYPE_MAKO_36 = 0;
inline constexpr uint32_t TYPE_MARLIN_46 = 3;
inline constexpr uint32_t TYPE_KNOCKOUT_4550 = 8;
inline constexpr uint32_t TYPE_VR30 = 9;
inline constexpr uint32_t TYPE_PELBOX_72 = 12;

// Types 3 to 8: head and tail punches and the image spacing.
bool HasPunches(uint32_t typeIndex);

void CopyCapAndConfig(plugin::deviceCapabilities* capabilities, plugin::deviceConfig* config, uint32_t typeIndex);

}  // namespace vq::ballast
