// Stored pages through a reader and a sink into a plug-in: every line the plug-in
// receives is compared with the page the file was made from.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "harness/page_file_factory.h"
#include "harness/page_file_fax.h"
#include "harness/page_file_pgb.h"
#include "harness/page_file_tif.h"
#include "harness/plugin.h"
#include "page_files.h"
#include "page_pipeline_fixture.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "test_pages.h"

namespace vq::harness {
namespace {

namespace kt = vq::kz::testing;
using test::PluginSink;

// Small bands, so that every page spans several bands and the ring wraps.
constexpr size_t kBudget = 64u << 10;
// 16 KB is 128 lines of 128 bytes, the row size of a 1000-pixel page; four such bands use up the
// budget.
constexpr size_t kBandLimit = 16u << 10;

// Gives each test a temporary folder with a scripted plug-in in it, a probe that reads back the
// calls and lines the plug-in recorded, and the loaded plug-in itself. Derived fixtures that
// override SetUp have to call this one first, since path, run and the probe depend on it.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The script names operation 48, the wait on close that expect_page_calls looks for after
        // the page.
        module = test::add_scripted_plugin(folder.path(), "recorder.so",
                                           "guid 00112233445566778899aabbccddeeff\ndevice Recorder\n"
                                           "supports 48\nrecord\n");
        probe = std::make_unique<test::PluginProbe>(module);
        ASSERT_EQ(plugin.Create(module), 1);
        probe->clear();
    }

    std::string path(const std::string& name) const { return (folder.path() / name).string(); }

    // Runs the page through the plug-in; the recorded lines.
    std::vector<uint8_t> run(CAPageFile& reader, PluginSink& sink)
    {
        // Drops the calls and lines of an earlier page, so that what is returned and what
        // expect_page_calls sees belong to this page. A script set before run has to stay in
        // force, as the abort tests set theirs first.
        probe->clear();
        // These are EXPECT checks because the ASSERT forms return without a value, which a
        // function returning a vector does not allow.
        EXPECT_EQ(sink.Start(reader, kBudget, kBandLimit), 1);
        EXPECT_TRUE(sink.WaitForPage());
        return probe->recorded();
    }

    // The plug-in saw the page start, bands, the close and the wait on close, in that order.
    void expect_page_calls(bool aborted)
    {
        const auto calls = probe->calls();
        // Finds the first call that begins with the prefix; rfind with position 0 tests the start
        // of the string and nothing further in.
        auto find = [&](const std::string& prefix) {
            return std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        };
        const auto open = find("2 job=");
        const auto output = find("3 lines=");
        const auto close = find(aborted ? "5 abort=1" : "5 abort=0");
        const auto wait = find(aborted ? "48 abort=1" : "48 abort=0");
        // The calls must exist before their order is compared: a missing close would be end(),
        // which lies after every call and would pass the first order check. A failure here leaves
        // this helper only, and the calling test goes on.
        ASSERT_NE(open, calls.end());
        ASSERT_NE(close, calls.end());
        ASSERT_NE(wait, calls.end());
        EXPECT_LT(open, close);
        // Output is optional, because a page that fails before its first band is full is still
        // opened and closed.
        if (output != calls.end()) {
            EXPECT_LT(open, output);
            EXPECT_LT(output, close);
        }
        EXPECT_LT(close, wait);
    }

    // Members are destroyed in reverse order, so the plug-in goes first and the folder that holds
    // its module goes last.
    test::TempFolder folder;
    std::filesystem::path module;
    std::unique_ptr<test::PluginProbe> probe;
    CAPlugin plugin;
};

// ---------------------------------------------------------------------------------
// Fax files

struct FaxCase {
    const char* name;
    // As the cases below use it: -1 is raw, 1000 sqz, 2000 g4 and 2001 jbig.
    int compression;
    int width;
    int height;
    uint32_t dataWidth;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const FaxCase& c, std::ostream* out)
{
    *out << c.name;
}

class FaxPipelineTest : public PipelineTest, public ::testing::WithParamInterface<FaxCase> {};

