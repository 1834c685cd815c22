// The fault shim: preloaded (LD_PRELOAD) into the shell, it puts the faults VQ_FAULT_SHIM names
// (comma-separated, fault_shim.h) into the shell's file-system steps while the shell sees each
// step succeed. Without VQ_FAULT_SHIM every call goes straight on to the next definition.
//
// Its definitions come after the program's own (platform/write_trace.cpp, which counts the
// steps the shell asked for and forwards them here) and before libc's. What the shim does in
// a fault's place it does with the system's calls, never through these names: a definition
// of the program's holds a lock across its call into here. Past the start nothing here
// allocates, but for dlsym's first lookup of each next definition.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/interpose.h"

namespace {

using vq::platform::interpose::ModeArgument;
using vq::platform::interpose::Next;

struct Faults {
    bool marksUnwritten = false;
    bool notesUnwritten = false;
    bool notesKept = false;
    bool againLineDropped = false;
    bool heldFileRemoved = false;
    bool againLineMisnamed = false;
    bool againLineSiblingPlate = false;
    bool abortedFilmLost = false;
    bool filmedUntoldLineDropped = false;
    bool closeHeld = false;
    bool any = false;
    bool log = false;  // a fault of the log's lines, or one that reads them
    long holdMs = 45000;    // how long a held close waits
    char unknown[64] = {};  // the first name that is no fault
};

void ReadFaults(Faults& faults)
{
    const char* list = std::getenv("VQ_FAULT_SHIM");
    for (const char* at = list; at && *at;) {
        const char* end = std::strchr(at, ',');
        const size_t length = end ? static_cast<size_t>(end - at) : std::strlen(at);
        const struct {
            const char* name;
            bool Faults::*flag;
        } known[] = {
            {"marks-unwritten", &Faults::marksUnwritten},   {"notes-unwritten", &Faults::notesUnwritten},
            {"notes-kept", &Faults::notesKept},             {"again-line-dropped", &Faults::againLineDropped},
            {"held-file-removed", &Faults::heldFileRemoved},
            {"again-line-misnamed", &Faults::againLineMisnamed},
            {"again-line-sibling-plate", &Faults::againLineSiblingPlate},
            {"aborted-film-lost", &Faults::abortedFilmLost},
            {"filmed-untold-line-dropped", &Faults::filmedUntoldLineDropped},
            {"close-held", &Faults::closeHeld},
        };
        bool found = length == 0;
        for (const auto& fault : known)
            if (std::strlen(fault.name) == length && std::memcmp(fault.name, at, length) == 0) {
                faults.*fault.flag = true;
                faults.any = found = true;
            }
        if (!found && !faults.unknown[0])
            std::memcpy(faults.unknown, at, std::min(length, sizeof faults.unknown - 1));
        at = end ? end + 1 : at + length;
    }
    if (const char* hold = std::getenv("VQ_FAULT_SHIM_HOLD_MS"); hold && *hold)
        faults.holdMs = std::atol(hold);
    faults.log = faults.againLineDropped || faults.againLineMisnamed || faults.againLineSiblingPlate ||
                 faults.abortedFilmLost || faults.filmedUntoldLineDropped;
}

// Read once, on the first call: that may come before this library's constructor.
const Faults& Armed()
{
    static Faults faults;
    static const bool read = (ReadFaults(faults), true);
    (void)read;
    return faults;
}

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool EndsWith(const char* text, const char* end)
{
    const size_t length = std::strlen(text);
    const size_t endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

// A page's marks file: ".0000ABCD.marks" (an earlier version's: ".NAME.marks").
bool IsMarks(const char* name)
{
    return name[0] == '.' && std::strlen(name) > std::strlen(".marks") + 1 && EndsWith(name, ".marks");
}


// The page book, where the marks are kept: its database, not its log or shared memory.
bool IsPageBook(const char* name) { return std::strcmp(name, ".PageBook") == 0; }

// The SQLite calls the shim asks of the program's own library, found once it is loaded.
struct Sqlite {
    void* (*dbHandle)(void* statement) = nullptr;
    const char* (*dbFilename)(void* db, const char* name) = nullptr;
    const char* (*sql)(void* statement) = nullptr;
};

const Sqlite& SqliteCalls()
{
    static const Sqlite calls = [] {
        Sqlite found;
        found.dbHandle = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "sqlite3_db_handle"));
        found.dbFilename = reinterpret_cast<const char* (*)(void*, const char*)>(::dlsym(RTLD_DEFAULT, "sqlite3_db_filename"));
        found.sql = reinterpret_cast<const char* (*)(void*)>(::dlsym(RTLD_DEFAULT, "sqlite3_sql"));
        return found;
    }();
    return calls;
}

