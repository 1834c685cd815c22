#include "shell/base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_flush.h"
#include "platform/system_error.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

// The reason stays in errno too, the caller's last error.
bool fail(std::string* error, const std::string& what, int code)
{
    if (error)
        *error = what + ": " + platform::errno_text(code);
    errno = code;
    return false;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

ReadResult read_whole_file(const fs::path& path, size_t max_bytes, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ReadResult::kNotOpened;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= max_bytes;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        ok = text.size() <= max_bytes;
    }
    ::close(fd);
    return ok ? ReadResult::kRead : ReadResult::kFailed;
}

namespace {

// The file a path ends at, following symbolic links (relative ones from their own folder),
// so that a link is saved through and stays a link. The path itself when it is no link.
bool resolve_links(const fs::path& path, fs::path& target, std::string* error)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::error_code ec;
        fs::path next = fs::read_symlink(target, ec);
        if (ec)
            return fail(error, "cannot read the link " + target.string(), ec.value());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return fail(error, "cannot follow the links of " + path.string(), ELOOP);
}

// The folder cannot take a new file, or the new file could not be given the old one's
// owner: the file itself is rewritten. Not atomic: a crash or a failed write half way
// leaves a torn file, so this is used only where replacing is impossible.
bool rewrite_in_place(const fs::path& path, std::string_view data, std::string* error)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(error, "cannot open " + path.string() + " for writing", errno);
    bool ok = write_all(fd, data) && ::ftruncate(fd, static_cast<off_t>(data.size())) == 0 && ::fsync(fd) == 0;
    const int code = errno;
    if (::close(fd) != 0 && ok)
        return fail(error, "cannot close " + path.string(), errno);
    return ok || fail(error, "cannot rewrite " + path.string(), code);
}

std::atomic<unsigned> g_temporary_count{0};

// This run's mark in its temporary names. The process id alone does not tell a killed
// predecessor's files from this run's where every start gets the same id (process 1 of a
// container).
const std::string& run_mark()
{
    static const std::string mark = [] {
        uint64_t value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            value ^= (static_cast<uint64_t>(device()) << 32) | device();
        } catch (const std::exception&) {
            // The clock alone, then: starts of one id differ in it all the same.
        }
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return std::string(text);
    }();
    return mark;
}

// A new file beside `target` under the name replace_file's temporary files have.
int create_temporary(const fs::path& folder, const fs::path& target, fs::path& temporary)
{
    for (int attempt = 0;; ++attempt) {
        temporary = folder / (target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." + run_mark() +
                              "." + std::to_string(g_temporary_count.fetch_add(1)));
        // Created with 0666 so that the umask decides a new file's permissions.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt >= 16)
            return fd;
    }
}

}  // namespace

bool replace_file(const fs::path& path, std::string_view data, std::string* error,
                  const std::function<void()>& before_rename)
{
    fs::path target;
    if (!resolve_links(path, target, error))
        return false;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A file made read-only is not to be changed, though the folder would let it be replaced.
    if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return fail(error, "cannot write " + target.string(), errno);

    fs::path temporary;
    const int fd = create_temporary(folder, target, temporary);
    if (fd < 0) {
        const int code = errno;
        if (exists && (code == EACCES || code == EPERM))
            return rewrite_in_place(target, data, error);
        return fail(error, "cannot create " + temporary.string(), code);
    }

    bool ok = true;
    int code = 0;
    std::string what;
    if (exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Another user's file, or a group this user is not in: only the file itself can
        // be written with its owner kept.
        ::close(fd);
        ::unlink(temporary.c_str());
        return rewrite_in_place(target, data, error);
    }
    if (exists && ::fchmod(fd, old.st_mode & 07777) != 0) {
        ok = false;
        code = errno;
        what = "cannot set the permissions of " + temporary.string();
    }
    if (ok && !write_all(fd, data)) {
        ok = false;
        code = errno;
        what = "cannot write " + temporary.string();
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        code = errno;
        what = "cannot flush " + temporary.string();
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
        what = "cannot close " + temporary.string();
    }
    if (ok && before_rename)
        before_rename();
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        code = errno;
        what = "cannot rename " + temporary.string() + " to " + target.string();
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(error, what, code);
    }
    // The rename itself reaches the disk only with the folder.
    platform::flush_folder(folder.string());
    return true;
}

void remove_replacement_leftovers(const fs::path& folder, std::string_view file_name)
{
    // create_temporary's names: "<file>.tmp.<pid>.<run mark>.<n>" ("<file>.tmp.<pid>.<n>" before
    // runs were marked).
    const std::string prefix = std::string(file_name) + ".tmp.";
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        pid_t pid = 0;
        const char* digits = name.c_str() + prefix.size();
        const auto [stop, parsed] = std::from_chars(digits, name.c_str() + name.size(), pid);
        if (parsed != std::errc() || *stop != '.' || pid <= 0)
            continue;
        if (pid == ::getpid()) {
            if (std::string_view(stop + 1).starts_with(run_mark() + "."))
                continue;
        } else if (::kill(pid, 0) == 0 || errno == EPERM) {
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(it->path().c_str());
    }
}

StagedReplacement::StagedReplacement(StagedReplacement&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})), target_(std::exchange(other.target_, {}))
{
}

StagedReplacement& StagedReplacement::operator=(StagedReplacement&& other) noexcept
{
    if (this != &other) {
        Discard();
        temporary_ = std::exchange(other.temporary_, {});
        target_ = std::exchange(other.target_, {});
    }
    return *this;
}

StagedReplacement::~StagedReplacement()
{
    Discard();
}

bool StagedReplacement::Stage(const fs::path& path, std::string_view data, std::string* error)
{
    Discard();
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path temporary;
    const int fd = create_temporary(folder, path, temporary);
    if (fd < 0)
        return fail(error, "cannot create " + temporary.string(), errno);
    bool ok = write_all(fd, data) && ::fsync(fd) == 0;
    int code = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(error, "cannot write " + temporary.string(), code);
    }
    temporary_ = temporary;
    target_ = path;
    return true;
}

bool StagedReplacement::Commit(std::string* error)
{
    if (temporary_.empty())
        return fail(error, "nothing staged", ENOENT);
    const fs::path temporary = std::exchange(temporary_, {});
    if (::rename(temporary.c_str(), target_.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        return fail(error, "cannot rename " + temporary.string() + " to " + target_.string(), code);
    }
    return true;
}

void StagedReplacement::Discard()
{
    if (!temporary_.empty())
        ::unlink(std::exchange(temporary_, {}).c_str());
}

}  // namespace vq::shell
