/*
 * Checks that the page image classes accept the right files, report geometry and names, and
 * deliver the stored lines. Tests build a FAX or TIFF file in a temporary folder, open it through
 * a class of its kind or through the function that picks one, and read it in order or by range.
 * Lines are compared with libtiff, with jbigkit or with the source page. Error texts and the
 * current line are checked after failures, since callers rely on both.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness/page_file_fax.h"
#include "jbigkit_peer.h"
#include "leafscope/fax_image.h"
#include "leafscope/page_images.h"
#include "leafscope/tiff_image.h"
#include "page_files.h"
#include "temp_dir_test.h"
#include "test_pages.h"
#include "tiff_peer.h"

namespace vq::leafscope {
namespace {

using harness::testing::FaxFileOptions;
using kz::testing::TestPage;

// The compression codes used in these tests are 1000 for Squeeze, 2000 for Group 4, 2001 for JBIG
// and -1 for an uncompressed body.
FaxFileOptions fax(int32_t compression, const std::string& jobName = "Job", int32_t layer = 0)
{
    FaxFileOptions o;
    o.compression = compression;
    o.jobName = jobName;
    o.layer = layer;
    return o;
}

class PageImageTest : public TempDirTest {
protected:
    // Returns the full path for the open call. Loops reuse one name, so each pass replaces the
    // file of the pass before.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        harness::testing::write_file(dir / name, bytes);
        return (dir / name).string();
    }
};

// Every line through ReadLine, as the page image hands it out.
TestPage read_all(Image& image)
{
    // The page takes the image's own line size as its stride, so ReadLine can fill a row in place.
    // Failures are added without stopping, because a fatal assertion cannot be used in a function
    // that returns a value.
    TestPage page = kz::testing::make_blank_page(image.Width(), image.Height(), image.BytesPerLine());
    for (int y = 0; y < image.Height(); ++y)
        if (!image.ReadLine(page.row(y), image.BytesPerLine()))
            ADD_FAILURE() << "line " << y << ": " << image.ErrorText();
    return page;
}

// Compares just the first `bytes` of a row, so the two pages may have different strides and
// padding. A mismatch ends this helper at its first bad line, but not the test that called it.
void expect_same_lines(const TestPage& got, const TestPage& want, int bytes)
{
    ASSERT_EQ(got.height, want.height);
    for (int y = 0; y < want.height; ++y)
        ASSERT_EQ(std::vector<uint8_t>(got.row(y), got.row(y) + bytes), std::vector<uint8_t>(want.row(y), want.row(y) + bytes))
            << "line " << y;
}

TEST_F(PageImageTest, ShortAndForeignFaxFilesGetTheirKindsText)
{
    // 4000 bytes is less than the 4096-byte header, so every kind must refuse the file.
    const auto shortFile = write("short.fax", std::vector<uint8_t>(4000, ' '));
    const auto g4 = write("g4.fax", harness::testing::make_fax_file(kz::testing::make_random_page(64, 8, 1),
                                                                     fax(2000)));
    const struct {
        std::unique_ptr<FaxImage> image;
        const char* text;
    } cases[] = {{std::make_unique<SqzImage>(), "Not Squeeze compressed file"},
                 {std::make_unique<JBIGImage>(), "Not JBIG compressed file"},
                 {std::make_unique<Group4Image>(), "Not CCITT Group 4 compressed file"},
                 {std::make_unique<SqzNoneImage>(), "Not Squeeze uncompressed file"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.image->Open(shortFile.c_str()), 0);
        EXPECT_EQ(c.image->ErrorText(), c.text);
        // The same object is used again after a refusal, so the new error has to replace the old
        // text.
        EXPECT_EQ(c.image->Open((dir / "missing.fax").c_str()), 0);
        EXPECT_EQ(c.image->ErrorText(), "Open failed");
        EXPECT_FALSE(c.image->IsOpen());
    }
    // One valid Group 4 file, offered to two classes: the Squeeze class refuses it by its
    // compression, and the Group 4 class takes it.
    EXPECT_EQ(cases[0].image->Open(g4.c_str()), 0);
    EXPECT_EQ(cases[2].image->Open(g4.c_str()), 1);
    EXPECT_EQ(cases[2].image->DataOffset(), 4096);
}

TEST_F(PageImageTest, FaxGeometryNamesAndResolution)
{
    const TestPage page = kz::testing::make_random_page(100, 12, 2);
    // The layer chooses the part after "1.": 2 gives M, 7 gives 7 and 0 gives B. The job name
    // follows after a blank.
    const struct {
        int32_t layer;
        const char* name;
    } cases[] = {{2, "1.M week12"}, {7, "1.7 week12"}, {0, "1.B week12"}};
    for (const auto& c : cases) {
        const FaxFileOptions o = fax(1000, "week12", c.layer);
        const auto path = write("page.fax", harness::testing::make_fax_file(page, o));
        SqzImage image;
        ASSERT_EQ(image.Open(path.c_str()), 1) << image.ErrorText();
        EXPECT_EQ(image.PageName(), c.name);
        EXPECT_EQ(image.Width(), 128);  // the data width
        // The 100 pixels are stored in lines of 128, which makes 16 bytes.
        EXPECT_EQ(image.BytesPerLine(), 16);
        EXPECT_EQ(image.Height(), 12);
        EXPECT_EQ(image.BitsPerPixel(), 1);
        EXPECT_EQ(image.MinIsBlack(), 0);
        EXPECT_EQ(image.CurrentLine(), -1);
    }

    // A multiplier divides the resolutions; one of 0 counts as 1.
    for (uint32_t multiplier : {2u, 0u}) {
        auto bytes = harness::testing::make_fax_file(page, fax(2000));
        harness::IFax2Header header;
        // Changes one field of a finished file: the header is unpacked, altered and packed over
        // the same 4096 bytes, while the body stays as it was. Both calls return 0 on success.
        ASSERT_EQ(header.Extract(reinterpret_cast<const char*>(bytes.data()), 4096), 0u);
        header.Header().ResolutionMultiplier = multiplier;
        ASSERT_EQ(header.Format(reinterpret_cast<char*>(bytes.data()), 4096, 1), 0u);
        const auto path = write("multiplier.fax", bytes);
        Group4Image image;
        ASSERT_EQ(image.Open(path.c_str()), 1) << image.ErrorText();
        // The stored 2400 becomes 1200 with a multiplier of 2 and stays 2400 with 0, which must
        // not reach the division.
        EXPECT_EQ(image.XResolution(), multiplier ? 1200 : 2400);
        EXPECT_EQ(image.YResolution(), multiplier ? 1200 : 2400);
    }
}

// Bodies of every kind read line for line as the independent decoders read them.
TEST_F(PageImageTest, FaxBodiesMatchTheirPeers)
{
    const TestPage page = kz::testing::make_text_page(1000, 150, 9);
    const auto g4 = write("g4.fax", harness::testing::make_fax_file(page, fax(2000)));
    Group4Image g4Image;
    ASSERT_EQ(g4Image.Open(g4.c_str()), 1) << g4Image.ErrorText();
    TestPage libtiff;
    // libtiff encodes the source page itself and decodes its own stream, so the expected lines owe
    // nothing to the encoder behind the FAX file.
    ASSERT_TRUE(kz::testing::tiff_g4_decode(kz::testing::tiff_g4_encode(page), page.width, page.height, libtiff));
    expect_same_lines(read_all(g4Image), libtiff, page.stride);

    // A jbigkit stream behind a FAX header.
    auto jbig = harness::testing::make_fax_file(page, fax(2001));
    // Keeps the header of a JBIG file and swaps its body for jbigkit's stream, so the decoder is
    // tested on data from another encoder.
    jbig.resize(4096);
    const auto bie = kz::testing::jbigkit_encode(page, 64);
    jbig.insert(jbig.end(), bie.begin(), bie.end());
    const auto jbigPath = write("jbig.fax", jbig);
    JBIGImage jbigImage;
    ASSERT_EQ(jbigImage.Open(jbigPath.c_str()), 1) << jbigImage.ErrorText();
    EXPECT_EQ(jbigImage.MinIsBlack(), 0);
    const auto decoded = kz::testing::jbigkit_decode(bie);
    ASSERT_TRUE(decoded);
    expect_same_lines(read_all(jbigImage), *decoded, page.stride);

    // These two kinds have no outside decoder here, so their lines are compared with the source
    // page.
    for (int32_t compression : {1000, -1}) {
        const auto path = write("body.fax", harness::testing::make_fax_file(page, fax(compression)));
        std::string error;
        auto image = open_page_image(path.c_str(), &error);
        ASSERT_TRUE(image) << error;
        expect_same_lines(read_all(*image), page, page.stride);
        std::vector<uint8_t> extra(static_cast<size_t>(page.stride));
        // One read past the last line fails and leaves the current line on 149, the last one
        // delivered.
        EXPECT_EQ(image->ReadLine(extra.data(), page.stride), 0);
        EXPECT_EQ(image->ErrorText(), "Past end of image");
        EXPECT_EQ(image->CurrentLine(), page.height - 1);
    }
}

TEST_F(PageImageTest, ReadRewindsAndSkipsToTheFirstLine)
{
    const TestPage page = kz::testing::make_random_page(200, 40, 4);
    for (int32_t compression : {1000, 2000, 2001, -1}) {
        const auto path = write("rewind.fax", harness::testing::make_fax_file(page, fax(compression)));
        std::string error;
        auto image = open_page_image(path.c_str(), &error);
        ASSERT_TRUE(image) << error;
        // Four bytes more than a line needs, so a Read that packed its rows by line size instead
        // of by the given stride would fail the comparison.
        const int stride = image->BytesPerLine() + 4;
        std::vector<uint8_t> rows(static_cast<size_t>(stride) * 40);
        ASSERT_EQ(image->Read(rows.data(), stride, 0, 21), 21);
        EXPECT_EQ(image->CurrentLine(), 20);
        // Line 10 right after line 20: rewound, lines 0 to 9 decoded again and dropped.
        ASSERT_EQ(image->Read(rows.data(), stride, 10, 5), 5) << compression;
        EXPECT_EQ(image->CurrentLine(), 14);
        // 200 pixels fill 25 bytes; the padding after them is not compared.
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(0, std::memcmp(rows.data() + i * stride, page.row(10 + i), 25)) << compression << " line " << 10 + i;
        ASSERT_EQ(image->Read(rows.data(), stride, 30, 20), 10);  // up to the end
        EXPECT_EQ(image->CurrentLine(), 39);
    }
}

TEST_F(PageImageTest, DamagedBodiesFailTheirLines)
{
    const TestPage page = kz::testing::make_text_page(1000, 60, 3);
    const struct {
        int32_t compression;
        const char* text;
    } cases[] = {{1000, "Squeeze decode error"}, {2000, "CCITT Group 4 decode error"},
                 {-1, "Squeeze file read error"}};
    for (const auto& c : cases) {
        auto bytes = harness::testing::make_fax_file(page, fax(c.compression));
        // Header and a third of the body remain, so the file still opens and the damage shows when
        // lines are read.
        bytes.resize(4096 + (bytes.size() - 4096) / 3);
        if (c.compression == 2000)
            std::fill(bytes.begin() + 4200, bytes.end(), 0);  // no valid code
        const auto path = write("cut.fax", bytes);
        std::string error;
        auto image = open_page_image(path.c_str(), &error);
        ASSERT_TRUE(image) << c.compression << ": " << error;
        std::vector<uint8_t> line(static_cast<size_t>(image->BytesPerLine()));
        int y = 0;
        // Stops at the first failing line, so y is both the number of good lines and the index of
        // the bad one.
        while (y < page.height && image->ReadLine(line.data(), static_cast<int>(line.size())))
            ++y;
        // Squeeze and uncompressed bodies must run out before the page ends. For Group 4 the
        // checks apply when a line has failed.
        if (c.compression != 2000 || y < page.height) {
            EXPECT_LT(y, page.height) << c.compression;
            EXPECT_EQ(image->ErrorText(), c.text);
            EXPECT_EQ(image->CurrentLine(), y - 1);
        }
        EXPECT_EQ(image->ReadLine(nullptr, 4), 0);
    }

    // A JBIG body cut short has lost its end marker: no decoder opens.
    auto bytes = harness::testing::make_fax_file(page, fax(2001));
    bytes.resize(bytes.size() - 10);
    const auto path = write("cut.fax", bytes);
    JBIGImage jbig;
    EXPECT_EQ(jbig.Open(path.c_str()), 0);
    EXPECT_EQ(jbig.ErrorText(), "Unable to open unsqz");
}

TEST_F(PageImageTest, TiffAcceptanceGeometryAndNames)
{
    const TestPage page = kz::testing::make_random_page(1001, 30, 8);
    auto image = harness::testing::tiff_image_from_page(page);
    image.compression = 1;
    // Unit 3 is the centimetre, so 100 and 50 become 254 and 127 per inch.
    image.xResolution = 100;
    image.yResolution = 50;
    image.resolutionUnit = 3;
    const auto path = dir / "P0001.LOW";
    ASSERT_TRUE(harness::testing::write_tiff_file(path, image, false));
    TIFFImage tiff;
    ASSERT_EQ(tiff.Open(path.c_str()), 1) << tiff.ErrorText();
    // Without a document name in the file, the page is named after the file, less its extension.
    EXPECT_EQ(tiff.PageName(), "P0001");
    EXPECT_EQ(tiff.XResolution(), 254);
    EXPECT_EQ(tiff.YResolution(), 127);
    // 1001 pixels need 126 bytes in the file, and the line handed out is rounded up to a multiple
    // of four, 128.
    EXPECT_EQ(tiff.ScanlineSize(), 126);
    EXPECT_EQ(tiff.BytesPerLine(), 128);
    // The filler is not zero, so the two zero bytes checked below must have been written by
    // ReadLine as padding.
    std::vector<uint8_t> line(128, 0xAA);
    ASSERT_EQ(tiff.ReadLine(line.data(), 128), 1);
    EXPECT_EQ(line[126], 0);
    EXPECT_EQ(line[127], 0);
    EXPECT_EQ(0, std::memcmp(line.data(), page.row(0), 126));
    EXPECT_EQ(tiff.ReadLine(nullptr, 128), 0);
    EXPECT_EQ(tiff.ErrorText(), "Invalid Buffer");

    image.documentName = "Proof 3";
    image.resolutionUnit = 2;
    ASSERT_TRUE(harness::testing::write_tiff_file(dir / "named.tif", image, false));
    // Reopens the object that still holds the first file; name and resolution must both come from
    // the new one. Unit 2 is the inch, so 100 stays 100.
    ASSERT_EQ(tiff.Open((dir / "named.tif").c_str()), 1);
    EXPECT_EQ(tiff.PageName(), "Proof 3");
    EXPECT_EQ(tiff.XResolution(), 100);

    // Two samples, four bits or RGB are refused.
    const struct {
        uint16_t bits, samples, photometric;
    } refused[] = {{1, 2, 1}, {4, 1, 1}, {8, 3, 2}};
    for (const auto& r : refused) {
        harness::testing::TiffImage other;
        other.width = 16;
        other.height = 4;
        other.bitsPerSample = r.bits;
        other.samplesPerPixel = r.samples;
        other.photometric = r.photometric;
        other.compression = 1;
        other.rows.assign(other.RowBytes() * 4, 0);
        ASSERT_TRUE(harness::testing::write_tiff_file(dir / "other.tif", other, false));
        EXPECT_EQ(tiff.Open((dir / "other.tif").c_str()), 0);
        EXPECT_EQ(tiff.ErrorText(), "Unsupported TIFF format");
        // A refused file must not leave the page opened before it readable: the object ends up
        // closed.
        EXPECT_FALSE(tiff.IsOpen());
    }
    EXPECT_EQ(tiff.Open((dir / "missing.tif").c_str()), 0);
    EXPECT_EQ(tiff.ErrorText(), "Open failed");
    // The buffer is valid this time, so the text names the missing file object and not the buffer.
    EXPECT_EQ(tiff.ReadLine(line.data(), 128), 0);
    EXPECT_EQ(tiff.ErrorText(), "Invalid TIFF object");
}

// Both photometrics and byte orders, G4 and uncompressed, line for line as libtiff reads them.
TEST_F(PageImageTest, TiffLinesMatchLibtiff)
{
    const TestPage page = kz::testing::make_text_page(777, 90, 5);
    for (uint16_t photometric : {0, 1})
        for (bool bigEndian : {false, true})
            for (uint16_t compression : {1, 4}) {
                auto image = harness::testing::tiff_image_from_page(page, photometric);
                image.compression = compression;
                // 90 lines in strips of 32 make three strips, the last of 26 lines, so the reader
                // has to cross strip borders.
                image.rowsPerStrip = 32;
                const auto path = dir / "page.tif";
                ASSERT_TRUE(harness::testing::write_tiff_file(path, image, bigEndian));
                TIFF* t = TIFFOpen(path.c_str(), "r");
                ASSERT_NE(t, nullptr);
                TestPage want = kz::testing::make_blank_page(page.width, page.height);
                for (int y = 0; y < page.height; ++y)
                    ASSERT_EQ(TIFFReadScanline(t, want.row(y), static_cast<uint32_t>(y), 0), 1);
                TIFFClose(t);
                std::string error;
                auto got = open_page_image(path.c_str(), &error);
                ASSERT_TRUE(got) << error;
                // Photometric 0 means that the lowest value is white and 1 that it is black. The
                // lines are compared as stored, so the image reports the polarity and does not
                // invert the bits.
                EXPECT_EQ(got->MinIsBlack(), photometric);
                expect_same_lines(read_all(*got), want, want.stride);
            }
}

}  // namespace
}  // namespace vq::leafscope
