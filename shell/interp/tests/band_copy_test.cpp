/*
 * Checks the four word converters of the band copy on fixed samples, on lengths that are no
 * multiple of four, by applying each reversal twice, and on whole lines against a plain
 * byte-by-byte model. The converters share one signature, so tables of function pointers can drive
 * the same checks over them. Lengths are given in bytes but the work is done in whole 4-byte
 * words, so both buffers must have room for the rounded-up size.
 */
#include "shell/interp/band_copy.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq::shell {
namespace {

using Copy = void (*)(uint8_t*, const uint8_t*, size_t);

struct CopyCase {
    const char* name;
    Copy copy;
    std::vector<uint8_t> in, out;
};

TEST(BandCopy, WordsAreConvertedByOrder)
{
    // ReverseBits32 turns a whole word round, which swaps its bytes and mirrors each one: 0x12 in
    // byte 0 becomes 0x48 in byte 3. ReverseBitsInBytes leaves every byte in its place.
    const CopyCase cases[] = {
        {"reverse32 lone low bit", ReverseBits32, {0x01, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80}},
        {"reverse32 mixed", ReverseBits32, {0x80, 0x0F, 0xF0, 0x01}, {0x80, 0x0F, 0xF0, 0x01}},
        {"reverse32 two words", ReverseBits32, {0x12, 0, 0, 0, 0, 0, 0, 0xC0}, {0, 0, 0, 0x48, 0x03, 0, 0, 0}},
        {"reverse in bytes", ReverseBitsInBytes, {0x01, 0x02, 0xF0, 0xAA}, {0x80, 0x40, 0x0F, 0x55}},
        {"swap", SwapBytes32, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        {"copy", CopyWords, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const CopyCase& c : cases) {
        std::vector<uint8_t> out(c.in.size(), 0xEE);
        c.copy(out.data(), c.in.data(), c.in.size());
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(BandCopy, PartialWordCopiesTheWholeWord)
{
    const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8] = {};
    SwapBytes32(out, in, 5);  // (5 + 3) / 4 = two words
    // Byte 7 can only hold input byte 4 if the second word was swapped whole, though just one of
    // its bytes was asked for.
    EXPECT_EQ(out[7], 5);
    uint8_t same[4] = {};
    CopyWords(same, in, 1);
    EXPECT_EQ(same[3], 4);
}

TEST(BandCopy, ReversingTwiceRestores)
{
    std::vector<uint8_t> data(256), once(256), twice(256);
    // Since 37 is odd, the 256 steps give each byte value once.
    for (int i = 0; i < 256; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    ReverseBits32(once.data(), data.data(), data.size());
    ReverseBits32(twice.data(), once.data(), once.size());
    EXPECT_EQ(twice, data);
    ReverseBitsInBytes(once.data(), data.data(), data.size());
    ReverseBitsInBytes(twice.data(), once.data(), once.size());
    EXPECT_EQ(twice, data);
}

// Whole lines of every length through the wide path and its word-by-word tail, at odd
// addresses and onto themselves, against a byte table.
TEST(BandCopy, LinesOfAnyLengthMatchTheByteTable)
{
    uint8_t table[256];
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int i = 0; i < 8; ++i)
            r |= ((b >> i) & 1) << (7 - i);
        table[b] = static_cast<uint8_t>(r);
    }
    const struct {
        const char* name;
        Copy copy;
        bool reverse, swap;
    } cases[] = {{"reverse32", ReverseBits32, true, true},
                 {"reverse in bytes", ReverseBitsInBytes, true, false},
                 {"swap", SwapBytes32, false, true}};
    for (const auto& c : cases) {
        // 28 and 36 lie one word either side of 32, and 97 rounds up to 100 bytes.
        for (size_t n : {1u, 4u, 28u, 32u, 36u, 64u, 97u, 2552u}) {
            const size_t bytes = (n + 3) / 4 * 4;
            std::vector<uint8_t> in(bytes + 1), out(bytes + 1, 0xEE), expected(bytes);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<uint8_t>(i * 131 + 7);
            const uint8_t* src = in.data() + 1;  // odd addresses on both sides
            for (size_t i = 0; i < bytes; ++i) {
                // A swapped byte comes from the mirrored place in its own word: for i = 5 this is
                // 4 + 3 - 1 = 6.
                const uint8_t b = src[c.swap ? (i & ~size_t{3}) + 3 - (i & 3) : i];
                expected[i] = c.reverse ? table[b] : b;
            }
            c.copy(out.data() + 1, src, n);
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), expected) << c.name << " " << n;
            std::vector<uint8_t> same(src, src + bytes);
            c.copy(same.data(), same.data(), n);
            EXPECT_EQ(same, expected) << c.name << " in place " << n;
        }
    }
}

}  // namespace
}  // namespace vq::shell
