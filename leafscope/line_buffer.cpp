/*
 * Gets one block of page rows from the system and gives it back. The first choice is a shared
 * mapping of an unlinked temporary file that holds the whole request; when that fails, a zeroed
 * heap block takes as many rows as fit. Pointer, size, row count and mapped flag describe one
 * block together, and a new allocation drops the former block first, so a failed one leaves the
 * buffer empty.
 */
#include "leafscope/line_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "platform/system_info.h"

namespace vq::leafscope {

LineBuffer::~LineBuffer()
{
    Release();
}

void LineBuffer::Release()
{
    if (data_) {
        // The flag picks the matching release; munmap also needs the size, so the fields are reset
        // only afterwards.
        if (mapped_)
            ::munmap(data_, size_);
        else
            std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    rows_ = 0;
    mapped_ = false;
}

bool LineBuffer::MapTempFile(uint64_t bytes)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0 ||
        bytes > static_cast<uint64_t>(space.f_bavail) * space.f_frsize)
        return false;
    std::string name = folder + "/SQZXXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    // Gone from the folder at once: the mapping keeps it until the page is closed.
    ::unlink(name.c_str());
    void* view = MAP_FAILED;
    // Reserving the blocks now keeps a later write through the mapping from meeting a full disk,
    // which would raise SIGBUS.
    if (bytes <= static_cast<uint64_t>(std::numeric_limits<off_t>::max()) &&
        ::posix_fallocate(fd, 0, static_cast<off_t>(bytes)) == 0)
        view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED)
        return false;
    data_ = static_cast<uint8_t*>(view);
    size_ = bytes;
    mapped_ = true;
    return true;
}

bool LineBuffer::Allocate(int64_t bytesPerLine, int64_t lines, const LineBufferPolicy& policy)
{
    Release();
    if (bytesPerLine <= 0 || lines <= 0 || lines > std::numeric_limits<int>::max())
        return false;
    const uint64_t bpl = static_cast<uint64_t>(bytesPerLine);
    uint64_t count = static_cast<uint64_t>(lines);
    // The division keeps the product from wrapping around 64 bits.
    if (policy.useTempFile && count <= std::numeric_limits<uint64_t>::max() / bpl && MapTempFile(bpl * count)) {
        rows_ = static_cast<int>(count);
        return true;
    }
    const uint64_t available = policy.heapAvailable
                                   ? policy.heapAvailable
                                   : platform::available_physical_memory() + platform::available_swap_memory();
    // With heapAvailable 1000 and 100-byte lines, 20 requested lines shrink to 500 / 100 = 5.
    if (count > (available / 2) / bpl)
        count = (available / 2) / bpl;
    if (count < 1)
        return false;
    data_ = static_cast<uint8_t*>(std::calloc(count, bpl));
    if (!data_)
        return false;
    size_ = count * bpl;
    rows_ = static_cast<int>(count);
    return true;
}

}  // namespace vq::leafscope
