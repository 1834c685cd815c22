// Creating a folder with every missing folder above it.
#pragma once

#include <cstdint>
#include <string>

namespace vq::shell {

// 0 when the folder was created (or the path is empty), else the system error code:
// ERROR_ALREADY_EXISTS (183) for a folder that exists, ERROR_PATH_NOT_FOUND (3) when a
// parent cannot be made, or the code of whatever else failed. A design path ("\" as the
// separator, a drive) is resolved as the rest of the system resolves it.
uint32_t CreateDirectoryTree(const std::string& path);

}  // namespace vq::shell
