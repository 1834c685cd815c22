// The simulated devices behind platform/device's back end "sim": the card pair
// ("Birchmont<n>" takes the raster, "pers<n>" the commands) and the PCI card
// ("BirchmontSB<n>"), both reaching one SimCard per unit. The unit is the device's Path
// value when set, else the card's data device name ("pers1" reaches "Birchmont1").
// A PCI card's "Console" value sets its debug console's monitor ("MAIN", "BOOT",
// "BOOTHIGH", "NoRam", "silent", "hold"); a pair's "Cable" value ("1,0") which PCI port reaches which NX5 port.
#pragma once

#include "devaccess/sim/sim_card.h"

#include <memory>
#include <string_view>

namespace vq::devsim {

inline constexpr const char* SIM_BACKEND = "sim";

// Registers the back end "sim" with platform/device; once per process is enough.
void register_simulated_devices();

// The card of a unit, made on first use; it lives as long as the process, as hardware
// keeps its page count between opens.
std::shared_ptr<SimCard> card_for_unit(std::string_view unit);
// The unit a device name reaches (Path set: that).
std::string unit_of_device(std::string_view name, std::string_view path);
// Forgets every card (tests).
void forget_cards();

}  // namespace vq::devsim
