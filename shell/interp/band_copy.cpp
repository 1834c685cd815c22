#include "shell/interp/band_copy.h"

#include <array>
#include <cstring>

namespace vq::shell {
namespace {

constexpr std::array<uint8_t, 256> MakeReversed()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (i & (1 << bit))
                r |= 0x80 >> bit;
        table[i] = static_cast<uint8_t>(r);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kReversed = MakeReversed();

}  // namespace

void ReverseBits32(uint8_t* dst, const uint8_t* src, size_t n)
{
    const size_t words = (n + 3) / 4;
    for (size_t w = 0; w < words; ++w, src += 4, dst += 4) {
        const uint8_t b0 = src[0], b1 = src[1], b2 = src[2], b3 = src[3];
        dst[0] = kReversed[b3];
        dst[1] = kReversed[b2];
        dst[2] = kReversed[b1];
        dst[3] = kReversed[b0];
    }
}

void ReverseBitsInBytes(uint8_t* dst, const uint8_t* src, size_t n)
{
    const size_t bytes = (n + 3) / 4 * 4;
    for (size_t i = 0; i < bytes; ++i)
        dst[i] = kReversed[src[i]];
}

void SwapBytes32(uint8_t* dst, const uint8_t* src, size_t n)
{
    const size_t words = (n + 3) / 4;
    for (size_t w = 0; w < words; ++w, src += 4, dst += 4) {
        const uint8_t b0 = src[0], b1 = src[1], b2 = src[2], b3 = src[3];
        dst[0] = b3;
        dst[1] = b2;
        dst[2] = b1;
        dst[3] = b0;
    }
}

void CopyWords(uint8_t* dst, const uint8_t* src, size_t n)
{
    std::memmove(dst, src, (n + 3) / 4 * 4);
}

}  // namespace vq::shell
