// Fax page files from memory, as damaged or hostile as they come: the header is parsed or
// refused, the body decoded in whatever coding the header names or refused; never a crash,
// a hang or a read outside the block.
#include "fax_image_file.h"
#include "image_fuzz_support.h"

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
    QzFaxImage image;
    if (!open_for_reading(image, block))
        return 0;
    if (!worth_decoding(image))
        return 0;
    read_whole(image, size % 2 == 1);

    // The header of an accepted file formats and writes back in place.
    QzFaxImage update;
    if (update.Open(block.data(), block.size(), 1)) {
        update.SetFaxJobName("Fuzzed");
        update.SetFaxLayer("y");
        update.UpdateHeader();
    }
    return 0;
}
