#include "image_settings.h"
#include "platform/tests/peer_tool.h"
#include "test_support.h"
#include "tiff_image_file.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace vq::rasterkit;
using namespace vq::rasterkit::test;
using namespace vq::kz::testing;

namespace {

const int kTiffCompressions[] = {COMPRESSION_NONE, COMPRESSION_CCITTRLE, COMPRESSION_CCITTFAX3,
                                 COMPRESSION_CCITTFAX4, COMPRESSION_LZW, COMPRESSION_PACKBITS};

// A TIFF file written by libtiff itself: photometric 0 stores the page's bits (1 = black),
// photometric 1 their complement.
void libtiff_write(const std::string& path, const TestPage& page, int compression, int photometric, const char* order,
                   uint32_t rows_per_strip, int bits = 1, int samples = 1)
{
    const std::string mode = std::string("w") + order;
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 472.44);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (int y = 0; y < page.height; ++y) {
        if (bits == 1 && samples == 1)
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = photometric == 0 ? page.row(y)[i] : static_cast<uint8_t>(~page.row(y)[i]);
        ASSERT_GE(TIFFWriteScanline(tif, line.data(), static_cast<uint32_t>(y), 0), 0);
    }
    TIFFClose(tif);
}

struct Tags {
    uint32_t width = 0, height = 0, rows = 0;
    uint16_t bits = 0, compression = 0, photometric = 9, fill = 0, orientation = 0, samples = 0, planar = 0, unit = 0;
    float xres = 0, yres = 0, xpos = -1, ypos = -1;
    bool page_tag = false;
    uint16_t page = 0, pages = 0;
    std::string page_name, document, software, target, description;
    bool little_endian = false;
    TestPage pixels;  // as stored, 1 = set bit
};

std::string tag_text(TIFF* tif, ttag_t tag)
{
    const char* v = nullptr;
    return TIFFGetField(tif, tag, &v) == 1 && v ? v : "<absent>";
}

Tags libtiff_read(const std::string& path)
{
    Tags t;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return t;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_FILLORDER, &t.fill);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rows);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &t.yres);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &t.unit);
    TIFFGetField(tif, TIFFTAG_XPOSITION, &t.xpos);
    TIFFGetField(tif, TIFFTAG_YPOSITION, &t.ypos);
    t.page_tag = TIFFGetField(tif, TIFFTAG_PAGENUMBER, &t.page, &t.pages) == 1;
    t.page_name = tag_text(tif, TIFFTAG_PAGENAME);
    t.document = tag_text(tif, TIFFTAG_DOCUMENTNAME);
    t.software = tag_text(tif, TIFFTAG_SOFTWARE);
    t.target = tag_text(tif, TIFFTAG_TARGETPRINTER);
    t.description = tag_text(tif, TIFFTAG_IMAGEDESCRIPTION);
    t.little_endian = !TIFFIsBigEndian(tif);
    t.pixels = make_blank_page(static_cast<int>(t.width), static_cast<int>(t.height));
    for (uint32_t y = 0; y < t.height; ++y)
        EXPECT_GE(TIFFReadScanline(tif, t.pixels.row(static_cast<int>(y)), y, 0), 0);
    TIFFClose(tif);
    return t;
}

TestPage complemented(const TestPage& page)
{
    TestPage c = page;
    for (uint8_t& b : c.bits)
        b = static_cast<uint8_t>(~b);
    return c;
}

class TiffImage : public ::testing::Test {
protected:
    void SetUp() override { clear_switches(); }
    void TearDown() override { clear_switches(); }
};

