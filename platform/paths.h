// Paths as the design writes them ("plugin\device\", "\PGBdefaults.txt") turned into
// this platform's paths, in one place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vq::platform {

// $VQ_DATA_ROOT, else $XDG_DATA_HOME/veltrane-quenbry, else ~/.local/share/veltrane-quenbry.
std::filesystem::path data_root();

// Backslashes become slashes; nothing else changes.
std::string to_slashes(std::string_view design_path);

// A design path rooted at the drive ("\Rip\Setups\", "C:\Rip\Setups") is resolved
// under the data root; a relative one under `base`; a path that is already a native
// absolute path ("/var/spool/pages") stays as it is. The result is lexically normal.
std::filesystem::path resolve_design_path(std::string_view design_path, const std::filesystem::path& base);

}  // namespace vq::platform
