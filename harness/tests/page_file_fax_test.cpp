#include "harness/page_file_fax.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness/page_file_factory.h"
#include "harness/page_file_pgb.h"
#include "page_files.h"
#include "page_pipeline_fixture.h"
#include "page_sinks.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "test_pages.h"

namespace vq::harness {
namespace {

namespace kt = vq::kz::testing;

class FaxFileTest : public ::testing::Test {
protected:
    std::string write(const std::vector<uint8_t>& bytes, const std::string& name = "page.fax")
    {
        const auto path = folder.path() / name;
        testing::write_file(path, bytes);
        return path.string();
    }

    test::TempFolder folder;
};

// Right of the image width every line of a band is white, whatever the band held there:
// the pixels of the word holding the last ones kept up to the width, the rest cleared, in
// either byte order of the band's words.
TEST(PageFileLines, EverythingRightOfTheWidthIsCleared)
{
    const struct {
        uint64_t width;
        size_t stride;
        bool bigEndian;
    } cases[] = {{64, 12, false}, {65, 12, false}, {95, 12, false}, {96, 12, false}, {1, 8, true},
                 {33, 8, false}, {70, 10, true}, {90, 14, true}, {0, 8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " of " << c.stride << (c.bigEndian ? " big" : " little"));
        const size_t lines = 3;
        std::vector<uint8_t> band(lines * c.stride, 0xFF);
        CAPageFile::ClearBeyondWidth(band.data(), lines, c.stride, c.width, c.bigEndian);
        for (size_t line = 0; line < lines; ++line)
            for (size_t pixel = 0; pixel < c.stride * 8; ++pixel) {
                size_t byte = pixel / 8;
                if (!c.bigEndian)
                    byte = byte / 4 * 4 + 3 - byte % 4;
                const int bit = band[line * c.stride + byte] >> (7 - pixel % 8) & 1;
                ASSERT_EQ(bit, pixel < c.width ? 1 : 0) << "line " << line << " pixel " << pixel;
            }
    }
}

TEST_F(FaxFileTest, TheHeaderBecomesThePageRecord)
{
    testing::FaxFileOptions o;
    o.compression = 2000;
    o.jobName = "Brochure";
    o.pageNumber = 3;
    o.numberOfPages = 3;
    o.layer = 2;
    o.pset = 7;
    o.imageNegate = 1;
    o.xResolution = 2400;
    o.yResolution = 1200;
    o.margins[0] = 11;
    o.margins[1] = 12;
    o.margins[2] = 13;
    o.margins[3] = 14;
    o.destinations = {"Imager1", "Imager2"};
    CAPageFileFax reader;
    ASSERT_EQ(reader.Create(write(testing::make_fax_file(test::text_page(1001, 40), o)).c_str()), 1);

    const auto& r = reader.GetRecord();
    EXPECT_EQ(r.PageHeaderVersion, 10);
    EXPECT_EQ(r.ImageWidth, 1001);
    EXPECT_EQ(r.ImageHeight, 40);
    EXPECT_EQ(r.DataWidth, 1024);
    EXPECT_EQ(r.XResolution, 2400);
    EXPECT_EQ(r.YResolution, 1200);
    EXPECT_EQ(r.XResFrac, 0.0f);
    EXPECT_EQ(r.LeftMargin, 11);
    EXPECT_EQ(r.RightMargin, 12);
    EXPECT_EQ(r.TopMargin, 13);
    EXPECT_EQ(r.BottomMargin, 14);
    EXPECT_EQ(r.ImageNegate, 1);
    EXPECT_EQ(r.MarginNegate, 1);
    EXPECT_EQ(r.PageNumber, 3);
    EXPECT_EQ(r.ColorType, 1);
    EXPECT_EQ(r.ColorBits[0], 1);
    EXPECT_EQ(r.ColorBits[1], 0);
    EXPECT_EQ(r.ColorValues[3], 65535);
    EXPECT_EQ(reader.GetColorName(), "magenta");
    EXPECT_EQ(reader.GetJobName(), "3. Brochure");
    EXPECT_STREQ(reader.PSetName(), "PSet  7");
    EXPECT_EQ(reader.PSetNumber(), 7u);
    EXPECT_STREQ(reader.Destination(), "Imager1");
    EXPECT_STREQ(reader.Header().Destination(1), "Imager2");
    EXPECT_STREQ(reader.Header().Destination(2), "");
    EXPECT_EQ(reader.IsLastPage(), 1);
    EXPECT_EQ(reader.GetLinesPerBand(), 40);
    EXPECT_STREQ(reader.Name(), "page.fax");
    EXPECT_EQ(reader.SegmentCount(), 1);
}

TEST_F(FaxFileTest, ColourNamesOfTheLayers)
{
    const struct {
        int layer;
        const char* name;
    } cases[] = {{0, "black"}, {1, "cyan"}, {3, "yellow"}, {4, "spot 0"}, {6, "spot 2"}};
    for (const auto& c : cases) {
        IFax2Header header;
        header.Header().Layer = c.layer;
        EXPECT_EQ(header.ColorName(), c.name);
    }
}

TEST_F(FaxFileTest, AFileWithoutDestinationsOrNotTheLastPage)
{
    testing::FaxFileOptions o;
    o.pageNumber = 1;
    o.numberOfPages = 2;
    CAPageFileFax reader;
    ASSERT_EQ(reader.Create(write(testing::make_fax_file(test::text_page(64, 4), o)).c_str()), 1);
    EXPECT_EQ(reader.Destination(), nullptr);
    EXPECT_EQ(reader.IsLastPage(), 0);
}

TEST_F(FaxFileTest, AHeaderLongerThan4096BytesIsReadInTwoSteps)
{
    // A version-4 header may carry lines of its own before ">>": push its end past 4096.
    testing::FaxFileOptions o;
    o.version = 4;
    o.headerSize = 8192;
    o.compression = 1000;
    const auto page = test::text_page(300, 20);
    auto file = testing::make_fax_file(page, o);
    std::string text(file.begin(), file.begin() + 8192);
    const size_t end = text.find("\n>>\n");
    ASSERT_NE(end, std::string::npos);
    std::string filler;
    while (filler.size() < 5000)
        filler += "\n /Filler 1234567890";
    text.insert(end, filler);
    text.resize(8192, ' ');
    std::copy(text.begin(), text.end(), file.begin());

    CAPageFileFax reader;
    ASSERT_EQ(reader.Create(write(file).c_str()), 1) << reader.GetLastError();
    EXPECT_EQ(reader.Header().Header().HeaderSize, 8192u);
    testing::CountingSink sink(true);
    ASSERT_TRUE(sink.Start(reader));
    ASSERT_TRUE(sink.WaitForPage());
    EXPECT_EQ(sink.aborted, 0);
    EXPECT_EQ(test::first_mismatch(sink.data, test::expected_lines(page, 40), 40, true), -1);
}

// The file with one header line changed (the header stays 4096 bytes).
std::vector<uint8_t> with_header_line(std::vector<uint8_t> file, const std::string& from, const std::string& to)
{
    std::string header(file.begin(), file.begin() + 4096);
    const size_t at = header.find(from);
    if (at == std::string::npos)
        return {};
    header.replace(at, from.size(), to);
    header.resize(4096, ' ');
    std::copy(header.begin(), header.end(), file.begin());
    return file;
}

TEST_F(FaxFileTest, DamagedOrUnreadableFilesAreRefused)
{
    const auto page = test::text_page(1000, 50);
    auto fax = [&](auto change) {
        testing::FaxFileOptions o;
        change(o);
        return testing::make_fax_file(page, o);
    };
    auto raw = fax([](auto&) {});
    auto shortRaw = raw;
    shortRaw.resize(shortRaw.size() - 1);
    auto headerOnly = raw;
    headerOnly.resize(4096);
    auto pastEnd = fax([](auto& o) { o.headerSize = 8192; });
    pastEnd.resize(5000);
    auto garbage = std::vector<uint8_t>(5000, 'x');
    auto jbig = fax([](auto& o) { o.compression = 2001; });
    auto wideJbig = jbig;
    wideJbig[4096 + 4] = 0x7F;  // a BIE wider than the page's line

    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t error;
    } cases[] = {
        {"not a header", garbage, FAX_HEADER_FORMAT_ERROR},
        {"raw body one byte short", shortRaw, platform::ERROR_HANDLE_EOF},
        {"no body at all", headerOnly, platform::ERROR_HANDLE_EOF},
        {"header size past the end", pastEnd, platform::ERROR_HANDLE_EOF},
        {"stored line wider than the band line", fax([](auto& o) { o.dataWidth = 1100; }), ERROR_INVALID_DATA},
        {"unknown compression", with_header_line(raw, "/Compression -1\n", "/Compression 3000\n"),
         platform::ERROR_NOT_SUPPORTED},
        {"no width", with_header_line(raw, "/ImageWidth 1000\n", "/ImageWidth 0\n"), ERROR_INVALID_DATA},
        {"JBIG wider than the page", wideJbig, ERROR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        CAPageFileFax reader;
        EXPECT_EQ(reader.Create(write(c.bytes).c_str()), 0) << c.what;
        EXPECT_EQ(reader.GetLastError(), c.error) << c.what;
    }
    CAPageFileFax missing;
    EXPECT_EQ(missing.Create((folder.path() / "none.fax").c_str()), 0);
    EXPECT_EQ(missing.GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}

TEST_F(FaxFileTest, ARawLineNarrowerThanTheBandLineEndsInZeroBytes)
{
    // ImageWidth 1001 with a stored DataWidth of 1001: source lines of 126 bytes,
    // delivered lines of 128.
    auto page = kt::make_random_page(1001, 30, 9, 50, 128);
    page.clear_padding();
    testing::FaxFileOptions o;
    o.dataWidth = 1001;
    CAPageFileFax reader;
    ASSERT_EQ(reader.Create(write(testing::make_fax_file(page, o)).c_str()), 1);
    testing::CountingSink sink(true);
    ASSERT_TRUE(sink.Start(reader));
    ASSERT_TRUE(sink.WaitForPage());
    ASSERT_EQ(sink.data.size(), 30u * 128u);
    for (int y = 0; y < 30; ++y) {
        std::vector<uint8_t> line(sink.data.begin() + y * 128, sink.data.begin() + (y + 1) * 128);
        CAPageFile::SwapWords(line.data(), line.size());
        EXPECT_EQ(line[126], 0);
        EXPECT_EQ(line[127], 0);
        ASSERT_EQ(std::memcmp(line.data(), page.row(y), 126), 0) << "line " << y;
    }
}

TEST_F(FaxFileTest, ABigEndianSinkGetsTheBytesAsStored)
{
    class BigEndianSink : public testing::CountingSink {
    public:
        BigEndianSink() : CountingSink(true) {}
        int IsBigEndian() override { return 1; }
    };
    const auto page = test::text_page(640, 64);
    for (int compression : {-1, 2000}) {
        testing::FaxFileOptions o;
        o.compression = compression;
        CAPageFileFax reader;
        ASSERT_EQ(reader.Create(write(testing::make_fax_file(page, o)).c_str()), 1);
        BigEndianSink sink;
        ASSERT_TRUE(sink.Start(reader));
        ASSERT_TRUE(sink.WaitForPage());
        EXPECT_EQ(test::first_mismatch(sink.data, test::expected_lines(page, 80), 80, false), -1) << compression;
    }
}

TEST_F(FaxFileTest, TheFactoryOpensReadersByFileType)
{
    const auto path = write(testing::make_fax_file(test::text_page(64, 4)));
    uint32_t error = 1;
    auto reader = OpenPageFile(PAGE_FILE_FAX, path.c_str(), &error);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(error, 0u);
    EXPECT_NE(dynamic_cast<CAPageFileFax*>(reader.get()), nullptr);
    EXPECT_EQ(OpenPageFile(PAGE_FILE_TIFF, path.c_str(), &error), nullptr);  // not a TIFF
    EXPECT_NE(error, 0u);
    EXPECT_EQ(OpenPageFile(PAGE_FILE_PGB, path.c_str(), &error), nullptr);  // not a PGB file
    EXPECT_EQ(error, ERROR_INVALID_DATA);
    EXPECT_NE(dynamic_cast<CAPageFilePgb*>(CreatePageFileReader(PAGE_FILE_PGB).get()), nullptr);
    EXPECT_EQ(CreatePageFileReader(100), nullptr);
    EXPECT_EQ(OpenPageFile(100, path.c_str(), &error), nullptr);
    EXPECT_EQ(error, platform::ERROR_NOT_SUPPORTED);
}

}  // namespace
}  // namespace vq::harness
