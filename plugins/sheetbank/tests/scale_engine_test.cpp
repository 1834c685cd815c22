/*
 * Checks the image reduction against slow filters that visit one source pixel at a time, and
 * against a numpy script. A generated source is packed line by line and fed to the engine, whose
 * sink gathers the finished rows in Collected; box_filter computes the same image from the
 * unpacked pixels, and the two byte lists must be equal. Lines go in from top to bottom and
 * finish() follows the last one, before the results are compared. Padding beyond the image width
 * is filled with set bits on purpose, so counting it would show up as extra black.
 */
#include "plugins/sheetbank/scale_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <cstring>
#include <random>
#include <vector>

#include "platform/tests/peer_tool.h"

namespace vq::sheetbank {
namespace {

// A 1-bit source: one byte per pixel (0 white, 1 black), and its lines packed.
struct Source {
    int width = 0;
    int height = 0;
    // Row by row without padding, so it must hold width * height entries.
    std::vector<uint8_t> pixels;

    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    std::vector<uint8_t> packed_line(int y) const
    {
        std::vector<uint8_t> line((static_cast<size_t>(width) + 7) / 8 + 8, 0xFF);  // dirty beyond the width
        // Clears just the bytes that hold pixels and leaves the 8 after them at 0xFF. The spare
        // bytes also let line_words round a line up to whole 32-bit words without reading past the
        // end.
        std::memset(line.data(), 0, (static_cast<size_t>(width) + 7) / 8);
        // The leftmost pixel is the top bit of its byte: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        for (int x = 0; x < width; ++x)
            if (at(x, y))
                line[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        return line;
    }
};

Source make_source(int width, int height, uint32_t seed)
{
    Source s{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
    // The fixed seed makes the same image on each run, so a mismatch can be repeated.
    std::mt19937 rng(seed);
    // Runs of varying length, like halftone dots and text.
    for (int y = 0; y < height; ++y) {
        int x = 0;
        bool black = rng() % 2;
        while (x < width) {
            // Runs are 1 to 23 pixels long and are cut at the right edge; the next line starts
            // with a fresh colour.
            const int run = 1 + static_cast<int>(rng() % 23);
            for (int k = 0; k < run && x < width; ++k, ++x)
                s.pixels[static_cast<size_t>(y) * width + x] = black;
            black = !black;
        }
    }
    return s;
}

int64_t round_half_up(double x)
{
    // Halves go up, so 2.5 gives 3. Row and span borders all use this one rule, and rounding
    // halves to even would move some of them by a pixel.
    return static_cast<int64_t>(std::floor(x + 0.5));
}

// The source lines each output row reads: every line of its area at accurate quality, one
// in `step` otherwise.
std::vector<std::vector<int>> row_lines(int height, double scaleY, int dstHeight, int step)
{
    std::vector<std::vector<int>> rows;
    std::vector<int> current;
    int64_t next = step - 1;
    int64_t rowEnd = round_half_up(scaleY) - 1;
    for (int y = 0; y < height; ++y) {
        if (y < next)
            continue;
        next += step;
        current.push_back(y);
        if (y >= rowEnd) {
            rows.push_back(current);
            current.clear();
            next = y + step;
            rowEnd = round_half_up((static_cast<double>(rows.size()) + 1) * scaleY) - 1;
        }
    }
    // Lines left over at the bottom go into the first row still missing, and further missing rows
    // stay empty.
    while (static_cast<int>(rows.size()) < dstHeight) {
        rows.push_back(current);
        current.clear();
    }
    rows.resize(static_cast<size_t>(dstHeight));
    return rows;
}

// The plain box filter, one output pixel at a time: the share of black over the pixel's
// area (a whole factor's area for whole factors, the span's otherwise).
std::vector<uint8_t> box_filter(const Source& s, double scaleX, double scaleY, int dstWidth, int dstHeight,
                                int step, bool wholeArea)
{
    const auto rows = row_lines(s.height, scaleY, dstHeight, step);
    std::vector<uint8_t> out;
    for (int r = 0; r < dstHeight; ++r) {
        const auto& lines = rows[static_cast<size_t>(r)];
        // A row that read no lines counts as one, which avoids a division by zero and makes the
        // row white.
        const size_t used = std::max<size_t>(lines.size(), 1);
        int start = 0;
        for (int i = 0; i < dstWidth; ++i) {
            // Inclusive right end of the span. At scale 2.5, pixel 0 covers columns 0 to 2 and
            // pixel 1 covers 3 and 4.
            int end = static_cast<int>(std::min<int64_t>(round_half_up((i + 1) * scaleX) - 1, s.width - 1));
            // The last pixel takes all that remains, so no column is lost to rounding.
            if (i == dstWidth - 1)
                end = s.width - 1;
            uint64_t count = 0;
            for (int y : lines)
                for (int x = start; x <= end; ++x)
                    count += s.at(x, y);
            // With a whole factor the last column is divided by the full factor even when fewer
            // source columns are left: at width 333 and factor 2, a black last column gives 255 *
            // 2 / 4 = 127. Downwards, only the lines really read count, so a short bottom row is
            // not thinned in this way.
            const uint64_t area = (wholeArea ? static_cast<uint64_t>(scaleX) : static_cast<uint64_t>(end - start + 1)) * used;
            out.push_back(static_cast<uint8_t>(255 * count / area));
            start = end + 1;
        }
    }
    return out;
}

struct Collected {
    std::vector<uint8_t> bytes;
    std::vector<int> rowIndexes;
    // Static, so it can serve as a plain function pointer; the object to fill travels in context.
    // The row is copied, and 1 tells the engine to go on.
    static int sink(int32_t row, int32_t width, const uint8_t* data, void* context)
    {
        auto* self = static_cast<Collected*>(context);
        self->rowIndexes.push_back(row);
        self->bytes.insert(self->bytes.end(), data, data + width);
        return 1;
    }
};

// The line as a band holds it: 32-bit words, first pixel most significant.
std::vector<uint32_t> line_words(const std::vector<uint8_t>& bytes, size_t count)
{
    // The bytes must hold at least 4 * count entries. The shifts fix the order whatever the
    // machine's own byte order: 0x80, 0, 0, 0 becomes 0x80000000.
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; ++i)
        words[i] = uint32_t{bytes[4 * i]} << 24 | uint32_t{bytes[4 * i + 1]} << 16 | uint32_t{bytes[4 * i + 2]} << 8 |
                   bytes[4 * i + 3];
    return words;
}

enum class Feed { Bytes, Words };

Collected run_engine(const Source& s, double scale, bool wholeFactor, int step, ScaleEngine::Path* path = nullptr,
                     Feed feed = Feed::Bytes)
{
    // The engine writes here through sinkContext, so the object is declared before the engine and
    // outlives it.
    Collected c;
    ScaleEngine::Params p;
    p.srcWidth = s.width;
    p.srcHeight = s.height;
    p.scaleX = p.scaleY = scale;
    p.wholeFactor = wholeFactor;
    p.step = step;
    p.sink = &Collected::sink;
    p.sinkContext = &c;
    auto engine = ScaleEngine::create(p);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
    // and the empty result returned by hand.
    EXPECT_TRUE(engine);
    if (!engine)
        return c;
    if (path)
        *path = engine->path();
    const size_t words = (static_cast<size_t>(s.width) + 31) / 32;
    for (int y = 0; y < s.height; ++y) {
        auto bytes = s.packed_line(y);
        // For width 333 a line has 42 bytes of pixels and 11 words, or 44 bytes. The cut keeps
        // bytes 42 and 43, which packed_line left at 0xFF.
        bytes.resize(words * 4, 0xFF);  // dirty beyond the width, from its last pixel on
        // Sets the unused low bits of the last pixel byte. Width 333 leaves 5 pixels there, so
        // 0xFF >> 5 = 0x07 dirties the other three bits.
        if (s.width % 8 != 0)
            bytes[static_cast<size_t>(s.width) / 8] |= static_cast<uint8_t>(0xFF >> (s.width % 8));
        // The temporary word vector lives until the call has returned, so the pointer taken from
        // it stays valid for the feed.
        EXPECT_EQ(feed == Feed::Bytes ? engine->feed(bytes.data())
                                      : engine->feed_words(line_words(bytes, words).data(), words),
                  1);
    }
    EXPECT_EQ(engine->finish(), 1);
    return c;
}

TEST(ScaleEngine, EveryWholeFactorEqualsTheBoxFilter)
{
    // Neither 333 nor 101 is a multiple of any tested factor above 1, so those cases have a
    // partial last column and a partial last row.
    const Source s = make_source(333, 101, 7);
    const struct {
        int factor;
        ScaleEngine::Path path;
    } cases[] = {{1, ScaleEngine::Path::Fixed},       {2, ScaleEngine::Path::Fixed},  {4, ScaleEngine::Path::Fixed},
                 {8, ScaleEngine::Path::Fixed},       {12, ScaleEngine::Path::Fixed}, {16, ScaleEngine::Path::Fixed},
                 {24, ScaleEngine::Path::Fixed},      {32, ScaleEngine::Path::Fixed},
                 {40, ScaleEngine::Path::WholeBytes}, {56, ScaleEngine::Path::WholeBytes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.factor);
        ScaleEngine::Path path{};
        const Collected got = run_engine(s, c.factor, true, 1, &path);
        EXPECT_EQ(path, c.path);
        // Rounded up, so a partial area still gets its pixel: (333 + 11) / 12 = 28.
        const int dstW = (s.width + c.factor - 1) / c.factor;
        const int dstH = (s.height + c.factor - 1) / c.factor;
        EXPECT_EQ(got.bytes, box_filter(s, c.factor, c.factor, dstW, dstH, 1, true));
        // Must stop the test on a mismatch, since the loop below indexes up to dstH.
        ASSERT_EQ(static_cast<int>(got.rowIndexes.size()), dstH);
        for (int r = 0; r < dstH; ++r)
            EXPECT_EQ(got.rowIndexes[static_cast<size_t>(r)], r);
    }
}

TEST(ScaleEngine, RatiosEqualTheBoxFilterOnBothPrograms)
{
    const Source s = make_source(1237, 211, 11);
    // The path changes between 25.9 and 26.4. The ratio 3.0 is a whole number but still takes the
    // Component path, because it is not requested as a whole factor.
    const struct {
        double ratio;
        ScaleEngine::Path path;
    } cases[] = {{1.7, ScaleEngine::Path::Component},  {3.0, ScaleEngine::Path::Component},
                 {7.31, ScaleEngine::Path::Component}, {17.5, ScaleEngine::Path::Component},
                 {25.9, ScaleEngine::Path::Component}, {26.4, ScaleEngine::Path::Combined},
                 {33.33, ScaleEngine::Path::Combined}, {61.7, ScaleEngine::Path::Combined},
                 {130.3, ScaleEngine::Path::Combined}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        ScaleEngine::Path path{};
        const Collected got = run_engine(s, c.ratio, false, 1, &path);
        EXPECT_EQ(path, c.path);
        const int dstW = static_cast<int>(std::ceil(s.width / c.ratio));
        const int dstH = static_cast<int>(std::ceil(s.height / c.ratio));
        // The spans follow the ratio that fits the rounded size, not the one asked for: 1237 / 1.7
        // rounds up to 728 pixels, so each covers 1237 / 728 = 1.699 columns.
        EXPECT_EQ(got.bytes, box_filter(s, static_cast<double>(s.width) / dstW, static_cast<double>(s.height) / dstH,
                                        dstW, dstH, 1, false));
    }
}

// Lines are added down before spans are counted: the counts must come out as a pixel-by-pixel
// count whatever the width's remainder (to a byte, to a 64-bit word, to the span), however full
// the columns are (every count bit set), when a row holds more lines than one flush takes, and
// whether the lines come as bytes or as a band's words.
TEST(ScaleEngine, LinesAddedDownCountAsEveryPixel)
{
    enum class Fill { Noise, Black, LastColumn, Checker };
    // LastColumn sets only the rightmost pixel of each line, the one next to the dirty padding, so
    // a border wrong by one bit changes the result.
    const auto raster = [](int width, int height, Fill fill, uint32_t seed) {
        Source s{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
        std::mt19937 rng(seed);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                s.pixels[static_cast<size_t>(y) * width + x] = fill == Fill::Noise        ? rng() % 3 == 0
                                                               : fill == Fill::Black      ? 1
                                                               : fill == Fill::LastColumn ? x == width - 1
                                                                                          : (x + y) % 2;
        return s;
    };
    // Widths 63, 65 and 129 lie just beside multiples of 64. The 700-line images at scale 300 give
    // three rows of about 233 lines each, and factor 256 on black brings a column to 256 in one
    // row, one more than a byte can hold.
    const struct {
        int width;
        int height;
        Fill fill;
        double scale;
        bool whole;
        int step;
    } cases[] = {
        {1, 9, Fill::Black, 2, true, 1},           {7, 13, Fill::Noise, 2, true, 1},
        {63, 37, Fill::Black, 4, true, 1},         {65, 40, Fill::LastColumn, 12, true, 1},
        {129, 70, Fill::Noise, 16, true, 1},       {333, 101, Fill::Checker, 24, true, 1},
        {200, 97, Fill::Black, 32, true, 1},       {517, 131, Fill::Noise, 40, true, 1},
        {9, 31, Fill::Noise, 1.7, false, 1},       {127, 64, Fill::LastColumn, 3.7, false, 1},
        {1001, 203, Fill::Noise, 33.33, false, 1}, {1001, 203, Fill::Black, 33.33, false, 1},
        {641, 150, Fill::Checker, 26.4, false, 4}, {1200, 700, Fill::Black, 300, false, 1},
        {1200, 700, Fill::Noise, 300, false, 1},   {1200, 700, Fill::Noise, 300, false, 150},
        {1200, 530, Fill::Black, 256, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " fill " << static_cast<int>(c.fill)
                                        << " scale " << c.scale << " step " << c.step);
        const Source s = raster(c.width, c.height, c.fill, static_cast<uint32_t>(c.width * 31 + c.height));
        // This engine is fed nothing and has no sink; it only tells the target size. run_engine
        // makes a new one for each feed.
        ScaleEngine::Params p;
        p.srcWidth = s.width;
        p.srcHeight = s.height;
        p.scaleX = p.scaleY = c.scale;
        p.wholeFactor = c.whole;
        auto engine = ScaleEngine::create(p);
        ASSERT_TRUE(engine);
        const int dstW = engine->dstWidth();
        const int dstH = engine->dstHeight();
        // A whole factor is used as it is, while a ratio is recomputed from the rounded size: 700
        // lines at 300 make 3 rows of 233.33 lines.
        const double sx = c.whole ? c.scale : static_cast<double>(s.width) / dstW;
        const double sy = c.whole ? c.scale : static_cast<double>(s.height) / dstH;
        const auto expected = box_filter(s, sx, sy, dstW, dstH, c.step, c.whole);
        EXPECT_EQ(run_engine(s, c.scale, c.whole, c.step, nullptr, Feed::Bytes).bytes, expected);
        EXPECT_EQ(run_engine(s, c.scale, c.whole, c.step, nullptr, Feed::Words).bytes, expected);
    }
}

TEST(ScaleEngine, MediumAndFastQualityReadOneLineInStep)
{
    const Source s = make_source(500, 307, 5);
    for (const double scale : {8.0, 10.5, 33.33}) {
        for (const int quality : {QUALITY_ACCURATE, QUALITY_MEDIUM, QUALITY_FAST}) {
            SCOPED_TRACE(scale);
            SCOPED_TRACE(quality);
            ImageInfo src;
            src.width = s.width;
            src.height = s.height;
            src.xResolution = src.yResolution = 2400;
            src.wordsPerLine = (s.width + 31) / 32;
            src.viewQuality = quality;
            const bool whole = scale == 8.0;
            Collected got;
            ImageInfo target;
            auto scaler = Scaler::create(src, &target, 2400 / scale, whole, &Collected::sink, &got);
            ASSERT_TRUE(scaler);
            // Medium quality reads one line in half the scale, fast quality one in the scale, both
            // cut to whole numbers: 10.5 gives 5 and 10, 33.33 gives 16 and 33.
            const int step = quality == QUALITY_ACCURATE ? 1
                             : quality == QUALITY_MEDIUM ? static_cast<int>(scale * 0.5)
                                                         : static_cast<int>(scale);
            EXPECT_EQ(scaler->engine().step(), step);
            // At width 500 the 16 words take 64 bytes but the pixels only 63, so the last word
            // carries a byte of 0xFF that must not be counted.
            for (int y = 0; y < s.height; ++y) {
                // Band lines: 32-bit words, first pixel most significant.
                const auto words = line_words(s.packed_line(y), static_cast<size_t>(src.wordsPerLine));
                ASSERT_EQ(scaler->feed(words.data()), 1);
            }
            ASSERT_EQ(scaler->finish(), 1);
            const int dstW = target.width;
            const int dstH = target.height;
            const double sx = whole ? scale : static_cast<double>(s.width) / dstW;
            const double sy = whole ? scale : static_cast<double>(s.height) / dstH;
            EXPECT_EQ(got.bytes, box_filter(s, sx, sy, dstW, dstH, step, whole));
        }
    }
}

TEST(ScaleEngine, FastQualityIgnoresTheSkippedLines)
{
    // Scale 8 at fast quality reads line 7 of each row only.
    Source s{64, 16, std::vector<uint8_t>(64 * 16, 0)};
    for (int x = 0; x < 64; ++x)
        s.pixels[3 * 64 + x] = 1;
    const Collected got = run_engine(s, 8, true, 8);
    EXPECT_EQ(got.bytes, std::vector<uint8_t>(16, 0));
}

TEST(ScaleEngine, FullAndHalfSetAreas)
{
    Source full{32, 4, std::vector<uint8_t>(32 * 4, 1)};
    EXPECT_EQ(run_engine(full, 4, true, 1).bytes, std::vector<uint8_t>(8, 255));
    Source half = full;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 32; x += 2)
            half.pixels[static_cast<size_t>(y) * 32 + x] = 0;
    // Every second column is cleared, so 8 of the 16 pixels in an area are set: 255 * 8 / 16 =
    // 127.5, cut to 127.
    EXPECT_EQ(run_engine(half, 4, true, 1).bytes, std::vector<uint8_t>(8, 127));
}

TEST(ScaleEngine, EightBitSourcesAreAveraged)
{
    const int w = 203, h = 77;
    std::vector<uint8_t> samples(static_cast<size_t>(w) * h);
    std::mt19937 rng(3);
    for (auto& v : samples)
        v = static_cast<uint8_t>(rng());
    Collected got;
    ScaleEngine::Params p;
    p.srcWidth = w;
    p.srcHeight = h;
    p.scaleX = p.scaleY = 8;
    p.bilevel = false;
    p.step = 8;  // ignored for 8-bit sources
    p.sink = &Collected::sink;
    p.sinkContext = &got;
    auto engine = ScaleEngine::create(p);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->step(), 1);
    for (int y = 0; y < h; ++y)
        ASSERT_EQ(engine->feed(samples.data() + static_cast<size_t>(y) * w), 1);
    ASSERT_EQ(engine->finish(), 1);
    const int dstW = engine->dstWidth(), dstH = engine->dstHeight();
    // 203 / 8 rounds up to 26 columns and 77 / 8 to 10 rows, so an area is about 7.81 by 7.7
    // samples.
    const double sx = static_cast<double>(w) / dstW, sy = static_cast<double>(h) / dstH;
    std::vector<uint8_t> expected;
    int top = 0;
    for (int r = 0; r < dstH; ++r) {
        const int bottom = static_cast<int>(round_half_up((r + 1) * sy)) - 1;
        int start = 0;
        for (int i = 0; i < dstW; ++i) {
            const int end = i == dstW - 1 ? w - 1 : static_cast<int>(round_half_up((i + 1) * sx)) - 1;
            uint64_t sum = 0;
            for (int y = top; y <= bottom; ++y)
                for (int x = start; x <= end; ++x)
                    sum += samples[static_cast<size_t>(y) * w + x];
            // Here the divisor is the number of samples really covered, and the average is cut,
            // not rounded.
            expected.push_back(static_cast<uint8_t>(sum / (static_cast<uint64_t>(end - start + 1) * (bottom - top + 1))));
            start = end + 1;
        }
        top = bottom + 1;
    }
    EXPECT_EQ(got.bytes, expected);
}

TEST(ScaleEngine, SpansAndTheTargetDescription)
{
    ScaleEngine::Params p;
    p.srcWidth = 100;
    p.srcHeight = 10;
    p.scaleX = p.scaleY = 4;
    p.wholeFactor = true;
    auto engine = ScaleEngine::create(p);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->dstWidth(), 25);
    EXPECT_EQ(engine->dstHeight(), 3);

