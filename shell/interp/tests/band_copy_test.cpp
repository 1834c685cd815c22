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
    EXPECT_EQ(out[7], 5);
    uint8_t same[4] = {};
    CopyWords(same, in, 1);
    EXPECT_EQ(same[3], 4);
}

TEST(BandCopy, ReversingTwiceRestores)
{
    std::vector<uint8_t> data(256), once(256), twice(256);
    for (int i = 0; i < 256; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    ReverseBits32(once.data(), data.data(), data.size());
    ReverseBits32(twice.data(), once.data(), once.size());
    EXPECT_EQ(twice, data);
    ReverseBitsInBytes(once.data(), data.data(), data.size());
    ReverseBitsInBytes(twice.data(), once.data(), once.size());
    EXPECT_EQ(twice, data);
}

}  // namespace
}  // namespace vq::shell
