// The frame as the interpreter host's handler, in RIP mode against the stand-in host:
// the extension calls of a submitted job, the output rules, logging from other threads
// and listeners that come and go while the interpreter walks them.
#include <gtest/gtest.h>

#include <QLabel>

#include <atomic>
#include <mutex>
#include <thread>

#include "shell/widgets/info_popup_list.h"
#include "shell/frame/tests/shell_app_fixture.h"
#include "shell/output/testing/fake_output_monitor.h"
#include "shell/frame/tests/lent_session.h"

namespace vq::shell::ui {
namespace {

// Records what it is told; answers "frobnicate" when asked to.
class RecordingListener : public CRipOutputListener {
public:
    int Execute(const PSIExtCallContext& context, const PSValue*, char* reply, uint32_t& length) override
    {
        if (!answer || std::string(context.name) != "frobnicate")
            return PSI_NOT_HANDLED;
        const char text[] = "/ok 7";
        std::memcpy(reply, text, sizeof text);
        length = sizeof text - 1;
        return PSI_HANDLED;
    }
    void OnOutput(const char* text, uint32_t length) override { Note("output " + std::string(text, length)); }
    void OnInterrupt(const char* text, uint32_t length) override { Note("interrupt " + std::string(text, length)); }
    void OnLogMessage(const char* text, uint32_t length) override
    {
        Note(text ? "log " + std::string(text, length) : "log null");
    }
    void Note(const std::string& what)
    {
        std::lock_guard guard(lock);
        events.push_back(what);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard guard(lock);
        return std::exchange(events, {});
    }
    bool answer = false;
    std::mutex lock;
    std::vector<std::string> events;
};

class CommandHandlerTest : public ShellAppTest {
protected:
    // RIP mode with the page store, so the output monitor (the stand-in) exists.
    void StartBuffered(const std::string& shell = {})
    {
        WithPlugins();
        WithPageStore();
        WithHost(1 << 20);
        WriteConfig("/BufferedMode true", shell);
        CMainFrame::SetOutputMonitorFactory([this](p::MessageTarget* owner) {
            auto made = std::make_unique<shell::test::FakeOutputMonitor>(owner);
            monitor = made.get();
            return std::unique_ptr<COutputDlg>(std::move(made));
        });
        Start();
        ASSERT_NE(monitor, nullptr) << Log();
        monitor->TakeCalls();
        host->TakeCalls();
    }

    void TearDown() override
    {
        if (app) {
            Frame().RemoveInterpreterListener(&listener);
            Close();
        }
        CMainFrame::SetOutputMonitorFactory({});
        ShellAppTest::TearDown();
    }

    // The job's extension calls, as the host answered them.
    std::vector<shell::test::FakePSIHost::Call> RunCalls(const std::vector<std::pair<std::string, std::string>>& calls)
    {
        shell::test::FakePSIHost::Job job{"calls", 1, {}};
        for (const auto& [name, argument] : calls)
            job.events.push_back({shell::test::FakePSIHost::Event::EXT_CALL, name, "/" + name + " " + argument, {}});
        host->SubmitJob(job);
        EXPECT_TRUE(host->WaitIdle());
        return host->TakeCalls();
    }

