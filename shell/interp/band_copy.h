// Bit- and byte-order copies of rendered lines. Each copies (n + 3) / 4 whole 32-bit
// words, so both sides must hold that many.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq::shell {

// Reverses all 32 bits of each word (the bytes in memory order form the word).
void ReverseBits32(uint8_t* dst, const uint8_t* src, size_t n);
// Reverses the bits of each byte and keeps the byte order.
void ReverseBitsInBytes(uint8_t* dst, const uint8_t* src, size_t n);
// Reverses the byte order of each word.
void SwapBytes32(uint8_t* dst, const uint8_t* src, size_t n);
void CopyWords(uint8_t* dst, const uint8_t* src, size_t n);

}  // namespace vq::shell
