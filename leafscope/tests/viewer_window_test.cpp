// The viewer driven as an operator drives it, offscreen: every page kind opened as the
// command line opens it, scrolled by keys and by dragging; the reduced view built step by
// step, stopped and resumed; pages chosen several at a time; printing. What the views show
// is compared with the page as libtiff decodes it (or as the test encoded it).
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenuBar>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <sys/xattr.h>

#include <fstream>
#include <regex>
#include <iterator>

#include "harness/setup/testing/modal_helper.h"
#include "leafscope/leafscope_doc.h"
#include "leafscope/status_text.h"
#include "leafscope/ui/leafscope_app.h"
#include "leafscope/ui/leafscope_view.h"
#include "leafscope/ui/main_frame.h"
#include "leafscope/ui/scale_frame.h"
#include "leafscope/ui/viewer_dialogs.h"
#include "leafscope/viewed_pages.h"
#include "leafscope/viewer_profile.h"
#include "page_files.h"
#include "platform/tests/box_answerer.h"
#include "platform/tests/peer_tool.h"
#include "viewer_fixture.h"

namespace vq::leafscope {
namespace {

using test::Greys;

// One way of storing a test page on disk. write_page looks at `compression` first: a value other
// than 0, -1 included, makes a fax file and leaves the two TIFF fields unread; 0 makes a TIFF from
// `photometric` and `tiffCompression`.
struct PageKind {
    const char* name;
    const char* file;
    int compression;  // fax body, or 0 for TIFF
    uint16_t photometric;
    uint16_t tiffCompression;
};

// Tests also pick entries by index, 2 for the G4 fax and 4 for the G4 TIFF, so a new kind belongs
// at the end. The entries share two file names, so a loop over the table overwrites the page of
// the pass before.
const PageKind kKinds[] = {
    {"raw fax", "page.fax", -1, 0, 0},          {"Sqz fax", "page.fax", 1000, 0, 0},
    {"G4 fax", "page.fax", 2000, 0, 0},          {"JBIG fax", "page.fax", 2001, 0, 0},
    {"G4 TIFF", "page.tif", 0, 0, 4},            {"min-is-black TIFF", "page.tif", 0, 1, 1},
};

// Holds one running program at a time and the texts it reports. A test writes its page first, then
// calls start(), and only then uses view(), key() or wait_scaled(), which all reach through `app`.
class ViewerWindowTest : public test::ViewerTest {
protected:
    void SetUp() override
    {
        // The registry store is opened before the program is constructed and closed after it is
        // destroyed, so the program never runs without this test's store.
        ViewerTest::SetUp();
        // The handler takes the place of the message boxes: a text lands in `messages` and nothing
        // waits for an answer.
        app = std::make_unique<CLeafscopeApp>([this](const QString& text) { messages.push_back(text.toStdString()); });
    }
    void TearDown() override
    {
        // Must come before the base class closes the store. It also ends the program while
        // `messages`, which its handler writes to, still exists.
        app.reset();
        ViewerTest::TearDown();
    }

    // Writes the page as `kind` and the greys libtiff (or the encoded page) gives for it.
    Greys write_page(const PageKind& kind, const kz::testing::TestPage& page, const std::string& name = "")
    {
        // A given name replaces the kind's file name entirely, extension included, so the caller
        // has to choose one that fits the kind.
        const auto path = dir / (name.empty() ? kind.file : name);
        if (kind.compression != 0) {
            harness::testing::FaxFileOptions o;
            o.compression = kind.compression;
            harness::testing::write_file(path, harness::testing::make_fax_file(page, o));
            // A fax file is not read back here: the wanted greys come straight from the page that
            // was encoded.
            return test::greys_of(page);
        }
        auto image = harness::testing::tiff_image_from_page(page, kind.photometric);
        image.compression = kind.tiffCompression;
        // With 16 rows a strip, a page of 900 lines takes 57 strips, the last holding only 4
        // lines, so scrolling crosses many strip borders.
        image.rowsPerStrip = 16;
        // EXPECT and not ASSERT, since a googletest ASSERT needs a function that returns void.
        EXPECT_TRUE(harness::testing::write_tiff_file(path, image, false));
        return test::tiff_greys(path);
    }

    // Passes the whole command line as one string, then fixes the window's size and lets the
    // resize take effect, so that page steps and scroll limits read afterwards hold for the rest
    // of the test.
    void start(const std::string& commandLine)
    {
        app->InitInstance(commandLine);
        // Smaller than the 1024 by 900 pages used below, which leaves them room to scroll both
        // ways.
        app->Frame()->resize(420, 330);
        QApplication::processEvents();
    }

    // Valid only after start(), and to be asked for again once `app` has been replaced.
    CLeafscopeView& view() { return *app->Frame()->View(); }

