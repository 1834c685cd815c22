// marram's error table (class 3: the recorder's own errors) and the severity rule of its
// reporter: which errors leave the page waiting, and the spindle switch on "No media".
#pragma once

#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"

namespace vq::marram {

inline constexpr uint32_t RECORDER_CLASS = 3;
inline constexpr uint32_t NO_MEDIA = 8;

std::span<const plugin::ErrorTableEntry> ErrorTable();
// The status word of an error; may move the pending spindle (see ErrorStatus in the .cpp).
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);
// D_ERROR_TEXT logs an error's long text when it is not the one it logged last, or
// always above debug level 0.
bool LogsErrorText(uint32_t errorWord);

}  // namespace vq::marram
