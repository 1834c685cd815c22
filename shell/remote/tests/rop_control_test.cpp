// The workstation's control face and the server connection, with the output monitor's
// control part over fakes of the page queues, the window timers and the main frame:
// jobserverd calls the control face from another process; configserverd beside this
// process holds this workstation's entity.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/access_list.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "shell/base/shell_messages.h"
#include "shell/remote/config_change_listener.h"
#include "shell/remote/rop_control.h"
#include "shell/remote/rop_job_properties.h"
#include "shell/remote/rop_remoting.h"
#include "shell/remote/rop_workstation.h"
#include "shell/remote/tests/rop_test_support.h"
#include "testing/doubles/jobserver/job_server_objects.h"
#include "testing/doubles/remote_fixture.h"

// Runs one COutputDlgControl behind one CoROPWorkstation, with in-memory page lists and a
// hand-moved clock in place of the monitor. Serve starts jobserverd on a script. Its calls come in
// through the registered class object, pass from the workstation to the attached control, and end
// in ControlHost, whose lists and event records the tests then compare. The fixture must attach
// the control before a call can reach it, and must keep pumping its message loop while the other
// process runs. The entity tests add configserverd, whose change notices travel through a listener
// and the same loop to the control.
extern char** environ;

namespace vq::shell {
namespace {

namespace p = vq::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using test::FakePage;

// These values index ControlHost's page lists directly. The server's calls take bit masks such as
// 0x0F instead, so an index must not be passed where a mask is expected.
constexpr int kActive = 0, kCompleted = 1, kImaging = 2, kHeld = 3, kArchive = 4;

// The output monitor's page queues, window timers and frame, as the control part sees them.
class ControlHost : public test::FakeHost, public RopControlHost {
public:
    using FakeHost::FakeHost;

    // The list owns the page; the returned pointer is good only until the page is removed. The
    // name joins job and id, so job J1 with id 1 shows up as "J1.1" in Names and in gone.
    FakePage* Add(int queue, uint32_t id, const std::string& job, p::IUnknown* token = nullptr)
    {
        auto page = std::make_unique<FakePage>("/nowhere/" + job, false, 0, 0, token);
        page->id = id;
        page->job_id = job;
        page->name = job + "." + std::to_string(id);
        page->has_folder = true;
        std::lock_guard<std::mutex> held(pageLock);
        pages[static_cast<size_t>(queue)].push_back(std::move(page));
        return pages[static_cast<size_t>(queue)].back().get();
    }
    // The names of a queue's pages, in order.
    Lines Names(int queue)
    {
        std::lock_guard<std::mutex> held(pageLock);
        Lines names;
        for (auto& page : pages[static_cast<size_t>(queue)])
            names.push_back(page->name);
        return names;
    }

    // Ids are returned rather than pointers, so a page that leaves the queue before the caller
    // acts is simply not found by RemoveById. The predicate runs with pageLock held and must not
    // call back into a method that takes it, because the mutex is not recursive.
    std::vector<uint32_t> CollectIds(int queue, const std::function<bool(const RemoteJobPage&)>& belongs) override
    {
        std::lock_guard<std::mutex> held(pageLock);
        std::vector<uint32_t> ids;
        for (auto& page : pages[static_cast<size_t>(queue)])
            if (belongs(*page))
                ids.push_back(page->id);
        return ids;
    }
    // Hands the page to the caller and reports the place it had, which InsertAt can use to put it
    // back. An unknown id gives null and position -1.
    std::unique_ptr<RemoteJobPage> RemoveById(int queue, uint32_t id, int* position) override
    {
        std::lock_guard<std::mutex> held(pageLock);
        auto& list = pages[static_cast<size_t>(queue)];
        for (size_t at = 0; at < list.size(); ++at)
            if (list[at]->id == id) {
                *position = static_cast<int>(at);
                // The page is moved out before the erase; erasing first would destroy it.
                std::unique_ptr<RemoteJobPage> page = std::move(list[at]);
                list.erase(list.begin() + static_cast<long>(at));
                return page;
            }
        *position = -1;
        return nullptr;
    }
    std::unique_ptr<RemoteJobPage> RemoveAt(int queue, int position) override
    {
        std::lock_guard<std::mutex> held(pageLock);
        auto& list = pages[static_cast<size_t>(queue)];
        // The sign is tested before the cast, since a negative position turned into size_t would
        // become a huge number.
        if (position < 0 || static_cast<size_t>(position) >= list.size())
            return nullptr;
        std::unique_ptr<RemoteJobPage> page = std::move(list[static_cast<size_t>(position)]);
        list.erase(list.begin() + position);
        return page;
    }
    void InsertAt(int queue, std::unique_ptr<RemoteJobPage> page, int position) override
    {
        std::lock_guard<std::mutex> held(pageLock);
        auto& list = pages[static_cast<size_t>(queue)];
        // A position past the end is cut back to an append, as the list may have shrunk since the
        // page was taken: position 5 in a list of 2 inserts at 2.
        const size_t at = std::min(static_cast<size_t>(position), list.size());
        // The downcast holds only because the pages in these lists are FakePage objects put in by
        // Add. Releasing into a new unique_ptr passes ownership on without a gap.
        list.insert(list.begin() + static_cast<long>(at), std::unique_ptr<FakePage>(static_cast<FakePage*>(page.release())));
    }
    void SaveList(int queue) override
    {
        std::lock_guard<std::mutex> held(pageLock);
        saved.push_back(queue);
    }
    int GetQueueCount(int queue) override
    {
        std::lock_guard<std::mutex> held(pageLock);
        return static_cast<int>(pages[static_cast<size_t>(queue)].size());
    }
    std::optional<std::pair<uint32_t, std::string>> PeekPage(int queue, int position) override
    {
        std::lock_guard<std::mutex> held(pageLock);
        auto& list = pages[static_cast<size_t>(queue)];
        if (position < 0 || static_cast<size_t>(position) >= list.size())
            return std::nullopt;
        // Id and job are copied out under the lock, so the caller holds nothing that a later
        // removal could invalidate.
        return std::make_pair(list[static_cast<size_t>(position)]->id, list[static_cast<size_t>(position)]->job_id);
    }
    // No file is touched: the name goes into gone as proof of the deletion. An id listed in
    // undeletable plays a file that cannot be removed, and leaves no trace in gone.
    bool DeletePageFile(RemoteJobPage& page) override
    {
        std::lock_guard<std::mutex> held(pageLock);
        if (undeletable.count(page.GetId()))
            return false;
        gone.push_back(page.GetName());
        return true;
    }

