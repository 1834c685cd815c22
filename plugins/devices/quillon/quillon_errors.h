// quillon's error table (class 4: the recorder's own errors, 195 entries) and the severity
// rule of its reporter.
#pragma once

#include <cstdint>
#include <span>

#include "plugins/framework/device_module.h"

namespace vq::quillon {

inline constexpr uint32_t RECORDER_CLASS = 4;
inline constexpr uint32_t LOAD_FILM = 2;          // a download completed
inline constexpr uint32_t DOWNLOAD_FAILED = 8;    // no entry: "Invalid error code"

std::span<const plugin::ErrorTableEntry> ErrorTable();
uint32_t ErrorStatus(uint32_t errorClass, uint32_t number, int origin);

}  // namespace vq::quillon
