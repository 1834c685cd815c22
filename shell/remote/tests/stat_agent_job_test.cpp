/*
 * Checks how a status job reports its start and end to a status agent, alone and as a member of a
 * device's group. A recording agent turns each report into a line of text, and take() hands over
 * the lines so far and empties the list, so each comparison covers only the calls since the last
 * take(). A member reports to its own agent and also updates its group, which tells its agent when
 * the device becomes busy or idle.
 */
#include "shell/remote/stat_agent_job.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/remote/tests/recording_stat_agent.h"

namespace vq::shell {
namespace {

using Events = std::vector<std::string>;

// Any non-null address stands for the status manager's device record.
DevRec* const kDevice = reinterpret_cast<DevRec*>(0x1000);

// Jobs are reference counted and start with one reference, so the pointer gives that one up
// instead of deleting the job, which a member may still hold.
struct Released {
    void operator()(CStatAgentJob* job) const { job->Release(); }
};
using JobPtr = std::unique_ptr<CStatAgentJob, Released>;

TEST(StatAgentJob, StartAndEndAreReportedOnce)
{
    test::RecordingStatAgent agent;
    JobPtr job(new CStatAgentJob(nullptr, &agent, kDevice));

    EXPECT_EQ(job->End(0, u""), 1);  // not started
    EXPECT_EQ(job->Start(u"page1", u"job 7", 2, u"Black"), 0);
    // A second Start while the job runs changes nothing: the name stays "page1" and no event is
    // added.
    EXPECT_EQ(job->Start(u"page2", u"job 8", 3, u"Cyan"), 1);
    EXPECT_EQ(job->GetJobName(), u"page1");
    EXPECT_EQ(job->End(0, u""), 0);
    EXPECT_EQ(job->End(0, u""), 1);
    EXPECT_EQ(agent.take(), (Events{"Fx 3 0 @dev", "Job 'page1' @dev 'job 7' 2 'Black'", "FxMsg 1 0 '' @dev"}));
}

TEST(StatAgentJob, EndCodeChoosesSuccessOrFailure)
{
    struct Case {
        int32_t code;
        std::u16string message;
        std::string event;
    };
    // Zero gives event 1, other codes event 2 with the code and message. A negative code is a
    // failure like a positive one and is printed with its sign.
    const Case cases[] = {
        {0, u"", "FxMsg 1 0 '' @dev"},
        {5, u"Copy p error: disk full", "FxMsg 2 5 'Copy p error: disk full' @dev"},
        {-2147024784, u"x", "FxMsg 2 -2147024784 'x' @dev"},
    };
    for (const Case& c : cases) {
        test::RecordingStatAgent agent;
        JobPtr job(new CStatAgentJob(nullptr, &agent, kDevice));
        job->Start(u"p", u"", 0, u"");
        // Drops the events of Start, so that the next take() holds the one from End alone.
        agent.take();
        EXPECT_EQ(job->End(c.code, c.message), 0);
        EXPECT_EQ(agent.take(), Events{c.event});
        EXPECT_EQ(job->GetEndCode(), c.code);
        EXPECT_EQ(job->GetEndMessage(), c.message);
    }
}

TEST(StatAgentJob, WithoutAgentOrDeviceStateIsKeptButNothingReported)
{
    test::RecordingStatAgent agent;
    JobPtr no_device(new CStatAgentJob(nullptr, &agent, nullptr));
    JobPtr no_agent(new CStatAgentJob(nullptr, nullptr, kDevice));
    for (CStatAgentJob* job : {no_device.get(), no_agent.get()}) {
        // Here 1 means that nothing was reported, not that the start was refused: the job runs and
        // keeps its texts.
        EXPECT_EQ(job->Start(u"p", u"second", 4, u"third"), 1);
        EXPECT_TRUE(job->IsStarted());
        EXPECT_EQ(job->GetSecondText(), u"second");
        EXPECT_EQ(job->GetThirdText(), u"third");
        // The return value is 1 as for the first Start, so only the unchanged name shows that this
        // one was ignored.
        EXPECT_EQ(job->Start(u"q", u"", 0, u""), 1);
        EXPECT_EQ(job->GetJobName(), u"p");
        EXPECT_EQ(job->End(3, u"m"), 1);
        EXPECT_FALSE(job->IsStarted());
        EXPECT_EQ(job->GetEndCode(), 3);
    }
    EXPECT_TRUE(agent.take().empty());
}

// The agents are declared before the jobs and so outlive them, as the jobs hold plain pointers to
// them.
class Group : public ::testing::Test {
protected:
    test::RecordingStatAgent device_agent;  // what the device's group reports
    test::RecordingStatAgent member_agent;  // what the members report of themselves
    JobPtr group{new CStatAgentJob(nullptr, &device_agent, kDevice)};
    JobPtr copying{new CStatAgentJob(group.get(), &member_agent, kDevice)};
    JobPtr rotating{new CStatAgentJob(group.get(), &member_agent, kDevice)};
};

TEST_F(Group, BusyFromTheFirstStartToTheLastEnd)
{
    // The first start reports busy and then the job; the second adds only its job, as the device
    // is busy already.
    copying->Start(u"a", u"job 1", 1, u"Black");
    rotating->Start(u"b", u"job 2", 2, u"Cyan");
    EXPECT_EQ(device_agent.take(),
              (Events{"Fx 3 0 @dev", "Job 'a' @dev 'job 1' 1 'Black'", "Job 'b' @dev 'job 2' 2 'Cyan'"}));

    copying->End(0, u"");  // the rotation still runs: a job event, not idle
    EXPECT_EQ(device_agent.take(), Events{"Job 'a' @dev 'job 1' 1 'Black'"});

    // The device just goes idle: the failure code 7 appears only in the member's own report.
    rotating->End(7, u"failed");
    EXPECT_EQ(device_agent.take(), Events{"Fx 1 0 @dev"});

    copying->Start(u"c", u"job 3", 3, u"");  // busy again after idle
    EXPECT_EQ(device_agent.take(), (Events{"Fx 3 0 @dev", "Job 'c' @dev 'job 3' 3 ''"}));
    // Each member reports its own starts and ends as well.
    EXPECT_EQ(member_agent.take(),
              (Events{"Fx 3 0 @dev", "Job 'a' @dev 'job 1' 1 'Black'", "Fx 3 0 @dev", "Job 'b' @dev 'job 2' 2 'Cyan'",
                      "FxMsg 1 0 '' @dev", "FxMsg 2 7 'failed' @dev", "Fx 3 0 @dev", "Job 'c' @dev 'job 3' 3 ''"}));
}

TEST_F(Group, TheGroupItselfCountsAsRunning)
{
    // The group's own job is running throughout, yet the member's start still reports busy and its
    // end reports idle.
    group->Start(u"device job", u"", 0, u"");
    device_agent.take();
    copying->Start(u"a", u"", 0, u"");
    copying->End(0, u"");
    // The group's own job is not a member: the members' walk finds none running.
    EXPECT_EQ(device_agent.take(), (Events{"Fx 3 0 @dev", "Job 'a' @dev '' 0 ''", "Fx 1 0 @dev"}));
    // Given itself, the group does find its own running job, and reports busy again under that
    // job's name.
    group->UpdateGroup(group.get());
    EXPECT_EQ(device_agent.take(), (Events{"Fx 3 0 @dev", "Job 'device job' @dev '' 0 ''"}));
}

// The order in which the threads mix varies, so only the last event is checked. It is idle only if
// counting the running members and reporting the outcome happen as one step; otherwise a late busy
// report could follow the final idle one.
TEST_F(Group, MembersOnSeveralThreadsLeaveTheDeviceIdle)
{
    auto run = [](CStatAgentJob* job) {
        for (int i = 0; i < 200; ++i) {
            job->Start(u"p", u"", static_cast<uint32_t>(i), u"");
            job->End(0, u"");
        }
    };
    std::thread a(run, copying.get());
    std::thread b(run, rotating.get());
    a.join();
    b.join();
    const Events events = device_agent.take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "Fx 1 0 @dev");
}

TEST(StatAgentJob, MembersKeepTheirGroupAlive)
{
    test::RecordingStatAgent agent;
    // Plain pointers, because the test checks the count that each Release returns.
    auto* group = new CStatAgentJob(nullptr, &agent, kDevice);
    // The member has neither agent nor device, so whatever is recorded below comes from the group.
    auto* member = new CStatAgentJob(group, nullptr, nullptr);
    EXPECT_EQ(group->Release(), 1);  // the member's reference remains
    EXPECT_EQ(member->AddRef(), 2);
    EXPECT_EQ(member->Release(), 1);
    // The creator's reference to the group is gone by now; the report shows that the member's own
    // keeps it usable.
    member->Start(u"p", u"", 0, u"");
    EXPECT_EQ(agent.take(), (Events{"Fx 3 0 @dev", "Job 'p' @dev '' 0 ''"}));
    EXPECT_EQ(member->Release(), 0);  // frees the group too; ASan sees any leak or stale use
}

}  // namespace
}  // namespace vq::shell