    void SetDisableOutput(bool disable) override
    {
        // The flag is kept as well as the event, because HandleCommand later answers the control's
        // question about disabled output from it.
        output_disabled = disable;
        events.push_back(disable ? "disable" : "enable");
    }
    void SetMaxActivePages(uint32_t limit) override { max_pages = limit; }
    void ShowServerState(int32_t state) override { icons.push_back(state); }
    void PurgeQueue() override { events.push_back("purge"); }
    void ConfigureControls() override { events.push_back("configure"); }
    uint32_t SetTimer(uint32_t id, uint32_t periodMs) override
    {
        std::lock_guard<std::mutex> held(timerLock);
        // The map holds due times, not periods. Setting an id again overwrites its due time, which
        // restarts the timer: 20000 ms set at 10000 falls due at 30000.
        timers[id] = now + periodMs;
        return id;
    }
    void KillTimer(uint32_t id) override
    {
        std::lock_guard<std::mutex> held(timerLock);
        timers.erase(id);
    }
    // Moves the timers' clock, firing what falls due on the way.
    void Advance(int64_t ms, COutputDlgControl& control)
    {
        // Due ids are gathered under timerLock but fired after it is released, because OnTimer may
        // set or kill a timer and would then block on the same mutex.
        std::vector<uint32_t> due;
        {
            std::lock_guard<std::mutex> held(timerLock);
            // The clock jumps in one step, so a timer fires at most once per call, however many
            // periods fit in it. Firing does not remove it: it stays due for the next call unless
            // the control kills or resets it.
            now += ms;
            for (auto& [id, when] : timers)
                if (when <= now)
                    due.push_back(id);
        }
        for (uint32_t id : due)
            control.OnTimer(id);
    }
    // Only the question about disabled output is answered, through the record whose address
    // arrives as an integer. The result 1 marks it as handled and 0 leaves the record untouched.
    uint32_t HandleCommand(uint32_t message, uintptr_t code, intptr_t record) override
    {
        if (message != WM_SHELL_REQUEST || code != REQ_GET_DISABLE_OUTPUT)
            return 0;
        reinterpret_cast<FlagRecord*>(record)->value = output_disabled ? 1 : 0;
        return 1;
    }
    p::MessageTarget* GetMainWindow() override { return mainWindow; }
    RopMainFrame* GetMainFrame() override { return frame; }
    void Beep() override { ++beeps; }

