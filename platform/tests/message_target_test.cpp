#include "platform/message_target.h"

#include "platform/sync.h"
#include "platform/tests/test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace vq::platform;
using namespace std::chrono_literals;

namespace {

// Counts its own destruction, to prove a posted record is released exactly once.
struct Tracked {
    explicit Tracked(std::atomic<int>& deaths) : deaths(&deaths) {}
    Tracked(Tracked&& other) noexcept : deaths(std::exchange(other.deaths, nullptr)) {}
    ~Tracked()
    {
        if (deaths)
            ++*deaths;
    }
    std::atomic<int>* deaths;
};

}  // namespace

TEST(MessageTarget, SendRunsOnTheOwnerThreadAndReturnsTheResult)
{
    MessageThread owner;
    std::thread::id handled_on;
    MessageTarget target(owner.loop(), [&](Message& m) -> intptr_t {
        handled_on = std::this_thread::get_id();
        return static_cast<intptr_t>(m.wparam) + m.lparam;
    });

    auto result = target.send(WM_USER + 5, 40, 2);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 42);
    EXPECT_NE(handled_on, std::this_thread::get_id());

    // Sent from a thread that owns no loop: served the same way.
    std::optional<intptr_t> from_worker;
    std::thread([&] { from_worker = target.send(WM_USER + 6, 1, 1); }).join();
    EXPECT_EQ(from_worker, 2);
}

TEST(MessageTarget, SendOnTheOwnerThreadCallsTheHandlerDirectly)
{
    ThreadMessageLoop loop;
    int calls = 0;
    MessageTarget target(loop, [&](Message&) -> intptr_t { return ++calls; });
    EXPECT_EQ(target.send(WM_USER), 1);
    EXPECT_EQ(loop.pump(), 0u) << "nothing was queued";
}

TEST(MessageTarget, TwoThreadsThatSendToEachOtherBothGetTheirAnswers)
{
    // A's handler sends to B and B's handler sends back to A: each thread, while
    // blocked in its send, must serve the send addressed to it.
    MessageThread a, b;
    std::unique_ptr<MessageTarget> target_a, target_b;
    target_a = std::make_unique<MessageTarget>(a.loop(), [&](Message& m) -> intptr_t {
        if (m.id == WM_USER + 1)  // started from the test: ask B, which asks A back
            return target_b->send(WM_USER + 2).value_or(-1) + 1;
        return 100;  // B's question
    });
    target_b = std::make_unique<MessageTarget>(b.loop(), [&](Message&) -> intptr_t {
        return target_a->send(WM_USER + 3).value_or(-1) + 10;
    });

    std::optional<intptr_t> answer;
    std::thread starter([&] { answer = target_a->send(WM_USER + 1); });
    starter.join();
    EXPECT_EQ(answer, 111);

    // Both directions at once, from the loops' own threads.
    std::atomic<intptr_t> from_a{0}, from_b{0};
    MessageTarget ping_a(a.loop(), [&](Message& m) -> intptr_t {
        if (m.id == WM_USER + 7)
            from_a = target_b->send(WM_USER + 9).value_or(-1);
        return 1;
    });
    MessageTarget ping_b(b.loop(), [&](Message& m) -> intptr_t {
        if (m.id == WM_USER + 8)
            from_b = ping_a.send(WM_USER + 9).value_or(-1);
        return 2;
    });
    ASSERT_TRUE(ping_a.post(WM_USER + 7));
    ASSERT_TRUE(ping_b.post(WM_USER + 8));
    EXPECT_TRUE(test::wait_until([&] { return from_a != 0 && from_b != 0; }, 20s));
    EXPECT_EQ(from_b.load(), 1);
    EXPECT_NE(from_a.load(), 0);
    a.stop();
    b.stop();
}

TEST(MessageTarget, SendToAStoppedLoopFailsAtOnce)
{
    MessageThread owner;
    MessageTarget target(owner.loop(), [](Message&) -> intptr_t { return 1; });
    owner.stop();
    const uint64_t start = tick_count64();
    EXPECT_FALSE(target.send(WM_USER).has_value());
    EXPECT_FALSE(target.post(WM_USER));
    EXPECT_LT(tick_count64() - start, 1000u);
}

