/*
 * Checks the Win32-style waits on events, semaphores and threads, and also thread priorities and
 * the recursive lock. Single and multiple waits are tried both as polls with a zero timeout and as
 * real blocking waits. Where a thread must already be blocked, the test polls waiter_count()
 * before it signals, so the outcome does not hang on scheduling. After a wait, the object's own
 * state is checked too, because a satisfied wait may consume the signal and a failed one must not.
 */
#include "platform/sync.h"

#include <atomic>
#include <gtest/gtest.h>

#include "platform/tests/test_support.h"

using namespace vq::platform;
using namespace std::chrono_literals;
using vq::platform::test::wait_until;

TEST(WaitForMultipleObjects, AnyReturnsIndexOfSignalledObject)
{
    // The first argument selects manual reset, the second the initial state. Manual reset matters
    // here: a satisfied wait leaves b and c set, so b has to be reset by hand before c, at index
    // 2, can win.
    Event a(true, false), b(true, false), c(true, false);
    b.set();
    c.set();
    // The lowest index wins when several are signalled, as on Win32.
    EXPECT_EQ(wait_for_multiple_objects({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 1);
    b.reset();
    EXPECT_EQ(wait_for_multiple_objects({&a, &b, &c}, false, 0), WAIT_OBJECT_0 + 2);
}

TEST(WaitForMultipleObjects, TimeoutReturns258AfterTheTimeout)
{
    Event a(false, false);
    Semaphore s(0, 4);
    const uint64_t start = tick_count64();
    // 258 is the value of WAIT_TIMEOUT, spelled out to pin the number itself.
    EXPECT_EQ(wait_for_multiple_objects({&a, &s}, false, 50), 258u);
    // Allows 5 ms less than the 50 asked for, so coarse clock ticks do not fail the test.
    EXPECT_GE(tick_count64() - start, 45u);
    EXPECT_EQ(wait_for_single_object(a, 0), WAIT_TIMEOUT);
}

TEST(WaitForMultipleObjects, WakesWhenAnObjectIsSignalledLater)
{
    Event a(false, false), b(false, false);
    Thread setter([&] {
        // Sets b only once the main thread is queued on both objects. Set any earlier, the wait
        // would find b signalled and return without ever having slept.
        if (wait_until([&] { return a.waiter_count() == 1 && b.waiter_count() == 1; }, 20s))
            b.set();
    });
    EXPECT_EQ(wait_for_multiple_objects({&a, &b}, false, 5000), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(b.is_set()) << "an auto-reset event is reset by the wait it satisfies";
}

TEST(WaitForMultipleObjects, AllWaitsForEveryObjectAndAcquiresAtOnce)
{
    Semaphore s(1, 2);
    Event e(false, false);
    // The semaphore could be taken but the event is not set, so the wait as a whole fails and the
    // count must stay 1.
    EXPECT_EQ(wait_for_multiple_objects({&s, &e}, true, 0), WAIT_TIMEOUT);
    EXPECT_EQ(s.count(), 1) << "a failed wait-all acquires nothing";

    Thread setter([&] {
        if (wait_until([&] { return e.waiter_count() == 1; }, 20s))
            e.set();
    });
    // Once the event is set, both are taken together: the semaphore goes from 1 to 0 and the
    // auto-reset event is cleared.
    EXPECT_EQ(wait_for_multiple_objects({&s, &e}, true, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(s.count(), 0);
    EXPECT_FALSE(e.is_set());
}

TEST(WaitForMultipleObjects, RefusesEmptyAndOversizedLists)
{
    EXPECT_EQ(wait_for_multiple_objects(std::span<WaitableObject* const>(), false, 0), WAIT_FAILED);
    std::vector<std::unique_ptr<Event>> events;
    std::vector<WaitableObject*> list;
    // One object more than the limit. All are set, so a list that was accepted would be satisfied
    // at once; WAIT_FAILED can then only come from the length.
    for (size_t i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i) {
        events.push_back(std::make_unique<Event>(true, true));
        list.push_back(events.back().get());
    }
    EXPECT_EQ(wait_for_multiple_objects(list, false, 0), WAIT_FAILED);
}

TEST(Event, AutoResetReleasesExactlyOneWaiter)
{
    Event e(false, false);
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<Thread>> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.push_back(std::make_unique<Thread>([&] {
            if (wait_for_single_object(e, 30000) == WAIT_OBJECT_0)
                ++released;
        }));
    // All four must be queued before the first set, or the waiter counts checked below would not
    // add up.
    ASSERT_TRUE(wait_until([&] { return e.waiter_count() == 4; }, 20s));
    // Each set lets exactly one through: the rest still wait, and the event is reset.
    for (int n = 1; n <= 4; ++n) {
        e.set();
        // Each release is awaited before the next set, because setting an event that is still set
        // has no further effect and one waiter would be left over. After the first round three
        // waiters remain, after the fourth none.
        ASSERT_TRUE(wait_until([&] { return released.load() == n; }, 20s));
        EXPECT_EQ(e.waiter_count(), static_cast<size_t>(4 - n));
        EXPECT_FALSE(e.is_set());
    }
    for (auto& t : waiters)
        t->join();
    EXPECT_EQ(released.load(), 4);
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet)
{
    Event e(true, false);
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<Thread>> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.push_back(std::make_unique<Thread>([&] {
            if (wait_for_single_object(e, 30000) == WAIT_OBJECT_0)
                ++released;
        }));
    ASSERT_TRUE(wait_until([&] { return e.waiter_count() == 4; }, 20s));
    e.set();
    // Each thread ends when its wait does, by signal or by timeout; the counter tells the two
    // apart, as only a signalled wait adds to it.
    for (auto& t : waiters)
        t->join();
    EXPECT_EQ(released.load(), 4);
    EXPECT_TRUE(e.is_set());
}

TEST(Semaphore, CountsAndRefusesReleasePastMaximum)
{
    Semaphore s(1, 3);
    int32_t previous = -1;
    // Raises the count from 1 to 3, the maximum, and hands back the count from before.
    EXPECT_TRUE(s.release(2, &previous));
    EXPECT_EQ(previous, 1);
    // 3 + 1 would exceed 3, so the release is refused and the count stays as it was. Exactly three
    // waits then succeed and the fourth times out.
    EXPECT_FALSE(s.release(1)) << "count would pass the maximum";
    EXPECT_EQ(s.count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(wait_for_single_object(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(wait_for_single_object(s, 0), WAIT_TIMEOUT);
}

TEST(Thread, IsSignalledWhenItsBodyReturns)
{
    Event go(true, false);
    // The body blocks on the event, which keeps the thread running, and so unsignalled, until the
    // test lets it go.
    Thread t([&] { wait_for_single_object(go, 60000); });
    ASSERT_TRUE(wait_until([&] { return go.waiter_count() == 1; }, 20s));  // the body runs
    EXPECT_EQ(wait_for_single_object(t, 0), WAIT_TIMEOUT);
    go.set();
    EXPECT_EQ(wait_for_single_object(t, 5000), WAIT_OBJECT_0);
    // Stays signalled, as a thread handle does.
    EXPECT_EQ(wait_for_single_object(t, 0), WAIT_OBJECT_0);
}

TEST(ThreadPriority, LevelsMapToNiceValuesInOrder)
{
    // Listed from lowest to highest priority. Nice values run the other way, so each must be
    // strictly below the one before; no two levels may share a value. With NORMAL fixed at 0, the
    // lower levels come out positive and the higher ones negative.
    const int levels[] = {THREAD_PRIORITY_IDLE,         THREAD_PRIORITY_LOWEST,  THREAD_PRIORITY_BELOW_NORMAL,
                          THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                          THREAD_PRIORITY_TIME_CRITICAL};
    for (size_t i = 1; i < std::size(levels); ++i)
        EXPECT_LT(nice_for_thread_priority(levels[i]), nice_for_thread_priority(levels[i - 1]));
    EXPECT_EQ(nice_for_thread_priority(THREAD_PRIORITY_NORMAL), 0);

    // Lowering is always allowed; it applies to this thread only.
    Thread t([] { EXPECT_TRUE(set_current_thread_priority(THREAD_PRIORITY_LOWEST)); });
}

TEST(CriticalSection, IsRecursive)
{
    CriticalSection cs;
    std::lock_guard outer(cs);
    // A second lock by the same thread must succeed; with a lock that is not recursive the test
    // would hang here.
    std::lock_guard inner(cs);
    // Starts as true, so only a refused try_lock can make the check pass. The attempt needs
    // another thread, since the owner could simply lock again.
    std::atomic<bool> other_got_it{true};
    Thread t([&] { other_got_it = cs.try_lock(); });
    t.join();
    EXPECT_FALSE(other_got_it.load());
}
