// Closing the real shell in RIP mode when its interpreter's shutdown job cannot close it: no
// engine can start to run the job, or the engine ends inside it before its "shellstop". The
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
};

class CloseWithoutShutdownJob : public RealShellTest, public ::testing::WithParamInterface<EngineEnd> {};

TEST_P(CloseWithoutShutdownJob, EndsTheShell)
{
    const bool before = GetParam().beforeTheClose;
    if (!before)
        WriteAll(program / "sys" / "shutdown", "%!PS\n{} loop\n");
    TraceShellSteps();
    StartShell();
    // The boot job has opened the shell's input: the close asks for the shutdown job.
    ASSERT_TRUE(WaitForStep("input opened", 120s)) << ReadAll(root / "shell.err");
    const std::vector<pid_t> engines = Children(shell, "psengine");
    ASSERT_EQ(engines.size(), 1u);
    if (before) {
        fs::rename(program / "psengine", program / "psengine.gone");
        ::kill(engines[0], SIGKILL);
        ASSERT_TRUE(WaitForLog("interpreter stopped (engine ended by signal 9)", 60s)) << Log();
        ASSERT_TRUE(Children(shell, "psengine").empty());
    }
    ::kill(shell, SIGTERM);
    if (!before) {
        ASSERT_TRUE(WaitFor([&] { return ReadText(root / "shell.err").find("close: shutdown requested") !=
                                         std::string::npos; },
                            60s))
            << ReadAll(root / "shell.err");
        ASSERT_TRUE(WaitForSpinningEngine(60s));
        ::kill(engines[0], SIGKILL);
    }
    const int code = Finish(shell, kCloseBound, [this] { closeStacks = ThreadStacks(shell); });
    shell = -1;
    EXPECT_EQ(code, 0) << closeStacks << Log();
    // The log says why the close went on without it.
    EXPECT_NE(Log().find("Failed to execute shutdown [1]"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Engine, CloseWithoutShutdownJob,
                         ::testing::Values(EngineEnd{"GoneForGood", true}, EngineEnd{"EndedInTheJob", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
