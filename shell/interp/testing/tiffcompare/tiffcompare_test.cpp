// tiffcompare on files libtiff writes: one page in several encodings reads as equal, a
// changed pixel or a different size is counted, and what is not a 1-bit TIFF is refused.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <tiffio.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/tests/test_support.h"

namespace {

namespace fs = std::filesystem;

// A page with an odd width so the last byte of a line carries bits beyond the image.
constexpr uint32_t kWidth = 203;
// Neither 16 nor 8 divides 61, so the last row of tiles covers 13 image lines and the last strip
// holds 5.
constexpr uint32_t kHeight = 61;

// The slanted pattern alone repeats every 11 columns; the solid corner at the top right breaks
// that repetition.
bool Black(uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 11 < 4 || (x > 150 && y < 20); }

// The tests fill this by position, so a new field belongs at the end, with a default.
struct Encoding {
    const char* name;
    uint16_t compression;
    uint16_t photometric;
    bool tiled;
    bool flipPixel = false;     // one pixel changed against the page
    uint32_t width = kWidth;    // another size than the page's
    uint16_t bits = 1;
    uint8_t padding = 0;        // the bits right of the image in each line
};

// The ASSERT macros return from the enclosing function without a value, so this must stay void.
void Write(const fs::path& path, const Encoding& e)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, e.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, e.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, e.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, e.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Rounded up to whole bytes: 203 pixels take 26 bytes at 1 bit, and 203 bytes at 8 bits.
    const size_t stride = (static_cast<size_t>(e.width) * e.bits + 7) / 8;
    // Builds one packed line from the page's pattern. With any depth but 1 bit the loop does not
    // run and the line stays zero, enough for a file that is to be refused for its depth.
    auto line = [&](uint32_t y) {
        std::vector<uint8_t> row(stride, 0);
        for (uint32_t x = 0; x < e.width && e.bits == 1; ++x) {
            // Pixel (17, 5) is black in the page, since 17 * 7 + 5 * 3 = 134 leaves 2 modulo 11,
            // so flipping makes it white.
            bool black = Black(x, y) != (e.flipPixel && x == 17 && y == 5);
            // A set bit means black when white is zero and white when black is zero, so the
            // comparison inverts for the latter.
            if (black != (e.photometric == PHOTOMETRIC_MINISBLACK))
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        // At width 203 the last byte holds 3 pixels, so the mask is 0x1F and the padding reaches
        // only the 5 bits after them.
        if (e.width % 8)
            row.back() |= static_cast<uint8_t>(e.padding & (0xFF >> (e.width % 8)));
        return row;
    };
    if (e.tiled) {
        // TIFF wants tile sides in multiples of 16. The copy below counts tile / 8 bytes a line,
        // which holds for 1-bit pages only.
        const uint32_t tile = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<uint8_t> buffer(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint32_t y = 0; y < kHeight; y += tile)
            for (uint32_t x = 0; x < e.width; x += tile) {
                // The buffer serves every tile; without clearing, the lines below the image in the
                // last row would keep the previous tile's pixels.
                std::fill(buffer.begin(), buffer.end(), 0);
                for (uint32_t r = 0; r < tile && y + r < kHeight; ++r) {
                    const std::vector<uint8_t> row = line(y + r);
                    for (uint32_t b = 0; b < tile / 8 && x / 8 + b < stride; ++b)
                        buffer[r * (tile / 8) + b] = row[x / 8 + b];
                }
                ASSERT_GE(TIFFWriteTile(tif, buffer.data(), x, y, 0, 0), 0);
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        for (uint32_t y = 0; y < kHeight; ++y) {
            std::vector<uint8_t> row = line(y);
            ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
        }
    }
    // Closing writes out the pending data and the directory, so the file can be read only after
    // this.
    TIFFClose(tif);
}

// An exit of -1 stands for a run that could not be started or did not end normally; it matches
// none of the tool's codes 0, 1 and 2.
struct Result {
    int exit = -1;
    std::string output;
};

// Runs the tool through the shell, with stderr joined to stdout so that the reasons for a refusal
// are captured too.
Result Compare(const fs::path& a, const fs::path& b)
{
    Result result;
    std::string command = VQ_TIFFCOMPARE;
    command += " '";
    command += a.string();
    command += "' '";
    command += b.string();
    command += "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[512];
    // Reads to the end before pclose, so the tool can finish writing however much it prints.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

const std::string kTotal = std::to_string(kWidth * kHeight);

TEST(TiffCompare, OnePageInEveryEncodingIsEqual)
{
    vq::platform::test::TempDir folder;
    const Encoding reference{"g4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, false};
    Write(folder / "reference.tif", reference);
    // Padding must not count as pixels. In "padding-set" it is written as ones; in the
    // black-is-zero files it is written as zeros that turn to ones on inversion. Unmasked, either
    // would add 5 * 61 = 305 differences.
    const Encoding encodings[] = {
        {"raw", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, false},
        {"raw-black-is-zero", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, false},
        {"lzw", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, false},
        {"packbits", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE, false},
        {"g3", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, false},
        {"tiled", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, true},
        {"padding-set", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, false, false, kWidth, 1, 0xFF},
    };
    for (const Encoding& e : encodings) {
        const fs::path path = folder / (std::string(e.name) + ".tif");
        Write(path, e);
        const Result r = Compare(folder / "reference.tif", path);
        EXPECT_EQ(r.exit, 0) << e.name << "\n" << r.output;
        EXPECT_NE(r.output.find(": 203 x 61\n"), std::string::npos) << e.name << "\n" << r.output;
        // The leading newline ties the count to the start of its line, so "10 of" cannot pass for
        // "0 of".
        EXPECT_NE(r.output.find("\n0 of " + kTotal + " pixels differ\n"), std::string::npos)
            << e.name << "\n" << r.output;
    }
}

TEST(TiffCompare, CountsWhatDiffers)
{
    vq::platform::test::TempDir folder;
    Write(folder / "page.tif", {"page", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, false});
    // The opposite photometric makes a count of 1 depend on both files being brought to the same
    // polarity first.
    Write(folder / "one.tif", {"one", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, false, true});
    const Result one = Compare(folder / "page.tif", folder / "one.tif");
    EXPECT_EQ(one.exit, 1);
    EXPECT_NE(one.output.find("\n1 of " + kTotal + " pixels differ\n"), std::string::npos) << one.output;

    // Narrower by 3: the columns it lacks count as white against the page's.
    Write(folder / "narrow.tif", {"narrow", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, false, false, kWidth - 3});
    // Only black pixels in columns 200 to 202 can differ from the missing white ones; the expected
    // count comes from the pattern itself.
    int blackInLast3 = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = kWidth - 3; x < kWidth; ++x)
            blackInLast3 += Black(x, y);
    const Result narrow = Compare(folder / "page.tif", folder / "narrow.tif");
    EXPECT_EQ(narrow.exit, 1);
    // The total stays that of the wider page, as the tool compares over the larger width and
    // height.
    EXPECT_NE(narrow.output.find(": 200 x 61\n" + std::to_string(blackInLast3) + " of " + kTotal + " pixels differ\n"),
              std::string::npos) << narrow.output;
}

TEST(TiffCompare, RefusesWhatIsNotAOneBitTiff)
{
    vq::platform::test::TempDir folder;
    Write(folder / "page.tif", {"page", COMPRESSION_NONE, PHOTOMETRIC_MINISWHITE, false});
    Write(folder / "gray.tif", {"gray", COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, false, false, kWidth, 8});
    {
        FILE* text = std::fopen((folder / "text.tif").c_str(), "w");
        std::fputs("not a tiff\n", text);
        std::fclose(text);
    }
    // Cut inside the image data: the strips past the cut cannot be read.
    Write(folder / "cut.tif", {"cut", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, false});
    fs::resize_file(folder / "cut.tif", 120);
    // The cut file is checked for its name and a colon only, leaving open at which stage reading
    // fails.
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"gray.tif", "not a 1-bit image (8 bits, 1 samples)"},
        {"text.tif", "not a TIFF file"},
        {"missing.tif", "not a TIFF file"},
        {"cut.tif", "cut.tif: "},
    };
    for (const auto& c : cases) {
        // The first file is a good page, so the refusal must come from the second.
        const Result r = Compare(folder / "page.tif", folder / c.file);
        EXPECT_EQ(r.exit, 2) << c.file << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.file << "\n" << r.output;
        EXPECT_EQ(r.output.find("pixels differ"), std::string::npos) << c.file << "\n" << r.output;
    }
}

}  // namespace
