#include "platform/runtime_dir.h"

#include "platform/system_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vq::platform {

namespace {

uint32_t refuse(const std::filesystem::path& dir, const std::string& why, std::string* message)
{
    std::string text = "runtime folder " + dir.string() + " refused: " + why;
    // Once per folder and reason: every named mutex and pipe asks again.
    static std::mutex lock;
    static std::set<std::string> told;
    {
        std::lock_guard guard(lock);
        if (told.insert(text).second)
            std::fprintf(stderr, "vq: %s\n", text.c_str());
    }
    if (message)
        *message = std::move(text);
    return ERROR_ACCESS_DENIED;
}

// Creates the folder when missing and makes sure nobody else can reach into it: it must
// not be a link (another user could have planted one under /tmp), must be ours and must
// be private already. A folder we did not create is never chmodded: narrowing a shared
// folder (/tmp, a group's spool) would break everybody else using it.
uint32_t ensure_private_dir(const std::filesystem::path& dir, std::string* message)
{
    bool created = ::mkdir(dir.c_str(), 0700) == 0;
    if (!created && errno != EEXIST)
        return win32_error_from_errno(errno);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return refuse(dir, "not a folder (a symbolic link or a file)", message);
        return win32_error_from_errno(errno);
    }
    struct stat st {};
    uint32_t result = ERROR_SUCCESS;
    if (::fstat(fd, &st) != 0) {
        result = win32_error_from_errno(errno);
    } else if (st.st_uid != ::geteuid()) {
        result = refuse(dir, "owned by user " + std::to_string(st.st_uid) + ", not by this user (" +
                                 std::to_string(::geteuid()) + ")",
                        message);
    } else if ((st.st_mode & 07777) != 0700) {
        if (!created) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
            result = refuse(dir, std::string("mode ") + mode + " is not private (0700 needed)", message);
        } else if (::fchmod(fd, 0700) != 0) {
            // The umask took more than group and other bits from the folder just made.
            result = win32_error_from_errno(errno);
        }
    }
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

std::filesystem::path runtime_dir(uint32_t* error, std::string* message)
{
    std::filesystem::path dir;
    if (const char* v = std::getenv("VQ_RUNTIME_DIR"); v && *v)
        dir = v;
    else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x)
        dir = std::filesystem::path(x) / "vq";
    else
        dir = "/tmp/vq-" + std::to_string(::geteuid());
    if (uint32_t code = ensure_private_dir(dir, message); code != ERROR_SUCCESS)
        return fail(code, error);
    if (error)
        *error = ERROR_SUCCESS;
    return dir;
}

std::filesystem::path runtime_subdir(std::string_view name, uint32_t* error, std::string* message)
{
    std::filesystem::path base = runtime_dir(error, message);
    if (base.empty())
        return {};
    std::filesystem::path dir = base / std::string(name);
    if (uint32_t code = ensure_private_dir(dir, message); code != ERROR_SUCCESS)
        return fail(code, error);
    return dir;
}

}  // namespace vq::platform
