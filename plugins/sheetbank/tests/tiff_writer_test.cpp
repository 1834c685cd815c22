/*
 * Runs TiffWriter over generated pages and reads the files back through libtiff, the harness's own
 * reader and a direct walk of the directory entries. The usual path is open_file, start, bands or
 * planes in page order, finish, then closing the file, and only then reading it. write_bands
 * drives the writer, while expect_pixels and expect_harness_reads compare the result with the
 * planes that went in. Later tests put a scaled view and its thumbnail behind the page, append the
 * images to an EPS file, and check that bad headers, oversized files and incomplete pages give
 * errors.
 */
#include "plugins/sheetbank/tiff_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "harness/page_file_tif.h"
#include "page_sinks.h"
#include "page_writer_fixture.h"
#include "platform/system_error.h"
#include "plugins/sheetbank/scale_engine.h"

namespace vq::sheetbank {
namespace {

using test::Plane;

// The values are chosen so that the tags built from them can be told apart: the job name, number
// and host id join to "Brochure;12;77;x", where the id's own semicolon stays as it is, and the
// lower-case letter comes back as the K in "3. Brochure(K)".
PageFileSettings page_settings(const std::string& compress)
{
    PageFileSettings s;
    s.compress = compress;
    s.jobName = "Brochure";
    s.jobNumber = 12;
    s.hostJobId = "77;x";
    s.separationName = "Black";
    s.separationLetter = 'k';
    s.pageNumber = 3;
    s.fileIndex = 2;
    s.filesInJob = 5;
    s.majorDevice = "Imager";
    s.minorDevice = "PSet 4";
    return s;
}

// Writes the planes band by band as the page store's band writers do, then finishes.
uint32_t write_bands(TiffWriter& w, const std::vector<Plane>& planes, const ImageInfo& im, bool closeFirst = false)
{
    for (int y = 0; y < im.height; y += im.rowsPerBand) {
        // The last band holds only what is left: 250 lines in bands of 64 give 64, 64, 64 and 58.
        const int n = std::min(im.rowsPerBand, im.height - y);
        uint32_t e;
        if (planes.size() == 1) {
            e = w.write_band(planes[0].line(y), n);
        } else {
            // One pointer per plane, all at the same line y; with fewer than four planes the
            // remaining entries stay null. The line length comes from plane 0, so the planes have
            // to share it.
            const uint32_t* p[4] = {};
            for (size_t k = 0; k < planes.size(); ++k)
                p[k] = planes[k].line(y);
            e = w.write_planes(n, p, planes[0].words);
        }
        // The first error goes straight back to the caller and finish is skipped, so a test sees
        // the code of the call that failed.
        if (e)
            return e;
    }
    // Closing the writer first is optional: finish has to succeed on a writer that is already
    // closed as well as on an open one.
    if (closeFirst)
        if (const uint32_t e = w.close())
            return e;
    return w.finish();
}

void expect_pixels(const test::TiffRead& r, const std::vector<Plane>& planes)
{
    ASSERT_TRUE(r.ok) << test::tiff_messages();
    ASSERT_EQ(r.rows.size(), planes.size() * static_cast<size_t>(planes[0].height));
    for (size_t k = 0; k < planes.size(); ++k)
        for (int y = 0; y < planes[k].height; ++y)
            ASSERT_EQ(r.rows[k * static_cast<size_t>(planes[k].height) + static_cast<size_t>(y)], planes[k].stored(y))
                << "plane " << k << " line " << y;
}

// The harness's TIFF reader delivers the page's band words with white right of the width.
void expect_harness_reads(const std::filesystem::path& path, const Plane& plane)
{
    harness::CAPageFileTif reader;
    ASSERT_EQ(reader.Create(path.c_str()), 1);
    harness::testing::CountingSink sink(true);
    ASSERT_TRUE(sink.Start(reader));
    // The sink's counters and data are looked at only once the page has been waited for.
    ASSERT_TRUE(sink.WaitForPage());
    ASSERT_EQ(sink.aborted, 0);
    ASSERT_EQ(sink.lines, plane.height);
    const size_t words = sink.lineBytes / 4;
    for (int y = 0; y < plane.height; ++y)
        for (size_t i = 0; i < words; ++i) {
            // The reader's lines may be longer than the plane's own; words beyond the plane have
            // to be zero, which is white.
            uint32_t expected = i < static_cast<size_t>(plane.words) ? plane.line(y)[i] : 0;
            const int64_t first = static_cast<int64_t>(i) * 32;
            // Masks the word that straddles the right edge. With a width of 1001, word 31 starts
            // at pixel 992 and has 9 valid bits, giving the mask 0xFF800000. Words wholly past the
            // width become zero, and testing for them first keeps the shift between 1 and 31.
            if (first + 32 > plane.width)
                expected &= first >= plane.width ? 0u : ~(0xFFFFFFFFu >> (plane.width - first));
            uint32_t got;
            // The sink holds plain bytes, so the word is copied out instead of being read through
            // a cast pointer.
            std::memcpy(&got, sink.data.data() + static_cast<size_t>(y) * sink.lineBytes + 4 * i, 4);
            ASSERT_EQ(got, expected) << "line " << y << " word " << i;
        }
}

// Adds nothing of its own: the output file, the folder and open_file used by the tests come from
// the fixture.
class TiffWriterTest : public test::PageFileFixture {};

TEST_F(TiffWriterTest, MultipleStripsInEveryCompression)
{
    // Pairs each compression name with the TIFF code expected in the file. Two names lead to
    // 32773, so those two cases also use the same file name, one after the other.
    const struct {
        const char* compress;
        uint16_t compression;
    } cases[] = {{"CCITT Group 4", 4}, {"Packbits", 32773}, {"Optimized for Images", 32773}, {"None", 1}};
    const Plane page = test::make_plane(1001, 250, 1, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compress);
        const auto path = open_file(std::string("strips") + std::to_string(c.compression) + ".tif");
        const ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 64);
        TiffWriter w;
        ASSERT_EQ(w.start(file, im, "TIF - multiple strips", page_settings(c.compress)), 0u);
        // Several bands give layout 1; the one-band test below uses the same format name and gets
        // 0.
        EXPECT_EQ(w.layout(), 1);
        ASSERT_EQ(write_bands(w, {page}, im), 0u);
        ASSERT_EQ(file.close(), 0u);

