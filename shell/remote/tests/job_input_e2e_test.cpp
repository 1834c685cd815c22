// Job input through the real shell with its own configured "IOTimeout": a client that goes
// without closing its session leaves the input to the next client within seconds, and the
// shell still closes on SIGTERM, also while a job waits for more input or its client for
// the answer, and at once for a second client waiting for the input; a job sent by path is
// the shell's to open.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

class JobInput : public RealShellTest {
protected:
    // The shell traces the moment a job's first data reaches its interpreter.
    void SetUp() override
    {
        RealShellTest::SetUp();
        TraceShellSteps();
    }
};

TEST_F(JobInput, AClientKilledMidJobLeavesTheInputToTheNext)
{
    StartShell();
    const pid_t stalled = StartStalled();
    ASSERT_EQ(::kill(stalled, SIGKILL), 0);
    Finish(stalled, 10s);
    // Its connection's end closes the session; the reader ends the half job.
    EXPECT_TRUE(WaitForLog("Read terminated due to client disconnect", 10s)) << Log();

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    EXPECT_EQ(CloseShell(), 0) << Log();
}

TEST_F(JobInput, AClientWhoseWriteWasRefusedLeavesTheInputToTheNext)
{
    StartShell();
    // Outside the job folders: the write is refused and the client ends.
    WriteAll(root / "outside.ps", "%!PS\nshowpage\n");
    const pid_t refused =
        Spawn({(kProgramDir / "eripsend").string(), "--path", (root / "outside.ps").string()}, sent);
    EXPECT_EQ(Finish(refused, 60s), 1) << ReadAll(sent);
    EXPECT_NE(ReadText(sent).find("eripsend: write path: 0x80070005"), std::string::npos) << ReadAll(sent);

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    EXPECT_EQ(CloseShell(), 0) << Log();
}

// By path, the shell opens the job itself: a FIFO or an empty file in a job folder is the
// shell's to refuse, the client is not held by it and reads why, as the log says.
TEST_F(JobInput, AFileSentByPathIsRefusedByTheShellWhichTellsTheClientWhy)
{
    StartShell();
    const fs::path fifo = root / "jobs" / "pipe.ps";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteAll(root / "jobs" / "empty.ps", "");
    const struct {
        fs::path path;
        std::string why;
    } cases[] = {{fifo, "Not a regular file"}, {root / "jobs" / "empty.ps", "Empty file"}};
    for (const auto& c : cases) {
        const pid_t sender = Spawn({(kProgramDir / "eripsend").string(), "--path", c.path.string()}, sent);
        EXPECT_EQ(Finish(sender, 120s), 3) << "the client still waited or took it for done\n" << ReadAll(sent);
        const std::string reason = c.why + " \\\"" + c.path.string() + "\\\"";
        EXPECT_TRUE(WaitForLog(reason, 30s)) << Log();
        const std::string said = ReadText(sent);
        EXPECT_NE(said.find("%%[ Error: " + reason + " ]%%"), std::string::npos) << said;
        EXPECT_NE(said.find("failed; no page stored"), std::string::npos) << said;
    }

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    EXPECT_EQ(CloseShell(), 0) << Log();
}