    shell::test::FakeOutputMonitor* monitor = nullptr;
    RecordingListener listener;
};

TEST_F(CommandHandlerTest, TheCallsOfASubmittedJob)
{
    StartBuffered();
    Frame().AddInterpreterListener(&listener);
    struct Case {
        std::string name, argument;
        int result;
        std::string reply;        // "" : the monitor's reply, not checked here
        std::string monitorCall;  // "" : the monitor is not asked
    };
    const std::string state = Frame().IsOutputDisabled() ? "/Enabled false" : "/Enabled true";
    const std::vector<Case> cases = {
        {"queuegetstate", "null", PSI_HANDLED, state, ""},
        {"queuegetpageids", "(heldqueue)", -2, "", "GetPageIDs(heldqueue, 3, 0)"},
        {"queuegetpageids", "<< /Queue (archivequeue) /FirstID 17 >>", -2, "", "GetPageIDs(archivequeue, 4, 17)"},
        {"queuegetpageids", "<< /FirstID 17 >>", PSI_ERROR_REPLY, "/error (invalid queue)", ""},
        {"queuegetpageids", "(Held)", PSI_ERROR_REPLY, "/error (invalid queue)", ""},
        {"queuegetpageids", "5", PSI_ERROR_REPLY, "/error (invalid queue)", ""},
        {"queuegetjobdetails", "12345", -2, "", "GetJobDetails(12345)"},
        {"queuegetjobdetails", "(12345)", -2, "", "GetJobDetails(0)"},
        // Not an array: on down the table, to the listeners, who leave it.
        {"infosetups", "(A)", PSI_NOT_HANDLED, "/ok null", ""},
        {"frobnicate", "null", PSI_NOT_HANDLED, "/ok null", ""},
        // A submitted job may neither open nor close the shell's input side.
        {"shellstart", "null", PSI_ERROR_REPLY, "/error (shellstart is reserved to the shell)", ""},
        {"shellstop", "null", PSI_ERROR_REPLY, "/error (shellstop is reserved to the shell)", ""},
    };
    CERipChannel* channel = Frame().GetInputChannel();
    ASSERT_NE(channel, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.argument);
        const auto calls = RunCalls({{c.name, c.argument}});
        ASSERT_EQ(calls.size(), 1u);
        if (c.result != -2) {
            EXPECT_EQ(calls[0].result, c.result);
        }
        if (!c.reply.empty()) {
            EXPECT_EQ(calls[0].reply, c.reply);
        }
        const auto asked = monitor->TakeCalls();
        if (c.monitorCall.empty()) {
            EXPECT_TRUE(asked.empty());
        } else {
            EXPECT_EQ(asked, std::vector<std::string>{c.monitorCall});
        }
    }
    // The refused calls changed nothing and are in the log.
    EXPECT_EQ(Frame().GetInputChannel(), channel);
    EXPECT_TRUE(Frame().isVisible());
    EXPECT_TRUE(pump_until([&] { return Log().find("\"shellstop\", which only") != std::string::npos; })) << Log();

    // A listener that answers is asked only for words the frame does not know.
    listener.answer = true;
    auto calls = RunCalls({{"frobnicate", "null"}, {"queuegetstate", "null"}});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].result, PSI_HANDLED);
    EXPECT_EQ(calls[0].reply, "/ok 7");
    EXPECT_EQ(calls[1].reply, state);
}

// "infosetups" keeps the strings of its array and leaves the call to the later handlers.
TEST_F(CommandHandlerTest, InfoSetupsKeepsTheStringsAndIsOfferedOn)
{
    StartBuffered();
    Frame().AddInterpreterListener(&listener);
    listener.answer = true;
    auto calls = RunCalls({{"infosetups", "[(A) 5 (B)]"}});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, PSI_NOT_HANDLED);
    EXPECT_EQ(calls[0].reply, "/ok null");
    EXPECT_EQ(Frame().GetSetupNames(), (std::list<std::string>{"A", "B"}));
    RunCalls({{"infosetups", "[]"}});
    EXPECT_TRUE(Frame().GetSetupNames().empty());
}

// The popup opens and closes on the window's thread, after the call answered.
TEST_F(CommandHandlerTest, ShellMessageOpensAndClosesItsPopupOnTheWindowsThread)
{
    StartBuffered();
    CInfoPopupList& popups = *Frame().GetInfoPopups();
    auto calls = RunCalls({{"shellmessage", "(Load plate 2)"}});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].result, PSI_HANDLED);
    EXPECT_EQ(calls[0].reply, "/ok null");
    ASSERT_TRUE(pump_until([&] { return popups.Entries().size() == 1; }));
    EXPECT_EQ(popups.Entries()[0].source, "42");
    auto* text = popups.Entries()[0].dialog->findChild<QLabel*>(QString::number(IDC_MESSAGE_TEXT));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(), "Load plate 2");

    auto shows = [&](const std::vector<std::string>& texts) {
        if (popups.Entries().size() != texts.size())
            return false;
        for (size_t i = 0; i < texts.size(); ++i) {
            auto* label = popups.Entries()[i].dialog->findChild<QLabel*>(QString::number(IDC_MESSAGE_TEXT));
            if (!label || label->text().toStdString() != texts[i])
                return false;
        }
        return true;
    };
    for (const char* close : {"()", "null"}) {
        SCOPED_TRACE(close);
        calls = RunCalls({{"shellmessage", "(Second)"}, {"shellmessage", close}});
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].result, PSI_HANDLED);
        EXPECT_EQ(calls[1].reply, "/ok null");
        // The oldest of source "42" went.
        ASSERT_TRUE(pump_until([&] { return shows({"Second"}); }));
        RunCalls({{"shellmessage", close}, {"shellmessage", "(Load plate 2)"}});
        ASSERT_TRUE(pump_until([&] { return shows({"Load plate 2"}); }));
    }
    RunCalls({{"shellmessage", "()"}});
    ASSERT_TRUE(pump_until([&] { return popups.Entries().empty(); }));
    // With no popup, closing does nothing.
    EXPECT_EQ(RunCalls({{"shellmessage", "()"}})[0].reply, "/ok null");
}

