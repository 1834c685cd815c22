/*
 * Checks a progress dialog on the GUI thread and a worker-side handle that drives such a dialog
 * from another thread. The fixture gives the dialog a message target as parent, which records what
 * it receives, and a manual clock, so the busy animation moves just when a test advances the time.
 * Posted messages and deferred deletes take effect when a test pumps the loop, so results that
 * depend on them are read after Pump(). The worker tests drop the fixture's dialog first, so that
 * a count of dialogs sees just the worker's own.
 */
#include "shell/widgets/progress_dlg.h"
#include "shell/widgets/progress_thread.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "manual_clock.h"
#include "qt_loop_fixture.h"
#include "shell/base/shell_messages.h"
#include "shell/widgets/color_progress_ctrl.h"

namespace vq::shell::ui {
namespace {

int ProgressDialogs()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<CProgressDlg*>(w) != nullptr;
    return n;
}

class ProgressDlgTest : public test::QtLoopFixture {
protected:
    void SetUp() override
    {
        // The base creates the loop, which the message target below is built on.
        QtLoopFixture::SetUp();
        parent = std::make_unique<platform::MessageTarget>(*loop, [this](platform::Message& m) {
            received.push_back({m.id, m.lparam});
            return intptr_t(0);
        });
        dialog = std::make_unique<CProgressDlg>(parent.get(), clock);
    }
    void TearDown() override
    {
        // Goes before its parent, whose raw pointer it was given; the loop, which the parent uses,
        // goes last.
        dialog.reset();
        parent.reset();
        QtLoopFixture::TearDown();
    }

