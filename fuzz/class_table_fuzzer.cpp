// Any bytes in an entry of the COM class table (<runtime dir>/com/classes/<CLSID>), as
// activation reads it: an entry its server holds names that server's pid or none, never a
// pid no process can have; one nobody holds is stale and goes. First byte: bit 0 set, the
// entry is held (flock, as a serving process holds it); the rest is the file.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "platform/com/rpc/local_server.h"

using namespace vq::platform;

namespace {

constexpr CLSID kClass = {0x3F2A11C0, 0x51D4, 0x4E0B, {0x9A, 0x6E, 0x20, 0x5C, 0x71, 0x0D, 0x8B, 0x43}};

// A runtime folder of the process's own, gone with it.
struct RuntimeFolder {
    RuntimeFolder()
    {
        char name[] = "/tmp/vq-class-table-fuzz-XXXXXX";
        if (!::mkdtemp(name))
            __builtin_trap();
        ::setenv("VQ_RUNTIME_DIR", name, 1);
        path = name;
    }
    ~RuntimeFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static RuntimeFolder folder;
    auto path = rpc::class_entry_path(kClass);
    if (path.empty())
        __builtin_trap();
    const bool held = size > 0 && (data[0] & 1);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        __builtin_trap();
    if (size > 1 && ::write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1))
        __builtin_trap();
    if (held && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        __builtin_trap();
    std::optional<pid_t> pid = rpc::live_class_server(kClass);
    const bool there = std::filesystem::exists(path);
    if (held) {
        if (!there || (pid && *pid <= 0))
            __builtin_trap();
    } else if (there || pid) {
        __builtin_trap();
    }
    ::close(fd);
    ::unlink(path.c_str());
    return 0;
}
