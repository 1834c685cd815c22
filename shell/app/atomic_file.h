// Whole-file replacement that a crash cannot tear: the shell's configuration file and the
// device backup file are rewritten this way, so that they always hold the old text or
// the new one, never a part or nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vq::shell {

// Writes `data` to a new file in the folder of `path`, flushes it to the disk, renames it
// over `path` and flushes the folder. An existing file's permission bits are kept; a new
// file gets 0666 less the umask. On failure `path` is untouched, the temporary file is
// removed, and `error` (when given) says why. `before_rename`, when given, runs once the
// temporary file is complete (tests stop a writer there).
bool replace_file(const std::filesystem::path& path, std::string_view data, std::string* error = nullptr,
                  const std::function<void()>& before_rename = {});

}  // namespace vq::shell
