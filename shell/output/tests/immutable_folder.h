// A folder (or file) that refuses every change, root's too (a mode would not stop root): the
// tests' folder that cannot be written.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace vq::shell::test {

// False where the file system has no such flag or the caller may not set it.
inline bool SetImmutable(const std::filesystem::path& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Immutable while this lives or until it is cleared.
class Immutable {
public:
    explicit Immutable(std::filesystem::path path) : path_(std::move(path)) { set_ = SetImmutable(path_, true); }
    ~Immutable() { Clear(); }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool IsSet() const { return set_; }
    void Clear()
    {
        if (set_)
            set_ = !SetImmutable(path_, false);
    }

private:
    std::filesystem::path path_;
    bool set_ = false;
};

}  // namespace vq::shell::test
