// The device-independent bitmap: "BM" files byte by byte, bad files refused before any
// allocation, pixel access, copying with a transparent index, palettes, and agreement
// with QImage's own BMP reader and writer.
#include "shell/base/adib.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/test_support.h"

namespace vq::shell {
namespace {

using vq::platform::test::TempDir;

// Reads four bytes, lowest first, whatever the byte order of the host: 28 00 00 00 gives 40. The
// caller must make sure that at + 3 lies inside the string.
uint32_t le32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// The inverse of le32: overwrites four bytes in place, lowest first, and leaves the length of the
// string alone.
void set32(std::string& s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + i] = static_cast<char>(v >> (8 * i));
}

// A picture whose pixel (x, y) is (x + 10 * y) mod colours, with a grey ramp table.
void fill(CADib& dib, int width, int height, uint32_t colors)
{
    // A failed ASSERT returns from this helper only, so the calling test would go on with an
    // unfilled picture.
    ASSERT_TRUE(dib.Create(width, height, colors));
    for (uint32_t i = 0; i < colors; ++i) {
        // The inner test avoids a division by zero for a one-colour table. Four colours give 0,
        // 85, 170 and 255.
        const auto v = static_cast<uint8_t>(i * 255 / (colors > 1 ? colors - 1 : 1));
        dib.GetHeader()->bmiColors[i] = {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(i), 0};
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            *dib.GetPixelAddress(x, y) = static_cast<uint8_t>((x + 10 * y) % colors);
}

// Serialises the picture to a string, which lets the tests compare whole pictures, headers and
// table included, with one string comparison.
std::string written(CADib& dib)
{
    std::ostringstream out;
    EXPECT_EQ(dib.Write(out), 1);
    return out.str();
}

TEST(ADib, RowsArePaddedToFourBytesAndTheFileLaidOutFieldByField)
{
    CADib dib;
    fill(dib, 10, 3, 256);
    // Ten one-byte pixels are rounded up to the next multiple of four.
    EXPECT_EQ(dib.GetRowSize(), 12u);
    const std::string file = written(dib);
    // File header 14, info header 40, 256 table entries of 4 bytes, and 3 rows of 12 bytes: 1114
    // in all.
    ASSERT_EQ(file.size(), 14u + 40 + 1024 + 36);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(le32(file, 2), 14u + 40 + 1024 + 36);
    EXPECT_EQ(le32(file, 6), 0u);
    EXPECT_EQ(le32(file, 10), 14u + 40 + 1024);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), 10u);
    EXPECT_EQ(le32(file, 22), 3u);
    EXPECT_EQ(static_cast<uint8_t>(file[28]), 8);
    // Colour 1 of the table: blue, green, red, 0.
    EXPECT_EQ(static_cast<uint8_t>(file[54 + 4]), 1);
    EXPECT_EQ(static_cast<uint8_t>(file[54 + 5]), 254);
    EXPECT_EQ(static_cast<uint8_t>(file[54 + 6]), 1);
    // The bottom row comes first: pixel (0, 2) of the top-down picture is 20.
    EXPECT_EQ(static_cast<uint8_t>(file[14 + 40 + 1024]), 20);

    // Reading the file and writing it again must give the same bytes, so nothing is lost on the
    // way, padding included.
    CADib back;
    std::istringstream in(file);
    ASSERT_EQ(back.Read(in), 1);
    EXPECT_EQ(written(back), file);
    RECT rect;
    back.GetRect(&rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, 10);
    EXPECT_EQ(rect.bottom, 3);
}

TEST(ADib, PixelAddressesOnlyInsideAnEightBitPicture)
{
    CADib dib;
    // No picture has been created yet, so even (0, 0) has no address.
    EXPECT_EQ(dib.GetPixelAddress(0, 0), nullptr);
    fill(dib, 5, 4, 16);
    EXPECT_NE(dib.GetPixelAddress(4, 3), nullptr);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {5, 0}, {0, 4}})
        EXPECT_EQ(dib.GetPixelAddress(x, y), nullptr) << x << "," << y;
    // Rows are stored bottom-up, so the top row is the last one in memory: rows of 5 pixels take 8
    // bytes, which puts it 24 bytes into the bits.
    EXPECT_EQ(dib.GetPixelAddress(0, 0), dib.GetBits() + 3 * dib.GetRowSize());
}

