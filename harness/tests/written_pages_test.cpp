// Pages written by the image library, read through the harness's page-file readers into a
// ring sink: every line as written, white right of the image width, and nothing imaged
// from a page that was not written whole or whose strips are damaged.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dib.h"
#include "fax_image_file.h"
#include "global_memory.h"
#include "harness/page_file_factory.h"
#include "page_files.h"
#include "page_pipeline_fixture.h"
#include "page_sinks.h"
#include "pgb_image.h"
#include "scripted_plugin_fixture.h"
#include "test_pages.h"
#include "tiff_image_file.h"

namespace vq::harness {
namespace {

namespace kt = vq::kz::testing;

constexpr int kWidth = 1001;  // a partial byte and a partial word at the end of each line

struct DibFree {
    void operator()(void* dib) const { rasterkit::global_free(dib); }
};
using DibPtr = std::unique_ptr<void, DibFree>;

kt::TestPage clean_page(int height, uint32_t seed)
{
    auto page = kt::make_text_page(kWidth, height, seed, (kWidth + 31) / 32 * 4);
    page.clear_padding();
    return page;
}

// A library DIB of the page (colour 0 black: a black pixel is a clear bit) whose bits right
// of the width are black, as a bitmap made elsewhere may hold them.
DibPtr dib_with_black_padding(const kt::TestPage& page)
{
    int error = 0;
    DibPtr dib(qzCreateMonoImage(page.width, page.height, &error, 1));
    qzSetDibRes(dib.get(), 2400, 2400);
    const size_t stride = (static_cast<size_t>(page.width) + 31) / 32 * 4;
    uint8_t* bits = qzGetDibBitsAddr(dib.get());
    for (int y = 0; y < page.height; ++y) {
        uint8_t* row = bits + static_cast<size_t>(page.height - 1 - y) * stride;
        for (size_t i = 0; i < stride; ++i)
            row[i] = static_cast<uint8_t>(~page.row(y)[i]);
        QzImageFile::ClearPadding(row, stride, static_cast<uint32_t>(page.width), 0);
    }
    return dib;
}

struct Writer {
    const char* name;
    int fileType;
    std::function<std::unique_ptr<QzImageFile>()> make;
    int compression;
};

void PrintTo(const Writer& w, std::ostream* os)
{
    *os << w.name;
}

const std::vector<Writer>& writers()
{
    static const std::vector<Writer> all = {
        {"fax_raw", PAGE_FILE_FAX, [] { return std::make_unique<QzFaxImage>(); }, kFaxCompressionNone},
        {"fax_sqz", PAGE_FILE_FAX, [] { return std::make_unique<QzFaxImage>(); }, kFaxCompressionSqz},
        {"fax_g4", PAGE_FILE_FAX, [] { return std::make_unique<QzFaxImage>(); }, kFaxCompressionG4},
        {"fax_jbig", PAGE_FILE_FAX, [] { return std::make_unique<QzFaxImage>(); }, kFaxCompressionJbig},
        {"tiff_g4", PAGE_FILE_TIFF, [] { return std::make_unique<QzTiffImage>(); }, COMPRESSION_CCITTFAX4},
        {"tiff_none", PAGE_FILE_TIFF, [] { return std::make_unique<QzTiffImage>(); }, COMPRESSION_NONE},
        {"pgb", PAGE_FILE_PGB, [] { return std::make_unique<QzPgbImage>(); }, kPgbCompression},
    };
    return all;
}

class WrittenPagesTest : public ::testing::TestWithParam<Writer> {
protected:
    std::string path(const std::string& name) const { return (folder.path() / name).string(); }

    // Reads the file through the harness reader of its type into a ring sink; false when the
    // reader refuses the file or the page does not end in time.
    bool read(const std::string& file, testing::CountingSink& sink, uint32_t* error)
    {
        reader = OpenPageFile(GetParam().fileType, file.c_str(), error);
        if (!reader)
            return false;
        return sink.Start(*reader) && sink.WaitForPage() && test::wait_for_readers(*reader);
    }

