#include "shell/app/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

bool fail(std::string* error, const std::string& what, int code)
{
    if (error)
        *error = what + ": " + platform::errno_text(code);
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

bool replace_file(const fs::path& path, std::string_view data, std::string* error,
                  const std::function<void()>& before_rename)
{
    static std::atomic<unsigned> counter{0};
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");

    int fd = -1;
    fs::path temporary;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = folder / (path.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                              std::to_string(counter.fetch_add(1)));
        // Created with 0666 so that the umask decides a new file's permissions.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 16))
            return fail(error, "cannot create " + temporary.string(), errno);
    }

    struct stat old {};
    bool ok = true;
    int code = 0;
    std::string what;
    if (::stat(path.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0) {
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
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
        what = "cannot rename " + temporary.string() + " to " + path.string();
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return fail(error, what, code);
    }
    // The rename itself reaches the disk only with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace vq::shell