TEST(ADib, BadFilesAreRefusedAndLeaveThePictureAsItWas)
{
    CADib good;
    fill(good, 10, 3, 256);
    const std::string file = written(good);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        // Writes two bytes instead of four. The type at 0 and the bit count at 28 are 16-bit
        // fields, and a 32-bit write would also change the file size at 2 or the compression at
        // 30.
        bool sixteen = false;
    };
    // Offsets count from the start of the file. Width 13 is the first that no longer fits, since
    // 11 and 12 still use 12-byte rows, while 13 needs 16 * 3 = 48 bytes and the file has 36.
    // Height 4 also needs 48. Offset 60 falls inside the table, which runs from 54 to 1078, and
    // 0xFFFFFFFD is -3 as a signed height.
    const Case cases[] = {
        {"type", 0, 0x4D43, true},
        {"header size", 14, 12},
        {"colour count above 256", 46, 257},
        {"colour count near 2^32", 46, 0xFFFFFFFF},
        {"file size beyond the file", 2, static_cast<uint32_t>(file.size() + 1)},
        {"file size below the bits offset", 2, 100},
        {"bits offset inside the table", 10, 60},
        {"bits offset beyond the file", 10, 0xFFFFFF00},
        {"width beyond the bits", 18, 13},
        {"height beyond the bits", 22, 4},
        {"huge width", 18, 0x7FFFFFFF},
        {"negative height", 22, 0xFFFFFFFD},
        {"bit count 24", 28, 24, true},
        {"compressed", 30, 1},
    };
    // Damages one field at a time in a fresh copy of a good file, so a refusal can be traced to
    // that field.
    for (const Case& c : cases) {
        std::string bad = file;
        if (c.sixteen) {
            bad[c.at] = static_cast<char>(c.value);
            bad[c.at + 1] = static_cast<char>(c.value >> 8);
        } else {
            set32(bad, c.at, c.value);
        }
        CADib dib;
        // A 2 by 2 picture differs from the file's width of 10, so the width check below shows
        // whether a refused read changed anything.
        fill(dib, 2, 2, 2);
        std::istringstream in(bad);
        EXPECT_EQ(dib.Read(in), 0) << c.what;
        EXPECT_EQ(dib.GetWidth(), 2) << c.what;
    }
    // The cuts fall at an empty file, one byte short of the file header, one byte short of both
    // headers (54 bytes), inside the colour table, and one byte short of the last row.
    for (size_t cut : {size_t{0}, size_t{13}, size_t{53}, size_t{100}, file.size() - 1}) {
        CADib dib;
        std::istringstream in(file.substr(0, cut));
        EXPECT_EQ(dib.Read(in), 0) << cut;
    }
}

TEST(ADib, LoadAndSaveThroughFiles)
{
    TempDir dir;
    CADib dib;
    fill(dib, 7, 2, 4);
    const std::string path = (dir.path() / "a.bmp").string();
    ASSERT_EQ(dib.Save(path.c_str()), 1);
    // An existing file is not replaced.
    EXPECT_EQ(dib.Save(path.c_str()), 0);
    CADib back;
    ASSERT_EQ(back.Load(path.c_str()), 1);
    EXPECT_EQ(written(back), written(dib));
    EXPECT_EQ(back.Load((dir.path() / "missing.bmp").c_str()), 0);
    // The type is right, but the 14 bytes fill just the file header and no info header follows.
    // The temporary stream closes at the end of the statement, so the text is on disk before Load
    // opens it.
    std::ofstream((dir.path() / "junk.bmp").string()) << "BMnot a bitmap";
    EXPECT_EQ(back.Load((dir.path() / "junk.bmp").c_str()), 0);
}