TEST_F(TiffImage, WrittenFilesCarryTheirTagsAndPixelsForLibtiff)
{
    const TestPage page = make_text_page(1234, 70, 3);
    DibPtr dib = dib_from_page(page, 1200, 600);
    CqzImageExtraInfo extra;
    extra.leftMargin = 600;
    extra.topMargin = 300;
    extra.pageNumber = 2;
    extra.pageCount = 4;
    extra.SetJobName("Job 17");
    extra.SetDocumentName("doc;17;HOST-ID");
    extra.SetCreator("Veltrane SheetBank");
    extra.SetDevice("Imager");
    extra.SetPSet("Setup 2");
    extra.SetColorName("Black");
    for (int compression : kTiffCompressions) {
        SCOPED_TRACE(compression);
        const std::string path = scratch_file("tags.tif");
        QzTiffImage writer;
        const size_t n = writer.WriteImageFile(path.c_str(), dib.get(), compression, &extra);
        ASSERT_GT(n, 0u) << writer.GetLastError();
        EXPECT_EQ(n, read_file(path).size());
        const Tags t = libtiff_read(path);
        EXPECT_EQ(t.width, 1234u);
        EXPECT_EQ(t.height, 70u);
        EXPECT_EQ(t.bits, 1);
        EXPECT_EQ(t.compression, compression);
        EXPECT_EQ(t.photometric, PHOTOMETRIC_MINISBLACK);  // colour 0 is black
        EXPECT_EQ(t.fill, FILLORDER_MSB2LSB);
        EXPECT_EQ(t.orientation, ORIENTATION_TOPLEFT);
        EXPECT_EQ(t.samples, 1);
        EXPECT_EQ(t.rows, 32u);
        EXPECT_FLOAT_EQ(t.xres, 1200);
        EXPECT_FLOAT_EQ(t.yres, 600);
        EXPECT_EQ(t.planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(t.unit, RESUNIT_INCH);
        EXPECT_FLOAT_EQ(t.xpos, 0.5f);
        EXPECT_FLOAT_EQ(t.ypos, 0.5f);
        EXPECT_TRUE(t.page_tag);
        EXPECT_EQ(t.page, 1);
        EXPECT_EQ(t.pages, 4);
        EXPECT_EQ(t.page_name, "Job 17");
        EXPECT_EQ(t.document, "doc;17;HOST-ID");
        EXPECT_EQ(t.software, "Veltrane SheetBank");
        EXPECT_EQ(t.target, "Imager;Setup 2;");
        EXPECT_EQ(t.description, "Black");
        // Black is zero in the file: the stored bits are the page's complement.
        EXPECT_TRUE(same_pixels(t.pixels, complemented(page), 1234));
    }
}

TEST_F(TiffImage, TiffinfoReadsAWrittenFile)
{
    const TestPage page = make_random_page(300, 20, 4);
    DibPtr dib = dib_from_page(page, 300, 300);
    const std::string path = scratch_file("tool.tif");
    QzTiffImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), COMPRESSION_CCITTFAX4, nullptr), 0u);
    FILE* p = ::popen(("tiffinfo -D " + path + " 2>&1").c_str(), "r");
    if (!p)
        VQ_PEER_MISSING("tiffinfo");
    std::string out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p))
        out.append(buffer, n);
    const int status = ::pclose(p);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        VQ_PEER_MISSING("tiffinfo");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Image Width: 300 Image Length: 20"), std::string::npos) << out;
    EXPECT_NE(out.find("CCITT Group 4"), std::string::npos) << out;
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
}