    ImageInfo src;
    src.width = 19843;
    src.height = 28063;
    src.xResolution = src.yResolution = 2400;
    src.leftMargin = 100;
    src.wordsPerLine = (src.width + 31) / 32;
    ImageInfo t;
    auto whole = Scaler::create(src, &t, 72, true, nullptr, nullptr);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->engine().scaleX(), 32);  // (33.3 + 4) down to a multiple of 8
    EXPECT_EQ(t.width, (19843 + 31) / 32);
    // The resolution follows from the factor chosen, not from the 72 requested: 2400 / 32 = 75.
    EXPECT_EQ(t.xResolution, 75);
    // The margin shrinks by the same factor and loses its fraction: 100 / 32 = 3.125 gives 3.
    EXPECT_EQ(t.leftMargin, 3);
    EXPECT_EQ(t.bits, 8);
    EXPECT_EQ(t.samples, 1);
    // Four 8-bit pixels fit in a 32-bit word, so a width of 621 needs 156 words.
    EXPECT_EQ(t.wordsPerLine, (t.width + 3) / 4);
    EXPECT_EQ(t.rowsPerBand, t.height);
    auto ratio = Scaler::create(src, &t, 72, false, nullptr, nullptr);
    ASSERT_TRUE(ratio);
    // A ratio keeps the requested resolution: 19843 / 33.33 = 595.3, rounded up to 596.
    EXPECT_EQ(t.width, static_cast<int>(std::ceil(19843 / (2400.0 / 72))));
    EXPECT_EQ(t.xResolution, 72);