// The text of a statement of the page book; null for another database's.
const char* PageBookStatement(void* statement)
{
    const Sqlite& calls = SqliteCalls();
    if (!calls.dbHandle || !calls.dbFilename || !calls.sql)
        return nullptr;
    const char* file = calls.dbFilename(calls.dbHandle(statement), "main");
    return file && IsPageBook(BaseName(file)) ? calls.sql(statement) : nullptr;
}

// A statement that adds or removes a page's row in the page book: one a marks fault keeps
// from happening.
bool WritesAPageRow(const char* text)
{
    return text && (strncasecmp(text, "INSERT", 6) == 0 || strncasecmp(text, "DELETE", 6) == 0 ||
                    strncasecmp(text, "UPDATE pages", 12) == 0);
}

// The book's writes of what a page's client was told, which the book marks by their
// leading comment: "untold" writes a row untold or its facts, "told" takes that away.
bool WritesUntold(const char* text)
{
    return text && std::strncmp(text, "/* untold */", 12) == 0;
}
bool WritesTold(const char* text)
{
    return text && std::strncmp(text, "/* told */", 10) == 0;
}

bool IsLog(const char* name) { return std::strcmp(name, "shell.log") == 0; }

// Whether writing the file `path` names is one a fault keeps from happening.
bool Unwritten(const char* path)
{
    if (!path)
        return false;
    const Faults& faults = Armed();
    const char* name = BaseName(path);
    return faults.marksUnwritten && IsMarks(name);
}

