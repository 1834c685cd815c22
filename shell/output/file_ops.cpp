#include "shell/output/file_ops.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/debug_output.h"
#include "platform/folder_flush.h"
#include "platform/staged_file.h"
#include "platform/system_error.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

constexpr size_t kCopyBlock = 1 << 20;

uint32_t last_error()
{
    const int e = errno;
    if (e == ENOTDIR)
        return p::ERROR_PATH_NOT_FOUND;
    return p::win32_error_from_errno(e);
}

// ENOENT on a target means its folder is missing.
uint32_t target_error()
{
    return errno == ENOENT ? p::ERROR_PATH_NOT_FOUND : last_error();
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int close()
    {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

bool write_all(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The copy itself; the caller removes the target on failure.
uint32_t copy_into(int in, int out, uint64_t total, const std::atomic<int>* cancel, CopyProgressRoutine progress,
                   void* context, bool flush)
{
    bool quiet = false;
    auto report = [&](uint64_t copied) -> uint32_t {
        if (!progress || quiet)
            return 0;
        const uint32_t answer = progress(total, copied, context);
        if (answer == PROGRESS_CANCEL || answer == PROGRESS_STOP)
            return ERROR_REQUEST_ABORTED;
        if (answer == PROGRESS_QUIET)
            quiet = true;
        return 0;
    };
    if (uint32_t r = report(0))
        return r;
    // In the kernel where the file systems allow it; through a buffer where they do not.
    bool inKernel = true;
    std::vector<uint8_t> buffer;
    uint64_t copied = 0;
    for (;;) {
        if (cancel && cancel->load())
            return ERROR_REQUEST_ABORTED;
        ssize_t n = 0;
        if (inKernel) {
            n = ::copy_file_range(in, nullptr, out, nullptr, kCopyBlock, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                // Both offsets are where the failed call found them.
                inKernel = false;
                continue;
            }
        } else {
            if (buffer.empty())
                buffer.resize(kCopyBlock);
            n = ::read(in, buffer.data(), buffer.size());
            if (n > 0 && !write_all(out, buffer.data(), static_cast<size_t>(n)))
                return last_error();
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        if (n == 0)
            break;
        copied += static_cast<uint64_t>(n);
        if (uint32_t r = report(copied))
            return r;
    }
    if (flush && ::fsync(out) != 0)
        return last_error();
    return 0;
}

uint32_t copy_file(const std::string& from, const std::string& to, const std::atomic<int>* cancel,
                   CopyProgressRoutine progress, void* context, bool flush)
{
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return last_error();
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        return last_error();
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.get() < 0)
        return target_error();
    uint32_t result = copy_into(in.get(), out.get(), static_cast<uint64_t>(st.st_size), cancel, progress, context,
                                flush);
    if (out.close() != 0 && result == 0)
        result = last_error();
    if (result != 0)
        ::unlink(to.c_str());
    return result;
}

// A move's copy and note: a writer's name (platform/staged_file.h) with one of these.
constexpr std::string_view kCopySuffix = ".moving";
constexpr std::string_view kNoteSuffix = ".move";

// The notes of the moves this process is making, which a recovery must not end.
std::mutex g_movingLock;
std::set<std::string> g_moving;

// The name without its suffix when it is a move's file of that suffix.
bool move_file_base(std::string_view name, std::string_view suffix, std::string_view& base)
{
    if (!p::parse_writer_name(name, suffix, nullptr, nullptr))
        return false;
    base = name.substr(0, name.size() - suffix.size());
    return true;
}

std::string absolute(const std::string& path)
{
    if (path.starts_with('/'))
        return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    std::string full(cwd);
    full.append("/").append(path);
    return full;
}

// The note holds the source, the target and the copy's inode, each ended by a zero byte:
// only the copy that took the target's name is the move's. The note lies in the target's
// folder, so its own file system is the copy's: the inode alone names the copy, as device
// numbers may change across a reboot. An earlier version wrote the device before the inode.
std::string note_text(const std::string& from, const std::string& to, const struct stat& copy)
{
    std::string text = absolute(from);
    text.push_back('\0');
    text.append(absolute(to));
    text.push_back('\0');
    text.append(std::to_string(copy.st_ino));
    text.push_back('\0');
    return text;
}

bool parse_note(const std::string& text, std::string& from, std::string& to, ino_t& inode)
{
    std::vector<std::string> fields;
    size_t at = 0;
    for (size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        fields.push_back(text.substr(at, end - at));
    if (at != text.size() || fields.size() != 3 || fields[0].empty() || fields[1].empty())
        return false;
    unsigned long long first = 0, second = 0;
    char extra = 0;
    const int read = std::sscanf(fields[2].c_str(), "%llu %llu%c", &first, &second, &extra);
    if (read != 1 && read != 2)
        return false;
    from = fields[0];
    to = fields[1];
    inode = static_cast<ino_t>(read == 2 ? second : first);
    return true;
}

bool read_small_file(const std::string& path, std::string& text)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > 3 * PATH_MAX)
            return false;
    }
}

uint32_t write_note(const std::string& path, const std::string& text)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return target_error();
    uint32_t result = 0;
    if (!write_all(fd.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size()) || ::fsync(fd.get()) != 0)
        result = last_error();
    if (fd.close() != 0 && result == 0)
        result = last_error();
    if (result != 0)
        ::unlink(path.c_str());
    return result;
}

