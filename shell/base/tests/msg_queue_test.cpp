/*
 * Checks a line queue shared between threads and a string list that is copied in and out. The
 * queue is filled at the tail and emptied at the head, first on one thread and then with four
 * producers and one consumer running together. The list is replaced as a whole, and readers
 * receive copies they may change.
 */
#include "shell/base/msg_queue.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <thread>
#include <vector>

namespace vq::shell {
namespace {

TEST(MsgQueue, FirstInFirstOutAndAnEmptyQueue)
{
    CMsgQueue queue;
    std::string line = "stale";
    EXPECT_EQ(queue.RemoveHead(line), 0);
    // A failed removal also clears the output, so the old text cannot be taken for a line.
    EXPECT_EQ(line, "");
    EXPECT_EQ(queue.AddTail("one"), 1);
    // An empty line is a real entry. Only the return value tells it from an empty queue.
    EXPECT_EQ(queue.AddTail(""), 1);
    EXPECT_EQ(queue.AddTail("three"), 1);
    std::vector<std::string> out;
    while (queue.RemoveHead(line))
        out.push_back(line);
    EXPECT_EQ(out, (std::vector<std::string>{"one", "", "three"}));
    EXPECT_EQ(line, "");
}

TEST(MsgQueue, ProducersOnManyThreadsLoseNoLineAndKeepTheirOrder)
{
    CMsgQueue queue;
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&queue, t] {
            for (int i = 0; i < kLines; ++i)
                queue.AddTail(std::to_string(t) + ":" + std::to_string(i));
        });
    // Holds the next number expected from each producer. Lines of different producers may
    // interleave, but each producer's own must arrive as 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    int received = 0;
    std::string line;
    auto drain = [&] {
        while (queue.RemoveHead(line)) {
            const int t = std::stoi(line.substr(0, line.find(':')));
            EXPECT_EQ(std::stoi(line.substr(line.find(':') + 1)), next[t]++);
            ++received;
        }
    };
    // Half of the 8000 lines are taken while producers may still be adding, so both ends of the
    // queue are in use at once.
    while (received < kThreads * kLines / 2)
        drain();
    for (std::thread& p : producers)
        p.join();
    // After the joins nothing more can arrive, so an empty queue now means the end.
    drain();
    EXPECT_EQ(received, kThreads * kLines);
}

TEST(LockedStringList, SetAllReplacesAndGetAllAppendsCopies)
{
    CLockedStringList list;
    std::list<std::string> source = {"a", "b"};
    EXPECT_EQ(list.SetAll(source), 1);
    source.front() = "changed";
    EXPECT_EQ(list.SetAll({"x", "y", "z"}), 1);
    std::list<std::string> target = {"kept"};
    EXPECT_EQ(list.GetAll(target), 1);
    EXPECT_EQ(target, (std::list<std::string>{"kept", "x", "y", "z"}));
    // Changing the copy must not reach the list, which the second read confirms.
    target.back() = "mine";
    std::list<std::string> again;
    list.GetAll(again);
    EXPECT_EQ(again, (std::list<std::string>{"x", "y", "z"}));
}

}  // namespace
}  // namespace vq::shell
