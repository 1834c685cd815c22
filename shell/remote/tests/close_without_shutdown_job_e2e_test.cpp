// Closing the real shell in RIP mode when its interpreter's shutdown job cannot close it: no
// engine can start to run the job, or the engine ends inside it before its "shellstop", the job
// sent by the close itself or, after a client's job the close cut short, by that job's end. The
// close goes on without the job, and the shell ends.
#include <signal.h>

#include <string>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

// The bound the road test gives a close.
constexpr auto kCloseBound = 90s;

struct EngineEnd {
    const char* name;
    // Ended before the close, with no engine that could start after it; else ended inside
    // the shutdown job, which never gets to its "shellstop".
    bool beforeTheClose;
    // A client's job under way when the close comes: the shutdown job waits for its end.
    bool clientsJob = false;
};

class CloseWithoutShutdownJob : public RealShellTest, public ::testing::WithParamInterface<EngineEnd> {};

TEST_P(CloseWithoutShutdownJob, EndsTheShell)
{
    const bool before = GetParam().beforeTheClose;
    if (!before) {
        // A shutdown job that makes no progress: the engine's job time-out ends it, and the
        // engine with it, before its "shellstop".
        WriteAll(program / "sys" / "shutdown", "%!PS\n{} loop\n");
        SetJobTimeout(15);
    }
    TraceShellSteps();
    StartShell();
    // The boot job has opened the shell's input: the close asks for the shutdown job.
    ASSERT_TRUE(WaitForStep("input opened", 120s)) << ReadAll(root / "shell.err");
    const std::vector<pid_t> engines = Children(shell, "psengine");
    ASSERT_EQ(engines.size(), 1u);
    const pid_t client = GetParam().clientsJob ? StartStalled() : -1;
    if (before) {
        fs::rename(program / "psengine", program / "psengine.gone");
        ::kill(engines[0], SIGKILL);
        ASSERT_TRUE(WaitForLog("interpreter stopped (engine ended by signal 9)", 60s)) << Log();
        ASSERT_TRUE(Children(shell, "psengine").empty());
    }
    ::kill(shell, SIGTERM);
    const int code = Finish(shell, kCloseBound, [this] { closeStacks = ThreadStacks(shell); });
    shell = -1;
    if (client > 0) {
        ::kill(client, SIGKILL);
        Finish(client, 10s);
    }
    EXPECT_EQ(code, 0) << closeStacks << Log();
    // The log says why the close went on without it.
    EXPECT_NE(Log().find("Failed to execute shutdown [1]"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Engine, CloseWithoutShutdownJob,
                         ::testing::Values(EngineEnd{"GoneForGood", true}, EngineEnd{"EndedInTheJob", false},
                                           EngineEnd{"EndedInTheJobAfterAClientsJob", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