// Into place without replacing: the rename where the file system has it, else a link and
// the copy's name unlinked (killed between, the recovery removes that name).
int rename_no_replace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    ::unlink(from.c_str());
    return 0;
}

// The move across file systems. The rename of the copy is the step that decides: before
// it the source is the file, after it the target, and the note names which copy that is.
uint32_t move_across(const std::string& from, const std::string& to)
{
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return p::ERROR_ALREADY_EXISTS;
    const std::string base = p::writer_name(to, "");
    const std::string copy = std::string(base).append(kCopySuffix);
    const std::string note = std::string(base).append(kNoteSuffix);
    {
        std::lock_guard guard(g_movingLock);
        g_moving.insert(absolute(note));
    }
    struct Unlisted {
        std::string note;
        ~Unlisted()
        {
            std::lock_guard guard(g_movingLock);
            g_moving.erase(note);
        }
    } unlisted{absolute(note)};

    if (const uint32_t r = copy_file(from, copy, nullptr, nullptr, nullptr, true))
        return r;
    uint32_t result = ::stat(copy.c_str(), &st) == 0 ? write_note(note, note_text(from, to, st)) : last_error();
    // The note's entry is on the disk before the rename it explains, or a power cut could keep
    // the target and lose what says the source is to go.
    if (result == 0)
        if (const int flushed = p::flush_folder_of(to))
            result = p::win32_error_from_errno(flushed);
    if (result != 0) {
        ::unlink(copy.c_str());
        ::unlink(note.c_str());
        return result;
    }
    if (rename_no_replace(copy, to) != 0) {
        result = target_error();
        ::unlink(copy.c_str());
        ::unlink(note.c_str());
        return result;
    }
    // The target's entry is on the disk before the source's goes: the page is never in no
    // folder.
    if (const int flushed = p::flush_folder_of(to)) {
        ::unlink(to.c_str());
        ::unlink(note.c_str());
        return p::win32_error_from_errno(flushed);
    }
    if (::unlink(from.c_str()) != 0) {
        // The source stays, so the move is undone: the target goes before the note that
        // would finish it.
        result = last_error();
        ::unlink(to.c_str());
        ::unlink(note.c_str());
        return result;
    }
    // The note goes only once the source's unlink is on the disk; one that cannot be made sure
    // of keeps the note, so that a start ends the move.
    if (const int flushed = p::flush_folder_of(from)) {
        p::debug_printf("move of %s to %s: its note stays, as the source's folder cannot be flushed: %s\n",
                        from.c_str(), to.c_str(), std::strerror(flushed));
        return 0;
    }
    ::unlink(note.c_str());
    return 0;
}

// A move within one file system, made: both folders flushed, the target's first, so that the
// move outlasts a power cut. A folder that cannot be flushed cannot take the move back either.
void flush_moved(const std::string& from, const std::string& to)
{
    for (const std::string* path : {&to, &from})
        if (const int flushed = p::flush_folder_of(*path))
            p::debug_printf("move of %s to %s: the folder of %s cannot be flushed: %s\n", from.c_str(), to.c_str(),
                            path->c_str(), std::strerror(flushed));
}

}  // namespace

uint32_t file_info(const std::string& path, uint64_t& size, FileTime& lastWrite)
{
    // Opened for reading, as a reader of the page will open it.
    size = 0;
    lastWrite = {};
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return last_error();
    size = static_cast<uint64_t>(st.st_size);
    lastWrite = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec)};
    return 0;
}

uint32_t move_file_no_replace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        flush_moved(from, to);
        return 0;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: a link fails on an existing
        // target just as surely.
        if (::link(from.c_str(), to.c_str()) == 0) {
            flush_moved(from, to);
            ::unlink(from.c_str());
            p::flush_folder_of(from);
            return 0;
        }
        if (errno != EXDEV && errno != EPERM)
            return errno == ENOENT && ::access(from.c_str(), F_OK) == 0 ? p::ERROR_PATH_NOT_FOUND : last_error();
    } else if (errno != EXDEV) {
        // ENOENT names a missing source or a missing target folder.
        if (errno == ENOENT && ::access(from.c_str(), F_OK) == 0)
            return p::ERROR_PATH_NOT_FOUND;
        return last_error();
    }
    return move_across(from, to);
}

