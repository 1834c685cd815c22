// kestrel's test dialogs offscreen: a refusal keeps the dialog open with its message, OK
// hands back the values, and a call from another thread shows the dialog on the GUI thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "plugins/devices/kestrel/ui/calibration_dialog.h"

namespace vq::kestrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Handles the calling thread's events until done() holds; false after 120 seconds. The time is
// checked only between rounds, so a modal dialog opened by one of the events holds the loop until
// it is closed.
template <class Done>
bool PumpUntil(Done done)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void Enter(CalibrationDialog& dialog, const char* start, const char* step, const char* count)
{
    dialog.Edit(EDIT_START)->setText(start);
    dialog.Edit(EDIT_STEP)->setText(step);
    dialog.Edit(EDIT_COUNT)->setText(count);
}

TEST(KestrelDialogs, TheFocusDialogRefusesTooManyStepsAndTakesEight)
{
    CalibrationDialog dialog(KIND_FOCUS, FirstTestValues(KIND_FOCUS));
    EXPECT_EQ(dialog.windowTitle(), "Focus Test Configuration");
    EXPECT_EQ(dialog.objectName(), "4702");
    EXPECT_EQ(dialog.Edit(EDIT_START)->text(), "50");
    EXPECT_EQ(dialog.Edit(EDIT_STEP)->text(), "50");
    EXPECT_EQ(dialog.Edit(EDIT_COUNT)->text(), "5");
    dialog.show();

    Enter(dialog, "50", "50", "9");
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    // Rejected is also the result of a dialog that has not finished, so together with the visible
    // window this shows that accept() did not go through.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Message()->text(), "Too many steps.\nLast step(s) will be outside valid range");

    Enter(dialog, "50", "50", "8");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // An accepted try also clears the message left by the refusal before it.
    EXPECT_EQ(dialog.Message()->text(), "");
    EXPECT_EQ(dialog.Values().count, 8u);
}

TEST(KestrelDialogs, TheBaseIntensityDialogRefusesWhatIsNoNumberInRange)
{
    CalibrationDialog dialog(KIND_BASE_INTENSITY, FirstTestValues(KIND_BASE_INTENSITY));
    EXPECT_EQ(dialog.windowTitle(), "Base Intensity Test Configuration");
    EXPECT_EQ(dialog.Edit(EDIT_START)->text(), "11200");
    dialog.show();
    // Text that is no number gets the same message as a number out of range: a minus sign,
    // letters, and twenty nines, which is past even 64 bits.
    struct Case {
        const char *start, *step, *count, *message;
    } cases[] = {{"5000001", "1", "1", "Start value outside valid range"},
                 {"-1", "1", "1", "Start value outside valid range"},
                 {"1", "99999999999999999999", "1", "Step increment outside valid range"},
                 {"1", "1", "abc", "Step count outside valid range"}};
    for (const Case& c : cases) {
        // All three fields are filled again each time, so a bad entry of the case before cannot
        // cause this one's message.
        Enter(dialog, c.start, c.step, c.count);
        dialog.accept();
        EXPECT_EQ(dialog.Message()->text(), c.message) << c.start << " " << c.step << " " << c.count;
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
    // Values() still gives what the dialog was opened with; refused entries never reach it.
    const TestValues unchanged = dialog.Values();
    EXPECT_EQ(unchanged.start, 11200u);
}

// The dialog runs its own event loop: a timer inside it answers once it is up.
template <class Act>
int ShowFromAnotherThread(TestValues* values, Act act)
{
    // 0 means no answer yet. The dialog answers 1 for OK and 2 for cancel, so any other value
    // shows that the call has returned.
    std::atomic<int> answer{0};
    bool acted = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // The timer goes on firing every 20 ms, before the dialog is up and after it has been
        // answered. The cast gives null for no widget or another one, and `acted` keeps act to a
        // single run. The timer fires on this thread, so act may touch the widgets and `acted`
        // needs no lock.
        if (auto* dialog = dynamic_cast<CalibrationDialog*>(QApplication::activeModalWidget()); dialog && !acted) {
            acted = true;
            act(*dialog);
        }
    });
    timer.start(20);
    std::thread caller([&] { answer = ShowTestDialog(KIND_FOCUS, values); });
    // This thread has to handle events while the caller waits, since the dialog is shown here;
    // joining at once would leave both waiting. The check is not fatal, because leaving before the
    // join would destroy a running thread object and end the program.
    EXPECT_TRUE(PumpUntil([&] { return answer != 0; }));
    caller.join();
    EXPECT_TRUE(acted);
    return answer;
}

TEST(KestrelDialogs, AnotherThreadsCallShowsTheDialogOnTheGuiThread)
{
    TestValues values = {50, 50, 5};
    EXPECT_EQ(ShowFromAnotherThread(&values,
                                    [](CalibrationDialog& dialog) {
                                        EXPECT_EQ(dialog.thread(), QApplication::instance()->thread());
                                        EXPECT_EQ(dialog.Edit(EDIT_COUNT)->text(), "5");
                                        // Within the focus limit: 100 + 25 x 10 = 350.
                                        Enter(dialog, "100", "25", "10");
                                        dialog.accept();
                                    }),
              1);
    EXPECT_EQ(values.start, 100u);
    EXPECT_EQ(values.count, 10u);

    // The values still hold 100, 25 and 10 from the accepted call, and cancelling must leave them
    // so.
    EXPECT_EQ(ShowFromAnotherThread(&values, [](CalibrationDialog& dialog) { dialog.reject(); }), 2);
    EXPECT_EQ(values.start, 100u);
}

}  // namespace
}  // namespace vq::kestrel::test
