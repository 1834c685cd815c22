/*
 * Checks the order of CLockedPtrQueue on one thread, then that four producers and one consumer
 * working at once lose no pointer. The queue stores bare pointers and does not own what they point
 * to.
 */
#include "shell/base/locked_ptr_queue.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace vq::shell {
namespace {

TEST(LockedPtrQueue, HeadsComeFirstLastFirstThenTailsInOrder)
{
    int items[6];
    CLockedPtrQueue queue;
    // Null is refused with 0, since RemoveHead answers null for an empty queue.
    EXPECT_EQ(queue.AddTail(nullptr), 0);
    EXPECT_EQ(queue.AddHead(nullptr), 0);
    EXPECT_EQ(queue.GetCount(), 0);
    EXPECT_EQ(queue.RemoveHead(), nullptr);

    EXPECT_EQ(queue.AddTail(&items[0]), 1);
    EXPECT_EQ(queue.AddTail(&items[1]), 1);
    EXPECT_EQ(queue.AddHead(&items[2]), 1);
    EXPECT_EQ(queue.AddHead(&items[3]), 1);
    EXPECT_EQ(queue.AddTail(&items[4]), 1);
    EXPECT_EQ(queue.GetCount(), 5);
    // Tails give 0 1, the two heads make it 3 2 0 1, and the last tail adds 4 at the end.
    for (int expected : {3, 2, 0, 1, 4})
        EXPECT_EQ(queue.RemoveHead(), &items[expected]);
    EXPECT_EQ(queue.GetCount(), 0);

    // Left in the queue at its end: the nodes go, the pointers stay the caller's.
    queue.AddTail(&items[5]);
}

TEST(LockedPtrQueue, ThreadsLoseNothing)
{
    constexpr int kPerThread = 2000;
    std::vector<int> values(4 * kPerThread);
    CLockedPtrQueue queue;
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread has its own range, thread 1 taking 2000 to 3999, so the pointers are
                // distinct and the set's size counts them exactly.
                int* p = &values[static_cast<size_t>(t * kPerThread + i)];
                (i % 2 ? queue.AddHead(p) : queue.AddTail(p));
            }
        });
    std::set<void*> taken;
    std::thread consumer([&] {
        // The consumer polls until it has everything, so a lost pointer would show as a hang, not
        // as a failed check.
        while (taken.size() < values.size())
            if (void* p = queue.RemoveHead())
                taken.insert(p);
    });
    for (auto& t : producers)
        t.join();
    consumer.join();
    EXPECT_EQ(taken.size(), values.size());
    EXPECT_EQ(queue.GetCount(), 0);
}

}  // namespace
}  // namespace vq::shell
