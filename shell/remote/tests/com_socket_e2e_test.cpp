// The shell's COM socket: gone once the shell has closed, a runtime folder the shell refuses
// ends the server COM started for a client, whose activation fails with how, and idle peers
// cannot shut a client out.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Idle peers cannot lock the shell's COM socket: with more silent peers connected than it
// serves at once, the idlest make room, and a client's job still reaches film.
TEST_F(ComSocket, IdlePeersPastTheCapMakeRoomForAClient)
{
    StartShell();
    const std::string path = (root / "run" / "com" / (std::to_string(shell) + ".sock")).string();
    constexpr int kIdle = 300;  // past the 256 the shell serves at once
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        idle.push_back(fd);
    }
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    EXPECT_EQ(WaitForFilms(1).size(), 1u) << Log();
    // The ones that made room were closed by the shell; the others are still served.
    int closed = 0;
    for (int fd : idle) {
        char buffer[512];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        }
        closed += n == 0 ? 1 : 0;
        ::close(fd);
    }
    EXPECT_GE(closed, kIdle - 256);
    EXPECT_LT(closed, kIdle);
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

}  // namespace
