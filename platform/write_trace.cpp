#include "platform/write_trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/debug_output.h"

// Nothing here allocates or calls a function it defines: these run inside every rename and
// unlink of the process, std::filesystem's and the sanitizers' among them.
namespace {

constexpr size_t kMaxFolders = 8;

struct Settings {
    bool on = false;
    unsigned long stopAt = 0;  // 0: never
    size_t folders = 0;
    char folder[kMaxFolders][PATH_MAX] = {};
};

Settings ReadSettings()
{
    Settings settings;
    const char* list = std::getenv("VQ_WRITE_STEPS");
    if (!list || !*list)
        return settings;
    settings.on = true;
    for (const char* at = list; *at && settings.folders < kMaxFolders;) {
        const char* end = std::strchr(at, ':');
        size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
        while (length > 1 && at[length - 1] == '/')
            --length;
        if (length > 0 && length < PATH_MAX) {
            std::memcpy(settings.folder[settings.folders], at, length);
            settings.folder[settings.folders++][length] = '\0';
        }
        if (!end)
            break;
        at = end + 1;
    }
    if (const char* stop = std::getenv("VQ_STOP_AT_WRITE"))
        settings.stopAt = std::strtoul(stop, nullptr, 10);
    return settings;
}

const Settings& Current()
{
    static const Settings settings = ReadSettings();
    return settings;
}

std::atomic<unsigned long> g_counted{0};
// Held across a step while a stop is armed, so that no other thread's step slips in between
// the N-th and the stop.
std::mutex g_order;

bool FdPath(int fd, char* out, size_t size)
{
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, out, size - 1);
    if (n < 0)
        return false;
    out[n] = '\0';
    return true;
}

// `path` as `dir` (a folder's descriptor or AT_FDCWD) resolves it, made absolute.
bool Absolute(int dir, const char* path, char* out, size_t size)
{
    if (!path)
        return false;
    if (path[0] == '/')
        return std::snprintf(out, size, "%s", path) < static_cast<int>(size);
    char base[PATH_MAX];
    if (dir == AT_FDCWD ? ::getcwd(base, sizeof base) == nullptr : !FdPath(dir, base, sizeof base))
        return false;
    return std::snprintf(out, size, "%s/%s", base, path) < static_cast<int>(size);
}

bool Below(const char* path)
{
    const Settings& settings = Current();
    if (settings.folders == 0)
        return true;
    for (size_t i = 0; i < settings.folders; ++i) {
        const size_t length = std::strlen(settings.folder[i]);
        if (std::strncmp(path, settings.folder[i], length) == 0 && (path[length] == '/' || path[length] == '\0'))
            return true;
    }
    return false;
}

// A step that succeeded on `first` (and `second`, of a rename or link): counted and traced
// when it is below the folders, then the stop.
void Counted(const char* what, const char* first, const char* second)
{
    if (!Below(first) && !(second && Below(second)))
        return;
    const unsigned long n = ++g_counted;
    vq::platform::debug_printf("write %lu: %s %s%s%s\n", n, what, first, second ? " -> " : "", second ? second : "");
    if (n == Current().stopAt)
        ::raise(SIGSTOP);
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// Runs `call` (the next definition's step); counts it when it succeeded on paths below the
// folders. `dir1`/`path1` and `dir2`/`path2` name the paths (a descriptor alone: path null).
template <typename Call>
int Step(const char* what, int dir1, const char* path1, int dir2, const char* path2, bool descriptor, Call call)
{
    if (!Current().on)
        return call();
    std::unique_lock<std::mutex> order(g_order, std::defer_lock);
    if (Current().stopAt)
        order.lock();
    // Resolved before the step: an unlinked file's name is gone after it.
    char first[PATH_MAX], second[PATH_MAX];
    const bool named = descriptor ? FdPath(dir1, first, sizeof first) : Absolute(dir1, path1, first, sizeof first);
    const bool pair = path2 && Absolute(dir2, path2, second, sizeof second);
    const int result = call();
    const int saved = errno;
    if (result == 0 && named)
        Counted(what, first, pair ? second : nullptr);
    errno = saved;
    return result;
}

}  // namespace

namespace vq::platform {

unsigned long write_steps_counted() { return g_counted.load(); }

}  // namespace vq::platform

// The process's own definitions, ahead of libc's in every lookup.
extern "C" {

int rename(const char* from, const char* to) noexcept
{
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    return Step("rename", AT_FDCWD, from, AT_FDCWD, to, false, [&] { return next(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return Step("rename", fromDir, from, toDir, to, false, [&] { return next(fromDir, from, toDir, to); });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return Step("rename", fromDir, from, toDir, to, false, [&] { return next(fromDir, from, toDir, to, flags); });
}

int link(const char* from, const char* to) noexcept
{
    static const auto next = Next<int (*)(const char*, const char*)>("link");
    return Step("link", AT_FDCWD, from, AT_FDCWD, to, false, [&] { return next(from, to); });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return Step("link", fromDir, from, toDir, to, false, [&] { return next(fromDir, from, toDir, to, flags); });
}

int unlink(const char* path) noexcept
{
    static const auto next = Next<int (*)(const char*)>("unlink");
    return Step("unlink", AT_FDCWD, path, AT_FDCWD, nullptr, false, [&] { return next(path); });
}

int unlinkat(int dir, const char* path, int flags) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    return Step((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dir, path, AT_FDCWD, nullptr, false,
                [&] { return next(dir, path, flags); });
}

// std::filesystem::remove calls remove, whose unlink inside libc is no call of ours.
int remove(const char* path) noexcept
{
    static const auto next = Next<int (*)(const char*)>("remove");
    return Step("remove", AT_FDCWD, path, AT_FDCWD, nullptr, false, [&] { return next(path); });
}

int fsync(int fd)
{
    static const auto next = Next<int (*)(int)>("fsync");
    return Step("fsync", fd, nullptr, AT_FDCWD, nullptr, true, [&] { return next(fd); });
}

int fdatasync(int fd)
{
    static const auto next = Next<int (*)(int)>("fdatasync");
    return Step("fdatasync", fd, nullptr, AT_FDCWD, nullptr, true, [&] { return next(fd); });
}

}  // extern "C"
