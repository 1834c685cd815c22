/*
 * Drives the status window through the calls of CRipStatusThread and checks what its labels, bars,
 * timers and trapping poller then show. The fixture starts the thread with a real window for each
 * test and keeps a plain pointer to that window, which the thread owns. Tests report job events,
 * call Pump so that the Qt loop delivers what was posted, and then look controls up by their IDs.
 * Some calls, such as RenderBegin, are expected to act before they return. The window takes its
 * time from a manual clock, so delays are stepped in exact milliseconds.
 */
#include "shell/frame/rip_status_wnd.h"

#include <gtest/gtest.h>

#include <map>

#include <QAction>
#include <QLabel>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include "manual_clock.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "qt_loop_fixture.h"
#include "qt_test_support.h"
#include "shell/base/registry_settings.h"
#include "shell/base/spot_color.h"
#include "shell/widgets/color_progress_ctrl.h"
#include "shell/interp/interp_host.h"

namespace vq::shell::ui {
namespace {

// Written by the test and read through ScriptedTrapProgress by the trapping poller, which runs on
// a thread of its own; hence the atomic.
std::atomic<float> gTrapProgress{0.0f};

float ScriptedTrapProgress()
{
    return gTrapProgress.load();
}

// The status thread with its real window on a manual clock, a private registry store
// and data root, and English number formats.
class RipStatusWndTest : public test::QtLoopFixture {
protected:
    // The order matters. The registry store and the data root must point into the temp folder
    // before the window is built, and the spot colour folder is created only after VQ_DATA_ROOT is
    // set. The trapping entry is in place before StartStatus, so that no poller can start without
    // it.
    void SetUp() override
    {
        QtLoopFixture::SetUp();
        ::setenv("VQ_REGISTRY", (folder.path() / "registry.db").c_str(), 1);
        // Closes a store left open earlier, so that the open below works on this test's own file.
        platform::registry_close_store();
        ASSERT_EQ(platform::registry_open_store(folder.path() / "registry.db"), platform::ERROR_SUCCESS);
        // The old value is copied into a string because the pointer from getenv need not survive
        // the setenv that follows.
        if (const char* previous = std::getenv("VQ_DATA_ROOT"))
            savedRoot = previous;
        ::setenv("VQ_DATA_ROOT", folder.path().c_str(), 1);
        std::filesystem::create_directories(SpotColorFolder());
        // The thousands separator in texts such as "1,001 KBytes" depends on this locale; the C
        // locale that TearDown sets would not group the digits.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        gTrapProgress = 0.0f;
        SetAdobeTrapProgressEntry(&ScriptedTrapProgress);
        StartStatus();
    }
    void TearDown() override
    {
        // Stopping comes first: it destroys the window and joins a running poller, which could
        // otherwise still call the trapping entry or use the store while they are taken away. A
        // test may already have stopped the thread itself, so this can be the second Stop in a
        // row.
        CRipStatusThread::Stop();
        SetAdobeTrapProgressEntry(nullptr);
        QLocale::setDefault(QLocale::c());
        platform::registry_close_store();
        ::unsetenv("VQ_REGISTRY");
        if (savedRoot.empty())
            ::unsetenv("VQ_DATA_ROOT");
        else
            ::setenv("VQ_DATA_ROOT", savedRoot.c_str(), 1);
        QtLoopFixture::TearDown();
    }

    void StartStatus()
    {
        // Cleared first, so that the check after Start fails if the factory was not run, instead
        // of passing on the pointer to an earlier window.
        window = nullptr;
        // The factory has to run before Start returns, since the pointer is checked without a
        // Pump. Ownership moves to the status thread with the returned unique_ptr; the pointer
        // kept here is good only until the next Stop.
        CRipStatusThread::Start(0, [this](CRipStatusShared& shared) {
            auto made = std::make_unique<CRipStatusWnd>(shared, clock);
            window = made.get();
            return made;
        });
        ASSERT_NE(window, nullptr);
        Pump();
    }
    // Replaces the window as a new program start would, with the registry store left open. What
    // the old window stored is there for the new one, and a pointer to a control of the old window
    // must not be used afterwards.
    void Restart()
    {
        CRipStatusThread::Stop();
        StartStatus();
    }

