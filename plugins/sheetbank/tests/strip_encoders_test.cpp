/*
 * Checks two strip encoders, G4 for very wide 1-bit pages and PackBits, by running them against
 * libtiff and against hand-worked bytes. The encoders get a write function and a pointer, so the
 * tests collect output in memory or make writes fail on demand. A test creates an encoder, feeds
 * it rows from top to bottom and then calls close(), which finishes the strip; output read before
 * that is incomplete. Test images are built by fixed rules or fixed seeds, so a failure repeats on
 * the next run.
 */
#include "plugins/sheetbank/strip_encoders.h"

#include "temp_folder.h"
#include "tiff_strip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vq::sheetbank {
namespace {

using test::StripImage;
using test::TempFolder;

// A write function into a byte vector; `failAfter` bytes, then it takes nothing more.
struct Sink {
    std::vector<uint8_t> bytes;
    size_t failAfter = SIZE_MAX;
    size_t writes = 0;

    // Has the shape of fwrite: it returns the number of items taken, so a result other than
    // `count` means failure.
    static size_t write(const void* data, size_t size, size_t count, void* file)
    {
        auto* sink = static_cast<Sink*>(file);
        // Counted before the limit check, so refused writes are included.
        ++sink->writes;
        const size_t n = size * count;
        // A write that would pass the limit is refused whole and stores nothing. With failAfter =
        // 0 even a single byte fails.
        if (sink->bytes.size() + n > sink->failAfter)
            return 0;
        const auto* p = static_cast<const uint8_t*>(data);
        sink->bytes.insert(sink->bytes.end(), p, p + n);
        return count;
    }
};

// Rows of 1-bit pixels, 1 = black.
class Bitmap {
public:
    // Rows are padded to whole bytes: 70,001 pixels take 8,751 bytes, leaving 7 unused bits that
    // stay 0.
    Bitmap(uint32_t width, uint32_t height) : width_(width), height_(height), stride_((width + 7) / 8),
        bits_(static_cast<size_t>(stride_) * height, 0) {}
    // Blackens the half-open range [from, to) of row y, which must exist. An end beyond the width
    // is clipped, which keeps the padding bits 0 for whole-byte comparisons. The leftmost pixel is
    // the highest bit: x = 10 sets 0x20 in byte 1.
    void black(uint32_t y, uint32_t from, uint32_t to)
    {
        for (uint32_t x = from; x < to && x < width_; ++x)
            bits_[static_cast<size_t>(y) * stride_ + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t stride() const { return stride_; }
    const std::vector<uint8_t>& bytes() const { return bits_; }

private:
    uint32_t width_, height_, stride_;
    std::vector<uint8_t> bits_;
};

std::vector<uint8_t> encode_g4(const Bitmap& bitmap)
{
    Sink sink;
    auto encoder = WideG4Encoder::create(G4_BUFFER_SIZE, bitmap.width(), bitmap.stride() * 8, &Sink::write, &sink);
    EXPECT_TRUE(encoder);
    if (!encoder)
        return {};
    // Rows arrive in bands of different sizes, as the writer feeds them.
    uint32_t y = 0;
    // G4 codes each row against the one above, so the encoder has to carry the last row over from
    // one call to the next. Sixteen rows go in as 1, 3 and 12.
    for (uint32_t band : {1u, 3u, 100u}) {
        const uint32_t rows = std::min(band, bitmap.height() - y);
        EXPECT_EQ(encoder->encode(rows, bitmap.bytes().data() + static_cast<size_t>(y) * bitmap.stride()), 0);
        y += rows;
    }
    // Takes what the bands left over. For bitmaps of up to 104 rows that is zero rows, which must
    // also succeed.
    EXPECT_EQ(encoder->encode(bitmap.height() - y, bitmap.bytes().data() + static_cast<size_t>(y) * bitmap.stride()), 0);
    EXPECT_EQ(encoder->close(), 0);
    return sink.bytes;
}

class WideG4Test : public ::testing::Test {
protected:
    // Our strip decodes with libtiff to the bitmap, and equals libtiff's own coding.
    void expect_as_libtiff(const Bitmap& bitmap)
    {
        const StripImage image{bitmap.width(), bitmap.height(), 1, COMPRESSION_CCITTFAX4};
        const auto strip = encode_g4(bitmap);
        EXPECT_EQ(test::tiff_decode_strip(folder / "decode.tif", image, strip), bitmap.bytes());
        EXPECT_EQ(strip, test::tiff_encode_strip(folder / "encode.tif", image, bitmap.bytes()));
    }

    // Google Test builds a new fixture for each test, so tests don't share these files.
    TempFolder folder;
};

TEST_F(WideG4Test, AllWhiteRowsAreOneVerticalCodeEach)
{
    Bitmap bitmap(70'000, 16);
    const auto strip = encode_g4(bitmap);
    // Sixteen V0 codes ("1"), then EOFB: two 12-bit end-of-line codes.
    EXPECT_EQ(strip, (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x10, 0x01}));
    expect_as_libtiff(bitmap);
}

TEST_F(WideG4Test, OneBlackPixelInTheMiddleUsesThe2560MakeUpCode)
{
    Bitmap bitmap(70'000, 3);
    // The white run of 35,000 before the pixel is coded as 13 times 2560, then 1664 and the
    // terminating code 56. The row below is white again and has to pass over this pixel in its
    // reference row.
    bitmap.black(1, 35'000, 35'001);
    expect_as_libtiff(bitmap);
}

TEST_F(WideG4Test, LongRunsAroundTheMakeUpLimits)
{
    Bitmap bitmap(70'001, 8);
    // A terminating code covers 0 to 63, so 2623 is 2560 + 63, while 2624 needs 2560 + 64 + 0.
    // 5248 repeats the large code: 2560 + 2560 + 128 + 0.
    const uint32_t runs[] = {2624, 2623, 2560, 2625, 64, 63, 5248, 1, 2687, 2688, 30000, 7};
    for (uint32_t y = 0; y < bitmap.height(); ++y) {
        uint32_t x = y * 13;
        bool isBlack = y % 2 == 0;
        // Starting at i = y gives each row a different order. Even places in `runs` come out black
        // and odd ones white in every row, so moving a length by one place changes its colour.
        for (size_t i = y; x < bitmap.width(); ++i) {
            const uint32_t run = runs[i % std::size(runs)];
            if (isBlack)
                bitmap.black(y, x, x + run);
            x += run;
            isBlack = !isBlack;
        }
    }
    expect_as_libtiff(bitmap);
}

TEST_F(WideG4Test, ShortRunsAndVerticalEdgesOnAWideRow)
{
    Bitmap bitmap(65'543, 40);
    uint32_t seed = 7;
    for (uint32_t y = 0; y < bitmap.height(); ++y)
        for (uint32_t x = 0; x < bitmap.width();) {
            seed = seed * 1103515245u + 12345u;
            // The first 20 rows get runs of 1 to 9 pixels, dense in edges; later ones reach 300.
            const uint32_t run = 1 + (seed >> 16) % (y < 20 ? 9 : 300);
            // The start moves right by 0 to 3 pixels with the row number. Where that reaches the
            // end of the run, nothing is drawn.
            if ((seed >> 8) & 1)
                bitmap.black(y, x + y % 4, x + run);
            x += run + 1;
        }
    bitmap.black(bitmap.height() - 1, 0, bitmap.width());  // an all-black row to the edge
    expect_as_libtiff(bitmap);
}

TEST_F(WideG4Test, AFailedWriteFailsTheEncodeOrTheClose)
{
    // Each row is a one-pixel checkerboard shifted against the row above, which costs about 3 bits
    // per pixel, or some 26 KB a row. That much output has to leave the buffer during encode(), so
    // the refusal shows there.
    Bitmap bitmap(70'000, 200);
    for (uint32_t y = 0; y < bitmap.height(); ++y)
        for (uint32_t x = y % 2; x < bitmap.width(); x += 2)
            bitmap.black(y, x, x + 1);
    Sink sink;
    sink.failAfter = 0;
    auto encoder = WideG4Encoder::create(G4_BUFFER_SIZE, bitmap.width(), bitmap.stride() * 8, &Sink::write, &sink);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->encode(bitmap.height(), bitmap.bytes().data()), -1);

    Sink quiet;
    quiet.failAfter = 0;
    // One white row is a single bit, so encode() has nothing to send yet. The refused write only
    // shows when close() empties the buffer.
    auto small = WideG4Encoder::create(G4_BUFFER_SIZE, 70'000, 70'000, &Sink::write, &quiet);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->encode(1, std::vector<uint8_t>(70'000 / 8).data()), 0) << "still in the buffer";
    EXPECT_EQ(small->close(), -1);
}

// A header of 0 to 127 announces that many plus one literals; 129 to 255 repeats the next byte 257
// minus header times. So 0x81 is 128 copies, 0xB9 is 72 and 0xFE is 3.
TEST(PackBits, RunsLiteralsAndTheirLimits)
{
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    std::vector<uint8_t> distinct(130);
    for (size_t i = 0; i < distinct.size(); ++i)
        distinct[i] = static_cast<uint8_t>(i);
    // 128 literals, then the last two.
    std::vector<uint8_t> distinctOut(1 + 128 + 3);
    distinctOut[0] = 0x7F;
    std::memcpy(distinctOut.data() + 1, distinct.data(), 128);
    distinctOut[129] = 0x01;
    distinctOut[130] = 128;
    distinctOut[131] = 129;

    const Case cases[] = {
        {std::vector<uint8_t>(200, 0xAB), {0x81, 0xAB, 0xB9, 0xAB}},  // 128 + 72
        {{7, 7, 7}, {0xFE, 7}},
        {{1, 1, 2}, {0x02, 1, 1, 2}},  // a pair stays literal
        {{1, 2, 2, 2, 3}, {0x00, 1, 0xFE, 2, 0x00, 3}},
        {{9}, {0x00, 9}},
        {distinct, distinctOut},
        {std::vector<uint8_t>(129, 0), {0x81, 0, 0x00, 0}},
        // A run that begins inside a word of the literal stretch before it.
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x55, 0x55, 0x55, 0x55, 0x55, 1, 2},
         {0x09, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFC, 0x55, 0x01, 1, 2}},
    };
    for (const Case& c : cases) {
        Sink sink;
        auto encoder = PackBitsEncoder::create(static_cast<uint32_t>(c.in.size()), &Sink::write, &sink);
        ASSERT_TRUE(encoder);
        EXPECT_EQ(encoder->encode(c.in.data()), 0);
        // Compared before close(), since the expected bytes leave out the end marker.
        EXPECT_EQ(sink.bytes, c.out) << "input of " << c.in.size() << " bytes";
        EXPECT_EQ(encoder->close(), 0);
        EXPECT_EQ(sink.bytes.back(), 0x80) << "every strip ends with 0x80";
        EXPECT_EQ(sink.writes, 2u) << "one write per row and one for the end";
    }
}

TEST(PackBits, StripsDecodeWithLibtiff)
{
    TempFolder folder;
    const uint32_t width = 1000, height = 50;  // 8-bit rows
    std::vector<uint8_t> rows(static_cast<size_t>(width) * height);
    uint32_t seed = 3;
    // Fills the image as one long array, so runs cross row ends. The encoder gets one row at a
    // time and must cut them there.
    for (size_t i = 0; i < rows.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t run = 1 + (seed >> 16) % 300;
        const uint8_t value = static_cast<uint8_t>(seed >> 24);
        // Either a constant run, which packs well, or a ramp that wraps at 256 and has to be
        // stored as literals.
        for (size_t k = 0; k < run && i < rows.size(); ++k, ++i)
            rows[i] = (seed & 0x100) ? value : static_cast<uint8_t>(value + k);
    }
    Sink sink;
    auto encoder = PackBitsEncoder::create(width, &Sink::write, &sink);
    ASSERT_TRUE(encoder);
    for (uint32_t y = 0; y < height; ++y)
        ASSERT_EQ(encoder->encode(rows.data() + static_cast<size_t>(y) * width), 0);
    ASSERT_EQ(encoder->close(), 0);
    EXPECT_LT(sink.bytes.size(), rows.size());
    // The strip still carries its final 0x80, which PackBits defines as a no-op.
    const StripImage image{width, height, 8, COMPRESSION_PACKBITS};
    EXPECT_EQ(test::tiff_decode_strip(folder / "packbits.tif", image, sink.bytes), rows);
}

TEST(PackBits, AFailedWriteIsReported)
{
    Sink sink;
    sink.failAfter = 0;
    auto encoder = PackBitsEncoder::create(4, &Sink::write, &sink);
    ASSERT_TRUE(encoder);
    const uint8_t row[4] = {1, 2, 3, 4};
    // Unlike the G4 encoder with its buffer, this one writes within encode(), so even four bytes
    // report the failure at once. close() then fails on its own end marker.
    EXPECT_EQ(encoder->encode(row), -1);
    EXPECT_EQ(encoder->close(), -1);
}

}  // namespace
}  // namespace vq::sheetbank
