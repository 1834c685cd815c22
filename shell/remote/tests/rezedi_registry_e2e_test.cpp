// The real shell registers its "slk" service with the registry its "servers" file names,
// here the test host netcmdd: a client written apart from this code finds the shell there,
// writes and reads back a file in the job folders through the shell's file built-ins, is
// refused one outside them, and once the shell is killed (no unregistration) and the age
// limit of 25 s has passed, no longer finds it; the registry says why on its output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "shell/netsvc/tests/net_command_client.h"
#include "shell/netsvc/rezedi/tests/trickling_peer.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

const fs::path kPeer = VQ_REZEDI_PEER;

class RezediRegistryE2e : public RealShellTest {
protected:
    void TearDown() override
    {
        if (registryInput >= 0)
            ::close(registryInput);
        if (registry > 0 && Finish(registry, 10s) < 0)
            ADD_FAILURE() << "netcmdd did not end with its input";
        RealShellTest::TearDown();
    }

    // The shell's network service started, on `port`.
    void ServeOn(uint16_t port)
    {
        const std::string shellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
        const std::string vqreg = (kProgramDir / "vqreg").string();
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {vqreg, "add", shellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
                 {vqreg, "add", shellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d",
                  std::to_string(port)},
             })
            ASSERT_EQ(Finish(Spawn(step, root / "step.out"), 60s), 0) << ReadAll(root / "step.out");
    }

    // netcmdd on `port`, serving until its input closes.
    void StartRegistry(uint16_t port)
    {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, (root / "netcmdd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string program = (kProgramDir / "netcmdd").string();
        const std::string portText = std::to_string(port);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--port"),
                        const_cast<char*>(portText.c_str()), nullptr};
        ASSERT_EQ(posix_spawn(&registry, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        registryInput = fds[1];
        ASSERT_TRUE(WaitFor([&] { return RegistryOutput().find("listening on " + portText) != std::string::npos; },
                            30s))
            << RegistryOutput();
    }
    std::string RegistryOutput() { return ReadText(root / "netcmdd.out"); }

    // The peer's exit code; its output in `peerOut`.
    int Peer(const std::vector<std::string>& args, std::chrono::seconds limit)
    {
        std::vector<std::string> all = {"python3", kPeer.string()};
        all.insert(all.end(), args.begin(), args.end());
        const int code = Finish(Spawn(all, root / "peer.out"), limit);
        peerOut = ReadText(root / "peer.out");
        return code;
    }

    pid_t registry = -1;
    int registryInput = -1;
    std::string peerOut;
};

// A registry that trickles its reply to the shell's registration cannot keep the shell from
// closing: its call is cut, not waited for.
TEST_F(RezediRegistryE2e, ATricklingRegistryDoesNotHoldUpTheShellsClose)
{
    vq::rezedi::test::TricklingPeer registry;
    fs::create_directories(root / "drivers" / "etc");
    WriteAll(root / "drivers" / "etc" / "servers", "127.0.0.1 rztrickle " + std::to_string(registry.port) + "\n");
    const uint16_t port = free_port();
    ASSERT_NO_FATAL_FAILURE(ServeOn(port));
    StartShell();
    ASSERT_TRUE(WaitFor([&] { return registry.started.load() >= 1; }, 60s)) << Log() << ReadAll(root / "shell.err");
    EXPECT_EQ(CloseShell(), 0) << Log() << ReadAll(root / "shell.err");
    EXPECT_EQ(registry.finished.load(), 0);
}

// The service's port held by another program: the start-up asks Abort, Retry or Ignore, and
// a close meanwhile closes the box and the shell, rather than trying the port again.
TEST_F(RezediRegistryE2e, AServicePortTakenByAnotherProgramLeavesTheShellClosable)
{
    const uint16_t port = free_port();
    const vq::platform::net::Socket squatter = vq::platform::net::tcp_listen("127.0.0.1", port, 1);
    ASSERT_TRUE(squatter.valid());
    ASSERT_NO_FATAL_FAILURE(ServeOn(port));
    StartShell();
    ASSERT_TRUE(WaitFor([&] { return ReadAll(root / "shell.err").find("bind: Address already in use") != std::string::npos; },
                        60s))
        << Log() << ReadAll(root / "shell.err");
    EXPECT_EQ(CloseShell(), 0) << Log() << ReadAll(root / "shell.err");
}

TEST_F(RezediRegistryE2e, TheShellIsFoundAtTheRegistryUntilItDies)
{
    const uint16_t registryPort = free_port();
    StartRegistry(registryPort);
    fs::create_directories(root / "drivers" / "etc");
    WriteAll(root / "drivers" / "etc" / "servers",
             "# the site's registry\n127.0.0.1 netcmdd " + std::to_string(registryPort) + "\n");

    const uint16_t port = free_port();
    ASSERT_NO_FATAL_FAILURE(ServeOn(port));
    StartShell();
    ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s))
        << "port " << port << " was taken by another program\n" << Log() << ReadAll(root / "shell.err");

    ASSERT_EQ(Peer({"find", std::to_string(registryPort), "slk", "30"}, 60s), 0) << peerOut << RegistryOutput();
    EXPECT_EQ(peerOut, "127.0.0.1 " + std::to_string(port) + "\n");

    const fs::path inside = root / "jobs" / "remote.txt";
    const fs::path outside = root / "outside.txt";
    EXPECT_EQ(Peer({"files", std::to_string(port), inside.string(), outside.string()}, 60s), 0) << peerOut;
    EXPECT_EQ(ReadAll(inside), "first second");

    // Killed, the shell cannot unregister: the registry finds out when the registration is
    // older than its age limit and does not answer.
    std::vector<pid_t> children;
    for (const char* name : {"psengine", "erip_host"})
        for (pid_t child : Children(shell, name))
            children.push_back(child);
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
    shell = -1;
    for (pid_t child : children)
        ::kill(child, SIGKILL);
    ASSERT_EQ(Peer({"gone", std::to_string(registryPort), "slk", "60"}, 90s), 0) << peerOut;
    EXPECT_NE(RegistryOutput().find("lasterror: connect: connection unsuccessful\n"), std::string::npos)
        << RegistryOutput();
}

}  // namespace
