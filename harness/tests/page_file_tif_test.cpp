#include "harness/page_file_tif.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <string>

#include "page_files.h"
#include "page_pipeline_fixture.h"
#include "page_sinks.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "test_pages.h"

namespace vq::harness {
namespace {

namespace kt = vq::kz::testing;

class TiffFileTest : public ::testing::Test {
protected:
    testing::TiffImage small(uint16_t photometric = PHOTOMETRIC_MINISWHITE)
    {
        auto page = kt::make_text_page(200, 40, 4, 32);
        page.clear_padding();
        auto image = testing::tiff_image_from_page(page, photometric);
        image.rowsPerStrip = 16;
        return image;
    }
    std::string write(const testing::TiffImage& image, bool bigEndian = false,
                      const testing::TiffImage* sub = nullptr, const std::string& name = "page.tif")
    {
        const auto path = folder.path() / name;
        EXPECT_TRUE(testing::write_tiff_file(path, image, bigEndian, sub));
        return path.string();
    }

    test::TempFolder folder;
};

TEST_F(TiffFileTest, ResolutionInCentimetresAndMarginsFromThePosition)
{
    auto image = small();
    image.resolutionUnit = RESUNIT_CENTIMETER;
    image.xResolution = 472.44f;
    image.yResolution = 472.44f;
    image.xPosition = 1.5f;  // centimetres
    image.yPosition = 0.25f;
    CAPageFileTif reader;
    ASSERT_EQ(reader.Create(write(image).c_str()), 1);
    const auto& r = reader.GetRecord();
    EXPECT_EQ(r.XResolution, 1199);
    EXPECT_NEAR(r.XResFrac, 0.998, 0.001);
    EXPECT_EQ(r.YResolution, 1199);
    EXPECT_EQ(r.LeftMargin, static_cast<int>(std::trunc(1.5 * 472.44f)));
    EXPECT_EQ(r.TopMargin, static_cast<int>(std::trunc(0.25 * 472.44f)));
    EXPECT_EQ(r.RightMargin, 0);
    EXPECT_EQ(r.ImageWidth, 200);
    EXPECT_EQ(r.ImageHeight, 40);
    EXPECT_EQ(r.DataWidth, 224);
    EXPECT_EQ(reader.GetLinesPerBand(), 16);
    EXPECT_EQ(reader.SegmentCount(), 3);
}

TEST_F(TiffFileTest, APageOfThePageStoreNamesItsJobDeviceAndSetup)
{
    auto image = small(PHOTOMETRIC_MINISBLACK);
    image.software = "Veltrane SheetBank 4.2";
    image.documentName = "brochure.ps;42;HOST-0007";
    image.targetPrinter = "Imager 1;PSet 3;2";
    image.description = "Cyan";
    image.pageName = "Brochure";
    image.xPosition = 0.5f;
    image.page = 2;
    image.pages = 3;
    CAPageFileTif reader;
    ASSERT_EQ(reader.Create(write(image).c_str()), 1);
    const auto& r = reader.GetRecord();
    EXPECT_EQ(r.JobNumber, 42);
    EXPECT_EQ(reader.GetHostJobID(), "HOST-0007");
    EXPECT_STREQ(reader.Destination(), "Imager 1");
    EXPECT_STREQ(reader.PSetName(), "PSet 3");
    EXPECT_EQ(reader.PSetNumber(), 3u);
    EXPECT_EQ(r.NoCopies, 0);
    EXPECT_EQ(reader.GetColorName(), "Cyan");
    EXPECT_EQ(reader.GetJobName(), "Brochure");
    EXPECT_EQ(r.LeftMargin, 1200);
    EXPECT_EQ(r.PageNumber, 3);
    EXPECT_EQ(reader.IsLastPage(), 1);
    EXPECT_EQ(r.ImageNegate, 1);
    EXPECT_EQ(r.MarginNegate, 1);
}

TEST_F(TiffFileTest, TargetPrinterOfAnotherProducer)
{
    const struct {
        const char* target;
        const char* device;
        const char* setup;
        int copies;
        unsigned pset;
    } cases[] = {
        {"Device=ab;Setup=PSet 3;Copies=2", "ab", "PSet 3", 2, 3},
        {" device = ab ; SETUP=PSet 12 ; copies= 5", "ab", "PSet 12", 5, 12},
        {"Printer=ab;Setup=;Copies=x", "", "", 1, static_cast<unsigned>(-1)},
        {"Setup=PSet 3", "", "", 1, static_cast<unsigned>(-1)},
    };
    for (const auto& c : cases) {
        auto image = small();
        image.software = "Other RIP";
        image.targetPrinter = c.target;
        image.description = "Magenta";
        CAPageFileTif reader;
        reader.SetNoCopies(1);
        ASSERT_EQ(reader.Create(write(image).c_str()), 1);
        EXPECT_STREQ(reader.Destination(), c.device) << c.target;
        EXPECT_STREQ(reader.PSetName(), c.setup) << c.target;
        EXPECT_EQ(reader.GetNoCopies(), c.copies) << c.target;
        EXPECT_EQ(reader.PSetNumber(), c.pset) << c.target;
        EXPECT_EQ(reader.GetColorName(), "black");       // not a page of ours
        EXPECT_EQ(reader.GetJobName(), "page.tif");      // no PageName
    }
}

TEST_F(TiffFileTest, OverlongNamesAreBoundedToTheirFields)
{
    const std::string longName(60, 'd');
    auto image = small();
    image.software = "Other RIP";
    image.targetPrinter = "Device=" + longName + ";Setup=" + std::string(40, 's') + ";Copies=3";
    CAPageFileTif reader;
    ASSERT_EQ(reader.Create(write(image).c_str()), 1);
    EXPECT_EQ(std::string(reader.Destination()), longName.substr(0, 33));
    EXPECT_STREQ(reader.PSetName(), "");  // a setup of 35 characters or more is ignored
    EXPECT_EQ(reader.GetNoCopies(), 3);

    image.software = "VELTRANE SHEETBANK";
    image.targetPrinter = longName + ";" + std::string(40, 's') + ";1";
    image.documentName = "a;7;" + std::string(50, 'h');
    CAPageFileTif store;
    ASSERT_EQ(store.Create(write(image, true, nullptr, "store.tif").c_str()), 1);
    EXPECT_EQ(std::string(store.Destination()), longName.substr(0, 33));
    EXPECT_EQ(std::string(store.PSetName()), std::string(33, 's'));
    EXPECT_EQ(store.GetHostJobID(), std::string(32, 'h'));
    EXPECT_EQ(store.GetJobNumber(), 7);
}

TEST_F(TiffFileTest, PaletteImagesAnswerPaletteQueries)
{
    testing::TiffImage image;
    image.width = 64;
    image.height = 8;
    image.bitsPerSample = 8;
    image.photometric = PHOTOMETRIC_PALETTE;
    image.compression = COMPRESSION_NONE;
    image.rows.assign(64 * 8, 7);
    CAPageFileTif reader;
    ASSERT_EQ(reader.Create(write(image).c_str()), 1);
    EXPECT_EQ(reader.GetColorType(), 3);
    EXPECT_EQ(reader.GetColorBits()[0], -6);
    EXPECT_EQ(reader.GetDataWidth(), 512);
    PaletteEntry entry{};
    ASSERT_EQ(reader.GetPaletteEntry(10, entry), 1);
    EXPECT_EQ(entry.red, 2570);
    EXPECT_EQ(entry.green, 245 * 257);
    EXPECT_EQ(entry.blue, 1000);
    EXPECT_EQ(reader.GetPaletteEntry(256, entry), 0);
    EXPECT_EQ(reader.GetPaletteEntry(-1, entry), 0);

    CAPageFileTif bilevel;
    ASSERT_EQ(bilevel.Create(write(small(), false, nullptr, "b.tif").c_str()), 1);
    EXPECT_EQ(bilevel.GetPaletteEntry(1, entry), 0);
}

TEST_F(TiffFileTest, TheReducedViewIsASubImage)
{
    auto main = small();
    auto view = kt::make_random_page(50, 10, 2, 30, 8);
    view.clear_padding();
    auto sub = testing::tiff_image_from_page(view);
    sub.compression = COMPRESSION_NONE;
    const auto path = write(main, true, &sub);

    CAPageFileTif reader;
    ASSERT_EQ(reader.Create(path.c_str(), 1), 1);
    EXPECT_EQ(reader.HasView(), 0);  // the view has no views of its own
    EXPECT_EQ(reader.GetImageWidth(), 50);
    EXPECT_EQ(reader.GetImageHeight(), 10);
    testing::CountingSink sink(true);
    ASSERT_TRUE(sink.Start(reader));
    ASSERT_TRUE(sink.WaitForPage());
    EXPECT_EQ(sink.aborted, 0);
    EXPECT_EQ(test::first_mismatch(sink.data, test::expected_lines(view, 8), 8, true), -1);

    CAPageFileTif root;
    ASSERT_EQ(root.Create(path.c_str()), 1);
    EXPECT_EQ(root.HasView(), 1);
    EXPECT_EQ(root.GetImageWidth(), 200);
    EXPECT_EQ(root.SelectSubImage(1), 0);  // only one view
    ASSERT_EQ(root.SelectSubImage(0), 1);
    EXPECT_EQ(root.GetImageWidth(), 50);
    ASSERT_EQ(root.SelectRootImage(), 1);
    EXPECT_EQ(root.GetImageWidth(), 200);
    EXPECT_EQ(root.SelectNextImage(), 0);  // a single page

    CAPageFileTif plain;
    ASSERT_EQ(plain.Create(write(main, false, nullptr, "plain.tif").c_str()), 1);
    EXPECT_EQ(plain.HasView(), 0);
    EXPECT_EQ(plain.SelectSubImage(0), 0);
}

TEST_F(TiffFileTest, FilesTheReaderCannotDeliverAreRefused)
{
    auto tiled = small();
    tiled.tiled = true;
    tiled.compression = COMPRESSION_NONE;
    testing::write_file(folder.path() / "garbage.tif", std::vector<uint8_t>(3000, 'x'));
    auto lab = small();
    lab.photometric = PHOTOMETRIC_ICCLAB;
    lab.bitsPerSample = 8;
    lab.samplesPerPixel = 3;
    lab.compression = COMPRESSION_NONE;
    lab.rows.assign(lab.RowBytes() * lab.height, 0);

    const struct {
        const char* what;
        std::string path;
        uint32_t error;
    } cases[] = {
        {"tiled", write(tiled, false, nullptr, "tiled.tif"), platform::ERROR_NOT_SUPPORTED},
        {"not a TIFF", (folder.path() / "garbage.tif").string(), ERROR_INVALID_DATA},
        {"unknown photometric", write(lab, false, nullptr, "lab.tif"), platform::ERROR_NOT_SUPPORTED},
        {"missing", (folder.path() / "none.tif").string(), platform::ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        CAPageFileTif reader;
        EXPECT_EQ(reader.Create(c.path.c_str()), 0) << c.what;
        EXPECT_EQ(reader.GetLastError(), c.error) << c.what;
    }
}

TEST_F(TiffFileTest, ClearingTheNegationOfABlackIsZeroPageStopsTheInversion)
{
    auto page = kt::make_text_page(256, 32, 8, 32);
    auto image = testing::tiff_image_from_page(page, PHOTOMETRIC_MINISBLACK);
    CAPageFileTif reader;
    ASSERT_EQ(reader.Create(write(image).c_str()), 1);
    EXPECT_EQ(reader.GetImageNegate(), 1);
    reader.SetImageNegate(0);
    EXPECT_EQ(reader.GetImageNegate(), 0);
    testing::CountingSink sink(true);
    ASSERT_TRUE(sink.Start(reader));
    ASSERT_TRUE(sink.WaitForPage());
    // The stored (black-is-zero) bytes, only word-swapped.
    EXPECT_EQ(test::first_mismatch(sink.data, image.rows, 32, true), -1);
}

}  // namespace
}  // namespace vq::harness
