// The shell's COM socket: gone once the shell has closed, and a runtime folder the shell
// refuses ends the server COM started for a client, whose activation fails with how.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/tests/test_support.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using ComSocket = RealShellTest;

TEST_F(ComSocket, TheSocketFileGoesWithTheShellsClose)
{
    StartShell();
    const pid_t pid = shell;
    const fs::path socket = root / "run" / "com" / (std::to_string(pid) + ".sock");
    EXPECT_TRUE(fs::exists(socket));
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(fs::exists(root / "run" / "com" / "classes" / kJobInputClass));
}

TEST_F(ComSocket, ARefusedRuntimeFolderEndsTheServerAndFailsTheClient)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    // A runtime folder of another user: every process of ours refuses it.
    ASSERT_EQ(::chown((root / "run").c_str(), vq::platform::test::other_user(), static_cast<gid_t>(-1)), 0);
    const pid_t client = StartSending({"sample.ps"});
    ASSERT_GT(client, 0);
    const int code = Finish(client, 60s);
    const std::string output = ReadText(sent);
    EXPECT_NE(code, 0) << output;
    EXPECT_NE(code, -1) << "the client still waited\n" << output;
    EXPECT_NE(output.find("cannot create the object"), std::string::npos) << output;
    EXPECT_NE(output.find("ended with exit code 1 before it served the class"), std::string::npos) << output;
    // The server said why on its error output, which is the client's.
    EXPECT_NE(output.find("refused: owned by user"), std::string::npos) << output;
}

}  // namespace