// A client waiting for its job's answer when the shell closes is told that its session ended,
// and only that.
TEST_F(JobInput, AClientReadingWhenTheShellClosesIsToldItsSessionEnded)
{
    StartShell();
    WriteAll(root / "jobs" / "forever.ps", "%!PS\n{} loop\n");
    const pid_t sender = StartSending({"forever.ps"});
    ASSERT_TRUE(WaitForStep("input job begun", 120s)) << Log();
    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    EXPECT_EQ(Finish(sender, 120s), 1) << ReadAll(sent);
    const std::string said = ReadText(sent);
    EXPECT_NE(said.find("eripsend: the session ended: shell closing\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("IDispatch error"), std::string::npos) << said;
    EXPECT_EQ(Finish(std::exchange(shell, -1), 60s), 0) << Log();
}

TEST_F(JobInput, TheShellClosesWhileAJobWaitsForInput)
{
    StartShell();
    const pid_t stalled = StartStalled();
    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    // The close ends the job at once; the shell then waits a while for the client to let
    // go of the input, which the test cuts short.
    EXPECT_TRUE(WaitForLog("Job (ERip) cut short, aborted", 120s)) << Log();
    ::kill(stalled, SIGKILL);
    Finish(stalled, 10s);
    EXPECT_EQ(Finish(std::exchange(shell, -1), 60s), 0) << Log();
    EXPECT_EQ(Log().find("Job (ERip) ended."), Log().rfind("Job (ERip) ended.")) << Log();
}

// A close while a client holds the input with its job under way, alive but silent mid-job or
// frozen once its job is sent: the shell lets go of its session and its calls and ends within
// seconds, not when the client would let go or its connection be given up.
struct HeldInput {
    const char* what;
    bool frozen;
    // Below the connection's 30 s the close waited for, with room for a loaded machine (which
    // stretches the job's cut well past the client's 10 s wait an earlier close added: that one
    // is not told apart here); a job sent whole spins until the close ends its engine.
    std::chrono::seconds bound;
};

class CloseWithTheInputHeld : public JobInput, public ::testing::WithParamInterface<HeldInput> {};

TEST_P(CloseWithTheInputHeld, EndsWithinSeconds)
{
    const HeldInput& held = GetParam();
    StartShell();
    pid_t client = -1;
    if (held.frozen) {
        WriteAll(root / "jobs" / "forever.ps", "%!PS\n{} loop\n");
        client = StartSending({"forever.ps"});
        ASSERT_TRUE(WaitForStep("input job begun", 120s)) << Log();
        ASSERT_EQ(::kill(client, SIGSTOP), 0);
    } else {
        client = StartStalled();
    }
    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    const int closed = Finish(std::exchange(shell, -1), held.bound);
    ::kill(client, SIGKILL);
    Finish(client, 10s);
    EXPECT_EQ(closed, 0) << "no end within " << held.bound.count() << " s\n" << Log();
}

INSTANTIATE_TEST_SUITE_P(Clients, CloseWithTheInputHeld,
                         ::testing::Values(HeldInput{"SilentMidJob", false, 20s}, HeldInput{"FrozenJobSent", true, 20s}),
                         [](const auto& info) { return std::string(info.param.what); });

// A close while a client's job loops in the interpreter, its client reading the answer, gone
// once its job is sent, or frozen mid-job: the close ends the job without waiting out the
// interpreter's interrupt (its engine ended when it does not stop at once), the shell ends
// within seconds, and its log names the job it ended and why.
struct LoopingClient {
    const char* what;
    std::vector<std::string> options;  // eripsend's
};

class CloseALoopingJob : public JobInput, public ::testing::WithParamInterface<LoopingClient> {};

TEST_P(CloseALoopingJob, EndsTheJobAndTheShellWithinSeconds)
{
    const LoopingClient& client = GetParam();
    // The loop in the first write; a client stalled after it never sends the rest.
    std::string job = "%!PS\n{} loop\n";
    while (job.size() < 200000)
        job += "% a comment line after the loop, which the job never reaches\n";
    WriteAll(root / "jobs" / "forever.ps", job);
    // An interrupt waited out would hold the close for a minute, far past any load's delay.
    SetEngineSeconds("InterruptTimeout", 60);
    StartShell();
    std::vector<std::string> args = {(kProgramDir / "eripsend").string()};
    args.insert(args.end(), client.options.begin(), client.options.end());
    args.push_back((root / "jobs" / "forever.ps").string());
    const pid_t sender = Spawn(args, sent);
    ASSERT_TRUE(WaitForStep("input job begun", 120s)) << Log();
    ASSERT_TRUE(WaitForSpinningEngine(120s)) << Log();

    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    // Well below the interpreter's interrupt, which the close waited out before.
    EXPECT_EQ(Finish(std::exchange(shell, -1), 20s), 0) << "no end within 20 s\n" << Log();
    ::kill(sender, SIGKILL);
    Finish(sender, 10s);
    EXPECT_NE(Log().find("interpreter stopped (shell closing); job flushed"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Clients, CloseALoopingJob,
                         ::testing::Values(LoopingClient{"Reading", {}}, LoopingClient{"SendOnly", {"--send-only"}},
                                           LoopingClient{"StalledAfterTheLoop", {"--stall-after", "1"}}),
                         [](const auto& info) { return std::string(info.param.what); });

// A close while a second client waits for the input, behind a first client's job that waits
// for its data or spins in the interpreter.
struct CloseCase {
    const char* what;
    bool spinning;
    // A bound on the close for a loaded machine. What tells the waiting client's end apart is
    // its words: a wait that ran out would not say the shell is closing.
    std::chrono::seconds bound;
};

class CloseWithAClientWaiting : public JobInput, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseWithAClientWaiting, EndsItsWaitAtOnceTellingItTheShellCloses)
{
    const CloseCase& c = GetParam();
    StartShell();
    pid_t first = -1;
    if (c.spinning) {
        WriteAll(root / "jobs" / "forever.ps", "%!PS\n{} loop\n");
        first = StartSending({"forever.ps"});
        ASSERT_TRUE(WaitForStep("input job begun", 120s)) << Log();
    } else {
        first = StartStalled();
    }
    const fs::path waitingOut = root / "waiting.out";
    const pid_t waiting =
        Spawn({(kProgramDir / "eripsend").string(), "--path", (root / "jobs" / "sample.ps").string()}, waitingOut);
    ASSERT_TRUE(WaitFor([&] { return ReadText(waitingOut).find("waiting for the input\n") != std::string::npos; },
                        60s))
        << ReadAll(waitingOut);

    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    // The first job is cut. A stalled client never lets go of the input, and the shell
    // would wait for it: it goes once its job is cut.
    if (!c.spinning) {
        EXPECT_TRUE(WaitForLog("Job (ERip) cut short, aborted", c.bound)) << Log();
        ::kill(first, SIGKILL);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        c.bound - (std::chrono::steady_clock::now() - signalled));
    EXPECT_EQ(Finish(std::exchange(shell, -1), std::max(left, std::chrono::milliseconds(0))), 0)
        << "no end within " << c.bound.count() << " s\n" << Log();

    EXPECT_EQ(Finish(waiting, 60s), 1) << ReadAll(waitingOut);
    const std::string told = ReadText(waitingOut);
    EXPECT_NE(told.find("eripsend: no session: the shell is closing\n"), std::string::npos) << told;
    if (c.spinning) {
        EXPECT_EQ(Finish(first, 60s), 1) << ReadAll(sent);
        EXPECT_NE(ReadText(sent).find("eripsend: the session ended: shell closing\n"), std::string::npos)
            << ReadAll(sent);
    } else {
        Finish(first, 10s);
    }
}

INSTANTIATE_TEST_SUITE_P(FirstJob, CloseWithAClientWaiting,
                         ::testing::Values(CloseCase{"WaitingForData", false, 30s}, CloseCase{"Spinning", true, 60s}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