    // Held by the methods that touch the page lists, saved and gone, since calls from the server
    // and the job threads need not run on the test's thread.
    std::mutex pageLock;
    std::array<std::vector<std::unique_ptr<FakePage>>, 5> pages;
    std::set<uint32_t> undeletable;
    Lines gone;
    std::vector<int> saved;
    Lines events;
    std::vector<int32_t> icons;
    std::mutex timerLock;
    // Milliseconds since the fixture was made, moved by Advance alone. Real time spent waiting for
    // a child process therefore never brings a timer closer.
    int64_t now = 0;
    std::map<uint32_t, int64_t> timers;
    // Neither this pointer nor frame is owned. Both start null; the fixture sets the window, and
    // only the entity tests set a frame.
    p::MessageTarget* mainWindow = nullptr;
    RopMainFrame* frame = nullptr;
    int beeps = 0;
};

// The main frame's reach to the configuration server: this computer is "RIP-1".
class FakeFrame : public RopMainFrame {
public:
    // The lookup is made anew on each call, so a change commanded on the server between two calls
    // is seen by the second.
    p::ComPtr<DIEntityConfig> ConnectConfigServer() override { return FindWorkstationEntity("RIP-1"); }
};

// Builds the whole chain in this process for each test, with a runtime directory and registry of
// its own. Tests either call the control directly or go through Serve to cross the process border.
class ControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory has to exist before its path is published in the environment, and only the
        // owner may enter it.
        fs::create_directories(dir.path() / "run");
        fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("VQ_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
        ::setenv("VQ_REGISTRY", (dir.path() / "registry.db").c_str(), 1);
        // A store left open by earlier work would keep its old path; closing it makes the next
        // access open the registry named just above.
        p::registry_close_store();
        p::co_initialize_ex(nullptr, p::COINIT_MULTITHREADED);
        RegisterRopInterfaces();
        host.mainWindow = &mainWindow;
        workstation.AttachMonitor(&control);
    }
    void TearDown() override
    {
        // The cookie is nonzero only if Serve registered the class object. Revoking comes first,
        // so that no new caller is given the workstation while the parts behind it are taken down.
        if (cookie)
            p::co_revoke_class_object(cookie);
        workstation.DetachMonitor(&control);
        workstation.Shutdown();
        // Pages may hold tokens built on recorder, which is declared after host and so destroyed
        // before it. Emptying the lists here lets go of them while both recorder and COM are still
        // there.
        for (auto& list : host.pages)
            list.clear();
        p::rpc::shutdown();
        p::co_uninitialize();
        p::registry_close_store();
        for (const char* name : {"VQ_RUNTIME_DIR", "VQ_REGISTRY"})
            ::unsetenv(name);
    }

