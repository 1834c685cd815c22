// The program's profile in the registry store: HKEY_CURRENT_USER
// "Software\Dorvane, Inc.\platewatch\platewatch", values "CommPort", "Units", "FontSize".
#pragma once

#include <string>
#include <string_view>

namespace vq::platewatch {

inline constexpr const char* kProfileKey = "Software\\Dorvane, Inc.\\platewatch\\platewatch";

std::string profile_string(std::string_view name, std::string_view fallback);
bool write_profile_string(std::string_view name, std::string_view value);
int profile_int(std::string_view name, int fallback);
bool write_profile_int(std::string_view name, int value);

// The stored values with their defaults.
inline std::string profile_comm_port() { return profile_string("CommPort", "COM1"); }
inline std::string profile_units() { return profile_string("Units", "English"); }
inline int profile_font_size() { return profile_int("FontSize", 45); }

}  // namespace vq::platewatch
