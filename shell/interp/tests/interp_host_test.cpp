/*
 * Checks the handler interface, the order of extension calls and the life of an interpreter host,
 * using a fake host and device. Listeners write each event they get into a shared log, and a test
 * takes that log to compare the exact order. The long test walks one host through boot, a job, an
 * abort with a shutdown pending and a shutdown when idle. Calls arrive on the host's thread, so
 * the log is locked and results reach the user-interface loop as posted messages.
 */
#include "shell/interp/interp_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/message_target.h"
#include "shell/interp/testing/fake_psi_host.h"

namespace vq::shell {
namespace {

using test::FakePSIDevice;
using test::FakePSIHost;

// A listener that notes what reaches it, on which thread, and answers the extension
// calls it is given.
class Listener : public CPSIExtHandler {
public:
    Listener(std::string name, std::vector<std::string>* log, std::mutex* lock) : name_(std::move(name)), log_(log), lock_(lock) {}

    std::map<std::string, std::pair<int, std::string>> answers;  // extension -> result, reply
    // Written by Note under the lock; shows which thread made the last call.
    std::thread::id lastThread;

    int Execute(const PSIExtCallContext& context, const PSValue*, char* reply, uint32_t& length) override
    {
        // Noted before the lookup, so the log also shows handlers that were asked and declined.
        Note(std::string("Execute ") + context.name + " " + std::to_string(context.origin));
        auto it = answers.find(context.name);
        if (it == answers.end())
            return PSI_NOT_HANDLED;
        // The terminator is copied as well but not counted in length. The caller's buffer must
        // have room for both.
        std::memcpy(reply, it->second.second.c_str(), it->second.second.size() + 1);
        length = static_cast<uint32_t>(it->second.second.size());
        return it->second.first;
    }
    void OnOutput(const char* text, uint32_t n) override { Note("OnOutput " + std::string(text, n)); }
    void OnJobStarting(const char* job) override { Note(std::string("OnJobStarting ") + job); }
    void OnEndOfData() override { Note("OnEndOfData"); }
    void OnAbort() override { Note("OnAbort"); }
    void OnLogMessage(const char* text, uint32_t n) override { Note("OnLogMessage " + std::string(text, n)); }
    void OnJobBegin(uint32_t number) override { Note("OnJobBegin " + std::to_string(number)); }
    void OnJobEnd() override { Note("OnJobEnd"); }

    // Sets the base class's protected flag, standing in for a handler that wants the job
    // interrupted.
    void Interrupt() { m_bInterruptPending = 1; }

private:
    void Note(const std::string& what)
    {
        std::lock_guard lock(*lock_);
        lastThread = std::this_thread::get_id();
        log_->push_back(name_ + ": " + what);
    }

    std::string name_;
    std::vector<std::string>* log_;
    std::mutex* lock_;
};

class InterpHostTest : public ::testing::Test {
protected:
    // Takes the lines and leaves the log empty, so each check sees only what happened since the
    // one before.
    std::vector<std::string> Log()
    {
        std::lock_guard lock(logLock);
        return std::exchange(log, {});
    }

