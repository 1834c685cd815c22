/*
 * Compares store_bilevel_line with a slow pixel-by-pixel model at widths where the last word or
 * byte may be only partly used.
 */
#include "plugins/sheetbank/line_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq::sheetbank {
namespace {

TEST(LineBytes, ABandLineBecomesItsPixelsInByteOrderWhiteRightOfTheWidth)
{
    // Widths around word and byte edges, an odd and an even number of whole words.
    for (uint32_t width : {1u, 7u, 8u, 31u, 32u, 33u, 64u, 65u, 95u, 96u, 100u, 1001u, 1728u}) {
        SCOPED_TRACE(width);
        const size_t words = (width + 31) / 32;
        std::vector<uint32_t> line(words);
        uint32_t seed = width;
        for (auto& w : line) {
            seed = seed * 1103515245u + 12345u;
            w = seed ^ (seed << 13);
        }
        std::vector<uint8_t> expected((width + 7) / 8, 0);
        // Pixel x is bit 31 - x % 32 of its word and bit 7 - x % 8 of its byte: pixel 33 is bit 30
        // of word 1 and becomes 0x40 in byte 4. Random bits past the width never enter the model.
        for (uint32_t x = 0; x < width; ++x)
            if (line[x / 32] >> (31 - x % 32) & 1)
                expected[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        std::vector<uint8_t> out(expected.size() + 4, 0xEE);
        store_bilevel_line(line.data(), width, out.data());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(expected.size())), expected);
        EXPECT_EQ(out[expected.size()], 0xEE) << "nothing written past the line";
    }
}

}  // namespace
}  // namespace vq::sheetbank
