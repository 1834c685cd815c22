// A file system that fills up: a tmpfs of a given size mounted on a folder for as long as
// the object lives. Mounting needs root (CI runs the tests as root): where it is refused,
// VQ_MOUNT_REFUSED ends the test, skipped, or failed under CI.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/peer_tool.h"

namespace vq::platform::test {

class SmallFileSystem {
public:
    // `folder` is made when missing.
    SmallFileSystem(const std::filesystem::path& folder, uint64_t bytes) : folder_(folder)
    {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        mounted_ = Mount(bytes, 0);
    }
    ~SmallFileSystem()
    {
        // Detached, so that a file a failed test left open cannot keep it.
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    // The same files, with room for `bytes` in all.
    bool Resize(uint64_t bytes) { return mounted_ && Mount(bytes, MS_REMOUNT); }

private:
    bool Mount(uint64_t bytes, unsigned long flags)
    {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", flags | MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            return true;
        error_ = "cannot mount a tmpfs on " + folder_.string() + ": " + std::strerror(errno);
        return false;
    }

    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string error_;
};

// Writes `file` (its folder made) until its file system is full; false when it cannot be made.
inline bool FillUp(const std::filesystem::path& file)
{
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::vector<char> block(1 << 20, 'x');
    for (size_t size = block.size(); size > 0; size /= 2)
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    ::close(fd);
    return true;
}

}  // namespace vq::platform::test

#define VQ_MOUNT_REFUSED(why)                                                              \
    do {                                                                                   \
        if (::vq::test::peers_required())                                                  \
            GTEST_FAIL() << why << " (CI runs the tests as root, who may mount)";          \
        GTEST_SKIP() << why;                                                               \
    } while (false)