        const auto r = test::read_tiff(path);
        expect_pixels(r, {page});
        EXPECT_EQ(test::tiff_messages(), "");
        EXPECT_EQ(test::tiffinfo_complaints(path), "");
        EXPECT_EQ(r.compression, c.compression);
        // 250 lines at 64 a strip need four strips, the last with 58 lines. RowsPerStrip still
        // says 64, as TIFF lets the last strip be short.
        EXPECT_EQ(r.strips, 4u);
        EXPECT_EQ(r.rowsPerStrip, 64u);
        EXPECT_EQ(r.photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(r.documentName, "Brochure;12;77;x");
        EXPECT_EQ(r.description, "Black");
        EXPECT_EQ(r.pageName, "3. Brochure(K)");
        EXPECT_EQ(r.software, "Veltrane Plugin - sheetbank 1.0 (KRT-Vav3)");
        EXPECT_EQ(r.targetPrinter, "Imager;PSet 4");
        // The page tag carries the file index 2 out of 5 files, not the page number 3 that appears
        // in the page name.
        EXPECT_EQ(r.page, 2);
        EXPECT_EQ(r.pages, 5);
        EXPECT_EQ(r.xResolution, 2400);
        EXPECT_EQ(r.unit, RESUNIT_INCH);
        expect_harness_reads(path, page);

        // The header: entries in ascending order within the room for 30, values after it,
        // G4's FillOrder and T6Options present exactly for G4.
        const auto bytes = test::read_bytes(path);
        // Bytes 4 to 7 of a TIFF hold the offset of the first directory; 8 puts it directly behind
        // the file header.
        ASSERT_EQ(test::le32(bytes, 4), 8u);
        const auto entries = test::walk_ifd(bytes, 8);
        EXPECT_LE(entries.size(), 30u);
        EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(),
                                   [](const auto& a, const auto& b) { return a.first < b.first; }));
        bool fillOrder = false, t6 = false;
        for (const auto& [tag, e] : entries) {
            fillOrder |= tag == 266;
            if (tag == 293) {
                t6 = true;
                EXPECT_EQ(e.value, 2u);
            }
            if (tag == 269) {
                // A directory at 8 with room for 30 entries ends at 8 + 2 + 30 * 12 + 4 = 374. The
                // next multiple of four is 376, so the values start there even when fewer entries
                // are used.
                EXPECT_EQ(e.value, 376u);  // the first value placed out of line
            }
        }
        // Comparing for equality checks both ways: the tag has to be there for G4 and absent for
        // the other compressions.
        EXPECT_EQ(fillOrder, c.compression == 4);
        EXPECT_EQ(t6, c.compression == 4);
    }
}