    // Gives null when the control is not a QLabel, so TextOf may be used only with the IDs of
    // labels.
    QLabel* LabelOf(int id) const { return qobject_cast<QLabel*>(window->Control(id)); }
    QString TextOf(int id) const { return LabelOf(id)->text(); }
    // Asks whether the control would show if the window did. A line's state can therefore be
    // checked even while the window itself is hidden, which isVisible would always report as
    // false.
    bool Shown(int id) const { return window->Control(id)->isVisibleTo(window); }
    CColorProgressCtrl* BarOf(int id) const { return window->Bar(id); }
    void WriteSpot(const std::string& name, const std::string& text)
    {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a lookup can read it.
        std::ofstream(SpotColorFolder() / name) << text;
    }
    // An input job: its setup makes the input active.
    void BeginInput(bool sizeKnown, const char* setup = "Film 2400")
    {
        CRipStatusThread::InputBegin("job.ps", setup, sizeKnown);
        Pump();
    }

    platform::test::TempDir folder;
    std::string savedRoot;
    ManualClock clock;
    CRipStatusWnd* window = nullptr;
};

TEST_F(RipStatusWndTest, TheWindowStartsIdleWithItsBarsSetUp)
{
    EXPECT_EQ(window->windowTitle(), "VAV3 Status");
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(TextOf(IDC_RS_SETUP), "None");
    for (int id : {IDC_RS_READING, IDC_RS_INTERPRETING, IDC_RS_TRAPPING, IDC_RS_RENDERING, IDC_RS_OUTPUT_STATE}) {
        EXPECT_EQ(TextOf(id), "Idle") << id;
        EXPECT_TRUE(Shown(id)) << id;
    }
    // These lines belong to a job and stay hidden until one begins; the "Idle" labels checked
    // above stand in their places.
    for (int id : {IDC_RS_INPUT_JOB_NAME, IDC_RS_INPUT_TYPE, IDC_RS_READING_BAR, IDC_RS_INTERPRETING_BAR,
                   IDC_RS_TRAPPING_BAR, IDC_RS_RENDERING_BAR, IDC_RS_OUTPUT_JOB_NAME, IDC_RS_DEVICE,
                   IDC_RS_OUTPUT_BAR})
        EXPECT_FALSE(Shown(id)) << id;
    CColorProgressCtrl* reading = BarOf(IDC_RS_READING_BAR);
    EXPECT_EQ(reading->GetStep(), 2);
    EXPECT_EQ(reading->GetBarColor(), GetSysColor(COLOR_HIGHLIGHT));
    // The bar's text is a printf format, not the finished text: at position 30 it would read
    // "30%".
    EXPECT_EQ(reading->GetWindowText(), "%d%%");
    CColorProgressCtrl* busy = BarOf(IDC_RS_INTERPRETING_BAR);
    // Masking with both flags and comparing with both demands that the two are set together; a
    // plain test for non-zero would pass with one of them.
    EXPECT_EQ(busy->GetStyle() & (PBS_SNAKE | PBS_STRETCH_GRADIENT), PBS_SNAKE | PBS_STRETCH_GRADIENT);
    EXPECT_EQ(busy->GetSnakeLength(), 100);
    EXPECT_EQ(busy->GetStep(), 10);
    EXPECT_EQ(busy->GetBevelAroundBar(), 0);
    // Until the interpreter says otherwise, trapping is not available.
    EXPECT_FALSE(window->IsTrappingAvailable());
}

TEST_F(RipStatusWndTest, InputOfKnownSizeShowsTheReadingBar)
{
    BeginInput(true);
    EXPECT_EQ(TextOf(IDC_RS_INPUT_JOB_NAME), "job.ps");
    EXPECT_TRUE(Shown(IDC_RS_INPUT_JOB_NAME));
    EXPECT_EQ(TextOf(IDC_RS_SETUP), "Film 2400");
    EXPECT_FALSE(Shown(IDC_RS_READING));
    EXPECT_TRUE(Shown(IDC_RS_READING_BAR));
    EXPECT_TRUE(Shown(IDC_RS_INTERPRETING_BAR));
    EXPECT_TRUE(window->InterpretingTimer().IsActive());
    EXPECT_EQ(window->InterpretingTimer().Interval(), 200u);
    // 400 ms are two ticks of the 200 ms timer, and each tick moves the bar by its step of 10, so
    // it stands at 20.
    clock.Advance(400);
    EXPECT_EQ(BarOf(IDC_RS_INTERPRETING_BAR)->GetPos(), 20);

    // 300 of 1000 bytes is 30 percent. Ending from there hides the bar at once, unlike the nearly
    // finished input further down.
    CRipStatusThread::InputProgress(300, 1000);
    Pump();
    EXPECT_EQ(BarOf(IDC_RS_READING_BAR)->GetPos(), 30);
    CRipStatusThread::InputEnd();
    Pump();
    EXPECT_FALSE(Shown(IDC_RS_READING_BAR));
    EXPECT_TRUE(Shown(IDC_RS_READING));

    // Nearly done: the bar shows 100 for 200 ms first.
    BeginInput(true);
    CRipStatusThread::InputPercent(97);
    CRipStatusThread::InputEnd();
    Pump();
    EXPECT_EQ(BarOf(IDC_RS_READING_BAR)->GetPos(), 100);
    EXPECT_TRUE(Shown(IDC_RS_READING_BAR));
    // Checks both sides of the limit: at 199 ms the bar is still up, and the one millisecond more
    // that makes 200 takes it down.
    clock.Advance(199);
    EXPECT_TRUE(Shown(IDC_RS_READING_BAR));
    clock.Advance(1);
    EXPECT_FALSE(Shown(IDC_RS_READING_BAR));
    EXPECT_TRUE(Shown(IDC_RS_READING));
}

TEST_F(RipStatusWndTest, InputOfUnknownSizeCountsKilobytesAtMostTwiceASecond)
{
    BeginInput(false);
    EXPECT_TRUE(Shown(IDC_RS_READING));
    EXPECT_FALSE(Shown(IDC_RS_READING_BAR));
    // With the size unknown, the first argument is the number of bytes added, not a running total:
    // 1000 * 1024 here and 1024 later give 1001 KBytes. The calls with 0 bytes add nothing and
    // only give the line an occasion to refresh.
    CRipStatusThread::InputProgress(1000 * 1024, 0);
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_READING), "Idle");  // not yet 500 ms
    clock.Advance(500);
    CRipStatusThread::InputProgress(0, 0);
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_READING), "1000 KBytes");
    // 300 ms after the last refresh the new kilobyte is counted but not yet shown; the next 200 ms
    // complete the 500 and bring up 1,001.
    clock.Advance(300);
    CRipStatusThread::InputProgress(1024, 0);
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_READING), "1000 KBytes");
    clock.Advance(200);
    CRipStatusThread::InputProgress(0, 0);
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_READING), "1,001 KBytes");
    // The tick count wraps: the bytes still count, the display waits again.
    clock.SetTickCount(10);
    CRipStatusThread::InputProgress(1024 * 1024, 0);
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_READING), "1,001 KBytes");
    clock.Advance(500);
    CRipStatusThread::InputProgress(0, 0);
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_READING), "2,025 KBytes");
    CRipStatusThread::InputEnd();
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_READING), "Idle");
}

