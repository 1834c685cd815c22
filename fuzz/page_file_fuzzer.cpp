// A page file held in memory, read through a page-file reader into a sink whose output
// counts the lines: the first byte chooses the reader (modulo 3: 0 fax-header file, 1 TIFF,
// 2 PGB), the rest is the file. Whatever the file holds, the page must end (with its lines or
// with an error) and leave no reader or output thread behind.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness/page_file_factory.h"
#include "harness/page_file_fax.h"
#include "page_sinks.h"

namespace {

using namespace vq::harness;

// Keeps each input quick: a few header bytes may ask for any number of lines, and
// delivering them is linear work, not a fault.
constexpr int64_t MAX_PAGE_BYTES = int64_t{4} << 20;
constexpr int64_t MAX_LINES = 100000;
constexpr uint64_t MAX_JBIG_STRIPE = uint64_t{16} << 20;

int page_file()
{
    static const int fd = ::memfd_create("page", MFD_CLOEXEC);
    return fd;
}

uint32_t big_endian_32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool too_slow(CAPageFile& reader, const uint8_t* file, size_t size)
{
    const auto& r = reader.GetRecord();
    const int64_t lineBytes = int64_t{r.DataWidth} / 8 * reader.GetPlaneCount();
    if (r.ImageHeight > MAX_LINES || lineBytes * r.ImageHeight > MAX_PAGE_BYTES)
        return true;
    if (auto* fax = dynamic_cast<CAPageFileFax*>(&reader)) {
        const FaxHeader& h = fax->Header().Header();
        if (h.Compression == FAX_COMPRESSION_JBIG && h.HeaderSize + 16 <= size) {
            const uint8_t* bih = file + h.HeaderSize;
            const uint64_t xd = big_endian_32(bih + 4);
            const uint64_t yd = big_endian_32(bih + 8);
            const uint64_t l0 = big_endian_32(bih + 12);
            if ((xd / 8 + 2) * (std::min(l0, yd) + 2) > MAX_JBIG_STRIPE)
                return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int fd = page_file();
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return 0;
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;
    if (fileSize && ::pwrite(fd, file, fileSize, 0) != static_cast<ssize_t>(fileSize))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    static constexpr int types[] = {PAGE_FILE_FAX, PAGE_FILE_TIFF, PAGE_FILE_PGB};
    auto reader = OpenPageFile(types[data[0] % 3], path.c_str());
    if (!reader || too_slow(*reader, file, fileSize))
        return 0;
    reader->SetReaderCount(2);
    testing::CountingSink sink;
    if (!sink.Start(*reader, 1u << 20, 64u << 10) && sink.IsBusy() == 0)
        return 0;
    if (!sink.WaitForPage(20000)) {
        std::fprintf(stderr, "the page did not end\n");
        std::abort();
    }
    // A page that ended normally delivered every line.
    if (sink.aborted == 0 && sink.lines != reader->GetImageHeight()) {
        std::fprintf(stderr, "%lld lines of %d\n", static_cast<long long>(sink.lines), reader->GetImageHeight());
        std::abort();
    }
    return 0;
}
