// File > Exit on the real shell's window while the operator's abort of a page waits for a
// recorder that stays busy: the close hurries the abort rather than wait out its minute.
#include <chrono>
#include <utility>

#include "shell/remote/tests/busy_abort.h"
#include "shell/remote/tests/display_shell_fixture.h"

namespace vq::shell::test {
namespace {

using ExitDuringTheAbort = BusyAbortTest<DisplayShellTest>;

TEST_F(ExitDuringTheAbort, EndsTheShellWithinSecondsThePageBackInActive)
{
    StartAndAbort();
    const std::string main = MainWindow();
    ASSERT_FALSE(main.empty()) << ReadAll(root / "shell.err");
    net.client.reset();
    ASSERT_TRUE(Menu(main, "alt+f", {"x"})) << ReadAll(root / "shell.err");
    // Far below the minute the abort gives a busy recorder, which the close waited out.
    EXPECT_EQ(Finish(std::exchange(shell, -1), std::chrono::seconds(20)), 0) << "no end within 20 s\n" << Log() << ReadAll(root / "shell.err");
    ExpectBackOnTopOfActive();
}

}  // namespace
}  // namespace vq::shell::test
