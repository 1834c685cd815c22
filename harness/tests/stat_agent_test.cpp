// The status agent against the status manager double run as a program of its own: what
// reaches the server, in which order, and what is dropped when the server refuses, fails
// or hangs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "stat_agent_fixture.h"

namespace vq::harness {
namespace {

using test::kHost;
using test::Queued;
using test::StatManagerTest;
namespace c = test::calls;

TEST(DevRecTest, FieldsAndExactNames)
{
    DevRec record(u"Imager", u"Recorder", u"Imager");
    record.SetToken(7);
    record.SetState(3);
    EXPECT_EQ(record.GetType(), u"Recorder");
    EXPECT_EQ(record.GetCat(), u"Imager");
    record.Init();
    EXPECT_EQ(record.GetToken(), 0);
    EXPECT_EQ(record.GetState(), 0);
    EXPECT_TRUE(record.IsName(u"Imager"));
    EXPECT_TRUE(record.IsName(std::u16string(u"Imager")));
    EXPECT_FALSE(record.IsName(u"imager"));
    EXPECT_FALSE(record.IsName(u"Imager "));
    EXPECT_FALSE(record.IsName(static_cast<const char16_t*>(nullptr)));
    DevRec blank;
    EXPECT_TRUE(blank.IsName(u""));
    EXPECT_EQ(blank.GetToken(), 0);
}

// Without a server (nothing answers on this computer), every connection attempt fails and
// the queue is dropped; what the callers see does not change.
TEST_F(StatManagerTest, DeviceRecordsAndEventsAsTheCallersSeeThem)
{
    StatAgent* agent = StatAgent::Create(u".");
    ASSERT_NE(agent, nullptr);
    agent_ = agent;
    EXPECT_EQ(StatAgent::Create(kHost), agent) << "one agent per process";
    EXPECT_FALSE(agent->IsConnected());

    DevRec* imager = agent->NewDev(u"Imager", u"Recorder", u"Imager");
    ASSERT_NE(imager, nullptr);
    EXPECT_EQ(agent->GetDevRec(u"Imager"), imager);
    EXPECT_EQ(agent->GetDevRec(u"imager"), nullptr);
    // Known names: the record as it is, nothing queued; a difference is traced.
    EXPECT_EQ(agent->NewDev("Imager", "Recorder", "Imager"), imager);
    EXPECT_EQ(agent->NewDev("Imager", "Proofer", "Imager"), imager);
    EXPECT_EQ(imager->GetType(), u"Recorder");
    // A record handed over for a known name is deleted and the known one registered again.
    EXPECT_EQ(agent->NewDev(new DevRec(u"Imager", u"Other", u"Other")), imager);
    auto* fresh = new DevRec(u"Proofer", u"Inkjet", u"Imager");
    EXPECT_EQ(agent->NewDev(fresh), fresh);

    EXPECT_EQ(agent->GetEvent(u"Nobody"), nullptr);
    EXPECT_EQ(agent->GetEvent(static_cast<DevRec*>(nullptr)), nullptr);
    StatEvent* blank = agent->GetEvent(u"Imager");
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(blank->device, imager);
    EXPECT_EQ(blank->type, StatEvent::kNone);
    blank->type = StatEvent::kProgress;
    blank->text = std::u16string(u"t");
    agent->QEvent(blank);
    agent->QEvtJob(u"Brochure", imager, u"HJ-7", 2, u"black");
    agent->QEvtFxMsg(4, 0x3123, "Lamp", imager);
    agent->QEvtSched(1, imager);
    agent->QEvtFx(2, 5, nullptr);  // queued, never traced here

    EXPECT_EQ(trace_->Queued(), (std::vector<std::string>{
                                    Queued("Imager", 0, 1, 0, 0),
                                    Queued("Imager", 0, 1, 0, 0),
                                    Queued("Proofer", 0, 1, 0, 0),
                                    Queued("Imager", 0, 4, 0, 0, "t"),
                                    Queued("Imager", 0, 2, 0, 2, "Brochure", "HJ-7", "black"),
                                    Queued("Imager", 0, 3, 4, 0x3123, "Lamp"),
                                    Queued("Imager", 0, 5, 1, 0),
                                }));
    auto worker = trace_->Worker();
    ASSERT_FALSE(worker.empty());
    EXPECT_EQ(worker[0], "StatAgent: Create worker thread on .");
    EXPECT_EQ(trace_->Count("StatAgent: Create worker thread"), 1u);
    EXPECT_EQ(trace_->Lines("StatAgent: NewDev"),
              (std::vector<std::string>{"StatAgent: NewDev name=Imager type=Proofer cat=Imager exists with different "
                                        "type or category (type=Recorder cat=Imager)"}));
    EXPECT_TRUE(trace_->WaitCount("StatAgent: Connection to host: . FAILED for error: 0x", 1));

    ASSERT_TRUE(DeleteAgent());
    EXPECT_EQ(trace_->Worker().back(), "StatAgent: Stopping");
    // Afterwards a new agent is made, on the host it was last given.
    agent_ = StatAgent::Create(static_cast<const char16_t*>(nullptr));
    ASSERT_NE(agent_, nullptr);
    EXPECT_EQ(agent_->GetDevRec(u"Imager"), nullptr);
    EXPECT_EQ(trace_->Count("StatAgent: Create worker thread on ."), 2u);
}

TEST_F(StatManagerTest, DeliversEveryKindOfEventInQueueOrder)
{
    StartAgentThenDouble();
    DevRec* imager = agent_->NewDev(u"Imager", u"Recorder", u"Imager");
    // The registration queued by NewDev, then the one every connection makes.
    ASSERT_TRUE(WaitCalls(3));
    EXPECT_TRUE(agent_->IsConnected());
    EXPECT_EQ(imager->GetToken(), 1);

    agent_->QEvtJob("Brochure", imager, "HJ-7", 2, "black");
    agent_->QEvtFxMsg(4, 0x3123, u"Lamp", imager);
    agent_->QEvtSched(1, imager);
    StatEvent* progress = agent_->GetEvent(imager);
    progress->type = StatEvent::kProgress;
    agent_->QEvent(progress);
    StatEvent* odd = agent_->GetEvent(u"Imager");
    odd->type = 9;
    agent_->QEvent(odd);
    agent_->QEvtFx(2, 5, nullptr);
    agent_->QEvtFx(1, 0, imager);
    ASSERT_TRUE(WaitCalls(7));
    ASSERT_TRUE(DeleteAgent());

    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           c::Client(1),
                           c::Device(1, "Imager", "Recorder", "Imager", 1),
                           c::Device(1, "Imager", "Recorder", "Imager", 1),
                           c::Job(1, "Brochure", "HJ-7", 2, "black"),
                           c::Fx(1, 4, 0x3123, "Lamp"),
                           c::Schedule(1, 1),
                           c::Fx(1, 1, 0),
                           c::Unregister(1),
                       }));
    auto worker = trace_->Worker();
    ASSERT_GE(worker.size(), 3u);
    worker.erase(worker.begin(), worker.begin() + 3);  // created, first attempt, its failure
    EXPECT_EQ(worker, (std::vector<std::string>{
                          "StatAgent: Attempt to connect to host statmgr.test",
                          "StatAgent: Connection to host: statmgr.test SUCCESSFUL",
                          "StatAgent: Event for Imager, Recorder, Imager: DevReg[1] SUCCEED[0x00000000]: token=1",
                          "StatAgent: Event for Imager, Recorder, Imager: DevReg[1] SUCCEED[0x00000000]: token=1",
                          "StatAgent: Event for Imager token=1: Job[2] Brochure HJ-7 2 black SUCCEEDED[0x00000000]",
                          "StatAgent: Event for Imager token=1: FxStat[3] 4 12579 Lamp SUCCEEDED[0x00000000]",
                          "StatAgent: Event for Imager token=1: Schedule Mode[5] 1 SUCCEEDED[0x00000000]",
                          "StatAgent: Event for Imager token=1: Progress[4]",
                          "StatAgent: Event for Imager token=1: unknown type[9]",
                          "StatAgent: Event 3 2 5   : no device record",
                          "StatAgent: Event for Imager token=1: FxStat[3] 1 0  SUCCEEDED[0x00000000]",
                          "StatAgent: Stopping",
                      }));
    EXPECT_EQ(trace_->Queued(), (std::vector<std::string>{
                                    Queued("Imager", 0, 1, 0, 0),
                                    Queued("Imager", 0, 1, 0, 0),
                                    Queued("Imager", 1, 2, 0, 2, "Brochure", "HJ-7", "black"),
                                    Queued("Imager", 1, 3, 4, 0x3123, "Lamp"),
                                    Queued("Imager", 1, 5, 1, 0),
                                    Queued("Imager", 1, 4, 0, 0),
                                    Queued("Imager", 1, 9, 0, 0),
                                    Queued("Imager", 1, 3, 1, 0),
                                }));
}

