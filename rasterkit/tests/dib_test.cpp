#include "dib.h"
#include "global_memory.h"
#include "image_errors.h"
#include "image_settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace vq::rasterkit;
using namespace vq::rasterkit::test;

namespace {

DibPtr mono(int width, int height)
{
    int error = -1;
    DibPtr dib(qzCreateMonoImage(width, height, &error, 1));
    EXPECT_EQ(error, 0);
    return dib;
}

size_t stride_of(const void* dib)
{
    return (static_cast<size_t>(std::abs(qzGetDibWidth(dib))) + 31) / 32 * 4;
}

// Pixel (x, y) counted from the top of a bottom-up 1-bit DIB.
bool bit(const void* dib, int x, int y)
{
    const int h = qzGetDibHeight(dib);
    const uint8_t* row = qzGetDibBitsAddr(dib) + static_cast<size_t>(h - 1 - y) * stride_of(dib);
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void set_bit(void* dib, int x, int y, bool value)
{
    const int h = qzGetDibHeight(dib);
    uint8_t* row = qzGetDibBitsAddr(dib) + static_cast<size_t>(h - 1 - y) * stride_of(dib);
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = static_cast<uint8_t>(value ? row[x >> 3] | mask : row[x >> 3] & ~mask);
}

void randomise(void* dib, std::mt19937& rng)
{
    const size_t n = stride_of(dib) * static_cast<size_t>(qzGetDibHeight(dib));
    uint8_t* bits = qzGetDibBitsAddr(dib);
    for (size_t i = 0; i < n; ++i)
        bits[i] = static_cast<uint8_t>(rng());
}

std::vector<uint8_t> pixels_copy(const void* dib)
{
    const uint8_t* bits = qzGetDibBitsAddr(dib);
    return std::vector<uint8_t>(bits, bits + stride_of(dib) * static_cast<size_t>(qzGetDibHeight(dib)));
}

TEST(Dib, MonoImageHeaderColoursAndSizes)
{
    int error = -1;
    DibPtr dib(qzCreateMonoImage(100, 1, &error, 1));
    ASSERT_TRUE(dib);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(global_size(dib.get()), 560u);  // 48 + 1 x 4 x 128
    const auto* h = static_cast<const uint8_t*>(dib.get());
    uint32_t image_size, used;
    std::memcpy(&image_size, h + 20, 4);
    std::memcpy(&used, h + 32, 4);
    EXPECT_EQ(image_size, 16u);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(qzGetDibInfoHeaderSize(dib.get()), 40u);
    EXPECT_EQ(qzGetDibWidth(dib.get()), 100);
    EXPECT_EQ(qzGetDibHeight(dib.get()), 1);
    EXPECT_EQ(qzGetDibBitCount(dib.get()), 1);
    EXPECT_EQ(qzGetDibColors(dib.get()), 2u);
    const uint8_t black[4] = {0, 0, 0, 0}, white[4] = {255, 255, 255, 0};
    EXPECT_EQ(std::memcmp(qzGetDibColorEntry(dib.get(), 0), black, 4), 0);
    EXPECT_EQ(std::memcmp(qzGetDibColorEntry(dib.get(), 1), white, 4), 0);
    EXPECT_EQ(qzGetDibColorEntry(dib.get(), 2), nullptr);
    EXPECT_EQ(qzGetDibBitsAddr(dib.get()), static_cast<uint8_t*>(dib.get()) + 48);
    EXPECT_FALSE(bit(dib.get(), 99, 0));  // zeroed: black

    DibPtr header_only(qzCreateMonoImage(100, 1000, &error, 0));
    ASSERT_TRUE(header_only);
    EXPECT_EQ(global_size(header_only.get()), 48u);
}

TEST(Dib, MonoImageRefusals)
{
    const struct {
        int width, height, error;
    } cases[] = {{0, 5, QZERR_WIDTH}, {5, 0, QZERR_HEIGHT}, {0, 0, QZERR_HEIGHT}, {-3, 5, QZERR_WIDTH},
                 // 100000 x 400000 pixels do not fit the header's 32-bit image size.
                 {100000, 400000, QZERR_MEMORY}};
    for (const auto& c : cases) {
        int error = 0;
        EXPECT_EQ(qzCreateMonoImage(c.width, c.height, &error, 1), nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(error, c.error) << c.width << "x" << c.height;
    }
}

TEST(Dib, MemoryCheckFollowsAllowVirtualMemory)
{
    clear_switches();
    EXPECT_EQ(qzCheckAvailDibMemory(SIZE_MAX / 2), 1);
    set_switch(kAllowVirtualMemory, 0);
    EXPECT_EQ(qzCheckAvailDibMemory(SIZE_MAX / 2), 0);
    EXPECT_EQ(qzCheckAvailDibMemory(4096), 1);
    int error = 0;
    DibPtr small(qzCreateMonoImage(8, 8, &error, 1));
    EXPECT_TRUE(small);
    clear_switches();
}

TEST(Dib, ColoursOfOtherHeaders)
{
    // A 24-bit info header, a 1-bit one with colours used 0, and a 1-bit core header.
    uint8_t info[40 + 16] = {};
    const uint32_t size40 = 40;
    std::memcpy(info, &size40, 4);
    const uint16_t bits24 = 24, bits1 = 1, bits8 = 8;
    std::memcpy(info + 14, &bits24, 2);
    EXPECT_EQ(qzGetDibColors(info), 0u);
    EXPECT_EQ(qzGetDibBitsAddr(info), info + 40);
    std::memcpy(info + 14, &bits1, 2);
    EXPECT_EQ(qzGetDibColors(info), 2u);
    std::memcpy(info + 14, &bits8, 2);
    const uint32_t used = 3;
    std::memcpy(info + 32, &used, 4);
    EXPECT_EQ(qzGetDibColors(info), 3u);
    EXPECT_EQ(qzGetDibBitsAddr(info), info + 40 + 12);

    uint8_t core[12 + 6 + 8] = {};
    const uint32_t size12 = 12;
    const int16_t w = 13, h = -7;
    std::memcpy(core, &size12, 4);
    std::memcpy(core + 4, &w, 2);
    std::memcpy(core + 6, &h, 2);
    std::memcpy(core + 10, &bits1, 2);
    EXPECT_EQ(qzGetDibWidth(core), 13);
    EXPECT_EQ(qzGetDibHeight(core), -7);
    EXPECT_EQ(qzGetDibBitCount(core), 1);
    EXPECT_EQ(qzGetDibColors(core), 2u);
    EXPECT_EQ(qzGetDibColorEntry(core, 1), core + 15);
    EXPECT_EQ(qzGetDibBitsAddr(core), core + 18);
    qzSetDibRes(core, 300, 300);
    EXPECT_EQ(qzGetDibXres(core), 0);
    qzSetDibDim(core, 20, 30);
    EXPECT_EQ(qzGetDibWidth(core), 20);
    EXPECT_EQ(qzGetDibHeight(core), 30);
}

TEST(Dib, FillInvertAndFlipBytes)
{
    DibPtr dib = mono(40, 3);
    qzFillImage(dib.get(), 0x04030201u);
    const uint8_t* bits = qzGetDibBitsAddr(dib.get());
    for (int i = 0; i < 24; i += 4)
        EXPECT_EQ(bits[i] + 10 * bits[i + 1] + 100 * bits[i + 2] + 1000 * bits[i + 3], 4321) << i;
    qzFlipBytesImage(dib.get());
    for (int i = 0; i < 24; i += 4)
        EXPECT_EQ(bits[i] + 10 * bits[i + 1] + 100 * bits[i + 2] + 1000 * bits[i + 3], 1234) << i;

    std::mt19937 rng(7);
    randomise(dib.get(), rng);
    const std::vector<uint8_t> before(static_cast<uint8_t*>(dib.get()), static_cast<uint8_t*>(dib.get()) + 48 + 24);
    const TestPage picture = page_from_dib(dib.get());
    qzInvertImage(dib.get());
    EXPECT_EQ(qzGetDibColorEntry(dib.get(), 0)[0], 255);
    EXPECT_EQ(bits[0], static_cast<uint8_t>(~before[48]));
    EXPECT_TRUE(same_pixels(page_from_dib(dib.get()), picture, 40));  // the picture stays
    qzInvertImage(dib.get());
    EXPECT_EQ(std::memcmp(dib.get(), before.data(), before.size()), 0);

    qzFillImage(nullptr, 0);
    qzInvertImage(nullptr);
    qzFlipBytesImage(nullptr);
}

// Every merge against a pixel-by-pixel reference.
TEST(DibMerge, AgreesWithAPixelReference)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 300; ++round) {
        const int sw = 1 + static_cast<int>(rng() % 90), sh = 1 + static_cast<int>(rng() % 9);
        const int dw = 1 + static_cast<int>(rng() % 130), dh = 1 + static_cast<int>(rng() % 12);
        const int x = static_cast<int>(rng() % static_cast<unsigned>(dw + 1));
        const int y = static_cast<int>(rng() % static_cast<unsigned>(dh + 1));
        const int op = static_cast<int>(rng() % 4);
        DibPtr s = mono(sw, sh), d = mono(dw, dh);
        randomise(s.get(), rng);
        randomise(d.get(), rng);
        DibPtr expected = mono(dw, dh);
        std::memcpy(qzGetDibBitsAddr(expected.get()), qzGetDibBitsAddr(d.get()), stride_of(d.get()) * dh);
        for (int r = 0; r < sh && y + r < dh; ++r)
            for (int c = 0; c < sw && x + c < dw; ++c) {
                const bool dv = bit(d.get(), x + c, y + r), sv = bit(s.get(), c, r);
                const bool v = op == 0 ? (dv || sv) : op == 1 ? (dv != sv) : op == 2 ? (dv && sv) : sv;
                set_bit(expected.get(), x + c, y + r, v);
            }
        ASSERT_EQ(qzMerge(s.get(), d.get(), op, x, y), 0);
        ASSERT_EQ(pixels_copy(d.get()), pixels_copy(expected.get()))
            << "source " << sw << "x" << sh << " into " << dw << "x" << dh << " at " << x << "," << y << " op " << op;
    }
}

TEST(DibMerge, CornerAndEdgePlacements)
{
    std::mt19937 rng(5);
    DibPtr s = mono(10, 10), d = mono(100, 100);
    qzFillImage(s.get(), 0xFFFFFFFFu);
    const std::vector<uint8_t> before = pixels_copy(d.get());
    ASSERT_EQ(qzMerge(s.get(), d.get(), QZMERGE_COPY, 95, 95), 0);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(bit(d.get(), x, y), x >= 95 && y >= 95) << x << "," << y;

    randomise(d.get(), rng);
    const std::vector<uint8_t> random = pixels_copy(d.get());
    EXPECT_EQ(qzMerge(s.get(), d.get(), QZMERGE_XOR, 100, 3), 0);  // at the width: nothing
    EXPECT_EQ(qzMerge(s.get(), d.get(), QZMERGE_XOR, 3, 100), 0);
    EXPECT_EQ(pixels_copy(d.get()), random);

    DibPtr black = mono(64, 2);
    ASSERT_EQ(qzMerge(s.get(), black.get(), QZMERGE_COPY, 5, 0), 0);
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(bit(black.get(), x, 0), x >= 5 && x < 15) << x;
}

TEST(DibMerge, ChecksLeaveTheLastFailureAndChangeNothing)
{
    DibPtr s = mono(10, 10), d = mono(20, 20);
    std::vector<uint8_t> eight(40 + 256 * 4 + 40 * 10);
    std::memcpy(eight.data(), s.get(), 40);
    const uint16_t bits8 = 8;
    std::memcpy(eight.data() + 14, &bits8, 2);
    std::vector<uint8_t> two_planes(static_cast<uint8_t*>(s.get()), static_cast<uint8_t*>(s.get()) + 48 + 40);
    const uint16_t planes2 = 2;
    std::memcpy(two_planes.data() + 12, &planes2, 2);
    std::vector<uint8_t> compressed(two_planes);
    const uint16_t planes1 = 1;
    const uint32_t rle = 1;
    std::memcpy(compressed.data() + 12, &planes1, 2);
    std::memcpy(compressed.data() + 16, &rle, 4);

    const struct {
        const void* source;
        int op, x, y, error;
    } cases[] = {
        {s.get(), 4, 0, 0, QZERR_MERGE_OPERATION},   {s.get(), -1, 0, 0, QZERR_MERGE_OPERATION},
        {s.get(), 0, 21, 0, QZERR_MERGE_POSITION},   {s.get(), 0, 0, 21, QZERR_MERGE_POSITION},
        {s.get(), 0, -1, 0, QZERR_MERGE_POSITION},   {s.get(), 4, -1, 0, QZERR_MERGE_POSITION},
        {eight.data(), 0, 0, 0, QZERR_BITS},         {eight.data(), 4, 0, 0, QZERR_BITS},
        {two_planes.data(), 0, 0, 0, QZERR_PLANES},  {compressed.data(), 0, 0, 0, QZERR_COMPRESSED},
    };
    const std::vector<uint8_t> before = pixels_copy(d.get());
    for (const auto& c : cases)
        EXPECT_EQ(qzMerge(c.source, d.get(), c.op, c.x, c.y), c.error) << c.op << " " << c.x << "," << c.y;
    EXPECT_EQ(pixels_copy(d.get()), before);
    EXPECT_EQ(qzMerge(nullptr, d.get(), 0, 0, 0), 0);
    EXPECT_EQ(qzMerge(s.get(), nullptr, 0, 0, 0), 0);
    // A destination with the wrong depth is found after the source.
    EXPECT_EQ(qzMerge(s.get(), eight.data(), 0, 0, 0), QZERR_BITS);
}

TEST(DibMerge, KernelTopDownRows)
{
    // With the flag clear, image row r is memory row r.
    std::vector<uint8_t> src(4 * 2, 0), dst(4 * 3, 0);
    src[0] = 0x80;  // row 0, pixel 0
    QzBitmap s{0, 8, 2, 4, 1, 1, src.data()};
    QzBitmap d{0, 32, 3, 4, 1, 1, dst.data()};
    qzMergeIt(&s, &d, QZMERGE_OR, 9, 1, 0);
    EXPECT_EQ(dst[4 + 1], 0x40);  // memory row 1, pixel 9
    qzMergeIt(&s, &d, QZMERGE_OR, 0, 0, 1);
    EXPECT_EQ(dst[8], 0x00);  // bottom-up: source memory row 1 lands on memory row 2
    src[4] = 0x01;
    qzMergeIt(&s, &d, QZMERGE_OR, 0, 0, 1);
    EXPECT_EQ(dst[8], 0x01);
}

}  // namespace
