/*
 * Drives the static reporting calls of CRipStatusThread against a fake window and checks which
 * messages reach it, in what order and with which stored texts. The window's message target
 * belongs to a loop that the test pumps itself, and its handler appends one record per message to
 * `seen`. Posted reports show up only after a pump, while sent ones are handled before the call
 * returns. Starting with a window already delivers two flag messages, so tests that look at later
 * reports pump and discard those first.
 */
#include "shell/frame/rip_status_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "shell/base/shell_messages.h"
#include "shell/interp/testing/fake_psi_host.h"

namespace vq::shell {
namespace {

// One handled message. For RENDER_BEGIN, wparam and lparam are text pointers, so the texts are
// copied into `first` and `second` during handling and the raw values are not followed afterwards.
struct Seen {
    uint32_t id;
    uintptr_t wparam;
    intptr_t lparam;
    std::string first, second;  // RENDER_BEGIN's texts
    RipStatusTexts texts;  // what was stored when the message arrived

    // Leaves lparam out of the comparison; a test that cares about it has to check it separately.
    bool operator==(const std::pair<uint32_t, uintptr_t>& m) const { return id == m.first && wparam == m.second; }
};

// The window: records what reaches it, on the test's thread.
class FakeWindow : public CRipStatusWindowFace {
public:
    // The handler keeps references to `shared` and `seen`, so both must outlive this window.
    FakeWindow(platform::MessageLoop& loop, CRipStatusShared& shared, std::vector<Seen>& seen)
        : target_(loop, GuardedTarget::Answering([&shared, &seen](platform::Message& m) {
              // The snapshot is taken when the message is handled, not when it was posted, so
              // several queued posts can all show the last stored value.
              Seen s{m.id, m.wparam, m.lparam, {}, {}, shared.Get()};
              if (m.id == WM_RIPSTATUS_RENDER_BEGIN) {
                  s.first = reinterpret_cast<const char*>(m.wparam);
                  s.second = reinterpret_cast<const char*>(m.lparam);
              }
              seen.push_back(std::move(s));
              return intptr_t(7);
          }))
    {
    }
    platform::MessageTarget& GetTarget() override { return target_; }

private:
    platform::MessageTarget target_;
};

class RipStatusThreadTest : public ::testing::Test {
protected:
    // The instance is process-wide: left running, it would leak into the next test. Stopping here
    // also comes before the fixture's `loop` and `seen`, which the window refers to, are
    // destroyed.
    void TearDown() override { CRipStatusThread::Stop(); }

    CRipStatusThread* StartWithWindow(std::function<void()> whileMaking = {})
    {
        // `whileMaking` runs before the window is constructed, which lets a test report at a
        // moment when an instance exists but has no window yet.
        return CRipStatusThread::Start(0, [this, whileMaking](CRipStatusShared& shared) {
            ++made;
            if (whileMaking)
                whileMaking();
            shared_ = &shared;
            return std::make_unique<FakeWindow>(loop, shared, seen);
        });
    }
    // Handles the posts and returns the ids seen so far, then forgets them.
    std::vector<uint32_t> Ids()
    {
        loop.pump();
        std::vector<uint32_t> ids;
        for (const Seen& s : seen)
            ids.push_back(s.id);
        return ids;
    }
    // Pumps until `count` messages were seen; false after ten seconds.
    bool PumpUntil(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.size() < count) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Pumping here is what lets a send from another thread complete, since its message is
            // handled on this thread.
            loop.pump();
            std::this_thread::yield();
        }
        return true;
    }

    platform::ThreadMessageLoop loop;
    std::vector<Seen> seen;
    CRipStatusShared* shared_ = nullptr;
    int made = 0;
};

TEST_F(RipStatusThreadTest, WithoutAnInstanceReportingDoesNothing)
{
    EXPECT_EQ(CRipStatusThread::GetInstance(), nullptr);
    CRipStatusThread::SetInterpreterActive();
    CRipStatusThread::SetBufferedDevice(true);
    CRipStatusThread::InputBegin("job", "setup", true);
    CRipStatusThread::RenderBegin("page", "Cyan");
    CRipStatusThread::UpdateShowStatusCmd(nullptr);
    CRipStatusThread::ToggleWindow();
    CRipStatusThread::Stop();
    EXPECT_TRUE(Ids().empty());
}

