// The panes, splitters and information bar inside the control's window, driven as a user
// drives them (offscreen): scale formulas, layouts by display mode, double clicks, drags,
// keys, the splitter, the pixel under the mouse, the context menu and the dock state.
#include <QDockWidget>
#include <QMenu>
#include <QLayout>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitterHandle>
#include <QTest>
#include <QTimer>

#include "control_fixture.h"
#include "platform/tests/test_support.h"
#include "tintscope/ui/info_bar.h"
#include "tintscope/ui/scope_frame.h"
#include "tintscope/ui/scope_view.h"

namespace vq::tintscope::test {
namespace {

// Checks the scale each mode gives a pane, as a fraction plus scroll extents, and then the size
// the image itself is drawn at. The two differ by the 4 extra pixels in each direction that the
// scroll extents count on top of the image.
TEST(PaneScaleTest, FitFormulas)
{
    // Columns are mode, image width and height, client width and height. Full scale is 1/1 with
    // extents of 1000 + 4 and 2000 + 4. Fit to width is 300/1004, so the height becomes 2004 * 300
    // / 1004 = 598, truncated. Fit to height is 300/2004, and the width 1004 * 300 / 2004 = 150.
    const struct {
        int mode, w, h, cw, ch;
        PaneScale expected;
    } cases[] = {
        {ScaleFull, 1000, 2000, 300, 300, {1, 1, 1004, 2004}},
        {ScaleFitWidth, 1000, 2000, 300, 300, {300, 1004, 300, 598}},
        {ScaleFitHeight, 1000, 2000, 300, 300, {300, 2004, 150, 300}},
        {ScaleBestFit, 1000, 2000, 300, 300, {300, 2004, 150, 300}},  // taller than wide: by height
        {ScaleBestFit, 2000, 1000, 300, 300, {300, 2004, 300, 150}},
    };
    for (const auto& c : cases) {
        const PaneScale s = ComputePaneScale(c.mode, c.w, c.h, c.cw, c.ch);
        EXPECT_EQ(s.numerator, c.expected.numerator) << c.mode;
        EXPECT_EQ(s.denominator, c.expected.denominator) << c.mode;
        EXPECT_EQ(s.scrollWidth, c.expected.scrollWidth) << c.mode;
        EXPECT_EQ(s.scrollHeight, c.expected.scrollHeight) << c.mode;
    }
    // The 4 pixels come off the client here: 300 - 4 = 296 wide, and 2000 * 296 / 1000 = 592 high.
    // By height it is 296 high and 148 wide.
    EXPECT_EQ(FittedSize(ScaleFitWidth, 1000, 2000, 300, 300), QSize(296, 592));
    EXPECT_EQ(FittedSize(ScaleFitHeight, 1000, 2000, 300, 300), QSize(148, 296));
    EXPECT_EQ(FittedSize(ScaleFitWidth, 100, 50, 300, 300), QSize(100, 50));  // never enlarged
}

TEST(InfoBarTest, LengthsInEachUnit)
{
    // 600 pixels at 300 per inch are 2 inches, 50.80 mm or 12 picas. The digit after a pica's dot
    // counts points, 12 to the pica, and is no decimal fraction: 625 / 300 * 6 = 12.5 picas reads
    // "12.6". A resolution of -1 leaves the plain pixel count whatever the unit.
    const struct {
        int n;
        double r;
        int unit;
        const char* text;
    } cases[] = {
        {600, 300, UnitPixel, "600"},      {600, 300, UnitInch, "2.000"}, {600, 300, UnitMillimetre, "50.80"},
        {600, 300, UnitCentimetre, "5.08"}, {600, 300, UnitPica, "12.0"},  {650, 300, UnitPica, "13.0"},
        {700, 300, UnitPica, "14.0"},       {625, 300, UnitPica, "12.6"},  {600, -1, UnitInch, "600"},
        {600, -1, UnitPica, "600"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatLength(c.n, c.r, c.unit), c.text) << c.n << " " << c.r << " " << c.unit;
}

TEST(InfoBarTest, UnitsWrapAndValuesFollowTheKind)
{
    CInfoBar bar;
    EXPECT_EQ(bar.Text(CInfoBar::IDC_UNIT), "Pixel");
    // Stepping below the first unit wraps to the last one, and the step up wraps back.
    bar.Step(-1);
    EXPECT_EQ(bar.Unit(), UnitPica);
    EXPECT_EQ(bar.Text(CInfoBar::IDC_UNIT), "Pica");
    bar.Step(1);
    EXPECT_EQ(bar.Unit(), UnitPixel);
    // 9 is outside the units. The bar is on pixels already, so this shows that 9 is not taken
    // over, not whether the call resets the unit or ignores it.
    bar.SetUnit(9);
    EXPECT_EQ(bar.Text(CInfoBar::IDC_UNIT), "Pixel");

    bar.SetJobInfo(1, "Job", 600, 300, 300, 300);
    bar.SetUnit(UnitInch);
    EXPECT_EQ(bar.Text(CInfoBar::IDC_WIDTH), "2.000");
    EXPECT_EQ(bar.Text(CInfoBar::IDC_HEIGHT), "1.000");
    EXPECT_EQ(bar.Text(CInfoBar::IDC_XRES), "300.0");

    // The fields are x, y, kind, number of values and eight value slots, -1 marking an empty one.
    // Kind 7 holds levels of 0 to 255 shown as percent: 255 is 100, 51 is 20 and 128 is 50. The -1
    // inside the count keeps its field but leaves it blank, while slot 5, past the count of 5, is
    // hidden. The total is 100 + 0 + 20 + 50 = 170.
    PixelInfo cmyk{300, 150, 7, 5, {255, 0, 51, -1, 128, -1, -1, -1}};
    bar.SetPixelInfo(cmyk, 1);
    EXPECT_EQ(bar.Text(CInfoBar::IDC_X), "1.000");
    EXPECT_EQ(bar.Text(CInfoBar::IDC_Y), "0.500");
    EXPECT_EQ(bar.ValueLabel(0)->text(), "K:");
    EXPECT_EQ(bar.ValueField(0)->text(), "100");
    EXPECT_EQ(bar.ValueField(2)->text(), "20");
    EXPECT_EQ(bar.ValueField(3)->text(), "");
    EXPECT_EQ(bar.ValueField(4)->text(), "50");
    EXPECT_FALSE(bar.ValueField(5)->isVisibleTo(&bar));
    EXPECT_EQ(bar.Text(CInfoBar::IDC_TOTAL), "170");

    // Kind 4 packs its inks into one value as bits, so an ink is either 0 or 100 percent. With two
    // bits set the total is 200.
    PixelInfo bits{10, 10, 4, 1, {0b1001, -1, -1, -1, -1, -1, -1, -1}};
    bar.SetPixelInfo(bits, 1);
    EXPECT_EQ(bar.ValueField(0)->text(), "100");  // K from bit 1
    EXPECT_EQ(bar.ValueField(1)->text(), "100");  // C from bit 8
    EXPECT_EQ(bar.ValueField(2)->text(), "0");
    EXPECT_EQ(bar.Text(CInfoBar::IDC_TOTAL), "200");

    // Kind 3 packs a colour with red in the lowest byte: 0x030201 is red 1, green 2, blue 3. The
    // numbers are shown as they are, not as percent.
    PixelInfo rgb{11, 10, 3, 1, {0x030201, -1, -1, -1, -1, -1, -1, -1}};
    bar.SetPixelInfo(rgb, 1);
    EXPECT_EQ(bar.ValueLabel(0)->text(), "R:");
    EXPECT_EQ(bar.ValueField(0)->text(), "1");
    EXPECT_EQ(bar.ValueField(2)->text(), "3");

    // A position of -1 with no values stands for no pixel under the mouse: the text is cleared and
    // the value fields are hidden.
    PixelInfo left{-1, -1, 0, 0, {-1, -1, -1, -1, -1, -1, -1, -1}};
    bar.SetPixelInfo(left, 1);
    EXPECT_EQ(bar.Text(CInfoBar::IDC_X), "");
    EXPECT_FALSE(bar.ValueField(0)->isVisibleTo(&bar));

    // The unit is still inches from the steps above, so "600" can only come from the missing
    // resolution.
    bar.SetJobInfo(0, "Job", 600, 300, -1, -1);  // no resolution: pixels
    bar.SetPixelInfo(PixelInfo{1, 1, 1, 1, {1, -1, -1, -1, -1, -1, -1, -1}}, 0);
    EXPECT_EQ(bar.Text(CInfoBar::IDC_WIDTH), "600");
    EXPECT_EQ(bar.ValueLabel(0)->text(), "B:");
}

// The bar's controls keep their places in each layout while the values change.
TEST(InfoBarTest, TheUnitSpinStaysInPlaceAsValuesChange)
{
    CInfoBar bar;
    bar.resize(1400, 40);
    bar.show();
    auto* spin = bar.findChild<QSpinBox*>(QString::number(CInfoBar::IDC_SPIN));
    ASSERT_NE(spin, nullptr);
    // The samples go from short to long texts, from one value to eight, and end with no pixel at
    // all, which hides the value fields. Those are the changes that could push the spin box along.
    const PixelInfo pixels[] = {
        {1, 1, 1, 1, {1, -1, -1, -1, -1, -1, -1, -1}},
        {123456, 65432, 3, 1, {0x030201, -1, -1, -1, -1, -1, -1, -1}},
        {5, 5, 7, 8, {255, 128, 0, 77, 255, 255, 1, 200}},
        {-1, -1, 0, 0, {-1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (bool horizontal : {true, false}) {
        bar.SetHorizontal(horizontal);
        // Qt lays out lazily through posted events. Activating the layout applies it at once, so
        // the positions compared here are current without running the event loop.
        bar.layout()->activate();
        // The reference is taken anew for each orientation, because the place may differ between
        // the two layouts but not within one.
        const QPoint place = spin->pos();
        for (int unit : {UnitPixel, UnitMillimetre, UnitPica}) {
            bar.SetUnit(unit);
            bar.SetJobInfo(1, "Job", 123456, 98765, 2400, 2400);
            for (const PixelInfo& p : pixels) {
                bar.SetPixelInfo(p, 1);
                bar.layout()->activate();
                EXPECT_EQ(spin->pos(), place) << horizontal << " " << unit << " kind " << p.kind;
            }
        }
    }
}

// Drives the control through its frame. Pane(0) is the overview, Pane(1) and Pane(2) the details,
// and a pane that the display mode leaves out is null. The tests look panes up again after a mode
// change instead of keeping pointers across it.
class PanesTest : public ControlTest {
protected:
    CScopeFrame* Frame() { return control->Frame(); }
    CScopeView* Pane(int n) { return Frame()->Pane(n); }
    // Delivers the posted events, such as pending layouts, so that sizes and scroll positions can
    // be read afterwards.
    void Settle() { QCoreApplication::processEvents(); }
    static void MoveMouse(QWidget* to, const QPoint& at)
    {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), to->mapToGlobal(QPointF(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(to, &move);
    }

    // A black plate of width x height with one cyan and one magenta block, each with its
    // reduced view at a quarter.
    void OpenJob(int width = 400, int height = 300)
    {
        Plate k = SolidPlate(width, height, 1, 0);
        Plate c = SolidPlate(width, height, 1, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // Black is a checkerboard of 8-pixel squares, inked where the two square indices
                // add up to an odd number. Cyan is a full-height band from x = 100 to 199. The
                // pixel checks in the tests are worked out from these two rules.
                k.levels[size_t(y) * size_t(width) + size_t(x)] = (x / 8 + y / 8) % 2;
                c.levels[size_t(y) * size_t(width) + size_t(x)] = x >= 100 && x < 200;
            }
        // The reduced views are flat 8-bit plates, level 128 for black and 0 for cyan, so they
        // show none of the checkerboard.
        const Plate kv = SolidPlate(width / 4, height / 4, 8, 128), cv = SolidPlate(width / 4, height / 4, 8, 0);
        kPlate = k;
        cPlate = c;
        const fs::path kf = PlateWithView("k.tif", "Black", k, kv);
        const fs::path cf = PlateWithView("c.tif", "Cyan", c, cv);
        // The files and the letters are parallel lists split by ";". Success comes back as -1, the
        // automation value for true. A failed assertion leaves only this helper, not the test that
        // called it.
        ASSERT_EQ(Method("OpenByFileLayer", {Text(kf.string() + ";" + cf.string()), Text("K;C")}), -1);
        Settle();
    }

    Plate kPlate, cPlate;
};

TEST_F(PanesTest, LayoutsByDisplayMode)
{
    Embed();
    // The mode reads as a sum: 1 for the overview, 2 for the first detail, 4 for the second. So 6
    // shows both details without an overview, and 7 all three panes. In this table a splitter is
    // static when both of its sides are filled.
    const struct {
        int mode;
        bool overview;
        bool overviewStatic;
        int details;
        bool detailStatic;
    } cases[] = {
        {1, true, false, 0, false}, {3, true, true, 1, false}, {7, true, true, 2, true}, {2, false, false, 1, false},
        {6, false, false, 2, true},
    };
    for (const auto& c : cases) {
        Put("DisplayMode", Long(c.mode));
        Settle();
        CScopeFrame* f = Frame();
        EXPECT_EQ(f->OverviewSplitter() != nullptr, c.overview) << c.mode;
        if (f->OverviewSplitter()) {
            EXPECT_EQ(f->OverviewSplitter()->IsStatic(), c.overviewStatic) << c.mode;
            EXPECT_EQ(f->OverviewSplitter()->orientation(), Qt::Horizontal);
        }
        EXPECT_EQ(Pane(0) != nullptr, c.overview) << c.mode;
        EXPECT_EQ(Pane(1) != nullptr, c.details >= 1) << c.mode;
        EXPECT_EQ(Pane(2) != nullptr, c.details == 2) << c.mode;
        if (c.details) {
            ASSERT_NE(f->DetailSplitter(), nullptr);
            EXPECT_EQ(f->DetailSplitter()->IsStatic(), c.detailStatic) << c.mode;
            EXPECT_EQ(f->DetailSplitter()->count(), c.details);
        }
        // The overview is the active view where there is one, otherwise the first detail.
        EXPECT_EQ(f->ActiveView(), c.overview ? Pane(0) : Pane(1));
    }
    // DisplayMode 7: overview left, the two details stacked right, half and half.
    Put("DisplayMode", Long(7));
    Settle();
    ASSERT_TRUE(Pane(0) && Pane(1) && Pane(2));
    // The overview and the details sit in different splitters, so their positions are compared in
    // the container's coordinates.
    EXPECT_LT(Pane(0)->mapTo(container.get(), QPoint()).x(), Pane(1)->mapTo(container.get(), QPoint()).x());
    EXPECT_EQ(Pane(1)->mapTo(container.get(), QPoint()).x(), Pane(2)->mapTo(container.get(), QPoint()).x());
    EXPECT_LT(Pane(1)->mapTo(container.get(), QPoint()).y(), Pane(2)->mapTo(container.get(), QPoint()).y());
    EXPECT_NEAR(Pane(0)->width(), Pane(1)->width(), 8);
}

TEST_F(PanesTest, ViewWidthZeroIsUsedAsHalf)
{
    // The width is a percentage. It is set before the window exists, so the first check covers a
    // stored 0 at creation, and the later 25 covers a change to a live splitter.
    Put("ViewWidth", Long(0));
    Put("DisplayMode", Long(3));
    Embed({600, 400});
    Settle();
    EXPECT_DOUBLE_EQ(Frame()->OverviewSplitter()->Ratio(), 0.5);
    Put("ViewWidth", Long(25));
    EXPECT_DOUBLE_EQ(Frame()->OverviewSplitter()->Ratio(), 0.25);
}

TEST_F(PanesTest, AUserDrivesThePanes)
{
    Put("DisplayMode", Long(7));
    QWidget* window = Embed({800, 600});
    QTest::keyClick(window, Qt::Key_Shift);
    OpenJob(800, 600);
    ASSERT_TRUE(Pane(0) && Pane(1) && Pane(2));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(container.get()));

    // The detail at 1:1: image pixel (x, y) shows at (x + 1, y + 1).
    QImage grab = Pane(1)->viewport()->grab().toImage();
    const QRgb black = qRgb(0, 0, 0);
    EXPECT_EQ(grab.pixel(1, 1), qRgb(255, 255, 255));  // (0, 0) paper
    EXPECT_EQ(grab.pixel(9, 1), black);                // (8, 0) inked black
    EXPECT_EQ(grab.pixel(0, 5), black);                 // the left edge

    // A double click in the overview centres the first detail there; with Ctrl the second.
    CScopeView* overview = Pane(0);
    const QPoint at(1 + 50, 1 + 40);  // overview pixel (50, 40) is detail pixel (200, 160)
    QTest::mouseDClick(overview->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    Settle();
    const QSize client1 = Pane(1)->viewport()->size();
    // The overview is a quarter of the job, so (50, 40) becomes (200, 160), plus 1 for the edge.
    // Half the client size is taken off to put that point in the middle, and the result is clamped
    // to the scroll range because a point near the border cannot be centred.
    const QPoint expected1 = QPoint(201, 161) - QPoint(client1.width() / 2, client1.height() / 2);
    const QPoint max1(Pane(1)->horizontalScrollBar()->maximum(), Pane(1)->verticalScrollBar()->maximum());
    const QPoint want1(std::clamp(expected1.x(), 0, max1.x()), std::clamp(expected1.y(), 0, max1.y()));
    EXPECT_EQ(Pane(1)->ScrollPosition(), want1);
    EXPECT_EQ(GetLong("Detail1Left"), want1.x());
    EXPECT_EQ(GetLong("Detail1Top"), want1.y());
    // A double click without Ctrl must leave the second detail alone.
    EXPECT_EQ(Pane(2)->ScrollPosition(), QPoint(0, 0));
    QTest::mouseDClick(overview->viewport(), Qt::LeftButton, Qt::ControlModifier, QPoint(1 + 90, 1 + 70));
    Settle();
    EXPECT_NE(Pane(2)->ScrollPosition(), QPoint(0, 0));
    EXPECT_EQ(GetLong("Detail2Left"), Pane(2)->ScrollPosition().x());

    // The overview marks the first detail's area in red, the second's in blue.
    const QRect red = overview->MarkerRect(1);
    ASSERT_FALSE(red.isEmpty());
    QImage view = overview->viewport()->grab().toImage();
    // The marker is in image coordinates and the image starts at pane pixel 1, hence the + 1. The
    // sample is on the left side, halfway down.
    EXPECT_EQ(view.pixel(red.left() + 1, red.top() + 1 + red.height() / 2), qRgb(255, 0, 0));
    const QRect blue = overview->MarkerRect(2);
    ASSERT_FALSE(blue.isEmpty());
    EXPECT_EQ(view.pixel(blue.left() + 1, blue.top() + 1 + blue.height() / 2), qRgb(0, 0, 255));

    // Dragging the first detail moves it against the mouse.
    Put("Detail1Left", Long(40));
    Put("Detail1Top", Long(30));
    Settle();
    ASSERT_EQ(Pane(1)->ScrollPosition(), QPoint(40, 30));
    QWidget* vp = Pane(1)->viewport();
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    // The event is built by hand so that it carries the held left button. The mouse goes from (50,
    // 50) to (40, 45), that is by (-10, -5), so the position grows from (40, 30) to (50, 35).
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 45), vp->mapToGlobal(QPointF(40, 45)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(40, 45));
    EXPECT_EQ(Pane(1)->ScrollPosition(), QPoint(50, 35));
    EXPECT_EQ(GetLong("Detail1Left"), 50);

    // Keys: Home / Ctrl+Home to the top and left, End to the bottom, arrows by a line.
    Pane(1)->setFocus();
    QTest::keyClick(Pane(1), Qt::Key_Home);
    EXPECT_EQ(Pane(1)->ScrollPosition().y(), 0);
    QTest::keyClick(Pane(1), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Pane(1)->ScrollPosition(), QPoint(0, 0));
    QTest::keyClick(Pane(1), Qt::Key_End);
    EXPECT_EQ(Pane(1)->ScrollPosition().y(), Pane(1)->verticalScrollBar()->maximum());
    QTest::keyClick(Pane(1), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Pane(1)->ScrollPosition().x(), Pane(1)->horizontalScrollBar()->maximum());
    // The pane is at its right end here, which leaves room to move left. The next two checks build
    // on this x: one line step, then a page step more, stopping at 0.
    const int x = Pane(1)->ScrollPosition().x();
    QTest::keyClick(Pane(1), Qt::Key_Left);
    EXPECT_EQ(Pane(1)->ScrollPosition().x(), x - Pane(1)->horizontalScrollBar()->singleStep());
    QTest::keyClick(Pane(1), Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(Pane(1)->ScrollPosition().x(),
              std::max(0, x - Pane(1)->horizontalScrollBar()->singleStep() - Pane(1)->horizontalScrollBar()->pageStep()));
    QTest::keyClick(Pane(1), Qt::Key_PageUp);
    EXPECT_EQ(GetLong("Detail1Top"), Pane(1)->ScrollPosition().y());

    // The pixel under the mouse: its ink, and the page in each unit.
    Put("Detail1Left", Long(0));
    Put("Detail1Top", Long(0));
    Settle();
    MoveMouse(vp, QPoint(1 + 120, 1 + 3));  // (120, 3): cyan, and black (15 + 0 odd)
    CInfoBar* bar = Frame()->InfoBar();
    EXPECT_EQ(bar->ValueField(0)->text(), "100");
    EXPECT_EQ(bar->ValueField(1)->text(), "100");
    EXPECT_EQ(bar->Text(CInfoBar::IDC_TOTAL), "200");
    MoveMouse(vp, QPoint(1 + 128, 1 + 3));  // (128, 3): cyan only
    EXPECT_EQ(bar->ValueField(0)->text(), "0");
    EXPECT_EQ(bar->ValueField(1)->text(), "100");
    // The order must follow the unit numbers 0 to 4: 800 pixels at 300 per inch are 2.667 inches,
    // 67.73 mm, 6.77 cm and 16 picas. The resolution text does not change with the unit.
    const char* widths[] = {"800", "2.667", "67.73", "6.77", "16.0"};
    for (int unit = 0; unit < 5; ++unit) {
        bar->SetUnit(unit);
        EXPECT_EQ(bar->Text(CInfoBar::IDC_WIDTH), widths[unit]) << unit;
        EXPECT_EQ(bar->Text(CInfoBar::IDC_XRES), "300.0");
    }
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(Pane(1), &leave);
    EXPECT_EQ(bar->Text(CInfoBar::IDC_X), "");
    EXPECT_FALSE(bar->ValueField(0)->isVisibleTo(bar));

    // Dragging the overview splitter to a third of the width.
    CScopeSplitter* splitter = Frame()->OverviewSplitter();
    // Handle 0 of a QSplitter is never shown; handle 1 is the one between the first two widgets.
    QSplitterHandle* handle = splitter->handle(1);
    const int third = (splitter->width() - splitter->handleWidth() / 2) / 3;
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
    // The goal is set in the splitter's coordinates but the events go to the handle, so it is
    // mapped into the handle's own.
    const QPoint target = handle->mapFromGlobal(splitter->mapToGlobal(QPoint(third + 1, handle->height() / 2)));
    QMouseEvent drag(QEvent::MouseMove, QPointF(target), handle->mapToGlobal(QPointF(target)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &drag);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, target);
    EXPECT_EQ(GetLong("ViewWidth"), 33);
}

// The stored pane positions live through display-mode, scale-mode and width changes, and
// the overview's marker of a detail is that detail's visible area whatever its new size.
TEST_F(PanesTest, PanePositionsSurviveLayoutChangesAndTheMarkerFollowsTheDetail)
{
    Put("DisplayMode", Long(7));
    QWidget* window = Embed({800, 600});
    QTest::keyClick(window, Qt::Key_Shift);
    OpenJob(1600, 1200);
    const struct {
        const char* left;
        const char* top;
        QPoint at;
    } stored[] = {{"Detail1Left", "Detail1Top", {40, 30}}, {"Detail2Left", "Detail2Top", {60, 50}}};
    for (const auto& p : stored) {
        Put(p.left, Long(p.at.x()));
        Put(p.top, Long(p.at.y()));
    }
    Settle();
    auto expectKept = [&](const char* step) {
        Settle();
        for (int n = 0; n < 2; ++n) {
            EXPECT_EQ(GetLong(stored[n].left), stored[n].at.x()) << step;
            EXPECT_EQ(GetLong(stored[n].top), stored[n].at.y()) << step;
            // The stored values are checked even while a pane is gone, as the second detail is in
            // mode 3. The scroll position can be checked only where the pane exists.
            if (CScopeView* pane = Pane(n + 1)) {
                EXPECT_EQ(pane->ScrollPosition(), stored[n].at) << step << " pane " << n + 1;
            }
        }
        CScopeView* overview = Pane(0);
        CScopeView* detail = Pane(1);
        if (!overview || !detail)
            return;
        // The overview holds the files' reduced views, 400 x 300, drawn as its scale mode fits them.
        const QSize client = overview->viewport()->size();
        const int drawn = FittedSize(overview->ScaleMode(), 400, 300, client.width(), client.height()).width();
        // Maps a job coordinate to the drawn overview, truncating. If it is drawn 400 wide, 40
        // becomes 10 and 30 becomes 7. One factor serves both axes because the job and its view
        // have the same proportions.
        auto f = [&](int v) { return static_cast<int>(int64_t(v) * drawn / 1600); };
        const QRect seen(detail->ScrollPosition(), detail->viewport()->size());
        // QRect's right and bottom are the last pixels inside. The end is mapped as the first
        // pixel outside and then stepped back by one: from 40 with a width of 400 the end 440 maps
        // to 110, so the last marked column is 109.
        const QRect want(QPoint(f(seen.left()), f(seen.top())), QPoint(f(seen.right() + 1) - 1, f(seen.bottom() + 1) - 1));
        EXPECT_EQ(overview->MarkerRect(1), want) << step;
    };
    expectKept("start");
    // The modes drop the second detail, then the overview, and bring each back. The remaining
    // steps resize the panes. Everything is checked after each step, so a position lost on the way
    // is reported under the step that lost it.
    const struct {
        const char* name;
        int value;
    } steps[] = {{"DisplayMode", 3}, {"DisplayMode", 7}, {"DisplayMode", 6}, {"DisplayMode", 7},
                 {"ViewScaleMode", 1}, {"ViewScaleMode", 0}, {"ViewWidth", 20}, {"ViewWidth", 70},
                 {"DetailHeight", 80}, {"DetailHeight", 50}};
    for (const auto& step : steps) {
        Put(step.name, Long(step.value));
        expectKept((std::string(step.name) + " " + std::to_string(step.value)).c_str());
    }

    // A user's scroll is what changes a stored position.
    Pane(1)->setFocus();
    // Ctrl makes the step a large one, so the position must end clearly below the stored 30, and
    // the property must follow it.
    QTest::keyClick(Pane(1), Qt::Key_Down, Qt::ControlModifier);
    Settle();
    EXPECT_EQ(GetLong("Detail1Top"), Pane(1)->ScrollPosition().y());
    EXPECT_GT(GetLong("Detail1Top"), 30);
}

TEST_F(PanesTest, ContextMenuCommandsAndMarks)
{
    Put("DisplayMode", Long(2));
    QWidget* window = Embed();
    QTest::keyClick(window, Qt::Key_Shift);
    OpenJob();
    ASSERT_NE(Pane(1), nullptr);
    QMenu* shown = nullptr;
    QObject::connect(Frame(), &CScopeFrame::contextMenuShown, [&](QMenu* m) { shown = m; });
    QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(20, 20), Pane(1)->viewport()->mapToGlobal(QPoint(20, 20)));
    // The menu is examined after this call returns, so the handler must show it without waiting
    // for a choice; a blocking menu would hold the test here.
    QCoreApplication::sendEvent(Pane(1)->viewport(), &open);
    ASSERT_NE(shown, nullptr);
    // Searches the menu and one level of submenus, and gives null when nothing matches. An action
    // without data reads as 0, so 0 cannot be looked up.
    auto find = [&](QMenu* m, int id) -> QAction* {
        for (QAction* a : m->actions()) {
            if (a->data().toInt() == id)
                return a;
            if (a->menu())
                for (QAction* s : a->menu()->actions())
                    if (s->data().toInt() == id)
                        return s;
        }
        return nullptr;
    };
    ASSERT_NE(find(shown, ID_DETAIL), nullptr);
    EXPECT_TRUE(find(shown, ID_DETAIL)->isChecked());
    EXPECT_FALSE(find(shown, ID_VIEW)->isChecked());
    EXPECT_TRUE(find(shown, ID_FULL)->isChecked());
    EXPECT_TRUE(find(shown, ID_LAYER_FIRST)->isEnabled());      // black is there
    EXPECT_TRUE(find(shown, ID_LAYER_FIRST)->isChecked());
    EXPECT_FALSE(find(shown, ID_LAYER_FIRST + 2)->isEnabled());  // no magenta
    EXPECT_TRUE(find(shown, ID_INFO_BAR)->isChecked());

    // "Split Detail" on one detail: two details (6).
    QAction* split = find(shown, ID_SPLIT_DETAIL);
    EXPECT_EQ(split->text(), "Split Detail");
    // The action is triggered before events run again, and neither it nor the menu is used after
    // Settle, so a menu that deletes itself once closed does no harm.
    shown->close();
    split->trigger();
    Settle();
    EXPECT_EQ(GetLong("DisplayMode"), 6);
    ASSERT_NE(Pane(2), nullptr);

    // Negate, a scale mode, a layer and the info bar through the frame's commands.
    Frame()->OnCommand(ID_NEGATE);
    EXPECT_EQ(GetLong("Negate"), -1);
    Frame()->OnCommand(ID_LAYER_FIRST);
    EXPECT_EQ(Method("GetEnableLayer", {Long(0)}), 0);
    Frame()->OnCommand(ID_INFO_BAR);
    EXPECT_EQ(GetLong("InfoBar"), 0);
    Put("InfoBar", Long(-1));
    EXPECT_EQ(GetLong("InfoBar"), -1);
    // Adds the overview to the two details, 6 to 7. ID_DETAIL below takes both details away at
    // once, 7 to 1.
    Frame()->OnCommand(ID_VIEW);
    EXPECT_EQ(GetLong("DisplayMode"), 7);
    Frame()->OnCommand(ID_BEST_FIT);
    EXPECT_EQ(GetLong("ViewScaleMode"), 3);
    EXPECT_EQ(Pane(0)->ScaleMode(), ScaleBestFit);
    Frame()->OnCommand(ID_DETAIL);
    EXPECT_EQ(GetLong("DisplayMode"), 1);
}

TEST_F(PanesTest, DockStateTravelsWithTheUnitAndBadBlocksAreRefused)
{
    Embed();
    Frame()->InfoBar()->SetUnit(UnitMillimetre);
    const std::vector<uint8_t> block = Frame()->GetBarInfo();
    ASSERT_GT(block.size(), 12u);
    // The block opens with a little-endian length of what follows, not counting its own 4 bytes.
    // It ends with two 4-byte numbers: a 1, then the unit.
    EXPECT_EQ(block[0] | block[1] << 8 | block[2] << 16 | block[3] << 24, int(block.size() - 4));
    EXPECT_EQ(block[block.size() - 4], UnitMillimetre);
    EXPECT_EQ(block[block.size() - 8], 1);

    Frame()->InfoBar()->SetUnit(UnitPixel);
    EXPECT_TRUE(Frame()->SetBarInfo(block));
    EXPECT_EQ(Frame()->InfoBar()->Unit(), UnitMillimetre);

    // Inches differ from the unit in the block, so a refused block that still changed the bar
    // would be noticed.
    Frame()->InfoBar()->SetUnit(UnitInch);
    // One defect per block: too short to hold the length, a length of 0, a length one more than
    // the data, a 2 where the 1 belongs, and a unit out of range.
    auto shortBlock = std::vector<uint8_t>(block.begin(), block.begin() + 3);
    auto zero = block;
    zero[0] = zero[1] = zero[2] = zero[3] = 0;
    auto tooLong = block;
    tooLong[0] = uint8_t(tooLong[0] + 1);
    auto notOne = block;
    notOne[block.size() - 8] = 2;
    auto badUnit = block;
    badUnit[block.size() - 4] = 9;
    // A block of another program: its archive is not this frame's state.
    std::vector<uint8_t> foreign = {20, 0, 0, 0, 'M', 'F', 'C', 0, 1, 0, 0, 0, 9, 9, 9, 9, 1, 0, 0, 0, 2, 0, 0, 0};
    for (const auto& bad : {shortBlock, zero, tooLong, notOne, badUnit, foreign}) {
        EXPECT_FALSE(Frame()->SetBarInfo(bad));
        EXPECT_EQ(Frame()->InfoBar()->Unit(), UnitInch);
    }

    // Through the property exchange: saved with the frame, held without one, applied when
    // the next control's window is made.
    std::vector<uint8_t> stream;
    Frame()->InfoBar()->SetUnit(UnitPica);
    ASSERT_EQ(control->SaveToStream(&stream), platform::S_OK);
    auto other = platform::make_com<CtintscopeCtrl>();
    // The second control has no window yet, so the loaded state has to wait until
    // CreateControlWindow makes the frame and its bar.
    ASSERT_EQ(other->LoadFromStream(stream.data(), stream.size()), platform::S_OK);
    QWidget host;
    QWidget* window = nullptr;
    ASSERT_EQ(other->CreateControlWindow(&host, &window), platform::S_OK);
    EXPECT_EQ(other->Frame()->InfoBar()->Unit(), UnitPica);
}

}  // namespace
}  // namespace vq::tintscope::test