TEST_F(TiffImage, RoundTripOnDiskAndInMemory)
{
    const TestPage page = make_halftone_page(700, 90);
    DibPtr dib = dib_from_page(page, 2400, 2400);
    for (int compression : kTiffCompressions) {
        SCOPED_TRACE(compression);
        const std::string path = scratch_file("round.tif");
        QzTiffImage writer;
        const size_t n = writer.WriteImageFile(path.c_str(), dib.get(), compression, nullptr);
        ASSERT_GT(n, 0u);
        QzTiffImage reader;
        DibPtr back(reader.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(back) << reader.GetLastError();
        EXPECT_EQ(qzGetDibWidth(back.get()), 700);
        EXPECT_EQ(qzGetDibXres(back.get()), 2400);
        EXPECT_TRUE(same_pixels(page_from_dib(back.get()), page, 700));

        std::vector<uint8_t> block(n + 100000);
        QzTiffImage mem_writer;
        const size_t m = mem_writer.WriteImageMem(block.data(), block.size(), dib.get(), compression, nullptr, nullptr,
                                                  nullptr);
        ASSERT_GT(m, 0u) << mem_writer.GetLastError();
        block.resize(m);
        QzTiffImage mem_reader;
        DibPtr mem_back(mem_reader.ReadImageMem(block.data(), block.size(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(mem_back) << mem_reader.GetLastError();
        EXPECT_TRUE(same_pixels(page_from_dib(mem_back.get()), page, 700));
        // The memory image is a file libtiff reads too.
        const std::string copy = scratch_file("from-memory.tif");
        write_file(copy, block);
        EXPECT_TRUE(same_pixels(libtiff_read(copy).pixels, complemented(page), 700));
    }
}

TEST_F(TiffImage, LibtiffFilesInBothByteOrdersLoadToTheSamePixels)
{
    const TestPage page = make_random_page(333, 41, 5, 40);
    for (const char* order : {"l", "b"})
        for (int compression : kTiffCompressions)
            for (int photometric : {0, 1})
                for (uint32_t rows : {7u, 64u}) {
                    SCOPED_TRACE(testing::Message() << order << " compression " << compression << " photometric "
                                                    << photometric << " rows " << rows);
                    const std::string path = scratch_file("peer.tif");
                    libtiff_write(path, page, compression, photometric, order, rows);
                    ASSERT_EQ(libtiff_read(path).little_endian, order[0] == 'l');
                    QzTiffImage reader;
                    DibPtr dib(reader.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
                    ASSERT_TRUE(dib) << reader.GetLastError();
                    EXPECT_EQ(qzGetDibXres(dib.get()), 1199);  // 472.44 per centimetre
                    EXPECT_EQ(qzGetDibYres(dib.get()), 762);   // 300 per centimetre
                    EXPECT_TRUE(same_pixels(page_from_dib(dib.get()), page, 333));
                    std::vector<uint8_t> file = read_file(path);
                    QzTiffImage mem_reader;
                    DibPtr mem(mem_reader.ReadImageMem(file.data(), file.size(), nullptr, nullptr, nullptr));
                    ASSERT_TRUE(mem) << mem_reader.GetLastError();
                    EXPECT_TRUE(same_pixels(page_from_dib(mem.get()), page, 333));
                }
}

TEST_F(TiffImage, OnlyOneBitAndOneSampleAreAccepted)
{
    const TestPage page = make_random_page(16, 4, 6);
    const struct {
        int bits, samples;
    } cases[] = {{2, 1}, {8, 1}, {4, 1}, {1, 2}, {8, 3}};
    for (const auto& c : cases) {
        const std::string path = scratch_file("deep.tif");
        libtiff_write(path, page, COMPRESSION_NONE, c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK, "l", 4,
                      c.bits, c.samples);
        QzTiffImage image;
        EXPECT_EQ(image.Open(path.c_str(), 0), 0) << c.bits << "/" << c.samples;
        EXPECT_EQ(image.GetLastError(), QZERR_BITS) << c.bits << "/" << c.samples;
        EXPECT_EQ(image.IsOpen(), 0);
    }
}

// G4 lines handed over in any batches, from rows wider than the scanline, read back line
// for line through libtiff: strips of 32 lines and a short last one, and a file closed
// after a part of its lines.
TEST_F(TiffImage, G4LinesInAnyBatchesReadBackThroughLibtiff)
{
    const TestPage page = make_text_page(1234, 150, 5);
    const struct {
        int batch;
        int stride;
        int lines;  // written before the close
    } cases[] = {{1, 155, 150}, {7, 155, 150}, {150, 155, 150}, {40, 160, 150}, {33, 155, 70}, {1, 157, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "batch " << c.batch << " stride " << c.stride << " lines " << c.lines);
        std::vector<uint8_t> rows(size_t(c.stride) * 150, 0xA5);
        for (int y = 0; y < 150; ++y)
            std::memcpy(rows.data() + size_t(y) * size_t(c.stride), page.row(y), size_t(page.stride));
        const std::string path = scratch_file("batches.tif");
        DibPtr dib = dib_from_page(page, 2400, 2400);
        QzTiffImage writer;
        ASSERT_TRUE(writer.Create(path.c_str()));
        writer.SetupHeader(dib.get(), COMPRESSION_CCITTFAX4, nullptr);
        for (int y = 0; y < c.lines; y += c.batch) {
            const int n = std::min(c.batch, c.lines - y);
            ASSERT_EQ(writer.Write(rows.data() + size_t(y) * size_t(c.stride), n, c.stride), n);
        }
        writer.Close();
        EXPECT_EQ(writer.GetLastError(), 0);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(TIFFNumberOfStrips(tif), 5u);
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
        for (int y = 0; y < c.lines; ++y) {
            ASSERT_GE(TIFFReadScanline(tif, line.data(), uint32_t(y), 0), 0) << y;
            ASSERT_EQ(std::memcmp(line.data(), page.row(y), line.size()), 0) << "line " << y;
        }
        TIFFClose(tif);
    }
}

TEST_F(TiffImage, RowsPerStripFollowTheStripSizeSwitch)
{
    const struct {
        int width;
        int kb;  // 0: no value
        uint32_t rows;
    } cases[] = {{100, 0, 32}, {8192, 64, 64}, {20000, 1, 1}, {100, 1, 64}};
    for (const auto& c : cases) {
        clear_switches();
        if (c.kb)
            set_switch(kTIFFStripSizeKB, static_cast<uint32_t>(c.kb));
        DibPtr dib = dib_from_page(make_blank_page(c.width, 100));
        const std::string path = scratch_file("strips.tif");
        QzTiffImage writer;
        ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), COMPRESSION_CCITTFAX4, nullptr), 0u);
        EXPECT_EQ(libtiff_read(path).rows, c.rows) << c.width << " " << c.kb;
    }
    clear_switches();
    set_switch_text(kTIFFStripSizeKB, "64");  // not a DWORD: ignored
    DibPtr dib = dib_from_page(make_blank_page(8192, 100));
    const std::string path = scratch_file("strips.tif");
    QzTiffImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), COMPRESSION_NONE, nullptr), 0u);
    EXPECT_EQ(libtiff_read(path).rows, 32u);
}