TEST_F(RipStatusThreadTest, StartMakesOneInstanceAndStopEndsIt)
{
    CRipStatusThread* first = StartWithWindow();
    ASSERT_NE(first, nullptr);
    // The running instance is returned and the factory is not called again, so `made` stays 1.
    EXPECT_EQ(StartWithWindow(), first);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(CRipStatusThread::GetInstance(), first);
    EXPECT_TRUE(first->HasWindow());
    CRipStatusThread::Stop();
    EXPECT_EQ(CRipStatusThread::GetInstance(), nullptr);
    seen.clear();
    CRipStatusThread::InputEnd();
    EXPECT_TRUE(Ids().empty());
}

TEST_F(RipStatusThreadTest, WithoutAWindowReportingDoesNothing)
{
    // A factory that returns null still leaves a valid instance; it just has no window to report
    // to.
    CRipStatusThread* thread = CRipStatusThread::Start(0, [](CRipStatusShared&) { return nullptr; });
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->HasWindow());
    CRipStatusThread::InputBegin("job", "setup", true);
    CRipStatusThread::RenderBegin("page", "Cyan");
    CRipStatusThread::SetInterpreterActive();
    EXPECT_TRUE(Ids().empty());
}

TEST_F(RipStatusThreadTest, TheFlagsReachTheWindowGivenBeforeOrAfterItExists)
{
    // Given while the window is being made.
    StartWithWindow([] {
        CRipStatusThread::SetInterpreterActive();
        CRipStatusThread::SetBufferedDevice(true);
    });
    // Two messages, not four: the flags set during making are folded into the two that a new
    // window gets, both carrying 1.
    loop.pump();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(WM_RIPSTATUS_ENABLE_TRAPPING, uintptr_t(1)));
    EXPECT_EQ(seen[1], std::make_pair(WM_RIPSTATUS_ENABLE_RENDERING, uintptr_t(1)));
    // And after.
    CRipStatusThread::SetBufferedDevice(false);
    loop.pump();
    EXPECT_EQ(seen.back(), std::make_pair(WM_RIPSTATUS_ENABLE_RENDERING, uintptr_t(0)));

    CRipStatusThread::Stop();
    seen.clear();
    // A new instance does not inherit the old flags. Its two starting messages carry 0, and the
    // third comes from the call made after the start.
    StartWithWindow();
    CRipStatusThread::SetInterpreterActive();
    loop.pump();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(WM_RIPSTATUS_ENABLE_TRAPPING, uintptr_t(0)));
    EXPECT_EQ(seen[1], std::make_pair(WM_RIPSTATUS_ENABLE_RENDERING, uintptr_t(0)));
    EXPECT_EQ(seen[2], std::make_pair(WM_RIPSTATUS_ENABLE_TRAPPING, uintptr_t(1)));
}

TEST_F(RipStatusThreadTest, EachReportIsOneMessageWithWhatItStored)
{
    StartWithWindow();
    loop.pump();
    seen.clear();
    CRipStatusThread::SetTrapping(true);
    CRipStatusThread::InputBegin("job.ps", "Film 2400", false);
    CRipStatusThread::InputProgress(4096, 0);
    CRipStatusThread::InputPercent(40);
    CRipStatusThread::InputEnd();
    CRipStatusThread::SetJobTrapping(false);  // stored only
    CRipStatusThread::RenderProgress(3, 10);
    CRipStatusThread::RenderEnd();
    CRipStatusThread::OutputBegin("job.ps (M)", "Imager 1");
    CRipStatusThread::OutputProgress(5, 9);
    CRipStatusThread::OutputEnd();
    CRipStatusThread::ToggleWindow();
    loop.pump();
    // Pairs of id and wparam. Twelve calls give eleven messages, because SetJobTrapping posts
    // none.
    const std::vector<std::pair<uint32_t, uintptr_t>> expected = {
        {WM_RIPSTATUS_TRAPPING, 1},        {WM_RIPSTATUS_INPUT_BEGIN, 0},    {WM_RIPSTATUS_INPUT_PROGRESS, 4096},
        {WM_RIPSTATUS_INPUT_PERCENT, 40},  {WM_RIPSTATUS_INPUT_END, 0},      {WM_RIPSTATUS_RENDER_PROGRESS, 3},
        {WM_RIPSTATUS_RENDER_END, 0},      {WM_RIPSTATUS_OUTPUT_BEGIN, 0},   {WM_RIPSTATUS_OUTPUT_PROGRESS, 5},
        {WM_RIPSTATUS_OUTPUT_END, 0},      {WM_RIPSTATUS_TOGGLE, 0}};
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(seen[i], expected[i]) << i;
    // Index 5 is RENDER_PROGRESS (3 of 10) and index 8 is OUTPUT_PROGRESS (5 of 9); the total
    // travels in lparam, which the pair comparison skips.
    EXPECT_EQ(seen[5].lparam, 10);
    EXPECT_EQ(seen[8].lparam, 9);
    const RipStatusTexts& texts = seen.back().texts;
    EXPECT_EQ(texts.inputJobName, "job.ps");
    EXPECT_EQ(texts.setupName, "Film 2400");
    EXPECT_FALSE(texts.inputSizeGiven);
    EXPECT_TRUE(texts.inputActive);
    EXPECT_FALSE(texts.jobInterpreted);
    EXPECT_EQ(texts.outputPageName, "job.ps (M)");
    EXPECT_EQ(texts.outputDeviceName, "Imager 1");

    // `inputActive` was still set after the previous job's InputEnd; beginning the next job clears
    // it.
    CRipStatusThread::InputBegin("next", "", true);
    loop.pump();
    EXPECT_FALSE(seen.back().texts.inputActive);
}

