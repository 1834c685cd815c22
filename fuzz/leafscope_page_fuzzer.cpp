// Any file through the page viewer's five page image classes: each opens it or says why not,
// and an opened page hands out every line or fails one with its text; never a crash, a hang
// or an allocation the file's size does not bound.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "leafscope/fax_image.h"
#include "leafscope/tiff_image.h"

using namespace vq::leafscope;

namespace {

// Pixels decoded per input at most: a small body may declare a page of any height.
constexpr int64_t kMaxBytesDecoded = int64_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("leafscope_page", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    std::unique_ptr<Image> images[] = {std::make_unique<SqzImage>(), std::make_unique<JBIGImage>(),
                                       std::make_unique<Group4Image>(), std::make_unique<SqzNoneImage>(),
                                       std::make_unique<TIFFImage>()};
    for (auto& image : images) {
        if (!image->Open(path.c_str())) {
            if (image->ErrorText().empty() || image->IsOpen())
                __builtin_trap();
            continue;
        }
        const int bytes = image->BytesPerLine();
        if (bytes <= 0 || image->Width() <= 0)
            continue;
        std::vector<uint8_t> line(static_cast<size_t>(bytes));
        int64_t decoded = 0;
        for (int y = 0; y < image->Height() && decoded < kMaxBytesDecoded; ++y, decoded += bytes) {
            if (!image->ReadLine(line.data(), bytes)) {
                if (image->ErrorText().empty())
                    __builtin_trap();
                break;
            }
        }
        // A run of lines from the start again, into rows wider than a line.
        std::vector<uint8_t> rows(static_cast<size_t>(bytes + 4) * 4);
        if (image->Read(rows.data(), bytes + 4, 0, 4) > 4)
            __builtin_trap();
        image->Close();
        if (image->IsOpen())
            __builtin_trap();
    }
    ::close(fd);
    return 0;
}
