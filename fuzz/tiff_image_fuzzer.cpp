// TIFF page files from memory through libtiff's client procedures: only 1-bit, one-sample
// images are accepted; every read stays inside the block; never a crash or a hang.
#include "image_fuzz_support.h"
#include "tiff_image_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace vq::rasterkit::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    use_private_registry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(data, data + size);
    QzTiffImage image;
    if (!open_for_reading(image, block))
        return 0;
    tagImageInfo info{};
    image.getImageInfo(info);
    if (info.bitsPerSample != 1)
        __builtin_trap();
    CqzImageExtraInfo extra;
    image.getImageExtraInfo(extra);
    if (!worth_decoding(image))
        return 0;
    read_whole(image, size % 2 == 1);
    return 0;
}