TEST_F(RipStatusThreadTest, TheLatestStoredTextIsWhatTheWindowReads)
{
    StartWithWindow();
    CRipStatusThread::SetInputJobName("first");
    CRipStatusThread::SetInputJobName("second");
    CRipStatusThread::SetInputJobName("second");  // posts, changes nothing
    loop.pump();
    // Nothing was pumped before the three names were set, so the two starting flag messages are
    // still at the front: 5 seen, 3 left.
    seen.erase(seen.begin(), seen.begin() + 2);
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
        EXPECT_EQ(s.id, WM_RIPSTATUS_INPUT_NAME);
        EXPECT_EQ(s.texts.inputJobName, "second");
    }
}

TEST_F(RipStatusThreadTest, SendsWaitForTheWindowFromAnyThread)
{
    StartWithWindow();
    loop.pump();
    seen.clear();
    CRipStatusThread::RenderBegin("page 1", "Magenta");  // the window's own thread: at once
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "page 1");
    EXPECT_EQ(seen[0].second, "Magenta");

    std::thread other([] {
        CRipStatusThread::RenderBegin("page 2", "PANTONE 185 C");
        CRipStatusThread::UpdateShowStatusCmd(nullptr);
    });
    // Must come before the join: the other thread is blocked in its send until this thread pumps,
    // so joining first would hang. The count of 3 includes the message already seen from this
    // thread.
    EXPECT_TRUE(PumpUntil(3));
    other.join();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].first, "page 2");
    EXPECT_EQ(seen[1].second, "PANTONE 185 C");
    EXPECT_EQ(seen[2].id, WM_RIPSTATUS_UPDATE_CMD);
}

TEST_F(RipStatusThreadTest, TheHostsAbortResetsAndTheEndOfDataEndsTheJob)
{
    test::FakePSIHost host;
    // The listener goes before its host.
    struct StopFirst {
        // Runs at the end of the test body, also when an ASSERT returns early, and before `host`
        // is destroyed because it is declared after it. The Stop in TearDown would come only after
        // the host is gone.
        ~StopFirst() { CRipStatusThread::Stop(); }
    } stopFirst;
    StartWithWindow();
    loop.pump();
    seen.clear();
    ASSERT_EQ(host.StartInterpreter({nullptr, 1 << 20}, nullptr, nullptr), 1);
    // Drops the calls recorded so far, so that the wait below ends on the job's own call and not
    // on one left from starting.
    host.TakeCalls();
    using Event = test::FakePSIHost::Event;
    // The external call signals that the job is running; the job then stays in its wait until
    // AbortJob.
    host.SubmitJob({"job", 1, {{Event::EXT_CALL, "started", "null", {}}, {Event::WAIT_FOR_ABORT, {}, {}, {}}}});
    // Abort once the job runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.TakeCalls().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    host.AbortJob();
    EXPECT_TRUE(PumpUntil(2));
    ASSERT_GE(seen.size(), 2u);
    // The order matters: the reset is reported before the end of the job.
    EXPECT_EQ(seen[0].id, WM_RIPSTATUS_RESET);
    EXPECT_EQ(seen[1].id, WM_RIPSTATUS_JOB_END);
    EXPECT_TRUE(host.WaitIdle());
    host.StopInterpreter();
}

}  // namespace
}  // namespace vq::shell