    test::TempFolder folder;
    std::unique_ptr<CAPageFile> reader;
};

TEST_P(WrittenPagesTest, EveryLineArrivesAsWrittenWhiteRightOfTheWidth)
{
    const Writer& w = GetParam();
    const auto page = clean_page(700, 31);
    DibPtr dib = dib_with_black_padding(page);
    const std::string file = path(std::string("page.") + w.name);
    auto writer = w.make();
    ASSERT_GT(writer->WriteImageFile(file.c_str(), dib.get(), w.compression, nullptr), 0u) << writer->GetLastError();

    // Small bands: several readers share a page of many strips.
    testing::CountingSink sink(true);
    uint32_t error = 0;
    reader = OpenPageFile(w.fileType, file.c_str(), &error);
    ASSERT_TRUE(reader) << error;
    ASSERT_TRUE(sink.Start(*reader, testing::DEFAULT_BUDGET, 16u << 10));
    ASSERT_TRUE(sink.WaitForPage());
    EXPECT_EQ(sink.aborted, 0);
    EXPECT_EQ(sink.lines, page.height);
    // The whole band line is compared: the bits right of the width included.
    EXPECT_EQ(test::first_mismatch(sink.data, test::expected_lines(page, sink.lineBytes), sink.lineBytes, true), -1);
    EXPECT_TRUE(test::wait_for_readers(*reader));
}

struct StopAt {
    int line;
    const kt::TestPage* page;
};

int stopping_source(void* user, void* line, int number, int bytes)
{
    const auto* s = static_cast<StopAt*>(user);
    if (number >= s->line)
        return -1;
    for (int i = 0; i < bytes; ++i)
        static_cast<uint8_t*>(line)[i] = static_cast<uint8_t>(i < s->page->stride ? ~s->page->row(number)[i] : 0xFF);
    return 0;
}

TEST_P(WrittenPagesTest, AnInterruptedWriteIsRefusedByTheReader)
{
    const Writer& w = GetParam();
    const auto page = clean_page(3000, 32);
    DibPtr dib = dib_with_black_padding(page);
    for (int stop : {1, 1024, 2999}) {
        SCOPED_TRACE(stop);
        // On disk: nothing is left under the name.
        const std::string file = path(std::string("cut.") + w.name);
        StopAt at{stop, &page};
        std::vector<uint8_t> block(4u << 20, 0x5A);
        auto writer = w.make();
        EXPECT_EQ(writer->WriteImageMem(block.data(), block.size(), dib.get(), w.compression, stopping_source, &at,
                                        nullptr),
                  0u);
        EXPECT_EQ(writer->GetLastError(), QZERR_CALLBACK);
        // In memory: what the block holds, stored as a file, is no page either.
        testing::write_file(file, block);
        testing::CountingSink sink(true);
        uint32_t error = 0;
        if (read(file, sink, &error)) {
            EXPECT_NE(sink.aborted, 0);
            EXPECT_NE(sink.sourceError, 0u);
        } else {
            EXPECT_FALSE(reader) << "a page that did not end";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, WrittenPagesTest, ::testing::ValuesIn(writers()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Files of older writers and damaged files

class StoredPagesTest : public ::testing::Test {
protected:
    std::string write(const std::vector<uint8_t>& bytes, const std::string& name)
    {
        const auto path = folder.path() / name;
        testing::write_file(path, bytes);
        return path.string();
    }
    // The page through the reader of the type into a ring sink.
    void Read(int type, const std::string& file, testing::CountingSink& sink, uint32_t* error)
    {
        reader = OpenPageFile(type, file.c_str(), error);
        if (!reader)
            return;
        ASSERT_TRUE(sink.Start(*reader));
        ASSERT_TRUE(sink.WaitForPage());
        ASSERT_TRUE(test::wait_for_readers(*reader));
    }

    test::TempFolder folder;
    std::unique_ptr<CAPageFile> reader;
};

TEST_F(StoredPagesTest, BlackPaddingOfOlderFilesImagesWhite)
{
    const auto page = clean_page(90, 33);
    auto dirty = page;
    for (int y = 0; y < dirty.height; ++y)
        QzImageFile::ClearPadding(dirty.row(y), static_cast<size_t>(dirty.stride), kWidth, 1);

    for (int32_t coding : {-1, 1000, 2000}) {
        SCOPED_TRACE(coding);
        testing::FaxFileOptions options;
        options.compression = coding;
        testing::CountingSink sink(true);
        uint32_t error = 0;
        Read(PAGE_FILE_FAX, write(testing::make_fax_file(dirty, options), "old.fax"), sink, &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(sink.aborted, 0);
        EXPECT_EQ(test::first_mismatch(sink.data, test::expected_lines(page, sink.lineBytes), sink.lineBytes, true),
                  -1);
    }

    // An uncompressed TIFF file whose last byte of each row is black right of the width.
    {
        testing::TiffImage image = testing::tiff_image_from_page(dirty);
        image.compression = 1;
        const auto path = folder.path() / "old.tif";
        ASSERT_TRUE(testing::write_tiff_file(path, image, false));
        testing::CountingSink sink(true);
        uint32_t error = 0;
        Read(PAGE_FILE_TIFF, path.string(), sink, &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(sink.aborted, 0);
        EXPECT_EQ(test::first_mismatch(sink.data, test::expected_lines(page, sink.lineBytes), sink.lineBytes, true),
                  -1);
    }

    // A PGB file of raw strips whose lines end in a black word: the pixels inside the width
    // image black, those right of it white.
    testing::PgbFileOptions options;
    options.raw = true;
    options.bandHeight = 32;
    auto file = testing::make_pgb_file(page, options);
    testing::PgbFileInfo info;
    ASSERT_TRUE(testing::read_pgb_info(file, &info));
    const size_t lineBytes = info.layout.bytes_in_line;
    for (uint32_t s = 0; s < info.layout.strips; ++s)
        for (uint32_t y = 0; y < info.layout.strip_lines(s); ++y)
            std::memset(file.data() + info.offsets[s] + (y + 1) * lineBytes - 4, 0xFF, 4);
    auto expected = page;
    for (int y = 0; y < expected.height; ++y)
        for (int x = 992; x < kWidth; ++x)
            expected.set(x, y);
    testing::CountingSink sink(true);
    uint32_t error = 0;
    Read(PAGE_FILE_PGB, write(file, "old.pgb"), sink, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(sink.aborted, 0);
    EXPECT_EQ(test::first_mismatch(sink.data, test::expected_lines(expected, sink.lineBytes), sink.lineBytes, true),
              -1);
}

TEST_F(StoredPagesTest, AFaxBodyEndingBeforeTheHeadersLinesFailsThePage)
{
    const auto shorter = clean_page(200, 34);
    const auto taller = clean_page(260, 34);
    for (int32_t coding : {-1, 1000, 2000, 2001}) {
        SCOPED_TRACE(coding);
        testing::FaxFileOptions options;
        options.compression = coding;
        auto file = testing::make_fax_file(taller, options);
        const auto body = testing::make_fax_file(shorter, options);
        file.resize(options.headerSize);
        file.insert(file.end(), body.begin() + options.headerSize, body.end());
        testing::CountingSink sink(true);
        uint32_t error = 0;
        Read(PAGE_FILE_FAX, write(file, "short.fax"), sink, &error);
        if (!reader) {
            EXPECT_NE(error, 0u);
            continue;
        }
        EXPECT_NE(sink.aborted, 0);
        EXPECT_NE(sink.sourceError, 0u);
        EXPECT_LT(sink.lines, taller.height);
    }
}

int g_peerErrors = 0;

void count_peer_error(const char*, const char*, va_list)
{
    ++g_peerErrors;
}

TEST_F(StoredPagesTest, AG4StripLibtiffReportsDamagedFailsThePage)
{
    const auto page = clean_page(160, 35);
    testing::TiffImage image = testing::tiff_image_from_page(page);
    image.rowsPerStrip = 16;
    const auto path = folder.path() / "damaged.tif";
    ASSERT_TRUE(testing::write_tiff_file(path, image, false));
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    const uint64_t offset = TIFFGetStrileOffset(tif, 3);
    const uint64_t size = TIFFGetStrileByteCount(tif, 3);
    TIFFClose(tif);
    const auto whole = testing::read_file(path);

    int reported = 0;
    for (uint64_t at = 2; at + 4 < size; at += size / 6) {
        auto file = whole;
        std::memset(file.data() + offset + at, 0, 4);
        testing::write_file(path, file);
        // libtiff on its own, through its process-wide handler: is this damage it reports?
        TIFFErrorHandler before = TIFFSetErrorHandler(count_peer_error);
        g_peerErrors = 0;
        if (TIFF* peer = TIFFOpen(path.c_str(), "r")) {
            std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(peer)));
            for (tstrip_t s = 0; s < TIFFNumberOfStrips(peer); ++s)
                TIFFReadEncodedStrip(peer, s, strip.data(), static_cast<tmsize_t>(strip.size()));
            TIFFClose(peer);
        }
        TIFFSetErrorHandler(before);
        if (g_peerErrors == 0)
            continue;
        ++reported;
        SCOPED_TRACE(at);
        testing::CountingSink sink(true);
        uint32_t error = 0;
        Read(PAGE_FILE_TIFF, path.string(), sink, &error);
        ASSERT_TRUE(reader) << error;
        EXPECT_NE(sink.aborted, 0);
        EXPECT_EQ(sink.sourceError, ERROR_INVALID_DATA);  // as a damaged fax body
    }
    EXPECT_GT(reported, 0);
}

}  // namespace
}  // namespace vq::harness
