// The shell's string table: message texts and formats, by resource id.
#pragma once

namespace vq::shell {

inline constexpr unsigned IDS_UNKNOWN_SYSTEM_ERROR = 32973;  // "Unknown System Error 0x%1!08x!"
inline constexpr unsigned IDS_SYSTEM_ERROR = 32974;  // "%1 [0x%2!08x!]"

// The text of a string of the table; null when the table has no such string.
const char* shell_string(unsigned id);

}  // namespace vq::shell
