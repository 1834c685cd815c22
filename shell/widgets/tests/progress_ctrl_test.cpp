/*
 * Checks two progress widgets by what they paint: a plain meter and a bar with gradient, text and
 * snake modes. The bar tests share a fixture that fixes size, background and colour depth; they
 * set a position or style, call Render() and compare pixels of the image with computed values. A
 * subclass counts the clipped text draws, which pixels alone cannot tell apart. Two meter tests
 * show the widget and process events instead, as they follow real paints. The remaining bar tests
 * follow stepping, limits and return values without drawing.
 */
#include "shell/widgets/color_progress_ctrl.h"
#include "shell/widgets/progress_meter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <set>

namespace vq::shell::ui {
namespace {

COLORREF At(const QImage& image, int x, int y)
{
    return FromQColor(image.pixelColor(x, y));
}

// Counts the clipped text draws.
class CountingCtrl : public CColorProgressCtrl {
public:
    int clippedDraws = 0;

protected:
    // Counts, then hands the draw to the base class, so the image stays that of a plain control.
    void DrawClippedText(QPainter& painter, const QRect& clip, const QString& text, COLORREF color) override
    {
        ++clippedDraws;
        CColorProgressCtrl::DrawClippedText(painter, clip, text, color);
    }
};

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kGreen = RGB(0, 128, 0);
constexpr COLORREF kBack = RGB(10, 20, 30);

class ColorProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With 200 pixels for the range 0 to 100, one position is two pixels wide, so SetPos(50)
        // ends the bar at x = 100.
        bar.resize(200, 20);
        bar.OnSetBkColor(kBack);
        // Fixes 24 bits without a palette, because a lower depth can turn a gradient segment into
        // a single band.
        bar.SetDisplayFormat(24, false);
    }
    // Pixels of that colour in the image.
    static int Count(const QImage& image, COLORREF color)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += At(image, x, y) == color;
        return n;
    }

    CountingCtrl bar;
};

TEST(ProgressMeterTest, TheValueIsClippedToTheTotalBeforeAZeroTotalCounts)
{
    struct Case {
        unsigned value, total;
        double fraction;
        const char* text;
    };
    // With a total of 0 the value 5 is clipped to 0 and gives fraction 0, not a division by zero;
    // 7 of 5 is clipped to 5.
    for (const Case& c : {Case{5, 0, 0.0, "0%"}, Case{7, 5, 1.0, "100%"}, Case{1, 4, 0.25, "25%"}}) {
        CProgressMeter meter;
        meter.resize(100, 16);
        EXPECT_EQ(meter.SetPos(c.value, c.total), 1);
        EXPECT_DOUBLE_EQ(meter.GetFraction(), c.fraction) << c.value << "/" << c.total;
        // The text is recorded by painting, so the widget must be shown and its events processed
        // before the text is read.
        meter.show();
        QApplication::processEvents();
        EXPECT_EQ(meter.LastPaintedText(), QString::fromLatin1(c.text));
    }
}

TEST(ProgressMeterTest, OnlyAChangeOfTheWholePercentageRepaints)
{
    CProgressMeter meter;
    meter.resize(100, 16);
    meter.SetPos(4, 1000);
    meter.show();
    QApplication::processEvents();
    ASSERT_EQ(meter.LastPaintedText(), "0%");
    const int paints = meter.PaintCount();

    meter.SetPos(6, 1000);  // 0.6 % would print as 1 %
    QApplication::processEvents();
    EXPECT_EQ(meter.PaintCount(), paints);
    EXPECT_EQ(meter.LastPaintedText(), "0%");

    meter.SetPos(20, 1000);
    QApplication::processEvents();
    EXPECT_GT(meter.PaintCount(), paints);
    EXPECT_EQ(meter.LastPaintedText(), "2%");
}

TEST(ProgressMeterTest, TheBarFillsItsFractionOfTheWidth)
{
    CProgressMeter meter;
    meter.resize(100, 16);
    meter.SetPos(1, 2);
    const QImage image = meter.Render();
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    EXPECT_EQ(At(image, 10, 8), highlight);
    EXPECT_EQ(At(image, 80, 8), RGB(192, 192, 192));
}