TEST_F(RipStatusWndTest, InputMessagesNeedAnActiveInput)
{
    // This input does not become active, so its job name stays hidden and the rendering begun next
    // is not even counted.
    BeginInput(true, "");
    EXPECT_FALSE(Shown(IDC_RS_INPUT_JOB_NAME));
    CRipStatusThread::RenderBegin("page 1", "Cyan");
    EXPECT_EQ(window->GetActiveRenderings(), 0);
}

TEST_F(RipStatusWndTest, ALaterRenderingWaitsAndTheNewestPendingOneIsShown)
{
    BeginInput(true);
    CColorProgressCtrl* bar = BarOf(IDC_RS_RENDERING_BAR);
    // The label and colours are checked without a Pump, so RenderBegin must have updated the
    // window by the time it returns.
    CRipStatusThread::RenderBegin("page 1", "Cyan");
    EXPECT_EQ(TextOf(IDC_RS_INPUT_JOB_NAME), "page 1");
    // A COLORREF holds blue in the high byte, then green, then red. Cyan is thus 0xFFFF00, and the
    // text on it, 0xFF0000, is blue.
    EXPECT_EQ(bar->GetBarColor(), 0xFFFF00u);
    EXPECT_EQ(bar->GetTextColorOnBar(), 0xFF0000u);
    EXPECT_TRUE(Shown(IDC_RS_RENDERING_BAR));
    EXPECT_FALSE(Shown(IDC_RS_RENDERING));
    CRipStatusThread::RenderBegin("page 2", "Magenta");
    CRipStatusThread::RenderBegin("page 3", "Black");
    // The count takes in the rendering on show and the two that wait, while the name, colour and
    // progress stay those of page 1.
    EXPECT_EQ(window->GetActiveRenderings(), 3);
    EXPECT_EQ(TextOf(IDC_RS_INPUT_JOB_NAME), "page 1");
    CRipStatusThread::RenderProgress(1, 4);
    Pump();
    EXPECT_EQ(bar->GetPos(), 25);

    // Ending page 1 brings up page 3, not page 2, and sets the bar back from 25 to 0. Two
    // renderings remain counted, the one now shown and page 2.
    CRipStatusThread::RenderEnd();
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_INPUT_JOB_NAME), "page 3");
    EXPECT_EQ(bar->GetBarColor(), 0x000000u);
    // The output bar has not been used in this test, so it still has the default text colour;
    // black must bring the rendering bar back to that from the blue used on cyan.
    EXPECT_EQ(bar->GetTextColorOnBar(), BarOf(IDC_RS_OUTPUT_BAR)->GetTextColorOnBar());
    EXPECT_EQ(bar->GetPos(), 0);
    EXPECT_EQ(window->GetActiveRenderings(), 2);
}

