// The strip workers and the plans of strips: placement, strip heights, short reads, and the
// background of a writer.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>

#include "quiltmaker/img.h"
#include "quiltmaker/merge_job.h"
#include "quiltmaker/stitch_strings.h"
#include "quiltmaker/strip_worker.h"
#include "rasterkit/compression_types.h"
#include "stitch_support.h"

namespace vq::quiltmaker {
namespace {

using namespace test;

TEST(StripPlan, PlacementOfAComponent)
{
    const StripPlacement s = PlaceStrips(250, 1000, 100);
    EXPECT_EQ(s.firstStrip, 2);
    EXPECT_EQ(s.lineOffset, 50);
    EXPECT_EQ(s.firstStripLines, 50);
    EXPECT_EQ(s.lastStrip, 12);
    EXPECT_EQ(s.lastStripLines, 50);
    // Inside one strip: its only strip holds its own lines.
    const StripPlacement small = PlaceStrips(120, 30, 100);
    EXPECT_EQ(small.firstStrip, 1);
    EXPECT_EQ(small.lastStrip, 1);
    EXPECT_EQ(small.firstStripLines, 30);
    EXPECT_EQ(small.lastStripLines, 30);
}

TEST(StripPlan, LinesPerStripFromTheMemoryBudget)
{
    EXPECT_EQ(PlanLinesPerStrip(2, 10000, 4464, uint64_t{16} << 20), 1116);
    EXPECT_EQ(PlanLinesPerStrip(2, 10000, 4463, uint64_t{16} << 20), 4463 / 8);
    // The budget never passes 32 MiB however much is free.
    EXPECT_EQ(PlanLinesPerStrip(2, 10000, 100000, uint64_t{64} << 30), (32 << 20) / 6 / 1252);
    EXPECT_EQ(PlanLinesPerStrip(1, 100, 7, uint64_t{1} << 30), 0);
    // One line past an image's share of the budget: no strips at all.
    EXPECT_EQ(PlanLinesPerStrip(2, 50000000, 400, uint64_t{64} << 30), -1);
    EXPECT_EQ(PlanLinesPerStrip(2, 10000, 4464, uint64_t{4} << 10), -1);
    EXPECT_EQ(MulDiv(1, 100, 3), 33);
    EXPECT_EQ(MulDiv(2, 100, 3), 67);
    EXPECT_EQ(MulDiv(5, 1, 0), -1);
}

TEST(StripPlan, LibraryAngles)
{
    EXPECT_EQ(LibraryAngle(90, false), 270);
    EXPECT_EQ(LibraryAngle(270, false), 90);
    EXPECT_EQ(LibraryAngle(180, false), 180);
    EXPECT_EQ(LibraryAngle(90, true), 90);
    EXPECT_EQ(LibraryAngle(45, false), -1);
}

TEST(StripPlan, TemporaryFilesAreNewEveryTime)
{
    const std::string a = MakeTempFile();
    const std::string b = MakeTempFile();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(std::filesystem::path(a).filename().string().rfind("KRT", 0), 0u);
    std::filesystem::remove(a);
    std::filesystem::remove(b);
}

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = TempFolder(); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(ReaderTest, StripsOfAComponentAtALineOffsetComeInTheirHeights)
{
    const Page page = PatternPage(70, 150);
    WritePage(dir_ / "c.tif", page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISBLACK);
    AbortFlag abort{0};
    CStripReader reader(&abort, 100, 50);
    ASSERT_EQ(reader.Open((dir_ / "c.tif").c_str(), false), 0);
    int row = 0;
    for (int expected : {50, 100}) {
        CStripBuffer* strip = reader.Take();
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->m_bm.bmHeight, expected);
        EXPECT_EQ(strip->m_nStatus, 0);
        // Set bits are black, whatever the file's photometric.
        for (int y = 0; y < expected; ++y, ++row)
            for (int x = 0; x < 70; ++x)
                ASSERT_EQ((strip->Bits()[y * strip->m_bm.bmWidthBytes + x / 8] >> (7 - x % 8)) & 1, page[row][x]);
        reader.Give(strip);
    }
    EXPECT_EQ(reader.StripCount(), 2);
    reader.Stop();
    EXPECT_EQ(abort.load(), 0);
}

TEST_F(ReaderTest, ATruncatedFileAbortsTheJobWithBadRead)
{
    const Page page = PatternPage(300, 400);
    WritePage(dir_ / "c.tif", page, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 300, 300, 20);
    DamageSecondHalf(dir_ / "c.tif");
    AbortFlag abort{0};
    CStripReader reader(&abort, 100, 100);
    ASSERT_EQ(reader.Open((dir_ / "c.tif").c_str(), false), 0);
    CStripBuffer* strip = nullptr;
    int strips = 0;
    while ((strip = reader.Take()) != nullptr) {
        ++strips;
        reader.Give(strip);
    }
    EXPECT_LT(strips, 4);
    EXPECT_EQ(reader.GetStatus(), STITCH_BAD_READ);
    EXPECT_EQ(abort.load(), 1);
    reader.Stop();
}

TEST_F(ReaderTest, WriterInBackgroundModeOneWritesBlackWhereNothingCovers)
{
    AbortFlag abort{0};
    const auto out = dir_ / "w.tif";
    CStripWriter writer(&abort, EspCmpType2Accu(3), 16);
    ASSERT_EQ(writer.Create(out.c_str(), 50, 40, 300, 300, 1, nullptr), 0);
    for (int i = 0; i < 3; ++i) {
        CStripBuffer* strip = writer.Take();
        ASSERT_NE(strip, nullptr);
        writer.Give(strip);
    }
    EXPECT_EQ(writer.Stop(), 0);
    const Page page = ReadPage(out);
    ASSERT_EQ(page.size(), 40u);
    for (const auto& row : page)
        for (uint8_t p : row)
            ASSERT_EQ(p, 1);
}

}  // namespace
}  // namespace vq::quiltmaker
