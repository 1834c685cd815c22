#include "harness/page_file_pgb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dib.h"
#include "global_memory.h"
#include "harness/page_file_factory.h"
#include "page_files.h"
#include "page_pipeline_fixture.h"
#include "page_sinks.h"
#include "pgb_image.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "test_pages.h"

namespace vq::harness {
namespace {

namespace pgb = rasterkit::pgb;

// The header block of a file replaced by `text`, spaces and the trailer (same size).
void set_header_text(std::vector<uint8_t>& file, const std::string& text)
{
    const size_t block = pgb::kHeaderSizeWritten;
    ASSERT_LE(text.size(), block - pgb::kTrailerBytes);
    std::memset(file.data(), ' ', block);
    std::memcpy(file.data(), text.data(), text.size());
    std::memcpy(file.data() + block - pgb::kTrailerBytes, pgb::kTrailer, pgb::kTrailerBytes);
}

class PgbFileTest : public ::testing::Test {
protected:
    std::string write(const std::vector<uint8_t>& bytes, const std::string& name = "page.pgb")
    {
        const auto path = folder.path() / name;
        testing::write_file(path, bytes);
        return path.string();
    }

    test::TempFolder folder;
};

TEST_F(PgbFileTest, TheHeaderBecomesThePageRecord)
{
    testing::PgbFileOptions options;
    options.xResolution = 2400;
    options.yResolution = 1200;
    options.bandHeight = 16;
    auto file = testing::make_pgb_file(test::text_page(1001, 40), options);
    for (const char* line : {"/XResFrac 0.25", "/ImageNegate TRUE", "/DeviceSpecifier [ 7 8 9 ]",
                             "/JobName (Brochure /(proof/))", "/PageNumber 4", "/TopMargin 120", "/PaintNo 3",
                             "/ColorName (Cyan)", "/DeviceName (Imager 2)"})
        testing::set_pgb_key(file, line);
    CAPageFilePgb reader;
    ASSERT_EQ(reader.Create(write(file).c_str()), 1) << reader.GetLastError();

    const auto& r = reader.GetRecord();
    // The file says version 9; plug-ins refuse records below 10.
    EXPECT_EQ(r.PageHeaderVersion, plugin::PAGE_HEADER_VERSION);
    EXPECT_EQ(r.ImageWidth, 1001);
    EXPECT_EQ(r.ImageHeight, 40);
    EXPECT_EQ(r.DataWidth, 1024);
    EXPECT_EQ(r.MediaWidth, 1001);
    EXPECT_EQ(r.XResolution, 2400);
    EXPECT_EQ(r.YResolution, 1200);
    EXPECT_EQ(r.XResFrac, 0.25f);
    EXPECT_EQ(r.ImageNegate, 1);
    EXPECT_EQ(r.MarginNegate, 0);
    EXPECT_EQ(r.DeviceSpecifier[0], 7);
    EXPECT_EQ(r.DeviceSpecifier[2], 9);
    EXPECT_EQ(r.DeviceSpecifier[3], 0);
    EXPECT_EQ(r.PageNumber, 4);
    EXPECT_EQ(r.TopMargin, 120);
    EXPECT_EQ(r.PaintNo, 3);
    EXPECT_EQ(r.NoCopies, 1);
    EXPECT_EQ(r.ColorType, 1);
    EXPECT_EQ(r.ColorBits[0], 1);
    EXPECT_EQ(r.ColorBits[1], 0);
    EXPECT_EQ(r.ColorValues[3], 65535);
    EXPECT_EQ(r.PluginDecompression, -1);
    EXPECT_EQ(reader.GetJobName(), "Brochure (proof)");
    EXPECT_EQ(reader.GetColorName(), "Cyan");

    const IPgb2Header& h = reader.Header();
    EXPECT_EQ(h.HeaderSize(), 2048);
    EXPECT_EQ(h.HighByteFirst(), 0);
    EXPECT_EQ(h.BandHeight(), 16);
    EXPECT_EQ(h.BytesInLine(), 128);
    EXPECT_EQ(h.BytesInBand(), 16 * 128);
    EXPECT_EQ(h.MaxBand(), 3);
    EXPECT_EQ(h.TrimEnd(), 3);
    EXPECT_EQ(h.Compressed(), 7);
    EXPECT_EQ(h.DeviceName(), "Imager 2");
    EXPECT_EQ(reader.GetLinesPerBand(), 16);
    EXPECT_EQ(reader.SegmentCount(), 3);
    int last = 0;
    const CAPageFileSegment* third = reader.GetSegment(2, &last);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(third->offset, h.StripOffset(2));
    EXPECT_EQ(third->length, h.StripByteCount(2));
    EXPECT_EQ(third->length & 1, 1u);  // coded
    // The base answers of a reader without setups or destinations.
    EXPECT_EQ(reader.PSetNumber(), static_cast<unsigned>(-1));
    EXPECT_STREQ(reader.PSetName(), "");
    EXPECT_EQ(reader.Destination(), nullptr);
}

TEST_F(PgbFileTest, AStripTallerThanThePageCountsAsThePage)
{
    // The library's strips of 128 KB hold 1024 lines of this width.
    CAPageFilePgb reader;
    ASSERT_EQ(reader.Create(write(testing::make_pgb_file(test::text_page(1000, 300))).c_str()), 1);
    EXPECT_EQ(reader.Header().BandHeight(), 1024);
    EXPECT_EQ(reader.GetLinesPerBand(), 300);
}

TEST_F(PgbFileTest, HeadersInAPgbDictionaryAndLongerThanTheWrittenBlockAreRead)
{
    const auto page = test::text_page(500, 30);
    testing::PgbFileOptions options;
    options.bandHeight = 10;
    const auto original = testing::make_pgb_file(page, options);
    testing::PgbFileInfo info;
    ASSERT_TRUE(testing::read_pgb_info(original, &info));

    {
        // The keys inside a "PGB" dictionary.
        auto file = original;
        std::string text = info.keys.format();
        text = "%!\n/PGB\n" + text + "/Other << /Key 1 >>\n";
        set_header_text(file, text);
        CAPageFilePgb reader;
        ASSERT_EQ(reader.Create(write(file).c_str()), 1) << reader.GetLastError();
        EXPECT_EQ(reader.GetImageWidth(), 500);
        EXPECT_EQ(reader.Header().MaxBand(), 3);
    }
    {
        // A header block of 4096 bytes: read again whole, the tables behind it.
        constexpr uint32_t grown = 4096;
        constexpr uint32_t shift = grown - pgb::kHeaderSizeWritten;
        pgb::PgbKeyTable keys = info.keys;
        keys.set_integer(pgb::kHeaderSize, static_cast<int32_t>(grown));
        std::string text = keys.format();
        text.resize(3000, ' ');
        text += "/JobName (past the written block)\n";  // only a reader of the whole block sees it
        // Sized whole first: the tables and strips are copied in behind the grown block.
        std::vector<uint8_t> file(original.size() + shift, ' ');
        std::memcpy(file.data(), text.data(), text.size());
        std::memcpy(file.data() + grown - pgb::kTrailerBytes, pgb::kTrailer, pgb::kTrailerBytes);
        std::copy(original.begin() + pgb::kHeaderSizeWritten, original.end(), file.begin() + grown);
        for (uint32_t s = 0; s < info.layout.strips; ++s)
            testing::set_pgb_strip(file, s, info.byteCounts[s], info.offsets[s] + shift);
        CAPageFilePgb reader;
        ASSERT_EQ(reader.Create(write(file).c_str()), 1) << reader.GetLastError();
        EXPECT_EQ(reader.Header().HeaderSize(), 4096);
        EXPECT_EQ(reader.Header().StripOffset(0), info.offsets[0] + shift);
        EXPECT_EQ(reader.GetJobName(), "past the written block");

        testing::CountingSink sink(true);
        ASSERT_TRUE(sink.Start(reader));
        ASSERT_TRUE(sink.WaitForPage());
        EXPECT_EQ(sink.aborted, 0);
        EXPECT_EQ(test::first_mismatch(sink.data, test::expected_lines(page, 64), 64, true), -1);
    }
}

TEST_F(PgbFileTest, DamagedFilesAreRefused)
{
    const auto page = test::text_page(1000, 100);
    testing::PgbFileOptions options;
    options.bandHeight = 10;
    const auto original = testing::make_pgb_file(page, options);
    testing::PgbFileInfo info;
    ASSERT_TRUE(testing::read_pgb_info(original, &info));
    ASSERT_EQ(info.layout.strips, 10u);
    const uint32_t size = static_cast<uint32_t>(original.size());
    const uint32_t coded3 = info.byteCounts[3];
    ASSERT_EQ(coded3 & 1, 1u);

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint32_t error;
    };
    auto key = [](const char* line) { return [line](std::vector<uint8_t>& f) { testing::set_pgb_key(f, line); }; };
    auto strip = [](uint32_t s, uint32_t count, uint32_t offset) {
        return [=](std::vector<uint8_t>& f) { testing::set_pgb_strip(f, s, count, offset); };
    };
    const Case cases[] = {
        {"header size below 256", key("/HeaderSize 100"), ERROR_INVALID_DATA},
        {"header size above 9012", key("/HeaderSize 10000"), ERROR_INVALID_DATA},
        {"header size past the end of the file", key("/HeaderSize 9000"), ERROR_INVALID_DATA},
        {"bytes in band not band height x bytes in line", key("/BytesInBand 1281"), ERROR_INVALID_DATA},
        {"bytes in line narrower than the image", key("/BytesInLine 124"), ERROR_INVALID_DATA},
        {"max band past the tables", key("/MaxBand 100000"), ERROR_INVALID_DATA},
        {"max band short of the page's strips", key("/MaxBand 9"), ERROR_INVALID_DATA},
        {"no strips", key("/MaxBand 0"), ERROR_INVALID_DATA},
        {"an unknown compression", key("/Compressed 3"), ERROR_INVALID_DATA},
        {"an old header version", key("/PageHeaderVersion 4"), ERROR_INVALID_DATA},
        {"a band line narrower than the stored line", key("/DataWidth 992"), ERROR_INVALID_DATA},
        {"a negative band line", key("/DataWidth -1024"), ERROR_INVALID_DATA},
        {"a band line longer than any band", key("/DataWidth 1073741824"), ERROR_INVALID_DATA},
        {"lines ending in CR LF", [](std::vector<uint8_t>& f) {
             testing::PgbFileInfo i;
             ASSERT_TRUE(testing::read_pgb_info(f, &i));
             std::string text;
             for (char c : i.keys.format())
                 text += c == '\n' ? std::string("\r\n") : std::string(1, c);
             set_header_text(f, text);
         },
         ERROR_INVALID_DATA},
        {"tables cut off", [](std::vector<uint8_t>& f) { f.resize(2048 + 40); }, ERROR_INVALID_DATA},
        {"a strip starting past the end", strip(4, coded3, size + 10), platform::ERROR_HANDLE_EOF},
        {"a strip running past the end", strip(4, coded3, size - 4), platform::ERROR_HANDLE_EOF},
        {"a byte count past any file", strip(9, 0xFFFFFFF1u, info.offsets[9]), platform::ERROR_HANDLE_EOF},
        {"a raw strip larger than its lines", strip(2, 11 * 128, info.offsets[1]), ERROR_INVALID_DATA},
        {"a raw strip shorter than its lines", strip(2, 9 * 128, info.offsets[1]), ERROR_INVALID_DATA},
        {"a coded strip too short to hold its lines", strip(5, 3, info.offsets[5]), ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto file = original;
        c.damage(file);
        uint32_t error = 0;
        EXPECT_EQ(OpenPageFile(PAGE_FILE_PGB, write(file).c_str(), &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    for (const auto& bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>(5000, 0),
                              testing::make_fax_file(page)}) {
        uint32_t error = 0;
        EXPECT_EQ(OpenPageFile(PAGE_FILE_PGB, write(bytes).c_str(), &error), nullptr);
        EXPECT_EQ(error, ERROR_INVALID_DATA);
    }
    uint32_t error = 0;
    EXPECT_EQ(OpenPageFile(PAGE_FILE_PGB, (folder.path() / "missing.pgb").c_str(), &error), nullptr);
    EXPECT_EQ(error, platform::ERROR_FILE_NOT_FOUND);
    // The undamaged file opens, and a failed open leaves no strips behind.
    CAPageFilePgb reader;
    auto bad = original;
    testing::set_pgb_strip(bad, 7, coded3, size + 10);
    EXPECT_EQ(reader.Create(write(bad).c_str()), 0);
    EXPECT_EQ(reader.SegmentCount(), 0);
    EXPECT_EQ(reader.Create(write(original).c_str()), 1);
    EXPECT_EQ(reader.SegmentCount(), 10);
}

// The image library's own reader takes the test files as their page: the files the
// pipeline tests feed through the harness's reader are what they claim to be.
TEST_F(PgbFileTest, TheImageLibraryReadsTheTestFilesAsTheirPage)
{
    const auto page = test::text_page(1001, 150);
    struct Layout {
        bool highByteFirst;
        bool raw;
        uint32_t bandHeight;
    };
    for (const Layout& l : {Layout{false, false, 0}, Layout{true, false, 0}, Layout{false, true, 25},
                            Layout{true, true, 7}, Layout{true, false, 1}}) {
        SCOPED_TRACE(::testing::Message() << l.highByteFirst << " " << l.raw << " " << l.bandHeight);
        testing::PgbFileOptions options;
        options.highByteFirst = l.highByteFirst;
        options.raw = l.raw;
        options.bandHeight = l.bandHeight;
        auto file = testing::make_pgb_file(page, options);
        testing::PgbFileInfo info;
        ASSERT_TRUE(testing::read_pgb_info(file, &info));
        EXPECT_EQ(info.layout.high_byte_first, l.highByteFirst);
        // Strips the coder does not shrink are raw in either form.
        const auto coded = std::count_if(info.byteCounts.begin(), info.byteCounts.end(),
                                         [](uint32_t count) { return count & 1; });
        if (l.raw)
            EXPECT_EQ(coded, 0);
        else
            EXPECT_GT(coded, 0);

        QzPgbImage image;
        std::unique_ptr<void, void (*)(void*)> dib(image.ReadImageMem(file.data(), file.size(), nullptr, nullptr,
                                                                      nullptr),
                                                   rasterkit::global_free);
        ASSERT_NE(dib, nullptr) << image.GetLastError();
        const uint8_t* bits = qzGetDibBitsAddr(dib.get());
        const bool zeroIsBlack = qzGetDibColorEntry(dib.get(), 0)[0] == 0;
        for (int y = 0; y < page.height; ++y) {
            const uint8_t* row = bits + static_cast<size_t>(page.height - 1 - y) * 128;
            for (int x = 0; x < page.width; ++x) {
                const bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
                ASSERT_EQ(bit != zeroIsBlack, page.pixel(x, y)) << x << "," << y;
            }
        }
    }
}

TEST_F(PgbFileTest, AMemorySinkCollectsThePageOneStripABand)
{
    const auto page = test::text_page(1000, 95);
    testing::PgbFileOptions options;
    options.bandHeight = 20;
    options.highByteFirst = true;
    CAPageFilePgb reader;
    ASSERT_EQ(reader.Create(write(testing::make_pgb_file(page, options)).c_str()), 1);

    CAMemoryImageSink sink;
    uint8_t* block = nullptr;
    size_t size = 0;
    ASSERT_EQ(sink.FillFromSource(&reader, 64u << 20, 1, &block, &size), 1);
    ASSERT_EQ(sink.GetLinesPerBand(), 20);
    ASSERT_EQ(sink.GetBandCount(), 5);
    for (int y = 0; y < page.height; ++y) {
        const uint8_t* at = block + static_cast<size_t>(y / 20) * sink.GetBandSize() + static_cast<size_t>(y % 20) * 128;
        std::vector<uint8_t> line(at, at + 128);
        CAPageFile::SwapWords(line.data(), line.size());
        ASSERT_EQ(std::memcmp(line.data(), page.row(y), 128), 0) << "line " << y;
    }
}

}  // namespace
}  // namespace vq::harness