TEST_F(RipStatusWndTest, SeparationsAndSpotColoursColourTheRenderingBar)
{
    // CMYK 0 1 0.5 0 gives red 255, green 0 and blue 127.5, rounded to 128. As a COLORREF that is
    // 0x8000FF, the value expected below.
    WriteSpot("PANTONE 185 C", "<< /DeviceCMYK [0 1 0.5 0] >>");
    BeginInput(true);
    CColorProgressCtrl* bar = BarOf(IDC_RS_RENDERING_BAR);
    struct Case {
        const char* separation;
        COLORREF color;
    };
    // Names are matched with their case, so "yellow" is no known separation and falls back to the
    // highlight colour. So does a name made of path parts.
    for (const Case& c : {Case{"Yellow", 0x00FFFF}, Case{"Gray", 0x999999}, Case{"PANTONE 185 C", 0x8000FF},
                          Case{"yellow", GetSysColor(COLOR_HIGHLIGHT)}, Case{"../../registry.db", GetSysColor(COLOR_HIGHLIGHT)}}) {
        CRipStatusThread::RenderBegin("page", c.separation);
        EXPECT_EQ(bar->GetBarColor(), c.color) << c.separation;
        // Each rendering is ended before the next begins; otherwise the next would only wait and
        // the bar would keep the earlier colour.
        CRipStatusThread::RenderEnd();
        Pump();
    }
    CRipStatusThread::RenderBegin("page", "PANTONE 185 C");
    EXPECT_EQ(bar->GetTextColorOnBar(), 0x7FFF00u);  // the inverse of the bar
}