TEST_F(TiffWriterTest, OneBandIsOneStripRightAfterTheHeader)
{
    const Plane page = test::make_plane(77, 30, 1, 9);
    const auto path = open_file("one.tif");
    const ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 64);
    TiffWriter w;
    // The page has 30 lines and the band allows 64, so a single band holds it all.
    ASSERT_EQ(w.start(file, im, "TIF - multiple strips", page_settings("Packbits")), 0u);
    EXPECT_EQ(w.layout(), 0);
    ASSERT_EQ(write_bands(w, {page}, im, true), 0u);  // closed while open, then finished
    ASSERT_EQ(file.close(), 0u);
    const auto bytes = test::read_bytes(path);
    // The header fills whole sectors, so the strip data behind it begins on a sector boundary.
    EXPECT_EQ(w.headerSize() % file.sectorSize, 0u);
    for (const auto& [tag, e] : test::walk_ifd(bytes, 8)) {
        if (tag == 273) {
            // A single offset fits into the directory entry itself, so the value is the strip's
            // position and not a pointer to a list.
            EXPECT_EQ(e.value, w.headerSize());
        }
        if (tag == 278) {
            // The strip height is the page's 30 lines, not the 64 that were allowed for a band.
            EXPECT_EQ(e.value, 30u);
        }
    }
    EXPECT_EQ(bytes.size() % 16, 0u);  // close pads to 16
    expect_pixels(test::read_tiff(path), {page});
    EXPECT_EQ(test::tiffinfo_complaints(path), "");
}

TEST_F(TiffWriterTest, PlanarCmykHalftoneHasFourStripsPerBand)
{
    std::vector<Plane> planes;
    for (uint32_t k = 0; k < 4; ++k)
        planes.push_back(test::make_plane(300, 150, 1, 20 + k));
    const auto path = open_file("cmyk.tif");
    ImageInfo im = test::describe(planes[0], 4, LAYOUT_PLANAR, 50);
    TiffWriter w;
    ASSERT_EQ(w.start(file, im, "TIF file", page_settings("CCITT Group 4")), 0u);
    ASSERT_EQ(write_bands(w, planes, im), 0u);
    ASSERT_EQ(file.close(), 0u);
    const auto r = test::read_tiff(path);
    expect_pixels(r, planes);
    // 150 lines in bands of 50 make three bands, and four planes make 3 * 4 = 12 strips.
    EXPECT_EQ(r.strips, 12u);
    EXPECT_EQ(r.samples, 4);
    EXPECT_EQ(r.photometric, PHOTOMETRIC_SEPARATED);
    EXPECT_EQ(r.planar, PLANARCONFIG_SEPARATE);
    EXPECT_EQ(r.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(test::tiffinfo_complaints(path), "");

    // Plane 0 holds strips 0-2, plane 1 strips 3-5: the offsets grow band by band.
    const auto bytes = test::read_bytes(path);
    for (const auto& [tag, e] : test::walk_ifd(bytes, 8))
        if (tag == 273) {
            // Twelve offsets do not fit into an entry, so its value points to an array of 32-bit
            // offsets. The count is asserted before the array is indexed.
            ASSERT_EQ(e.count, 12u);
            const uint32_t plane0band1 = test::le32(bytes, e.value + 4 * 1);
            // Strips are numbered plane * 3 + band, so plane 1, band 0 is strip 3. In the file the
            // order is 0, 3, 6, 9 for the first band, then 1, 4, 7, 10.
            const uint32_t plane1band0 = test::le32(bytes, e.value + 4 * 3);
            const uint32_t plane0band0 = test::le32(bytes, e.value);
            EXPECT_LT(plane0band0, plane1band0);
            EXPECT_GT(plane0band1, plane1band0);  // band 1 is written after all planes of band 0
        }
}

TEST_F(TiffWriterTest, IndexedColourGetsTheCubeColorMapAndPackBits)
{
    const Plane page = test::make_plane(120, 40, 8, 2);
    const auto path = open_file("indexed.tif");
    ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 16);
    PageFileSettings s = page_settings("CCITT Group 4");
    // This setting makes the difference between palette and grey: the 8-bit grey test below leaves
    // it alone and gets MINISWHITE.
    s.firstColorBits = -6;
    TiffWriter w;
    ASSERT_EQ(w.start(file, im, "TIF - multiple strips", s), 0u);
    EXPECT_EQ(w.compression(), TIFF_COMPRESSION_PACKBITS);  // 8 bits turn G4 into PackBits
    ASSERT_EQ(write_bands(w, {page}, im), 0u);
    ASSERT_EQ(file.close(), 0u);
    const auto r = test::read_tiff(path);
    expect_pixels(r, {page});
    EXPECT_EQ(r.photometric, PHOTOMETRIC_PALETTE);
    ASSERT_EQ(r.red.size(), 256u);
    // The map is a 6 by 6 by 6 cube indexed as 36 * red + 6 * green + blue, with steps of 0x3333.
    // Entry 215 is 5 * 36 + 5 * 6 + 5, so all three channels reach 5 * 0x3333 = 0xFFFF; entries 1,
    // 6 and 36 each raise one channel by one step.
    EXPECT_EQ(r.red[215], 0xFFFF);
    EXPECT_EQ(r.green[215], 0xFFFF);
    EXPECT_EQ(r.blue[215], 0xFFFF);
    EXPECT_EQ(r.red[1], 0);
    EXPECT_EQ(r.green[1], 0);
    EXPECT_EQ(r.blue[1], 0x3333);
    EXPECT_EQ(r.red[36], 0x3333);
    EXPECT_EQ(r.green[6], 0x3333);
    EXPECT_EQ(r.blue[255], 0xFFFF);
    EXPECT_EQ(test::tiffinfo_complaints(path), "");
}