    struct Seen {
        uint32_t id;
        intptr_t lparam;
    };
    // Declared before the dialog, so it is destroyed after it.
    ManualClock clock;
    std::vector<Seen> received;
    std::unique_ptr<platform::MessageTarget> parent;
    std::unique_ptr<CProgressDlg> dialog;
};

TEST_F(ProgressDlgTest, CreationSetsUpTheBarAndTheKeptValues)
{
    dialog->SetTitle("Copying");
    dialog->SetText("job.ps");
    dialog->SetPosition(-1, 40);  // only one coordinate: where it is placed
    ASSERT_TRUE(dialog->Create(1));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Copying");
    EXPECT_EQ(dialog->GetTextControl()->text(), "job.ps");
    EXPECT_FALSE(dialog->GetCancelButton()->isVisibleTo(dialog.get()));
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowStaysOnTopHint);
    CColorProgressCtrl* bar = dialog->GetBar();
    EXPECT_EQ(bar->objectName(), QString::number(IDC_PROGRESS_BAR));
    EXPECT_EQ(bar->GetStep(), 2);
    EXPECT_EQ(bar->GetPos(), 0);
    EXPECT_EQ(bar->GetBarColor(), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(bar->GetStyle() & PBS_SHOW_PERCENT, PBS_SHOW_PERCENT);

    // Before Create() the setters store values for later; from here on they change the live
    // window.
    dialog->ShowCancel(1);
    dialog->SetText("page 2");
    dialog->SetTitle("Rotating");
    EXPECT_TRUE(dialog->GetCancelButton()->isVisibleTo(dialog.get()));
    EXPECT_EQ(dialog->GetTextControl()->text(), "page 2");
    EXPECT_EQ(dialog->windowTitle(), "Rotating");
    dialog->SetPosition(30, 50);
    EXPECT_EQ(dialog->GetPosition(), QPoint(30, 50));
}

TEST_F(ProgressDlgTest, PercentagesAreHeldTo100)
{
    dialog->Create(0);
    EXPECT_FALSE(dialog->isVisible());
    dialog->SetPercent(57);
    EXPECT_EQ(dialog->GetBar()->GetPos(), 57);
    dialog->SetPercent(250);
    EXPECT_EQ(dialog->GetBar()->GetPos(), 100);
    // Rounded, multiply then divide.
    dialog->GetTarget().send(WM_PROGRESS_SETPOS, 1, 3);
    EXPECT_EQ(dialog->GetBar()->GetPos(), 33);
    // 2 * 100 / 3 is 66.7 and rounds up to 67, where cutting off would give 66; dividing first in
    // whole numbers would give 0.
    dialog->GetTarget().send(WM_PROGRESS_SETPOS, 2, 3);
    EXPECT_EQ(dialog->GetBar()->GetPos(), 67);
}

TEST_F(ProgressDlgTest, ANegativePercentageBouncesAGlintUntilAPercentageComes)
{
    dialog->Create(1);
    dialog->SetPercent(-1);
    CColorProgressCtrl* bar = dialog->GetBar();
    ASSERT_TRUE(dialog->IsBusy());
    EXPECT_TRUE(dialog->BusyTimer().IsActive());
    EXPECT_EQ(dialog->BusyTimer().Interval(), 200u);
    EXPECT_EQ(bar->GetStyle() & (PBS_SNAKE | PBS_STRETCH_GRADIENT), PBS_SNAKE | PBS_STRETCH_GRADIENT);
    EXPECT_FALSE(bar->GetBarColor().has_value());
    const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    // The outer stops equal the background, so the white middle is all that is seen to move: a
    // glint, not a bar.
    EXPECT_EQ(bar->GetColors(), (std::vector<COLORREF>{highlight, RGB(255, 255, 255), highlight}));
    EXPECT_EQ(bar->GetBkColor(), highlight);
    EXPECT_EQ(bar->GetBevelAroundBar(), 0);
    EXPECT_EQ(bar->GetSnakeLength(), 100);
    EXPECT_EQ(bar->GetStyle() & (PBS_SHOW_PERCENT | PBS_SHOW_POSITION), 0u);

    clock.Advance(100);
    dialog->SetPercent(-5);  // busy already: the timer goes on as it was
    clock.Advance(100);
    // The two advances add up to one interval of 200 ms, hence one step of 25. Had the second
    // negative percentage restarted the timer, 100 ms would have passed and the bar would still be
    // at 0.
    EXPECT_EQ(bar->GetPos(), 25);
    clock.Advance(600);
    EXPECT_EQ(bar->GetPos(), 100);
    EXPECT_EQ(bar->GetSnakeStart(), 0);
    clock.Advance(200);
    EXPECT_EQ(bar->GetSnakeStart(), 25);

    dialog->SetPercent(40);
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_FALSE(dialog->BusyTimer().IsActive());
    EXPECT_EQ(bar->GetStyle() & (PBS_SNAKE | PBS_STRETCH_GRADIENT | PBS_REVERSE), 0u);
    EXPECT_EQ(bar->GetPos(), 40);
    EXPECT_EQ(bar->GetStep(), 2);
    EXPECT_EQ(bar->GetBarColor(), highlight);
    EXPECT_EQ(bar->GetBevelAroundBar(), 1);
    EXPECT_EQ(bar->GetWindowText(), "%d%%");
    // Five intervals long: a timer still running would have moved the bar off 40.
    clock.Advance(1000);
    EXPECT_EQ(bar->GetPos(), 40);

    dialog->SetPercent(-1);  // and busy again
    EXPECT_TRUE(dialog->BusyTimer().IsActive());
}

TEST_F(ProgressDlgTest, CancelPostsToTheParentEachTimeAndLeavesTheDialogOpen)
{
    dialog->ShowCancel(1);
    dialog->Create(1);
    dialog->GetCancelButton()->click();
    dialog->reject();  // the framework's cancel command (Escape)
    // The cancel is posted, not sent, so nothing is received until the loop runs.
    Pump();
    ASSERT_EQ(received.size(), 2u);
    for (const Seen& s : received) {
        EXPECT_EQ(s.id, WM_PROGRESS_CANCEL);
        EXPECT_EQ(s.lparam, reinterpret_cast<intptr_t>(dialog.get()));
    }
    EXPECT_TRUE(dialog->IsCancelled());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->Exists());
}