TEST_F(RipStatusWndTest, OutputPageNamesColourTheOutputBar)
{
    WriteSpot("Reflex Blue", "<< /DeviceCMYK [1 0.7 0 0.1] >>");
    // The file holds a readable colour, cyan, so a page name that led to it would turn the bar
    // cyan. The case below expects the highlight colour instead.
    std::ofstream(folder.path() / "secret") << "<< /DeviceCMYK [1 0 0 0] >>";
    CColorProgressCtrl* bar = BarOf(IDC_RS_OUTPUT_BAR);
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    struct Case {
        const char* page;
        COLORREF color;
        COLORREF text;
    };
    const COLORREF plainText = BarOf(IDC_RS_READING_BAR)->GetTextColorOnBar();
    // Computed with the program's own conversion, so this case checks that the numbers in the file
    // reach the bar, not the conversion itself.
    const COLORREF reflex = SpotColorFromCMYK(1, 0.7f, 0, 0.1f);
    // The colour name is taken from parentheses that follow other text. A single letter such as M
    // or K names a process colour, and text may come after it. Another name is looked up as a spot
    // colour; if none is found, the bar keeps the highlight colour but its text is still inverted.
    // A page that starts with the parenthesis, or has none, counts as having no colour and keeps
    // the plain text. The mask drops the top byte that the inversion sets.
    for (const Case& c : {Case{"job (M)", 0xFF00FF, 0xFF0000}, Case{"job (K) 2", 0, plainText},
                          Case{"job (Magenta)", highlight, ~highlight & 0xFFFFFF},
                          Case{"job (Reflex Blue)", reflex, ~reflex & 0xFFFFFF},
                          Case{"job (../../../secret)", highlight, ~highlight & 0xFFFFFF},
                          Case{"(Reflex Blue)", highlight, plainText}, Case{"plain", highlight, plainText}}) {
        // A new output page replaces the one on show at once, where a rendering would wait. One
        // OutputEnd after the loop is enough to bring the state line back, although the loop began
        // seven pages.
        CRipStatusThread::OutputBegin(c.page, "Imager 1");
        Pump();
        EXPECT_EQ(bar->GetBarColor(), c.color) << c.page;
        EXPECT_EQ(bar->GetTextColorOnBar(), c.text) << c.page;
        EXPECT_EQ(TextOf(IDC_RS_OUTPUT_JOB_NAME), c.page);
        EXPECT_EQ(TextOf(IDC_RS_DEVICE), "Imager 1");
        EXPECT_TRUE(Shown(IDC_RS_OUTPUT_BAR));
        EXPECT_FALSE(Shown(IDC_RS_OUTPUT_STATE));
    }
    CRipStatusThread::OutputProgress(3, 4);
    Pump();
    EXPECT_EQ(bar->GetPos(), 75);
    CRipStatusThread::OutputEnd();
    Pump();
    EXPECT_FALSE(Shown(IDC_RS_OUTPUT_BAR));
    EXPECT_FALSE(Shown(IDC_RS_DEVICE));
    EXPECT_TRUE(Shown(IDC_RS_OUTPUT_STATE));
}

// The window holds every line of a page in output, the bar whole inside it, and a line
// shown or hidden moves no other control.
TEST_F(RipStatusWndTest, TheWindowFitsEveryLineAndHiddenLinesKeepTheirPlaces)
{
    std::map<int, QRect> places;
    const std::vector<int> ids = {IDC_RS_SETUP, IDC_RS_READING, IDC_RS_INTERPRETING, IDC_RS_TRAPPING,
                                  IDC_RS_RENDERING, IDC_RS_OUTPUT_STATE, IDC_RS_OUTPUT, IDC_RS_PROCESSING,
                                  IDC_RS_DEVICE_LABEL};
    // Recorded while idle, before the job's lines appear, as the measure for the layout both
    // during the job and after it.
    for (int id : ids)
        places[id] = window->Control(id)->geometry();
    const QSize size = window->size();
    BeginInput(true);
    CRipStatusThread::RenderBegin("1. eight(Gray)", "Gray");
    CRipStatusThread::OutputBegin("1. eight(Gray)", "Imager 1");
    CRipStatusThread::OutputProgress(34, 100);
    Pump();
    ASSERT_TRUE(Shown(IDC_RS_OUTPUT_BAR));
    for (int id : ids)
        EXPECT_EQ(window->Control(id)->geometry(), places[id]) << id;
    EXPECT_EQ(window->size(), size);
    // Grabbed as the operator sees it: the bar and its group lie inside the window.
    const QImage image = window->grab().toImage();
    const QRect client(QPoint(0, 0), image.size());
    QWidget* bar = window->Control(IDC_RS_OUTPUT_BAR);
    // A widget's geometry is relative to its parent, so the bar's corner is mapped to the window
    // before it is compared with the window's area.
    EXPECT_TRUE(client.contains(QRect(bar->mapTo(window, QPoint(0, 0)), bar->size())));
    EXPECT_TRUE(client.contains(window->Control(IDC_RS_OUTPUT)->geometry()));
    EXPECT_GE(window->width(), window->sizeHint().width());
    EXPECT_GE(window->height(), window->sizeHint().height());
    CRipStatusThread::OutputEnd();
    CRipStatusThread::RenderEnd();
    CRipStatusThread::GetInstance()->OnEndOfData();
    Pump();
    for (int id : ids)
        EXPECT_EQ(window->Control(id)->geometry(), places[id]) << id;
}