// The output rules: what is logged and how it is relayed, by the setting and by whether a
// client of the input channel takes the output.
TEST_F(CommandHandlerTest, TheOutputRules)
{
    StartBuffered();
    Frame().AddInterpreterListener(&listener);
    auto session = p::make_com<shell::test::LentSession>(nullptr);
    struct Case {
        bool interrupt;  // OnInterrupt, else OnOutput
        bool client;     // a client allocator is attached
        std::string text;
        std::string relayed;  // "" : dropped
    };
    const std::vector<Case> cases = {
        {false, false, "%%[ Error: undefined ]%%", "interrupt %%[ Error: undefined ]%%"},
        {false, false, "Helvetica not found, using Courier.\n", "interrupt Helvetica not found, using Courier.\n"},
        {false, false, "not found, using Courier.\n", ""},
        {false, false, "plain output", ""},
        {false, true, "%%[ Error: undefined ]%%", ""},
        {true, false, "%%[ Flushing ]%%", "interrupt %%[ Flushing ]%%"},
        {true, true, "%%[ Flushing ]%%", ""},
        {true, true, "interrupted\n", "interrupt interrupted\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Frame().GetInputPort().InputStarted(c.client ? session.get() : nullptr);
        const std::string before = Log();
        const auto length = static_cast<uint32_t>(c.text.size());
        if (c.interrupt)
            Frame().OnInterrupt(c.text.c_str(), length);
        else
            Frame().OnOutput(c.text.c_str(), length);
        const std::string added = Log().substr(before.size());
        // A message ends its line in the log.
        std::string logged = c.text;
        if (logged.ends_with('\n'))
            logged.pop_back();
        EXPECT_EQ(added, c.relayed.empty() ? "" : logged + "\r\n");
        EXPECT_EQ(listener.Take(),
                  c.relayed.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.relayed});
    }
    Frame().GetInputPort().InputStarted(nullptr);
    // Nothing, and null, are ignored.
    Frame().OnOutput(nullptr, 5);
    Frame().OnInterrupt("x", 0);
    EXPECT_TRUE(listener.Take().empty());
    // A null log message is not logged but still relayed.
    const std::string before = Log();
    Frame().OnLogMessage(nullptr, 0);
    EXPECT_EQ(Log(), before);
    EXPECT_EQ(listener.Take(), std::vector<std::string>{"log null"});
}

// The interpreter's output arrives in pieces: a message the rule let in takes the rest of
// its line, the next message starts its own, and every other message ends its line, even
// one that came without a line end or while a piece was still open.
TEST_F(CommandHandlerTest, EveryMessageIsALineOfItsOwn)
{
    StartBuffered();
    Frame().AddInterpreterListener(&listener);
    const std::string before = Log();
    const auto output = [&](const std::string& piece) {
        Frame().OnOutput(piece.c_str(), static_cast<uint32_t>(piece.size()));
    };
    const auto logged = [&](const std::string& text) {
        Frame().OnLogMessage(text.c_str(), static_cast<uint32_t>(text.size()));
    };
    output("%%[ Error: undefined");
    // A message from elsewhere waits for the rest of the interpreter's.
    logged("Page 1 stored.");
    output("; OffendingCommand: thisisnotanoperator ]%%");
    output("\n");
    output("%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%");
    output("\n");
    output("plain output\n");
    for (int page = 1; page <= 2; ++page) {
        logged("Processing \"eight\" - complete.");
        Frame().LogMessage(std::to_string(page) + ". eight(Gray) Imaging");
    }
    output("%%[ Error: ioerror");
    output("%%[ Flushing: rest of job ]%%\n");
    output("%%[ Error: limitcheck; Offending");
    logged("Job \"eight\" ended.\r\n");
    ASSERT_TRUE(pump_until([&] { return Log().ends_with("ended.\r\n"); })) << Log();
    EXPECT_EQ(Log().substr(before.size()),
              "%%[ Error: undefined; OffendingCommand: thisisnotanoperator ]%%\r\n"
              "Page 1 stored.\r\n"
              "%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%\r\n"
              "Processing \"eight\" - complete.\r\n"
              "1. eight(Gray) Imaging\r\n"
              "Processing \"eight\" - complete.\r\n"
              "2. eight(Gray) Imaging\r\n"
              "%%[ Error: ioerror\r\n"
              "%%[ Flushing: rest of job ]%%\r\n"
              "%%[ Error: limitcheck; Offending\r\n"
              "Job \"eight\" ended.\r\n");
    // The listeners hear the whole error as it came.
    const std::vector<std::string> heard = listener.Take();
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard[1], "log Page 1 stored.");
    EXPECT_EQ(heard[2], "interrupt ; OffendingCommand: thisisnotanoperator ]%%");
}

