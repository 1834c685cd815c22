// The band map reader on any bytes and any capacity: the bitmap is exactly the capacity
// given, the bytes filled never exceed it, and the map file read in pieces gives the very
// bytes the map in memory gives.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/netsvc/shell_requests.h"
#include "shell/output/output_replies.h"

namespace {

const std::string& map_path()
{
    static const std::string path = [] {
        // Memory-backed when there is such a folder: a map file is written per input.
        char shm[] = "/dev/shm/vq-fuzz-bandmap-XXXXXX";
        if (::mkdtemp(shm))
            return std::string(shm) + "/0000001a.map";
        char tmp[] = "/tmp/vq-fuzz-bandmap-XXXXXX";
        if (!::mkdtemp(tmp))
            std::abort();
        return std::string(tmp) + "/0000001a.map";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The capacity: up to 64 KiB, so that maps of any length meet it and pass it.
    const uint32_t capacity = static_cast<uint32_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;

    std::vector<uint8_t> inMemory(capacity);
    const uint32_t filled = vq::shell::FillBandMap(data, size, inMemory.data(), capacity);
    if (filled > capacity || filled > (size / 4 + 7) / 8)
        std::abort();
    if (vq::shell::FillBandMap(data, size, nullptr, capacity) != 0)
        std::abort();

    const int fd = ::open(map_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
    std::vector<uint8_t> fromFile(capacity);
    uint32_t fileFilled = 0;
    if (vq::shell::ReadBandMapFile(map_path(), fromFile.data(), capacity, fileFilled) != vq::shell::BLOCK_MAP_PARTIAL)
        std::abort();
    if (fileFilled != filled || (filled > 0 && std::memcmp(fromFile.data(), inMemory.data(), filled) != 0))
        std::abort();
    return 0;
}
