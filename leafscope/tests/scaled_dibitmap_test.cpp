/*
 * Checks the bitmap that collects a page's reduced rows in an 8-bit indexed QImage. Lines are fed
 * in portions through ScaleRows, which returns the number of reduced rows completed by that call
 * and remembers the last line fed, so portions may overlap but must not leave a gap. Finish ends
 * the feeding. Polarity is settled in the palette and not in the stored values, and a failed
 * construction shows as missing bits with an error text.
 */
#include "leafscope/scaled_dibitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "test_pages.h"

namespace vq::leafscope {
namespace {

TEST(ScaledDIBitmapTest, SizesOfTheBitmap)
{
    CScaledDIBitmap bitmap(1001, 1400, 8, 0);
    ASSERT_TRUE(bitmap.HasBits());
    // Rounds down, unlike the engine's own width: 1001 / 8 gives 125 here and not 126. The stride
    // pads that to a multiple of 4, and 128 * 175 rows make the 22400 bytes.
    EXPECT_EQ(bitmap.OutWidth(), 125);
    EXPECT_EQ(bitmap.Stride(), 128);
    EXPECT_EQ(bitmap.OutHeight(), 175);
    EXPECT_EQ(bitmap.ImageSize(), 22400);
    const QImage& image = bitmap.Image();
    EXPECT_EQ(image.format(), QImage::Format_Indexed8);
    EXPECT_EQ(image.bytesPerLine(), 128);
    EXPECT_EQ(image.colorCount(), 256);
    EXPECT_EQ(image.dotsPerMeterX(), 2834);
    EXPECT_EQ(image.dotsPerMeterY(), 2834);
    // Both are indices of the last item, so -1 stands for nothing done, as 0 would mean the first
    // one.
    EXPECT_EQ(bitmap.LastRowDone(), -1);
    EXPECT_EQ(bitmap.LastLineFed(), -1);
}

TEST(ScaledDIBitmapTest, FeedingSkipsLinesAlreadyFedAndRefusesGaps)
{
    const auto page = kz::testing::make_random_page(64, 160, 3);
    CScaledDIBitmap bitmap(64, 160, 8, 0);
    // 100 lines make 12 bands of 8, and the remaining 4 lines wait in the unfinished band.
    EXPECT_EQ(bitmap.ScaleRows(page.row(0), 0, 100, page.stride), 12);
    EXPECT_EQ(bitmap.LastLineFed(), 99);
    // Lines 50 to 99 again are passed over; 100 to 149 are fed.
    EXPECT_EQ(bitmap.ScaleRows(page.row(50), 50, 100, page.stride), 6);
    EXPECT_EQ(bitmap.LastLineFed(), 149);
    EXPECT_EQ(bitmap.LastRowDone(), 17);

    CScaledDIBitmap gap(64, 160, 8, 0);
    EXPECT_EQ(gap.ScaleRows(page.row(0), 0, 100, page.stride), 12);
    EXPECT_EQ(gap.ScaleRows(page.row(120), 120, 30, page.stride), 0);
    EXPECT_EQ(gap.LastLineFed(), 99);
}

TEST(ScaledDIBitmapTest, PaletteByPolarityAndTheDroppedLastBand)
{
    auto page = kz::testing::make_blank_page(16, 20);
    for (int y = 0; y < 20; ++y)
        page.row(y)[0] = 0xFF;  // the left block inked, the right one clear
    for (int minIsBlack : {0, 1}) {
        CScaledDIBitmap bitmap(16, 20, 8, minIsBlack);
        EXPECT_EQ(bitmap.ScaleRows(page.row(0), 0, 20, page.stride), 2);
        bitmap.Finish();
        EXPECT_EQ(bitmap.OutHeight(), 2);  // the partial third band never becomes a row
        EXPECT_EQ(bitmap.LastRowDone(), 1);
        const QImage& image = bitmap.Image();
        // The stored index counts ink and is the same for both polarities; only the colour looked
        // up for it differs.
        EXPECT_EQ(image.pixelIndex(0, 0), 255);
        EXPECT_EQ(image.pixelIndex(1, 0), 0);
        // Not min-is-black: clear is white, inked is black; min-is-black the other way.
        EXPECT_EQ(qGray(image.pixel(1, 0)), minIsBlack ? 0 : 255);
        EXPECT_EQ(qGray(image.pixel(0, 1)), minIsBlack ? 255 : 0);
        EXPECT_EQ(bitmap.ScaleRows(page.row(0), 20, 1, page.stride), -1);  // finished
    }
}

TEST(ScaledDIBitmapTest, TooLargeForMemoryIsReportedNotFatal)
{
    CScaledDIBitmap bitmap(INT_MAX, INT_MAX, 1, 0);
    EXPECT_FALSE(bitmap.HasBits());
    EXPECT_EQ(bitmap.ErrorText(), "Insufficient memory to scale image");
    // Without bits the call answers -1, here even for a null line pointer.
    EXPECT_EQ(bitmap.ScaleRows(nullptr, 0, 1, 1), -1);

    // Memory is no problem at this size. The engine refuses factor 3, which gives a different text
    // from the one above.
    CScaledDIBitmap badFactor(1000, 1000, 3, 0);
    EXPECT_FALSE(badFactor.HasBits());
    EXPECT_EQ(badFactor.ErrorText(), "Scaling failed");
}

}  // namespace
}  // namespace vq::leafscope