// The operator cannot shrink the window below the size that holds every line apart.
TEST_F(RipStatusWndTest, TheWindowKeepsItsSizeAsTheLeastItCanBe)
{
    const QSize size = window->size();
    window->resize(size.width() / 3, size.height() / 3);
    Pump();
    EXPECT_EQ(window->size(), size);
    // Each group is checked by itself and then the window, so that overlaps are looked for at both
    // levels; the list names the controls at fault, and an empty one means there are none.
    for (int group : {IDC_RS_PROCESSING, IDC_RS_OUTPUT})
        EXPECT_EQ(ui::test::overlapping_controls(window->Control(group)), std::vector<std::string>{}) << group;
    EXPECT_EQ(ui::test::overlapping_controls(window), std::vector<std::string>{});
}

// While output is disabled the Output line says so, after a page too; enabled, it is idle.
TEST_F(RipStatusWndTest, DisabledOutputReadsDisabled)
{
    CRipStatusThread::SetOutputDisabled(true);
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_OUTPUT_STATE), "Disabled");
    // No Pump comes between the begin and the end, so this covers a page that is over before the
    // loop runs again.
    CRipStatusThread::OutputBegin("1. eight(Gray)", "Imager 1");
    CRipStatusThread::OutputEnd();
    Pump();
    EXPECT_TRUE(Shown(IDC_RS_OUTPUT_STATE));
    EXPECT_EQ(TextOf(IDC_RS_OUTPUT_STATE), "Disabled");
    // A hidden window learns it too.
    CRipStatusThread::ToggleWindow();
    CRipStatusThread::SetOutputDisabled(false);
    CRipStatusThread::ToggleWindow();
    Pump();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(TextOf(IDC_RS_OUTPUT_STATE), "Idle");
}

