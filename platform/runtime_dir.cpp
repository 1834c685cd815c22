#include "platform/runtime_dir.h"

#include "platform/system_error.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vq::platform {

namespace {

// Creates the folder when missing and makes sure nobody else can reach into it: it must
// not be a link (another user could have planted one under /tmp) and must be ours.
uint32_t ensure_private_dir(const std::filesystem::path& dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return win32_error_from_errno(errno);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP || errno == ENOTDIR ? ERROR_ACCESS_DENIED : win32_error_from_errno(errno);
    struct stat st {};
    uint32_t result = ERROR_SUCCESS;
    if (::fstat(fd, &st) != 0)
        result = win32_error_from_errno(errno);
    else if (st.st_uid != ::geteuid())
        result = ERROR_ACCESS_DENIED;
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        result = win32_error_from_errno(errno);
    ::close(fd);
    return result;
}

std::filesystem::path fail(uint32_t code, uint32_t* error)
{
    if (error)
        *error = code;
    return {};
}

}  // namespace

std::filesystem::path runtime_dir(uint32_t* error)
{
    std::filesystem::path dir;
    if (const char* v = std::getenv("VQ_RUNTIME_DIR"); v && *v)
        dir = v;
    else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
        dir = std::filesystem::path(x) / "vq";
    else
        dir = "/tmp/vq-" + std::to_string(::geteuid());
    if (uint32_t code = ensure_private_dir(dir); code != ERROR_SUCCESS)
        return fail(code, error);
    if (error)
        *error = ERROR_SUCCESS;
    return dir;
}

std::filesystem::path runtime_subdir(std::string_view name, uint32_t* error)
{
    std::filesystem::path base = runtime_dir(error);
    if (base.empty())
        return {};
    std::filesystem::path dir = base / std::string(name);
    if (uint32_t code = ensure_private_dir(dir); code != ERROR_SUCCESS)
        return fail(code, error);
    return dir;
}

}  // namespace vq::platform
