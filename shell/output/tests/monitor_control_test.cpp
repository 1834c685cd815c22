// The output monitor behind the workstation object: the job server's control calls on the
// monitor's own queues, the attachment whichever of the two is made first, and the
// statuses and completions of remote pages through their activity tokens.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "monitor_fixture.h"
#include "platform/com/bstr.h"
#include "platform/com/com_module.h"
#include "shell/base/shell_messages.h"
#include "shell/remote/rop_control.h"
#include "shell/remote/rop_workstation.h"
#include "testing/doubles/jobserver/job_server_objects.h"

namespace vq::shell::test {
namespace {

namespace p = vq::platform;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class MonitorControlTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        p::co_initialize_ex(nullptr, p::COINIT_MULTITHREADED);
    }
    void TearDown() override
    {
        MonitorTest::TearDown();
        p::co_uninitialize();
    }

    // The count the workstation answers for the queue bits; nullopt when it has no monitor.
    static std::optional<int32_t> Count(CoROPWorkstation& workstation, int32_t bits)
    {
        int32_t count = -1;
        if (workstation.QueueCount(bits, &count) != p::S_OK)
            return std::nullopt;
        return count;
    }

    // A page of job `job` put at the end of a queue, its file in dir/In; with `remote`, its
    // token reports to the recorder.
    uint32_t PutJob(int queue, const std::string& name, const std::string& job, bool remote = false)
    {
        delete NewPage(name, job);
        p::ComPtr<p::IUnknown> app, token;
        if (remote) {
            app = static_cast<IROPAppObject*>(new jobserver::AppObject(recorder, job, nullptr));
            token = static_cast<IActivityToken*>(new jobserver::ActivityToken(recorder, job, nullptr, app.get()));
        }
        auto* page = new Page(name, (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "setup", 0, -1, token.get(),
                              "");
        page->SetJobID(job);
        const uint32_t id = page->GetId();
        EXPECT_EQ(monitor->AddPageToQueue(queue, page, -1, true), 1);
        return id;
    }

    jobserver::JobRecorder recorder;
};

TEST_F(MonitorControlTest, TheWorkstationCountsRemovesAndEmptiesTheMonitorsQueues)
{
    CoROPWorkstation workstation{200ms, 50ms};
    Make();
    const uint32_t a1 = PutJob(QUEUE_ACTIVE, "a1.fax", "J1");
    const uint32_t a2 = PutJob(QUEUE_ACTIVE, "a2.fax", "J2");
    const uint32_t held = PutJob(QUEUE_HELD, "h1.fax", "J1");
    const uint32_t done = PutJob(QUEUE_COMPLETED, "c1.fax", "J3", true);
    const fs::path heldFile = PathOf(held), doneFile = PathOf(done), a1File = PathOf(a1);

    const struct {
        int32_t bits;
        int32_t count;
    } counts[] = {{0x01, 2}, {0x02, 1}, {0x04, 1}, {0x08, 0}, {0x0F, 4}, {0x00, 0}};
    for (const auto& c : counts)
        EXPECT_EQ(Count(workstation, c.bits), c.count) << "bits " << c.bits;

    // A job's pages go from every queue, its identifier matched without regard to case.
    p::BSTR job = p::bstr_from_ansi("j1");
    EXPECT_EQ(workstation.RemoveJob(job), p::S_OK);
    p::SysFreeString(job);
    EXPECT_EQ(Ids(QUEUE_ACTIVE), std::vector<uint32_t>{a2});
    EXPECT_EQ(ListIds("Active"), std::vector<uint32_t>{a2});
    EXPECT_TRUE(Ids(QUEUE_HELD).empty());
    EXPECT_FALSE(fs::exists(heldFile));
    EXPECT_FALSE(fs::exists(a1File));

    // Emptying Completed deletes its files and completes the remote job it held.
    EXPECT_EQ(workstation.FlushQueue(0x04), p::S_OK);
    EXPECT_TRUE(Ids(QUEUE_COMPLETED).empty());
    EXPECT_TRUE(ListIds("Completed").empty());
    EXPECT_FALSE(fs::exists(doneFile));
    EXPECT_EQ(recorder.Take(), (Lines{R"({"job":"J3","status":106,"text":"JobCancelled"})",
                                      R"({"job":"J3","complete":"0x00000001"})"}));
    EXPECT_EQ(Count(workstation, 0x0F), 1);

    // Job status: a job still queued answers with its identifier; an unknown one not at all.
    p::BSTR queued = p::bstr_from_ansi("J2");
    p::IDispatch* map = nullptr;
    EXPECT_EQ(workstation.JobStatus(queued, &map), p::S_OK);
    p::SysFreeString(queued);
    ASSERT_NE(map, nullptr);
    map->Release();
    p::BSTR unknown = p::bstr_from_ansi("nobody");
    map = nullptr;
    EXPECT_EQ(workstation.JobStatus(unknown, &map), p::S_FALSE);
    EXPECT_EQ(map, nullptr);
    p::SysFreeString(unknown);

    monitor.reset();
    EXPECT_EQ(Count(workstation, 0x0F), std::nullopt);
}

// The server's pings show activity on the monitor's window; the watchdog takes it back.
TEST_F(MonitorControlTest, PingsAndTheWatchdogMoveTheShownServerState)
{
    CoROPWorkstation workstation{200ms, 50ms};
    TestMonitor& m = Make();
    m.SetRopMode(true);
    m.SetServerState(1);
    EXPECT_EQ(m.GetControl().GetServerState(), 1);
    EXPECT_EQ(workstation.Ping(), p::S_OK);
    EXPECT_EQ(m.m_nServerState, 2);
    EXPECT_EQ(m.Control(IDC_SERVER_ICON).value, IDI_SERVER_ACTIVITY);
    ASSERT_EQ(m.GetControl().GetWatchdogTimer(), kWatchdogTimerId);
    m.OnActivityTimer();  // not due yet
    EXPECT_EQ(m.m_nServerState, 2);
    m.GetControl().OnTimer(kWatchdogTimerId);
    EXPECT_EQ(m.m_nServerState, 1);
    EXPECT_EQ(m.Control(IDC_SERVER_ICON).value, IDI_SERVER_CONNECTED);
}

// A ping comes on the server's call thread: the window shows it at its next tick, on its
// own thread.
TEST_F(MonitorControlTest, APingFromTheServersThreadShowsAtTheNextTick)
{
    CoROPWorkstation workstation{200ms, 50ms};
    TestMonitor& m = Make();
    m.SetRopMode(true);
    m.SetServerState(1);
    std::thread([&] { EXPECT_EQ(workstation.Ping(), p::S_OK); }).join();
    EXPECT_EQ(m.GetControl().GetServerState(), 2);
    EXPECT_EQ(m.Control(IDC_SERVER_ICON).value, IDI_SERVER_CONNECTED);
    m.OnActivityTimer();
    EXPECT_EQ(m.m_nServerState, 2);
    EXPECT_EQ(m.Control(IDC_SERVER_ICON).value, IDI_SERVER_ACTIVITY);
}

// The entity's state notice in ROP mode: leaving disconnects, enabled connects, disabled
// pauses output and tells the entity so.
TEST_F(MonitorControlTest, TheEntitysStateNoticeMovesTheConnection)
{
    const struct {
        const char* what;
        int before;
        int32_t entity;
        int after;
        int disabled;
    } cases[] = {
        {"leave", 1, kEntityLeave, 0, 0},
        {"enabled", 0, kEntityEnabled, 1, 0},
        {"disabled", 1, kEntityDisabled, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEntity entity;
        EntityFrame frame(&entity);
        TestMonitor& m = Make();
        m.SetMainFrame(&frame);
        m.SetRopMode(true);
        m.SetServerState(c.before);
        entity.state = c.entity;
        EXPECT_EQ(m.OnConfigChanged(CONFIG_CHANGED_OUTPUT_MONITOR), 1);
        EXPECT_EQ(m.m_nServerState, c.after);
        EXPECT_EQ(m.GetControl().GetServerState(), c.after);
        EXPECT_EQ(m.m_bDisableOutput, c.disabled);
        if (c.disabled) {
            ASSERT_FALSE(entity.states.empty());
            EXPECT_EQ(entity.states.back(), kEntityDisabled);
        }
        monitor.reset();
        EXPECT_EQ(entity.references, 1u);
    }
}

TEST_F(MonitorControlTest, TheMonitorAttachesWhicheverOfTheTwoComesFirst)
{
    for (const bool workstationFirst : {true, false}) {
        SCOPED_TRACE(workstationFirst ? "workstation first" : "monitor first");
        std::optional<CoROPWorkstation> workstation;
        if (workstationFirst)
            workstation.emplace(200ms, 50ms);
        Make();
        Put(QUEUE_ACTIVE, "a.fax");
        if (!workstationFirst)
            workstation.emplace(200ms, 50ms);
        EXPECT_EQ(Count(*workstation, 0x01), 1);
        monitor.reset();
        EXPECT_EQ(Count(*workstation, 0x01), std::nullopt);
        workstation.reset();
        // A workstation made after the monitor went finds none.
        CoROPWorkstation later{200ms, 50ms};
        EXPECT_EQ(Count(later, 0x01), std::nullopt);
        fs::remove_all(dir / "PageBuff");
    }
}

TEST_F(MonitorControlTest, ARemotePagesStatusAndCompletionReachItsToken)
{
    TestMonitor& m = Make();
    const uint32_t local = PutJob(QUEUE_ACTIVE, "local.fax", "L1");
    const uint32_t remote = PutJob(QUEUE_ACTIVE, "remote.fax", "R1", true);
    EXPECT_EQ(m.IsRemotePage(remote), 1);
    EXPECT_EQ(m.IsRemotePage(local), 0);
    EXPECT_EQ(m.IsRemotePage(0xDEAD), 0);

    m.SetPageJobStatus(remote, 105, "Imaging");
    m.SetPageJobStatus(local, 105, "Imaging");
    m.SetRemoteJobComplete(remote, 0);
    EXPECT_EQ(recorder.Take(), (Lines{R"({"job":"R1","status":105,"text":"Imaging"})",
                                      R"({"job":"R1","complete":"0x00000000"})"}));
    // The page keeps its place; its job is over, so it is remote no more.
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (std::vector<uint32_t>{local, remote}));
    EXPECT_EQ(m.IsRemotePage(remote), 0);
    JobHistoryRecord record;
    ASSERT_NE(m.GetJobHistory().GetJob("R1", record), 0);
    EXPECT_EQ(record.status, 105);
    EXPECT_EQ(record.completionCode, 0);
}

}  // namespace
}  // namespace vq::shell::test