TEST_F(TiffWriterTest, EightBitGrayInPackBitsStrips)
{
    // Both sizes are awkward on purpose of coverage: 333 bytes do not fill whole 32-bit words, and
    // 97 lines in bands of 32 leave a last band of a single line.
    const Plane page = test::make_plane(333, 97, 8, 6);
    const auto path = open_file("gray.tif");
    ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 32);
    TiffWriter w;
    ASSERT_EQ(w.start(file, im, "TIF - multiple strips", page_settings("Packbits")), 0u);
    ASSERT_EQ(write_bands(w, {page}, im), 0u);
    ASSERT_EQ(file.close(), 0u);
    const auto r = test::read_tiff(path);
    expect_pixels(r, {page});
    EXPECT_EQ(r.bits, 8);
    EXPECT_EQ(r.compression, COMPRESSION_PACKBITS);
    EXPECT_EQ(r.photometric, PHOTOMETRIC_MINISWHITE);
    EXPECT_EQ(test::tiffinfo_complaints(path), "");
}

TEST_F(TiffWriterTest, PecomNamesResolutionAndLetter)
{
    const Plane page = test::make_plane(200, 20, 1, 1);
    // The job name splits at its first slash into document and page name. In the second case the
    // part before the slash has 20 characters; the document name then keeps the first 16,
    // including the trailing space, and the page name takes the whole job name.
    const struct {
        const char* job;
        const char* documentName;
        const char* pageName;
    } cases[] = {{"a/b/c", "a", "b/c"}, {"a very long job name/x", "a very long job ", "a very long job name/x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        const auto path = open_file("pecom.tif");
        ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 20);
        // 1016 dots per inch divided by 2.54 are 400 per centimetre, the value and unit expected
        // below.
        im.xResolution = im.yResolution = 1016;
        PageFileSettings s = page_settings("CCITT Group 4");
        s.jobName = c.job;
        s.separationLetter = 'm';
        TiffWriter w;
        ASSERT_EQ(w.start(file, im, "PECOM TIF file", s), 0u);
        // The settings ask for G4, but this format is written uncompressed whatever they say.
        EXPECT_EQ(w.compression(), TIFF_COMPRESSION_NONE);
        ASSERT_EQ(write_bands(w, {page}, im), 0u);
        ASSERT_EQ(file.close(), 0u);
        const auto r = test::read_tiff(path);
        expect_pixels(r, {page});
        EXPECT_EQ(r.documentName, c.documentName);
        EXPECT_EQ(r.pageName, c.pageName);
        EXPECT_EQ(r.model, "Z");
        EXPECT_EQ(r.xResolution, 400);
        EXPECT_EQ(r.unit, RESUNIT_CENTIMETER);
        EXPECT_EQ(r.photometric, PHOTOMETRIC_MINISBLACK);  // PECOM flips the sense
        const auto bytes = test::read_bytes(path);
        bool letter = false;
        for (const auto& [tag, e] : test::walk_ifd(bytes, 8))
            if (tag == 34017) {
                letter = true;
                // The 16 bytes are the upper-case letter, 14 spaces and a closing zero. They are
                // too long for the entry, so its value is their offset in the file.
                EXPECT_EQ(e.count, 16u);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + e.value), 16),
                          std::string("M") + std::string(14, ' ') + '\0');
            }
        EXPECT_TRUE(letter);
        // The private tag is the one thing libtiff does not know.
        EXPECT_EQ(test::tiffinfo_complaints(path),
                  "TIFFReadDirectory: Warning, Unknown field with tag 34017 (0x84e1) encountered.\n");
        file.close();
    }
}