TEST_P(FaxPipelineTest, EveryLineArrivesAsStored)
{
    const FaxCase& c = GetParam();
    // Rows are padded to 32 bits: a width of 1001 gives 1032 / 32 = 32 words, or 128 bytes, of
    // which the pixels use 126.
    const int stride = (c.width + 31) / 32 * 4;
    auto page = c.compression == 1000 ? kt::make_halftone_page(c.width, c.height, stride)
                                      : kt::make_text_page(c.width, c.height, 11, stride);
    // expected_lines has zeros past the page width, so the padding must be zero before the file is
    // made; a raw file could otherwise carry stray bits into the comparison.
    page.clear_padding();
    testing::FaxFileOptions options;
    options.compression = c.compression;
    options.dataWidth = c.dataWidth;
    testing::write_file(path("page.fax"), testing::make_fax_file(page, options));

    uint32_t error = 0;
    auto reader = OpenPageFile(PAGE_FILE_FAX, path("page.fax").c_str(), &error);
    ASSERT_NE(reader, nullptr) << error;
    PluginSink sink(plugin);
    const auto lines = run(*reader, sink);
    EXPECT_EQ(sink.aborted, 0);
    EXPECT_EQ(sink.sourceError, 0u);
    // With a single band the page would not test how lines carry on from one band to the next.
    EXPECT_GT(sink.bandsWritten, 1);
    EXPECT_EQ(test::first_mismatch(lines, test::expected_lines(page, static_cast<size_t>(stride)),
                                   static_cast<size_t>(stride), true),
              -1);
    expect_page_calls(false);
    // The sink can be done while the reader's threads are still closing the file, and the
    // temporary folder is about to go.
    EXPECT_TRUE(test::wait_for_readers(*reader));
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Codings, FaxPipelineTest,
                         ::testing::Values(FaxCase{"raw", -1, 1000, 300, 0}, FaxCase{"raw_narrow", -1, 1001, 260, 1001},
                                           FaxCase{"sqz", 1000, 2000, 400, 0}, FaxCase{"g4", 2000, 1500, 333, 0},
                                           FaxCase{"g4_narrow", 2000, 1001, 200, 1001},
                                           // As the page store writes: DataWidth rounded up to 8,
                                           // lines coded ImageWidth pixels wide.
                                           FaxCase{"g4_page_store_width", 2000, 1001, 200, 1008},
                                           FaxCase{"sqz_page_store_width", 1000, 1001, 200, 1008},
                                           FaxCase{"jbig", 2001, 1200, 600, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// TIFF files

struct TiffCase {
    // The numeric fields take the values of the TIFF tags. Photometric 0 is white-is-zero, 1
    // black-is-zero, 2 RGB and 5 separated inks; planar 1 keeps a pixel's samples together and 2
    // stores each sample in a plane of its own. The cases named one_strip have rowsPerStrip 0.
    const char* name;
    bool bigEndian;
    uint16_t bits;
    uint16_t samples;
    uint16_t photometric;
    uint16_t planar;
    uint16_t compression;
    uint32_t rowsPerStrip;
    uint32_t width;
    uint32_t height;
    uint32_t g4Options = 0;
};

void PrintTo(const TiffCase& c, std::ostream* out)
{
    *out << c.name;
}

class TiffPipelineTest : public PipelineTest, public ::testing::WithParamInterface<TiffCase> {};

// The bands as a reader hands them in: per band, each plane's lines one after another.
std::vector<uint8_t> expected_bands(const testing::TiffImage& image, size_t stride, int planes, int linesPerBand,
                                    bool invert)
{
    // The image holds whole planes one after another, while the result changes plane within each
    // band. With 3 planes of 170 lines and 64 lines per band, the bands hold 192, 192 and 126
    // lines, the last from 42 lines of each plane.
    const size_t rowBytes = image.RowBytes();
    std::vector<uint8_t> out;
    for (uint32_t first = 0; first < image.height; first += static_cast<uint32_t>(linesPerBand)) {
        // The last band holds only the lines that remain, so no filler lines follow the image.
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(linesPerBand), image.height - first);
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = first; y < first + n; ++y) {
                // The line starts as zeros and only rowBytes of it are written, so padding stays
                // zero even when the samples are inverted. The stride must be at least rowBytes.
                std::vector<uint8_t> line(stride, 0);
                const uint8_t* row = image.rows.data() + (static_cast<size_t>(p) * image.height + y) * rowBytes;
                for (size_t i = 0; i < rowBytes; ++i)
                    line[i] = invert ? static_cast<uint8_t>(~row[i]) : row[i];
                out.insert(out.end(), line.begin(), line.end());
            }
    }
    return out;
}

TEST_P(TiffPipelineTest, EveryLineArrivesAsStored)
{
    const TiffCase& c = GetParam();
    testing::TiffImage image;
    kt::TestPage page;
    // One-bit images come from a text page, which stays available for expected_lines. Deeper
    // images are noise, and their expected bytes are taken from the image itself.
    if (c.bits == 1) {
        page = kt::make_text_page(static_cast<int>(c.width), static_cast<int>(c.height), 21,
                                  static_cast<int>((c.width + 31) / 32 * 4));
        page.clear_padding();
        image = testing::tiff_image_from_page(page, c.photometric);
    } else {
        image.width = c.width;
        image.height = c.height;
        image.bitsPerSample = c.bits;
        image.samplesPerPixel = c.samples;
        image.photometric = c.photometric;
        image.planar = c.planar;
        // A one-bit page RowBytes * 8 pixels wide has rows of exactly RowBytes bytes, so its bits
        // can serve as samples. Separate planes are stacked: 170 lines of 3 samples take 510 rows.
        const auto noise = kt::make_random_page(static_cast<int>(image.RowBytes() * 8),
                                                static_cast<int>(c.height * (c.planar == 2 ? c.samples : 1)), 5);
        image.rows = noise.bits;
    }
    image.compression = c.compression;
    image.rowsPerStrip = c.rowsPerStrip;
    image.g4Options = c.g4Options;
    ASSERT_TRUE(testing::write_tiff_file(path("page.tif"), image, c.bigEndian));

    uint32_t error = 0;
    auto reader = OpenPageFile(PAGE_FILE_TIFF, path("page.tif").c_str(), &error);
    ASSERT_NE(reader, nullptr) << error;
    PluginSink sink(plugin);
    const auto lines = run(*reader, sink);
    EXPECT_EQ(sink.aborted, 0);
    EXPECT_EQ(sink.sourceError, 0u);
    EXPECT_GT(sink.bandsWritten, 1);

    // The line size is the reader's own, as its padding decides where one delivered line ends and
    // the next begins.
    const size_t stride = static_cast<size_t>(reader->GetDataWidth()) / 8;
    // Samples stored together travel in one line, so an RGB image with planar 1 counts as a single
    // plane here.
    const int planes = c.planar == 2 ? reader->GetPlaneCount() : 1;
    if (c.bits == 1) {
        // Black-is-zero pages come back as 1 = black, and every page word-swapped.
        EXPECT_EQ(test::first_mismatch(lines, test::expected_lines(page, stride), stride, true), -1);
    } else {
        // Grey samples whose zero is black arrive complemented, so a stored 0x00 is expected as
        // 0xFF. The RGB and ink cases arrive unchanged.
        const bool invert = c.photometric == PHOTOMETRIC_MINISBLACK;
        // The order of planes depends on the band height, so it is read from the sink after Start
        // has set it.
        const auto expected = expected_bands(image, stride, planes, sink.LinesPerBand(), invert);
        EXPECT_EQ(test::first_mismatch(lines, expected, stride * static_cast<size_t>(planes), false), -1);
    }
    expect_page_calls(false);
}

// The cases mix byte orders, codings and plane layouts. Several strip heights do not divide the
// image: 150 lines in strips of 24 leave a last strip of 6.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffPipelineTest,
    ::testing::Values(TiffCase{"g4_le_white_is_zero", false, 1, 1, 0, 1, COMPRESSION_CCITTFAX4, 64, 1000, 500},
                      TiffCase{"g4_be_black_is_zero_narrow", true, 1, 1, 1, 1, COMPRESSION_CCITTFAX4, 100, 1001, 300},
                      TiffCase{"raw_be_one_strip", true, 1, 1, 0, 1, COMPRESSION_NONE, 0, 800, 700},
                      TiffCase{"g4_le_one_strip", false, 1, 1, 0, 1, COMPRESSION_CCITTFAX4, 0, 900, 600},
                      // As the page store writes its pages: uncompressed mode allowed, not used.
                      TiffCase{"g4_uncompressed_mode_allowed", false, 1, 1, 0, 1, COMPRESSION_CCITTFAX4, 256, 1000,
                               700, GROUP4OPT_UNCOMPRESSED},
                      TiffCase{"gray8_le_black_is_zero", false, 8, 1, 1, 1, COMPRESSION_LZW, 32, 300, 200},
                      TiffCase{"gray8_be_odd_width", true, 8, 1, 0, 1, COMPRESSION_NONE, 24, 301, 150},
                      TiffCase{"rgb8_be_contiguous", true, 8, 3, 2, 1, COMPRESSION_NONE, 50, 200, 180},
                      TiffCase{"rgb8_le_planar", false, 8, 3, 2, 2, COMPRESSION_LZW, 40, 160, 170},
                      TiffCase{"cmyk8_be_planar", true, 8, 4, 5, 2, COMPRESSION_NONE, 30, 100, 90}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// PGB files

struct PgbCase {
    const char* name;
    int width;
    int height;
    bool highByteFirst;
    bool raw;
    uint32_t bandHeight;  // 0: as the library cuts strips
    int whiteStrip;       // a strip stored as a count of 0; -1: none
};

void PrintTo(const PgbCase& c, std::ostream* out)
{
    *out << c.name;
}

class PgbPipelineTest : public PipelineTest, public ::testing::WithParamInterface<PgbCase> {};

TEST_P(PgbPipelineTest, EveryLineArrivesAsStored)
{
    const PgbCase& c = GetParam();
    // Even 7 pixels take 4 bytes a line, so that case's 9000 lines make 36000 bytes, which is more
    // than two bands of 16 KB.
    const int stride = (c.width + 31) / 32 * 4;
    // Of the cases below, only the 9000-pixel one gets the page of long runs.
    auto page = c.width >= 8000 ? kt::make_long_runs_page(c.width, c.height, 3, stride)
                                : kt::make_halftone_page(c.width, c.height, stride);
    page.clear_padding();
    testing::PgbFileOptions options;
    options.highByteFirst = c.highByteFirst;
    options.raw = c.raw;
    options.bandHeight = c.bandHeight;
    std::vector<uint8_t> file;
    if (c.whiteStrip >= 0) {
        // A case with a white strip needs a bandHeight other than 0, as the strip's first line is
        // computed from it.
        const uint32_t band = c.bandHeight;
        std::fill(page.row(static_cast<int>(band) * c.whiteStrip),
                  page.row(std::min(c.height, static_cast<int>(band) * (c.whiteStrip + 1))), 0);
        file = testing::make_pgb_file(page, options);
        // The strip's entry is changed after the file is built, so the reader has to produce the
        // white lines from the zero count.
        testing::set_pgb_strip(file, static_cast<uint32_t>(c.whiteStrip), 0, 0);
    } else {
        file = testing::make_pgb_file(page, options);
    }
    ASSERT_FALSE(file.empty());
    testing::write_file(path("page.pgb"), file);

    uint32_t error = 0;
    auto reader = OpenPageFile(PAGE_FILE_PGB, path("page.pgb").c_str(), &error);
    ASSERT_NE(reader, nullptr) << error;
    // The lines are cut at this stride below, so a reader with another line width would make the
    // comparison meaningless. A width of 1001 gives 1024.
    ASSERT_EQ(reader->GetDataWidth(), stride * 8);
    PluginSink sink(plugin);
    const auto lines = run(*reader, sink);
    EXPECT_EQ(sink.aborted, 0);
    EXPECT_EQ(sink.sourceError, 0u);
    EXPECT_GT(sink.bandsWritten, 1);
    // Words reach a little-endian sink low byte first, whatever order the file keeps.
    EXPECT_EQ(test::first_mismatch(lines, test::expected_lines(page, static_cast<size_t>(stride)),
                                   static_cast<size_t>(stride), true),
              -1);
    expect_page_calls(false);
    EXPECT_TRUE(test::wait_for_readers(*reader));
}

// With bands of 16 KB: a strip of the library (128 KB) spreads over several bands, and
// strips of a few KB fill bands of several strips, the last band holding fewer.
INSTANTIATE_TEST_SUITE_P(
    Layouts, PgbPipelineTest,
    ::testing::Values(PgbCase{"library_le_strip_over_bands", 1000, 300, false, false, 0, -1},
                      PgbCase{"library_be_strip_over_bands", 3001, 301, true, false, 0, -1},
                      PgbCase{"le_coded_bands_of_strips", 1000, 333, false, false, 20, -1},
                      PgbCase{"be_coded_bands_of_strips", 1001, 333, true, false, 20, -1},
                      PgbCase{"le_raw_bands_of_strips", 2000, 250, false, true, 7, -1},
                      PgbCase{"be_raw_strip_over_bands", 777, 200, true, true, 0, -1},
                      PgbCase{"be_long_runs_one_line_strips", 9000, 60, true, false, 1, -1},
                      PgbCase{"narrow_le_strip_over_bands", 7, 9000, false, false, 0, -1},
                      PgbCase{"le_white_strip", 1000, 200, false, false, 30, 2},
                      PgbCase{"be_white_last_strip", 1000, 200, true, true, 30, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Aborts and damaged files: the page ends, the plug-in closes it aborted, the reader and
// the output thread end, and the next page gets the whole ring.

class AbortTest : public PipelineTest {
protected:
    void SetUp() override
    {
        PipelineTest::SetUp();
        // 1500 lines of 128 bytes are 192000 bytes, nearly three times the 64 KB budget, so the
        // page cannot fit in the ring and bands have to be reused.
        page = kt::make_text_page(1000, 1500, 17, 128);
        page.clear_padding();
        testing::FaxFileOptions options;
        options.compression = 2000;
        testing::write_file(path("page.fax"), testing::make_fax_file(page, options));
    }

    // A full page afterwards on the same sink and plug-in.
    void expect_next_page_whole(PluginSink& sink)
    {
        // Relies on page.fax being intact, so tests write their damaged files under other names.
        auto reader = OpenPageFile(PAGE_FILE_FAX, path("page.fax").c_str());
        ASSERT_NE(reader, nullptr);
        // The count starts again with the next page, so a value left from the aborted one could
        // set the event again.
        sink.signalAfter = 0;
        const auto lines = run(*reader, sink);
        EXPECT_EQ(sink.aborted, 0);
        EXPECT_EQ(test::first_mismatch(lines, test::expected_lines(page, 128), 128, true), -1);
    }

    // The lines that arrived before a damaged part are the page's first lines.
    void expect_page_start(const std::vector<uint8_t>& lines)
    {
        // The expected lines are cut to the delivered size, since first_mismatch returns -2 for
        // unequal sizes. No lines at all also pass, so a test that needs some has to check for
        // them itself.
        const auto expected = test::expected_lines(page, 128);
        ASSERT_LE(lines.size(), expected.size());
        EXPECT_EQ(test::first_mismatch(lines, std::vector<uint8_t>(expected.begin(), expected.begin() + lines.size()),
                                       128, true),
                  -1);
    }

    // Call this before expect_next_page_whole: the next run clears the recorded calls and
    // overwrites the sink's results, and both are checked here.
    void expect_ended(CAPageFile& reader, PluginSink& sink)
    {
        EXPECT_TRUE(test::wait_for_readers(reader));
        EXPECT_FALSE(sink.IsBusy());
        EXPECT_EQ(sink.SourceCount(), 0);
        EXPECT_EQ(sink.aborted, 1);
        expect_page_calls(true);
    }

    kt::TestPage page;
};

TEST_F(AbortTest, AFatalPluginErrorInTheMiddleOfThePage)
{
    // Makes the third output call, operation 3, return a status of 0x4001.
    probe->script("on 3 3 set status 0x4001\n");
    auto reader = OpenPageFile(PAGE_FILE_FAX, path("page.fax").c_str());
    ASSERT_NE(reader, nullptr);
    PluginSink sink(plugin);
    const auto lines = run(*reader, sink);
    expect_ended(*reader, sink);
    // The failure came from the plug-in, so the source reports no error although the page is
    // aborted.
    EXPECT_EQ(sink.sourceError, 0u);
    // The failing call is counted, and no band may follow it.
    EXPECT_EQ(sink.bandsWritten, 3);
    expect_next_page_whole(sink);
}

TEST_F(AbortTest, AnOperatorAbortWhileTheReaderWaitsForAFreeBand)
{
    // The plug-in consumes nothing of the first bands: the ring fills and the reader waits.
    CABandSize plan;
    {
        // This reader only serves to work out the same band count that Start will reach, and it is
        // closed before the page is run.
        auto reader = OpenPageFile(PAGE_FILE_FAX, path("page.fax").c_str());
        ASSERT_TRUE(CAPluginDevice::ComputeBandSize(*reader, kBudget, kBandLimit, plan));
    }
    std::string hold;
    // One rule for each band of the ring: with four bands, output calls 1 to 4 consume nothing. No
    // band is then free for the reader, however long it waits.
    for (int i = 1; i <= plan.count; ++i)
        hold += "on 3 " + std::to_string(i) + " set consumed 0\n";
    probe->script(hold);

    auto reader = OpenPageFile(PAGE_FILE_FAX, path("page.fax").c_str());
    ASSERT_NE(reader, nullptr);
    PluginSink sink(plugin);
    // Set before Start, because the output calls can begin as soon as the page does. The event
    // then fires once the whole ring has been handed over.
    sink.signalAfter = plan.count;
    probe->clear();
    // The page is started by hand, since run would wait for an end that comes only with the abort
    // below.
    ASSERT_EQ(sink.Start(*reader, kBudget, kBandLimit), 1);
    ASSERT_EQ(platform::wait_for_single_object(sink.reached, 10000), platform::WAIT_OBJECT_0);
    EXPECT_TRUE(reader->IsLocked());  // still waiting for a band
    sink.StopImageSink(1, 1);
    ASSERT_TRUE(sink.WaitForPage());
    expect_ended(*reader, sink);
    // After the abort, neither the held bands nor new ones may be offered to the plug-in again.
    EXPECT_EQ(sink.bandsWritten, plan.count);
    expect_next_page_whole(sink);
}

TEST_F(AbortTest, ADamagedFaxBodyEndsThePageWithTheError)
{
    auto file = testing::read_file(path("page.fax"));
    // The coded data begins after the first 4096 bytes. With a body of 10000 bytes, the loop
    // clears bytes 9096 to 9159.
    const size_t body = file.size() - 4096;
    for (size_t i = 4096 + body / 2; i < 4096 + body / 2 + 64; ++i)
        file[i] = 0;  // a run of zero bits is no G4 code
    testing::write_file(path("damaged.fax"), file);
    auto reader = OpenPageFile(PAGE_FILE_FAX, path("damaged.fax").c_str());
    ASSERT_NE(reader, nullptr);
    PluginSink sink(plugin);
    const auto lines = run(*reader, sink);
    expect_ended(*reader, sink);
    EXPECT_EQ(sink.sourceError, ERROR_INVALID_DATA);
    EXPECT_EQ(reader->GetLastError(), ERROR_INVALID_DATA);
    // The damage lies halfway through the body, so lines before it must have arrived;
    // expect_page_start alone would accept none.
    ASSERT_GT(lines.size(), 0u);
    expect_page_start(lines);
    expect_next_page_whole(sink);
}

TEST_F(AbortTest, ATruncatedBodyIsAReadErrorNotAnEndlessPage)
{
    for (int compression : {1000, 2000}) {
        testing::FaxFileOptions options;
        options.compression = compression;
        auto file = testing::make_fax_file(page, options);
        // Keeps the first 4096 bytes and two thirds of the body: 9000 coded bytes become 6000. The
        // file still opens, and the data runs out during the page.
        file.resize(4096 + (file.size() - 4096) * 2 / 3);
        testing::write_file(path("short.fax"), file);
        auto reader = OpenPageFile(PAGE_FILE_FAX, path("short.fax").c_str());
        ASSERT_NE(reader, nullptr);
        PluginSink sink(plugin);
        run(*reader, sink);
        expect_ended(*reader, sink);
        // Any error will do here, for both codings; what matters is that the page ends with one.
        EXPECT_NE(sink.sourceError, 0u) << compression;
    }
}

// The strip offsets of a little-endian TIFF written by libtiff: (file position of the
// offset array, count).
std::pair<size_t, uint32_t> strip_offsets(const std::vector<uint8_t>& file)
{
    // Values are put together from single bytes, low byte first, so the result does not depend on
    // the host's byte order or on alignment.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(file[at] | file[at + 1] << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Bytes 4 to 7 of the header hold the position of the first directory, which starts with a
    // 2-byte entry count.
    const size_t ifd = u32(4);
    const uint32_t entries = u16(ifd);
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes: tag, type, count, then value or position. Entry 3 starts 38 bytes
        // into the directory.
        const size_t entry = ifd + 2 + 12 * i;
        // The last field is the position of the array only when there are at least two strips; a
        // single LONG would be stored in the entry itself. The callers check the count before they
        // use the position.
        if (u16(entry) == TIFFTAG_STRIPOFFSETS && u16(entry + 2) == TIFF_LONG)
            return {u32(entry + 8), u32(entry + 4)};
    }
    // A count of 0 makes the callers' check of the strip count fail.
    return {0, 0};
}

TEST_F(AbortTest, AStripPastTheEndOfTheFileIsAReadError)
{
    auto image = testing::tiff_image_from_page(page);
    // 1500 lines in strips of 100 make 15 strips, so count - 2 below is strip 13, counted from 0.
    image.rowsPerStrip = 100;
    ASSERT_TRUE(testing::write_tiff_file(path("page.tif"), image, false));
    auto file = testing::read_file(path("page.tif"));
    const auto [offsets, count] = strip_offsets(file);
    ASSERT_GT(count, 4u);
    const uint32_t past = static_cast<uint32_t>(file.size()) - 10;  // its bytes run past the end
    // The value is copied in host order, which suits the little-endian file on a little-endian
    // host.
    std::memcpy(&file[offsets + 4 * (count - 2)], &past, 4);
    testing::write_file(path("damaged.tif"), file);

    auto reader = OpenPageFile(PAGE_FILE_TIFF, path("damaged.tif").c_str());
    ASSERT_NE(reader, nullptr);
    PluginSink sink(plugin);
    run(*reader, sink);
    expect_ended(*reader, sink);
    EXPECT_EQ(sink.sourceError, platform::ERROR_HANDLE_EOF);
    expect_next_page_whole(sink);
}

TEST_F(AbortTest, ADamagedG4StripEndsThePageWithTheErrorAfterTheStripsBeforeIt)
{
    // The eighth strip's damage, in a page whose T6Options are those given.
    struct Damage {
        const char* name;
        uint32_t g4Options;
        // Both positions are in the file: at is where the damaged strip begins and next where the
        // following one does, so their difference bounds the strip's length.
        std::function<void(std::vector<uint8_t>& file, uint32_t at, uint32_t next)> apply;
    };
    const Damage damages[] = {
        {"zeros mid-strip", 0,
         [](auto& file, uint32_t at, uint32_t next) {
             // In a strip of 400 bytes this clears bytes 200 to 207; the test against next keeps
             // it out of the following strip.
             for (uint32_t i = at + (next - at) / 2; i < at + (next - at) / 2 + 8 && i < next; ++i)
                 file[i] = 0;  // a run of zero bits is no G4 code
         }},
        // The page store's pages allow uncompressed mode; neither decoder knows it.
        {"uncompressed mode", GROUP4OPT_UNCOMPRESSED,
         [](auto& file, uint32_t at, uint32_t) {
             // The two bytes read 00000011 11000000, so the ten bits of the code stand at the very
             // start of the strip.
             file[at] = 0x03;  // 0000001111: the extension that enters uncompressed mode
             file[at + 1] = 0xC0;
         }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        auto image = testing::tiff_image_from_page(page);
        image.compression = COMPRESSION_CCITTFAX4;
        image.rowsPerStrip = 100;
        image.g4Options = damage.g4Options;
        ASSERT_TRUE(testing::write_tiff_file(path("page.tif"), image, false));
        auto file = testing::read_file(path("page.tif"));
        const auto [offsets, count] = strip_offsets(file);
        // Entry 8 is read below to find where strip 7 ends, so at least nine strips are needed.
        ASSERT_GT(count, 8u);
        uint32_t at = 0, next = 0;
        std::memcpy(&at, &file[offsets + 4 * 7], 4);
        std::memcpy(&next, &file[offsets + 4 * 8], 4);
        // With more than 16 bytes, the eight that are cleared from the middle on fit inside the
        // strip, so each damage is applied whole.
        ASSERT_GT(next, at + 16);
        damage.apply(file, at, next);
        testing::write_file(path("damaged.tif"), file);

        auto reader = OpenPageFile(PAGE_FILE_TIFF, path("damaged.tif").c_str());
        ASSERT_NE(reader, nullptr);
        PluginSink sink(plugin);
        const auto lines = run(*reader, sink);
        expect_ended(*reader, sink);
        EXPECT_EQ(sink.sourceError, ERROR_INVALID_DATA);
        // None reaches past the damaged strip.
        EXPECT_LE(lines.size(), size_t{128} * 100 * 8);
        expect_page_start(lines);
        expect_next_page_whole(sink);
    }
}

// A PGB page of 20-line strips, several in a band, whose strip `damaged` no longer decodes.
class PgbDamageTest : public AbortTest {
protected:
    void SetUp() override
    {
        AbortTest::SetUp();
        // 400 lines in strips of 20 give 20 strips of 2560 bytes each, and six of them fit in 16
        // KB. The page is kept apart from the base fixture's, which expect_next_page_whole still
        // needs.
        pgbPage = kt::make_text_page(1000, 400, 5, 128);
        pgbPage.clear_padding();
        testing::PgbFileOptions options;
        options.bandHeight = 20;
        pgbFile = testing::make_pgb_file(pgbPage, options);
        ASSERT_TRUE(testing::read_pgb_info(pgbFile, &info));
    }

    // The page delivered as far as it went, and its end.
    void expect_failed_page(const std::vector<uint8_t>& file, uint32_t expectedError)
    {
        testing::write_file(path("damaged.pgb"), file);
        auto reader = OpenPageFile(PAGE_FILE_PGB, path("damaged.pgb").c_str());
        ASSERT_NE(reader, nullptr);
        PluginSink sink(plugin);
        const auto lines = run(*reader, sink);
        expect_ended(*reader, sink);
        EXPECT_EQ(sink.sourceError, expectedError);
        // The reader keeps the same error that the sink reports for its source.
        EXPECT_EQ(reader->GetLastError(), expectedError);
        // The bands before the damage are the page's; none comes from the damaged strip on.
        const auto expected = test::expected_lines(pgbPage, 128);
        // 128 bytes by 20 lines by 13 strips is 33280 bytes, which is where strip 12 ends.
        EXPECT_LE(lines.size(), size_t{128} * 20 * damaged);
        EXPECT_EQ(test::first_mismatch(lines, std::vector<uint8_t>(expected.begin(), expected.begin() + lines.size()),
                                       128, true),
                  -1);
        expect_next_page_whole(sink);
    }

    static constexpr uint32_t damaged = 13;
    kt::TestPage pgbPage;
    std::vector<uint8_t> pgbFile;
    testing::PgbFileInfo info;
};

TEST_F(PgbDamageTest, ACodedStripThatDoesNotDecodeEndsThePageWithTheError)
{
    const uint32_t at = info.offsets[damaged];
    // The lowest bit of the count is a flag, not part of the length: 501 stands for 500 bytes. The
    // check below makes sure the flag is set, as it is for a coded strip.
    const uint32_t length = info.byteCounts[damaged] & ~1u;
    ASSERT_EQ(info.byteCounts[damaged] & 1, 1u);
    ASSERT_GT(length, 8u);
    struct Damage {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    // Each entry spoils one property. The third overwrites everything after the first byte,
    // including the last one, while the fourth leaves both the first and the last byte as they
    // were.
    const Damage damages[] = {
        {"first byte not the start code", [&](std::vector<uint8_t>& f) { f[at] = 0; }},
        {"ends early", [&](std::vector<uint8_t>& f) { f[at + 1] = 255; f[at + 2] = 163; }},
        {"no end code", [&](std::vector<uint8_t>& f) { std::fill(f.begin() + at + 1, f.begin() + at + length, 201); }},
        {"runs past the strip's lines",
         [&](std::vector<uint8_t>& f) { std::fill(f.begin() + at + 1, f.begin() + at + length - 1, 252); }},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // A fresh copy each time, so that the damages do not add up.
        auto file = pgbFile;
        d.apply(file);
        expect_failed_page(file, ERROR_INVALID_DATA);
    }
}

TEST_F(PgbDamageTest, AFileCutShortAfterItWasOpenedIsAReadError)
{
    testing::write_file(path("cut.pgb"), pgbFile);
    // Opened while the file is still complete, so that opening succeeds and the shortage shows
    // only when the strips are read.
    auto reader = OpenPageFile(PAGE_FILE_PGB, path("cut.pgb").c_str());
    ASSERT_NE(reader, nullptr);
    // The page buffer rewrites the file between opening and output.
    std::filesystem::resize_file(path("cut.pgb"), info.offsets[damaged] + 2);
    PluginSink sink(plugin);
    const auto lines = run(*reader, sink);
    expect_ended(*reader, sink);
    // Two bytes of the damaged strip remain, so reading it falls short; the error is the end of
    // the file, not invalid data.
    EXPECT_EQ(sink.sourceError, platform::ERROR_HANDLE_EOF);
    EXPECT_LE(lines.size(), size_t{128} * 20 * damaged);
    expect_next_page_whole(sink);
}

}  // namespace
}  // namespace vq::harness