TEST_F(RipStatusWndTest, TheTrappingPollerFollowsTheProgressAndIsJoinedWhenStopped)
{
    // Makes trapping available, which it is not at the start. Without this call SetTrapping(true)
    // starts no poller, as the next test shows. It holds past the end of a job, so it is not
    // repeated for the second poller below.
    CRipStatusThread::SetInterpreterActive();
    BeginInput(true);
    CRipStatusThread::SetTrapping(true);
    Pump();
    ASSERT_TRUE(window->IsPollerRunning());
    // The poller runs in real time on its own thread, so the test waits for its next sleep to
    // begin before moving the clock or reading the bar. Once that sleep has begun the poll before
    // it is done, and Pump can deliver its result.
    ASSERT_TRUE(clock.WaitForSleepsBegun(1));
    // A second trapping-on keeps the running poller.
    CRipStatusThread::SetTrapping(true);
    Pump();
    // A second poller would have begun a sleep of its own and raised the count to 2.
    EXPECT_EQ(clock.SleepsBegun(), 1u);

    // Staying at 0 never shows the bar.
    clock.Advance(400);
    ASSERT_TRUE(clock.WaitForSleepsBegun(2));
    Pump();
    EXPECT_FALSE(Shown(IDC_RS_TRAPPING_BAR));

    gTrapProgress = 30.7f;
    clock.Advance(400);
    ASSERT_TRUE(clock.WaitForSleepsBegun(3));
    Pump();
    EXPECT_TRUE(Shown(IDC_RS_TRAPPING_BAR));
    EXPECT_FALSE(Shown(IDC_RS_TRAPPING));
    // The fraction is dropped, not rounded: 30.7 shows as 30.
    EXPECT_EQ(BarOf(IDC_RS_TRAPPING_BAR)->GetPos(), 30);

    gTrapProgress = 100.0f;
    clock.Advance(50);  // now polled every 50 ms
    ASSERT_TRUE(clock.WaitForSleepsBegun(4));
    // A second poll at 100 checks that the full bar stays up; it goes only when the progress falls
    // back to 0.
    clock.Advance(50);
    ASSERT_TRUE(clock.WaitForSleepsBegun(5));
    Pump();
    EXPECT_EQ(BarOf(IDC_RS_TRAPPING_BAR)->GetPos(), 100);
    EXPECT_TRUE(Shown(IDC_RS_TRAPPING_BAR));
    gTrapProgress = 0.0f;
    clock.Advance(50);
    ASSERT_TRUE(clock.WaitForSleepsBegun(6));
    Pump();
    EXPECT_FALSE(Shown(IDC_RS_TRAPPING_BAR));
    EXPECT_TRUE(Shown(IDC_RS_TRAPPING));

    // The end of the job stops the poller and waits for it.
    CRipStatusThread::GetInstance()->OnEndOfData();
    Pump();
    EXPECT_FALSE(window->IsPollerRunning());
    // And a poller still running when the window goes is joined first.
    BeginInput(true);
    CRipStatusThread::SetTrapping(true);
    Pump();
    EXPECT_TRUE(window->IsPollerRunning());
    // The window is gone after this call and the pointer to it is stale, so nothing is checked any
    // more; a poller that was not joined could still run into the destroyed window.
    CRipStatusThread::Stop();
}

TEST_F(RipStatusWndTest, WithoutTrappingTheTrappingLineIsDisabledAndNoPollerRuns)
{
    BeginInput(true);
    CRipStatusThread::SetTrapping(true);
    Pump();
    EXPECT_FALSE(window->IsPollerRunning());
    EXPECT_FALSE(window->Control(IDC_RS_TRAPPING)->isEnabled());
    EXPECT_FALSE(window->Control(IDC_RS_TRAPPING_LABEL)->isEnabled());
    // Without a buffered device there is no separate rendering to report, so that line is greyed
    // until such a device is set again.
    CRipStatusThread::SetBufferedDevice(false);
    Pump();
    EXPECT_FALSE(window->Control(IDC_RS_RENDERING)->isEnabled());
    CRipStatusThread::SetBufferedDevice(true);
    Pump();
    EXPECT_TRUE(window->Control(IDC_RS_RENDERING)->isEnabled());
}

TEST_F(RipStatusWndTest, AnAbortResetsTheLinesAndTheJobEndResetsRendering)
{
    BeginInput(true);
    CRipStatusThread::RenderBegin("page 1", "Cyan");
    // The abort is checked without a Pump, so its reset must be complete on return, with the input
    // and the rendering both still open. OnEndOfData, in contrast, is followed by a Pump.
    CRipStatusThread::GetInstance()->OnAbort();
    EXPECT_EQ(TextOf(IDC_RS_SETUP), "None");
    EXPECT_FALSE(Shown(IDC_RS_INPUT_JOB_NAME));
    EXPECT_FALSE(Shown(IDC_RS_RENDERING_BAR));
    EXPECT_TRUE(Shown(IDC_RS_RENDERING));
    EXPECT_FALSE(Shown(IDC_RS_INTERPRETING_BAR));

    BeginInput(true);
    // The input was never ended by InputEnd, so the job's end alone must bring the Reading line
    // back as well.
    CRipStatusThread::GetInstance()->OnEndOfData();
    Pump();
    EXPECT_FALSE(window->InterpretingTimer().IsActive());
    EXPECT_TRUE(Shown(IDC_RS_INTERPRETING));
    EXPECT_TRUE(Shown(IDC_RS_READING));

    // A TIFF job shows no interpreting; its end makes the next job interpreted again.
    CRipStatusThread::SetJobTrapping(false);
    BeginInput(true);
    EXPECT_FALSE(Shown(IDC_RS_INTERPRETING_BAR));
    EXPECT_FALSE(window->InterpretingTimer().IsActive());
    CRipStatusThread::GetInstance()->OnEndOfData();
    Pump();
    BeginInput(true);
    EXPECT_TRUE(Shown(IDC_RS_INTERPRETING_BAR));
}

