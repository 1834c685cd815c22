#include "shell/output/file_ops.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace rename: a link fails on an existing
        // target just as surely.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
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
    if (const uint32_t r = copy_file(from, to, nullptr, nullptr, nullptr, true))
        return r;
    if (::unlink(from.c_str()) != 0) {
        const uint32_t r = last_error();
        ::unlink(to.c_str());
        return r;
    }
    return 0;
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
