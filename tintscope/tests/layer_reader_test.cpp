// The layer reader: formats, addressing, the band cache and damaged files.
#include <tiffio.h>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <fstream>

#include "separation_fixture.h"
#include "tintscope/layer_reader.h"

namespace vq::tintscope::test {
namespace {

// Checks how a layer file becomes pixel values, first through the channel tables alone and then
// through readers on real TIFF files. A reader is used in a fixed order: Open takes the file and
// its properties, SetMemoryBudget may then limit the cache, Start begins the reading, and pixels
// are asked for after that. Pixels come from bands of lines held in a limited number of buffers,
// so later tests count the buffers and the reads. The last ones damage, shorten or oversize files
// and expect a refusal or absent pixels, never a hang.
TEST(ChannelOrderTest, TablesGiveTheirCodesAndDepths)
{
    // Three-channel orders have codes 1 to 6 and four-channel ones 7 to 18. An order without a
    // code, such as 4, 3, 2, 1, or one that repeats a number gives 0. Type 6 gives 7 whatever its
    // values are.
    const struct {
        int type;
        int32_t values[4];
        int code;
    } orders[] = {{1, {0, 0, 0, 0}, 0},  {3, {1, 2, 3, 0}, 1},  {3, {3, 1, 2, 0}, 2},  {3, {2, 3, 1, 0}, 3},
                  {3, {1, 3, 2, 0}, 4},  {3, {3, 2, 1, 0}, 5},  {3, {2, 1, 3, 0}, 6},  {3, {1, 1, 1, 0}, 0},
                  {4, {1, 2, 3, 4}, 7},  {4, {1, 2, 4, 3}, 8},  {4, {2, 1, 3, 4}, 9},  {4, {2, 1, 4, 3}, 10},
                  {4, {3, 1, 2, 4}, 11}, {4, {3, 1, 4, 2}, 12}, {4, {4, 1, 2, 3}, 13}, {4, {4, 1, 3, 2}, 14},
                  {4, {2, 3, 1, 4}, 15}, {4, {2, 3, 4, 1}, 16}, {4, {3, 2, 1, 4}, 17}, {4, {3, 2, 4, 1}, 18},
                  {4, {4, 3, 2, 1}, 0},  {6, {0, 0, 0, 0}, 7},  {5, {1, 2, 3, 0}, 0}};
    for (const auto& c : orders)
        EXPECT_EQ(ChannelOrder(c.type, c.values), c.code) << c.type << ": " << c.values[0] << c.values[1] << c.values[2];

    // A depth of 0 means the format is not accepted. Type 3 adds up three channels, 8 + 8 + 8 =
    // 24, and ignores the fourth entry. Types 3 and 4 need each channel number once, but not a
    // coded order: 4, 3, 2, 1 has order code 0 and still gives 32.
    const struct {
        int type;
        int32_t bits[4];
        int32_t values[4];
        int depth;
    } depths[] = {{1, {1, 0, 0, 0}, {0, 0, 0, 65535}, 1},    {2, {8, 0, 0, 0}, {0, 0, 0, 65535}, 8},
                  {2, {16, 0, 0, 0}, {0, 0, 0, 0}, 0},       {3, {8, 8, 8, 8}, {1, 2, 3, 0}, 24},
                  {3, {8, 8, 8, 8}, {3, 1, 2, 0}, 24},       {3, {8, 8, 8, 8}, {1, 1, 3, 0}, 0},
                  {3, {8, 8, 8, 8}, {0, 2, 3, 0}, 0},        {3, {-6, -6, -6, 0}, {0, 0, 0, 65535}, 8},
                  {3, {16, 16, 16, 0}, {1, 2, 3, 0}, 0},     {4, {8, 8, 8, 8}, {1, 2, 3, 4}, 32},
                  {4, {8, 8, 8, 8}, {4, 3, 2, 1}, 32},       {4, {8, 8, 8, 8}, {1, 2, 3, 5}, 0},
                  {4, {8, 8, 8, 8}, {-1, 2, 3, 4}, 0},       {6, {1, 1, 1, 1}, {1, 2, 3, 4}, 4},
                  {6, {8, 8, 8, 8}, {1, 2, 3, 4}, 32},       {6, {-1, 1, 1, 3}, {1, 2, 3, 4}, 0},
                  {5, {8, 8, 8, 8}, {1, 2, 3, 0}, 0},        {7, {8, 0, 0, 0}, {0, 0, 0, 0}, 0},
                  {1, {-8, 0, 0, 0}, {0, 0, 0, 0}, 0}};
    for (const auto& c : depths)
        EXPECT_EQ(PixelDepth(c.type, c.bits, c.values), c.depth) << c.type << ": " << c.bits[0] << " " << c.values[0];
}

TEST(ChannelOrderTest, ChannelsLandWhereTheirNumbersSay)
{
    const uint8_t bytes[4] = {0x10, 0x20, 0x30, 0x40};
    const int32_t rotated[4] = {3, 1, 2, 0};
    // Entry i is the channel number of byte i, and channel 1 goes to the low byte. With 3, 1, 2
    // the byte 0x10 moves to the top, 0x20 to the bottom and 0x30 between them.
    EXPECT_EQ(PackChannels24(bytes, rotated), 0x20u + 0x30u * 256 + 0x10u * 65536);
    const int32_t plain[4] = {1, 2, 3, 4};
    // Four channels are packed the other way round, with channel 1 in the top byte.
    EXPECT_EQ(PackChannels32(bytes, plain), 0x10203040u);
    const int32_t reversed[4] = {4, 3, 2, 1};
    EXPECT_EQ(PackChannels32(bytes, reversed), 0x40302010u);
    const int32_t broken[4] = {9, 9, 9, 9};  // an unknown table reads as the plain order
    EXPECT_EQ(PackChannels32(bytes, broken), 0x10203040u);
}

class LayerReaderTest : public SeparationTest {};

// Every pixel of a plate as the reader reports it, in both byte orders and with a width
// that is no multiple of 8 (the line is the harness's band line).
TEST_F(LayerReaderTest, PixelsOfGrayAndBilevelPlatesInBothByteOrders)
{
    for (const int bits : {1, 8})
        for (const bool big : {false, true})
            for (const uint32_t rows : {0u, 7u}) {
                SCOPED_TRACE(std::to_string(bits) + (big ? " big" : " little") + " rows " + std::to_string(rows));
                // 37 pixels at 1 bit take five bytes with three bits unused, and 29 lines in
                // strips of 7 leave a last strip of a single line.
                const Plate plate = RandomPlate(37, 29, bits, 3);
                FileOptions options;
                options.bigEndian = big;
                options.rowsPerStrip = rows;
                // CCITT group 4 codes only bilevel images, so the 8-bit plates use LZW.
                options.compression = bits == 1 ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW;
                CLayerReader reader;
                ASSERT_TRUE(reader.Open(Write("p.tif", plate, options).string()));
                EXPECT_EQ(reader.Depth(), bits);
                EXPECT_EQ(reader.Width(), 37);
                // A line may be longer than its pixels need, so only the lower bound is checked: 5
                // bytes at 1 bit, 37 at 8 bits.
                EXPECT_GE(reader.LineBytes(), size_t((37 * bits + 7) / 8));
                ASSERT_TRUE(reader.Start(Collect()));
                for (int y = 0; y < plate.height; ++y)
                    for (int x = 0; x < plate.width; ++x) {
                        uint32_t v = 0;
                        // ASSERT ends the test at the first wrong pixel, where EXPECT could report
                        // all 1073 of them.
                        ASSERT_TRUE(reader.PixelValue(x, y, v)) << x << "," << y;
                        ASSERT_EQ(v, plate.At(x, y)) << x << "," << y;
                    }
                uint32_t v = 0;
                // Column 37 is one past the end and line -1 lies above the image; both must fail
                // and not read a neighbouring line.
                EXPECT_FALSE(reader.PixelValue(37, 0, v));
                EXPECT_FALSE(reader.PixelValue(0, -1, v));
            }
}

TEST_F(LayerReaderTest, BitNineIsByteOneBitSix)
{
    Plate plate = SolidPlate(16, 2, 1, 0);
    plate.levels[9] = 1;
    CLayerReader reader;
    ASSERT_TRUE(reader.Open(Write("bit.tif", plate).string()));
    ASSERT_TRUE(reader.Start({}));
    int bit = -1;
    const uint8_t* first = reader.PixelAddress(0, 0, &bit);
    // The pointer is compared and a neighbour of it is read below, so a null one has to end the
    // test here.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(bit, 7);
    const uint8_t* ninth = reader.PixelAddress(9, 0, &bit);
    // Pixels fill a byte from the top bit down: 9 / 8 = 1 gives the byte, 7 - 9 % 8 = 6 the bit,
    // and a mask of 1 << 6 is 0x40.
    EXPECT_EQ(ninth, first + 1);
    EXPECT_EQ(bit, 6);
    EXPECT_EQ(*ninth, 0x40);
}

TEST_F(LayerReaderTest, ColourAndCmykFilesInterleavedAndPlanar)
{
    const int w = 11, h = 5;
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big" : "little");
        harness::testing::TiffImage rgb;
        rgb.width = w;
        rgb.height = h;
        rgb.bitsPerSample = 8;
        rgb.samplesPerPixel = 3;
        rgb.photometric = PHOTOMETRIC_RGB;
        rgb.compression = COMPRESSION_NONE;
        for (int i = 0; i < w * h * 3; ++i)
            rgb.rows.push_back(uint8_t(i * 7));
        harness::testing::TiffImage cmyk = rgb;
        cmyk.samplesPerPixel = 4;
        cmyk.photometric = PHOTOMETRIC_SEPARATED;
        cmyk.rows.clear();
        for (int i = 0; i < w * h * 4; ++i)
            cmyk.rows.push_back(uint8_t(i * 5 + 1));
        harness::testing::TiffImage planar = cmyk;
        planar.planar = PLANARCONFIG_SEPARATE;
        harness::testing::TiffImage bits = planar;
        bits.bitsPerSample = 1;
        bits.rows.clear();
        // 11 pixels at 1 bit need two bytes a line, hence 2 bytes times 5 lines times 4 planes.
        for (int i = 0; i < 2 * h * 4; ++i)
            bits.rows.push_back(uint8_t(0x5A ^ (i * 37)));

        // One reader serves all four files. Open replaces the file before it, and Start is needed
        // again after each Open.
        CLayerReader r;
        ASSERT_TRUE(r.Open(WriteImage("rgb.tif", rgb, big).string()));
        ASSERT_TRUE(r.Start({}));
        EXPECT_EQ(r.Depth(), 24);
        EXPECT_EQ(r.OrderCode(), 1);
        uint32_t v = 0;
        ASSERT_TRUE(r.PixelValue(3, 2, v));
        const uint8_t* px = rgb.rows.data() + (2 * w + 3) * 3;
        // In 24 bits the first channel is the low byte; in the 32-bit value below it is the top
        // byte.
        EXPECT_EQ(v, px[0] | px[1] << 8 | px[2] << 16);

        ASSERT_TRUE(r.Open(WriteImage("cmyk.tif", cmyk, big).string()));
        ASSERT_TRUE(r.Start({}));
        EXPECT_EQ(r.Depth(), 32);
        ASSERT_TRUE(r.PixelValue(4, 1, v));
        const uint8_t* q = cmyk.rows.data() + (1 * w + 4) * 4;
        EXPECT_EQ(v, uint32_t(q[0]) << 24 | q[1] << 16 | q[2] << 8 | q[3]);

        ASSERT_TRUE(r.Open(WriteImage("planar.tif", planar, big).string()));
        ASSERT_TRUE(r.Start({}));
        EXPECT_EQ(r.Depth(), 32);
        EXPECT_EQ(r.Planes(), 4);
        ASSERT_TRUE(r.PixelValue(4, 1, v));
        // The planes lie one after another, w * h bytes each. The reader has to gather one byte
        // from each and give the same packing as for the interleaved file.
        uint32_t want = 0;
        for (int p = 0; p < 4; ++p)
            want = want << 8 | planar.rows[size_t(p * h * w + 1 * w + 4)];
        EXPECT_EQ(v, want);

        ASSERT_TRUE(r.Open(WriteImage("bits.tif", bits, big).string()));
        ASSERT_TRUE(r.Start({}));
        EXPECT_EQ(r.Depth(), 4);
        // The row cursor walks the four planes' bits together.
        r.SetRowRect({0, 3, w, 4});
        for (int x = 0; x < w; ++x) {
            unsigned expected = 0;
            for (int p = 0; p < 4; ++p)
                expected = expected << 1 | ((bits.rows[size_t((p * h + 3) * 2 + x / 8)] >> (7 - x % 8)) & 1);
            EXPECT_EQ(r.NextPixel(), expected) << x;
            ASSERT_TRUE(r.PixelValue(x, 3, v));
            EXPECT_EQ(v, expected) << x;
        }
    }
}

TEST_F(LayerReaderTest, ReducedViewOpensAsImageOne)
{
    const Plate page = RandomPlate(64, 48, 1, 5);
    const Plate view = RandomPlate(16, 12, 8, 6);
    // The view goes into the same file as a second, smaller image with its own depth and content,
    // so image 1 cannot be mistaken for the page.
    const fs::path path = Write("view.tif", page, {}, &view);
    CLayerReader r;
    ASSERT_TRUE(r.Open(path.string(), 0));
    EXPECT_TRUE(r.HasViewImage());
    EXPECT_EQ(r.Width(), 64);
    ASSERT_TRUE(r.Open(path.string(), 1));
    EXPECT_EQ(r.Width(), 16);
    EXPECT_EQ(r.Depth(), 8);
    ASSERT_TRUE(r.Start({}));
    uint32_t v = 0;
    ASSERT_TRUE(r.PixelValue(5, 7, v));
    EXPECT_EQ(v, view.At(5, 7));
}

TEST_F(LayerReaderTest, NamesAndResolutions)
{
    FileOptions o;
    o.colorName = "Gold";
    o.pageName = "3. Flyer(Gold)";
    CLayerReader r;
    ASSERT_TRUE(r.Open(Write("gold.tif", SolidPlate(8, 8, 1, 0), o).string()));
    EXPECT_EQ(r.ColorName(), "Gold");
    EXPECT_EQ(r.JobName(), "3. Flyer(Gold)");
    EXPECT_DOUBLE_EQ(r.XResolution(), 300.0);
    EXPECT_TRUE(r.IsEnabled());
    // SetEnabled returns whether the state changed, so the same call a second time gives false.
    EXPECT_TRUE(r.SetEnabled(false));
    EXPECT_FALSE(r.SetEnabled(false));
    ASSERT_TRUE(r.Start({}));
    // The start value 7 shows that the call itself writes the 0.
    uint32_t v = 7;
    EXPECT_TRUE(r.PixelValue(0, 0, v));  // a disabled layer reads 0
    EXPECT_EQ(v, 0u);

    // A reader that has opened nothing still answers, with a default colour name and no file.
    CLayerReader none;
    EXPECT_EQ(none.ColorName(), "Unknown");
    EXPECT_FALSE(none.HasPageFile());
    EXPECT_FALSE(none.SetEnabled(true));
}

TEST_F(LayerReaderTest, OneBandFileUsesOneBuffer)
{
    FileOptions o;
    o.compression = COMPRESSION_LZW;  // libtiff would chop an uncompressed strip on reading
    CLayerReader r;
    ASSERT_TRUE(r.Open(Write("one.tif", RandomPlate(40, 900, 8, 1), o).string()));
    ASSERT_TRUE(r.Start({}));
    // The whole image is one band, so a second buffer would have nothing to hold.
    EXPECT_EQ(r.CacheSlots(), 1);
}

// The bands that cover the work area's lines, plus one (without a screen the work area is
// 800 x 600; the tests' offscreen screen has its own).
TEST_F(LayerReaderTest, BandCountCoversTheWorkAreaPlusOne)
{
    FileOptions o;
    // 2000 lines in strips of 10 make 200 bands, far more than a usual screen height needs, so the
    // work area sets the count here.
    o.rowsPerStrip = 10;
    CLayerReader r;
    ASSERT_TRUE(r.Open(Write("tall.tif", SolidPlate(16, 2000, 1, 0), o).string()));
    ASSERT_TRUE(r.Start({}));
    // The primary screen may only be asked for when the application object is a GUI one. The cast
    // gives null for another kind and for no application at all.
    QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
    const int workArea = screen ? screen->availableGeometry().height() : 600;
    // The division rounds up: 600 lines need 60 bands, and one more makes 61.
    EXPECT_EQ(r.CacheSlots(), (workArea + 9) / 10 + 1);

    CLayerReader small;
    ASSERT_TRUE(small.Open(Write("short.tif", SolidPlate(16, 45, 1, 0), o).string()));
    ASSERT_TRUE(small.Start({}));
    // 45 lines in strips of 10 are five bands, the last half full, and that caps the count.
    EXPECT_EQ(small.CacheSlots(), 5);  // never more than the image's bands
}

TEST_F(LayerReaderTest, LeastRecentlyUsedBandIsReadAgain)
{
    const Plate plate = RandomPlate(24, 64, 8, 9);
    FileOptions o;
    o.rowsPerStrip = 8;
    CLayerReader r;
    ASSERT_TRUE(r.Open(Write("lru.tif", plate, o).string()));
    // The budget depends on the line size, which is known only after Open, and has to be set
    // before Start. Two bands of 8 lines fit, while the image has eight.
    r.SetMemoryBudget(2 * r.LineBytes() * 8);
    ASSERT_TRUE(r.Start({}));
    ASSERT_EQ(r.CacheSlots(), 2);
    uint32_t v = 0;
    for (int band = 0; band < 8; ++band) {
        ASSERT_TRUE(r.PixelValue(3, band * 8 + 2, v));
        EXPECT_EQ(v, plate.At(3, band * 8 + 2));
    }
    const int reads = r.BandReads();
    EXPECT_EQ(reads, 8);
    ASSERT_TRUE(r.PixelValue(1, 63, v));  // the last band is still there
    EXPECT_EQ(r.BandReads(), reads);
    ASSERT_TRUE(r.PixelValue(1, 1, v));  // the first is read again
    EXPECT_EQ(v, plate.At(1, 1));
    EXPECT_EQ(r.BandReads(), reads + 1);
    // Scrolling back up and down again goes on working once the reader reached the end.
    for (int y = 63; y >= 0; y -= 5) {
        ASSERT_TRUE(r.PixelValue(20, y, v)) << y;
        EXPECT_EQ(v, plate.At(20, y)) << y;
    }
}

TEST_F(LayerReaderTest, CloseEndsAReaderWaitingForRequests)
{
    FileOptions o;
    o.rowsPerStrip = 4;
    const fs::path path = Write("wait.tif", RandomPlate(16, 400, 8, 2), o);
    // Whether the reader is already waiting when Close comes is a matter of timing, so the
    // sequence is repeated 20 times.
    for (int i = 0; i < 20; ++i) {
        CLayerReader r;
        ASSERT_TRUE(r.Open(path.string()));
        // 400 lines in strips of 4 are 100 bands, and only 3 fit the budget. The reader therefore
        // cannot finish by holding them all.
        r.SetMemoryBudget(3 * r.LineBytes() * 4);
        ASSERT_TRUE(r.Start({}));
        uint32_t v = 0;
        ASSERT_TRUE(r.PixelValue(0, 399, v));
        // Close has to return even though nobody will ask for another band; if it did not, the
        // test would hang here.
        r.Close();
        EXPECT_FALSE(r.HasPageFile());
    }
}

// Strip offsets of a file, from libtiff.
std::vector<std::pair<uint64_t, uint64_t>> Strips(const fs::path& path)
{
    std::vector<std::pair<uint64_t, uint64_t>> strips;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
        strips.emplace_back(TIFFGetStrileOffset(tif, s), TIFFGetStrileByteCount(tif, s));
    TIFFClose(tif);
    return strips;
}

// A damaged strip fails its band (its pixels read as absent, at once and every time after);
// the bands around it still read.
TEST_F(LayerReaderTest, DamagedStripFailsItsBandWithoutHanging)
{
    const Plate plate = RandomPlate(32, 40, 8, 4);
    FileOptions o;
    o.rowsPerStrip = 8;
    o.compression = COMPRESSION_LZW;
    const fs::path path = Write("damaged.tif", plate, o);
    const auto strips = Strips(path);
    ASSERT_EQ(strips.size(), 5u);
    {
        // Opening for both reading and writing keeps the content; writing alone would empty the
        // file.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(strips[2].first));
        const std::string junk(size_t(strips[2].second), '\xFF');
        f.write(junk.data(), std::streamsize(junk.size()));
    }
    // With two buffers the bands push each other out, while with five the whole image fits. The
    // failure has to hold in both cases.
    for (const size_t budgetBands : {size_t{2}, size_t{5}}) {
        CLayerReader r;
        ASSERT_TRUE(r.Open(path.string()));
        r.SetMemoryBudget(budgetBands * r.LineBytes() * 8);
        ASSERT_TRUE(r.Start({}));
        uint32_t v = 0;
        EXPECT_FALSE(r.PixelValue(0, 17, v));
        EXPECT_FALSE(r.PixelValue(5, 20, v));
        // These lines lie in bands 0, 1, 4 and 3, on both sides of the damaged one and out of
        // order.
        for (const int y : {0, 9, 39, 25}) {
            ASSERT_TRUE(r.PixelValue(4, y, v)) << y;
            EXPECT_EQ(v, plate.At(4, y)) << y;
        }
        // Asked again after the other bands were read, the damaged one must still fail and not
        // show what another band left in a buffer.
        EXPECT_FALSE(r.PixelValue(0, 23, v));
    }
}

TEST_F(LayerReaderTest, TruncatedFileIsRefusedOrReadsAbsent)
{
    const Plate plate = RandomPlate(64, 64, 8, 8);
    FileOptions o;
    o.rowsPerStrip = 8;
    const fs::path path = Write("cut.tif", plate, o);
    const auto size = fs::file_size(path);
    // The lengths range from a file missing half its data, through ones cut near the start, to an
    // empty file.
    for (const auto keep : {size / 2, size_t{200}, size_t{12}, size_t{0}}) {
        SCOPED_TRACE(keep);
        // Each length gets its own name, because copy_file fails when the target exists.
        const fs::path cut = dir / ("cut" + std::to_string(keep) + ".tif");
        fs::copy_file(path, cut);
        fs::resize_file(cut, keep);
        CLayerReader r;
        if (!r.Open(cut.string()))
            continue;  // refused outright
        ASSERT_TRUE(r.Start({}));
        uint32_t v = 0;
        for (int y = 0; y < 64; y += 8)
            r.PixelValue(0, y, v);
        EXPECT_FALSE(r.PixelValue(0, 63, v));
    }
}

// A file whose one strip is a huge blank page: its band is refused with the message, no
// memory is committed for it, and nothing reads.
TEST_F(LayerReaderTest, BandTooLargeIsRefusedWithTheMessage)
{
    const fs::path path = dir / "huge.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // A line takes 120000 / 8 = 15000 bytes, and 90000 of them in a single strip make the
    // 1350000000 bytes of the message.
    const uint32_t width = 120000, height = 90000;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    // With MINISWHITE a zero bit is white. Blank lines shrink to almost nothing under group 4, so
    // the file stays small although its band is huge.
    std::vector<uint8_t> row(width / 8, 0);
    for (uint32_t y = 0; y < height; ++y)
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
    TIFFClose(tif);
    CLayerReader r;
    // Open succeeds, as the format is a valid one; the refusal comes only from Start, where the
    // band needs its memory.
    ASSERT_TRUE(r.Open(path.string()));
    EXPECT_FALSE(r.Start(Collect()));
    EXPECT_EQ(warnings, (std::vector<std::string>{"Warning: Memory allocation error: 1350000000 bytes"}));
    uint32_t v = 0;
    EXPECT_FALSE(r.PixelValue(0, 0, v));
}

TEST_F(LayerReaderTest, FilesThatAreNoSeparationAreRefused)
{
    CLayerReader r;
    EXPECT_FALSE(r.Open((dir / "missing.tif").string()));
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the reader opens it.
    std::ofstream(dir / "text.tif") << "not a tiff at all";
    EXPECT_FALSE(r.Open((dir / "text.tif").string()));
    harness::testing::TiffImage sixteen;
    sixteen.width = 4;
    sixteen.height = 4;
    sixteen.bitsPerSample = 16;
    sixteen.compression = COMPRESSION_NONE;
    // Four pixels of two bytes make 8 bytes a line, for 4 lines. The file is well formed and is
    // refused only for its 16 bits per sample.
    sixteen.rows.assign(4 * 8, 0);
    EXPECT_FALSE(r.Open(WriteImage("sixteen.tif", sixteen).string()));
    // After a failed Open the reader holds no file.
    EXPECT_FALSE(r.HasPageFile());
}

}  // namespace
}  // namespace vq::tintscope::test
