// The timed message box on a scripted clock: what the watcher sleeps, waits and flashes,
// and when the box comes back.
#include "shell/widgets/timed_message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qt_test_support.h"
#include "shell/widgets/message_box.h"

namespace vq::shell::ui {
namespace {

// Virtual time: sleeps and waits pass at once (a sleep first waits until the test lets it
// go), and each step is logged at the virtual time it starts.
class ScriptedClock : public TimedBoxClock {
public:
    std::atomic<bool> released{true};
    std::atomic<bool> sleptFully{false};
    // Waits block until the stop event instead of passing at once.
    bool waitsBlock = false;

    void Sleep(int ms) override
    {
        Log("sleep " + std::to_string(ms));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!released && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now_ += ms;
        sleptFully = true;
    }
    bool Wait(platform::Event& stop, int ms) override
    {
        Log("wait " + std::to_string(ms));
        if (waitsBlock)
            return platform::wait_for_single_object(stop, 5000) == platform::WAIT_OBJECT_0;
        if (stop.is_set())
            return true;
        now_ += ms;
        return false;
    }
    int CaretBlinkTime() override { return 500; }
    void Flash(QWidget*) override { Log("flash"); }

    std::vector<std::string> Steps()
    {
        std::lock_guard lock(lock_);
        return steps_;
    }

private:
    void Log(const std::string& step)
    {
        std::lock_guard lock(lock_);
        steps_.push_back(std::to_string(now_.load()) + " " + step);
    }

    std::atomic<int> now_{0};
    std::mutex lock_;
    std::vector<std::string> steps_;
};

TEST(TimedMessageBox, AThousandMillisecondsOrLessNeverClosesTheBox)
{
    ScriptedClock clock;
    ScriptedMessageBoxes boxes;
    boxes.Answer(IDCANCEL);
    EXPECT_EQ(TimedMessageBox(nullptr, "Disk full", "Output", MB_OKCANCEL, 1000, 3000, clock), IDCANCEL);
    EXPECT_TRUE(clock.Steps().empty());
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Disk full");
    EXPECT_EQ(boxes.Shown()[0].caption, "Output");
}

TEST(TimedMessageBox, FlashesFromTheSeventhSecondAndReturns50)
{
    ScriptedClock clock;
    clock.released = false;
    test::when_modal<QMessageBox>([&](QMessageBox*) { clock.released = true; });
    EXPECT_EQ(TimedMessageBox(nullptr, "Paper low", "Output", MB_OK, 10000, 3000, clock), IDTIMEOUT_BOX);
    EXPECT_EQ(clock.Steps(), (std::vector<std::string>{
                                 "0 sleep 1000", "1000 wait 6000", "7000 flash", "7000 wait 500", "7500 flash",
                                 "7500 wait 500", "8000 flash", "8000 wait 500", "8500 flash", "8500 wait 500",
                                 "9000 flash", "9000 wait 500", "9500 flash", "9500 wait 500"}));
    EXPECT_EQ(test::pending_modal_actions(), 0);
}

TEST(TimedMessageBox, NoFlashTimeEndsTheBoxAtOnceAfterTheWait)
{
    ScriptedClock clock;
    clock.released = false;
    test::when_modal<QMessageBox>([&](QMessageBox*) { clock.released = true; });
    EXPECT_EQ(TimedMessageBox(nullptr, "Paper low", "Output", MB_OK, 4000, 0, clock), IDTIMEOUT_BOX);
    EXPECT_EQ(clock.Steps(), (std::vector<std::string>{"0 sleep 1000", "1000 wait 3000"}));
}

TEST(TimedMessageBox, AnAnswerInTheFirstSecondReturnsWhenTheSecondIsOver)
{
    ScriptedClock clock;
    clock.released = false;
    ScriptedMessageBoxes boxes;
    boxes.Answer(IDOK);
    // The box is answered while the watcher sleeps: its sleep ends only then.
    boxes.onShow = [&](const MessageBoxRequest&) { clock.released = true; };
    EXPECT_EQ(TimedMessageBox(nullptr, "Paper low", "Output", MB_OK, 10000, 3000, clock), IDOK);
    EXPECT_TRUE(clock.sleptFully);
    // No box was left to find, so nothing was waited for or flashed.
    EXPECT_EQ(clock.Steps(), (std::vector<std::string>{"0 sleep 1000"}));
}

TEST(TimedMessageBox, AnAnswerDuringTheWaitStopsTheWatcher)
{
    ScriptedClock clock;
    clock.released = false;
    clock.waitsBlock = true;
    test::when_modal<QMessageBox>([&](QMessageBox* box) {
        clock.released = true;
        // Answer once the watcher has found the box and waits.
        auto* poll = new QTimer(box);
        QObject::connect(poll, &QTimer::timeout, box, [&clock, box] {
            if (clock.Steps().size() == 2)
                box->button(QMessageBox::Ok)->click();
        });
        poll->start(5);
    });
    EXPECT_EQ(TimedMessageBox(nullptr, "Paper low", "Output", MB_OK, 10000, 3000, clock), IDOK);
    EXPECT_EQ(clock.Steps(), (std::vector<std::string>{"0 sleep 1000", "1000 wait 6000"}));
}

// A clock stuck in its first sleep: the answer comes back once the 5000 ms are over, and the
// watcher left behind wakes to a stopped box and touches nothing of the caller's.
TEST(TimedMessageBox, AWatcherStuckInItsSleepIsLeftBehind)
{
    class StuckClock : public TimedBoxClock {
    public:
        platform::Event wake{true, false};
        std::atomic<bool> woke{false};
        void Sleep(int) override
        {
            platform::wait_for_single_object(wake, 30000);
            woke = true;
        }
        bool Wait(platform::Event&, int) override
        {
            ADD_FAILURE() << "a stopped watcher waited";
            return true;
        }
    };
    static StuckClock clock;  // outlives the watcher, whatever happens
    {
        ScriptedMessageBoxes boxes;
        boxes.Answer(IDOK);
        EXPECT_EQ(TimedMessageBox(nullptr, "Paper low", "Output", MB_OK, 10000, 3000, clock), IDOK);
    }
    clock.wake.set();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!clock.woke && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(clock.woke);
}

}  // namespace
}  // namespace vq::shell::ui