    // Both refusals start from the accepted parameters with one value spoiled, so nothing else can
    // be the cause: first a scale below 1, then an empty width.
    ScaleEngine::Params bad = p;
    bad.scaleX = 0.5;
    EXPECT_FALSE(ScaleEngine::create(bad));
    bad = p;
    bad.srcWidth = 0;
    EXPECT_FALSE(ScaleEngine::create(bad));
}

TEST(ScaleEngine, ASinkThatRefusesFailsTheFeed)
{
    ScaleEngine::Params p;
    p.srcWidth = 16;
    p.srcHeight = 4;
    p.scaleX = p.scaleY = 2;
    p.wholeFactor = true;
    p.sink = [](int32_t, int32_t, const uint8_t*, void*) { return 0; };
    auto engine = ScaleEngine::create(p);
    ASSERT_TRUE(engine);
    const uint8_t line[8] = {};
    // A row needs two lines, so the first feed does not reach the sink and succeeds. The second
    // completes the row, and the sink's 0 comes back as the result.
    EXPECT_EQ(engine->feed(line), 1);
    EXPECT_EQ(engine->feed(line), 0);
}

// The numpy reference script kept beside the tests, run on the same sources by Debian's
// interpreter (the one python3-numpy serves).
std::vector<uint8_t> numpy_reference(const Source& s, double scale, int step, bool whole)
{
    // The process id keeps test programs running at the same time from writing to each other's
    // input.
    const std::filesystem::path input = std::filesystem::temp_directory_path() /
                                        ("vq-scale-reference-" + std::to_string(::getpid()) + ".in");
    {
        // The inner block closes the stream and so writes out its buffer before the script opens
        // the file.
        std::ofstream out(input, std::ios::binary);
        // A text line with the sizes, both scales, the step and the whole-factor flag comes first,
        // then the raw pixels, one byte each.
        out << s.width << ' ' << s.height << ' ' << scale << ' ' << scale << ' ' << step << ' ' << (whole ? 1 : 0)
            << '\n';
        out.write(reinterpret_cast<const char*>(s.pixels.data()), static_cast<std::streamsize>(s.pixels.size()));
    }
    std::string command = "/usr/bin/python3 '";
    command += SCALE_REFERENCE_SCRIPT;
    command += "' < '";
    command += input.string();
    command += "'";
    std::vector<uint8_t> result;
    // If the script cannot be started or prints nothing, the result is empty and the caller's
    // comparison fails.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
            result.insert(result.end(), chunk, chunk + n);
        ::pclose(p);
    }
    std::filesystem::remove(input);
    return result;
}

TEST(ScaleEngine, TheNumpyReferenceAgrees)
{
    // Numpy is probed first, because without it the script's empty answer would look like a wrong
    // result of the engine.
    if (std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0)
        VQ_PEER_MISSING("python3 with numpy");
    const Source s = make_source(613, 157, 21);
    // The larger steps match fast quality (32 at 32, 33 at 33.33) and medium quality (24 at 48, 4
    // at 9.7), so skipped lines are compared as well.
    const struct {
        double scale;
        bool whole;
        int step;
    } cases[] = {{2, true, 1}, {12, true, 1}, {32, true, 32}, {48, true, 24}, {3.3, false, 1}, {9.7, false, 4},
                 {33.33, false, 33}, {27.5, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        const Collected got = run_engine(s, c.scale, c.whole, c.step);
        EXPECT_EQ(got.bytes, numpy_reference(s, c.scale, c.step, c.whole));
    }
}

}  // namespace
}  // namespace vq::sheetbank
