// File > Exit on the real shell's window at each traced step of the storage of a client's
// long job (high resolution, output off): the close ends within its bound, the page it cut
// off is removed, the pages stored before stay, and the client hears that its session ended.
// And while a client's job loops in the interpreter.
#include <signal.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "shell/remote/tests/display_shell_fixture.h"
#include "shell/remote/tests/storing_job.h"

namespace vq::shell::test {
namespace {

class ExitWhileStoring : public DisplayShellTest, public ::testing::WithParamInterface<StoreStep> {
protected:
    ShellImager Imager() const override { return StoreImager(); }
};

TEST_P(ExitWhileStoring, FileExitEndsTheCloseAndKeepsOnlyWholePages)
{
    WriteShellConfig({}, false);
    WriteLongJob(root);
    StartShell(GetParam().step);
    const std::string main = MainWindow();
    ASSERT_FALSE(main.empty()) << ReadAll(root / "shell.err");
    // The File menu is open when the shell stops at the step: its Exit, chosen meanwhile,
    // is the first thing the shell's window takes once it goes on.
    ASSERT_TRUE(Menu(main, "alt+f", {})) << ReadAll(root / "shell.err");
    const pid_t sender = StartSending({"long.ps"});
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, std::chrono::seconds(180))) << Log();
    ASSERT_TRUE(display->Key("x"));
    ASSERT_EQ(::kill(shell, SIGCONT), 0);
    EXPECT_EQ(Finish(std::exchange(shell, -1), kCloseBound), 0)
        << "no end within the close's bound\n" << ReadAll(root / "shell.err");
    ExpectCutJobLeftWhole(root, sent, sender);
}

INSTANTIATE_TEST_SUITE_P(Steps, ExitWhileStoring, ::testing::ValuesIn(kStoreSteps),
                         [](const auto& info) { return std::string(info.param.what); });

// File > Exit while a client's job loops in the interpreter, its client reading the answer or
// gone once its job is sent: the close ends the job without waiting out the interpreter's interrupt and
// the shell ends within seconds, its log naming the job it ended and why.
struct LoopingClient {
    const char* what;
    std::vector<std::string> options;  // eripsend's
};

class ExitWithALoopingJob : public DisplayShellTest, public ::testing::WithParamInterface<LoopingClient> {};

TEST_P(ExitWithALoopingJob, EndsTheJobAndTheShellWithinSeconds)
{
    WriteAll(root / "jobs" / "forever.ps", "%!PS\n{} loop\n");
    // An interrupt waited out would hold the close for a minute, far past any load's delay.
    SetEngineSeconds("InterruptTimeout", 60);
    TraceShellSteps();
    StartShell();
    const std::string main = MainWindow();
    ASSERT_FALSE(main.empty()) << ReadAll(root / "shell.err");
    std::vector<std::string> args = {(kProgramDir / "eripsend").string()};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    args.push_back((root / "jobs" / "forever.ps").string());
    const pid_t sender = Spawn(args, sent);
    ASSERT_TRUE(WaitForStep("input job begun", std::chrono::seconds(120))) << Log();
    ASSERT_TRUE(WaitForSpinningEngine(std::chrono::seconds(120))) << Log();

    ASSERT_TRUE(Menu(main, "alt+f", {"x"})) << ReadAll(root / "shell.err");
    // Well below the interpreter's interrupt, which the close waited out before.
    EXPECT_EQ(Finish(std::exchange(shell, -1), std::chrono::seconds(20)), 0) << "no end within 20 s\n" << Log();
    ::kill(sender, SIGKILL);
    Finish(sender, std::chrono::seconds(10));
    EXPECT_NE(Log().find("interpreter stopped (shell closing); job flushed"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Clients, ExitWithALoopingJob,
                         ::testing::Values(LoopingClient{"Reading", {}},
                                           LoopingClient{"SendOnly", {"--send-only"}}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vq::shell::test