// A stop under way is named on the Interpreting line through the abort's reset, and set
// while the window is hidden too, so that it shows when the window is shown again.
TEST_F(RipStatusWndTest, TheInterpretingLineNamesTheStopUnderWay)
{
    BeginInput(true);
    CRipStatusThread::SetStopping(RipStopping::kResetting);
    CRipStatusThread::GetInstance()->OnAbort();
    Pump();
    EXPECT_TRUE(Shown(IDC_RS_INTERPRETING));
    EXPECT_FALSE(Shown(IDC_RS_INTERPRETING_BAR));
    EXPECT_EQ(TextOf(IDC_RS_INTERPRETING), "Resetting");
    CRipStatusThread::SetStopping(RipStopping::kNone);
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_INTERPRETING), "Idle");

    CRipStatusThread::ToggleWindow();
    Pump();
    ASSERT_FALSE(window->isVisible());
    CRipStatusThread::SetStopping(RipStopping::kClosing);
    // Lets the message arrive while the window is still hidden, so that the text has to be kept
    // until the window is shown again.
    Pump();
    CRipStatusThread::ToggleWindow();
    Pump();
    EXPECT_EQ(TextOf(IDC_RS_INTERPRETING), "Closing");
}

TEST_F(RipStatusWndTest, NewSystemColoursReachTheBars)
{
    const QPalette saved = QApplication::palette();
    QPalette changed = saved;
    changed.setColor(QPalette::Highlight, QColor(200, 10, 20));
    QApplication::setPalette(changed);
    Pump();
    // RGB puts red in the lowest byte, giving 0x140AC8, the same layout that the bars return.
    const COLORREF highlight = RGB(200, 10, 20);
    EXPECT_EQ(BarOf(IDC_RS_READING_BAR)->GetBarColor(), highlight);
    EXPECT_EQ(BarOf(IDC_RS_TRAPPING_BAR)->GetBarColor(), highlight);
    // The interpreting bar shows a moving gradient, so the system colour has to reach its
    // background and the first of its gradient colours instead of a single bar colour.
    EXPECT_EQ(BarOf(IDC_RS_INTERPRETING_BAR)->GetBkColor(), highlight);
    EXPECT_EQ(BarOf(IDC_RS_INTERPRETING_BAR)->GetColors().front(), highlight);
    // The palette belongs to the whole process and would otherwise carry over into later tests.
    QApplication::setPalette(saved);
    Pump();
}

TEST_F(RipStatusWndTest, TheCloseBoxHidesTheWindowAndTheNextStartKeepsItHidden)
{
    // Moved before closing, so that the restart can show that the position is kept even for a
    // window that was hidden.
    window->move(40, 70);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->IsMarkedVisible());
    // Hidden, it shows nothing new.
    BeginInput(true);
    EXPECT_FALSE(Shown(IDC_RS_INPUT_JOB_NAME));
    QAction command(QStringLiteral("Show &Status"));
    CRipStatusThread::UpdateShowStatusCmd(&command);
    EXPECT_FALSE(command.isChecked());

    Restart();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(40, 70));
    // Starts at 1, and 1 is passed along in the call too, so the 0 expected next must come from
    // the stored value.
    uint32_t stored = 1;
    ShellRegGetDWord(nullptr, "Rip Status Window", stored, 1);
    EXPECT_EQ(stored, 0u);

    CRipStatusThread::ToggleWindow();
    Pump();
    EXPECT_TRUE(window->isVisible());
    CRipStatusThread::UpdateShowStatusCmd(&command);
    EXPECT_TRUE(command.isChecked());
    // The second restart checks the other direction: a window shown again by the toggle also
    // starts out visible.
    Restart();
    EXPECT_TRUE(window->isVisible());
}

}  // namespace
}  // namespace vq::shell::ui