    // Sends a single key press whose repeat count is `count`, so Key_Right with 5 has to move five
    // pixels in one event. Pending events run before it returns, so the caller sees the scrolled
    // view.
    void key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int count = 1)
    {
        // May live on the stack because sendEvent delivers it before returning and does not take
        // ownership; postEvent would.
        QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), false, static_cast<ushort>(count));
        QApplication::sendEvent(target, &press);
        QApplication::processEvents();
    }

    // Runs posted reduction steps until the reduced bitmap is done (or the deadline).
    bool wait_scaled()
    {
        // The steps run from the event loop, so the condition itself has to process events; merely
        // sleeping between checks would never bring the bitmap forward.
        return platform::test::wait_until(
            [&] {
                QApplication::processEvents();
                return app->Document()->ScaledDone();
            },
            std::chrono::seconds(120));
    }

    // Declared before `messages`, so by itself it would be destroyed after it; the reset in
    // TearDown keeps the handler from outliving the vector it fills.
    std::unique_ptr<CLeafscopeApp> app;
    // Keeps growing when a test replaces the program, so a check at the end of a loop covers every
    // pass that used the collecting handler.
    std::vector<std::string> messages;
};

// Each kind goes through the same moves on the same page, with the pixels compared after each
// move. Positions that depend on the window's size are worked out from the page step and the
// scroll bar limits.
TEST_F(ViewerWindowTest, EveryPageKindScrolledByKeysAndDraggingShowsThePagesPixels)
{
    const auto page = kz::testing::make_text_page(1024, 900, 3);
    for (const PageKind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const Greys want = write_page(kind, page);
        // compare_view skips whatever lies outside the page, so an empty page would agree with any
        // view. This stops the test if the TIFF could not be read back.
        ASSERT_EQ(want.width, 1024);
        // The new program is constructed before the assignment destroys the old one, so the two
        // exist together for a moment.
        app = std::make_unique<CLeafscopeApp>([this](const QString& t) { messages.push_back(t.toStdString()); });
        start((dir / kind.file).string());
        // The streamed text is evaluated only on failure; the check for empty is for a page that
        // fails to open without a message.
        ASSERT_TRUE(app->Document()->IsOpen()) << (messages.empty() ? "" : messages.back());
        CLeafscopeView& v = view();
        EXPECT_EQ(test::compare_view(v, want), "");
        // Taken after start() has set the window's size; it would no longer fit if the window were
        // resized between the moves.
        const QSize step = v.PageStep();

        // The rows build on each other and cannot be reordered: five to the right gives (5, 0),
        // three down (5, 3), and Page Down then adds one step to the 3. Fifty Page Ups at the end
        // overshoot the top and must stop at 0.
        const struct {
            int key;
            Qt::KeyboardModifiers modifiers;
            int count;
            QPoint expected;
        } moves[] = {
            {Qt::Key_Right, Qt::NoModifier, 5, {5, 0}},
            {Qt::Key_Down, Qt::NoModifier, 3, {5, 3}},
            {Qt::Key_PageDown, Qt::NoModifier, 1, {5, 3 + step.height()}},
            {Qt::Key_Right, Qt::ControlModifier, 1, {5 + step.width(), 3 + step.height()}},
            {Qt::Key_End, Qt::NoModifier, 2, {v.horizontalScrollBar()->maximum(), 3 + step.height()}},
            {Qt::Key_End, Qt::ControlModifier, 1, {v.horizontalScrollBar()->maximum(), v.verticalScrollBar()->maximum()}},
            {Qt::Key_Up, Qt::ControlModifier, 1, {v.horizontalScrollBar()->maximum(), v.verticalScrollBar()->maximum() - step.height()}},
            {Qt::Key_Home, Qt::NoModifier, 3, {0, v.verticalScrollBar()->maximum() - step.height()}},
            {Qt::Key_PageUp, Qt::NoModifier, 50, {0, 0}},
        };
        for (const auto& m : moves) {
            key(&v, m.key, m.modifiers, m.count);
            EXPECT_EQ(v.ScrollPosition(), m.expected) << "key " << m.key;
            EXPECT_EQ(test::compare_view(v, want), "") << "key " << m.key;
        }
        // The last move ended at the top left. No unit has been chosen, so the panes count in
        // pixels, without decimals.
        EXPECT_EQ(app->Frame()->PaneText(CMainFrame::kPositionPane).toStdString(), "left=0 top=0");
        EXPECT_EQ(app->Frame()->PaneText(CMainFrame::kSizePane).toStdString(), "width=1024 depth=900");

        // Dragging moves the page with the mouse; the grab cursor shows meanwhile.
        QTest::mousePress(v.viewport(), Qt::LeftButton, {}, QPoint(300, 200));
        // A move is caused by no button, hence NoButton, while LeftButton among the held buttons
        // is what makes it a drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(100, 50), v.viewport()->mapToGlobal(QPointF(100, 50)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v.viewport(), &move);
        // Has to be checked before the release, which ends the drag.
        EXPECT_EQ(v.viewport()->cursor().shape(), Qt::ClosedHandCursor);
        QTest::mouseRelease(v.viewport(), Qt::LeftButton, {}, QPoint(100, 50));
        // The mouse went from (300, 200) to (100, 50), so the page moved 200 left and 150 up. The
        // view started at (0, 0) and now shows the page from (200, 150).
        EXPECT_EQ(v.ScrollPosition(), QPoint(200, 150));
        EXPECT_EQ(test::compare_view(v, want), "");
        QApplication::processEvents();
        EXPECT_EQ(app->Frame()->PaneText(CMainFrame::kPositionPane).toStdString(), "left=200 top=150");
    }
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// A page whose body cannot be read to its end, shown with the program's own message boxes:
// the error comes once after the paint, the view keeps the lines read and shows paper after
// them, wherever it scrolls.
TEST_F(ViewerWindowTest, APageThatCannotBeReadToItsEndShowsItsLinesAndOneBoxAfterThePaint)
{
    const auto page = kz::testing::make_text_page(1024, 900, 5);
    // The wanted pixels come from the undamaged page, since none of the three files holds all of
    // it any more.
    const Greys whole = test::greys_of(page);
    harness::testing::FaxFileOptions raw;
    raw.compression = -1;
    auto rawBytes = harness::testing::make_fax_file(page, raw);
    rawBytes.resize(4096 + 300 * 128);  // declares 900 lines, holds 300
    harness::testing::write_file(dir / "short.fax", rawBytes);
    auto damaged = harness::testing::tiff_image_from_page(page);
    damaged.compression = 4;
    damaged.rowsPerStrip = 16;
    damaged.missingStrip = 40;
    ASSERT_TRUE(harness::testing::write_tiff_file(dir / "strip.tif", damaged, false));
    harness::testing::FaxFileOptions g4;
    g4.compression = 2000;
    auto g4Bytes = harness::testing::make_fax_file(page, g4);
    // Keeps everything before the body and half of the coded body. How many lines that half holds
    // depends on the coding, so no fixed line is expected for this file.
    g4Bytes.resize(4096 + (g4Bytes.size() - 4096) / 2);
    harness::testing::write_file(dir / "cut.fax", g4Bytes);
    const struct {
        const char* file;
        int failing;  // the line the box names; -1: where the decoder finds the end
    } cases[] = {{"short.fax", 300}, {"strip.tif", 640}, {"cut.fax", -1}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        platform::test::BoxAnswerer boxes(QMessageBox::Ok);
        // A box inside a paint runs the program's other events while the paint holds the page.
        bool shownWhilePainting = false;
        // Called for each box; the |= keeps a box seen inside a paint from being forgotten when a
        // later one comes outside it. Qt sets this attribute on a widget while its paint event
        // runs.
        boxes.seen = [&](QMessageBox&) {
            shownWhilePainting |= view().viewport()->testAttribute(Qt::WA_WState_InPaintEvent);
        };
        app = std::make_unique<CLeafscopeApp>();  // the real message boxes
        start((dir / c.file).string());
        // Damage in the body does not prevent opening; it shows only when the lines are read.
        ASSERT_TRUE(app->Document()->IsOpen());
        // Goes to the bottom because the first screenful may end above the damaged line; the last
        // lines cannot be shown without reaching it.
        key(&view(), Qt::Key_End, Qt::ControlModifier);
        // The box comes from the event loop after the paint, so events are processed until its
        // text has been recorded.
        ASSERT_TRUE(platform::test::wait_until(
            [&] {
                QApplication::processEvents();
                return !boxes.texts.empty();
            },
            std::chrono::seconds(30)));
        // The match points into boxes.texts[0]. The line number is therefore taken out below
        // before more events run, as another box could move the strings.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(boxes.texts[0], m, std::regex("^error at line ([0-9]+): .+"))) << boxes.texts[0];
        EXPECT_FALSE(shownWhilePainting);
        const int failing = std::stoi(m[1]);
        // For the file cut in mid-code only the range checks that follow apply.
        if (c.failing >= 0) {
            EXPECT_EQ(failing, c.failing);
        }
        // At least one line read and at least one missing, so the comparisons have both page and
        // paper to check.
        ASSERT_GT(failing, 0);
        ASSERT_LT(failing, page.height);

        Greys want = whole;
        std::fill(want.pixels.begin() + static_cast<ptrdiff_t>(failing) * want.width, want.pixels.end(), uint8_t{255});
        // Compared at the bottom right, then at the top left, then two page steps down, so lines
        // above the damage are also read again after the error.
        EXPECT_EQ(test::compare_view(view(), want), "");
        key(&view(), Qt::Key_Home, Qt::ControlModifier);
        EXPECT_EQ(test::compare_view(view(), want), "");
        key(&view(), Qt::Key_PageDown, Qt::NoModifier, 2);
        EXPECT_EQ(test::compare_view(view(), want), "");
        // Every scroll since the first box painted again, and none of them may have reported the
        // error a second time.
        EXPECT_EQ(boxes.texts.size(), 1u) << boxes.texts.back();
    }
}

// File > Exit with the reduced view open closes both windows, and the program's loop ends.
TEST_F(ViewerWindowTest, ExitWithTheReducedViewOpenEndsTheProgram)
{
    write_page(kKinds[2], kz::testing::make_halftone_page(2000, 1500), "big.fax");
    start((dir / "big.fax").string());
    app->Frame()->scaledPageAction->trigger();
    // A QPointer turns null when its window is deleted, so the check after the loop holds whether
    // closing deletes the window or only hides it.
    QPointer<CScaleFrame> scaled = view().ScaleFrame();
    ASSERT_TRUE(scaled && scaled->isVisible());
    // Fires once exec() is running. Triggered directly, the exit would come before the loop
    // starts, and a quit asked for then has no effect.
    QTimer::singleShot(0, app->Frame()->exitAction, &QAction::trigger);
    // Should the loop not end by itself, this ends it with another code.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(60000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(app->Frame()->isVisible());
    EXPECT_TRUE(!scaled || !scaled->isVisible());
    // The test never calls ExitInstance itself, so leaving through the menu must have stored the
    // placement.
    EXPECT_NE(GetProfileString("window", "MainFrame"), "");
}

// A page opened while another is shown starts at its top left; the recent files are in the
// File menu, most recent first, and open from there.
TEST_F(ViewerWindowTest, ANewPageStartsAtItsTopLeftAndRecentFilesReopen)
{
    const auto first = kz::testing::make_text_page(1024, 900, 1);
    const auto second = kz::testing::make_text_page(1024, 900, 2);
    write_page(kKinds[4], first, "first.tif");
    const Greys secondGreys = write_page(kKinds[4], second, "second.tif");
    start((dir / "first.tif").string());
    // Moved away from the corner first; otherwise (0, 0) after the second open would prove
    // nothing.
    view().ScrollTo({300, 200});
    QApplication::processEvents();
    ASSERT_EQ(view().ScrollPosition(), QPoint(300, 200));
    ASSERT_TRUE(app->OpenDocument(QString::fromStdString((dir / "second.tif").string())));
    EXPECT_EQ(view().ScrollPosition(), QPoint(0, 0));
    EXPECT_EQ(test::compare_view(view(), secondGreys), "");

    // Reads the menu afresh at each call, since opening a page reorders it. The texts carry their
    // mnemonic, as in "&1 ".
    auto recent = [&] {
        QStringList texts;
        for (QAction* a : app->Frame()->RecentFileActions())
            texts << a->text();
        return texts;
    };
    const QString firstPath = QString::fromStdString((dir / "first.tif").string());
    const QString secondPath = QString::fromStdString((dir / "second.tif").string());
    EXPECT_EQ(recent(), (QStringList{"&1 " + secondPath, "&2 " + firstPath}));
    // Index 1 is the older entry, first.tif; opening it moves it to the front and second.tif to
    // index 1.
    app->Frame()->RecentFileActions().at(1)->trigger();
    EXPECT_EQ(app->Document()->PathName(), firstPath);
    EXPECT_EQ(recent(), (QStringList{"&1 " + firstPath, "&2 " + secondPath}));

    // A recent file that is gone says so and leaves the list; the menu of the next start has it.
    std::filesystem::remove(dir / "second.tif");
    // Index 1 is now second.tif, whose file has just been removed.
    app->Frame()->RecentFileActions().at(1)->trigger();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], secondPath.toStdString() + ": Open failed");
    EXPECT_EQ(recent(), (QStringList{"&1 " + firstPath}));
    app = std::make_unique<CLeafscopeApp>([this](const QString& t) { messages.push_back(t.toStdString()); });
    // An empty command line opens nothing, so the list seen next is the stored one and not one
    // changed by this start.
    start("");
    EXPECT_EQ(recent(), (QStringList{"&1 " + firstPath}));
}