// While the server refuses, every event is lost; once it accepts, the event that made
// the agent connect finds its device without a token, and every device is registered
// anew (in the order of their names' code units) before later events.
TEST_F(StatManagerTest, RefusedThenAcceptedRegistersEveryDeviceAgain)
{
    StartAgentThenDouble({"--refuse-create", "0x80004005"});
    // One event at a time, so that each makes exactly one attempt (the first attempt, made
    // before the double ran, failed too).
    DevRec* lower = agent_->NewDev(u"b", u"T", u"C");
    ASSERT_TRUE(trace_->WaitCount("FAILED for error", 2));
    agent_->NewDev(u"ab", u"T", u"C");
    ASSERT_TRUE(trace_->WaitCount("FAILED for error", 3));
    agent_->NewDev(u"B", u"T", u"C");
    ASSERT_TRUE(trace_->WaitCount("FAILED for error", 4));
    agent_->QEvtFx(3, 0, lower);
    ASSERT_TRUE(trace_->WaitCount("FAILED for error", 5));
    EXPECT_TRUE(Calls().empty());

    remote_->stop();
    StartDouble();
    // Each event makes one attempt, and a loaded machine can fail the first one to the
    // server just started (its event is then lost like those before): the event goes again
    // until an attempt gets through.
    size_t failures = trace_->Count("FAILED for error");
    agent_->QEvtJob(u"Early", lower, u"", 1, u"");
    ASSERT_TRUE(vq::harness::test::WaitFor(
        [&] {
            if (const size_t now = trace_->Count("FAILED for error"); now > failures) {
                failures = now;
                agent_->QEvtJob(u"Early", lower, u"", 1, u"");
            }
            return Calls().size() >= 4;
        },
        std::chrono::seconds(60)))
        << Calls().size() << " calls, " << failures << " failed attempts";
    agent_->QEvtFx(1, 0, lower);
    ASSERT_TRUE(WaitCalls(5));
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           c::Client(1),
                           c::Device(1, "B", "T", "C", 1),
                           c::Device(1, "ab", "T", "C", 2),
                           c::Device(1, "b", "T", "C", 3),
                           c::Fx(3, 1, 0),
                       }));
    EXPECT_EQ(trace_->Count("StatAgent: Event for b token=0: Job[2] Early  1  FAILED[0x00000000]"), 1u);
}

