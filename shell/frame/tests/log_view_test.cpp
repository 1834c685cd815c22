/*
 * Runs a log view on a real document in a small Qt window and checks what it paints, how large its
 * scrollable extent is and where it stands. The fixture writes a configuration file, opens the
 * document on it and then attaches the view; tests add text through the document and act on the
 * view by keys, resizes and its scroll bars. Painting is forced by grabbing the viewport, which
 * also measures the lines. A wider extent takes effect only when events are processed afterwards,
 * so tests of the width append, grab, process events and then check.
 */
#include "shell/frame/log_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QScrollBar>

#include <fstream>
#include <memory>

#include "platform/tests/test_support.h"

namespace vq::shell::ui {
namespace {

class LogViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the document opens it.
        std::ofstream(folder / "Shell.cfg") << "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n"
                                            << "/Shell <<\r\n" << keys << ">>\r\n";
        doc = std::make_unique<CLogDoc>((folder / "Shell.cfg").string(), nullptr, folder.path());
        view = std::make_unique<CLogView>(doc.get());
        view->resize(400, 200);
        view->show();
        view->OnInitialUpdate();
    }

    // Numbering starts at 0 on each call; the prefix tells the batches apart.
    void append_lines(int count, const char* prefix = "line")
    {
        for (int i = 0; i < count; ++i)
            doc->AppendText(std::string(prefix) + " " + std::to_string(i) + "\n");
    }
    // A line of `width` characters.
    void append_wide_line(size_t width)
    {
        std::string line(width, 'w');
        line += '\n';
        doc->AppendText(line);
    }
    // The event is delivered before sendEvent returns, so tests can check the scroll position
    // right after the call.
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QApplication::sendEvent(view.get(), &press);
    }
    // The viewport's width, without frame and vertical scroll bar. It is read anew each time
    // because a resize changes it.
    int width() const { return view->viewport()->width(); }
    QScrollBar* v() const { return view->verticalScrollBar(); }

    // Members are destroyed from last to first: the view goes before the document it points to,
    // and both before the folder.
    platform::test::TempDir folder;
    // SetUp writes these lines into the file. A derived fixture must change them in its
    // constructor, since after SetUp they no longer reach the document.
    std::string keys = "  /LogMaxMem 1048576 \r\n";
    std::unique_ptr<CLogDoc> doc;
    std::unique_ptr<CLogView> view;
};

TEST_F(LogViewTest, AnEmptyLogIsOneLineHighLessOnePixel)
{
    // The extent of n lines is n line heights less one pixel, and an empty log counts as one line.
    EXPECT_EQ(view->GetTotalSize(), QSize(width(), view->GetLineHeight() - 1));
    EXPECT_EQ(view->GetContentWidth(), width());
    EXPECT_EQ(view->GetLineSize(), QSize(width() / 10, view->GetLineHeight()));
    EXPECT_TRUE(view->IsFollowingEnd());
    view->viewport()->grab();
    EXPECT_TRUE(view->LastPaintedLines().empty());
}

TEST_F(LogViewTest, LinesArePaintedWithoutTheirEndingAndAnUnfinishedLineWhole)
{
    // The second line has no newline yet, but it is painted and counted in the height like a
    // finished one.
    doc->AppendText("first\nsecond\tcolumn");
    view->viewport()->grab();
    EXPECT_EQ(view->LastPaintedLines(), (std::vector<QString>{"first", "second\tcolumn"}));
    EXPECT_EQ(view->GetTotalSize().height(), 2 * view->GetLineHeight() - 1);
}

TEST_F(LogViewTest, OnlyTheVisibleLinesArePainted)
{
    append_lines(200);
    view->viewport()->grab();
    const auto& painted = view->LastPaintedLines();
    ASSERT_FALSE(painted.empty());
    // The 2 allows for lines cut off at the top and bottom edges.
    EXPECT_LE(static_cast<int>(painted.size()), view->viewport()->height() / view->GetLineHeight() + 2);
    EXPECT_EQ(painted.back(), "line 199");
    // The scroll position is in pixels, so the division gives the topmost line, even if only part
    // of it shows.
    const int first = v()->value() / view->GetLineHeight();
    EXPECT_EQ(painted.front(), QString("line %1").arg(first));
}