TEST_F(ColorProgressTest, ThreeStopsRunRedToWhiteAndBackOverTheWholeBar)
{
    // Three stops make two segments of 100 pixels. Green at offset d of the rising one is d * 255
    // / 100 in whole numbers: 12 at x = 5, 252 at x = 99. In the falling one x = 194 has offset
    // 94, giving 255 - 239 = 16.
    bar.SetColors({kRed, kWhite, kRed});
    bar.SetPos(100);
    const QImage image = bar.Render();
    EXPECT_EQ(At(image, 5, 10), RGB(255, 5 * 255 / 100, 5 * 255 / 100));
    EXPECT_EQ(At(image, 99, 10), RGB(255, 252, 252));
    EXPECT_EQ(At(image, 100, 10), kWhite);  // the second segment starts at white
    EXPECT_EQ(At(image, 194, 10), RGB(255, 255 - 94 * 255 / 100, 255 - 94 * 255 / 100));
    // Green rises over the left half and falls over the right.
    for (int x = 6; x < 99; ++x)
        EXPECT_LE(GetGValue(At(image, x, 10)), GetGValue(At(image, x + 1, 10))) << x;
    for (int x = 101; x < 194; ++x)
        EXPECT_GE(GetGValue(At(image, x, 10)), GetGValue(At(image, x + 1, 10))) << x;
    EXPECT_LT(GetGValue(At(image, 194, 10)), 20u);
}

TEST_F(ColorProgressTest, AGradientOverTheWholeControlIsRevealedByTheBar)
{
    bar.SetColors({kRed, kWhite});
    bar.SetPos(50);
    const QImage half = bar.Render();
    // Without this style green at x = 96 is 96 * 255 / 200 = 122. With it the gradient is squeezed
    // into the bar's 100 pixels and gives 96 * 255 / 100 = 244. Column 99 would not do, as the
    // bevel lies there.
    bar.ModifyStyle(0, PBS_STRETCH_GRADIENT);
    const QImage stretched = bar.Render();
    // Laid over the whole control, the middle is half way to white; stretched, it is white.
    EXPECT_NEAR(int(GetGValue(At(half, 96, 10))), 122, 3);
    EXPECT_GT(GetGValue(At(stretched, 96, 10)), 240u);
    EXPECT_EQ(At(half, 150, 10), kBack);
}

TEST_F(ColorProgressTest, BelowEightBitsWithoutPaletteEachSegmentIsOneBand)
{
    bar.SetColors({kRed, kWhite});
    bar.SetPos(100);
    bar.SetDisplayFormat(4, false);
    QImage image = bar.Render();
    std::set<COLORREF> colours;
    for (int x = 5; x < 195; ++x)
        colours.insert(At(image, x, 10));
    EXPECT_EQ(colours, std::set<COLORREF>{kRed});

    bar.SetDisplayFormat(4, true);
    image = bar.Render();
    colours.clear();
    for (int x = 5; x < 195; ++x)
        colours.insert(At(image, x, 10));
    EXPECT_GT(colours.size(), 100u);
}

TEST_F(ColorProgressTest, APositionOutsideTheRangeShowsOnlyTheBackground)
{
    bar.SetTextFormat("%d%%", PBS_SHOW_PERCENT);
    // The position is set before the range, because SetPos would hold 50 to the lower limit of 60.
    // SetRange leaves it at 50, outside the range.
    bar.SetPos(50);
    bar.SetRange(60, 100);
    const QImage image = bar.Render();
    EXPECT_EQ(Count(image, kBack), image.width() * image.height());
    EXPECT_EQ(bar.clippedDraws, 0);
}

TEST_F(ColorProgressTest, EqualTextColoursDrawTheTextOnceAndDifferentOnesClipped)
{
    bar.SetBarColor(kGreen);
    bar.SetTextFormat("%d%%", PBS_SHOW_PERCENT);
    bar.SetPos(50);
    bar.SetTextColors(kRed, kRed);
    QImage image = bar.Render();
    EXPECT_EQ(bar.clippedDraws, 0);
    EXPECT_GT(Count(image, kRed), 0);

    bar.SetTextColors(kRed, kWhite);
    image = bar.Render();
    EXPECT_EQ(bar.clippedDraws, 2);
    // On the bar the text is red, off it white.
    int redLeft = 0, redRight = 0, whiteLeft = 0, whiteRight = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 3; x < 197; ++x) {
            const COLORREF c = At(image, x, y);
            (x < 100 ? redLeft : redRight) += c == kRed;
            (x < 100 ? whiteLeft : whiteRight) += c == kWhite && y > 2 && y < 17;
        }
    EXPECT_EQ(redRight, 0);
    EXPECT_EQ(whiteLeft, 0);
    // One half with a pure text pixel is enough, since smoothed glyph edges are blends that match
    // neither colour.
    EXPECT_GT(redLeft + whiteRight, 0);
}

