// The files tiderow reads and writes: its "VirtualMagazine.ini" in the plug-in folder
// below the base folder, and the look into the shell's Active queue that decides whether
// the next plate may be preloaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::tiderow {

inline constexpr const char* MAGAZINE_FILE_NAME = "VirtualMagazine.ini";
// A longer line of the file is refused, not cut.
inline constexpr size_t MAGAZINE_LINE_MAX = 254;

std::filesystem::path MagazineFile(const std::filesystem::path& baseFolder);
// The names of the file's text: lines starting with '%' or white space skipped, trailing
// white space cut, at most 47.
std::vector<std::string> ParseMagazineText(std::string_view text);
// The names of the file; none when it does not exist.
std::optional<std::vector<std::string>> ReadMagazineFile(const std::filesystem::path& file);
bool WriteMagazineFile(const std::filesystem::path& file, const std::vector<std::string>& names);

// The exposure mode to send for the preload mode: 2 when the next page of the Active
// queue is for this device and on the magazine `selection`, else 1 (auto-discharge).
int32_t PreloadMode(const std::filesystem::path& baseFolder, std::string_view selection);

}  // namespace vq::tiderow
