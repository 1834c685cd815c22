// The plug-in's levelled log, "DbgOut.log" in the plug-in's base folder. A line is
// taken when its level (low four bits of the level word, no category bit) is not above
// the threshold (low four bits of the Debug Level): it then goes to the harness as a log
// message ("%$" and the line) and, with Debug Level bit 0x100, to the file. A level word
// with a category bit (above 0x1FF) goes to the file only, when it shares that bit with the
// Debug Level (the selector trace is level 0x800F, so bit 0x8000 turns it on).
#pragma once

#include <cstdint>
#include <string>

namespace vq::plugin {

inline constexpr uint32_t DEBUG_LEVEL_THRESHOLD = 0x000F;
inline constexpr uint32_t DEBUG_LEVEL_TO_FILE = 0x0100;
inline constexpr uint32_t DEBUG_LEVEL_CATEGORIES = ~0x1FFu;
inline constexpr uint32_t LOG_SELECTOR_TRACE = 0x800F;
inline constexpr const char* DEBUG_LOG_NAME = "DbgOut.log";

void SetDebugLevel(uint32_t level);
uint32_t DebugLevel();

// The log path: `folder`, a separator when it lacks one, then DEBUG_LOG_NAME.
void SetDebugLogPath(const char* folder);
const std::string& DebugLogPath();

void DebugPrint(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vq::plugin

namespace vq::plugin {

// At every D_OPEN: a log whose size in KB (size >> 10) is above `limitKb` is moved to the
// same name with ".old" appended, replacing an older one.
void RotateDebugLog(int32_t limitKb);

}  // namespace vq::plugin