TEST_F(TiffImage, PhotometricFollowsColourZero)
{
    const TestPage page = make_random_page(64, 8, 7);
    DibPtr dib = dib_from_page(page);
    const std::vector<uint8_t> before(static_cast<uint8_t*>(dib.get()), static_cast<uint8_t*>(dib.get()) + 48 + 64);
    const std::string path = scratch_file("photometric.tif");

    QzTiffImage black_zero;
    ASSERT_GT(black_zero.WriteImageFile(path.c_str(), dib.get(), COMPRESSION_NONE, nullptr), 0u);
    Tags t = libtiff_read(path);
    EXPECT_EQ(t.photometric, 1);
    EXPECT_TRUE(same_pixels(t.pixels, complemented(page), 64));  // the DIB's rows unchanged

    qzInvertImage(dib.get());  // colour 0 white
    QzTiffImage white_zero;
    ASSERT_GT(white_zero.WriteImageFile(path.c_str(), dib.get(), COMPRESSION_NONE, nullptr), 0u);
    t = libtiff_read(path);
    EXPECT_EQ(t.photometric, 0);
    EXPECT_TRUE(same_pixels(t.pixels, complemented(page), 64));  // the inverted rows, complemented

    // Saving left the caller's bitmap as it was.
    qzInvertImage(dib.get());
    EXPECT_EQ(std::memcmp(dib.get(), before.data(), before.size()), 0);
}