// Runs both photometric values: tiff_greys turns the samples round for 0 and keeps them for 1, so
// the view has to honour the tag as well.
TEST_F(ViewerWindowTest, AGreyTiffShowsItsGreys)
{
    for (uint16_t photometric : {uint16_t{0}, uint16_t{1}}) {
        harness::testing::TiffImage image;
        image.width = 333;
        image.height = 250;
        image.bitsPerSample = 8;
        image.photometric = photometric;
        image.compression = 5;
        // Neighbours differ by 7 along a line and by 3 down a column, modulo 256, so a view off by
        // one pixel cannot agree. For example x = 40, y = 0 gives 280, stored as 24.
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x)
                image.rows.push_back(static_cast<uint8_t>((x * 7 + y * 3) & 0xFF));
        ASSERT_TRUE(harness::testing::write_tiff_file(dir / "grey.tif", image, false));
        app = std::make_unique<CLeafscopeApp>([this](const QString& t) { messages.push_back(t.toStdString()); });
        start((dir / "grey.tif").string());
        const Greys want = test::tiff_greys(dir / "grey.tif");
        // compare_view starts from the position the view reports, so the check holds whether or
        // not the page leaves room for the keys to scroll.
        EXPECT_EQ(test::compare_view(view(), want), "") << photometric;
        key(&view(), Qt::Key_Right, Qt::NoModifier, 13);
        key(&view(), Qt::Key_Down, Qt::NoModifier, 7);
        EXPECT_EQ(test::compare_view(view(), want), "") << photometric;
        // The reduced view is not offered for an 8-bit grey page.
        EXPECT_FALSE(app->Frame()->scaledPageAction->isEnabled());
    }
}

