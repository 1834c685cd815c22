/*
 * Writes pages through FaxWriter and checks the result from several sides: header fields parsed
 * back with extractFaxHeader, body bytes compared directly or decoded by libtiff and jbigkit, and
 * the lines that the harness's fax reader delivers. The page tests go through write(), which opens
 * a file, feeds it each line, finishes, closes and returns the bytes on disk. It also stores the
 * path that expect_harness_reads() opens, so it has to run first. The last test drives start,
 * write_line and finish itself to reach the failing cases.
 */
#include "plugins/sheetbank/fax_writer.h"

#include <gtest/gtest.h>

#include "harness/page_file_fax.h"
#include "jbigkit_peer.h"
#include "page_sinks.h"
#include "page_writer_fixture.h"
#include "platform/system_error.h"
#include "plugins/sheetbank/tiff_writer.h"
#include "tiff_peer.h"

namespace vq::sheetbank {
namespace {

using test::Plane;

// These values come back in the header test: letter 'm' as layer 2, "PSet 12" as 12, and the empty
// hostJobId makes the header's JobID fall back to jobNumber 41.
PageFileSettings fax_settings(const std::string& compress)
{
    PageFileSettings s;
    s.compress = compress;
    s.jobName = "Catalogue";
    s.jobNumber = 41;
    s.hostJobId = "";
    s.separationLetter = 'm';
    s.fileIndex = 1;
    s.filesInJob = 4;
    s.majorDevice = "Imager2";
    s.minorDevice = "PSet 12";
    s.creator = "studio";
    return s;
}

class FaxWriterTest : public test::PageFileFixture {
protected:
    std::vector<uint8_t> write(const Plane& page, const std::string& compress, const std::string& name,
                               PageFileSettings s = {})
    {
        // An empty compress means the caller left the settings out. Settings that name a
        // compression are used as given, and the compress argument is then ignored.
        if (s.compress.empty())
            s = fax_settings(compress);
        path = open_file(name);
        // describe() sets both resolutions to 2400. Lowering the vertical one, and giving the two
        // margins different values, makes swapped header fields show up.
        ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 64);
        im.yResolution = 1200;
        im.leftMargin = 5;
        im.bottomMargin = 9;
        FaxWriter w;
        EXPECT_EQ(w.start(file, im, s), 0u);
        for (int y = 0; y < page.height; ++y)
            EXPECT_EQ(w.write_line(page.line(y)), 0u);
        EXPECT_EQ(w.finish(), 0u);
        // The file buffers its writes, so it is closed before the bytes are read back from disk.
        EXPECT_EQ(file.close(), 0u);
        return test::read_bytes(path);
    }

    // The harness's fax reader delivers the page's words, white right of the width.
    void expect_harness_reads(const Plane& page)
    {
        harness::CAPageFileFax reader;
        ASSERT_EQ(reader.Create(path.c_str()), 1);
        harness::testing::CountingSink sink(true);
        ASSERT_TRUE(sink.Start(reader));
        ASSERT_TRUE(sink.WaitForPage());
        ASSERT_EQ(sink.aborted, 0);
        ASSERT_EQ(sink.lines, page.height);
        const size_t words = sink.lineBytes / 4;
        for (int y = 0; y < page.height; ++y)
            for (size_t i = 0; i < words; ++i) {
                uint32_t expected = i < static_cast<size_t>(page.words) ? page.line(y)[i] : 0;
                // Word i covers pixels first to first + 31. At width 1001, word 31 starts at pixel
                // 992 with 9 pixels left, so the mask is 0xFF800000. Words that start at or past
                // the width are tested first, because the shift count would be zero or negative
                // there.
                const int64_t first = static_cast<int64_t>(i) * 32;
                if (first + 32 > page.width)
                    expected &= first >= page.width ? 0u : ~(0xFFFFFFFFu >> (page.width - first));
                uint32_t got;
                std::memcpy(&got, sink.data.data() + static_cast<size_t>(y) * sink.lineBytes + 4 * i, 4);
                ASSERT_EQ(got, expected) << "line " << y << " word " << i;
            }
    }

