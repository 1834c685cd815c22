// The colour a spot-colour file gives a separation: "rip/setups/spotcolor/<name>" under
// the data root holds PostScript-syntax text whose first value is a dictionary with a
// "DeviceCMYK" array of four numbers from 0 to 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vq::shell {

// The folder of the spot-colour files.
std::filesystem::path SpotColorFolder();

// Whether a colour name can name a file of that folder: not empty, and no "/", "\", ".."
// or NUL in it.
bool IsSpotColorName(std::string_view name);

// The colour (0x00BBGGRR) of the named spot colour; nothing for a refused name, a file
// that is missing, no regular file, a link or unreadable, or content of another form.
// Reads at most the first 1024 bytes and never blocks on what it opens.
std::optional<uint32_t> LookupSpotColor(std::string_view name);
// The same, from the files of `folder`.
std::optional<uint32_t> LookupSpotColor(std::string_view name, const std::filesystem::path& folder);

// The colour of CMYK parts (each 0 to 1): each channel 255 - min(255, its part + black).
uint32_t SpotColorFromCMYK(float c, float m, float y, float k);

}  // namespace vq::shell