    std::mutex logLock;
    std::vector<std::string> log;
};

TEST_F(InterpHostTest, TheBaseHandlerKeepsItsInterruptFlagAndAnswersNothing)
{
    Listener handler("a", &log, &logLock);
    EXPECT_EQ(handler.IsInterruptPending(), 0);
    handler.Interrupt();
    EXPECT_EQ(handler.IsInterruptPending(), 1);
    handler.AcknowledgeInterrupt();
    EXPECT_EQ(handler.IsInterruptPending(), 0);
    EXPECT_EQ(handler.GetStatusText(), nullptr);
    CPSIExtHandler plain;
    char reply[16];
    uint32_t length = sizeof reply;
    // A handler that overrides nothing declines each call, which lets the next one in the list be
    // asked.
    EXPECT_EQ(plain.Execute({"x", PSI_JOB_USER}, nullptr, reply, length), PSI_NOT_HANDLED);
}

TEST_F(InterpHostTest, AnExtensionCallGoesToTheHandlersInOrderUntilOneAnswers)
{
    Listener a("a", &log, &logLock), b("b", &log, &logLock), c("c", &log, &logLock);
    b.answers["status"] = {PSI_HANDLED, "/ok true"};
    c.answers["status"] = {PSI_HANDLED, "/ok false"};
    c.answers["broken"] = {PSI_ERROR_REPLY, "/error (bad)"};
    CPSIExtHandler* handlers[] = {&a, &b, &c};
    char reply[64];
    uint32_t length = sizeof reply;
    EXPECT_EQ(PSIExtCall(handlers, 3, {"status", PSI_JOB_USER}, nullptr, reply, length), PSI_HANDLED);
    EXPECT_EQ(std::string(reply, length), "/ok true");
    // c has an answer for "status" too but is not asked, because b handled the call first.
    EXPECT_EQ(Log(), (std::vector<std::string>{"a: Execute status 0", "b: Execute status 0"}));

    // The last call left the reply's length here, so the capacity is set again before the next
    // one.
    length = sizeof reply;
    EXPECT_EQ(PSIExtCall(handlers, 3, {"broken", PSI_JOB_USER}, nullptr, reply, length), PSI_ERROR_REPLY);
    // An error reply ends the search just as a success does.
    EXPECT_EQ(std::string(reply, length), "/error (bad)");
    Log();

    // Nobody answers: the reply the host wrote first stands.
    length = sizeof reply;
    EXPECT_EQ(PSIExtCall(handlers, 3, {"unknown", PSI_JOB_USER}, nullptr, reply, length), PSI_NOT_HANDLED);
    EXPECT_EQ(std::string(reply, length), "/ok null");
    EXPECT_EQ(Log().size(), 3u);
}

TEST_F(InterpHostTest, WithoutAHostTheShellRunsStandAlone)
{
    EXPECT_EQ(CPSIHost::GetInstance(), nullptr);
    CPSIHost::ReleaseInstance();  // nothing to release
    EXPECT_EQ(AdobeTrapProgress(), 0.0f);
    {
        FakePSIHost host;
        EXPECT_EQ(CPSIHost::GetInstance(), &host);
        EXPECT_EQ(CPSIHost::GetInstance(), &host);
        // Each GetInstance adds a reference and needs its own ReleaseInstance: two calls give 2,
        // and one release brings it to 1.
        EXPECT_EQ(host.GetReferences(), 2);
        CPSIHost::ReleaseInstance();
        EXPECT_EQ(host.GetReferences(), 1);
        host.SetTrapProgress(42.5f);
        EXPECT_EQ(AdobeTrapProgress(), 42.5f);
    }
    // One reference was still open when the host was destroyed, yet the instance is null again and
    // no stale pointer is handed out.
    EXPECT_EQ(CPSIHost::GetInstance(), nullptr);
    EXPECT_EQ(AdobeTrapProgress(), 0.0f);
}

class Frame : public ThreadPriorityOwner {
public:
    int GetThreadPriority(int) const override { return 0; }
};

// Kept outside the fixture because the host takes NoteStart as a plain function, which cannot
// carry a pointer to the test.
std::mutex startLock;
std::vector<std::pair<ThreadPriorityOwner*, int>> starts;

void NoteStart(ThreadPriorityOwner* frame, int kind)
{
    std::lock_guard lock(startLock);
    starts.emplace_back(frame, kind);
}

TEST_F(InterpHostTest, BootAndShutdownJobsRunOnTheHostThreadWhileTheCallerWaits)
{
    platform::ThreadMessageLoop gui;
    std::vector<std::string> posted;
    // The message number is recorded when the loop is pumped, so posted stays unchanged until
    // gui.pump() runs.
    platform::MessageTarget window(gui, [&](platform::Message& m) {
        posted.push_back(std::to_string(m.wparam));
        return intptr_t(0);
    });
    // A "shellstart" / "shellstop" handler only posts to the user-interface thread.
    class ShellCommands : public Listener {
    public:
        ShellCommands(platform::MessageTarget& w, std::vector<std::string>* log, std::mutex* lock)
            : Listener("shell", log, lock), window(w)
        {
            answers["shellstart"] = {PSI_HANDLED, "/ok null"};
            answers["shellstop"] = {PSI_HANDLED, "/ok null"};
        }
        int Execute(const PSIExtCallContext& c, const PSValue* a, char* r, uint32_t& n) override
        {
            const int result = Listener::Execute(c, a, r, n);
            // Posts only for calls it handled, with the origin as the number: 1 for the boot job,
            // 2 for shutdown.
            if (result == PSI_HANDLED)
                window.post(WM_USER + 1, c.origin);
            return result;
        }
        platform::MessageTarget& window;
    };

    FakePSIHost host;
    ShellCommands shell(window, &log, &logLock);
    Listener config("config", &log, &logLock);
    // The order of adding is the order of asking. The shell answers "shellstart" first, so the
    // config listener does not see it.
    host.AddHandler(&shell);
    host.AddHandler(&config);
    FakePSIDevice device;
    ASSERT_EQ(device.Initialize(nullptr, nullptr, 2, &window), 1);
    Frame frame;
    // The list outlives a test, so entries from an earlier run are removed before counting.
    starts.clear();
    ASSERT_EQ(host.StartInterpreter({&device, 1 << 20}, &NoteStart, &frame), 1);
    // By now the boot job has run, on the host's thread.
    EXPECT_EQ(Log(), (std::vector<std::string>{"shell: Execute shellstart 1"}));
    // Proves that the boot job ran on another thread, although StartInterpreter returned only
    // after it.
    EXPECT_NE(shell.lastThread, std::this_thread::get_id());
    EXPECT_TRUE(host.WaitIdle());
    {
        std::lock_guard lock(startLock);
        ASSERT_GE(starts.size(), 1u);
        EXPECT_EQ(starts[0].first, &frame);
    }
    gui.pump();
    EXPECT_EQ(posted, (std::vector<std::string>{"1"}));

    // A job's events in order, offered to the handlers in list order.
    FakePSIHost::Job job{"Brochure.ps", 7, {}};
    // The shell has no answer for "status", so the call passes on to the config listener and the
    // log shows both.
    job.events.push_back({FakePSIHost::Event::EXT_CALL, "status", "<< /a 1 >>", {}});
    job.events.push_back({FakePSIHost::Event::OUTPUT, "", "%%[ ok ]%%", {}});
    job.events.push_back({FakePSIHost::Event::PAGE, "", "", {{1, 2, 0}, {2, 2, 0}}});
    job.events.push_back({FakePSIHost::Event::LOG_MESSAGE, "", "done", {}});
    config.answers["status"] = {PSI_HANDLED, "/ok 3"};
    host.SubmitJob(job);
    ASSERT_TRUE(host.WaitIdle());
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "shell: OnJobStarting Brochure.ps", "config: OnJobStarting Brochure.ps", "shell: OnJobBegin 7",
                         "config: OnJobBegin 7", "shell: Execute status 0", "config: Execute status 0",
                         "shell: OnOutput %%[ ok ]%%", "config: OnOutput %%[ ok ]%%", "shell: OnLogMessage done",
                         "config: OnLogMessage done", "shell: OnEndOfData", "config: OnEndOfData", "shell: OnJobEnd",
                         "config: OnJobEnd"}));
    auto calls = host.TakeCalls();
    // The boot job's call is still in the list, since the calls were not taken before:
    // "shellstart" and then "status".
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "shellstart");
    EXPECT_EQ(calls[1].reply, "/ok 3");

    // The output device's notices, each with its records by value.
    posted.clear();
    gui.pump();
    // The page event carries two records, and each gives one progress notice between the start and
    // the end of the page.
    EXPECT_EQ(posted, (std::vector<std::string>{std::to_string(NOTIFY_PAGE_STARTED), std::to_string(NOTIFY_PROGRESS),
                                                std::to_string(NOTIFY_PROGRESS), std::to_string(NOTIFY_OUTPUT_DONE)}));

    // A shutdown asked while a job runs waits for its end.
    FakePSIHost::Job waiting{"Long.ps", 8, {{FakePSIHost::Event::WAIT_FOR_ABORT, "", "", {}}}};
    host.SubmitJob(waiting);
    // Waits up to ten seconds for the first event, so that the shutdown is asked for while the job
    // is truly running.
    for (int i = 0; i < 2000 && Log().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    host.RequestShutdown();  // the job still runs: nothing yet
    EXPECT_TRUE(host.TakeCalls().empty());
    // The job waits for an abort and would not end by itself; its end is what lets the pending
    // shutdown run.
    host.AbortJob();
    host.AbortJob();  // once is enough: one OnAbort per handler
    ASSERT_TRUE(host.WaitIdle());
    std::vector<std::string> end = Log();
    EXPECT_EQ(std::count(end.begin(), end.end(), "shell: OnAbort"), 1);
    // The shutdown job must come after the last event of the aborted job.
    EXPECT_EQ(end.back(), "shell: Execute shellstop 2");
    calls = host.TakeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].origin, PSI_JOB_SHUTDOWN);

    // With no job running, RequestShutdown returns once "shellstop" has run.
    host.RequestShutdown();
    // No WaitIdle is needed here, because the call itself waits for the shutdown job.
    EXPECT_EQ(Log(), (std::vector<std::string>{"shell: Execute shellstop 2"}));
    // Both listeners are destroyed before the host, so they leave its list first.
    host.RemoveHandler(&shell);
    host.RemoveHandler(&config);
    host.StopInterpreter();
    {
        std::lock_guard lock(startLock);
        EXPECT_EQ(starts.size(), 2u);  // one thread of each kind
    }
}

}  // namespace
}  // namespace vq::shell
