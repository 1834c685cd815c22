// The runtime directory, where the named mutexes and pipes of one user's processes meet:
// $VQ_RUNTIME_DIR, else $XDG_RUNTIME_DIR/vq, else /tmp/vq-<uid>. It is created with mode
// 0700 and must be a directory of this user. An existing folder that is not private (mode
// other than 0700) is refused, never changed: it may be shared with others.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vq::platform {

// The directory, created when missing; empty on failure, with the Win32 code in *error
// (ERROR_ACCESS_DENIED when it belongs to another user, is not private or is not a plain
// directory; then *message names the folder and why, and the same line goes to stderr,
// once per process).
std::filesystem::path runtime_dir(uint32_t* error = nullptr, std::string* message = nullptr);

// A folder of the runtime directory ("pipes", "mutex"), with the same rules.
std::filesystem::path runtime_subdir(std::string_view name, uint32_t* error = nullptr,
                                     std::string* message = nullptr);

}  // namespace vq::platform
