#include "shell/interp/band_copy.h"

#include "platform/cpu_level.h"

#include <cstring>

namespace vq::shell {
namespace {

// 32 bytes at a time; the x86-64-v3 copy holds them in single AVX2 registers. (Vectors travel
// by pointer: passing them by value would depend on the instruction set.)
typedef uint64_t Lanes __attribute__((vector_size(32)));
typedef uint8_t Bytes __attribute__((vector_size(32)));

// The bits of every byte reversed with masks; a byte table would do one byte at a time.
[[gnu::always_inline]] inline void ReverseInBytes(Lanes* v)
{
    const Lanes m1 = Lanes{} + 0x5555555555555555u;
    const Lanes m2 = Lanes{} + 0x3333333333333333u;
    const Lanes m4 = Lanes{} + 0x0F0F0F0F0F0F0F0Fu;
    Lanes x = *v;
    x = ((x >> 1) & m1) | ((x & m1) << 1);
    x = ((x >> 2) & m2) | ((x & m2) << 2);
    *v = ((x >> 4) & m4) | ((x & m4) << 4);
}

inline uint32_t ReverseInBytes(uint32_t x)
{
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    return ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
}

// Byte order reversed within each 32-bit word.
[[gnu::always_inline]] inline void SwapWords(Lanes* v)
{
    Bytes b;
    std::memcpy(&b, v, sizeof b);
    b = __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 19, 18, 17, 16, 23, 22,
                                21, 20, 27, 26, 25, 24, 31, 30, 29, 28);
    std::memcpy(v, &b, sizeof b);
}

inline uint32_t LoadWord(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline void StoreWord(uint8_t* p, uint32_t w)
{
    std::memcpy(p, &w, sizeof w);
}

constexpr bool kReverse = true;
constexpr bool kSwap = true;

// Every vector is read whole before it is written, so a buffer converted onto itself comes
// out right too.
template <bool reverse, bool swap>
[[gnu::always_inline]] inline void Convert(uint8_t* dst, const uint8_t* src, size_t n)
{
    const size_t words = (n + 3) / 4;
    size_t w = 0;
    for (; w + 8 <= words; w += 8) {
        Lanes v;
        std::memcpy(&v, src + 4 * w, sizeof v);
        if (reverse)
            ReverseInBytes(&v);
        if (swap)
            SwapWords(&v);
        std::memcpy(dst + 4 * w, &v, sizeof v);
    }
    for (; w < words; ++w) {
        uint32_t x = LoadWord(src + 4 * w);
        if (reverse)
            x = ReverseInBytes(x);
        if (swap)
            x = __builtin_bswap32(x);
        StoreWord(dst + 4 * w, x);
    }
}

}  // namespace

VQ_TWIN_LOOP(void, ReverseBits32, (uint8_t* dst, const uint8_t* src, size_t n), (dst, src, n))
{
    Convert<kReverse, kSwap>(dst, src, n);
}

VQ_TWIN_LOOP(void, ReverseBitsInBytes, (uint8_t* dst, const uint8_t* src, size_t n), (dst, src, n))
{
    Convert<kReverse, !kSwap>(dst, src, n);
}

VQ_TWIN_LOOP(void, SwapBytes32, (uint8_t* dst, const uint8_t* src, size_t n), (dst, src, n))
{
    Convert<!kReverse, kSwap>(dst, src, n);
}

void CopyWords(uint8_t* dst, const uint8_t* src, size_t n)
{
    std::memmove(dst, src, (n + 3) / 4 * 4);
}

}  // namespace vq::shell