TEST_F(TiffImage, PhotometricZeroFilesKeepTheirPictureWhenWrittenBack)
{
    const TestPage page = make_text_page(500, 30, 8);
    const std::string path = scratch_file("white-zero.tif");
    libtiff_write(path, page, COMPRESSION_PACKBITS, 0, "l", 16);
    QzTiffImage reader;
    DibPtr dib(reader.ReadImageFile(path.c_str(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(dib);
    EXPECT_EQ(qzGetDibColorEntry(dib.get(), 0)[0], 0);  // the library's DIBs: colour 0 black
    const std::string again = scratch_file("white-zero-again.tif");
    QzTiffImage writer;
    ASSERT_GT(writer.WriteImageFile(again.c_str(), dib.get(), COMPRESSION_PACKBITS, nullptr), 0u);
    const Tags t = libtiff_read(again);
    EXPECT_EQ(t.photometric, 1);
    EXPECT_TRUE(same_pixels(t.pixels, complemented(page), 500));
}

TEST_F(TiffImage, DescriptiveTagsReadBack)
{
    DibPtr dib = dib_from_page(make_blank_page(64, 2), 300, 300);
    struct Case {
        const char* creator;
        const char* device;
        const char* pset;
        const char* target;
        const char* description;
        const char* colour;
        const char* target_back;
        const char* device_back;
        const char* pset_back;
        const char* colour_back;
        const char* description_back;
    } cases[] = {
        {"VQ SHEETBANK", "Imager7", nullptr, nullptr, nullptr, nullptr, "Imager7;;", "Imager7", "<null>", "<null>",
         "<null>"},
        {"Veltrane SheetBank", "Imager7", nullptr, nullptr, nullptr, "Cyan", "Imager7;;", "<null>", "<null>", "Cyan",
         "Cyan"},
        {"SHEETBANK", nullptr, nullptr, "Dev;Set 3;2", "Sep", "Magenta", "Dev;Set 3;2", "Dev", "Set 3", "<null>", "Sep"},
        {"SHEETBANK", nullptr, nullptr, ";Set", nullptr, nullptr, ";Set", "<null>", "<null>", "<null>", "<null>"},
        {"SHEETBANK", nullptr, nullptr, "A-device-name-of-forty-characters-long;X", nullptr, nullptr,
         "A-device-name-of-forty-characters-long;X", "A-device-name-of-forty-characters-l", "<null>", "<null>",
         "<null>"},
        {"NETPOUR", nullptr, "PSet 1", nullptr, "Spot 2", nullptr, ";PSet 1;", "<null>", "<null>", "Spot 2", "Spot 2"},
        {"Other", nullptr, nullptr, nullptr, nullptr, "Yellow", "<null>", "<null>", "<null>", "<null>", "Yellow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.creator);
        CqzImageExtraInfo extra;
        extra.SetCreator(c.creator);
        extra.SetDevice(c.device);
        extra.SetPSet(c.pset);
        extra.SetTargetPrinter(c.target);
        extra.SetDescription(c.description);
        extra.SetColorName(c.colour);
        std::vector<uint8_t> block(20000);
        QzTiffImage writer;
        const size_t n = writer.WriteImageMem(block.data(), block.size(), dib.get(), COMPRESSION_CCITTFAX4, nullptr,
                                              nullptr, &extra);
        ASSERT_GT(n, 0u);
        QzTiffImage reader;
        ASSERT_EQ(reader.Open(block.data(), n, 0), 1);
        CqzImageExtraInfo back;
        reader.getImageExtraInfo(back);
        EXPECT_EQ(text(back.Creator), c.creator);
        EXPECT_EQ(text(back.TargetPrinter), c.target_back);
        EXPECT_EQ(text(back.Device), c.device_back);
        EXPECT_EQ(text(back.PSet), c.pset_back);
        EXPECT_EQ(text(back.ColorName), c.colour_back);
        EXPECT_EQ(text(back.Description), c.description_back);
        EXPECT_EQ(back.pageNumber, 0);  // no PageNumber tag was written
        EXPECT_EQ(back.JobName, nullptr);
    }
}

TEST_F(TiffImage, PageNumberMarginsAndResolutionFractions)
{
    const TestPage page = make_blank_page(32, 2);
    const std::string path = scratch_file("pages.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 0);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2540.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1200.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_XPOSITION, 0.25);
    TIFFSetField(tif, TIFFTAG_YPOSITION, 1.5);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, 0, 5);
    TIFFSetField(tif, TIFFTAG_PAGENAME, "Job A");
    for (uint32_t y = 0; y < 2; ++y)
        TIFFWriteScanline(tif, const_cast<uint8_t*>(page.row(static_cast<int>(y))), y, 0);
    TIFFClose(tif);

    QzTiffImage image;
    ASSERT_EQ(image.Open(path.c_str(), 0), 1);
    CqzImageInfo info;
    image.getImageInfo(info);
    EXPECT_EQ(info.pageNumber, 1);
    EXPECT_EQ(info.pageCount, 5);
    EXPECT_EQ(info.leftMargin, 635u);
    EXPECT_EQ(info.topMargin, 1800u);
    EXPECT_EQ(info.rightMargin, 0u);
    EXPECT_EQ(text(info.JobName), "Job A");
    EXPECT_EQ(text(info.Creator), "<null>");
    EXPECT_EQ(info.info.xResNumerator, 2540 * 262144);  // scaled by 8 while below 2^28
    EXPECT_EQ(info.info.xResDenominator, 262144u);
    EXPECT_EQ(image.getXresInches(), 2540u);
    EXPECT_EQ(image.getYresInches(), 1200u);
    EXPECT_EQ(info.info.resolutionUnit, 2);
    EXPECT_EQ(info.info.photometric, 0);
    EXPECT_EQ(info.info.compression, 1);

    // A written page number of 0 writes no PageNumber tag.
    DibPtr dib = dib_from_page(page, 300, 300);
    CqzImageExtraInfo extra;
    extra.pageNumber = 0;
    extra.pageCount = 7;
    QzTiffImage writer;
    ASSERT_GT(writer.WriteImageFile(path.c_str(), dib.get(), COMPRESSION_NONE, &extra), 0u);
    EXPECT_FALSE(libtiff_read(path).page_tag);
}

TEST_F(TiffImage, DamagedOrShortInputIsAnError)
{
    const TestPage page = make_text_page(900, 80, 9);
    DibPtr dib = dib_from_page(page, 300, 300);
    std::vector<uint8_t> block(200000);
    QzTiffImage writer;
    const size_t n = writer.WriteImageMem(block.data(), block.size(), dib.get(), COMPRESSION_CCITTFAX4, nullptr,
                                          nullptr, nullptr);
    ASSERT_GT(n, 0u);
    block.resize(n);

    // Cut anywhere: either refused at opening or a failed read, never a read past the end.
    for (size_t size : {size_t{0}, size_t{4}, size_t{8}, size_t{100}, n / 2, n - 20, n - 1}) {
        std::vector<uint8_t> cut(block.begin(), block.begin() + static_cast<long>(size));
        QzTiffImage reader;
        DibPtr back(reader.ReadImageMem(cut.data(), cut.size(), nullptr, nullptr, nullptr));
        EXPECT_FALSE(back) << size;
        EXPECT_TRUE(reader.GetLastError() == QZERR_OPEN || reader.GetLastError() == QZERR_READ)
            << size << ": " << reader.GetLastError();
    }
    QzTiffImage reader;
    EXPECT_EQ(reader.Open(nullptr, 100, 0), 0);
    EXPECT_EQ(reader.GetLastError(), QZERR_OPEN);
    std::vector<uint8_t> junk(3000, 'I');
    EXPECT_EQ(reader.Open(junk.data(), junk.size(), 0), 0);
    EXPECT_EQ(reader.Open(scratch_file("absent.tif").c_str(), 0), 0);
    EXPECT_EQ(reader.GetLastError(), QZERR_OPEN);
}

TEST_F(TiffImage, ABlockTooSmallFailsTheWrite)
{
    DibPtr dib = dib_from_page(make_random_page(400, 50, 10), 300, 300);
    std::vector<uint8_t> big(100000);
    QzTiffImage sizing;
    const size_t n = sizing.WriteImageMem(big.data(), big.size(), dib.get(), COMPRESSION_PACKBITS, nullptr, nullptr,
                                          nullptr);
    ASSERT_GT(n, 0u);
    for (size_t size : {size_t{0}, size_t{7}, size_t{8}, size_t{500}, n - 1}) {
        std::vector<uint8_t> block(size + 1, 0xEE);
        QzTiffImage writer;
        EXPECT_EQ(writer.WriteImageMem(block.data(), size, dib.get(), COMPRESSION_PACKBITS, nullptr, nullptr, nullptr),
                  0u)
            << size;
        EXPECT_NE(writer.GetLastError(), 0) << size;
        EXPECT_EQ(block[size], 0xEE) << size;
    }
    QzTiffImage writer;
    EXPECT_EQ(writer.Create(nullptr, 100), 0);
    EXPECT_EQ(writer.GetLastError(), QZERR_CREATE);
    EXPECT_EQ(writer.WriteImageFile(scratch_file("no/such/dir.tif").c_str(), dib.get(), 1, nullptr), 0u);
    EXPECT_EQ(writer.GetLastError(), QZERR_CREATE);
}

}  // namespace