// A call that fails drops the events queued behind it (here while it was pending) and the
// connection; their wake-up connects again at once. A failure with nothing behind it leaves the agent waiting: the
// next event connects, and finding its device not yet registered there, is not sent.
TEST_F(StatManagerTest, AFailedCallDropsTheQueueAndTheNextEventReconnects)
{
    // The fourth call waits for "release" and then fails.
    StartAgentThenDouble({"--hang-call", "4", "--fail-call", "4", "0x8007000E"}, true);
    DevRec* imager = agent_->NewDev(u"Imager", u"Recorder", u"Imager");
    ASSERT_TRUE(WaitCalls(3));
    agent_->QEvtFx(3, 0, imager);
    ASSERT_TRUE(remote_->command("hung"));
    agent_->QEvtJob(u"Dropped", imager, u"", 1, u"");
    agent_->QEvtFx(2, 1, imager);
    ASSERT_TRUE(remote_->command("release"));
    ASSERT_TRUE(WaitCalls(6));
    agent_->QEvtFx(1, 0, imager);
    // The server logs a call before it answers: the agent has its answer only once it
    // traces the call's end, and the server must not go before that.
    ASSERT_TRUE(trace_->WaitCount("StatAgent: Event for Imager token=2: FxStat[3] 1 0  SUCCEEDED[0x00000000]", 1));
    EXPECT_EQ(Calls().size(), 7u);
    EXPECT_EQ(trace_->Count("StatAgent: Event for Imager token=1: FxStat[3] 3 0  FAILED[0x8007000e]"), 1u);

    // The server goes; the next call fails on the dead connection.
    remote_->stop();
    StartDouble();
    agent_->QEvtFx(2, 7, imager);
    // At the latest the connection's keepalive finds it dead.
    ASSERT_TRUE(test::WaitFor([&] { return trace_->Count("FxStat[3] 2 7  FAILED[") == 1; },
                              std::chrono::milliseconds(platform::rpc::kDeadAfterMs + 20000)))
        << ::testing::PrintToString(trace_->Lines());
    agent_->QEvtFx(1, 1, imager);
    ASSERT_TRUE(WaitCalls(9));
    agent_->QEvtFx(3, 0, imager);
    ASSERT_TRUE(WaitCalls(10));
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           c::Client(1),
                           c::Device(1, "Imager", "Recorder", "Imager", 1),
                           c::Device(1, "Imager", "Recorder", "Imager", 1),
                           c::Fx(1, 3, 0, "", static_cast<int32_t>(0x8007000E)),
                           c::Client(2),
                           c::Device(2, "Imager", "Recorder", "Imager", 2),
                           c::Fx(2, 1, 0),
                           // the new server's
                           c::Client(1),
                           c::Device(1, "Imager", "Recorder", "Imager", 1),
                           c::Fx(1, 3, 0),
                       }));
    EXPECT_EQ(trace_->Count("Job[2] Dropped"), 0u);
    EXPECT_EQ(trace_->Count("StatAgent: Attempt to connect"), 4u);
}