TEST_F(CommandHandlerTest, WithLogStandardOutEveryOutputIsLoggedAndRelayedAsOutput)
{
    StartBuffered("/LogStandardOut true");
    Frame().AddInterpreterListener(&listener);
    Frame().OnOutput("plain output", 12);
    EXPECT_NE(Log().find("plain output"), std::string::npos);
    EXPECT_EQ(listener.Take(), std::vector<std::string>{"output plain output"});
}

// Lines logged on other threads reach the log in each thread's order; the listeners hear
// them on the logging thread; a system error reads "what: text".
TEST_F(CommandHandlerTest, LoggingFromAnyThread)
{
    StartBuffered();
    Frame().AddInterpreterListener(&listener);
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                Frame().LogMessage("t" + std::to_string(t) + "-" + std::to_string(i) + "\r\n");
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(listener.Take().size(), 3u * kLines);
    ASSERT_TRUE(pump_until([&] { return Log().find("t2-49\r\n") != std::string::npos; })) << Log();
    const std::string log = Log();
    for (int t = 0; t < 3; ++t)
        for (int i = 1; i < kLines; ++i) {
            const std::string prefix = "t" + std::to_string(t) + "-";
            EXPECT_LT(log.find(prefix + std::to_string(i - 1) + "\r\n"), log.find(prefix + std::to_string(i) + "\r\n"));
        }
    std::thread([&] { Frame().LogSystemError("Open", 2); }).join();
    ASSERT_TRUE(pump_until([&] { return Log().find("Open: ") != std::string::npos; }));
    EXPECT_NE(Log().find("\r\n", Log().find("Open: ")), std::string::npos);
}

// While the interpreter's thread relays, listeners come and go: none is called after its
// removal returned, none still listed is skipped, and a listener may remove itself from
// inside a call.
TEST_F(CommandHandlerTest, ListenersThatComeAndGoWhileTheInterpreterRelays)
{
    StartBuffered();
    struct Guarded : CRipOutputListener {
        std::atomic<bool> removed{false};
        std::atomic<bool> calledAfterRemoval{false};
        std::atomic<int> calls{0};
        void OnLogMessage(const char*, uint32_t) override
        {
            if (removed)
                calledAfterRemoval = true;
            ++calls;
        }
    };
    struct SelfRemoving : CRipOutputListener {
        CMainFrame* frame = nullptr;
        std::atomic<int> calls{0};
        void OnLogMessage(const char*, uint32_t) override
        {
            ++calls;
            frame->RemoveInterpreterListener(this);
        }
    };
    Guarded steady, coming;
    SelfRemoving once;
    once.frame = app->GetMainFrame();
    Frame().AddInterpreterListener(&steady);
    Frame().AddInterpreterListener(&once);

    std::atomic<bool> stop{false};
    std::atomic<int> relayed{0};
    std::thread interpreter([&] {
        while (!stop) {
            Frame().OnLogMessage(nullptr, 0);
            ++relayed;
        }
    });
    auto relayedPast = [&](int n) {
        for (int spins = 0; relayed < n && spins < 2000000; ++spins)
            std::this_thread::yield();
        return relayed >= n;
    };
    ASSERT_TRUE(relayedPast(1));
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(relayedPast(relayed + 1));
        coming.removed = false;
        Frame().AddInterpreterListener(&coming);
        std::this_thread::yield();
        Frame().RemoveInterpreterListener(&coming);
        coming.removed = true;
    }
    stop = true;
    interpreter.join();
    EXPECT_FALSE(coming.calledAfterRemoval);
    EXPECT_EQ(steady.calls.load(), relayed.load());
    EXPECT_EQ(once.calls.load(), 1);
    Frame().RemoveInterpreterListener(&steady);
}

// Without the page store the output is direct and no monitor answers the queue calls;
// output starts disabled.
TEST_F(CommandHandlerTest, DirectOutputAnswersTheQueueCallsWithoutAMonitor)
{
    WithPlugins();
    WithHost(1 << 20);
    Start();
    host->TakeCalls();
    const auto calls = RunCalls({{"queuegetstate", "null"}, {"queuegetpageids", "(activequeue)"}});
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].reply, "/Enabled false");
    EXPECT_EQ(calls[1].result, PSI_ERROR_REPLY);
    EXPECT_EQ(calls[1].reply, "/error (no output queue)");
}

}  // namespace
}  // namespace vq::shell::ui