TEST(MessageTarget, SendWaitingWhenTheLoopEndsFails)
{
    ThreadMessageLoop* loop_ptr = nullptr;
    Event ready(true, false);
    Event finish(true, false);
    std::thread owner([&] {
        ThreadMessageLoop loop;
        loop_ptr = &loop;
        ready.set();
        wait_for_single_object(finish, 5000);  // never dispatches
    });
    wait_for_single_object(ready, 5000);
    MessageTarget* target = nullptr;
    MessageTarget t(*loop_ptr);
    target = &t;
    std::optional<intptr_t> result = 7;
    std::thread sender([&] { result = target->send(WM_USER); });
    // The send must be waiting before the loop goes, or the test proves nothing.
    const uint64_t start = tick_count64();
    while (loop_ptr->pending_sends() == 0 && tick_count64() - start < 5000)
        std::this_thread::yield();
    EXPECT_EQ(loop_ptr->pending_sends(), 1u);
    finish.set();  // the loop object is destroyed without handling the send
    owner.join();
    sender.join();
    EXPECT_FALSE(result.has_value());
}

TEST(MessageTarget, PostedRecordIsReleasedExactlyOnce)
{
    std::atomic<int> deaths{0};
    {
        ThreadMessageLoop loop;
        int seen = 0;
        MessageTarget target(loop, [&](Message& m) -> intptr_t {
            if (m.record_as<Tracked>())
                ++seen;
            return 0;
        });
        ASSERT_TRUE(target.post(WM_USER + 1, 0, 0, make_record<Tracked>(deaths)));
        EXPECT_EQ(deaths.load(), 0) << "the queue owns the record until it is handled";
        EXPECT_EQ(loop.pump(), 1u);
        EXPECT_EQ(seen, 1);
        EXPECT_EQ(deaths.load(), 1);

        // Still queued when the loop ends: released by the loop, once.
        ASSERT_TRUE(target.post(WM_USER + 2, 0, 0, make_record<Tracked>(deaths)));
        loop.end();
        EXPECT_EQ(deaths.load(), 2);
        // Refused after the end: released by the refused call.
        EXPECT_FALSE(target.post(WM_USER + 3, 0, 0, make_record<Tracked>(deaths)));
        EXPECT_EQ(deaths.load(), 3);
    }
    EXPECT_EQ(deaths.load(), 3);
}

TEST(MessageTarget, HandlerMayKeepTheRecord)
{
    std::atomic<int> deaths{0};
    ThreadMessageLoop loop;
    std::unique_ptr<MessageRecord> kept;
    MessageTarget target(loop, [&](Message& m) -> intptr_t {
        kept = std::move(m.record);
        return 0;
    });
    target.post(WM_USER, 0, 0, make_record<Tracked>(deaths));
    loop.pump();
    EXPECT_EQ(deaths.load(), 0);
    kept.reset();
    EXPECT_EQ(deaths.load(), 1);
}

TEST(MessageTarget, PostsArriveInOrderAndDestroyingTheTargetDropsItsOwn)
{
    std::atomic<int> deaths{0};
    ThreadMessageLoop loop;
    std::vector<uint32_t> order;
    MessageTarget keeper(loop, [&](Message& m) -> intptr_t {
        order.push_back(m.id);
        return 0;
    });
    auto doomed = std::make_unique<MessageTarget>(loop, [&](Message&) -> intptr_t {
        ADD_FAILURE() << "a destroyed target received a message";
        return 0;
    });
    keeper.post(WM_USER + 1);
    doomed->post(WM_USER + 99, 0, 0, make_record<Tracked>(deaths));
    keeper.post(WM_USER + 2);
    doomed.reset();
    EXPECT_EQ(deaths.load(), 1);
    loop.pump();
    EXPECT_EQ(order, (std::vector<uint32_t>{WM_USER + 1, WM_USER + 2}));
}

TEST(ThreadMessageLoop, RunHandlesQueuedPostsBeforeQuitting)
{
    std::vector<int> seen;
    int code = -1;
    std::thread owner([&] {
        ThreadMessageLoop loop;
        MessageTarget target(loop, [&](Message& m) -> intptr_t {
            seen.push_back(static_cast<int>(m.wparam));
            return 0;
        });
        for (int i = 0; i < 3; ++i)
            target.post(WM_USER, static_cast<uintptr_t>(i));
        loop.quit(7);
        code = loop.run();
        EXPECT_TRUE(loop.ended());
    });
    owner.join();
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(code, 7);
}