// A registration the server refuses is a failed call like any other: the rest of the
// queue goes with the connection. The wake-up that the connection's own registrations
// left behind connects again at once, and the device is registered there.
TEST_F(StatManagerTest, ARefusedRegistration)
{
    StartAgentThenDouble({"--fail-call", "2", "0x80070005"});
    DevRec* imager = agent_->NewDev(u"Imager", u"Recorder", u"Imager");
    ASSERT_TRUE(WaitCalls(4));
    agent_->QEvtFx(1, 0, imager);
    ASSERT_TRUE(WaitCalls(5));
    auto refused = c::Device(1, "Imager", "Recorder", "Imager", 0);
    refused.replace(refused.find("0x00000000"), 10, "0x80070005");
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           c::Client(1),
                           refused,
                           c::Client(2),
                           c::Device(2, "Imager", "Recorder", "Imager", 1),
                           c::Fx(1, 1, 0),
                       }));
    EXPECT_EQ(trace_->Count("StatAgent: Event for Imager, Recorder, Imager: DevReg[1] FAILED[0x80070005]: token=0"),
              1u);
    EXPECT_EQ(trace_->Count("StatAgent: Event for Imager, Recorder, Imager: DevReg[1] SUCCEED[0x00000000]: token=1"),
              1u);
}