TEST_F(TiffWriterTest, SeventyThousandPixelsWideGoThroughTheWideLineEncoder)
{
    // 70000 does not fit into 16 bits; a width cut to that size would come out as 4464.
    const Plane page = test::make_plane(70000, 12, 1, 8);
    const auto path = open_file("wide.tif");
    ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 12);
    TiffWriter w;
    ASSERT_EQ(w.start(file, im, "TIF file", page_settings("CCITT Group 4")), 0u);
    ASSERT_EQ(write_bands(w, {page}, im), 0u);
    ASSERT_EQ(file.close(), 0u);
    const auto r = test::read_tiff(path);
    expect_pixels(r, {page});
    EXPECT_EQ(r.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(test::tiffinfo_complaints(path), "");    expect_harness_reads(path, page);
}

// Writes the 1-bit page with an embedded gray view of it (made by the scale engine at
// 300 dpi) and the view's thumbnail, as the page store does for "Embedded".
struct ViewCollector {
    // The lines received so far, one behind the other, each padded to a multiple of four bytes.
    std::vector<uint8_t> rows;
    int width = 0;
    // A static function, because the scaler takes a plain function pointer; the context pointer
    // brings the collector back. The collector therefore has to live as long as lines may still
    // arrive.
    static int sink(int32_t, int32_t width, const uint8_t* bytes, void* context)
    {
        auto* self = static_cast<ViewCollector*>(context);
        self->width = width;
        // Rounds up to whole 32-bit words, so 150 pixels take 152 bytes. The resize fills the
        // padding with zeros and the copy takes only the pixels.
        const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
        const size_t at = self->rows.size();
        self->rows.resize(at + stride, 0);
        std::memcpy(self->rows.data() + at, bytes, static_cast<size_t>(width));
        return 1;
    }
};

// Results go out through pointers because ASSERT needs a void function. They are set on the last
// lines, so after a failed assertion the caller's view is still empty.
void write_page_with_view(OutputFile& file, const Plane& page, Plane* viewOut, ImageInfo* viewInfo)
{
    PageFileSettings s = page_settings("CCITT Group 4");
    s.viewFormat = "Embedded";
    const ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 40);
    ViewCollector collector;
    ImageInfo view;
    // Creating the scaler also fills in the view's description, which is used below to size the
    // buffer and to start the second writer.
    auto scaler = Scaler::create(im, &view, 300, false, &ViewCollector::sink, &collector);
    ASSERT_TRUE(scaler);
    TiffWriter main;
    ASSERT_EQ(main.start(file, im, "TIF - multiple strips", s), 0u);
    for (int y = 0; y < page.height; ++y)
        ASSERT_EQ(scaler->feed(page.line(y)), 1);
    ASSERT_EQ(scaler->finish(), 1);
    // This also finishes the page, before the second writer starts on the same file; the view is
    // written behind it.
    ASSERT_EQ(write_bands(main, {page}, im), 0u);

    Plane v{view.width, view.height, 8, view.wordsPerLine, {}};
    v.data.resize(static_cast<size_t>(v.words) * v.height);
    // The copy relies on the collector's padded stride matching wordsPerLine and on view.height
    // lines having arrived, since its length comes from the collected data.
    std::memcpy(v.data.data(), collector.rows.data(), collector.rows.size());
    TiffWriter viewWriter;
    ASSERT_EQ(viewWriter.start(file, view, "Embedded", s), 0u);
    ASSERT_EQ(viewWriter.write_band(v.data.data(), v.height), 0u);
    ASSERT_EQ(viewWriter.close(), 0u);
    ASSERT_EQ(viewWriter.finish(), 0u);
    *viewOut = v;
    *viewInfo = view;
}

