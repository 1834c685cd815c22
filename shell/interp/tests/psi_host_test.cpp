/*
 * Runs the interpreter host against a scripted fake of the CPSI library and compares the calls,
 * job texts and callbacks that come out with exact expected lists. The fixture creates the host
 * and registers two recorders, "a" then "b", which write to one shared log, so the order between
 * handlers can be checked as well as the order of events. Tests usually start the interpreter,
 * empty the log with Take, run a scripted job or a host request, and compare what was logged
 * since. Callbacks may come on the interpreter's thread, so the logs are guarded by mutexes.
 * Handlers and filters that a test creates itself have to leave the host before they are
 * destroyed.
 */
#include "shell/interp/psi_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/message_target.h"
#include "platform/tests/test_support.h"
#include "shell/interp/tests/fake_cpsi_fixture.h"

namespace vq::shell::test {
namespace {

using Log = std::vector<std::string>;

// A listener noting every event as "<name>: <event>", answering the commands it is given.
class Recorder : public CPSIExtHandler {
public:
    // The log and its mutex are borrowed from the fixture, and both recorders get the same pair.
    // That makes the position of an "a:" line relative to a "b:" line meaningful.
    Recorder(std::string name, Log* log, std::mutex* lock) : name_(std::move(name)), log_(log), lock_(lock) {}

    // Maps a call name to the result code and reply text that Execute gives back. A name missing
    // here is declined, and the host goes on to the next handler; a name that "a" answers does not
    // reach "b".
    std::map<std::string, std::pair<int, std::string>> answers;
    const char* status = nullptr;
    std::atomic<int> executes{0};
    // Written by Note under the log's mutex. The start test compares it with its own thread id to
    // prove that shellstart ran elsewhere.
    std::thread::id lastThread;

    void Interrupt() { m_bInterruptPending = 1; }

    const char* GetStatusText() override { return status; }
    void OnJobParameter(const char* category, const PSValue* value) override
    {
        // The value, or its key, may be null; both cases are logged as an empty key after the
        // category.
        Note(std::string("OnJobParameter ") + category + " " + (value && value->key ? value->key : ""));
    }
    int Execute(const PSIExtCallContext& context, const PSValue*, char* reply, uint32_t& length) override
    {
        ++executes;
        Note(std::string("Execute ") + context.name + " " + std::to_string(context.origin));
        auto it = answers.find(context.name);
        if (it == answers.end())
            return PSI_NOT_HANDLED;
        const std::string& text = it->second.second;
        // On entry length is the buffer's capacity and must be at least 1, because one byte is
        // kept for the terminator; on return it is the text length without it. With a capacity of
        // 8 and a text of 100 bytes, 7 bytes are copied, reply[7] becomes the terminator and
        // length becomes 7.
        const size_t n = std::min<size_t>(text.size(), length - 1);
        std::memcpy(reply, text.data(), n);
        reply[n] = '\0';
        length = static_cast<uint32_t>(n);
        return it->second.first;
    }
    void OnOutput(const char* text, uint32_t n) override
    {
        // A null text is the end-of-output marker, not an empty piece of output, so it gets a line
        // of its own that tests can look for.
        Note("OnOutput " + (text ? std::string(text, n) : std::string("<end>")));
    }
    void OnInterrupt(const char* text, uint32_t n) override { Note("OnInterrupt " + std::string(text, n)); }
    void OnAbort() override { Note("OnAbort"); }
    void OnThreadExit() override { Note("OnThreadExit"); }
    void OnLogMessage(const char* text, uint32_t n) override { Note("OnLogMessage " + std::string(text, n)); }
    void OnJobBegin(uint32_t number) override { Note("OnJobBegin " + std::to_string(number)); }
    void OnJobEnd() override { Note("OnJobEnd"); }

private:
    // Callbacks arrive both on the interpreter's thread and on the thread that calls the host, so
    // the append takes the mutex that the fixture's Take also uses.
    void Note(const std::string& what)
    {
        std::lock_guard lock(*lock_);
        lastThread = std::this_thread::get_id();
        log_->push_back(name_ + ": " + what);
    }

    std::string name_;
    Log* log_;
    std::mutex* lock_;
};

// The output device as the host sees it: notes the device callbacks it gets.
class TestDevice : public CPSIDevice {
public:
    TestDevice()
    {
        // These three values reappear in the start record, and the page width again in each
        // OutputBand line, which shows that the host passes the device's own parameters through.
        params.pageWidth = 1296;
        params.linesPerBand = 128;
        params.xResolution = 1016.0f;
    }
    DeviceParams* GetDeviceParams() override { return &params; }
    const PSValue* GetPageDeviceKeys() override { return keys.GetRoot(); }
    int SetPageDevice(intptr_t a, intptr_t b, intptr_t c, intptr_t d) override
    {
        // Summing the arguments shows that all four arrived: 1, 2, 3 and 4 are logged as 10. The
        // return value 7 differs from the 3 of OutputBand, so the fake's list of callback results
        // tells the two apart.
        Note("SetPageDevice " + std::to_string(a + b + c + d));
        return 7;
    }
    void DeviceCall4(intptr_t a, intptr_t, intptr_t, intptr_t d) override
    {
        Note("DeviceCall4 " + std::to_string(a + d));
    }
    int OutputBand(DeviceParams* p, RenderedBand* band, int32_t*) override
    {
        Note("OutputBand " + std::to_string(band->firstLine) + "+" + std::to_string(band->lineCount) + " " +
             band->colorant + " " + std::to_string(p->pageWidth));
        return 3;
    }
    // Hands the log over and leaves it empty, so a comparison covers just the events since the
    // previous Take.
    Log Take()
    {
        std::lock_guard lock(m);
        return std::exchange(log, {});
    }