TEST_F(LogViewTest, AWideLineWidensTheExtentAfterItsPaintAndAResizeKeepsIt)
{
    view->SetTabStops(CLogView::DefaultTabStops());
    const std::string wide = "start\t" + std::string(120, 'w') + "\tend";
    doc->AppendText(wide + "\n");
    // The line has not been painted and so not measured; the extent is still that of the window.
    EXPECT_EQ(view->GetContentWidth(), width());
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    view->viewport()->grab();
    // Nothing of the extent changes inside the paint.
    EXPECT_EQ(view->GetContentWidth(), width());
    QApplication::processEvents();
    const QFontMetrics metrics(view->font());
    std::vector<int> tabs = view->GetTabPositions();
    // Qt reads the tab positions through a bare pointer up to a 0, so the array needs this end
    // mark.
    tabs.push_back(0);
    const int measured = metrics.size(Qt::TextSingleLine | Qt::TextExpandTabs, QString::fromStdString(wide), 0,
                                      tabs.data()).width();
    EXPECT_EQ(view->GetContentWidth(), measured + 2);
    EXPECT_GT(view->GetContentWidth(), width());
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), measured + 2 - width());
    // Tab stops are character units times the view's character width.
    ASSERT_EQ(view->GetTabPositions().size(), 17u);
    EXPECT_EQ(view->GetTabPositions()[0], 30 * view->GetCharWidth());
    EXPECT_EQ(view->GetTabPositions()[16], 144 * view->GetCharWidth());

    // Narrowed or widened, the window keeps the line's extent while the line is wider.
    for (const int windowWidth : {300, 500}) {
        view->resize(windowWidth, 200);
        EXPECT_EQ(view->GetContentWidth(), measured + 2) << windowWidth;
        EXPECT_EQ(view->GetTotalSize().width(), measured + 2) << windowWidth;
    }
    // With 200 pixels to spare the line fits even after frame and scroll bar are taken off, so the
    // extent falls back to the window's width.
    view->resize(measured + 200, 200);
    EXPECT_EQ(view->GetContentWidth(), width());
}

// A line just wider than the window: its scroll bar takes height from the window, and the
// extent must not come and go with it, repainting for ever.
TEST_F(LogViewTest, AWideLineSettlesAfterAFewPaints)
{
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Counts paints only, and returning false lets every event go on to the viewport; true
            // would suppress the painting itself.
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    view->viewport()->installEventFilter(&counter);
    append_lines(30);
    append_wide_line(60);
    for (const QSize size : {QSize(300, 200), QSize(260, 180), QSize(420, 240)}) {
        view->resize(size);
        // Settled means that twenty rounds of event processing bring no further paint. An extent
        // that keeps switching with the scroll bar would never get there and runs into the time
        // limit.
        const auto settled = [&] {
            const int before = counter.paints;
            for (int round = 0; round < 20; ++round)
                QApplication::processEvents();
            return counter.paints == before;
        };
        EXPECT_TRUE(platform::test::wait_until(settled, std::chrono::seconds(5)))
            << size.width() << "x" << size.height() << ": " << counter.paints << " paints";
        EXPECT_GE(view->GetContentWidth(), width());
        EXPECT_EQ(view->horizontalScrollBar()->maximum(), view->GetContentWidth() - width());
    }
}

