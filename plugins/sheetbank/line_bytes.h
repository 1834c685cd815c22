// Band lines as the page files store them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq::sheetbank {

// A 1-bit band line (32-bit words, first pixel in the most significant bit) as
// (width + 7) / 8 bytes, first pixel in bit 7, the bits right of the width white (0).
void store_bilevel_line(const uint32_t* words, uint32_t width, uint8_t* out);

// Bytes a stored line of `width` pixels of `samples` x `bits` takes.
inline size_t stored_line_bytes(uint32_t width, uint32_t samples, uint32_t bits)
{
    return (static_cast<size_t>(width) * samples * bits + 7) / 8;
}

}  // namespace vq::sheetbank