// The name of the folder that `path` (from `dir`, a folder's descriptor or AT_FDCWD) lies in:
// read off the path where it names it, else asked of the system.
bool FolderNamed(int dir, const char* path, const char* folder)
{
    const char* slash = std::strrchr(path, '/');
    if (slash && slash != path) {
        const char* start = slash;
        while (start > path && start[-1] != '/')
            --start;
        const size_t length = static_cast<size_t>(slash - start);
        const bool dots = (length == 1 && start[0] == '.') || (length == 2 && start[0] == '.' && start[1] == '.');
        if (!dots)
            return length == std::strlen(folder) && std::memcmp(start, folder, length) == 0;
    }
    char part[PATH_MAX] = ".";
    if (slash) {
        const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
        if (length >= sizeof part)
            return false;
        std::memcpy(part, path, length);
        part[length] = '\0';
    }
    const int fd = static_cast<int>(::syscall(SYS_openat, dir, part, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0)
        return false;
    char link[40], resolved[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, resolved, sizeof resolved - 1);
    ::syscall(SYS_close, fd);
    if (n <= 0)
        return false;
    resolved[n] = '\0';
    return std::strcmp(BaseName(resolved), folder) == 0;
}

// A page file taking its name in the Held queue's folder: no hidden file, nor the queue's
// list or its temporary copies.
bool HeldPage(int dir, const char* path)
{
    if (!path || !Armed().heldFileRemoved)
        return false;
    const char* name = BaseName(path);
    return name[0] != '.' && name[0] != '\0' && ::strncasecmp(name, "Queue.Lst", std::strlen("Queue.Lst")) != 0 &&
           FolderNamed(dir, path, "Held");
}

void Remove(int dir, const char* path) { ::syscall(SYS_unlinkat, dir, path, 0); }

// The removal of the program's COM socket, which only its clean exit makes, waits first where
// the close is held.
void HoldClose(int dir, const char* path)
{
    const Faults& faults = Armed();
    if (!faults.closeHeld || !path || !EndsWith(BaseName(path), ".sock") || !FolderNamed(dir, path, "com"))
        return;
    timespec left{faults.holdMs / 1000, faults.holdMs % 1000 * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool Exists(int dir, const char* path) { return ::syscall(SYS_faccessat, dir, path, F_OK) == 0; }

// What an open of a file that is never written gives: a file of no name, which takes every
// write, flush and time as the file would.
int NoFile(int flags)
{
    const int fd = static_cast<int>(::syscall(SYS_memfd_create, "vq-fault-shim", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0));
    return fd >= 0 ? fd : static_cast<int>(::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY | (flags & O_CLOEXEC)));
}

bool Writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0; }

// The log's descriptors open now, and the recorder's records being written, with the file
// each was opened on, so that a descriptor closed behind the shim's back and given to another
// file is not taken for one of them.
constexpr int kSlots = 8;
struct FileSlot {
    std::atomic<int> fd{-1};
    std::atomic<dev_t> device{0};
    std::atomic<ino_t> inode{0};
};
using Slots = FileSlot[kSlots];
Slots g_log, g_records;
// The log line under way (its end not yet written) is dropped: the rest of it goes too.
std::atomic<bool> g_dropping{false};
// The log's next write goes on with a line begun by the last.
std::atomic<bool> g_continuing{false};

void Forget(Slots& slots, int fd)
{
    for (FileSlot& slot : slots) {
        int was = fd;
        slot.fd.compare_exchange_strong(was, -1);
    }
}

void Track(Slots& slots, int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return;
    // A slot is claimed (-2, which no descriptor matches), filled, then given its descriptor.
    for (FileSlot& slot : slots) {
        int free = -1;
        if (!slot.fd.compare_exchange_strong(free, -2))
            continue;
        slot.device = status.st_dev;
        slot.inode = status.st_ino;
        slot.fd = fd;
        return;
    }
}

bool Tracked(const Slots& slots, int fd)
{
    if (fd < 0)
        return false;
    for (const FileSlot& slot : slots)
        if (slot.fd.load() == fd) {
            struct stat status {};
            return ::fstat(fd, &status) == 0 && status.st_dev == slot.device.load() &&
                   status.st_ino == slot.inode.load();
        }
    return false;
}

bool IsLogFd(int fd) { return Armed().log && Tracked(g_log, fd); }

bool IsRecordFd(int fd) { return Armed().abortedFilmLost && Tracked(g_records, fd); }

// A recorder's record of a film: "<device>-NNNNNN.txt", made anew in a folder named "film".
bool IsRecord(int dir, const char* path, int flags)
{
    return (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && EndsWith(BaseName(path), ".txt") &&
           FolderNamed(dir, path, "film");
}

// An open that succeeded (`fd`) or is to be faked: what the faults make of it.
template <typename Call>
int Opened(int dir, const char* path, int flags, Call call)
{
    const Faults& faults = Armed();
    if (!faults.any)
        return call();
    if (Writes(flags) && Unwritten(path))
        return NoFile(flags);
    const bool held = (flags & O_CREAT) && (flags & O_TMPFILE) != O_TMPFILE && HeldPage(dir, path);
    const bool made = held && !Exists(dir, path);
    const int fd = call();
    const int saved = errno;
    if (fd >= 0 && (faults.log || faults.abortedFilmLost)) {
        Forget(g_log, fd);
        Forget(g_records, fd);
        if (faults.log && Writes(flags) && IsLog(BaseName(path)))
            Track(g_log, fd);
        if (faults.abortedFilmLost && IsRecord(dir, path, flags))
            Track(g_records, fd);
    }
    if (fd >= 0 && made)
        Remove(dir, path);
    errno = saved;
    return fd;
}

// A rename or link of `from` to `to`: one that would write a file never written is not made
// (a rename's source goes all the same), one into Held is undone once made.
template <typename Call>
int Named(int fromDir, const char* from, int toDir, const char* to, bool renames, Call call)
{
    if (!Armed().any)
        return call();
    if (Unwritten(to)) {
        if (renames)
            Remove(fromDir, from);
        return 0;
    }
    const int result = call();
    const int saved = errno;
    if (result == 0 && HeldPage(toDir, to))
        Remove(toDir, to);
    errno = saved;
    return result;
}

// Whether `line` (without its end) says a page is imaged again: "not imaged again" and "not to
// be imaged again" do not.
bool SaysImagedAgain(const char* line, size_t length)
{
    constexpr const char* kAgain = "imaged again";
    const size_t againLength = std::strlen(kAgain);
    for (const char* at = line; at < line + length;) {
        const void* found = ::memmem(at, static_cast<size_t>(line + length - at), kAgain, againLength);
        if (!found)
            return false;
        const char* hit = static_cast<const char*>(found);
        auto preceded = [&](const char* words) {
            const size_t n = std::strlen(words);
            return static_cast<size_t>(hit - line) >= n && std::memcmp(hit - n, words, n) == 0;
        };
        if (!preceded("not ") && !preceded("not to be "))
            return true;
        at = hit + againLength;
    }
    return false;
}

using WriteCall = ssize_t (*)(int, const void*, size_t);

bool WriteWhole(WriteCall next, int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = next(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool Holds(const char* text, size_t length, const char* words)
{
    return ::memmem(text, length, words, std::strlen(words)) != nullptr;
}

// The pages the log said the operator aborted, by name.
constexpr int kAbortedPages = 64;
constexpr size_t kNameRoom = 256;
char g_aborted[kAbortedPages][kNameRoom];
std::atomic<int> g_abortedCount{0};

// A line "NAME\tAborted\t...": NAME is kept.
void NoteAborted(const char* line, size_t length)
{
    const void* tab = std::memchr(line, '\t', length);
    if (!tab)
        return;
    const size_t name = static_cast<size_t>(static_cast<const char*>(tab) - line);
    constexpr const char* kAborted = "\tAborted\t";
    if (name == 0 || name >= kNameRoom || length - name < std::strlen(kAborted) ||
        std::memcmp(line + name, kAborted, std::strlen(kAborted)) != 0)
        return;
    const int slot = g_abortedCount.load();
    if (slot >= kAbortedPages)
        return;
    std::memcpy(g_aborted[slot], line, name);
    g_aborted[slot][name] = '\0';
    g_abortedCount = slot + 1;
}

// Whether a record's text ("job=NAME\n...status=ok\n") is of a whole film of an aborted page.
bool OfAbortedPage(const char* text, size_t length)
{
    constexpr const char* kJob = "job=";
    if (length < std::strlen(kJob) || std::memcmp(text, kJob, std::strlen(kJob)) != 0 || !Holds(text, length, "status=ok\n"))
        return false;
    const char* name = text + std::strlen(kJob);
    const void* end = std::memchr(name, '\n', length - std::strlen(kJob));
    if (!end)
        return false;
    const size_t nameLength = static_cast<size_t>(static_cast<const char*>(end) - name);
    for (int i = 0; i < g_abortedCount.load(); ++i)
        if (std::strlen(g_aborted[i]) == nameLength && std::memcmp(g_aborted[i], name, nameLength) == 0)
            return true;
    return false;
}

// `line` with the number before its page's name changed ("1. " to "2. ", any other to "1. ")
// into `out`: its length, or 0 when the line starts with no such number or does not fit.
size_t Misnamed(const char* line, size_t length, char* out, size_t room)
{
    size_t digits = 0;
    while (digits < length && digits < 9 && line[digits] >= '0' && line[digits] <= '9')
        ++digits;
    if (digits == 0 || digits + 2 > length || line[digits] != '.' || line[digits + 1] != ' ')
        return 0;
    const bool first = digits == 1 && line[0] == '1';
    const size_t made = length - digits + 1;
    if (made > room)
        return 0;
    out[0] = first ? '2' : '1';
    std::memcpy(out + 1, line + digits, length - digits);
    return made;
}

// `line` with the plate its page's name ends in ("1. a(C): ...") changed to the next process
// plate (C, M, Y, K, then C again) into `out`: its length, or 0 when the name ends in no plate.
size_t SiblingPlate(const char* line, size_t length, char* out, size_t room)
{
    const void* found = ::memmem(line, length, ": ", 2);
    if (!found || length > room)
        return 0;
    const size_t colon = static_cast<size_t>(static_cast<const char*>(found) - line);
    if (colon < 3 || line[colon - 3] != '(' || line[colon - 1] != ')')
        return 0;
    constexpr const char* kPlates = "CMYK";
    const char* plate = std::strchr(kPlates, line[colon - 2]);
    if (!plate || !*plate)
        return 0;
    std::memcpy(out, line, length);
    out[colon - 2] = kPlates[(plate - kPlates + 1) % 4];
    return length;
}

// Writes `data` to the log but for the lines its faults drop or change: all of it as far as
// the caller can tell.
ssize_t WriteLog(WriteCall next, int fd, const char* data, size_t size)
{
    const Faults& faults = Armed();
    for (size_t at = 0; at < size;) {
        const void* found = std::memchr(data + at, '\n', size - at);
        const size_t end = found ? static_cast<size_t>(static_cast<const char*>(found) - data) + 1 : size;
        const char* line = data + at;
        const size_t length = end - at;
        const bool again = SaysImagedAgain(line, length);
        const bool drop = g_dropping.load() || (faults.againLineDropped && again) ||
                          (faults.filmedUntoldLineDropped && Holds(line, length, ": filmed before the restart, but"));
        if (faults.abortedFilmLost)
            NoteAborted(line, length);
        char changed[1024];
        size_t misnamed = faults.againLineMisnamed && again && !g_continuing.load()
                              ? Misnamed(line, length, changed, sizeof changed)
                              : 0;
        if (!misnamed && faults.againLineSiblingPlate && again && !g_continuing.load())
            misnamed = SiblingPlate(line, length, changed, sizeof changed);
        const bool written = drop || (misnamed ? WriteWhole(next, fd, changed, misnamed)
                                               : WriteWhole(next, fd, line, length));
        if (!written)
            return at > 0 ? static_cast<ssize_t>(at) : -1;
        g_dropping = drop && !found;
        g_continuing = !found;
        at = end;
    }
    return static_cast<ssize_t>(size);
}

// Off the list the shell's own children inherit: the faults are the shell's alone.
void LeavePreload()
{
    Dl_info self {};
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !::dladdr(reinterpret_cast<void*>(&LeavePreload), &self) || !self.dli_fname)
        return;
    const char* own = BaseName(self.dli_fname);
    std::string rest;
    for (const char* at = preload; *at;) {
        const size_t length = std::strcspn(at, ": ");
        const std::string entry(at, length);
        if (!entry.empty() && std::strcmp(BaseName(entry.c_str()), own) != 0)
            rest.append(rest.empty() ? "" : ":").append(entry);
        at += length;
        if (*at)
            ++at;
    }
    if (rest.empty())
        ::unsetenv("LD_PRELOAD");
    else
        ::setenv("LD_PRELOAD", rest.c_str(), 1);
}

__attribute__((constructor)) void Start()
{
    const Faults& faults = Armed();
    if (faults.unknown[0]) {
        std::fprintf(stderr, "vq_fault_shim: \"%s\" is no fault (VQ_FAULT_SHIM=%s)\n", faults.unknown,
                     std::getenv("VQ_FAULT_SHIM"));
        ::_exit(2);
    }
    if (faults.any)
        std::fprintf(stderr, "vq_fault_shim: armed: %s\n", std::getenv("VQ_FAULT_SHIM"));
    LeavePreload();
}

bool FopenWrites(const char* mode) { return mode && std::strpbrk(mode, "wa+") != nullptr; }

template <typename Call>
FILE* Fopened(const char* path, const char* mode, Call call)
{
    if (!Armed().any || !FopenWrites(mode))
        return call(path, mode);
    if (Unwritten(path))
        return call("/dev/null", "w");
    const bool made = HeldPage(AT_FDCWD, path) && !Exists(AT_FDCWD, path);
    FILE* file = call(path, mode);
    const int saved = errno;
    if (file && made)
        Remove(AT_FDCWD, path);
    errno = saved;
    return file;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) noexcept
{
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    return Named(AT_FDCWD, from, AT_FDCWD, to, true, [&] { return next(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return Named(fromDir, from, toDir, to, true, [&] { return next(fromDir, from, toDir, to); });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    // An exchange writes both names: left as it is.
    if (flags & RENAME_EXCHANGE)
        return next(fromDir, from, toDir, to, flags);
    return Named(fromDir, from, toDir, to, true, [&] { return next(fromDir, from, toDir, to, flags); });
}

int link(const char* from, const char* to) noexcept
{
    static const auto next = Next<int (*)(const char*, const char*)>("link");
    return Named(AT_FDCWD, from, AT_FDCWD, to, false, [&] { return next(from, to); });
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    return Named(fromDir, from, toDir, to, false, [&] { return next(fromDir, from, toDir, to, flags); });
}

int unlink(const char* path) noexcept
{
    static const auto next = Next<int (*)(const char*)>("unlink");
    HoldClose(AT_FDCWD, path);
    return next(path);
}

int unlinkat(int dir, const char* path, int flags) noexcept
{
    static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    if (flags & AT_REMOVEDIR)
        return next(dir, path, flags);
    HoldClose(dir, path);
    return next(dir, path, flags);
}

// std::filesystem::remove calls remove, whose unlink inside libc is no call of ours.
int remove(const char* path) noexcept
{
    static const auto next = Next<int (*)(const char*)>("remove");
    HoldClose(AT_FDCWD, path);
    return next(path);
}

// A page's row written into the page book, or removed, or its untold state written or taken
// away: where a fault keeps that from happening, the step is done as if the statement had
// changed nothing.
int sqlite3_step(void* statement)
{
    static const auto next = Next<int (*)(void*)>("sqlite3_step");
    constexpr int kDone = 101;  // SQLITE_DONE
    const Faults& faults = Armed();
    if (statement && (faults.marksUnwritten || faults.notesUnwritten || faults.notesKept)) {
        const char* text = PageBookStatement(statement);
        if ((faults.marksUnwritten && WritesAPageRow(text)) ||
            (faults.notesUnwritten && (WritesUntold(text) || WritesTold(text))) ||
            (faults.notesKept && WritesTold(text)))
            return kDone;
    }
    return next(statement);
}

int open(const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Opened(AT_FDCWD, path, flags, [&] { return next(path, flags, mode); });
}

int open64(const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Opened(AT_FDCWD, path, flags, [&] { return next(path, flags, mode); });
}

int openat(int dir, const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Opened(dir, path, flags, [&] { return next(dir, path, flags, mode); });
}

int openat64(int dir, const char* path, int flags, ...)
{
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    return Opened(dir, path, flags, [&] { return next(dir, path, flags, mode); });
}

int creat(const char* path, mode_t mode)
{
    static const auto next = Next<int (*)(const char*, mode_t)>("creat");
    return Opened(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, [&] { return next(path, mode); });
}

int creat64(const char* path, mode_t mode)
{
    static const auto next = Next<int (*)(const char*, mode_t)>("creat64");
    return Opened(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, [&] { return next(path, mode); });
}

FILE* fopen(const char* path, const char* mode)
{
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
    return Fopened(path, mode, next);
}

FILE* fopen64(const char* path, const char* mode)
{
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
    return Fopened(path, mode, next);
}

int close(int fd)
{
    static const auto next = Next<int (*)(int)>("close");
    if (Armed().log || Armed().abortedFilmLost) {
        Forget(g_log, fd);
        Forget(g_records, fd);
    }
    return next(fd);
}

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto next = Next<WriteCall>("write");
    if (IsRecordFd(fd) && OfAbortedPage(static_cast<const char*>(data), size))
        return static_cast<ssize_t>(size);
    if (!IsLogFd(fd))
        return next(fd, data, size);
    return WriteLog(next, fd, static_cast<const char*>(data), size);
}

ssize_t writev(int fd, const struct iovec* vector, int count)
{
    static const auto next = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    static const auto nextWrite = Next<WriteCall>("write");
    if (!IsLogFd(fd))
        return next(fd, vector, count);
    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        const ssize_t n = WriteLog(nextWrite, fd, static_cast<const char*>(vector[i].iov_base), vector[i].iov_len);
        if (n < 0)
            return total > 0 ? total : -1;
        total += n;
        if (static_cast<size_t>(n) < vector[i].iov_len)
            break;
    }
    return total;
}

}  // extern "C"
