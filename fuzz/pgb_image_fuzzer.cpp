// PGB page files from memory, as damaged or hostile as they come: the header is parsed or
// refused, the strip tables and every strip are checked against the block before use, and
// the strips decode or fail; never a crash, a hang or a read outside the block. The input is
// also decoded as one coded strip on its own.
#include "image_fuzz_support.h"
#include "pgb_image.h"
#include "pgb_strip_coder.h"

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
    // A block of exactly the input's size, so a read past its end is caught.
    std::vector<uint8_t> block(data, data + size);

    if (size > 1 && data[0] == vq::rasterkit::pgb::kStripStart) {
        const size_t bytes_per_line = 4 + 4 * (data[size - 1] % 8);
        std::vector<uint8_t> out(4096);
        const auto d = vq::rasterkit::pgb::decode_strip(block.data(), block.size(), out.data(), out.size(),
                                                        bytes_per_line, size % 2 == 0);
        if (d.error == vq::rasterkit::pgb::kStripDecoded && (d.consumed > size || d.lines * bytes_per_line > out.size()))
            __builtin_trap();
    }

    QzPgbImage image;
    if (!image.Open(block.data(), block.size(), 0)) {
        if (image.GetLastError() == 0 || image.IsOpen())
            __builtin_trap();
        return 0;
    }
    if (!worth_decoding(image))
        return 0;
    read_whole(image, size % 2 == 1);
    return 0;
}
