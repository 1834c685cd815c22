#include "rotate.h"

#include "dib.h"
#include "image_errors.h"
#include "image_settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vq::rasterkit;
using namespace vq::rasterkit::test;

namespace {

size_t stride_of(uint32_t width)
{
    return (static_cast<size_t>(width) + 31) / 32 * 4;
}

bool pixel(const uint8_t* bits, size_t stride, uint32_t x, uint32_t r)
{
    return (bits[r * stride + x / 8] >> (7 - x % 8)) & 1;
}

void set_pixel(uint8_t* bits, size_t stride, uint32_t x, uint32_t r)
{
    bits[r * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

// A library DIB of random pixels; the padding bits of every row are random too, so a fill
// that leaks into the picture shows.
DibPtr random_dib(uint32_t width, uint32_t height, std::mt19937& rng, int xres = 300, int yres = 600)
{
    int error = 0;
    DibPtr dib(qzCreateMonoImage(static_cast<int32_t>(width), static_cast<int32_t>(height), &error, 1));
    qzSetDibRes(dib.get(), xres, yres);
    uint8_t* bits = qzGetDibBitsAddr(dib.get());
    for (size_t i = 0; i < stride_of(width) * height; ++i)
        bits[i] = static_cast<uint8_t>(rng());
    return dib;
}

// The plain per-pixel rotation of the source's rows (stored coordinates), as rows of the
// destination's stride.
std::vector<uint8_t> reference_rotation(const void* dib, int angle, uint32_t* dest_width, uint32_t* dest_height)
{
    const auto w = static_cast<uint32_t>(qzGetDibWidth(dib));
    const auto h = static_cast<uint32_t>(qzGetDibHeight(dib));
    const uint8_t* bits = qzGetDibBitsAddr(dib);
    const size_t stride = stride_of(w);
    *dest_width = angle == 180 ? w : h;
    *dest_height = angle == 180 ? h : w;
    const size_t dest_stride = stride_of(*dest_width);
    std::vector<uint8_t> out(dest_stride * *dest_height);
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x) {
            if (!pixel(bits, stride, x, r))
                continue;
            if (angle == 90)
                set_pixel(out.data(), dest_stride, h - 1 - r, x);
            else if (angle == 180)
                set_pixel(out.data(), dest_stride, w - 1 - x, h - 1 - r);
            else
                set_pixel(out.data(), dest_stride, r, w - 1 - x);
        }
    return out;
}

// Empty when the destination holds the expected picture (its padding bits are not looked at),
// else what differs.
std::string differences(const void* dest, const std::vector<uint8_t>& expected, uint32_t width, uint32_t height)
{
    if (!dest)
        return "no destination";
    if (qzGetDibWidth(dest) != static_cast<int32_t>(width) || qzGetDibHeight(dest) != static_cast<int32_t>(height))
        return "size " + std::to_string(qzGetDibWidth(dest)) + " x " + std::to_string(qzGetDibHeight(dest));
    const size_t stride = stride_of(width);
    const size_t whole = width / 8;
    const auto last_mask = static_cast<uint8_t>(0xFF00 >> (width % 8));
    const uint8_t* bits = qzGetDibBitsAddr(dest);
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* a = bits + r * stride;
        const uint8_t* b = expected.data() + r * stride;
        if (std::memcmp(a, b, whole) != 0 || (width % 8 && ((a[whole] ^ b[whole]) & last_mask)))
            return "row " + std::to_string(r);
    }
    return {};
}

// A run list of the set pixels of a row.
std::vector<uint16_t> runs_of(const uint8_t* row, uint32_t width)
{
    std::vector<uint16_t> list;
    list.reserve(width + 2);
    list.push_back(0);
    for (uint32_t x = 0; x < width;) {
        if (row[x / 8] == 0 && x % 8 == 0) {
            x += 8;
            continue;
        }
        if (!((row[x / 8] >> (7 - x % 8)) & 1)) {
            ++x;
            continue;
        }
        const uint32_t start = x;
        while (x < width && ((row[x / 8] >> (7 - x % 8)) & 1))
            ++x;
        list.push_back(static_cast<uint16_t>(start));
        list.push_back(static_cast<uint16_t>(x));
    }
    list.push_back(0xFFFF);  // the list's last word, not a run
    list[0] = static_cast<uint16_t>(2 * list.size());
    return list;
}

// The source's rows as feed data: even rows as raw lines (complemented, as raw lines are
// taken inverted), odd rows as run lists.
struct FeedLines {
    explicit FeedLines(const void* dib)
    {
        const auto w = static_cast<uint32_t>(qzGetDibWidth(dib));
        const auto h = static_cast<uint32_t>(qzGetDibHeight(dib));
        const size_t stride = stride_of(w);
        const uint8_t* bits = qzGetDibBitsAddr(dib);
        lines.resize(h);
        for (uint32_t r = 0; r < h; ++r) {
            const uint8_t* row = bits + r * stride;
            if (r % 2 == 0) {
                lines[r].resize(stride);
                for (size_t i = 0; i < stride; ++i)
                    lines[r][i] = static_cast<uint8_t>(~row[i]);
            } else {
                const std::vector<uint16_t> runs = runs_of(row, w);
                lines[r].resize(2 * runs.size());
                std::memcpy(lines[r].data(), runs.data(), lines[r].size());
            }
        }
    }
    std::vector<std::vector<uint8_t>> lines;
};

using Setup = QzRotateFeed (*)(const void*, int, QzRotateState**, int, int*);

// A strip rotation fed every source row, in stored order or last row first.
void* rotate_by_feeds(Setup setup, const void* dib, const FeedLines& feed_lines, int angle, int reverse, int* error)
{
    QzRotateState* state = nullptr;
    const QzRotateFeed feed = setup(dib, angle, &state, reverse, error);
    if (!feed)
        return nullptr;
    const auto h = static_cast<uint32_t>(feed_lines.lines.size());
    for (uint32_t n = 0; n < h; ++n) {
        const uint32_t r = reverse ? h - 1 - n : n;
        feed(state, feed_lines.lines[r].data(), static_cast<int>(r % 2));
    }
    return qzRotateCleanup(state, error);
}

class Rotation : public ::testing::Test {
protected:
    void SetUp() override { clear_switches(); }
    void TearDown() override { clear_switches(); }