TEST_F(ColorProgressTest, TextCentredOnTheBarIsLeftOutWhenItDoesNotFit)
{
    bar.SetBarColor(kGreen);
    bar.SetTextColors(kRed, kWhite);
    bar.SetPos(2);
    // The image without text is the reference: at position 2 the bar is 4 pixels wide, too narrow
    // for the text, so the next image must equal it.
    const QImage plain = bar.Render();
    bar.SetTextFormat("%d%%", PBS_SHOW_PERCENT);
    bar.ModifyStyle(0, PBS_TEXT_ON_BAR);
    EXPECT_EQ(bar.Render(), plain);
    EXPECT_EQ(bar.clippedDraws, 0);

    bar.SetPos(90);
    const QImage fits = bar.Render();
    EXPECT_EQ(bar.clippedDraws, 2);
    EXPECT_GT(Count(fits, kRed), 0);
}

TEST_F(ColorProgressTest, PositionTextUsesTheWindowTextAsFormat)
{
    bar.SetPos(42);
    bar.SetTextFormat("%d of 100 %s", PBS_SHOW_POSITION);
    EXPECT_EQ(FormatNumber(bar.GetWindowText(), bar.GetPos()), "42 of 100 %s");
    EXPECT_EQ(bar.GetStyle() & (PBS_SHOW_POSITION | PBS_SHOW_PERCENT), PBS_SHOW_POSITION);
    bar.SetTextFormat("", PBS_SHOW_PERCENT);
    EXPECT_EQ(bar.GetStyle() & (PBS_SHOW_POSITION | PBS_SHOW_PERCENT), 0u);
    EXPECT_TRUE(bar.GetWindowText().isEmpty());
    EXPECT_EQ(FormatNumber("%d%%", 7), "7%");
}

TEST_F(ColorProgressTest, VerticalAndReversedBarsGrowFromTheirOrigin)
{
    struct Case {
        unsigned style;
        QSize size;
        QPoint filled, empty;
    };
    // Image y grows downwards, so a vertical bar at 50 fills the lower half: (10, 150) is filled
    // and (10, 50) is not. PBS_REVERSE swaps the two points.
    for (const Case& c : {Case{0, {200, 20}, {50, 10}, {150, 10}}, Case{PBS_REVERSE, {200, 20}, {150, 10}, {50, 10}},
                          Case{PBS_VERTICAL, {20, 200}, {10, 150}, {10, 50}},
                          Case{PBS_VERTICAL | PBS_REVERSE, {20, 200}, {10, 50}, {10, 150}}}) {
        CColorProgressCtrl ctrl;
        ctrl.resize(c.size);
        ctrl.OnSetBkColor(kBack);
        ctrl.SetBarColor(kGreen);
        ctrl.ModifyStyle(0, c.style);
        ctrl.SetPos(50);
        const QImage image = ctrl.Render();
        EXPECT_EQ(At(image, c.filled.x(), c.filled.y()), kGreen) << c.style;
        EXPECT_EQ(At(image, c.empty.x(), c.empty.y()), kBack) << c.style;
    }
}

TEST_F(ColorProgressTest, TurnedTextIsMeasuredAcrossTheBar)
{
    // A narrow vertical bar: the text fits only when it runs along the bar.
    CountingCtrl tall;
    tall.resize(20, 200);
    tall.ModifyStyle(0, PBS_VERTICAL | PBS_TEXT_ON_BAR);
    tall.SetBarColor(kGreen);
    tall.SetTextColors(kRed, kWhite);
    tall.SetTextFormat("%d%%", PBS_SHOW_PERCENT);
    tall.SetPos(100);
    tall.Render();
    EXPECT_EQ(tall.clippedDraws, 0);
    // Escapement counts in tenths of a degree, so 900 is a quarter turn and the text runs along
    // the 200 pixels.
    tall.SetTextEscapement(900);
    const QImage image = tall.Render();
    EXPECT_EQ(tall.clippedDraws, 1);  // all of it on the full bar
    EXPECT_GT(Count(image, kRed), 0);
}