    // Plays `script` from jobserverd (for `principal` when given) and answers what it
    // wrote; the main window is served meanwhile.
    Lines Serve(const std::string& script, const std::string& principal = "")
    {
        // Registration happens on the first call only, and the cookie doubles as the flag, so a
        // test may call Serve repeatedly against the same workstation.
        if (!cookie) {
            // A singleton factory gives the caller this fixture's workstation; a newly created one
            // would have no control attached.
            factory = p::make_com<p::SingletonFactory>(workstation.GetUnknown());
            EXPECT_EQ(p::co_register_class_object(CLSID_CoROPWorkstation, factory.get(), p::CLSCTX_LOCAL_SERVER,
                                                  p::REGCLS_MULTIPLEUSE, &cookie),
                      p::S_OK);
        }
        const fs::path scriptFile = dir.path() / "script.txt";
        const fs::path out = dir.path() / "server.jsonl";
        const fs::path err = dir.path() / "server.err";
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk before the child starts.
        std::ofstream(scriptFile) << script;
        // The child is told this process's id so that it knows which process to call back.
        std::vector<std::string> args{VQ_JOBSERVERD, "--host", std::to_string(::getpid()), "--script",
                                      scriptFile.string(), "--out", out.string()};
        if (!principal.empty()) {
            args.push_back("--principal");
            args.push_back(principal);
        }
        // The array points into the strings of args, so args must stay unchanged until the spawn
        // has been made. posix_spawn also needs the closing null.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard error goes to a file, which is printed with the failure if it exits
        // badly.
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t child = -1;
        EXPECT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = -1;
        const auto end = std::chrono::steady_clock::now() + 60s;
        // The wait polls instead of blocking because the main window is served by this thread's
        // loop. A cancel that sends it an abort message would otherwise find nobody to take it.
        while (::waitpid(child, &status, WNOHANG) != child) {
            // A child that hangs is killed after 60 seconds and then waited for, so that no zombie
            // remains. Its status then shows a signal rather than an exit, which fails the check
            // below.
            if (std::chrono::steady_clock::now() > end) {
                ::kill(child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            loop.pump();
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::ifstream(err).rdbuf();
        Lines lines;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Declaration order matters from here on: host takes dir, mainWindow uses loop and aborts, and
    // control refers to host, remote, history and threads. Destruction in reverse order keeps each
    // referred object alive long enough.
    p::test::TempDir dir;
    p::ThreadMessageLoop loop;
    std::vector<std::pair<uint32_t, AbortRecord>> aborts;
    // The abort record is copied, because the message carries just a pointer to the sender's data.
    // Other messages are answered with 0 and leave no record.
    p::MessageTarget mainWindow{loop, [this](p::Message& m) {
                                    if (m.id == WM_OUTPUT_MONITOR_COMMAND && m.wparam == REQ_ABORT_IMAGING)
                                        aborts.emplace_back(m.id, *reinterpret_cast<AbortRecord*>(m.lparam));
                                    return intptr_t(0);
                                }};
    ControlHost host{dir.path()};
    CJobStatusHistory history{""};
    COutputDlgRemote remote{host, history};
    CRopJobThreads threads{host, remote, nullptr, nullptr, RopJobThreadTimes{2000ms, 20ms}};
    // The same object is passed twice, once for each of the two host interfaces it implements.
    COutputDlgControl control{host, host, remote, history, threads};
    CoROPWorkstation workstation{1s, 50ms};
    p::ComPtr<p::SingletonFactory> factory;
    uint32_t cookie = 0;
    jobserver::JobRecorder recorder;
};

// Pages of every queue and requests waiting in both job queues.
class FilledControl : public ControlTest {
protected:
    // The job threads are never started in these tests, so the two requests stay waiting where
    // they are put.
    void SetUp() override
    {
        ControlTest::SetUp();
        copying = std::make_unique<FakePage>("/nowhere/copy", false, 0, 0);
        copying->job_id = "J-COPY";
        rotating = std::make_unique<FakePage>("/nowhere/rotate", false, 0, 0);
        rotating->job_id = "J-ROT";
        // The queue is given a bare pointer while the fixture keeps ownership, which is why
        // TearDown has to take both requests out again.
        threads.GetCopyQueue().Append(copying.get());
        threads.GetRotateQueue().Append(rotating.get());
        host.Add(kActive, 1, "J1");
        host.Add(kActive, 2, "J2");
        host.Add(kHeld, 3, "J3");
        host.Add(kCompleted, 4, "J4");
        host.Add(kImaging, 5, "J5");
        host.Add(kArchive, 6, "J6");
        // J9 has a history but no page or request. The second call replaces both status and
        // message of the first, and the two calls together account for the CopyCount of 2 expected
        // later.
        history.SetStatus("J9", kRopStatusCompleted, "Completed", true);
        history.SetStatus("J9", kRopStatusCopyImaged, "", true);
        history.SetCompletion("J9", 0);
    }
    void TearDown() override
    {
        // The pages are members of this derived class and die before the base's threads object, so
        // leaving them queued would leave dangling pointers in it.
        threads.GetCopyQueue().Remove(copying.get());
        threads.GetRotateQueue().Remove(rotating.get());
        ControlTest::TearDown();
    }

    std::unique_ptr<FakePage> copying, rotating;
};

TEST_F(FilledControl, TheServerCountsReadsAndRemoves)
{
    // Six pages and two requests are set up, and mask 0x0F finds 7 of these 8. Masks 0x08 and 0x06
    // find 1 and 2, which leaves 4 for bit 0x01.
    const Lines lines = Serve("count 0x0F\ncount 0\ncount 0x08\ncount 0x06\n"
                              "status J-COPY\nstatus j9\nstatus NEVER\nenable\n"
                              "flush-queue 0x08\n"
                              "remove-jobs 0 J1 J3 J4\n");
    // A job known only from a waiting request answers with its id alone. j9 finds J9 regardless of
    // case but is returned as the caller spelt it, and an unknown job gives S_FALSE with no map.
    const Lines expected = {
        R"({"call":"count","queue":15,"result":"0x00000000","count":7})",
        R"({"call":"count","queue":0,"result":"0x00000000","count":0})",
        R"({"call":"count","queue":8,"result":"0x00000000","count":1})",
        R"({"call":"count","queue":6,"result":"0x00000000","count":2})",
        R"({"call":"status","job":"J-COPY","result":"0x00000000","map":{"JobID":"J-COPY"}})",
        R"({"call":"status","job":"j9","result":"0x00000000","map":{"CompletionCode":0,"CopyCount":2,"JobID":"j9","Status":107,"StatusMessage":""}})",
        R"({"call":"status","job":"NEVER","result":"0x00000001","map":null})",
        R"({"call":"enable","result":"0x00000000","enabled":true})",
        R"({"call":"flush-queue","queue":8,"result":"0x00000000"})",
        R"({"call":"remove-jobs","result":"0x00000000"})",
    };
    EXPECT_EQ(lines, expected);
    // An array from 1 is read from 0 (the transport sends arrays from 0, so the call is
    // made here): the first element is missing, and nothing is removed.
    p::SAFEARRAY* ids = p::SafeArrayCreateVector(p::VT_VARIANT, 1, 1);
    p::VARIANT id;
    id.vt = p::VT_BSTR;
    id.bstrVal = p::bstr_from_ansi("J2");
    // The array's lower bound is 1, so its single element sits at index 1 and index 0 does not
    // exist.
    const int32_t one = 1;
    p::SafeArrayPutElement(ids, &one, &id);
    // SafeArrayPutElement stores a copy, so the caller's string is freed here and the array's own
    // goes with the later VariantClear.
    p::VariantClear(&id);
    p::VARIANT array;
    array.vt = p::VT_ARRAY | p::VT_VARIANT;
    array.parray = ids;
    // 0x8002000B is DISP_E_BADINDEX, the answer to reading element 0 of this array.
    EXPECT_EQ(workstation.RemoveJobs(array), p::make_hresult(0x8002000B));
    p::VariantClear(&array);
    EXPECT_EQ(host.Names(kActive), Lines{"J2.2"});
    EXPECT_TRUE(host.Names(kHeld).empty());
    EXPECT_TRUE(host.Names(kCompleted).empty());
    EXPECT_EQ(host.Names(kImaging), Lines{"J5.5"});
    // The order is that of the remove-jobs request. Had the earlier flush of 0x08 deleted J3, its
    // name would stand first.
    EXPECT_EQ(host.gone, (Lines{"J1.1", "J3.3", "J4.4"}));
}

TEST_F(FilledControl, CancellingAJobMarksItsRequestsAndAbortsItsImaging)
{
    // Giving the waiting copy request the job of the page being imaged lets one cancel reach both
    // places.
    copying->job_id = "J5";
    EXPECT_FALSE(control.CancelRemoteJob("NOTHING"));
    EXPECT_FALSE(control.CancelRemoteJob(""));
    EXPECT_TRUE(aborts.empty());

    const Lines lines = Serve("cancel j5\ncancel J1\ncancel NOTHING\n");
    const Lines expected = {
        R"({"call":"cancel","job":"j5","result":"0x00000000","cancelled":true})",
        R"({"call":"cancel","job":"J1","result":"0x00000000","cancelled":true})",
        R"({"call":"cancel","job":"NOTHING","result":"0x00000000","cancelled":false})",
    };
    EXPECT_EQ(lines, expected);
    // A cancelled request is marked and stays in its queue; the rotate request of another job is
    // left unmarked.
    EXPECT_TRUE(threads.GetCopyQueue().IsCancelled(copying.get()));
    EXPECT_FALSE(threads.GetRotateQueue().IsCancelled(rotating.get()));
    // Two jobs were cancelled but only J5 has a page in imaging, so exactly one abort is sent,
    // naming page 5.
    ASSERT_EQ(aborts.size(), 1u);
    EXPECT_EQ(aborts[0].second.pageId, 5u);
    EXPECT_EQ(aborts[0].second.cancel, 1);
    // J1's Active page went; the page being imaged stays for the frame to abort.
    EXPECT_EQ(host.Names(kActive), Lines{"J2.2"});
    EXPECT_EQ(host.Names(kImaging), Lines{"J5.5"});
}

// A cancellation of the job being copied aborts the copy in its course.
TEST_F(ControlTest, CancellingTheJobBeingCopiedAbortsTheCopy)
{
    fs::create_directories(dir.path() / "Queue");
    host.buffer_directory = (dir.path() / "Queue").string() + "/";
    std::ofstream(dir.path() / "job.tif") << "page";
    auto page = std::make_unique<FakePage>((dir.path() / "job.tif").string(), false, kOptCopyLocal, 0);
    page->job_id = "JC";
    page->name = "job";
    // Atomic because the hook sets them on the copy thread while this thread reads them.
    std::atomic<bool> copying{false}, aborted{false};
    // The hook holds the copy open until the cancel flag rises, so the cancellation surely lands
    // in mid-copy. The 20 second limit lets a failing run end instead of hanging.
    page->copy_hook = [&](const std::atomic<int>& cancel) {
        copying = true;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!cancel.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        aborted = cancel.load() != 0;
    };
    // Ownership leaves the test here, unlike the requests of FilledControl, which their fixture
    // keeps.
    threads.GetCopyQueue().Append(page.release());
    threads.StartJobThreads();
    threads.SignalCopyWork();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!copying && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(copying);
    EXPECT_TRUE(control.CancelRemoteJob("jc"));
    EXPECT_TRUE(host.WaitForPages(1));
    // The threads are stopped before the results are read, and before the locals captured by the
    // hook go out of scope.
    threads.StopJobThreads();
    EXPECT_TRUE(aborted);
    EXPECT_EQ(host.deleted, Lines{"job"});
    EXPECT_EQ(threads.GetCopyQueue().GetCount(), 0u);
}

// Emptying a queue tells the server of every remote page it deletes; a page whose file
// stays keeps its place.
TEST_F(ControlTest, EmptyingAQueueCompletesItsRemoteJobs)
{
    // The token reports to recorder whatever the control tells the server about the job. The
    // returned pointer is a temporary, so after Add the token lives only through the page's own
    // reference.
    auto token = [&](const std::string& job) {
        p::ComPtr<p::IUnknown> app(static_cast<IROPAppObject*>(new jobserver::AppObject(recorder, job, nullptr)));
        return p::ComPtr<p::IUnknown>(
            static_cast<IActivityToken*>(new jobserver::ActivityToken(recorder, job, nullptr, app.get())));
    };
    host.Add(kActive, 1, "R1", token("R1").get());
    host.Add(kActive, 2, "R2", token("R2").get());
    // Without a token the page counts as local: it is deleted like the others, but nothing is
    // reported for it.
    host.Add(kActive, 3, "L3");
    host.Add(kHeld, 4, "R4", token("R4").get());
    host.undeletable.insert(2);
    history.SetStatus("R1", kRopStatusImaging, "", false);

    const Lines lines = Serve("flush-queue 0x01\nflush-queue 0x08\n");
    EXPECT_EQ(lines, (Lines{R"({"call":"flush-queue","queue":1,"result":"0x00000000"})",
                            R"({"call":"flush-queue","queue":8,"result":"0x00000000"})"}));
    EXPECT_EQ(host.Names(kActive), Lines{"R2.2"});
    // Mask 0x08 is answered with success, yet the held page stays and its list is not saved.
    EXPECT_EQ(host.Names(kHeld), Lines{"R4.4"});
    EXPECT_EQ(host.saved, std::vector<int>{kActive});
    // Only R1 is reported, first its cancelled status and then its completion. R2 kept its file
    // and its place, so the server hears nothing of it.
    EXPECT_EQ(recorder.Take(), (Lines{
                                   R"({"job":"R1","status":106,"text":"JobCancelled"})",
                                   R"({"job":"R1","complete":"0x00000001"})",
                               }));
    JobHistoryRecord record;
    EXPECT_EQ(history.GetJob("R1", record), 0);
}

TEST_F(FilledControl, DeletingNeedsTheControlRight)
{
    const std::string outsider = "CN=outsider";
    // The four deleting calls are refused with 0x80070005, access denied, before anything is
    // removed. Counting needs no such right and still finds all 7.
    const Lines refused = Serve("remove J1\nflush-queue 0x07\nflush-history\nremove-jobs 0 J3\ncount 0x0F\n", outsider);
    const Lines expected = {
        R"({"call":"remove","job":"J1","result":"0x80070005"})",
        R"({"call":"flush-queue","queue":7,"result":"0x80070005"})",
        R"({"call":"flush-history","result":"0x80070005"})",
        R"({"call":"remove-jobs","result":"0x80070005"})",
        R"({"call":"count","queue":15,"result":"0x00000000","count":7})",
    };
    EXPECT_EQ(refused, expected);
    EXPECT_EQ(host.Names(kActive), (Lines{"J1.1", "J2.2"}));

    // The grant is read at the time of the call: the same principal, in a new jobserverd process,
    // now succeeds without the workstation being registered again.
    ASSERT_EQ(GrantWorkstationRights(outsider), p::S_OK);
    EXPECT_EQ(Serve("remove J1\nflush-history\n", outsider),
              (Lines{R"({"call":"remove","job":"J1","result":"0x00000000"})",
                     R"({"call":"flush-history","result":"0x00000000"})"}));
    EXPECT_EQ(host.Names(kActive), Lines{"J2.2"});
    EXPECT_EQ(history.GetCount(), 0u);
}

TEST_F(ControlTest, WithoutAMonitorTheControlFaceAnswersFalse)
{
    workstation.DetachMonitor(&control);
    // Starting from true shows that the call really wrote false; count starts at -1 for the same
    // reason.
    p::VARIANT_BOOL enabled = p::VARIANT_TRUE;
    EXPECT_EQ(workstation.GetEnable(&enabled), p::S_OK);
    EXPECT_EQ(enabled, p::VARIANT_FALSE);
    EXPECT_EQ(workstation.GetEnable(nullptr), p::E_POINTER);
    int32_t count = -1;
    EXPECT_EQ(workstation.QueueCount(0x0F, &count), p::S_FALSE);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(workstation.QueueCount(0x0F, nullptr), p::E_POINTER);
    EXPECT_EQ(workstation.FlushQueue(0x0F), p::S_FALSE);
    workstation.AttachMonitor(&control);
    // An attached monitor is not enough: disabled output also makes the workstation answer false,
    // this time by the control's own state.
    host.output_disabled = true;
    EXPECT_EQ(workstation.GetEnable(&enabled), p::S_OK);
    EXPECT_EQ(enabled, p::VARIANT_FALSE);
    // A junk address that is not null gets past the pointer check, so the refusal must come from
    // the empty job name.
    p::IDispatch* map = reinterpret_cast<p::IDispatch*>(0x1);
    p::BSTR empty = p::bstr_from_ansi("");
    EXPECT_EQ(control.GetRemoteJobStatus("", &map), p::E_INVALIDARG);
    EXPECT_EQ(workstation.JobStatus(empty, &map), p::E_INVALIDARG);
    EXPECT_EQ(control.GetRemoteJobStatus("J", nullptr), p::E_POINTER);
    p::SysFreeString(empty);
}

// The server's pings over the transport keep the connection active; the watchdog, on the
// monitor's timer clock, marks it silent after 20 s without one.
TEST_F(ControlTest, PingsKeepTheServerActiveAndSilenceDropsIt)
{
    host.rop_mode = true;
    control.SetServerState(kServerSilent);
    auto ping = [&] { return Serve("ping\n"); };
    const Lines pinged = {R"({"call":"ping","result":"0x00000000"})"};
    EXPECT_EQ(ping(), pinged);
    EXPECT_EQ(control.GetServerState(), kServerActive);
    EXPECT_EQ(control.GetWatchdogTimer(), kWatchdogTimerId);
    // The three rounds cover 30 seconds, more than the 20 allowed, so the connection survives only
    // if each ping starts the period afresh.
    for (int i = 0; i < 3; ++i) {
        host.Advance(10000, control);
        EXPECT_EQ(ping(), pinged);
        EXPECT_EQ(control.GetServerState(), kServerActive);
    }
    // The last ping came at 30000 on the fake clock. At 49999 the connection still stands, and the
    // one millisecond more reaches 50000, where the timer falls due.
    host.Advance(19999, control);
    EXPECT_EQ(control.GetServerState(), kServerActive);
    host.Advance(1, control);
    EXPECT_EQ(control.GetServerState(), kServerSilent);
    // A timer id of 0 means that no watchdog runs; the next accepted ping starts it again.
    EXPECT_EQ(control.GetWatchdogTimer(), 0u);
    EXPECT_EQ(ping(), pinged);
    EXPECT_EQ(control.GetServerState(), kServerActive);

    // With output disabled a ping is refused and restarts nothing.
    host.Advance(20000, control);
    host.output_disabled = true;
    EXPECT_EQ(ping(), (Lines{R"({"call":"ping","result":"0x00000001"})"}));
    EXPECT_EQ(control.GetServerState(), kServerSilent);
    EXPECT_EQ(control.GetWatchdogTimer(), 0u);
    // Five entries for all those pings: an icon is shown when the state changes, and a ping on an
    // already active connection adds none.
    EXPECT_EQ(host.icons, (std::vector<int32_t>{kServerSilent, kServerActive, kServerSilent, kServerActive,
                                                 kServerSilent}));
}

TEST_F(ControlTest, PauseRipSwitchesTheConnectionInRopModeOnly)
{
    host.rop_mode = true;
    control.OnPauseRip();
    EXPECT_EQ(control.GetServerState(), kServerSilent);
    control.OnPauseRip();
    EXPECT_EQ(control.GetServerState(), kServerDisconnected);
    // Each switch, in either direction, purges the queue before the controls are configured, which
    // makes two pairs.
    EXPECT_EQ(host.events, (Lines{"purge", "configure", "purge", "configure"}));
    // Outside ROP mode the interpreter's panel would be asked to pause; there is none.
    host.rop_mode = false;
    host.events.clear();
    control.OnPauseRip();
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(control.GetServerState(), kServerDisconnected);
}

// The entity of this workstation on configserverd, read when a change notice comes.
class EntityControl : public ControlTest {
protected:
    void SetUp() override
    {
        // The base comes first because it sets the environment and starts COM, which the server
        // double and the client made below rely on.
        ControlTest::SetUp();
        register_bench_interfaces();
        remote = std::make_unique<doubles::test::RemoteDouble>("ropcontrol");
        remote->start(VQ_CONFIGSERVERD, {"--tls-port", "0", "--fixture", VQ_CONFIG_FIXTURE}, "config.test", true);
        client = CConfigServerClient::Create(".");
        host.frame = &frame;
        host.rop_mode = true;
    }
    void TearDown() override
    {
        // The client lets go while its server still runs, and both are gone before the base shuts
        // COM down.
        client->Release();
        remote.reset();
        ControlTest::TearDown();
    }

    // This hides the base's member of the same name. Inside these tests remote is the server
    // process, while control still refers to the base's COutputDlgRemote.
    std::unique_ptr<doubles::test::RemoteDouble> remote;
    CConfigServerClient* client = nullptr;
    FakeFrame frame;
};

TEST_F(EntityControl, TheEntityStateMovesTheConnection)
{
    // A notice of both bits reaches the monitor's window through the change listener.
    CConfigChangeListener listener;
    ASSERT_EQ(listener.Connect(), p::S_OK);
    std::vector<uintptr_t> masks;
    p::MessageTarget monitorWindow(loop, [&](p::Message& m) {
        if (m.id == WM_CONFIG_CHANGED) {
            masks.push_back(m.wparam);
            control.OnConfigChanged(static_cast<uint32_t>(m.wparam));
        }
        return intptr_t(0);
    });
    listener.Subscribe(&monitorWindow, CONFIG_CHANGED_OUTPUT_MONITOR, "");
    auto notice = [&](const std::string& command) {
        EXPECT_TRUE(remote->command(command));
        // Taken just before the notice is fired, so the wait ends on a message that arrives after
        // this point.
        const size_t before = masks.size();
        // The entity is changed first and the notice sent second, because the control reads the
        // entity when the notice arrives. 0xC0 sets two bits, 0x80 and 0x40, so one notice covers
        // both state and page limit.
        EXPECT_TRUE(remote->command("fire 0xC0 {F4BAD938-F4BF-11D1-A225-0060973AEA19}"));
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (masks.size() == before && std::chrono::steady_clock::now() < end) {
            loop.pump();
            std::this_thread::sleep_for(2ms);
        }
    };

    // The steps form a chain, each starting from what the one before it left. A repeated state and
    // the unknown state 7 cause no events, and going to 0 drops the connection but leaves output
    // disabled.
    struct Step {
        const char* command;
        int32_t state;
        bool disabled;
        Lines events;
    } steps[] = {
        {"state RIP-1 1", kServerSilent, false, {"enable", "purge", "configure"}},  // 0 to 1: a mode switch
        {"state RIP-1 1", kServerSilent, false, {}},
        {"state RIP-1 2", kServerSilent, true, {"disable"}},  // 1 to 2: output off, no switch
        {"state RIP-1 7", kServerSilent, true, {}},
        {"state RIP-1 0", kServerDisconnected, true, {"purge", "configure"}},  // 2 to 0: a switch
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        host.events.clear();
        notice(step.command);
        EXPECT_EQ(control.GetServerState(), step.state);
        EXPECT_EQ(host.output_disabled, step.disabled);
        EXPECT_EQ(host.events, step.events);
    }
    // Exactly five notices for five steps, so the state commands do not send any by themselves.
    EXPECT_EQ(masks, std::vector<uintptr_t>(5, 0xC0));
    // The page limit came with the notices while connected.
    EXPECT_EQ(host.max_pages, 500u);

    // It is taken in remote operation only.
    ASSERT_TRUE(remote->command("page-limit RIP-1 75"));
    // The last step left the connection down, so the new limit of 75 is passed over and 500 stays
    // until the connection is set up again below.
    control.OnConfigChanged(kConfigEventPageLimit);
    EXPECT_EQ(host.max_pages, 500u);
    control.SetServerState(kServerSilent);
    control.OnConfigChanged(kConfigEventPageLimit);
    EXPECT_EQ(host.max_pages, 75u);
    // The history is sized one above the page limit: 75 gives 76.
    EXPECT_EQ(history.GetMaxEntries(), 76);

    // The mode switch tells the entity the state it chose.
    EXPECT_TRUE(control.SetEntityState(kEntityDisabled));
    p::ComPtr<DIEntityConfig> entity = control.GetServerConfig();
    ASSERT_TRUE(entity);
    // A value that is no expected state, so a call that wrote nothing would be noticed.
    int32_t told = -1;
    EXPECT_EQ(entity->GetState(&told), p::S_OK);
    EXPECT_EQ(told, kEntityDisabled);

    // Outside ROP mode the state only switches output.
    host.rop_mode = false;
    host.events.clear();
    ASSERT_TRUE(remote->command("state RIP-1 1"));
    control.OnConfigChanged(kConfigEventState);
    // The same change from disabled to 1 that could switch the connection in ROP mode gives a
    // single event here, with no purge and no configure.
    EXPECT_EQ(host.events, Lines{"enable"});
    EXPECT_EQ(control.GetServerState(), kServerSilent);
}

TEST_F(EntityControl, AMissingEntityIsLoggedAndIgnored)
{
    // With two entities of one name the lookup fails, here with 0x8007000D, invalid data, rather
    // than picking one of them.
    ASSERT_TRUE(remote->command("duplicate RIP-1"));
    EXPECT_FALSE(control.GetServerConfig());
    EXPECT_EQ(host.beeps, 1);
    ASSERT_FALSE(host.log.empty());
    EXPECT_EQ(host.log.back(), "Get device entity from Config Server: " + p::hresult_text(p::make_hresult(0x8007000D)) +
                                   ".");
    host.events.clear();
    // The notice makes its own lookup, which fails again and beeps a second time. It returns 0 and
    // leaves output and connection alone.
    EXPECT_EQ(control.OnConfigChanged(kConfigEventState), 0);
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(host.beeps, 2);
    // Not the application's frame: no entity, no noise.
    host.frame = nullptr;
    // Without a frame there is nothing to ask, so the answer is empty and the beep count stays at
    // 2.
    EXPECT_FALSE(control.GetServerConfig());
    EXPECT_EQ(host.beeps, 2);
}

}  // namespace
}  // namespace vq::shell
