/*
 * Turns a 1-bit band line from 32-bit words into bytes, two words at a time, then one, with the
 * last one to three bytes picked out singly.
 */
#include "plugins/sheetbank/line_bytes.h"

#include <cstring>

namespace vq::sheetbank {

void store_bilevel_line(const uint32_t* words, uint32_t width, uint8_t* out)
{
    const size_t bytes = (static_cast<size_t>(width) + 7) / 8;
    const size_t whole = bytes / 4;
    size_t i = 0;
    // Two words a step: swapping eight bytes swaps the pair too, which the rotation undoes.
    for (; i + 2 <= whole; i += 2) {
        uint64_t pair;
        std::memcpy(&pair, words + i, 8);
        pair = __builtin_bswap64(pair);
        pair = pair >> 32 | pair << 32;
        std::memcpy(out + 4 * i, &pair, 8);
    }
    for (; i < whole; ++i) {
        const uint32_t w = __builtin_bswap32(words[i]);
        std::memcpy(out + 4 * i, &w, 4);
    }
    if (bytes % 4 != 0) {
        uint32_t w = words[whole];
        for (size_t k = 0; k < bytes % 4; ++k)
            out[4 * whole + k] = static_cast<uint8_t>(w >> (24 - 8 * k));
    }
    // For width 10 the shift gives 0x3FC0, whose low byte 0xC0 keeps the two pixels of the second
    // byte.
    if (width % 8 != 0)
        out[bytes - 1] &= static_cast<uint8_t>(0xFF00u >> (width % 8));
}

}  // namespace vq::sheetbank
