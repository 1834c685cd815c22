#include "plugins/sheetbank/line_bytes.h"

#include <cstring>

namespace vq::sheetbank {

void store_bilevel_line(const uint32_t* words, uint32_t width, uint8_t* out)
{
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    const size_t whole = bytes / 4;
    for (size_t i = 0; i < whole; ++i) {
        const uint32_t w = __builtin_bswap32(words[i]);
        std::memcpy(out + 4 * i, &w, 4);
    }
    if (bytes % 4 != 0) {
        uint32_t w = words[whole];
        for (size_t k = 0; k < bytes % 4; ++k)
            out[4 * whole + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
    }
    if (width % 8 != 0)
        out[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
}

}  // namespace vq::sheetbank
