#include "shell/interp/band_copy.h"

#include <cstring>

namespace vq::shell {

// Eight bytes at a time: the table's per-byte reversal done with masks.
inline uint64_t ReverseInBytes(uint64_t x)
{
    x = ((x >> 1) & 0x5555555555555555u) | ((x & 0x5555555555555555u) << 1);
    x = ((x >> 2) & 0x3333333333333333u) | ((x & 0x3333333333333333u) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((x & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

template <class T>
inline T Load(const uint8_t* p)
{
    T w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

template <class T>
inline void Store(uint8_t* p, T w)
{
    std::memcpy(p, &w, sizeof w);
}

// Byte order reversed within each 32-bit half.
inline uint64_t SwapHalves(uint64_t x)
{
    x = __builtin_bswap64(x);
    return (x << 32) | (x >> 32);
}

void ReverseBits32(uint8_t* dst, const uint8_t* src, size_t n)
{
    const size_t words = (n + 3) / 4;
    size_t w = 0;
    for (; w + 2 <= words; w += 2)
        Store(dst + 4 * w, SwapHalves(ReverseInBytes(Load<uint64_t>(src + 4 * w))));
    if (w < words)
        Store(dst + 4 * w, __builtin_bswap32(static_cast<uint32_t>(ReverseInBytes(uint64_t{Load<uint32_t>(src + 4 * w)}))));
}

void ReverseBitsInBytes(uint8_t* dst, const uint8_t* src, size_t n)
{
    const size_t words = (n + 3) / 4;
    size_t w = 0;
    for (; w + 2 <= words; w += 2)
        Store(dst + 4 * w, ReverseInBytes(Load<uint64_t>(src + 4 * w)));
    if (w < words)
        Store(dst + 4 * w, static_cast<uint32_t>(ReverseInBytes(uint64_t{Load<uint32_t>(src + 4 * w)})));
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