// A server that takes a call and never answers: deleting the agent gives the call up
// instead of waiting for ever.
TEST_F(StatManagerTest, DeletingTheAgentWhileTheServerHangsInACall)
{
    StartAgentThenDouble({"--hang-call", "4"}, true);
    DevRec* imager = agent_->NewDev(u"Imager", u"Recorder", u"Imager");
    ASSERT_TRUE(WaitCalls(3));
    agent_->QEvtFx(3, 0, imager);
    ASSERT_TRUE(remote_->command("hung"));

    ASSERT_TRUE(DeleteAgent(std::chrono::seconds(10)));
    EXPECT_EQ(trace_->Count("StatAgent: Event for Imager token=1: FxStat[3] 3 0  FAILED[0x80010108]"), 1u);
    EXPECT_EQ(trace_->Worker().back(), "StatAgent: Stopping");
    EXPECT_EQ(Calls().size(), 3u);  // the hung call never answered, so it never logged
}

TEST_F(StatManagerTest, DeletingTheAgentWhileItWaits)
{
    StartAgentThenDouble();
    agent_->NewDev(u"Imager", u"Recorder", u"Imager");
    ASSERT_TRUE(WaitCalls(3));
    ASSERT_TRUE(DeleteAgent(std::chrono::seconds(5)));
    EXPECT_EQ(Calls().back(), c::Unregister(1));
    EXPECT_EQ(trace_->Worker().back(), "StatAgent: Stopping");
}

// A host that takes the connection and answers nothing until the agent is being deleted:
// the deletion waits for the attempt to end, then the agent goes.
TEST_F(StatManagerTest, DeletingTheAgentWhileItConnects)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    doubles::test::RemoteDouble::set_text(platform::rpc::kHostsKey, "silent.test",
                                          "127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    const std::string stop = "step stat agent stop: silent.test";
    std::atomic<bool> accepted{false};
    std::thread silent([&] {
        const int peer = ::accept(listener, nullptr, nullptr);
        accepted = true;
        test::WaitFor([&] { return trace_->Count(stop, "step ") == 1; });
        ::close(peer);
    });

    agent_ = StatAgent::Create(u"silent.test");
    ASSERT_NE(agent_, nullptr);
    ASSERT_TRUE(test::WaitFor([&] { return accepted.load(); }));
    ASSERT_TRUE(DeleteAgent());
    silent.join();
    ::close(listener);
    // The attempt ended when the peer let go, after the deletion began; the agent went after that.
    auto lines = trace_->Lines("");
    std::erase_if(lines, [](const std::string& line) {
        return line.rfind("step ", 0) != 0 && line.rfind("StatAgent: ", 0) != 0;
    });
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], stop);
    EXPECT_EQ(lines[lines.size() - 2].rfind("StatAgent: Connection to host: silent.test FAILED for error: 0x", 0), 0u)
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "StatAgent: Stopping");
}

// The worker's priority follows SetThreadPriority, before and after the agent exists.
TEST_F(StatManagerTest, TheWorkerTakesTheStoredPriority)
{
    // The workers of agents deleted by earlier tests may still be ending: this agent's is the new one.
    auto workers = []() {
        std::set<id_t> ids;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "StatAgent")
                ids.insert(static_cast<id_t>(std::stoi(task.path().filename().string())));
        }
        return ids;
    };
    const std::set<id_t> before = workers();
    auto worker_nice = [&]() -> int {
        for (const id_t id : workers())
            if (!before.contains(id))
                return ::getpriority(PRIO_PROCESS, id);
        return 1000;
    };
    StatAgent::SetThreadPriority(platform::THREAD_PRIORITY_LOWEST);
    agent_ = StatAgent::Create(u".");
    ASSERT_NE(agent_, nullptr);
    const int lowest = platform::nice_for_thread_priority(platform::THREAD_PRIORITY_LOWEST);
    EXPECT_TRUE(test::WaitFor([&] { return worker_nice() == lowest; })) << worker_nice();
    StatAgent::SetThreadPriority(platform::THREAD_PRIORITY_IDLE);
    EXPECT_EQ(worker_nice(), platform::nice_for_thread_priority(platform::THREAD_PRIORITY_IDLE));
    StatAgent::SetThreadPriority(-1);
    EXPECT_EQ(worker_nice(), platform::nice_for_thread_priority(platform::THREAD_PRIORITY_IDLE));
}

}  // namespace
}  // namespace vq::harness
