#include "platform/write_trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/interpose.h"

// Nothing here allocates or calls a function it defines: these run inside every rename and
// unlink of the process, std::filesystem's and the sanitizers' among them.
namespace {

using vq::platform::interpose::ModeArgument;
using vq::platform::interpose::Next;

constexpr size_t kMaxFolders = 8;
constexpr size_t kMaxRoles = 24;
constexpr size_t kNameSize = 64;
// The calls counted, as the trace names them.
constexpr const char* kCalls[] = {"rename", "link", "unlink", "rmdir", "remove", "fsync", "fdatasync", "create"};
constexpr size_t kCallCount = std::size(kCalls);

struct Settings {
    bool on = false;
    unsigned long stopAt = 0;    // 0: never
    char stopName[kNameSize] = {};  // or the step named so
    size_t folders = 0;
    char folder[kMaxFolders][PATH_MAX] = {};
    // The files' roles: the first pattern a step's file matches names it.
    size_t roles = 0;
    char role[kMaxRoles][kNameSize] = {};
    size_t patterns = 0;
    size_t patternRole[kMaxRoles] = {};
    char pattern[kMaxRoles][PATH_MAX] = {};
    // The power cut's journal folder (empty: none) and the folders it journals (none: the
    // counted ones).
    char journal[PATH_MAX] = {};
    size_t cutFolders = 0;
    char cutFolder[kMaxFolders][PATH_MAX] = {};
};

bool AllDigits(const char* text)
{
    if (!*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Copies `length` characters of `text` into `out` of `size`; false when they do not fit.
bool Copy(char* out, size_t size, const char* text, size_t length)
{
    if (length >= size)
        return false;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

// "NAME=PATTERN;NAME=PATTERN;...": a name may come again with another pattern.
void ReadRoles(const char* list, Settings& settings)
{
    for (const char* at = list; *at && settings.patterns < kMaxRoles;) {
        const char* end = std::strchr(at, ';');
        const size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
        const char* equals = static_cast<const char*>(std::memchr(at, '=', length));
        if (equals && equals > at) {
            const size_t nameLength = static_cast<size_t>(equals - at);
            size_t role = 0;
            while (role < settings.roles &&
                   !(std::strlen(settings.role[role]) == nameLength && std::memcmp(settings.role[role], at, nameLength) == 0))
                ++role;
            const bool fits = role < settings.roles ||
                              (settings.roles < kMaxRoles && Copy(settings.role[role], kNameSize, at, nameLength));
            if (fits && Copy(settings.pattern[settings.patterns], PATH_MAX, equals + 1,
                             length - nameLength - 1)) {
                settings.roles = std::max(settings.roles, role + 1);
                settings.patternRole[settings.patterns++] = role;
            }
        }
        if (!end)
            break;
        at = end + 1;
    }
}

// "FOLDER:FOLDER:..." into `folder`, trailing slashes dropped; how many fitted.
size_t ReadFolders(const char* list, char (&folder)[kMaxFolders][PATH_MAX])
{
    size_t folders = 0;
    for (const char* at = list; *at && folders < kMaxFolders;) {
        const char* end = std::strchr(at, ':');
        size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
        while (length > 1 && at[length - 1] == '/')
            --length;
        if (length > 0 && Copy(folder[folders], PATH_MAX, at, length))
            ++folders;
        if (!end)
            break;
        at = end + 1;
    }
    return folders;
}

void ReadSettings(Settings& settings)
{
    const char* list = std::getenv("VQ_WRITE_STEPS");
    if (!list || !*list)
        return;
    settings.on = true;
    settings.folders = ReadFolders(list, settings.folder);
    if (const char* cut = std::getenv("VQ_POWER_CUT"); cut && *cut) {
        const size_t length = std::strcspn(cut, ":");
        if (Copy(settings.journal, PATH_MAX, cut, length) && cut[length] == ':')
            settings.cutFolders = ReadFolders(cut + length + 1, settings.cutFolder);
    }
    if (const char* roles = std::getenv("VQ_WRITE_ROLES"))
        ReadRoles(roles, settings);
    if (const char* stop = std::getenv("VQ_STOP_AT_WRITE")) {
        if (AllDigits(stop))
            settings.stopAt = std::strtoul(stop, nullptr, 10);
        else
            Copy(settings.stopName, kNameSize, stop, std::strlen(stop));
    }
}

// Filled in place: the first step may come on a thread of a small stack.
const Settings& Current()
{
    static Settings settings;
    static const bool read = (ReadSettings(settings), true);
    (void)read;
    return settings;
}

std::atomic<unsigned long> g_counted{0};
// The steps of each call on files of each role (the last: of none).
std::atomic<unsigned long> g_each[kCallCount][kMaxRoles + 1];
// Held across each counted step, so that the steps are numbered in the order they happened
// (two threads' steps of one role too) and no other thread's step slips in between the N-th
// and the stop.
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

bool BelowAny(const char* path, const char (&folder)[kMaxFolders][PATH_MAX], size_t folders)
{
    for (size_t i = 0; i < folders; ++i) {
        const size_t length = std::strlen(folder[i]);
        if (std::strncmp(path, folder[i], length) == 0 && (path[length] == '/' || path[length] == '\0'))
            return true;
    }
    return false;
}

bool Below(const char* path)
{
    const Settings& settings = Current();
    return settings.folders == 0 || BelowAny(path, settings.folder, settings.folders);
}

// Whether a step on `path` goes into the power cut's journal.
bool Journalled(const char* path)
{
    const Settings& settings = Current();
    if (!settings.journal[0] || !path)
        return false;
    return settings.cutFolders == 0 ? Below(path) : BelowAny(path, settings.cutFolder, settings.cutFolders);
}

// Whether `text` matches `pattern`, where '*' stands for any run of characters.
bool Matches(const char* pattern, const char* text)
{
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text) {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == *text) {
            ++pattern;
            ++text;
        } else if (star) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// The role of a step's file: the first pattern it matches; kMaxRoles for none.
size_t RoleOf(const char* path)
{
    const Settings& settings = Current();
    for (size_t i = 0; i < settings.patterns; ++i)
        if (Matches(settings.pattern[i], path))
            return settings.patternRole[i];
    return kMaxRoles;
}

// A step that succeeded on `first` (and `second`, of a rename or link): counted and traced
// when it is below the folders, then the stop. Its name says the call, the role of the file
// as it is after the step (a rename's or link's target) and how many such steps came before:
// "rename mark 2", stable from run to run where the order of steps on files of different
// roles is not.
void Counted(const char* what, const char* first, const char* second)
{
    if (!Below(first) && !(second && Below(second)))
        return;
    const Settings& settings = Current();
    size_t call = 0;
    while (call < kCallCount && std::strcmp(kCalls[call], what) != 0)
        ++call;
    const size_t role = RoleOf(second ? second : first);
    const unsigned long nth = call < kCallCount ? ++g_each[call][role] : 0;
    char name[kNameSize * 2];
    std::snprintf(name, sizeof name, "%s %s %lu", what, role < kMaxRoles ? settings.role[role] : "file", nth);
    const unsigned long n = ++g_counted;
    vq::platform::debug_printf("write %lu (%s): %s %s%s%s\n", n, name, what, first, second ? " -> " : "",
                               second ? second : "");
    if (n == settings.stopAt || (settings.stopName[0] && std::strcmp(name, settings.stopName) == 0))
        ::raise(SIGSTOP);
}

// The power cut's journal: a line a step, "add PATH KEPT" (an entry made, KEPT the file it
// replaced or "-"), "del PATH KEPT" (an entry removed, KEPT its file), "out PATH KEPT" (a
// rename's source, its "add" next), "flush FOLDER", "new DEV INODE" (a file made), "sync DEV
// INODE" (a file's data flushed). Written and kept with the
// system's own calls, never this file's: the order lock is held.
int g_journal = -1;
unsigned long g_kept = 0;
char g_line[3 * PATH_MAX];

void Journal(const char* format, ...)
{
    if (g_journal < 0) {
        char path[PATH_MAX + 16];
        if (std::snprintf(path, sizeof path, "%s/journal", Current().journal) >= static_cast<int>(sizeof path))
            return;
        g_journal = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (g_journal < 0)
            return;
    }
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(g_line, sizeof g_line, format, args);
    va_end(args);
    if (length > 0 && static_cast<size_t>(length) < sizeof g_line)
        (void)!::write(g_journal, g_line, static_cast<size_t>(length));
}

// `path` with its folder resolved (links and dots), so that a folder's flush, read back from
// its descriptor, and its entries name it alike.
bool Resolved(const char* path, char* out, size_t size)
{
    const char* slash = std::strrchr(path, '/');
    char folder[PATH_MAX], real[PATH_MAX];
    if (!slash || !Copy(folder, sizeof folder, path, slash == path ? 1 : static_cast<size_t>(slash - path)) ||
        !::realpath(folder, real))
        return false;
    return std::snprintf(out, size, "%s/%s", real, slash + 1) < static_cast<int>(size);
}

// The file at `path` (`real`: its folder resolved) kept for an undo to put back: its name in
// `kept`, or "-" when there is none (or it cannot be kept: a folder). A hard link keeps the
// file itself, as a journalling file system brings back the same inode: beside the journal,
// or for a file on another file system in a keep folder there, above its own folder or in it.
void Keep(const char* path, const char* real, char* kept, size_t size)
{
    std::snprintf(kept, size, "-");
    struct stat status {};
    if (::lstat(path, &status) != 0 || S_ISDIR(status.st_mode))
        return;
    char name[PATH_MAX + 48];
    const int pid = static_cast<int>(::getpid());
    if (std::snprintf(name, sizeof name, "%s/kept-%d-%lu", Current().journal, pid, ++g_kept) >=
        static_cast<int>(sizeof name))
        return;
    // A name too long for `kept` keeps nothing.
    auto named = [&] {
        if (std::snprintf(kept, size, "%s", name) >= static_cast<int>(size))
            std::snprintf(kept, size, "-");
    };
    if (::syscall(SYS_linkat, AT_FDCWD, path, AT_FDCWD, name, 0) == 0) {
        named();
        return;
    }
    if (errno != EXDEV)
        return;
    char folder[PATH_MAX];
    const char* slash = std::strrchr(real, '/');
    const size_t length = slash ? static_cast<size_t>(slash - real) : 0;
    const char* above = length ? static_cast<const char*>(::memrchr(real, '/', length)) : nullptr;
    // In the file's own folder where that is the top of its file system (a page buffer mounted
    // there): the folder above is on another one, where no link can keep the file.
    struct stat aboveStatus {};
    const bool aboveIt = above && above != real &&
                         Copy(folder, sizeof folder, real, static_cast<size_t>(above - real)) &&
                         ::stat(folder, &aboveStatus) == 0 && aboveStatus.st_dev == status.st_dev;
    if (!aboveIt && (length == 0 || !Copy(folder, sizeof folder, real, length)))
        return;
    char there[PATH_MAX];
    if (std::snprintf(there, sizeof there, "%s/.power-cut-kept", folder) >= static_cast<int>(sizeof there))
        return;
    ::syscall(SYS_mkdirat, AT_FDCWD, there, 0700);
    if (std::snprintf(name, sizeof name, "%s/kept-%d-%lu", there, pid, ++g_kept) >= static_cast<int>(sizeof name))
        return;
    if (::syscall(SYS_linkat, AT_FDCWD, path, AT_FDCWD, name, 0) == 0)
        named();
}

void Unkeep(const char* kept)
{
    if (kept[0] != '-')
        ::syscall(SYS_unlinkat, AT_FDCWD, kept, 0);
}

void JournalNewFile(const char* path)
{
    char resolved[PATH_MAX];
    struct stat status {};
    if (!Journalled(path) || !Resolved(path, resolved, sizeof resolved) || ::lstat(path, &status) != 0)
        return;
    Journal("add\t%s\t-\n", resolved);
    Journal("new\t%lu\t%lu\n", static_cast<unsigned long>(status.st_dev), static_cast<unsigned long>(status.st_ino));
}

// Runs `call` (the next definition's step); counts it when it succeeded on paths below the
// folders. `dir1`/`path1` and `dir2`/`path2` name the paths (a descriptor alone: path null).
template <typename Call>
int Step(const char* what, int dir1, const char* path1, int dir2, const char* path2, bool descriptor, Call call)
{
    if (!Current().on)
        return call();
    const std::lock_guard<std::mutex> order(g_order);
    // Resolved before the step: an unlinked file's name is gone after it.
    char first[PATH_MAX], second[PATH_MAX];
    const bool named = descriptor ? FdPath(dir1, first, sizeof first) : Absolute(dir1, path1, first, sizeof first);
    const bool pair = path2 && Absolute(dir2, path2, second, sizeof second);
    // For the power cut: the entries a step removes or replaces, kept before it.
    static char keptFirst[PATH_MAX], keptSecond[PATH_MAX], realFirst[PATH_MAX], realSecond[PATH_MAX];
    const bool removes = std::strcmp(what, "rename") == 0 || std::strcmp(what, "unlink") == 0 ||
                         std::strcmp(what, "remove") == 0;
    const bool cutFirst = named && !descriptor && removes && Journalled(first) &&
                          Resolved(first, realFirst, sizeof realFirst);
    const bool cutSecond = pair && Journalled(second) && Resolved(second, realSecond, sizeof realSecond);
    if (cutFirst)
        Keep(first, realFirst, keptFirst, sizeof keptFirst);
    if (cutSecond)
        Keep(second, realSecond, keptSecond, sizeof keptSecond);
    const int result = call();
    const int saved = errno;
    if (result == 0 && descriptor && Journalled(first)) {
        struct stat status {};
        if (::fstat(dir1, &status) == 0 && S_ISDIR(status.st_mode))
            Journal("flush\t%s\n", first);
        else if (S_ISREG(status.st_mode))
            Journal("sync\t%lu\t%lu\n", static_cast<unsigned long>(status.st_dev),
                    static_cast<unsigned long>(status.st_ino));
    }
    // A rename within the journal's folders is one step: "out" then its "add".
    if (cutFirst && result == 0)
        Journal(cutSecond ? "out\t%s\t%s\n" : "del\t%s\t%s\n", realFirst, keptFirst);
    else if (cutFirst)
        Unkeep(keptFirst);
    if (cutSecond && result == 0)
        Journal("add\t%s\t%s\n", realSecond, keptSecond);
    else if (cutSecond)
        Unkeep(keptSecond);
    // Counted last: a stop there finds the step journalled, as the disk may already hold it.
    if (result == 0 && named)
        Counted(what, first, pair ? second : nullptr);
    errno = saved;
    return result;
}

bool FopenMayCreate(const char* mode) { return mode && std::strpbrk(mode, "wa") != nullptr; }

bool Succeeded(int fd) { return fd >= 0; }
bool Succeeded(FILE* file) { return file != nullptr; }

bool Exists(int dir, const char* path)
{
    return path && ::faccessat(dir, path, F_OK, 0) == 0;
}

// Runs `call` (the next definition's open, creat or fopen of `path` that may create it);
// counted as "create" when the file was not there before and the call succeeded.
template <typename Call>
auto Creating(int dir, const char* path, Call call)
{
    if (!Current().on)
        return call();
    const std::lock_guard<std::mutex> order(g_order);
    const bool existed = Exists(dir, path);
    char named[PATH_MAX];
    const bool resolved = !existed && Absolute(dir, path, named, sizeof named);
    const auto result = call();
    const int saved = errno;
    if (resolved && Succeeded(result)) {
        JournalNewFile(named);
        Counted("create", named, nullptr);
    }
    errno = saved;
    return result;
}

// Runs `call` (the next definition's mkstemp or kin): a new file, of the name it writes into
// the template `name`, whenever it succeeds.
template <typename Call>
int Made(char* name, Call call)
{
    if (!Current().on)
        return call();
    const std::lock_guard<std::mutex> order(g_order);
    const int result = call();
    const int saved = errno;
    char named[PATH_MAX];
    if (result >= 0 && Absolute(AT_FDCWD, name, named, sizeof named)) {
        JournalNewFile(named);
        Counted("create", named, nullptr);
    }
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

// Creations: an open that may create (O_CREAT), creat, an fopen for writing or appending, and
// the temporary files of mkstemp and kin.
extern "C" {

int open(const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    if (!(flags & O_CREAT))
        return next(path, flags, mode);
    return Creating(AT_FDCWD, path, [&] { return next(path, flags, mode); });
}

int open64(const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    if (!(flags & O_CREAT))
        return next(path, flags, mode);
    return Creating(AT_FDCWD, path, [&] { return next(path, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    if (!(flags & O_CREAT))
        return next(dir, path, flags, mode);
    return Creating(dir, path, [&] { return next(dir, path, flags, mode); });
}

int openat64(int dir, const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    if (!(flags & O_CREAT))
        return next(dir, path, flags, mode);
    return Creating(dir, path, [&] { return next(dir, path, flags, mode); });
}

int creat(const char* path, mode_t mode)
{
    static const auto next = Next<int (*)(const char*, mode_t)>("creat");
    return Creating(AT_FDCWD, path, [&] { return next(path, mode); });
}

int creat64(const char* path, mode_t mode)
{
    static const auto next = Next<int (*)(const char*, mode_t)>("creat64");
    return Creating(AT_FDCWD, path, [&] { return next(path, mode); });
}

FILE* fopen(const char* path, const char* mode)
{
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
    if (!FopenMayCreate(mode))
        return next(path, mode);
    return Creating(AT_FDCWD, path, [&] { return next(path, mode); });
}

FILE* fopen64(const char* path, const char* mode)
{
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
    if (!FopenMayCreate(mode))
        return next(path, mode);
    return Creating(AT_FDCWD, path, [&] { return next(path, mode); });
}

int mkstemp(char* name)
{
    static const auto next = Next<int (*)(char*)>("mkstemp");
    return Made(name, [&] { return next(name); });
}

int mkostemp(char* name, int flags)
{
    static const auto next = Next<int (*)(char*, int)>("mkostemp");
    return Made(name, [&] { return next(name, flags); });
}

int mkstemps(char* name, int suffix)
{
    static const auto next = Next<int (*)(char*, int)>("mkstemps");
    return Made(name, [&] { return next(name, suffix); });
}

int mkostemps(char* name, int suffix, int flags)
{
    static const auto next = Next<int (*)(char*, int, int)>("mkostemps");
    return Made(name, [&] { return next(name, suffix, flags); });
}

}  // extern "C"