TEST_F(ProgressDlgTest, WithoutParentTheOwnerHearsTheCancel)
{
    CProgressDlg orphan(nullptr, clock);
    orphan.Create(1);
    orphan.reject();
    CProgressDlg owned(nullptr, clock, parent.get());
    owned.Create(1);
    owned.reject();
    Pump();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].lparam, reinterpret_cast<intptr_t>(&owned));
    EXPECT_TRUE(orphan.IsCancelled());
}

TEST_F(ProgressDlgTest, ClosingClearsTheOwnerSlotAndDeletesTheDialog)
{
    auto* owned = new CProgressDlg(nullptr, clock);
    CProgressDlg* slot = owned;
    owned->SetOwnerSlot(&slot);
    owned->Create(1);
    owned->SetPosition(12, 34);
    QPointer<CProgressDlg> watch(owned);
    owned->Close();
    // The slot is cleared inside Close(), while the object itself lives on until Pump() handles
    // its deferred delete. That is why the dialog is made with new and has no other owner.
    EXPECT_EQ(slot, nullptr);
    Pump();
    EXPECT_TRUE(watch.isNull());
}

TEST_F(ProgressDlgTest, AWorkerDrivesTheDialogOnlyThroughMessages)
{
    dialog.reset();
    std::promise<void> checked;
    // Hands the plain variables between the threads: at 1 the worker has filled started and corner
    // and waits, so the GUI thread may read them; at 2 it has stopped the dialog.
    std::atomic<int> phase{0};
    std::shared_ptr<CProgressThread> started;
    QPoint corner;
    std::thread worker([&] {
        auto progress = CProgressThread::Start("Collecting", "page 1", 15, 25, 1, 0);
        started = progress;
        if (progress) {
            progress->SetText("page 2");
            progress->SetPercent(-1);
            progress->SetPercent(30);
            corner = progress->GetPosition();
        }
        phase = 1;
        checked.get_future().wait();
        if (progress) {
            progress->Stop();
            // The dialog is forgotten first: these do nothing.
            progress->SetText("late");
            progress->SetPercent(80);
            corner = progress->GetPosition();
        }
        phase = 2;
    });
    const bool reached = PumpUntil([&] { return phase == 1; });
    if (reached && started) {
        CProgressDlg* shown = started->GetDialog();
        // Not an ASSERT, which would leave the test while the worker thread is still joinable and
        // so end the process.
        EXPECT_NE(shown, nullptr);
        if (shown) {
            EXPECT_EQ(shown->windowTitle(), "Collecting");
            EXPECT_EQ(shown->GetTextControl()->text(), "page 2");
            EXPECT_EQ(shown->GetBar()->GetPos(), 30);
            EXPECT_FALSE(shown->IsBusy());
            EXPECT_TRUE(shown->GetCancelButton()->isVisibleTo(shown));
        }
        EXPECT_EQ(corner, QPoint(15, 25));
    }
    // Set even when phase 1 was not reached, since the worker waits on it without a time limit and
    // join() would hang.
    checked.set_value();
    EXPECT_TRUE(PumpUntil([&] { return phase == 2; }));
    worker.join();
    ASSERT_TRUE(reached);
    ASSERT_NE(started, nullptr);
    Pump();
    EXPECT_EQ(started->GetDialog(), nullptr);
    EXPECT_EQ(ProgressDialogs(), 0);
    EXPECT_EQ(corner, QPoint(15, 25));
}

TEST_F(ProgressDlgTest, StartGivesUpWhenTheDialogDoesNotComeInTime)
{
    dialog.reset();
    std::shared_ptr<CProgressThread> started;
    std::thread worker([&] { started = CProgressThread::Start("t", "x", -1, -1, 0, 0, std::chrono::milliseconds(50)); });
    worker.join();  // the GUI thread does not run meanwhile
    EXPECT_EQ(started, nullptr);
    // Lets a creation request still in the queue run late; it must not leave a dialog behind.
    Pump();
    EXPECT_EQ(ProgressDialogs(), 0);
}

}  // namespace
}  // namespace vq::shell::ui