TEST(ADib, CopyToSkipsTheTransparentIndexAndRefusesAreasOutside)
{
    CADib source, target;
    fill(source, 4, 4, 16);  // row y: 10y, 10y+1, ... mod 16; (0, 0) is 0
    ASSERT_TRUE(target.Create(6, 6, 16));
    // 9 occurs nowhere in the source, whose rows start 0, 10, 4 and 14, so a 9 found later is a
    // pixel the copy left alone.
    for (int y = 0; y < 6; ++y)
        std::memset(target.GetPixelAddress(0, y), 9, 6);
    // The corners are inclusive: 1,1 to 3,2 covers three columns and two rows. The next two
    // arguments are the source origin, and the last is the index to skip.
    ASSERT_EQ(source.CopyTo(&target, 1, 1, 3, 2, 0, 0, 0), 1);
    EXPECT_EQ(*target.GetPixelAddress(1, 1), 9);  // source 0: left as it was
    EXPECT_EQ(*target.GetPixelAddress(2, 1), 1);
    EXPECT_EQ(*target.GetPixelAddress(3, 1), 2);
    EXPECT_EQ(*target.GetPixelAddress(1, 2), 10);
    EXPECT_EQ(*target.GetPixelAddress(0, 1), 9);
    EXPECT_EQ(*target.GetPixelAddress(4, 1), 9);
    // With -1 no index is transparent, so the source's 0 now overwrites the 9. Equal corners make
    // a one-pixel area.
    ASSERT_EQ(source.CopyTo(&target, 1, 1, 1, 1, 0, 0, -1), 1);
    EXPECT_EQ(*target.GetPixelAddress(1, 1), 0);

    EXPECT_EQ(source.CopyTo(&target, 4, 4, 6, 4, 0, 0, -1), 0);   // past the destination
    EXPECT_EQ(source.CopyTo(&target, 0, 0, 4, 0, 0, 0, -1), 0);   // wider than the source
    EXPECT_EQ(source.CopyTo(&target, 0, 0, 1, 1, 3, 3, -1), 0);   // source area past its corner
    EXPECT_EQ(source.CopyTo(&target, -1, 0, 0, 0, 0, 0, -1), 0);
    EXPECT_EQ(source.CopyTo(&target, 0, 0, 0, 0, -1, 0, -1), 0);
    EXPECT_EQ(source.CopyTo(&target, 2, 0, 1, 0, 0, 0, -1), 0);   // empty rectangle
    EXPECT_EQ(source.CopyTo(nullptr, 0, 0, 0, 0, 0, 0, -1), 0);
}

TEST(ADib, ColoursMapToTheNearestPaletteEntryOnlyWhenTheCountsAgree)
{
    CADib dib;
    fill(dib, 3, 1, 4);  // table: blue 0/85/170/255, green 255-blue, red = index
    const std::string before = written(dib);
    CPalette sixteen;
    sixteen.entries.assign(16, {0, 0, 0, 0});
    // Sixteen entries against four colours: the call must fail and leave both pixels and table
    // untouched.
    EXPECT_EQ(dib.MapColorsToPalette(sixteen), 0);
    EXPECT_EQ(written(dib), before);

    CPalette palette;
    palette.entries = {{0, 0, 250, 0}, {0, 255, 0, 0}, {1, 170, 85, 0}, {9, 9, 9, 0}};
    // For old colour 2 the squared distance to entry 0 is 4 + 7225 + 6400 = 13629, and to entry 2
    // it is 1 + 7225 + 7225 = 14451.
    ASSERT_EQ(dib.MapColorsToPalette(palette), 1);
    // Old colour 0 (r0 g255 b0) is nearest entry 1; 3 (r3 g0 b255) entry 0; 1 (r1 g170 b85) entry 2;
    // 2 (r2 g85 b170) is nearer entry 0 than entry 2.
    EXPECT_EQ(*dib.GetPixelAddress(0, 0), 1);
    EXPECT_EQ(*dib.GetPixelAddress(1, 0), 2);
    EXPECT_EQ(*dib.GetPixelAddress(2, 0), 0);
    // The picture takes over the palette as its own table: entry 3 had red 3 before and has red 9
    // now.
    EXPECT_EQ(dib.GetHeader()->bmiColors[3].rgbRed, 9);
    EXPECT_EQ(dib.GetHeader()->bmiHeader.biClrUsed, 4u);

    CPalette made;
    ASSERT_EQ(CreateDibPalette(made, dib), 1);
    ASSERT_EQ(made.GetEntryCount(), 4u);
    // The new palette comes from the replaced table, whose entry 0 has blue 250; the old table had
    // 0 there.
    EXPECT_EQ(made.entries[0].peBlue, 250);
    CADib empty;
    EXPECT_EQ(CreateDibPalette(made, empty), 0);
}