bool is_move_leftover(const std::string& name)
{
    std::string_view base;
    return move_file_base(name, kCopySuffix, base) || move_file_base(name, kNoteSuffix, base);
}

int finish_interrupted_moves(const std::string& folder, std::vector<LonelyCopy>* lonely,
                             std::vector<UndoneMove>* undone)
{
    std::string dirPath = folder;
    if (!dirPath.empty() && dirPath.back() != '/')
        dirPath.push_back('/');
    std::vector<std::string> notes, copies;
    if (DIR* dir = ::opendir(dirPath.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            std::string_view base;
            if (move_file_base(entry->d_name, kNoteSuffix, base))
                notes.emplace_back(entry->d_name);
            else if (move_file_base(entry->d_name, kCopySuffix, base))
                copies.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    std::set<std::string> moving;
    {
        std::lock_guard guard(g_movingLock);
        moving = g_moving;
    }
    int ended = 0;
    for (const std::string& name : notes) {
        const std::string note = dirPath + name;
        const std::string base = name.substr(0, name.size() - kNoteSuffix.size());
        if (moving.contains(absolute(note)))
            continue;
        std::string text, from, to;
        ino_t inode = 0;
        struct stat target {}, source {}, noted {};
        const bool whole = read_small_file(note, text) && parse_note(text, from, to, inode);
        // The copy is the file at the target on the note's own file system.
        const bool finished = whole && ::lstat(note.c_str(), &noted) == 0 && ::lstat(to.c_str(), &target) == 0 &&
                              target.st_dev == noted.st_dev && target.st_ino == inode;
        if (finished) {
            // Its copy took the target's name whole: the source is what is left to go. A source
            // that cannot go (its folder refusing) keeps the page, as the move itself would
            // have: the copy goes instead, never leaving the page in two folders.
            if (::lstat(from.c_str(), &source) == 0 && !(source.st_dev == target.st_dev && source.st_ino == inode) &&
                ::unlink(from.c_str()) != 0) {
                const int why = errno;
                if (::unlink(to.c_str()) != 0) {
                    p::debug_printf("move of %s to %s: both stay: %s\n", from.c_str(), to.c_str(),
                                    std::strerror(errno));
                    continue;
                }
                p::debug_printf("move of %s to %s undone after a restart: the source stays: %s\n", from.c_str(),
                                to.c_str(), std::strerror(why));
                if (undone)
                    undone->push_back({from, to});
            } else {
                p::debug_printf("move of %s to %s finished after a restart\n", from.c_str(), to.c_str());
            }
            // What was unlinked is gone on the disk before the note that explains it.
            p::flush_folder_of(from);
            p::flush_folder_of(to);
        } else if (!whole && lonely) {
            // Cut short as the note was written: it names no source, so the copy is left to
            // be told by the page's other file, as a copy whose note never began.
            p::debug_printf("move %s undone after a restart: its note was not whole\n", name.c_str());
            ::unlink(note.c_str());
            ++ended;
            continue;
        } else {
            p::debug_printf("move %s undone after a restart%s%s\n", name.c_str(), whole ? ": " : "",
                            whole ? from.c_str() : "");
            if (undone && whole && ::access(from.c_str(), F_OK) == 0)
                undone->push_back({from, to});
        }
        ::unlink((dirPath + base).append(kCopySuffix).c_str());
        ::unlink(note.c_str());
        ++ended;
    }
    for (const std::string& name : copies) {
        // A copy with no note left: its move never came to its rename, or a power cut took
        // the note's entry; whether its source is where it was is the caller's to tell.
        const std::string note = (dirPath + name.substr(0, name.size() - kCopySuffix.size())).append(kNoteSuffix);
        std::string target;
        // One whose note was ended above went with it.
        if (lonely && !moving.contains(absolute(note)) && ::access(note.c_str(), F_OK) != 0 &&
            ::access((dirPath + name).c_str(), F_OK) == 0 && p::parse_writer_name(name, kCopySuffix, &target, nullptr))
            lonely->push_back({dirPath + name, target});
    }
    return ended;
}

uint32_t create_file_no_replace(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();
    ::close(fd);
    return 0;
}

uint32_t folder_takes_files(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno == EOPNOTSUPP || errno == EISDIR ? 0 : last_error();
}

uint32_t copy_file_no_replace(const std::string& from, const std::string& to, const std::atomic<int>* cancel,
                              CopyProgressRoutine progress, void* context)
{
    return copy_file(from, to, cancel, progress, context, false);
}

uint32_t delete_file(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
        ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    if (::unlink(path.c_str()) != 0)
        return last_error();
    return 0;
}

}  // namespace vq::shell
