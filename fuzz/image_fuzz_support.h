// Shared by the image-file fuzz targets: a registry store of their own, and the bound on
// the work one input may ask for.
#pragma once

#include "dib.h"
#include "global_memory.h"
#include "image_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace vq::rasterkit::fuzz {

// The image switches are read from the registry; the fuzzer keeps its own store.
inline void use_private_registry()
{
    if (!std::getenv("VQ_REGISTRY")) {
        static const std::string path = "/tmp/vq-fuzz-registry-" + std::to_string(::getpid()) + ".db";
        ::setenv("VQ_REGISTRY", path.c_str(), 1);
        std::atexit([] { ::unlink(path.c_str()); });
    }
}

// Opens the image for reading on the block; a refusal must give its number and leave the
// image closed.
inline bool open_for_reading(QzImageFile& image, std::vector<uint8_t>& block)
{
    if (image.Open(block.data(), block.size(), 0))
        return true;
    if (image.GetLastError() == 0 || image.IsOpen())
        __builtin_trap();
    return false;
}

// A page the header declares may be any size; decoding a huge one is slow, not wrong.
inline bool worth_decoding(QzImageFile& image)
{
    tagImageInfo info{};
    image.getImageInfo(info);
    return uint64_t{info.width} * info.height <= (uint64_t{1} << 20) && info.height <= 20000;
}

inline int count_line(void*, void* user, int, int)
{
    ++*static_cast<int*>(user);
    return 0;
}

inline int see_header(void* dib, void*)
{
    return qzGetDibWidth(dib) > 0 ? 0 : -1;
}

// Reads the opened image whole, into a DIB or through the callbacks, and checks the result.
inline void read_whole(QzImageFile& image, bool through_callbacks)
{
    tagImageInfo info{};
    image.getImageInfo(info);
    int lines = 0;
    void* dib = through_callbacks ? image.ReadImage(count_line, &lines, see_header)
                                  : image.ReadImage(nullptr, nullptr, nullptr);
    if (dib) {
        if (qzGetDibWidth(dib) != static_cast<int32_t>(info.width) || qzGetDibHeight(dib) != static_cast<int32_t>(info.height))
            __builtin_trap();
        if (through_callbacks && lines != static_cast<int>(info.height))
            __builtin_trap();
        vq::rasterkit::global_free(dib);
    } else if (image.GetLastError() == 0) {
        __builtin_trap();  // a failure always has its number
    }
}

}  // namespace vq::rasterkit::fuzz