// Checks a chain of three images: the page names one sub-directory, the view; the view names one,
// the thumbnail; the thumbnail names none.
void expect_view_and_thumbnail(const std::filesystem::path& path, const Plane& page, const Plane& view)
{
    const auto r0 = test::read_tiff(path, 0);
    expect_pixels(r0, {page});
    ASSERT_EQ(r0.subIfds.size(), 1u);
    const auto r1 = test::read_tiff(path, 1);
    expect_pixels(r1, {view});
    EXPECT_EQ(r1.xResolution, 300);
    ASSERT_EQ(r1.subIfds.size(), 1u);
    const auto r2 = test::read_tiff(path, 2);
    ASSERT_TRUE(r2.ok) << test::tiff_messages();
    EXPECT_TRUE(r2.subIfds.empty());
    // The thumbnail: an eighth of the view, each pixel the mean of its area.
    const int tw = (view.width + 7) / 8, th = (view.height + 7) / 8;
    ASSERT_EQ(r2.width, static_cast<uint32_t>(tw));
    ASSERT_EQ(r2.height, static_cast<uint32_t>(th));
    EXPECT_EQ(r2.planar, PLANARCONFIG_SEPARATE);
    // The thumbnail size is rounded up, so a cell is usually not a whole number of pixels: a view
    // 150 wide gives 19 columns of about 7.89 pixels.
    const double sx = static_cast<double>(view.width) / tw, sy = static_cast<double>(view.height) / th;
    int top = 0;
    for (int r = 0; r < th; ++r) {
        const int bottom = r == th - 1 ? view.height - 1 : static_cast<int>(std::floor((r + 1) * sy + 0.5)) - 1;
        int left = 0;
        for (int i = 0; i < tw; ++i) {
            // Cell edges are rounded to the nearest pixel: with 150 pixels over 19 columns the
            // first cells are 0 to 7, 8 to 15 and 16 to 23. The last column runs to the view's
            // edge, so rounding leaves no pixel out.
            const int right = i == tw - 1 ? view.width - 1 : static_cast<int>(std::floor((i + 1) * sx + 0.5)) - 1;
            uint64_t sum = 0;
            for (int y = top; y <= bottom; ++y)
                for (int x = left; x <= right; ++x)
                    sum += reinterpret_cast<const uint8_t*>(view.line(y))[x];
            // The division drops the fraction, so a sum of 1023 over 64 pixels gives 15, not 16.
            const auto mean = static_cast<uint8_t>(sum / (static_cast<uint64_t>(right - left + 1) * (bottom - top + 1)));
            ASSERT_EQ(r2.rows[static_cast<size_t>(r)][static_cast<size_t>(i)], mean) << r << "," << i;
            left = right + 1;
        }
        top = bottom + 1;
    }
}

TEST_F(TiffWriterTest, EmbeddedViewAndItsThumbnail)
{
    const Plane page = test::make_plane(1200, 500, 1, 12);
    const auto path = open_file("embedded.tif");
    Plane view;
    ImageInfo viewInfo;
    write_page_with_view(file, page, &view, &viewInfo);
    ASSERT_EQ(file.close(), 0u);
    // 1200 pixels at 2400 dpi are half an inch, which is 150 pixels at 300 dpi.
    EXPECT_EQ(view.width, 150);
    expect_view_and_thumbnail(path, page, view);
    EXPECT_EQ(test::tiffinfo_complaints(path), "");

    harness::CAPageFileTif reader;
    ASSERT_EQ(reader.Create(path.c_str()), 1);
    EXPECT_EQ(reader.HasView(), 1);
}

TEST_F(TiffWriterTest, AFourPlaneViewOfACmykHalftonePageAndItsThumbnail)
{
    // The page store's view of a CMYK halftone page: four 8-bit planes, one engine each.
    std::vector<Plane> planes, views;
    ImageInfo im;
    for (uint32_t k = 0; k < 4; ++k)
        planes.push_back(test::make_plane(1016, 320, 1, 40 + k));
    im = test::describe(planes[0], 4, LAYOUT_PLANAR, 80);
    im.xResolution = im.yResolution = 1016;
    PageFileSettings s = page_settings("Packbits");
    s.viewFormat = "Embedded";
    const auto path = open_file("cmyk-view.tif");
    TiffWriter main;
    ASSERT_EQ(main.start(file, im, "TIF file", s), 0u);
    ASSERT_EQ(write_bands(main, planes, im), 0u);

    // The scaler is given one plane at a time, so it needs a one-sample description and not the
    // four-plane one of the page.
    ImageInfo planeInfo = test::describe(planes[0], 1, LAYOUT_CHUNKY, 80);
    planeInfo.xResolution = planeInfo.yResolution = 1016;
    ImageInfo view;
    // A new collector and scaler serve each plane. The view description is overwritten every
    // round; the planes have the same geometry, so the last one stands for all.
    for (const Plane& p : planes) {
        ViewCollector c;
        auto scaler = Scaler::create(planeInfo, &view, 72, true, &ViewCollector::sink, &c);
        ASSERT_TRUE(scaler);
        for (int y = 0; y < p.height; ++y)
            ASSERT_EQ(scaler->feed(p.line(y)), 1);
        ASSERT_EQ(scaler->finish(), 1);
        Plane v{view.width, view.height, 8, view.wordsPerLine, {}};
        v.data.resize(static_cast<size_t>(v.words) * v.height);
        std::memcpy(v.data.data(), c.rows.data(), c.rows.size());
        views.push_back(std::move(v));
    }
    // The description came from a single plane, so it is widened to four planar samples, with one
    // band as high as the view because one write_planes call delivers everything.
    view.samples = 4;
    view.layout = LAYOUT_PLANAR;
    view.rowsPerBand = view.height;
    TiffWriter viewWriter;
    ASSERT_EQ(viewWriter.start(file, view, "Embedded", s), 0u);
    const uint32_t* p[4] = {views[0].data.data(), views[1].data.data(), views[2].data.data(), views[3].data.data()};
    ASSERT_EQ(viewWriter.write_planes(view.height, p, view.wordsPerLine), 0u);
    // No close comes before finish here, unlike in write_page_with_view; both orders have to work.
    ASSERT_EQ(viewWriter.finish(), 0u);
    ASSERT_EQ(file.close(), 0u);

    expect_pixels(test::read_tiff(path, 0), planes);
    const auto r1 = test::read_tiff(path, 1);
    expect_pixels(r1, views);
    EXPECT_EQ(r1.photometric, PHOTOMETRIC_SEPARATED);
    const auto r2 = test::read_tiff(path, 2);
    ASSERT_TRUE(r2.ok) << test::tiff_messages();
    EXPECT_EQ(r2.samples, 4);
    EXPECT_EQ(r2.width, static_cast<uint32_t>((view.width + 7) / 8));
    EXPECT_EQ(test::tiffinfo_complaints(path), "");
}