TEST_F(LogViewTest, FollowsTheEndUntilScrolledAwayAndCtrlEndReturns)
{
    append_lines(100);
    const int line = view->GetLineHeight();
    // Rounded up, so a partly visible line counts. With a line height of 16 and a window height of
    // 190 this is 12; the position would be 16 * 89 = 1424, but the maximum, 1599 - 190 = 1409,
    // limits it.
    const int visible = (view->viewport()->height() + line - 1) / line;
    EXPECT_EQ(v()->value(), std::min(v()->maximum(), line * (100 - visible + 1)));
    EXPECT_EQ(v()->value(), v()->maximum());
    EXPECT_TRUE(view->IsFollowingEnd());

    key(Qt::Key_PageUp);
    EXPECT_FALSE(view->IsFollowingEnd());
    const int scrolled = v()->value();
    EXPECT_EQ(scrolled, v()->maximum() - view->GetPageSize().height());
    // New text must not move a reader who has scrolled away from the end.
    append_lines(10, "more");
    EXPECT_EQ(v()->value(), scrolled);
    EXPECT_FALSE(view->IsFollowingEnd());

    key(Qt::Key_Up);
    EXPECT_EQ(v()->value(), scrolled - line);
    key(Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(v()->value(), 0);
    key(Qt::Key_Up);
    EXPECT_EQ(v()->value(), 0);

    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(v()->value(), v()->maximum());
    EXPECT_TRUE(view->IsFollowingEnd());
    append_lines(5, "after");
    EXPECT_EQ(v()->value(), v()->maximum());

    // Dragging the scroll bar back to the end follows again too.
    v()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_FALSE(view->IsFollowingEnd());
    v()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_TRUE(view->IsFollowingEnd());
}

// Enlarged, or sent to the end with Ctrl+End, the view fills the window with the newest
// lines: the last one at the bottom edge, no empty space below it.
TEST_F(LogViewTest, TheEndFillsTheWindowAfterAnEnlargementAndCtrlEnd)
{
    append_lines(99);
    // A line wider than the window brings the horizontal scroll bar.
    append_wide_line(300);
    append_lines(1, "line 99");
    view->resize(200, 150);
    QApplication::processEvents();
    const int line = view->GetLineHeight();
    // A failed ASSERT leaves only this lambda, so the later window sizes are still checked.
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        view->viewport()->grab();
        const auto& painted = view->LastPaintedLines();
        ASSERT_FALSE(painted.empty());
        EXPECT_EQ(painted.back(), "line 99 0");
        // The window's lower edge meets the end of the extent, which leaves no blank space below
        // the last line.
        EXPECT_EQ(v()->value() + view->viewport()->height(), view->GetTotalSize().height());
        EXPECT_GE(static_cast<int>(painted.size()), view->viewport()->height() / line);
    };
    check("at the start");
    view->resize(600, 500);
    QApplication::processEvents();
    check("enlarged");
    key(Qt::Key_Home, Qt::ControlModifier);
    // Resized while at the top, so Ctrl+End has to work out the end for the new height and not
    // reuse an earlier position.
    view->resize(600, 700);
    QApplication::processEvents();
    key(Qt::Key_End, Qt::ControlModifier);
    check("Ctrl+End");
    view->resize(300, 150);
    QApplication::processEvents();
    check("made smaller");
}

TEST_F(LogViewTest, HorizontalKeysStayWithinTheExtent)
{
    append_wide_line(400);
    // The paint measures the line and the events after it widen the extent. Without both steps the
    // scroll bar would have no range and the assertion below would stop the test.
    view->viewport()->grab();
    QApplication::processEvents();
    QScrollBar* h = view->horizontalScrollBar();
    ASSERT_GT(h->maximum(), 0);
    key(Qt::Key_Right);
    // A step is one tenth of the window's width, limited by the end of the range.
    EXPECT_EQ(h->value(), std::min(view->GetLineSize().width(), h->maximum()));
    key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(h->value(), std::min(view->GetLineSize().width() + view->GetPageSize().width(), h->maximum()));
    key(Qt::Key_End);
    EXPECT_EQ(h->value(), h->maximum());
    key(Qt::Key_Right);
    EXPECT_EQ(h->value(), h->maximum());
    key(Qt::Key_Left);
    EXPECT_EQ(h->value(), h->maximum() - view->GetLineSize().width());
    key(Qt::Key_Home);
    EXPECT_EQ(h->value(), 0);
    // Horizontal moves leave following the end alone.
    EXPECT_TRUE(view->IsFollowingEnd());
}

TEST_F(LogViewTest, SaveLogIsEnabledByTheModifiedFlag)
{
    QAction save(QStringLiteral("&Save Log"));
    // A new QAction is enabled, so the disabled state can only come from this call.
    view->OnUpdateFileSave(&save);
    EXPECT_FALSE(save.isEnabled());
    doc->SetModifiedFlag();
    view->OnUpdateFileSave(&save);
    EXPECT_TRUE(save.isEnabled());
}

class LogViewFontTest : public LogViewTest {
protected:
    // Runs before SetUp and replaces the default keys, so the document finds the font settings
    // when it is opened.
    LogViewFontTest() { keys = "  /LogFont (DejaVu Sans Mono) \r\n  /LogFontSize 20 \r\n  /LogFontWeight 700 \r\n"; }
};

TEST_F(LogViewFontTest, TheDocumentsFontSetsTheLineHeight)
{
    ASSERT_TRUE(view->GetViewFont());
    const QFont& font = *view->GetViewFont();
    EXPECT_EQ(font.family(), "DejaVu Sans Mono");
    EXPECT_EQ(font.pixelSize(), 20);
    EXPECT_EQ(font.weight(), QFont::Bold);
    const QFontMetrics metrics(font);
    EXPECT_EQ(view->GetLineHeight(), metrics.height() + metrics.leading());
    // The average width counts three times and the maximum once, in integers: 10 and 14 would give
    // 44 / 4 = 11.
    EXPECT_EQ(view->GetCharWidth(), (3 * metrics.averageCharWidth() + metrics.maxWidth()) / 4);
}

}  // namespace
}  // namespace vq::shell::ui