    DeviceParams params{};
    // The start test compares the root of this tree by address, so the host must pass on the
    // device's own tree and not a copy. The device therefore has to live as long as the
    // interpreter may use it.
    CPSValueTree keys{"/PageSize [ 0 0 ] /HWResolution null"};

private:
    void Note(std::string what)
    {
        std::lock_guard lock(m);
        log.push_back(std::move(what));
    }
    std::mutex m;
    Log log;
};

std::mutex startedLock;
// The start routine is a plain function with no access to the fixture, so it records into globals.
// They outlive a single test, which is why SetUp clears them.
std::vector<std::pair<ThreadPriorityOwner*, int>> started;

// Invoked for threads that the interpreter registers, hence the lock. The tests expect kind 0 for
// the thread that runs the interpreter and kind 1 for the extra thread a script registers.
void ThreadStarted(ThreadPriorityOwner* frame, int kind)
{
    std::lock_guard lock(startedLock);
    started.emplace_back(frame, kind);
}

// Tests care about its address alone: the same pointer given to StartInterpreter has to come back
// in ThreadStarted.
class Frame : public ThreadPriorityOwner {
public:
    int GetThreadPriority(int) const override { return 0; }
};

class HostTest : public FakeCPSIFixture {
protected:
    void SetUp() override
    {
        FakeCPSIFixture::SetUp();
        // The process id in the name keeps test processes that run side by side out of each
        // other's folders.
        root = std::filesystem::path(::testing::TempDir()) / ("interp_host_" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
        // Set before the host is created, so the host cannot come into being with a different data
        // root; the folder tests expect paths below this one.
        setenv("VQ_DATA_ROOT", root.c_str(), 1);
        {
            std::lock_guard lock(startedLock);
            started.clear();
        }
        host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
        ASSERT_NE(host, nullptr);
        // Registration order is callback order. The expected lists rely on "a" being told or asked
        // before "b".
        host->AddHandler(&first);
        host->AddHandler(&second);
    }

    void TearDown() override
    {
        // A test that has already released the host sets the pointer to null to skip this block.
        // Otherwise the interpreter is stopped first, so that it no longer calls back when the
        // recorders are taken out. Stopping must also be harmless where a test never started the
        // interpreter or has stopped it already.
        if (host) {
            host->StopInterpreter();
            host->RemoveHandler(&first);
            host->RemoveHandler(&second);
            CPSIHost::ReleaseInstance();
        }
        // Fails if a test took a reference to the host and did not give it back.
        EXPECT_EQ(CPSILibraryHost::Current(), nullptr);
        unsetenv("VQ_DATA_ROOT");
        FakeCPSIFixture::TearDown();
    }

    int Start()
    {
        // The memory size is 8 shifted left by 20, or 8388608 bytes, which the start test finds
        // again in the initialisation and memory records. The result is 1 on success and 0 on
        // failure.
        return host->StartInterpreter({&device, 8u << 20}, ThreadStarted, &frame);
    }

    // One job of the input side, its data written to the raw filter.
    void RunJob(uint32_t number, const std::vector<FakeCPSIAction>& actions)
    {
        // The script has to be in place before data is written. The scripted events then appear
        // between OnJobBegin and OnJobEnd, so the job has been played through by the time EndJob
        // reports its end.
        fake->ScriptJob(actions);
        host->BeginJob(number);
        host->GetRawFilter()->Reset();
        host->GetRawFilter()->Write("job", 3);
        // A null pointer with length 0 tells the filter that the job's data is complete.
        host->GetRawFilter()->Write(nullptr, 0);
        host->EndJob();
    }

    Log Take()
    {
        std::lock_guard lock(logLock);
        return std::exchange(log, {});
    }

    std::filesystem::path root;
    std::mutex logLock;
    Log log;
    Recorder first{"a", &log, &logLock};
    Recorder second{"b", &log, &logLock};
    TestDevice device;
    Frame frame;
    CPSILibraryHost* host = nullptr;
};

TEST_F(HostTest, ReferencesCountAndTheLastReleaseEndsTheHost)
{
    // This is the second reference, after the one taken in SetUp. The first release must leave the
    // host current and the second must end it.
    CPSIHost* again = CPSIHost::GetInstance();
    EXPECT_EQ(again, host);
    CPSIHost::ReleaseInstance();
    EXPECT_EQ(CPSILibraryHost::Current(), host);
    host->RemoveHandler(&first);
    host->RemoveHandler(&second);
    CPSIHost::ReleaseInstance();
    EXPECT_EQ(CPSILibraryHost::Current(), nullptr);
    // One release more than there are references has to do nothing.
    CPSIHost::ReleaseInstance();
    host = nullptr;
    // A single initialisation call, from the creation of the host; asking for the instance again
    // must not initialise the library a second time.
    EXPECT_EQ(fake->Calls(), std::vector<std::string>{"CPSIInitializeEx 0"});
}

TEST_F(HostTest, StartHandsTheRecordsOverAndTheBootJobCallsShellstartWhileTheCallerWaits)
{
    // Has to be set before Start, because the boot job makes this call while StartInterpreter is
    // still waiting.
    first.answers["shellstart"] = {1, "/ok null"};
    ASSERT_EQ(Start(), 1);
    // shellstart ran on the interpreter's thread before StartInterpreter returned.
    Log events = Take();
    ASSERT_EQ(events, (Log{"a: Execute shellstart 1"}));
    EXPECT_NE(first.lastThread, std::this_thread::get_id());
    EXPECT_TRUE(host->IsRunning());

    const std::string prefix = DiskPrefix(root.string());
    // The first entry stems from creating the host in SetUp, the rest from Start. The disk prefix
    // must be set after the second initialisation and before the interpreter starts; the boot job
    // then follows as its text, the epilogue and the end of file.
    EXPECT_EQ(fake->Calls(), (Log{"CPSIInitializeEx 0", "InstallAdobeTrap", "AdobeTrapProgress", "CPSIInitializeEx 1",
                                  "CPSISetDisk0Prefix " + prefix, "CPSIStartInterpreter",
                                  std::string("CPSIExecutePostScript ") + CPSILibraryHost::kBootJob,
                                  "CPSIExecutePostScript " + std::string(CPSIRawFilter::kEpilogue), "CPSIEndOfFile"}));
    // The call to shellstart comes before startjob. In PostScript, startjob pushes a boolean
    // telling whether the new unencapsulated job was begun, so sys/bootphase2 runs only if that
    // succeeded.
    EXPECT_EQ(fake->Jobs(), (Log{"/QZXFormat /ProcSet findresource\nbegin\n    /shellstart null qzxExtCall pop pop pop\n"
                                 "end\ntrue 0 startjob {(sys/bootphase2) run} if\n" +
                                     std::string(CPSIRawFilter::kEpilogue)}));
    EXPECT_EQ(fake->ExtResults()[0].result, 1);

    const InterpreterInitParams init = fake->InitRecord();
    EXPECT_EQ(init.memoryBytes, 8u << 20);
    EXPECT_EQ(init.word1, 0u);
    EXPECT_NE(init.allocate, nullptr);
    EXPECT_STREQ(init.vmImage, "ps3011.vm");
    EXPECT_STREQ(init.fontFolders[0], "rip/");
    EXPECT_EQ(init.fontFolders[1], nullptr);
    EXPECT_STREQ(init.word5Folders[0], "rip/");
    EXPECT_STREQ(init.tempFolders[0], "rip/tmp/");
    EXPECT_EQ(init.tempFolders[1], nullptr);
    EXPECT_NE(init.interrupt, nullptr);
    EXPECT_EQ(init.word8, 1000u);
    // Compares addresses: the library must be given the host's own status word, or a request set
    // by the host would go unseen.
    EXPECT_EQ(init.statusRequest, reinterpret_cast<volatile uint32_t*>(&host->StatusRequestWord()));
    EXPECT_EQ(init.flags, 1u);
    EXPECT_EQ(init.word11, 0u);
    EXPECT_NE(init.registerThread, nullptr);
    EXPECT_EQ(init.word13, 0u);
    const InterpreterMemoryParams memory = fake->MemoryRecord();
    const uint32_t expected[7] = {8192, 8192, 0, 8u << 20, 8192, 256, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(memory.words[i], expected[i]) << i;

    const InterpreterStartParams start = fake->StartRecord();
    EXPECT_EQ(start.word0, 0u);
    EXPECT_STREQ(start.productName, CPSILibraryHost::kProductName);
    EXPECT_STREQ(start.productId, CPSILibraryHost::kProductId);
    EXPECT_EQ(start.pageDeviceKeys, device.keys.GetRoot());
    EXPECT_EQ(start.device.pageWidth, 1296);
    EXPECT_EQ(start.device.linesPerBand, 128);
    EXPECT_EQ(start.device.xResolution, 1016.0f);
    // The callbacks have different function types, so they are cast to a common pointer type to be
    // checked for null in one loop.
    for (auto callback : {reinterpret_cast<void*>(start.output), reinterpret_cast<void*>(start.interrupt),
                          reinterpret_cast<void*>(start.pageDevice), reinterpret_cast<void*>(start.device4),
                          reinterpret_cast<void*>(start.device3), reinterpret_cast<void*>(start.band),
                          reinterpret_cast<void*>(start.extCall), reinterpret_cast<void*>(start.statusPoll),
                          reinterpret_cast<void*>(start.jobParameter), reinterpret_cast<void*>(start.word67)})
        EXPECT_NE(callback, nullptr);
    EXPECT_EQ(start.word62, 0u);
    EXPECT_EQ(start.host, host);
    EXPECT_EQ(start.word69, 0u);
    EXPECT_EQ(start.word70, 1u);
    EXPECT_EQ(start.word71, 1u);
    EXPECT_STREQ(start.bootName, "bootphase1");
    EXPECT_STREQ(start.systemFolders[0], "sys/");
    EXPECT_EQ(start.systemFolders[1], nullptr);
    EXPECT_STREQ(start.paramName, "PSParam");
    EXPECT_STREQ(start.ripFolders[0], "rip/");
    EXPECT_EQ(start.word76, 0u);

    // The interpreter's thread registered and the start routine ran for it.
    std::lock_guard lock(startedLock);
    EXPECT_EQ(started, (std::vector<std::pair<ThreadPriorityOwner*, int>>{{&frame, 0}}));
}

// The RIP status thread as the host sees it.
class StatusLink : public CRipStatusLink {
public:
    void SetInterpreterActive() override { events.push_back("active"); }
    void SetWorkingDirectory(const char* folder) override { events.push_back(folder); }
    Log events;
};

TEST_F(HostTest, TheStatusThreadHearsOfTheStartAndTrappingProgressIsTheLibrarys)
{
    StatusLink link;
    SetRipStatusThread(&link);
    const std::filesystem::path before = std::filesystem::current_path();
    ASSERT_EQ(Start(), 1);
    // The link is a local object, so it is unhooked as soon as the start it observes is over.
    SetRipStatusThread(nullptr);
    EXPECT_EQ(link.events, (Log{"active", root.string()}));
    // The folder is told to the status thread; the working directory of the process itself has to
    // stay as it was.
    EXPECT_EQ(std::filesystem::current_path(), before);
    // While the interpreter runs, the value comes from the fake library, which answers 42. After
    // the stop the host has to fall back to 0 and no longer ask the library.
    EXPECT_EQ(AdobeTrapProgress(), 42.0f);
    host->StopInterpreter();
    EXPECT_EQ(AdobeTrapProgress(), 0.0f);
}

TEST_F(HostTest, AFailedStartRunsNoBootJob)
{
    FakeCPSIResults results;
    // Initialisation succeeds here and the start itself fails with 2, so the failure comes after
    // the library is set up but before a boot job could be sent.
    results.initialize = 0;
    results.start = 2;
    fake->SetResults(results);
    EXPECT_EQ(Start(), 0);
    EXPECT_FALSE(host->IsRunning());
    EXPECT_TRUE(fake->Jobs().empty());
}

TEST_F(HostTest, AFailedInitialisationLeavesTheDeviceUnregistered)
{
    ASSERT_EQ(Start(), 1);  // the probe succeeded; now a second host start fails to initialise
    host->StopInterpreter();
    FakeCPSIResults results;
    results.initialize = 6;
    fake->SetResults(results);
    fake->Reset();
    fake->SetResults(results);
    EXPECT_EQ(Start(), 0);
    // Reset emptied the call list, so it begins with the second start. It ends at the failing
    // initialisation: no disk prefix is set and no interpreter is started.
    EXPECT_EQ(fake->Calls(), (Log{"InstallAdobeTrap", "AdobeTrapProgress", "CPSIInitializeEx 1"}));
    Take();
    host->LogMessage("x");
    EXPECT_EQ(Take(), (Log{"a: OnLogMessage x", "b: OnLogMessage x"}));  // no device among the handlers
}

TEST_F(HostTest, ShutdownRunsAtOnceWithoutAJobAndCallsShellstop)
{
    second.answers["shellstop"] = {1, "/ok null"};
    ASSERT_EQ(Start(), 1);
    Take();
    host->RequestShutdown();
    EXPECT_FALSE(host->IsShutdownRequested());
    // The shutdown file runs inside a stopped context whose result is popped, so a PostScript
    // error in it does not keep shellstop from being called.
    EXPECT_EQ(fake->Jobs().back(), "{(sys/shutdown) run} stopped pop\n/QZXFormat /ProcSet findresource\nbegin\n"
                                   "    /shellstop null qzxExtCall pop pop pop\nend\n" +
                                       std::string(CPSIRawFilter::kEpilogue));
    // The second value is the origin of the call: 2 for the shutdown job, where the boot job gives
    // 1. "a" declines, so "b" is asked and answers.
    EXPECT_EQ(Take(), (Log{"a: Execute shellstop 2", "b: Execute shellstop 2"}));
}

TEST_F(HostTest, ShellstartAndShellstopPostToTheUserInterfaceThreadWaitingInTheHost)
{
    platform::ThreadMessageLoop gui;
    Log posted;
    platform::MessageTarget window(gui, [&](platform::Message& m) {
        posted.push_back(std::to_string(m.wparam));
        return intptr_t(0);
    });
    // What the main frame does with the two calls: it posts, never sends.
    class ShellCommands : public CPSIExtHandler {
    public:
        explicit ShellCommands(platform::MessageTarget& w) : window(w) {}
        int Execute(const PSIExtCallContext& context, const PSValue*, char*, uint32_t& length) override
        {
            if (std::string_view(context.name) != "shellstart" && std::string_view(context.name) != "shellstop")
                return PSI_NOT_HANDLED;
            // The user interface thread is blocked inside StartInterpreter or RequestShutdown
            // while this runs on the interpreter's thread. A send would wait for that thread while
            // it waits for this call, and neither would go on; a posted message stays queued until
            // the pump after the host call returns.
            window.post(WM_USER + 1, context.origin);
            length = 8;
            return PSI_HANDLED;
        }
        platform::MessageTarget& window;
    } shell(window);
    host->AddHandler(&shell);
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(gui.pump(), 1u);
    host->RequestShutdown();
    EXPECT_EQ(gui.pump(), 1u);
    EXPECT_EQ(posted, (Log{"1", "2"}));
    host->RemoveHandler(&shell);
}

TEST_F(HostTest, ShutdownDuringAJobIsSentFromEndJob)
{
    ASSERT_EQ(Start(), 1);
    host->BeginJob(7);
    // With job 7 active the request is just remembered, so the job count stays at 1. EndJob first
    // reports the end of the job to both handlers and then sends the shutdown job, which becomes
    // the second entry.
    host->RequestShutdown();
    EXPECT_EQ(fake->Jobs().size(), 1u);  // the boot job only
    host->BeginJob(8);                   // ignored while the shutdown waits
    Take();
    host->EndJob();
    EXPECT_EQ(Take(), (Log{"a: OnJobEnd", "b: OnJobEnd", "a: Execute shellstop 2", "b: Execute shellstop 2"}));
    ASSERT_EQ(fake->Jobs().size(), 2u);
    EXPECT_NE(fake->Jobs()[1].find("/shellstop null qzxExtCall"), std::string::npos);
}

TEST_F(HostTest, ARefusedShutdownJobIsLoggedAndStaysRequested)
{
    ASSERT_EQ(Start(), 1);
    FakeCPSIResults results;
    results.execute = 5;
    fake->SetResults(results);
    Take();
    host->RequestShutdown();
    // The flag is cleared only when the shutdown job was accepted, in contrast to the successful
    // case, where it is already false on return.
    EXPECT_TRUE(host->IsShutdownRequested());
    EXPECT_EQ(Take()[0], "a: OnLogMessage Failed to execute shutdown [5]\n");
}

TEST_F(HostTest, ShellstartAndShellstopFromAnOrdinaryJobAreRefused)
{
    first.answers["shellstart"] = {1, "/ok null"};
    first.answers["shellstop"] = {1, "/ok null"};
    ASSERT_EQ(Start(), 1);
    Take();
    RunJob(1, {Act(FakeCPSIAction::EXT_CALL, "/shellstart null"), Act(FakeCPSIAction::EXT_CALL, "/shellstop null")});
    const auto results = fake->ExtResults();
    // Index 0 is the boot job's shellstart, so the two calls of this job are at 1 and 2. The
    // recorder would have accepted both, yet the log holds no Execute line: the host refuses them
    // before asking a handler.
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(results[i].result, 0);
        EXPECT_EQ(results[i].reply, "/error (unknown external)");
    }
    EXPECT_EQ(Take(), (Log{"a: OnJobBegin 1", "b: OnJobBegin 1", "a: OnJobEnd", "b: OnJobEnd"}));
}

TEST_F(HostTest, AJobIsAbortedOnceAndTheNextJobCanBeAbortedAgain)
{
    ASSERT_EQ(Start(), 1);
    host->BeginJob(1);
    // The job's data runs through the chain, whose head is aborted.
    ASSERT_EQ(host->StartJobInit("", "one"), 1);
    ASSERT_EQ(host->WriteJobData("%!\n", 3), 1);
    Take();
    host->AbortJob();
    // The second abort of the same job must not reach the handlers again. A new job lifts that
    // limit, as the abort of job 2 shows.
    host->AbortJob();
    EXPECT_EQ(Take(), (Log{"a: OnAbort", "b: OnAbort"}));
    EXPECT_TRUE(host->GetRawFilter()->IsAborted());
    host->EndJob();
    host->BeginJob(2);
    Take();
    host->AbortJob();
    EXPECT_EQ(Take(), (Log{"a: OnAbort", "b: OnAbort"}));
    Log calls = fake->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CPSIInterrupt"), 1);  // the raw filter was not reset between
}

TEST_F(HostTest, InterruptElevenTellsEachHandlerOnceAndTheThreadLivesOn)
{
    ASSERT_EQ(Start(), 1);
    const std::string worker = fake->WorkerThread();
    Take();
    FakeCPSIAction interrupt = Act(FakeCPSIAction::INTERRUPT, "limitcheck");
    // Code 11 gives a handler OnInterrupt, OnAbort and OnThreadExit in a row before the next
    // handler is told anything, while code 3 gives OnInterrupt alone. Output between the two still
    // arrives, so the interpreter goes on after code 11.
    interrupt.code = 11;
    FakeCPSIAction plain = interrupt;
    plain.code = 3;
    RunJob(1, {interrupt, Act(FakeCPSIAction::OUTPUT, "after"), plain});
    EXPECT_EQ(Take(), (Log{"a: OnJobBegin 1", "b: OnJobBegin 1", "a: OnInterrupt limitcheck", "a: OnAbort",
                           "a: OnThreadExit", "b: OnInterrupt limitcheck", "b: OnAbort", "b: OnThreadExit",
                           "a: OnOutput after", "b: OnOutput after", "a: OnInterrupt limitcheck",
                           "b: OnInterrupt limitcheck", "a: OnJobEnd", "b: OnJobEnd"}));
    EXPECT_EQ(fake->WorkerThread(), worker);
}

TEST_F(HostTest, TheEndMarkerAfterTheJobsDataIsHeldBackOnce)
{
    ASSERT_EQ(Start(), 1);
    Take();
    // State 1 arms the hold-back. The first marker is swallowed and moves the state to 2; the
    // second passes through and is the single "<end>" that each handler sees.
    host->SetEndOfOutputState(1);
    RunJob(1, {Act(FakeCPSIAction::END_MARKER), Act(FakeCPSIAction::END_MARKER)});
    EXPECT_EQ(host->GetEndOfOutputState(), 2);
    EXPECT_EQ(Take(), (Log{"a: OnJobBegin 1", "b: OnJobBegin 1", "a: OnOutput <end>", "b: OnOutput <end>",
                           "a: OnJobEnd", "b: OnJobEnd"}));
}

// The boot job opens the job input and runs on: a client's session may be bound before its
// end marker comes, which it would take for the end of its own job.
TEST_F(HostTest, OnlyAClientJobsEndMarkerReachesTheHandlers)
{
    FakeCPSIResults results;
    // Makes the fake send end markers for the host's own boot and shutdown jobs too. Neither
    // expected list for those jobs contains "<end>", so the host has to drop them.
    results.hostJobMarkers = true;
    fake->SetResults(results);
    second.answers["shellstop"] = {1, "/ok null"};
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(Take(), (Log{"a: Execute shellstart 1", "b: Execute shellstart 1"}));
    RunJob(1, {Act(FakeCPSIAction::END_MARKER)});
    EXPECT_EQ(Take(), (Log{"a: OnJobBegin 1", "b: OnJobBegin 1", "a: OnOutput <end>", "b: OnOutput <end>",
                           "a: OnJobEnd", "b: OnJobEnd"}));
    host->RequestShutdown();
    EXPECT_EQ(Take(), (Log{"a: Execute shellstop 2", "b: Execute shellstop 2"}));
}

// A client's request bound while the boot job runs on (it opened the job input) begins once
// that job ended: before, the interpreter would refuse the client's data.
TEST_F(HostTest, AClientJobBegunDuringTheBootJobWaitsForItsEnd)
{
    class InputOpener : public CPSIExtHandler {
    public:
        explicit InputOpener(CPSILibraryHost* h) : host(h) {}
        int Execute(const PSIExtCallContext& context, const PSValue*, char*, uint32_t& length) override
        {
            if (std::string_view(context.name) != "shellstart")
                return PSI_NOT_HANDLED;
            // BeginJob has to be called from another thread, because it blocks until the boot job
            // ends, and the boot job cannot end before this Execute returns. For the same reason
            // the thread is joined after Start and not in here.
            client = std::thread([this] {
                host->BeginJob(1);
                begun.store(true);
            });
            // Returning only once the client is counted as waiting makes sure that it really
            // arrived during the boot job and not after it.
            heldDuringBoot = platform::test::wait_until([this] { return host->GetJobsWaitingForBoot() == 1; },
                                                        std::chrono::seconds(10));
            begunDuringBoot = begun.load() || host->IsJobActive();
            length = 0;
            return PSI_HANDLED;
        }
        CPSILibraryHost* host;
        std::thread client;
        std::atomic<bool> begun{false};
        // Both flags start with the value that fails the test, so a shellstart that did not reach
        // this handler cannot pass unnoticed.
        bool heldDuringBoot = false;
        bool begunDuringBoot = true;
    } opener(host);
    host->AddHandler(&opener);
    ASSERT_EQ(Start(), 1);
    ASSERT_TRUE(opener.client.joinable());
    opener.client.join();
    EXPECT_TRUE(opener.heldDuringBoot);
    EXPECT_FALSE(opener.begunDuringBoot);
    EXPECT_TRUE(opener.begun.load());
    EXPECT_EQ(host->GetJobsWaitingForBoot(), 0);
    EXPECT_TRUE(host->IsJobActive());
    host->EndJob();
    host->RemoveHandler(&opener);
}

TEST_F(HostTest, StatusPollsJobParametersAndAllocations)
{
    ASSERT_EQ(Start(), 1);
    second.status = "%%[ busy ]%%";
    Take();
    FakeCPSIAction name = Act(FakeCPSIAction::JOB_PARAMETER, "Report.ps");
    name.category = "user";
    name.key = "JobName";
    FakeCPSIAction other = name;
    other.category = "system";
    other.text = "Other.ps";
    FakeCPSIAction empty = name;
    empty.text = "";
    RunJob(1, {Act(FakeCPSIAction::STATUS_POLL), name, other, empty, ActValues(FakeCPSIAction::ALLOCATE, 4096)});
    // The job name is taken from a non-empty JobName in the "user" category. The "system" one and
    // the empty one leave "Report.ps" in place, though the handlers are told of all three.
    EXPECT_EQ(host->GetJobName(), "Report.ps");
    // Only "b" has a status text, but the host sends it out as output to both handlers.
    EXPECT_EQ(Take(), (Log{"a: OnJobBegin 1", "b: OnJobBegin 1", "a: OnOutput %%[ busy ]%%",
                           "b: OnOutput %%[ busy ]%%", "a: OnJobParameter user JobName",
                           "b: OnJobParameter user JobName", "a: OnJobParameter system JobName",
                           "b: OnJobParameter system JobName", "a: OnJobParameter user JobName",
                           "b: OnJobParameter user JobName", "a: OnJobEnd", "b: OnJobEnd"}));
    EXPECT_EQ(fake->CallbackResults(), (std::vector<intptr_t>{0, 1}));  // status word cleared; block given
}

TEST_F(HostTest, DeviceCallbacksReachThePrimaryHandler)
{
    ASSERT_EQ(Start(), 1);
    RunJob(1, {ActValues(FakeCPSIAction::PAGE_DEVICE, 1, 2, 3, 4), ActValues(FakeCPSIAction::DEVICE3, 1, 2, 3),
               ActValues(FakeCPSIAction::DEVICE4, 5, 0, 0, 6), ActValues(FakeCPSIAction::BAND, 128, 64),
               ActValues(FakeCPSIAction::WORD67, 0, 0, 2), ActValues(FakeCPSIAction::WORD67, 0, 0, 1)});
    EXPECT_EQ(device.Take(), (Log{"SetPageDevice 10", "DeviceCall4 11", "OutputBand 128+64 Black 1296"}));
    // The 7 and the 3 are the device's own return values from SetPageDevice and OutputBand. The
    // last two belong to the word67 calls: a third argument of 2 gives 0, and 1 gives 1.
    EXPECT_EQ(fake->CallbackResults(), (std::vector<intptr_t>{7, 1, 3, 0, 1}));
}

TEST_F(HostTest, StopWaitsForTheInterpretersThreadsAndLogsItsFailures)
{
    ASSERT_EQ(Start(), 1);
    RunJob(1, {ActValues(FakeCPSIAction::REGISTER_THREAD, 1, 100)});
    FakeCPSIResults results;
    results.stop = 3;
    results.finalize = 4;
    fake->SetResults(results);
    Take();
    host->StopInterpreter();
    EXPECT_TRUE(fake->ExtraThreadsEnded());
    EXPECT_FALSE(host->IsRunning());
    // A failed stop does not end the sequence: finalising is still attempted and its failure
    // logged separately, and the host no longer counts as running.
    EXPECT_EQ(Take(), (Log{"a: OnLogMessage Failed to stop Interpreter [3]\n", "b: OnLogMessage Failed to stop Interpreter [3]\n",
                           "a: OnLogMessage Failed to Finalize CPSI [4]\n", "b: OnLogMessage Failed to Finalize CPSI [4]\n"}));
    std::lock_guard lock(startedLock);
    EXPECT_EQ(started, (std::vector<std::pair<ThreadPriorityOwner*, int>>{{&frame, 0}, {&frame, 1}}));
}

TEST_F(HostTest, AThreadThatOutstaysTheStopIsLoggedNotKilled)
{
    ASSERT_EQ(Start(), 1);
    RunJob(1, {ActValues(FakeCPSIAction::REGISTER_THREAD, 1, 400)});
    // Far shorter than the life of the registered thread, so the stop gives up waiting and logs
    // it. The two lines expected are one message heard by both handlers.
    host->SetThreadWaitTime(std::chrono::milliseconds(20));
    Take();
    host->StopInterpreter();
    const Log lines = Take();
    ASSERT_EQ(lines.size(), 2u);
    // The message goes on with details that vary, so just its beginning is compared; rfind with
    // position 0 is a starts-with test.
    EXPECT_EQ(lines[0].rfind("a: OnLogMessage Interpreter thread ", 0), 0u) << lines[0];
    EXPECT_FALSE(fake->ExtraThreadsEnded());
    // It ends in its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls for up to 10 seconds so that the extra thread is normally gone before the fixture is
    // torn down.
    while (!fake->ExtraThreadsEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fake->ExtraThreadsEnded());
}

TEST_F(HostTest, LogLinesAreCutAt1023Bytes)
{
    Take();
    host->LogMessage("%s", std::string(2000, 'q').c_str());
    const Log lines = Take();
    ASSERT_EQ(lines.size(), 2u);
    // The 2000 characters are cut to 1023 without an error. The interpreter was not started here,
    // so logging does not depend on it.
    EXPECT_EQ(lines[0], "a: OnLogMessage " + std::string(1023, 'q'));
}

TEST_F(HostTest, TheWorkingDirectoryGivesTheDiskPrefixAndTheFixedFoldersInLowerCase)
{
    // The drive colon is dropped, backslashes become slashes, runs of slashes shrink to one and a
    // closing slash is added; an empty folder gives the bare "/".
    EXPECT_EQ(DiskPrefix("C:\\"), "/C/");
    EXPECT_EQ(DiskPrefix("C:\\RIP\\bin"), "/C/RIP/bin/");
    EXPECT_EQ(DiskPrefix("\\\\server\\share\\dir"), "/server/share/dir/");
    EXPECT_EQ(DiskPrefix("/srv/Vq Data//pages/"), "/srv/Vq Data/pages/");
    EXPECT_EQ(DiskPrefix(""), "/");

    EXPECT_EQ(host->ResolveHostFolder("RIP/Profiles"), root / "rip/profiles/");
    // A leading separator does not make the folder absolute; it still resolves below the working
    // directory. Lower case is applied to the given folder alone, so "Other" in the working
    // directory keeps its capital.
    EXPECT_EQ(host->ResolveHostFolder("\\Rip\\Tmp"), root / "rip/tmp/");
    host->SetWorkingDirectory(root / "Other");
    EXPECT_EQ(host->ResolveHostFolder("RIP/Profiles"), root / "Other/rip/profiles/");
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(fake->Calls()[4], "CPSISetDisk0Prefix " + (root / "Other").string() + "/");
}

// ---- extension-call dispatch ----

// A filter that answers "filtertest" and notes every call it is offered.
class CommandFilter : public CPSIFilter {
public:
    CommandFilter() : CPSIFilter(nullptr, nullptr) {}
    int Execute(const PSValue* call, char* reply, uint32_t& length) override
    {
        // Noted before the name is checked, so declined calls are listed too. A return of -1
        // declines the call, while 1 marks it as answered.
        offered.push_back(call->key);
        if (std::string(call->key) != "filtertest")
            return -1;
        SetReply(reply, length, "/ok (test)");
        return 1;
    }
    Log offered;
};

struct DispatchRow {
    const char* call;
    int sourceType;
    bool pending;  // "a" has an interrupt pending
    int result;
    const char* reply;
    uint32_t replyLength;  // kUnchanged: the capacity stays
};
constexpr uint32_t kUnchanged = 0xFFFFFFFF;

TEST_F(HostTest, DispatchAnswersEveryKindOfCall)
{
    CommandFilter filter;
    host->AddFilter(&filter);
    first.answers["configgetdevice"] = {1, "DeviceParams << >>"};
    // Must not appear in a reply, because "a" comes first and answers the same call.
    second.answers["configgetdevice"] = {1, "never"};
    // A result of 0 with a text of its own is an answer: the host passes it on instead of
    // replacing it with the "unknown external" error.
    second.answers["configerror"] = {0, "/error (bad; ErrInfo: x; )"};
    first.answers["interruptacknowledge"] = {1, "/ok (ack)"};
    // Reply lengths leave out the terminator, so "/ok (PDF)" counts 9. Calls without a name, such
    // as the empty one and 42, get the same error as unknown names. A source type outside the
    // known range, 8 or -1 here, is answered with "Error" rather than refused.
    const DispatchRow rows[] = {
        {"", 0, false, 0, "/error (unknown external)", 25},
        {"/interruptacknowledge null", 0, false, 0, "/ok null", kUnchanged},
        {"/interruptacknowledge null", 0, true, 1, "/ok (ack)", 9},
        {"/filterinitparams << /Disposition 2 >>", 0, false, 1, "/ok null", kUnchanged},
        {"/filterrawinfo null", 0, false, 1, "/ok (0)", 7},
        {"/filtertest null", 0, false, 1, "/ok (test)", 10},
        {"/filternobody null", 0, false, 0, "/error (unknown external)", 25},
        {"/getsourcefiletype null", 0, false, 1, "/ok (Unknown)", 13},
        {"/getsourcefiletype null", 4, false, 1, "/ok (PDF)", 9},
        {"/getsourcefiletype null", 7, false, 1, "/ok (FONT)", 10},
        {"/getsourcefiletype null", 8, false, 1, "/ok (Error)", 11},
        {"/getsourcefiletype null", -1, false, 1, "/ok (Error)", 11},
        {"/shellsetscale [ 2 3 ]", 0, false, 1, "/ok null", 8},
        {"/configgetdevice null", 0, false, 1, "DeviceParams << >>", 18},
        {"/configerror null", 0, false, 0, "/error (bad; ErrInfo: x; )", 26},
        {"/infostatus null", 0, false, 1, "/ok null", 8},
        {"/infoabort null", 0, false, 1, "/ok null", 8},
        {"/nosuchthing 1", 0, false, 0, "/error (unknown external)", 25},
        {"/shellstart null", 0, false, 0, "/error (unknown external)", 25},
        {"42", 0, false, 0, "/error (unknown external)", 25},
    };
    for (const DispatchRow& row : rows) {
        SCOPED_TRACE(row.call);
        host->SetSourceFileType(row.sourceType);
        // The acknowledge call is passed to a handler only while its interrupt is pending; without
        // one, "a" is not asked despite its prepared answer and the result is 0. Answering also
        // clears the flag, which is checked after each row.
        if (row.pending)
            first.Interrupt();
        char reply[64];
        uint32_t length = sizeof reply;
        const int result = host->DispatchExtCall(nullptr, row.call, static_cast<uint32_t>(strlen(row.call)), reply, &length);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(length, row.replyLength == kUnchanged ? sizeof reply : row.replyLength);
        EXPECT_STREQ(reply, row.reply);
        EXPECT_EQ(first.IsInterruptPending(), 0);
    }
    // Filters are offered the filter calls that the host does not answer itself, so
    // filterinitparams and filterrawinfo are absent. The shellsetscale call is offered as well,
    // and still succeeds although this filter declines it.
    EXPECT_EQ(filter.offered, (Log{"filtertest", "filternobody", "shellsetscale"}));
    // infoabort aborted the job: each handler heard it once.
    Log events = Take();
    EXPECT_EQ(std::count(events.begin(), events.end(), "a: OnAbort"), 1);
    host->RemoveFilter(&filter);
}

TEST_F(HostTest, FilterInitParamsKeepsTheWholeLastCall)
{
    char reply[32];
    uint32_t length = sizeof reply;
    const char first_call[] = "/filterinitparams << /Disposition 2 >>";
    // The minus 1 leaves out the array's terminator, as the length counts the text alone.
    host->DispatchExtCall(nullptr, first_call, sizeof first_call - 1, reply, &length);
    const char second_call[] = "/filterinitparams << /Password (x) >>";
    host->DispatchExtCall(nullptr, second_call, sizeof second_call - 1, reply, &length);
    const PSValue* saved = host->GetFilterParams();
    ASSERT_NE(saved, nullptr);
    EXPECT_STREQ(saved->key, "filterinitparams");
    ASSERT_NE(saved->value.children, nullptr);
    // Password is the first child, so the second call replaced the saved tree instead of being
    // merged behind Disposition.
    EXPECT_STREQ(saved->value.children->key, "Password");
}

TEST_F(HostTest, TheCallTextIsNotWrittenAndRepliesKeepToTheCapacity)
{
    first.answers["long"] = {1, std::string(100, 'r')};
    // The text is followed by bytes that are not ours; a read-only copy shows any write.
    const std::string text = "/long null####";
    char reply[32];
    std::memset(reply, '#', sizeof reply);
    uint32_t length = 8;
    // The length 10 covers "/long null" and stops before the four # characters. With a capacity of
    // 8 the reply is seven r's and a terminator, and the # at index 8 shows that nothing was
    // written beyond it.
    EXPECT_EQ(host->DispatchExtCall(nullptr, text.data(), 10, reply, &length), 1);
    EXPECT_EQ(text, "/long null####");
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(std::string(reply, 9), std::string("rrrrrrr\0#", 9));

    length = 5;
    EXPECT_EQ(host->DispatchExtCall(nullptr, "/unknown null", 13, reply, &length), 0);
    // Error replies are cut by the same rule: a capacity of 5 leaves 4 characters.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(host->DispatchExtCall(nullptr, nullptr, 0, nullptr, nullptr), 0);
}

TEST_F(HostTest, ExtCallsFromTheInterpreterGetTheReplyWithinItsBuffer)
{
    first.answers["ping"] = {1, std::string(300, 'p')};
    ASSERT_EQ(Start(), 1);
    RunJob(1, {Act(FakeCPSIAction::EXT_CALL, "/ping null"), Act(FakeCPSIAction::EXT_CALL, "/getsourcefiletype null")});
    const auto results = fake->ExtResults();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1].result, 1);  // -99 would mean a write past the capacity
    // The recorder copies at most the capacity less one, so 127 of the 300 characters means it was
    // offered 128 bytes.
    EXPECT_EQ(results[1].replyLength, 127u);
    EXPECT_EQ(results[2].reply, "/ok (Unknown)");
}

// A handler that counts its calls and fails loudly (under ASan) when used after delete.
class Counter : public CPSIExtHandler {
public:
    std::atomic<int> calls{0};
    // Held on the heap and written in each call, so a call after delete touches freed memory,
    // which ASan reports.
    std::vector<char> payload = std::vector<char>(64, 'c');
    int Execute(const PSIExtCallContext&, const PSValue*, char*, uint32_t&) override
    {
        payload[calls % payload.size()]++;
        ++calls;
        return PSI_NOT_HANDLED;
    }
};

TEST_F(HostTest, AHandlerRemovedWhileTheInterpreterCallsBackIsNeverUsedAgain)
{
    ASSERT_EQ(Start(), 1);
    auto* counter = new Counter;
    host->AddHandler(counter);
    fake->ScriptJob({Act(FakeCPSIAction::EXT_CALL, "/ping null", 3000)});
    // The job runs on its own thread so that this one is free to remove the handler while the 3000
    // calls are being made.
    std::thread job([&] {
        host->BeginJob(1);
        host->GetRawFilter()->Reset();
        host->GetRawFilter()->Write("job", 3);
        host->GetRawFilter()->Write(nullptr, 0);
        host->EndJob();
    });
    while (counter->calls.load() < 50)
        std::this_thread::yield();
    // Must not return while a call into the handler is still running, since the delete follows
    // directly.
    host->RemoveHandler(counter);
    delete counter;
    job.join();
    // The 3000 scripted calls plus the boot job's shellstart: removing the handler must not lose
    // or stop any of them.
    EXPECT_EQ(fake->ExtResults().size(), 3001u);
}

// Removes itself, and adds another handler, from inside its own call.
class SelfRemover : public CPSIExtHandler {
public:
    CPSILibraryHost* host = nullptr;
    CPSIExtHandler* other = nullptr;
    int calls = 0;
    int Execute(const PSIExtCallContext&, const PSValue*, char*, uint32_t&) override
    {
        ++calls;
        // Here the removal comes from inside the handler's own call, so the host must not wait for
        // that call to finish, or it would wait for itself.
        host->RemoveHandler(this);
        host->AddHandler(other);
        return PSI_NOT_HANDLED;
    }
};

TEST_F(HostTest, HandlersMayChangeTheListInsideACallback)
{
    ASSERT_EQ(Start(), 1);
    SelfRemover remover;
    Counter added;
    remover.host = host;
    remover.other = &added;
    host->AddHandler(&remover);
    RunJob(1, {Act(FakeCPSIAction::EXT_CALL, "/ping null", 3)});
    EXPECT_EQ(remover.calls, 1);
    // The remover sees the first of three calls and the added handler at least the other two.
    // Whether a handler added during a call already takes part in that call is left open.
    EXPECT_GE(added.calls.load(), 2);
    // The added handler is a local that would be gone before TearDown stops the interpreter; the
    // remover has already taken itself out.
    host->RemoveHandler(&added);
}

}  // namespace
}  // namespace vq::shell::test