TEST_F(ColorProgressTest, TheSnakeRunsPastTheEndAndComesBackTurned)
{
    bar.ModifyStyle(0, PBS_SNAKE);
    bar.SetSnakeLength(100);
    bar.SetStep(25);
    // A head is the distance the snake's front has run, up to the range plus its length, 200. The
    // position is the head held to 100, the start is the head minus 100 but not below 0: head 150
    // covers 50 to 100.
    const int heads[] = {25, 50, 75, 100, 125, 150, 175, 200};
    for (int head : heads) {
        bar.StepIt();
        EXPECT_EQ(bar.GetPos(), std::min(head, 100)) << head;
        EXPECT_EQ(bar.GetSnakeStart(), std::max(head - 100, 0)) << head;
        EXPECT_EQ(bar.GetStyle() & PBS_REVERSE, 0u) << head;
    }
    // The step after 200 flips PBS_REVERSE and begins again one step in, at 25. StepIt returns the
    // position before the step.
    EXPECT_EQ(bar.StepIt(), 100);
    EXPECT_EQ(bar.GetPos(), 25);
    EXPECT_EQ(bar.GetSnakeStart(), 0);
    EXPECT_EQ(bar.GetStyle() & PBS_REVERSE, PBS_REVERSE);
}

TEST_F(ColorProgressTest, TheProgressBarMessages)
{
    bar.SetRange(0, 10);
    EXPECT_EQ(bar.SetPos(4), 0);
    EXPECT_EQ(bar.OffsetPos(3), 4);
    EXPECT_EQ(bar.GetPos(), 7);
    EXPECT_EQ(bar.OffsetPos(30), 7);
    EXPECT_EQ(bar.GetPos(), 10);
    EXPECT_EQ(bar.SetPos(-5), 10);
    EXPECT_EQ(bar.GetPos(), 0);
    EXPECT_EQ(bar.SetStep(4), 10);
    // Two steps of 4 reach 8; a third would reach 12, past 10, and lands on 0 rather than on the
    // limit.
    bar.StepIt();
    bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 8);
    bar.StepIt();  // past the end: starts over
    EXPECT_EQ(bar.GetPos(), 0);

    // The second argument is the start colour and the first the end colour. An end of 0 means the
    // same as the start, so black cannot be given as the end here.
    EXPECT_EQ(bar.OnSetBarColor(0, kRed), CLR_DEFAULT);
    EXPECT_EQ(bar.GetColors(), (std::vector<COLORREF>{kRed, kRed}));
    bar.OnSetBarColor(kWhite, kRed);
    EXPECT_EQ(bar.GetColors(), (std::vector<COLORREF>{kRed, kWhite}));
    EXPECT_EQ(bar.SetColors({kRed}), 0);
    EXPECT_EQ(bar.SetColors({kRed, kWhite, kGreen}), 3);
    EXPECT_EQ(bar.OnSetBkColor(kWhite), CLR_DEFAULT);
    EXPECT_EQ(bar.GetBkColor(), kWhite);
}

TEST_F(ColorProgressTest, SetPercentMovesOnlyWhenThePercentageChanges)
{
    bar.SetPercent(150, 100);
    EXPECT_EQ(bar.GetPos(), 100);
    bar.SetPercent(5, 0);
    EXPECT_EQ(bar.GetPos(), 0);
    bar.SetPercent(1, 3);
    EXPECT_EQ(bar.GetPos(), 33);
    // Moves the bar behind SetPercent's back, so its remembered 33 and the real position differ.
    bar.SetPos(10);
    bar.SetPercent(333, 1000);  // still 33: not sent again
    EXPECT_EQ(bar.GetPos(), 10);
    // The value exceeds a signed 32-bit int, and times 100 it overflows an unsigned one, so
    // reaching 100 takes wider arithmetic.
    bar.SetPercent(4000000000u, 4000000000u);
    EXPECT_EQ(bar.GetPos(), 100);
}

TEST_F(ColorProgressTest, TheBevelSurroundsTheBarOrTheWholeControl)
{
    bar.SetBarColor(kGreen);
    bar.SetPos(50);
    const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
    QImage image = bar.Render();
    EXPECT_EQ(At(image, 99, 10), dark);  // the bar's right edge
    bar.SetBevelAroundBar(0);
    image = bar.Render();
    EXPECT_EQ(At(image, 199, 10), dark);
    EXPECT_EQ(At(image, 0, 10), dark);
}

}  // namespace
}  // namespace vq::shell::ui
