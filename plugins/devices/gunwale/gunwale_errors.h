// gunwale's error table (the recorder status class 20 and the recorder's own error codes
// E001 to E999 as class 0 numbers 0xE000 + n) and the remapping of a recorder error whose
// text names its code.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/framework/card_machine.h"
#include "plugins/framework/device_module.h"

namespace vq::gunwale {

inline constexpr uint32_t RECORDER_STATUS_CLASS = 20;
inline constexpr uint32_t BAD_VALUE = 4;
inline constexpr uint32_t RECORDER_CODE_BASE = 0xE000;

std::span<const plugin::ErrorTableEntry> ErrorTable();
// A device error whose text is "E<n>..." with n from 1 to 999 listed in the table becomes
// class 0 number 0xE000 + n; anything else stays as the recorder gave it.
void RemapRecorderError(plugin::CardMachine& machine);

}  // namespace vq::gunwale
