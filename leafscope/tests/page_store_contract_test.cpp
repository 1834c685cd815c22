// Every page file the page store writes reads here, line for line as libtiff, jbigkit or the
// page itself has it.
#include <gtest/gtest.h>

#include <memory>

#include "harness/page_file_fax.h"
#include "leafscope/page_images.h"
#include "page_writer_fixture.h"
#include "plugins/sheetbank/fax_writer.h"
#include "plugins/sheetbank/tiff_writer.h"

namespace vq::leafscope {
namespace {

using sheetbank::test::Plane;

// Each test writes a page through the fixture's file, finishes the writer, closes the file and
// only then opens the same path with the viewer's reader. The comparison is therefore between the
// plane handed to the writer and what a separate reader finds on disk.
class PageStoreContractTest : public sheetbank::test::PageFileFixture {
protected:
    // Failure is recorded with EXPECT because a function that returns a value cannot use ASSERT. A
    // null pointer can come back, so callers have to assert on the result before they use it.
    std::unique_ptr<Image> open(const std::filesystem::path& path)
    {
        std::string error;
        auto image = open_page_image(path.c_str(), &error);
        EXPECT_TRUE(image) << path << ": " << error;
        return image;
    }

    // Every line through ReadLine equals the plane's stored line (white right of the width).
    static void expect_plane(Image& image, const Plane& page)
    {
        // ASSERT inside this helper leaves only the helper. A mismatch marks the test as failed,
        // but the caller carries on with its next step.
        ASSERT_EQ(image.Height(), page.height);
        std::vector<uint8_t> line(static_cast<size_t>(image.BytesPerLine()));
        for (int y = 0; y < page.height; ++y) {
            ASSERT_EQ(image.ReadLine(line.data(), static_cast<int>(line.size())), 1) << image.ErrorText();
            // The reader's line may be longer than the stored one, so the common part is compared
            // first and the rest must be zero. The slice relies on BytesPerLine() being no smaller
            // than the stored line.
            const auto want = page.stored(y);
            ASSERT_EQ(std::vector<uint8_t>(line.begin(), line.begin() + want.size()), want) << "line " << y;
            for (size_t i = want.size(); i < line.size(); ++i)
                ASSERT_EQ(line[i], 0) << "line " << y;
        }
    }
};

TEST_F(PageStoreContractTest, FaxWriterPagesOfEveryBody)
{
    // A width of 1001 is 125 full bytes and one more pixel, so the last byte of each line is
    // mostly padding and its handling gets tested too.
    const Plane page = sheetbank::test::make_plane(1001, 90, 1, 7);
    for (const char* compress : {"None", "SQZ Encoding", "CCITT Group 4", "JBIG"}) {
        const auto path = open_file("page.fax");
        sheetbank::PageFileSettings s;
        s.compress = compress;
        s.jobName = "Contract";
        s.separationLetter = 'c';
        s.fileIndex = 3;
        sheetbank::FaxWriter w;
        ASSERT_EQ(w.start(file, sheetbank::test::describe(page, 1, sheetbank::LAYOUT_CHUNKY, 32), s), 0u);
        for (int y = 0; y < page.height; ++y)
            ASSERT_EQ(w.write_line(page.line(y)), 0u);
        // finish() has to come before close(), and both before open(), since the reader goes by
        // path and shares nothing with the writer.
        ASSERT_EQ(w.finish(), 0u);
        ASSERT_EQ(file.close(), 0u);

        auto image = open(path);
        ASSERT_TRUE(image) << compress;
        // The page name is put together from three settings: index 3, the separation letter, given
        // in lower case and read back as a capital, and the job name.
        EXPECT_EQ(image->PageName(), "3.C Contract") << compress;
        expect_plane(*image, page);

        // The header the writer gave reads back through a file object to the same values.
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        harness::IFax2Header header;
        EXPECT_EQ(header.ReadFromCFile(f), 0u) << header.ErrorText();
        std::fclose(f);
        // Only the leading part of the header is compared. The length leaves out as many bytes at
        // the end as an int32_t and the Size field take up.
        EXPECT_EQ(std::memcmp(&header.Header(), &w.header(), sizeof(FaxHeader) - sizeof(int32_t) - sizeof w.header().Size), 0)
            << compress;
    }
}

TEST_F(PageStoreContractTest, TiffWriterPagesOfEveryLayout)
{
    // 777 pixels are 97 bytes and one pixel, so here too the line ends inside a byte.
    const Plane page = sheetbank::test::make_plane(777, 100, 1, 5);
    const struct {
        const char* format;
        const char* compress;
        const char* view;
    } cases[] = {{"TIF file", "CCITT Group 4", "None"},
                 {"TIF - multiple strips", "CCITT Group 4", "None"},
                 {"TIF - multiple strips", "Packbits", "None"},
                 {"TIF file", "Packbits", "None"},
                 {"TIF - multiple strips", "CCITT Group 4", "Gray"}};
    // All five cases are checked against the same plane, so neither the strip layout, the
    // compression nor the view format may change a pixel.
    for (const auto& c : cases) {
        const auto path = open_file("page.tif");
        sheetbank::PageFileSettings s;
        s.compress = c.compress;
        s.viewFormat = c.view;
        s.jobName = "Contract";
        sheetbank::TiffWriter w;
        const auto im = sheetbank::test::describe(page, 1, sheetbank::LAYOUT_CHUNKY, 32);
        ASSERT_EQ(w.start(file, im, c.format, s), 0u) << c.format << " " << c.compress;
        // The last band is cut to the rows that remain: with 32 rows to a band, 100 rows go out as
        // 32, 32, 32 and 4.
        for (int y = 0; y < im.height; y += im.rowsPerBand)
            ASSERT_EQ(w.write_band(page.line(y), std::min(im.rowsPerBand, im.height - y)), 0u);
        ASSERT_EQ(w.finish(), 0u);
        ASSERT_EQ(file.close(), 0u);
        auto image = open(path);
        ASSERT_TRUE(image) << c.format << " " << c.compress << " " << c.view;
        EXPECT_EQ(image->Width(), page.width);
        expect_plane(*image, page);
    }

    // 8-bit gray, PackBits: the bytes as stored.
    const Plane gray = sheetbank::test::make_plane(120, 40, 8, 2);
    const auto path = open_file("gray.tif");
    sheetbank::PageFileSettings s;
    s.compress = "Packbits";
    sheetbank::TiffWriter w;
    // At 8 bits a line holds one byte for each of the 120 pixels. With 16 rows to a band the 40
    // rows go out as 16, 16 and 8.
    const auto im = sheetbank::test::describe(gray, 1, sheetbank::LAYOUT_CHUNKY, 16);
    ASSERT_EQ(w.start(file, im, "TIF - multiple strips", s), 0u);
    for (int y = 0; y < im.height; y += im.rowsPerBand)
        ASSERT_EQ(w.write_band(gray.line(y), std::min(im.rowsPerBand, im.height - y)), 0u);
    ASSERT_EQ(w.finish(), 0u);
    ASSERT_EQ(file.close(), 0u);
    auto image = open(path);
    ASSERT_TRUE(image);
    // The depth is checked apart from the bytes, because a reader that took the page for another
    // depth could still hand back the same bytes.
    EXPECT_EQ(image->BitsPerPixel(), 8);
    expect_plane(*image, gray);
}

}  // namespace
}  // namespace vq::leafscope