// The embedded setting alone does not bring a thumbnail: the 8-bit views above get one, this 1-bit
// view does not.
TEST_F(TiffWriterTest, AOneBitEmbeddedViewHasNoThumbnailAndNoSubIfd)
{
    const Plane view = test::make_plane(100, 40, 1, 2);
    const auto path = open_file("view1.tif");
    PageFileSettings s = page_settings("CCITT Group 4");
    s.viewFormat = "Embedded";
    TiffWriter w;
    ASSERT_EQ(w.start(file, test::describe(view, 1, LAYOUT_CHUNKY, 40), "Embedded", s), 0u);
    ASSERT_EQ(write_bands(w, {view}, test::describe(view, 1, LAYOUT_CHUNKY, 40)), 0u);
    ASSERT_EQ(file.close(), 0u);
    const auto r = test::read_tiff(path);
    expect_pixels(r, {view});
    EXPECT_TRUE(r.subIfds.empty());
}

// Builds an EPS file with a binary header, in which the PostScript offset and length sit at bytes
// 4 and 8 and the remaining section fields stay zero. The total has to be at least 32, as the body
// starts there.
std::vector<uint8_t> eps_file(uint32_t psOffset, uint32_t psLength, size_t total)
{
    std::vector<uint8_t> eps(total, 0);
    const uint8_t magic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    std::memcpy(eps.data(), magic, 4);
    const auto put = [&](size_t at, uint32_t v) {
        // Lowest byte first, as the header requires: 133 is stored as 85 00 00 00 in hex.
        for (int i = 0; i < 4; ++i)
            eps[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(4, psOffset);
    put(8, psLength);
    eps[28] = eps[29] = 0xFF;
    // The body changes from byte to byte, so a shifted or overwritten section would be noticed.
    for (size_t i = 32; i < total; ++i)
        eps[i] = static_cast<uint8_t>('%' + i % 50);
    return eps;
}

TEST_F(TiffWriterTest, AnEpsFileGetsThePageAndItsViewsAsItsTiffPreview)
{
    // 32 + 101 = 133, so the PostScript reaches exactly to the end of the file and the TIFF
    // section has to start at 133, an odd offset.
    const auto eps = eps_file(32, 101, 133);
    const Plane page = test::make_plane(640, 200, 1, 14);
    const auto path = open_file("preview.eps", &eps, 2);
    Plane view;
    ImageInfo viewInfo;
    write_page_with_view(file, page, &view, &viewInfo);
    ASSERT_EQ(file.close(), 0u);

    const auto bytes = test::read_bytes(path);
    ASSERT_GT(bytes.size(), eps.size());
    EXPECT_TRUE(std::equal(eps.begin() + 32, eps.end(), bytes.begin() + 32));  // the PostScript untouched
    // The first 20 bytes, up to the TIFF fields, keep their values; only the TIFF offset at 20 and
    // length at 24 are filled in.
    EXPECT_TRUE(std::equal(eps.begin(), eps.begin() + 20, bytes.begin()));
    EXPECT_EQ(test::le32(bytes, 20), 133u);
    EXPECT_EQ(test::le32(bytes, 24), bytes.size() - 133);
    // The TIFF section alone is a TIFF whose offsets count from its start: all three images.
    const auto tiffPath = folder / "section.tif";
    test::write_bytes(tiffPath, std::vector<uint8_t>(bytes.begin() + 133, bytes.end()));
    expect_view_and_thumbnail(tiffPath, page, view);
    EXPECT_EQ(test::tiffinfo_complaints(tiffPath), "");
    expect_harness_reads(tiffPath, page);
}

TEST_F(TiffWriterTest, AnEpsHeaderPointingPastTheFileIsRefused)
{
    // For a file of 100 bytes: a PostScript section ending at 532, one starting inside the header,
    // one whose end wraps round to 0x10 in 32 bits, a second section starting at 200, and one with
    // a length but no offset.
    const struct {
        uint32_t psOffset, psLength, wmfOffset, wmfLength;
    } cases[] = {{32, 500, 0, 0}, {4, 10, 0, 0}, {0xFFFFFFF0u, 0x20, 0, 0}, {32, 10, 200, 1}, {32, 10, 0, 5}};
    for (const auto& c : cases) {
        auto eps = eps_file(c.psOffset, c.psLength, 100);
        for (int i = 0; i < 4; ++i) {
            eps[12 + i] = static_cast<uint8_t>(c.wmfOffset >> (8 * i));
            eps[16 + i] = static_cast<uint8_t>(c.wmfLength >> (8 * i));
        }
        const auto path = open_file("bad.eps", &eps, 2);
        const Plane page = test::make_plane(64, 8, 1, 1);
        TiffWriter w;
        EXPECT_EQ(w.start(file, test::describe(page, 1, LAYOUT_CHUNKY, 8), "TIF file", page_settings("None")),
                  ERROR_INVALID_DATA);
        EXPECT_EQ(file.status.kind, STATUS_WIN32);
        file.close();
        // A refused file has to keep its old contents byte for byte.
        EXPECT_EQ(test::read_bytes(path), eps);
    }
}

TEST_F(TiffWriterTest, AFileThatWouldOutgrowItsOffsetsFailsAsDiskFullAndGoes)
{
    const Plane page = test::make_plane(2000, 400, 1, 3);
    const auto path = open_file("big.tif");
    PageFileSettings s = page_settings("None");
    // Uncompressed, the page needs 250 * 400 = 100,000 bytes, well over this limit of 65,536, so
    // writing has to fail on the way.
    s.offsetLimit = 64 * 1024;  // stands in for 4 GiB
    const ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 50);
    TiffWriter w;
    ASSERT_EQ(w.start(file, im, "TIF - multiple strips", s), 0u);
    EXPECT_EQ(write_bands(w, {page}, im), platform::ERROR_DISK_FULL);
    EXPECT_EQ(file.status.kind, STATUS_WIN32);
    EXPECT_EQ(file.status.code, platform::ERROR_DISK_FULL);
    // The length is checked before the removal: what was written up to the failure has to stay
    // within the limit.
    EXPECT_LE(file.file_length(), s.offsetLimit);
    remove_output_file(file);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TiffWriterTest, TilesAndShortPagesAreRefused)
{
    EXPECT_FALSE(TiffWriter::accepts("TIF - multiple tiles"));
    EXPECT_TRUE(TiffWriter::accepts("TIF - multiple strips"));
    const Plane page = test::make_plane(64, 40, 1, 1);
    open_file("tiles.tif");
    TiffWriter tiles;
    EXPECT_NE(tiles.start(file, test::describe(page, 1, LAYOUT_CHUNKY, 8), "TIF - multiple tiles",
                          page_settings("None")),
              0u);
    // The refusal comes before anything is written, so the same open file can serve the next
    // writer below.
    EXPECT_EQ(file.file_length(), 0u);

    // A page that ends before its height never reads as whole.
    TiffWriter shortPage;
    const ImageInfo im = test::describe(page, 1, LAYOUT_CHUNKY, 8);
    ASSERT_EQ(shortPage.start(file, im, "TIF - multiple strips", page_settings("None")), 0u);
    // Only 8 of the 40 lines are delivered, so finish has to report the page as incomplete.
    ASSERT_EQ(shortPage.write_band(page.line(0), 8), 0u);
    EXPECT_EQ(shortPage.finish(), ERROR_INVALID_DATA);
    // A band of the wrong height in the middle is refused.
    TiffWriter odd;
    open_file("odd.tif");
    ASSERT_EQ(odd.start(file, im, "TIF - multiple strips", page_settings("None")), 0u);
    // Bands of 8 lines were announced and 40 lines are still to come; only the last band of a page
    // may be shorter.
    EXPECT_EQ(odd.write_band(page.line(0), 5), platform::ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vq::sheetbank