    // The source rotated whole and fed (in stored order, last row first, or both) by both
    // engines, against the per-pixel rotation. The block engine runs through qzRotate and
    // qzRotateSetup with the switch as the fixture left it (absent: the block engine), the
    // line engine through its own entry points.
    enum Feeds { kForward = 1, kBackward = 2, kBoth = 3 };
    void check_rotations(const void* source, const std::string& what, int feeds)
    {
        const size_t bytes = stride_of(static_cast<uint32_t>(qzGetDibWidth(source))) *
                             static_cast<size_t>(qzGetDibHeight(source));
        const std::vector<uint8_t> before(qzGetDibBitsAddr(source), qzGetDibBitsAddr(source) + bytes);
        const FeedLines lines(source);
        for (int angle : {90, 180, 270}) {
            uint32_t dw = 0, dh = 0;
            const std::vector<uint8_t> expected = reference_rotation(source, angle, &dw, &dh);
            for (bool block : {true, false}) {
                const char* engine = block ? "block engine" : "line engine";
                int error = -1;
                DibPtr whole(block ? qzRotate(source, angle, &error) : RotateDibLines(source, angle, &error));
                if (!block && whole)
                    qzFlipBytesImage(whole.get());
                EXPECT_EQ(error, 0) << what << " at " << angle;
                const std::string whole_diff = differences(whole.get(), expected, dw, dh);
                ASSERT_EQ(whole_diff, "") << engine << ", " << what << " at " << angle << ", whole";
                for (int reverse : {0, 1}) {
                    if (!(feeds & (reverse ? kBackward : kForward)))
                        continue;
                    DibPtr fed(rotate_by_feeds(block ? qzRotateSetup : RotateSetupLines, source, lines, angle,
                                               reverse, &error));
                    const std::string fed_diff = differences(fed.get(), expected, dw, dh);
                    ASSERT_EQ(fed_diff, "") << engine << ", " << what << " at " << angle << ", fed"
                                            << (reverse ? " last row first" : "");
                }
            }
            ASSERT_EQ(std::memcmp(before.data(), qzGetDibBitsAddr(source), bytes), 0)
                << what << " at " << angle << ": source changed";
        }
    }
};

TEST_F(Rotation, EveryWidthAndHeightUpTo70MatchesThePerPixelRotation)
{
    std::mt19937 rng(7);
    for (uint32_t w = 1; w <= 70; ++w)
        for (uint32_t h = 1; h <= 70; ++h) {
            const DibPtr source = random_dib(w, h, rng);
            // Each order of feeding meets every width and every height modulo 32.
            check_rotations(source.get(), std::to_string(w) + " x " + std::to_string(h),
                            (w + h) % 2 ? kForward : kBackward);
            if (HasFatalFailure())
                return;
        }
}

TEST_F(Rotation, PageSizedImagesMatchThePerPixelRotation)
{
    std::mt19937 rng(11);
    // Sizes that are not multiples of 32, over several bands of destination words.
    const DibPtr random = random_dib(1733, 1211, rng);
    check_rotations(random.get(), "random 1733 x 1211", kBoth);
    const TestPage text = vq::kz::testing::make_text_page(2400, 1601, 5);
    const DibPtr page = dib_from_page(text, 300, 300);
    check_rotations(page.get(), "text 2400 x 1601", kBoth);
}

TEST_F(Rotation, TheSwitchChoosesTheEngineAndAStateKeepsItsEngine)
{
    std::mt19937 rng(13);
    const DibPtr source = random_dib(77, 45, rng);
    const FeedLines lines(source.get());
    uint32_t dw = 0, dh = 0;
    const std::vector<uint8_t> expected = reference_rotation(source.get(), 270, &dw, &dh);
    int32_t engines[2] = {};
    for (uint32_t block : {0u, 1u}) {
        set_switch(kUseVeltraneROT, block);
        int error = -1;
        DibPtr whole(qzRotate(source.get(), 270, &error));
        EXPECT_EQ(differences(whole.get(), expected, dw, dh), "") << block;
        QzRotateState* state = nullptr;
        const QzRotateFeed feed = qzRotateSetup(source.get(), 270, &state, 0, &error);
        ASSERT_TRUE(feed);
        engines[block] = state->engine;
        // The switch changes while the strips come: the state's engine finishes it.
        set_switch(kUseVeltraneROT, 1 - block);
        for (uint32_t r = 0; r < lines.lines.size(); ++r)
            feed(state, lines.lines[r].data(), static_cast<int>(r % 2));
        DibPtr fed(qzRotateCleanup(state, &error));
        EXPECT_EQ(differences(fed.get(), expected, dw, dh), "") << block;
    }
    EXPECT_NE(engines[0], engines[1]);
}

TEST_F(Rotation, NarrowImagesTurnIntoColumns)
{
    // 33 x 1 with pixel x black where x is a multiple of 3.
    int error = 0;
    DibPtr source(qzCreateMonoImage(33, 1, &error, 1));
    for (uint32_t x = 0; x < 33; x += 3)
        set_pixel(qzGetDibBitsAddr(source.get()), 8, x, 0);
    for (int block : {1, 0}) {
        set_switch(kUseVeltraneROT, static_cast<uint32_t>(block));
        DibPtr turned90(qzRotate(source.get(), 90, &error));
        DibPtr turned270(qzRotate(source.get(), 270, &error));
        ASSERT_TRUE(turned90 && turned270);
        EXPECT_EQ(qzGetDibWidth(turned90.get()), 1);
        EXPECT_EQ(qzGetDibHeight(turned90.get()), 33);
        for (uint32_t x = 0; x < 33; ++x) {
            EXPECT_EQ(pixel(qzGetDibBitsAddr(turned90.get()), 4, 0, x), x % 3 == 0) << x;
            EXPECT_EQ(pixel(qzGetDibBitsAddr(turned270.get()), 4, 0, 32 - x), x % 3 == 0) << x;
        }
    }
}

TEST_F(Rotation, AnglesAndSourcesThatAreRefused)
{
    std::mt19937 rng(3);
    const DibPtr source = random_dib(40, 20, rng);
    int error = 0;
    DibPtr turned(qzRotate(source.get(), 450, &error));
    EXPECT_EQ(error, 0);
    ASSERT_TRUE(turned);
    EXPECT_EQ(qzGetDibWidth(turned.get()), 20);  // 450 is 90

    // A header-only DIB whose fields the cases change.
    auto header = [](int32_t width, int32_t height, uint16_t planes, uint16_t bits, uint32_t compression) {
        std::vector<uint8_t> h(48, 0);
        const uint32_t size = 40;
        std::memcpy(h.data(), &size, 4);
        std::memcpy(h.data() + 4, &width, 4);
        std::memcpy(h.data() + 8, &height, 4);
        std::memcpy(h.data() + 12, &planes, 2);
        std::memcpy(h.data() + 14, &bits, 2);
        std::memcpy(h.data() + 16, &compression, 4);
        return h;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> dib;
        int angle;
        int error;
    };
    const Case cases[] = {
        {"angle 0", header(8, 8, 1, 1, 0), 0, QZERR_ANGLE},
        {"angle 45", header(8, 8, 1, 1, 0), 45, QZERR_ANGLE},
        {"angle 360", header(8, 8, 1, 1, 0), 360, QZERR_ANGLE},
        {"no source", {}, 90, QZERR_HEADER},
        {"width 0", header(0, 8, 1, 1, 0), 90, QZERR_WIDTH},
        {"height 0", header(8, 0, 1, 1, 0), 180, QZERR_HEIGHT},
        {"two planes", header(8, 8, 2, 1, 0), 270, QZERR_PLANES},
        {"8 bits", header(8, 8, 1, 8, 0), 90, QZERR_BITS},
        {"compressed", header(8, 8, 1, 1, 1), 90, QZERR_COMPRESSED},
        // A destination whose rows cannot be described in 32 bits is refused before any
        // allocation.
        {"too large", header(200000, 200000, 1, 1, 0), 90, QZERR_MEMORY},
    };
    for (int block : {1, 0}) {
        set_switch(kUseVeltraneROT, static_cast<uint32_t>(block));
        for (const Case& c : cases) {
            const void* dib = c.dib.empty() ? nullptr : c.dib.data();
            error = 0;
            EXPECT_EQ(qzRotate(dib, c.angle, &error), nullptr) << c.what;
            EXPECT_EQ(error, c.error) << c.what << (block ? " (blocks)" : " (lines)");
            QzRotateState* state = reinterpret_cast<QzRotateState*>(1);
            error = 0;
            EXPECT_EQ(qzRotateSetup(dib, c.angle, &state, 0, &error), nullptr) << c.what;
            EXPECT_EQ(state, nullptr) << c.what;
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
}

TEST_F(Rotation, DestinationKeepsResolutionsAndColours)
{
    std::mt19937 rng(5);
    const DibPtr source = random_dib(50, 30, rng, 1200, 2400);
    uint8_t* colour0 = qzGetDibColorEntry(source.get(), 0);
    colour0[0] = 255;  // white first, black second
    colour0[1] = 255;
    colour0[2] = 255;
    std::memset(qzGetDibColorEntry(source.get(), 1), 0, 4);
    for (int block : {1, 0}) {
        set_switch(kUseVeltraneROT, static_cast<uint32_t>(block));
        for (int angle : {90, 180, 270}) {
            int error = 0;
            DibPtr turned(qzRotate(source.get(), angle, &error));
            ASSERT_TRUE(turned);
            EXPECT_EQ(qzGetDibXres(turned.get()), 1200) << angle;
            EXPECT_EQ(qzGetDibYres(turned.get()), 2400) << angle;
            EXPECT_EQ(std::memcmp(qzGetDibColorEntry(turned.get(), 0), colour0, 4), 0) << angle;
            EXPECT_EQ(qzGetDibColorEntry(turned.get(), 1)[0], 0) << angle;
        }
    }
}

TEST(RunsToDib, PaintsClippedRunsAndLeavesTheLineAloneWithoutALength)
{
    struct Case {
        const char* what;
        std::vector<uint16_t> list;
        int width;
        std::vector<uint8_t> expected;  // the first bytes of the line afterwards
    };
    const Case cases[] = {
        {"no pairs", {2}, 16, {0x00, 0x00, 0xAA}},
        {"last word only", {4, 0}, 16, {0x00, 0x00, 0xAA}},
        {"one run inside a byte", {8, 2, 5, 0}, 16, {0x38, 0x00, 0xAA}},
        {"runs over bytes", {12, 3, 21, 22, 23, 0}, 24, {0x1F, 0xFF, 0xF8 | 0x02, 0xAA}},
        {"clipped at the width", {8, 10, 400, 0}, 13, {0x00, 0x38, 0xAA}},
        {"start beyond end", {12, 9, 4, 0, 1, 0}, 16, {0x80, 0x00, 0xAA}},
        {"start at the width", {8, 13, 20, 0}, 13, {0x00, 0x00, 0xAA}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> line(8, 0xAA);
        EXPECT_EQ(qzRunsToDib(c.list.data(), line.data(), c.width), 0) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(line.begin(), line.begin() + static_cast<ptrdiff_t>(c.expected.size())),
                  c.expected)
            << c.what;
    }
    std::vector<uint8_t> line(4, 0x5A);
    const uint16_t empty[] = {0, 1, 2, 0};
    EXPECT_EQ(qzRunsToDib(empty, line.data(), 32), -1);
    EXPECT_EQ(line, std::vector<uint8_t>(4, 0x5A));
}

TEST_F(Rotation, FeedsTakeRawLinesInvertedAndRunsAsTheyAre)
{
    const uint32_t w = 45, h = 3;
    int error = 0;
    DibPtr source(qzCreateMonoImage(w, h, &error, 1));
    const std::vector<uint8_t> ones(stride_of(w), 0xFF);
    const std::vector<uint16_t> runs{8, 0, static_cast<uint16_t>(w), 0};
    for (int block : {1, 0}) {
        set_switch(kUseVeltraneROT, static_cast<uint32_t>(block));
        QzRotateState* state = nullptr;
        const QzRotateFeed feed = qzRotateSetup(source.get(), 90, &state, 0, &error);
        ASSERT_TRUE(feed);
        ASSERT_NE(state->destination, nullptr);
        EXPECT_EQ(feed(state, ones.data(), 0), 0);   // row 0: all white
        EXPECT_EQ(feed(state, runs.data(), 1), 0);   // row 1: all set
        // Row 2 is never fed; a fourth line would be beyond the height.
        DibPtr turned(qzRotateCleanup(state, &error));
        ASSERT_TRUE(turned);
        const uint8_t* bits = qzGetDibBitsAddr(turned.get());
        for (uint32_t x = 0; x < w; ++x) {
            EXPECT_FALSE(pixel(bits, 4, h - 1 - 0, x)) << x;
            EXPECT_TRUE(pixel(bits, 4, h - 1 - 1, x)) << x;
            EXPECT_FALSE(pixel(bits, 4, h - 1 - 2, x)) << x;
        }
    }
}

TEST_F(Rotation, FeedsBeyondTheHeightAreIgnored)
{
    int error = 0;
    DibPtr source(qzCreateMonoImage(20, 2, &error, 1));
    const std::vector<uint16_t> runs{8, 0, 20, 0};
    for (int block : {1, 0}) {
        set_switch(kUseVeltraneROT, static_cast<uint32_t>(block));
        for (int angle : {90, 180, 270}) {
            QzRotateState* state = nullptr;
            const QzRotateFeed feed = qzRotateSetup(source.get(), angle, &state, 1, &error);
            ASSERT_TRUE(feed);
            EXPECT_EQ(feed(state, runs.data(), 1), 0);
            EXPECT_EQ(feed(state, runs.data(), 1), 0);
            EXPECT_EQ(feed(state, runs.data(), 1), -1);
            EXPECT_EQ(feed(state, nullptr, 0), -1);
            DibPtr turned(qzRotateCleanup(state, &error));
            ASSERT_TRUE(turned);
            const uint8_t* bits = qzGetDibBitsAddr(turned.get());
            const size_t stride = stride_of(static_cast<uint32_t>(qzGetDibWidth(turned.get())));
            for (int32_t r = 0; r < qzGetDibHeight(turned.get()); ++r)
                for (int32_t x = 0; x < qzGetDibWidth(turned.get()); ++x)
                    ASSERT_TRUE(pixel(bits, stride, static_cast<uint32_t>(x), static_cast<uint32_t>(r))) << angle;
        }
    }
}

TEST(RotationKernels, MoveEveryBitAsDescribed)
{
    std::mt19937 rng(9);
    // Blocks inside larger rows, so the row lengths matter.
    const int source_row_bytes = 12, destination_row_bytes = 8;
    std::vector<uint32_t> source(32 * 3);
    for (uint32_t& w : source)
        w = static_cast<uint32_t>(rng());
    using Kernel = void (*)(const uint32_t*, int, const uint32_t*, uint32_t*, int, uint32_t*);
    struct Case {
        const char* what;
        Kernel kernel;
        // Where bit b of word y goes: (word, bit).
        std::pair<int, int> (*to)(int y, int b);
    };
    const Case cases[] = {
        {"0", copy_and_rotate_0, [](int y, int b) { return std::pair{31 - y, b}; }},
        {"90", copy_and_rotate_90, [](int y, int b) { return std::pair{b, 31 - y}; }},
        {"180", copy_and_rotate_180, [](int y, int b) { return std::pair{31 - y, 31 - b}; }},
        {"270", copy_and_rotate_270, [](int y, int b) { return std::pair{31 - b, y}; }},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> destination(32 * 2, 0xDEADBEEF);
        c.kernel(source.data() + 1, source_row_bytes, source.data() + source.size(), destination.data(),
                 destination_row_bytes, destination.data() + destination.size());
        for (int y = 0; y < 32; ++y)
            for (int b = 0; b < 32; ++b) {
                const auto [word, bit] = c.to(y, b);
                const uint32_t from = source[1 + 3 * static_cast<size_t>(y)] >> b & 1;
                const uint32_t to = destination[2 * static_cast<size_t>(word)] >> bit & 1;
                ASSERT_EQ(from, to) << c.what << ": word " << y << " bit " << b;
            }
        for (int w = 0; w < 32; ++w)
            EXPECT_EQ(destination[2 * static_cast<size_t>(w) + 1], 0xDEADBEEF) << c.what;
    }

    // The ends: source words from the end on read as 0, destination words from the end on
    // are not written.
    std::vector<uint32_t> destination(32, 0x12345678);
    copy_and_rotate_0(source.data(), 4, source.data() + 30, destination.data(), 4, destination.data() + 31);
    EXPECT_EQ(destination[0], 0u);          // source word 31 is beyond the end
    EXPECT_EQ(destination[1], 0u);          // and word 30
    EXPECT_EQ(destination[2], source[29]);
    EXPECT_EQ(destination[31], 0x12345678u);  // not written
}

}  // namespace
