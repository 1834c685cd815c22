#include "shell/base/directory_tree.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "platform/paths.h"
#include "platform/system_error.h"

namespace vq::shell {

namespace {

uint32_t create_one(const std::string& path)
{
    if (::mkdir(path.c_str(), 0777) == 0)
        return platform::ERROR_SUCCESS;
    // mkdir's "no such file" is a missing parent folder.
    if (errno == ENOENT)
        return platform::ERROR_PATH_NOT_FOUND;
    return platform::win32_error_from_errno(errno);
}

uint32_t create_tree(const std::string& path)
{
    const uint32_t error = create_one(path);
    if (error != platform::ERROR_PATH_NOT_FOUND)
        return error;
    const size_t last = path.rfind('/');
    // No parent to make: no separator, the root, or the start of "//server".
    if (last == std::string::npos || last == 0 || (last == 1 && path[0] == '/'))
        return error;
    const uint32_t parent = create_tree(path.substr(0, last));
    return parent == platform::ERROR_SUCCESS ? create_one(path) : parent;
}

}  // namespace

uint32_t CreateDirectoryTree(const std::string& path)
{
    if (path.empty())
        return platform::ERROR_SUCCESS;
    // Design paths ("C:\Data\a", "\Rip\Queue") land where the rest of the system puts them.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::current_path(ec);
    std::string native = platform::resolve_design_path(path, ec ? std::filesystem::path() : base).string();
    // A trailing separator names the same folder; left on, the retry after its parents were
    // made would find the folder made by them and report it as existing.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    if (native.empty())
        return platform::ERROR_SUCCESS;
    return create_tree(native);
}

}  // namespace vq::shell