// Gives the Qt tests one application object, created before the first test of the suite and reused
// if one already exists.
class ADibQt : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QGuiApplication::instance()) {
            // QGuiApplication keeps references to argc and argv, so both must live as long as the
            // application does.
            static int argc = 1;
            static char name[] = "adib_test";
            static char* argv[] = {name, nullptr};
            // Must be set before the application is constructed, which is when Qt chooses its
            // platform plugin. Offscreen needs no display.
            qputenv("QT_QPA_PLATFORM", "offscreen");
            static QGuiApplication app(argc, argv);
        }
    }
};

TEST_F(ADibQt, QImageReadsWhatCADibWritesAndTheOtherWayRound)
{
    CADib dib;
    fill(dib, 10, 3, 256);
    const std::string file = written(dib);
    QImage image;
    ASSERT_TRUE(image.loadFromData(reinterpret_cast<const uchar*>(file.data()), static_cast<int>(file.size()), "BMP"));
    ASSERT_EQ(image.format(), QImage::Format_Indexed8);
    ASSERT_EQ(image.colorCount(), 256);
    for (int i = 0; i < 256; ++i) {
        // The file stores blue first, so comparing by named channel would show up swapped red and
        // blue.
        const RGBQUAD& c = dib.GetHeader()->bmiColors[i];
        EXPECT_EQ(image.color(i), qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue)) << i;
    }
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(image.pixelIndex(x, y), *dib.GetPixelAddress(x, y)) << x << "," << y;

    // An 8-bit BMP of QImage's own.
    QImage theirs(13, 5, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, 255 - i, (i * 7) & 0xFF));
    theirs.setColorTable(table);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            theirs.setPixel(x, y, static_cast<uint>((x * 3 + y * 11) & 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(theirs.save(&buffer, "BMP"));
    CADib loaded;
    std::istringstream in(bytes.toStdString());
    ASSERT_EQ(loaded.Read(in), 1);
    EXPECT_EQ(loaded.GetWidth(), 13);
    EXPECT_EQ(loaded.GetHeight(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            EXPECT_EQ(*loaded.GetPixelAddress(x, y), theirs.pixelIndex(x, y)) << x << "," << y;
    // Compares the colours as well as the indices, since equal indices with a different table
    // would still show another picture.
    for (uint32_t i = 0; i < loaded.GetColorCount(); ++i) {
        const RGBQUAD& c = loaded.GetHeader()->bmiColors[i];
        EXPECT_EQ(qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue), table[static_cast<int>(i)]) << i;
    }
}

TEST_F(ADibQt, DrawPaintsThePictureTopRowFirst)
{
    CADib dib;
    fill(dib, 4, 2, 16);
    QImage canvas(6, 4, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        // The block ends the painter before the canvas is read; QPainter finishes its work in its
        // destructor.
        QPainter painter(&canvas);
        dib.Draw(painter, 1, 1);
        CPalette palette;
        // A painter on a QImage yields no identity palette, which the call reports as 0.
        EXPECT_EQ(MakeIdentityPalette(painter, palette), 0);
    }
    // Drawn at (1, 1), picture pixel (2, 1) lands on canvas (3, 2). Its index is 2 + 10 = 12, in
    // the lower row, so an upside-down picture would fail here.
    const RGBQUAD& c = dib.GetHeader()->bmiColors[*dib.GetPixelAddress(2, 1)];
    EXPECT_EQ(canvas.pixel(3, 2), qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue));
    EXPECT_EQ(canvas.pixel(0, 0), qRgb(0, 0, 0));

    // A pixel past a short colour table is drawn black.
    CADib shortTable;
    fill(shortTable, 2, 1, 2);
    *shortTable.GetPixelAddress(1, 0) = 200;
    // A white ground makes the black pixel prove that Draw wrote it. Pixel (2, 0) lies beyond the
    // two-pixel picture and must stay white.
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        shortTable.Draw(painter, 0, 0);
    }
    EXPECT_EQ(canvas.pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_EQ(canvas.pixel(2, 0), qRgb(255, 255, 255));
}

}  // namespace
}  // namespace vq::shell
