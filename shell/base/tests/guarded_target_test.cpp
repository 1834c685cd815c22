#include "shell/base/guarded_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace vq::shell {
namespace {

// A window on a thread of its own, reached through a guarded target.
class GuardedTargetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OnWindowThread([this] {
            target = std::make_unique<platform::MessageTarget>(
                thread.loop(), GuardedTarget::Answering([this](platform::Message& m) -> intptr_t {
                    handled.push_back(m.id);
                    return intptr_t(m.wparam) * 2;
                }));
            guarded.Attach(target.get());
        });
    }
    void TearDown() override
    {
        OnWindowThread([this] { target.reset(); });
        thread.stop();
    }
    // Runs `f` on the window's thread and waits for it.
    void OnWindowThread(std::function<void()> f)
    {
        platform::MessageTarget runner(thread.loop(), [&](platform::Message&) {
            f();
            return intptr_t(0);
        });
        ASSERT_TRUE(runner.send(platform::WM_USER).has_value());
    }

    static constexpr uint32_t kBlock = platform::WM_USER + 50;
    platform::MessageThread thread;
    std::unique_ptr<platform::MessageTarget> target;
    GuardedTarget guarded;
    std::vector<uint32_t> handled;
    std::promise<void> release;
};

TEST_F(GuardedTargetTest, SendsFromOtherThreadsAreHandledInOrderWithPosts)
{
    EXPECT_TRUE(guarded.Post(platform::WM_USER + 1));
    EXPECT_EQ(guarded.Send(platform::WM_USER + 2, 21), 42);
    OnWindowThread([this] {
        // On the window's own thread a send runs at once.
        EXPECT_EQ(guarded.Send(platform::WM_USER + 3, 5), 10);
    });
    EXPECT_EQ(handled, (std::vector<uint32_t>{platform::WM_USER + 1, platform::WM_USER + 2, platform::WM_USER + 3}));
}

TEST_F(GuardedTargetTest, NothingReachesADetachedTarget)
{
    OnWindowThread([this] { guarded.Detach(); });
    EXPECT_FALSE(guarded.Attached());
    EXPECT_FALSE(guarded.Post(platform::WM_USER + 1));
    EXPECT_FALSE(guarded.Send(platform::WM_USER + 2).has_value());
    OnWindowThread([] {});
    EXPECT_TRUE(handled.empty());
}

TEST_F(GuardedTargetTest, ASendWhoseWindowGoesFirstAnswersNothing)
{
    // The window's thread is busy; when it is free again, the window goes before it
    // handles the send (or the send comes after it went): either way nothing answers.
    std::atomic<bool> sending{false};
    platform::MessageTarget blocker(thread.loop(), [&](platform::Message&) {
        release.get_future().wait();
        guarded.Detach();
        target.reset();
        return intptr_t(0);
    });
    ASSERT_TRUE(blocker.post(kBlock));
    std::optional<intptr_t> result = 1;
    std::thread sender([&] {
        sending = true;
        result = guarded.Send(platform::WM_USER + 2, 1);
    });
    while (!sending) {
    }
    release.set_value();
    sender.join();
    EXPECT_FALSE(result.has_value());
    OnWindowThread([] {});
    EXPECT_TRUE(handled.empty());
}

}  // namespace
}  // namespace vq::shell
