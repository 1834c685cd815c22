// A separation file held in memory, opened by the preview's layer reader (the first byte
// chooses the main image or the reduced view), started with a small band cache and walked
// pixel by pixel and row by row. Whatever the file holds, every read must end (a pixel of a
// band the file cannot deliver reads as absent) and Close must leave no reader behind.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "tintscope/layer_reader.h"

namespace {

// Keeps each input quick: a few header bytes may ask for any size of page.
constexpr uint64_t MAX_PAGE_BYTES = uint64_t{4} << 20;

int layer_file()
{
    static const int fd = ::memfd_create("separation", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int fd = layer_file();
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return 0;
    const size_t fileSize = size - 1;
    if (fileSize && ::pwrite(fd, data + 1, fileSize, 0) != static_cast<ssize_t>(fileSize))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    vq::tintscope::CLayerReader reader;
    if (!reader.Open(path, data[0] & 1))
        return 0;
    if (uint64_t(reader.LineBytes()) * uint64_t(reader.Planes()) * uint64_t(reader.Height()) > MAX_PAGE_BYTES)
        return 0;
    // A few bands at most, so that bands are evicted and read again.
    reader.SetMemoryBudget(std::max<size_t>(reader.LineBytes() * 4, 4096));
    if (!reader.Start({}))
        return 0;
    const int w = reader.Width(), h = reader.Height();
    const int stepX = std::max(1, w / 61), stepY = std::max(1, h / 47);
    uint32_t value = 0;
    for (int y = 0; y < h; y += stepY)
        for (int x = 0; x < w; x += stepX)
            reader.PixelValue(x, y, value);
    reader.PixelValue(w - 1, 0, value);
    reader.PixelValue(0, h - 1, value);
    reader.SetRowRect({0, 0, w, h});
    for (int row = 0; row < std::min(h, 64); ++row) {
        if (reader.Depth() == 4)
            for (int x = 0; x < w; ++x)
                reader.NextPixel();
        reader.NextRow();
    }
    reader.Close();
    return 0;
}
