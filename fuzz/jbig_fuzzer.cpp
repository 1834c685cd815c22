// A BIE held in memory, decoded in place: Jbig_Open_Input_MMapped, then Jbig_Decode and
// Jbig_Decode_Discard over every line.
#include "jbigdecode.h"
#include "qcoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

int quiet(void*, const char*, va_list)
{
    return 0;
}

uint32_t read_long(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Keeps each input quick: a BIE may ask for any number of pixels from a few bytes, and
// decoding them is linear work, not a fault.
constexpr uint64_t MAX_PIXELS = uint64_t(1) << 18;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 16) {
        uint64_t xd = read_long(data + 4), yd = read_long(data + 8), l0 = read_long(data + 12);
        uint64_t stripe_bytes = ((xd + 7) / 8 + 2) * (std::min(l0, yd) + 2);
        // Stripes over the decoder's bound are refused at open, and opening is cheap.
        if (stripe_bytes <= vq::kz::JBIG_MAX_STRIPE_BUFFER && xd * std::min(l0, yd) > MAX_PIXELS)
            return 0;
    }
    jbig_data* decoder = Jbig_Open_Input_MMapped(data, size);
    if (!decoder)
        return 0;
    decoder->cb->vprintf_message = quiet;

    const size_t bytes_per_line = (size_t(decoder->xd) + 7) / 8;
    const int stride = static_cast<int>(bytes_per_line + (size & 3));  // 0 to 3 spare bytes
    const uint64_t lines = std::min<uint64_t>(decoder->yd, MAX_PIXELS / decoder->xd + 1);
    std::vector<uint8_t> out(size_t(stride) * 8);
    uint64_t done = 0;
    while (done < lines) {
        int got = (done / 8) % 3 == 2 ? Jbig_Decode_Discard(decoder, 8) : Jbig_Decode(decoder, 8, out.data(), stride);
        if (got <= 0)
            break;
        if (got > 8)
            __builtin_trap();
        done += static_cast<uint64_t>(got);
    }
    if (done < decoder->yd && done < lines && !Jbig_Error_String(decoder))
        __builtin_trap();  // a short count always comes with an error
    Jbig_Close_Input(decoder);
    return 0;
}
