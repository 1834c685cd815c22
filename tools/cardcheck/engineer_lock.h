// The engineer's lock in front of the colour values: the names it accepts are a setting
// (HKLM "SOFTWARE\Veltrane Quenbry\cardcheck" "Engineers": SHA-256 hashes in hex of the
// lower-cased names, separated by ';'), empty until someone sets it up.
#pragma once

#include <string>
#include <string_view>

namespace vq::cardcheck {

inline constexpr const char* ENGINEERS_VALUE = "Engineers";
inline constexpr size_t ENGINEER_NAME_MAX = 32;

// The hash stored for a name (lower-cased first).
std::string engineer_hash(std::string_view name);
// Whether any name is set up.
bool engineers_set();
// Whether a typed name is one of them, whatever its case.
bool engineer_accepted(std::string_view typed);

}  // namespace vq::cardcheck