    // The body's lines as a peer decoded them, against the page's stored lines.
    static void expect_lines(const kz::testing::TestPage& decoded, const Plane& page)
    {
        ASSERT_EQ(decoded.height, page.height);
        for (int y = 0; y < page.height; ++y) {
            // stored() rounds the width up to whole bytes and clears the bits past it, so the
            // decoded line must be white there too. Bytes a peer keeps beyond that length are not
            // compared.
            const auto want = page.stored(y);
            ASSERT_EQ(std::vector<uint8_t>(decoded.row(y), decoded.row(y) + want.size()), want) << "line " << y;
        }
    }

    std::filesystem::path path;
};

TEST_F(FaxWriterTest, TheHeaderCarriesThePage)
{
    const Plane page = test::make_plane(1001, 40, 1, 2);
    const auto bytes = write(page, "CCITT Group 4", "page.tmp");
    FaxHeader h{};
    const char* error = "";
    // Only the first 4096 bytes are handed over, which is the whole header; the body starts right
    // after it.
    ASSERT_GT(extractFaxHeader(reinterpret_cast<const char*>(bytes.data()), 4096, &h, &error), 0) << error;
    EXPECT_EQ(h.FaxHeaderVersion, 3);
    EXPECT_EQ(h.HeaderSize, 4096u);
    EXPECT_EQ(h.Size, bytes.size());
    EXPECT_STREQ(h.JobName, "Catalogue");
    EXPECT_EQ(h.PageNumber, 1);
    EXPECT_EQ(h.NumberOfPages, 4);
    EXPECT_STREQ(h.Creator, "studio");
    EXPECT_EQ(h.ImageWidth, 1001u);
    EXPECT_EQ(h.ImageHeight, 40u);
    // 1001 pixels round up to 63 units of 16 bits, which is 1008.
    EXPECT_EQ(h.DataWidth, 1008u);
    EXPECT_EQ(h.BandHeight, 0u);  // 40 lines at 1200 dpi: whole inches
    EXPECT_EQ(h.Compression, 2000);
    EXPECT_EQ(h.ResolutionMultiplier, 1u);
    EXPECT_EQ(h.XResolution, 2400u);
    EXPECT_EQ(h.YResolution, 1200u);
    EXPECT_EQ(h.LeftMargin, 5u);
    EXPECT_EQ(h.BottomMargin, 9u);
    EXPECT_EQ(h.Layer, 2);
    EXPECT_EQ(h.PSet, 12);
    EXPECT_EQ(h.NumDestinations, 1);
    EXPECT_STREQ(h.Destination[0], "Imager2");
    EXPECT_EQ(h.JobID, 41u);  // no host job id: the job number
}

TEST_F(FaxWriterTest, LayerPSetAndJobId)
{
    // The digits and '?' all fit the character code minus 44: '1' is 49 and gives 5, '?' is 63 and
    // gives 19.
    const struct {
        char letter;
        int32_t layer;
    } layers[] = {{'k', 0}, {'c', 1}, {'m', 2}, {'y', 3}, {'1', 5}, {'3', 7}, {'?', 19}};
    for (const auto& l : layers)
        EXPECT_EQ(fax_layer(l.letter), l.layer) << l.letter;
    // The number counts only behind the "PSet" prefix, so a bare "12" gives 0.
    EXPECT_EQ(fax_pset("PSet 12"), 12);
    EXPECT_EQ(fax_pset("12"), 0);
    EXPECT_EQ(fax_pset(""), 0);
    EXPECT_EQ(fax_pset("Press"), 0);
    EXPECT_EQ(fax_job_id("", 41), 41u);
    // Leading digits are taken up to the first other character; text that starts with a letter
    // falls back to the job number.
    EXPECT_EQ(fax_job_id("903;host", 41), 903u);
    EXPECT_EQ(fax_job_id("job 5", 41), 41u);
}

TEST_F(FaxWriterTest, RawLinesStoreTheirPaddingWhite)
{
    // Lines are padded to 16 bits: 20 pixels fill 3 bytes but take 4 in the file.
    const struct {
        int width;
        size_t lineBytes;
    } cases[] = {{10, 2}, {20, 4}, {64, 8}, {1001, 126}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const Plane page = test::make_plane(c.width, 30, 1, 5);
        // Each pass reuses one name and one file object, which works because write() has closed it
        // and open_file() empties the file first.
        const auto bytes = write(page, "None", "raw.tmp");
        ASSERT_EQ(bytes.size(), 4096 + c.lineBytes * 30);
        for (int y = 0; y < page.height; ++y) {
            std::vector<uint8_t> want = page.stored(y);
            want.resize(c.lineBytes, 0);
            const auto* line = bytes.data() + 4096 + c.lineBytes * static_cast<size_t>(y);
            ASSERT_EQ(std::vector<uint8_t>(line, line + c.lineBytes), want) << "line " << y;
        }
        expect_harness_reads(page);
    }
}

TEST_F(FaxWriterTest, GroupFourBodiesDecodeWithLibtiff)
{
    const Plane page = test::make_plane(1001, 120, 1, 7);
    const auto bytes = write(page, "CCITT Group 4", "g4.tmp");
    kz::testing::TestPage decoded;
    std::string error;
    // A Group 4 stream does not carry its dimensions, so the decoder has to be told them.
    ASSERT_TRUE(kz::testing::tiff_g4_decode(std::vector<uint8_t>(bytes.begin() + 4096, bytes.end()), page.width,
                                            page.height, decoded, &error))
        << error;
    expect_lines(decoded, page);
    expect_harness_reads(page);
}

TEST_F(FaxWriterTest, JbigBodiesDecodeWithJbigkit)
{
    const Plane page = test::make_plane(777, 300, 1, 8);
    const auto bytes = write(page, "JBIG", "jbig.tmp");
    // A JBIG stream starts with its own dimensions, so none are passed here.
    const auto decoded = kz::testing::jbigkit_decode(std::vector<uint8_t>(bytes.begin() + 4096, bytes.end()));
    ASSERT_TRUE(decoded);
    expect_lines(*decoded, page);
    expect_harness_reads(page);
}

TEST_F(FaxWriterTest, SqzBodiesReadBack)
{
    const Plane page = test::make_plane(1001, 90, 1, 9);
    const auto bytes = write(page, "SQZ Encoding", "sqz.tmp");
    FaxHeader h{};
    const char* error = "";
    ASSERT_GT(extractFaxHeader(reinterpret_cast<const char*>(bytes.data()), 4096, &h, &error), 0);
    EXPECT_EQ(h.Compression, 1000);
    expect_harness_reads(page);
}

TEST_F(FaxWriterTest, RefusalsAndTheSizeLimit)
{
    ImageInfo rgb;
    rgb.samples = 3;
    EXPECT_FALSE(FaxWriter::accepts(rgb));

    const Plane page = test::make_plane(2000, 400, 1, 3);
    path = open_file("big.tmp");
    PageFileSettings s = fax_settings("None");
    s.offsetLimit = 32 * 1024;  // stands in for 4 GiB
    FaxWriter w;
    ASSERT_EQ(w.start(file, test::describe(page, 1, LAYOUT_CHUNKY, 64), s), 0u);
    uint32_t e = 0;
    // 400 lines of 250 bytes make 100,000 bytes, about three times the limit, so an error has to
    // stop this loop before the lines run out.
    for (int y = 0; y < page.height && e == 0; ++y)
        e = w.write_line(page.line(y));
    EXPECT_EQ(e, platform::ERROR_DISK_FULL);
    EXPECT_EQ(file.status.code, platform::ERROR_DISK_FULL);
    EXPECT_NE(w.finish(), 0u);
    remove_output_file(file);
    EXPECT_FALSE(std::filesystem::exists(path));

    // A body short of its lines is not finished as a page.
    path = open_file("short.tmp");
    FaxWriter shortPage;
    ASSERT_EQ(shortPage.start(file, test::describe(page, 1, LAYOUT_CHUNKY, 64), fax_settings("CCITT Group 4")), 0u);
    ASSERT_EQ(shortPage.write_line(page.line(0)), 0u);
    EXPECT_EQ(shortPage.finish(), ERROR_INVALID_DATA);
}

}  // namespace
}  // namespace vq::sheetbank
