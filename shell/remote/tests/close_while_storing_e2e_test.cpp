// SIGTERM to the real shell at each traced step of the storage of a client's long job
// (high resolution, output off): the close ends within its bound, the page it cut off is
// removed, the pages stored before stay, and the client hears that its session ended.
#include <signal.h>

#include <chrono>
#include <string>
#include <utility>

#include "shell/remote/tests/storing_job.h"

namespace vq::shell::test {
namespace {

class CloseWhileStoring : public RealShellTest, public ::testing::WithParamInterface<StoreStep> {
protected:
    ShellImager Imager() const override { return StoreImager(); }
};

TEST_P(CloseWhileStoring, SigtermEndsTheCloseAndKeepsOnlyWholePages)
{
    WriteShellConfig({}, false);
    WriteLongJob(root);
    StartShell(GetParam().step);
    const pid_t sender = StartSending({"long.ps"});
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, std::chrono::seconds(180))) << Log();

    // Taken as the shell goes on from the step.
    ASSERT_EQ(::kill(shell, SIGTERM), 0);
    ASSERT_EQ(::kill(shell, SIGCONT), 0);
    EXPECT_EQ(Finish(std::exchange(shell, -1), kCloseBound), 0)
        << "no end within the close's bound\n" << ReadAll(root / "shell.err");
    ExpectCutJobLeftWhole(root, sent, sender);
}

INSTANTIATE_TEST_SUITE_P(Steps, CloseWhileStoring, ::testing::ValuesIn(kStoreSteps),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace vq::shell::test