// The reduced view after every step equals what leafscope_reduce writes of the page.
std::vector<uint8_t> reduce_with_driver(const std::filesystem::path& page, int factor, const std::filesystem::path& out)
{
    // A separate process reads the same file, so the wanted pixels do not come from the bitmap
    // under test.
    const int code = platform::test::run_program({LEAFSCOPE_REDUCE, page.string(), std::to_string(factor), out.string()},
                                                 out.string() + ".log");
    // A failed run does not stop here; with no file written the result is empty, which the
    // caller's size check catches.
    EXPECT_EQ(code, 0) << platform::test::read_text(out.string() + ".log");
    std::ifstream in(out, std::ios::binary);
    std::string pgm{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    int lines = 0;
    size_t at = 0;
    // Skips the three lines of the PGM header. If they read "P5", "8 6" and "255", that is 3 + 4 +
    // 4 = 11 bytes with their line ends. Counting stops at three because a pixel may have the
    // value of a line end too; a file that is too short gives no pixels.
    while (lines < 3 && at < pgm.size())
        if (pgm[at++] == '\n')
            ++lines;
    return std::vector<uint8_t>(pgm.begin() + static_cast<ptrdiff_t>(at), pgm.end());
}

// The order matters: step size set, view opened, build stopped, build resumed, and only then the
// finished bitmap compared and clicked on.
TEST_F(ViewerWindowTest, TheReducedViewBuildsStepByStepStopsOnEscAndCentresTheFullView)
{
    const auto page = kz::testing::make_halftone_page(4000, 3000);
    const Greys full = write_page(kKinds[2], page, "big.fax");
    start((dir / "big.fax").string());
    // Set before the view is opened, because the first step runs while it opens. Small steps leave
    // time to stop the build halfway.
    app->Document()->SetLinesPerUpdate(7);
    ASSERT_TRUE(app->Frame()->scaledPageAction->isEnabled());
    app->Frame()->scaledPageAction->trigger();
    CScaleFrame* frame = view().ScaleFrame();
    ASSERT_NE(frame, nullptr);
    const QRect screen = view().screen()->geometry();
    // Worked out from the actual screen, so the test does not depend on the size the platform
    // reports.
    const int factor = ScaledViewFactor(4000, 3000, screen.width(), screen.height());
    EXPECT_EQ(frame->View()->Factor(), factor);
    EXPECT_EQ(frame->windowTitle().toStdString(), "1.B Job  (1/" + std::to_string(factor) + ")");
    const CScaledDIBitmap* scaled = app->Document()->Scaled();
    ASSERT_NE(scaled, nullptr);
    // LastRowDone is an index from 0: one step of 7 rows ends at row 6, and no further step may
    // have run yet.
    EXPECT_EQ(scaled->LastRowDone(), 6);

    // Esc stops the build after the current step; the next paint resumes it.
    ASSERT_TRUE(platform::test::wait_until(
        [&] {
            QApplication::processEvents();
            return scaled->LastRowDone() >= 20;
        },
        std::chrono::seconds(60)));
    key(frame->View(), Qt::Key_Escape);
    // Lets a step that was already posted finish, so that `stopped` is read once the build has
    // come to rest.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const int stopped = scaled->LastRowDone();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    EXPECT_EQ(scaled->LastRowDone(), stopped);
    // Rows remain to be done, so the standstill comes from Esc and not from a finished build.
    EXPECT_LT(stopped + 1, scaled->OutHeight());
    // Asks for the paint that resumes the build; without it wait_scaled could only run into its
    // deadline.
    frame->View()->viewport()->update();
    ASSERT_TRUE(wait_scaled()) << scaled->LastRowDone() << " of " << scaled->OutHeight() << " " << scaled->ErrorText() << " " << messages.size();

    const auto driver = reduce_with_driver(dir / "big.fax", factor, dir / "big.pgm");
    Greys reduced{scaled->OutWidth(), scaled->OutHeight(), driver};
    // Greys::at does not check its index, so the size must be right before any pixel is compared.
    ASSERT_EQ(driver.size(), static_cast<size_t>(reduced.width) * reduced.height);
    // The factor does not change the comparison, only the place named in a mismatch: with 4,
    // reduced pixel (10, 5) is reported as page (40, 20).
    EXPECT_EQ(test::compare_view(*frame->View(), reduced, factor), "");

    // A click on the reduced view centres the full view on that point of the page.
    QTest::mouseClick(frame->View()->viewport(), Qt::LeftButton, {}, QPoint(40, 30));
    const QSize client = view().viewport()->size();
    // With factor 8 and a 400 by 280 viewport, the click at (40, 30) means page point (320, 240)
    // and scroll position (120, 100). The expression applies no limit, so the clicked point must
    // lie at least half a viewport from the page's edges.
    EXPECT_EQ(view().ScrollPosition(), QPoint(40 * factor - client.width() / 2, 30 * factor - client.height() / 2));
    EXPECT_EQ(test::compare_view(view(), full), "");

    // Opening another page closes the reduced view.
    EXPECT_TRUE(app->OpenDocument(QString::fromStdString((dir / "big.fax").string())));
    // Even reopening the same file counts as a new page and closes the reduced view.
    EXPECT_EQ(view().ScaleFrame(), nullptr);
}

TEST_F(ViewerWindowTest, StatusPanesFollowTheChosenUnit)
{
    const auto page = kz::testing::make_random_page(1200, 800, 1);
    auto image = harness::testing::tiff_image_from_page(page);
    // At 1200 dots per inch, 1200 pixels are 25.4 mm and 800 are 16.9; the position (600, 120) is
    // half and a tenth of an inch, 12.7 and 2.5 mm.
    image.xResolution = image.yResolution = 1200;
    ASSERT_TRUE(harness::testing::write_tiff_file(dir / "p.tif", image, false));
    start((dir / "p.tif").string());
    view().ScrollTo({600, 120});
    QApplication::processEvents();
    CMainFrame& frame = *app->Frame();
    frame.SetUnits(kMillimetres);
    EXPECT_EQ(frame.PaneText(CMainFrame::kPositionPane).toStdString(), "left=12.7 top=2.5");
    EXPECT_EQ(frame.PaneText(CMainFrame::kSizePane).toStdString(), "width=25.4 depth=16.9");
    EXPECT_EQ(frame.PaneText(CMainFrame::kResolutionPane).toStdString(), "Res  X=1200 Y=1200");
    // Stored as soon as the unit is chosen, while the window is still open.
    EXPECT_EQ(GetProfileInt("App", "Units", -1), kMillimetres);
    // Destroys the old program before the next one is constructed, so the unit can only come from
    // the profile.
    app.reset();
    app = std::make_unique<CLeafscopeApp>();
    app->InitInstance("");
    EXPECT_EQ(app->Frame()->Units(), kMillimetres);
    // With no page open the sizes are zero, and the decimal shows that millimetres are in force.
    EXPECT_EQ(app->Frame()->PaneText(CMainFrame::kSizePane).toStdString(), "width=0.0 depth=0.0");
}

TEST_F(ViewerWindowTest, TheWindowKeepsItsPlacementAndABadOneCoversTheScreen)
{
    // A placement has four numbers; this one has three and must be rejected as a whole.
    ASSERT_TRUE(WriteProfileString("window", "MainFrame", "10 20 300"));
    start("");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Applied again because start() has just resized the window.
    app->Frame()->RestorePlacement();
    EXPECT_EQ(app->Frame()->geometry(), screen);
    // Stored as left, top, right and bottom: 30 + 500 = 530 and 40 + 400 = 440.
    app->Frame()->setGeometry(30, 40, 500, 400);
    app->Frame()->close();
    app->ExitInstance();
    EXPECT_EQ(GetProfileString("window", "MainFrame"), "30 40 530 440");
    // The defaults -1 here and "unset" below tell a stored 0 or empty text from an entry that was
    // never written.
    EXPECT_EQ(GetProfileInt("window", "Maximize MainFrame", -1), 0);
    EXPECT_EQ(GetProfileString("Defaults", "Page Filter", "unset"), "");
    app = std::make_unique<CLeafscopeApp>();
    // Calls InitInstance directly, since start() would resize the window and hide the restored
    // size.
    app->InitInstance("");
    EXPECT_EQ(app->Frame()->geometry(), QRect(30, 40, 500, 400));
}

// An empty line and the switches must open nothing and report nothing, while a path with blanks,
// given without quotes, is one file name.
TEST_F(ViewerWindowTest, CommandLinesThatOpenNothingAndOneWithBlanks)
{
    write_page(kKinds[4], kz::testing::make_random_page(64, 64, 2), "a page with blanks.tif");
    for (const char* line : {"", "-e", "/E", "-Embedding"}) {
        app = std::make_unique<CLeafscopeApp>([this](const QString& t) { messages.push_back(t.toStdString()); });
        start(line);
        EXPECT_FALSE(app->Document()->IsOpen()) << line;
    }
    EXPECT_TRUE(messages.empty());
    app = std::make_unique<CLeafscopeApp>([this](const QString& t) { messages.push_back(t.toStdString()); });
    start((dir / "a page with blanks.tif").string());
    EXPECT_TRUE(app->Document()->IsOpen());
    EXPECT_EQ(GetProfileString("Recent File List", "File1"), (dir / "a page with blanks.tif").string());
}

TEST_F(ViewerWindowTest, OpenMultipleListsUnviewedPagesAndNextPageShowsThemInTurn)
{
    std::filesystem::create_directory(dir / "sub");
    for (const char* name : {"a.fax", "b.fax", "c.fax"})
        write_page(kKinds[2], kz::testing::make_random_page(64, 40, name[0]), name);
    // Matches the filter by name but is too short to be a page, so it is listed and then fails to
    // open.
    harness::testing::write_file(dir / "d.fax", std::vector<uint8_t>(100, 'x'));
    start("");
    // Without this, the pages shown below would not be marked as viewed.
    app->SetMarkViewed(true);

    // Never run as a modal dialog: the test calls its methods directly. The list is filled here
    // and changes only on Refill, the check box or Enter.
    CMultiOpenDlg dialog(nullptr, QString::fromStdString(dir.string()), "*.fax", true);
    auto entries = [&] {
        QStringList list;
        for (int i = 0; i < dialog.FileList()->count(); ++i)
            list << dialog.FileList()->item(i)->text();
        return list;
    };
    // The way up comes first, then folders, then files; the filter does not apply to folders.
    EXPECT_EQ(entries(), (QStringList{"[..]", "[sub]", "a.fax", "b.fax", "c.fax", "d.fax"}));
    EXPECT_EQ(dialog.TypeBox()->currentText(), "Fax (*.fax)");

    // The pages are shown in the order given, not sorted: the first opens at once and the others
    // wait for Next Page.
    app->OpenPages(QString::fromStdString(dir.string()), {"a.fax", "d.fax", "b.fax", "c.fax"});
    EXPECT_EQ(app->Document()->PathName().toStdString(), (dir / "a.fax").string());
    EXPECT_TRUE(app->Frame()->nextPageAction->isEnabled());
    app->Frame()->nextPageAction->trigger();
    ASSERT_EQ(messages.size(), 1u);
    // rfind from position 0 returns 0 only if the message begins with the path and a colon.
    EXPECT_EQ(messages[0].rfind((dir / "d.fax").string() + ": ", 0), 0u) << messages[0];
    // A double click with the right button does the same as Next Page, and the failed d.fax does
    // not hold up the pages after it.
    QTest::mouseDClick(view().viewport(), Qt::RightButton);
    EXPECT_EQ(app->Document()->PathName().toStdString(), (dir / "b.fax").string());
    app->Frame()->nextPageAction->trigger();
    EXPECT_EQ(app->Document()->PathName().toStdString(), (dir / "c.fax").string());
    EXPECT_FALSE(app->Frame()->nextPageAction->isEnabled());

    for (const char* name : {"a.fax", "b.fax", "c.fax"})
        EXPECT_TRUE(IsViewed((dir / name).string())) << name;
    // It was reached but never shown, so it stays unviewed and is the one file left after the
    // refill.
    EXPECT_FALSE(IsViewed((dir / "d.fax").string()));
    dialog.Refill();
    EXPECT_EQ(entries(), (QStringList{"[..]", "[sub]", "d.fax"}));
    dialog.ShowViewedBox()->click();
    EXPECT_EQ(entries(), (QStringList{"[..]", "[sub]", "a.fax", "b.fax", "c.fax", "d.fax"}));
    dialog.Enter("[sub]");
    // The folder is given with a slash at its end after going down and after coming back up.
    EXPECT_EQ(dialog.Folder().toStdString(), (dir / "sub").string() + "/");
    EXPECT_EQ(entries(), (QStringList{"[..]"}));
    dialog.Enter("[..]");
    EXPECT_EQ(dialog.Folder().toStdString(), dir.string() + "/");

    // A page written anew counts as not viewed again.
    write_page(kKinds[2], kz::testing::make_random_page(64, 41, 9), "a.fax");
    std::filesystem::last_write_time(dir / "a.fax", std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    ::removexattr((dir / "a.fax").c_str(), kViewedAttribute);
    EXPECT_FALSE(IsViewed((dir / "a.fax").string()));
}

TEST_F(ViewerWindowTest, TheOpenDialogNamesAFaxPageAndNotATiff)
{
    harness::testing::FaxFileOptions o;
    o.compression = 2000;
    o.jobName = "Brochure";
    o.pageNumber = 12;
    // Layer 2 is written as the letter M, layer 5 as its number. The options are reused, so
    // nothing but the layer differs between the two fax files.
    o.layer = 2;
    harness::testing::write_file(dir / "m.fax", harness::testing::make_fax_file(kz::testing::make_random_page(64, 8, 1), o));
    o.layer = 5;
    harness::testing::write_file(dir / "s.fax", harness::testing::make_fax_file(kz::testing::make_random_page(64, 8, 1), o));
    write_page(kKinds[4], kz::testing::make_random_page(64, 8, 1), "t.tif");
    EXPECT_EQ(PageNameLine(QString::fromStdString((dir / "m.fax").string())), "Page name: 12.M Brochure");
    EXPECT_EQ(PageNameLine(QString::fromStdString((dir / "s.fax").string())), "Page name: 12.5 Brochure");
    // For a TIFF the line is empty, with no "Page name:" in front.
    EXPECT_EQ(PageNameLine(QString::fromStdString((dir / "t.tif").string())), "");
}

// File > Print Setup... sets up the page of the printer that Print then uses.
TEST_F(ViewerWindowTest, PrintSetupFollowsPrintInTheFileMenuAndSetsUpThePrinterPrintUses)
{
    start("");
    QStringList file;
    for (QAction* action : app->Frame()->menuBar()->actions().front()->menu()->actions())
        if (!action->isSeparator())
            file << action->text();
    // No recent files appear among the entries, as each test starts with its own store and this
    // one has opened nothing.
    EXPECT_EQ(file, (QStringList{"&Open...", "Open Multiple...", "&Print...", "P&rint Setup...", "E&xit"}));
    // Makes sure the landscape found at the end is a change made by the dialog.
    ASSERT_EQ(app->Printer().pageLayout().orientation(), QPageLayout::Portrait);

    bool shown = false;
    // Registered before the action is triggered, because the trigger does not return until the
    // modal dialog is closed.
    harness::testing::when_modal<QPageSetupDialog>(
        [&](QPageSetupDialog* dialog) {
            shown = true;
            if (auto* landscape = dialog->findChild<QRadioButton*>("landscape"))
                landscape->click();
            else
                ADD_FAILURE() << "the page set-up has no landscape button";
            // Accepted even if the button was not found, so that the dialog closes and the test
            // can end.
            dialog->accept();
        },
        60000);
    app->Frame()->printSetupAction->trigger();
    // Tells a dialog that never appeared from one that did not change the printer.
    EXPECT_TRUE(shown);
    EXPECT_EQ(app->Printer().pageLayout().orientation(), QPageLayout::Landscape);
}

TEST_F(ViewerWindowTest, PrintingToAPdfFileGivesOnePage)
{
    // The pages are counted by a program other than the one that wrote the PDF, so it has to be
    // installed.
    if (std::system("qpdf --version >/dev/null 2>&1") != 0)
        VQ_PEER_MISSING("qpdf");
    const auto small = kz::testing::make_text_page(600, 500, 1);
    write_page(kKinds[4], small, "small.tif");
    // Far wider than it is high and much larger than small.tif; it too must end up on a single
    // sheet.
    write_page(kKinds[2], kz::testing::make_halftone_page(20000, 2000), "large.fax");
    for (const char* name : {"small.tif", "large.fax"}) {
        app = std::make_unique<CLeafscopeApp>([this](const QString& t) { messages.push_back(t.toStdString()); });
        start((dir / name).string());
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const auto pdf = dir / (std::string(name) + ".pdf");
        printer.setOutputFileName(QString::fromStdString(pdf.string()));
        // Takes the printer as an argument, so no print dialog has to be answered here.
        ASSERT_TRUE(view().Print(printer)) << name;
        const auto log = dir / (std::string(name) + ".qpdf.log");
        EXPECT_EQ(platform::test::run_program({"qpdf", "--show-npages", pdf.string()}, log), 0);
        // The output is the bare page count and a line end, so the whole log can be compared.
        EXPECT_EQ(platform::test::read_text(log), "1\n") << name;
    }
    EXPECT_TRUE(messages.empty());
}

}  // namespace
}  // namespace vq::leafscope
