// The viewer's per-user profile in the registry store: HKCU\Software\Quenbry\PAGE VIEWER,
// one key per section, as the framework keeps an application's profile.
#pragma once

#include <string>
#include <string_view>

namespace vq::leafscope {

inline constexpr const char* kProfileKey = "Software\\Quenbry\\PAGE VIEWER";

int GetProfileInt(std::string_view section, std::string_view key, int fallback);
bool WriteProfileInt(std::string_view section, std::string_view key, int value);
std::string GetProfileString(std::string_view section, std::string_view key, std::string_view fallback = {});
bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value);

}  // namespace vq::leafscope
