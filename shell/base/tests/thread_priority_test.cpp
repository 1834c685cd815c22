/*
 * Checks the priority given to each thread role and what InterpreterThreadStart does to a real
 * thread. The first test compares the role table with expected levels; the second runs one
 * short-lived thread per case, which records its nice value and COM apartment in a Seen that is
 * read only after the join.
 */
#include "shell/base/thread_priority.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/com/com_module.h"
#include "platform/sync.h"

namespace vq::shell {
namespace {

TEST(ThreadPriority, TheRoleTableByColumn)
{
    // Each row: normal, high, normal with the buffered device, high with it.
    const int expected[9][4] = {
        {1, 1, 1, 1},     {-1, -2, -1, -2}, {-1, -2, -1, -2}, {0, -1, -1, -1}, {2, 1, 2, 1},
        {-15, -15, -1, -2}, {-15, -15, 1, 0}, {-1, -2, -1, -2}, {-1, -2, -1, -2},
    };
    // The column number carries the two flags: bit 0 is the second argument, bit 1 the buffered
    // device. Role 5 in column 2 is therefore called with (false, true) and must give -1.
    for (int role = 0; role < 9; ++role)
        for (int column = 0; column < 4; ++column)
            EXPECT_EQ(ThreadPriorityForRole(role, column & 1, column & 2), expected[role][column])
                << "role " << role << " column " << column;
    // Roles just outside the table on either side, and far outside, give the normal level 0.
    for (int role : {-1, 9, 100})
        for (bool buffered : {false, true})
            EXPECT_EQ(ThreadPriorityForRole(role, true, buffered), 0);
    EXPECT_EQ(ThreadPriorityForRole(THREAD_ROLE_BUFFERED_OUTPUT, false, false), platform::THREAD_PRIORITY_IDLE);
}

class Frame : public ThreadPriorityOwner {
public:
    // With both flags false this answers from the table's first column: -1 for role 2 and 0 for
    // role 3.
    int GetThreadPriority(int role) const override { return ThreadPriorityForRole(role, false, false); }
};

struct Seen {
    int nice = 0;
    bool mta = false;
};

Seen RunInterpreterThread(ThreadPriorityOwner* frame, int kind)
{
    Seen seen;
    std::thread([&] {
        InterpreterThreadStart(frame, kind);
        // On Linux the nice value belongs to the thread, so it is asked for by thread id, from
        // inside the thread.
        seen.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        seen.mta = platform::current_apartment() == platform::COINIT_MULTITHREADED;
        // COM is ended on the thread that entered it, and only where the multithreaded apartment
        // was in fact entered.
        if (seen.mta)
            platform::co_uninitialize();
    }).join();
    return seen;
}

TEST(ThreadPriority, InterpreterThreadsTakeTheirRoles)
{
    Frame frame;
    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));

    Seen kind0 = RunInterpreterThread(&frame, 0);
    EXPECT_TRUE(kind0.mta);
    Seen kind1 = RunInterpreterThread(&frame, 1);
    EXPECT_FALSE(kind1.mta);
    Seen withoutFrame = RunInterpreterThread(nullptr, 0);
    EXPECT_TRUE(withoutFrame.mta);
    Seen otherKind = RunInterpreterThread(&frame, 2);
    EXPECT_FALSE(otherKind.mta);
    // A new thread inherits its creator's nice value, so a thread whose priority was left alone
    // shows `base`. That holds at any starting level, which is why these two checks come before
    // the skip.
    EXPECT_EQ(withoutFrame.nice, base);
    EXPECT_EQ(otherKind.nice, base);
    if (base != 0)
        GTEST_SKIP() << "the test runs at nice " << base << "; the roles' levels are relative to normal";
    EXPECT_EQ(kind0.nice, platform::nice_for_thread_priority(platform::THREAD_PRIORITY_BELOW_NORMAL));  // role 2
    EXPECT_EQ(kind1.nice, 0);                                                                      // role 3
}

}  // namespace
}  // namespace vq::shell
