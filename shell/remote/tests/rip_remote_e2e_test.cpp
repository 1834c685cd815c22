// Remote control through the object broker: the real shell, stand-alone and offscreen,
// publishes its objects in jobrelay, which COM starts for it; a Python client of the
// broker's gateway lists them, watches the Active queue, switches output off, sees a page
// dropped into the page buffer, moves it into Held and reads it. After SIGTERM the broker,
// left without names, ends.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "jobrelay/jobrelay_lib.h"
#include "platform/com/rpc/local_server.h"
#include "platform/system_info.h"
#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

// The page buffer's files, one a line, for a failure's message.
std::string BufferListing(const fs::path& buffer)
{
    std::string out;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(buffer, error))
        out += fs::relative(entry.path(), buffer).string() + "\n";
    return out;
}

bool Alive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return stat >> pidText >> name >> state && state != "Z";
}

class RipRemoteTest : public RealShellTest {
protected:
    void TearDown() override
    {
        RealShellTest::TearDown();
        // A broker left behind by a failure would hold the test's output open.
        if (broker > 0 && Alive(broker))
            ::kill(broker, SIGKILL);
    }
    pid_t broker = -1;
};

TEST_F(RipRemoteTest, AGatewayClientWatchesAndMovesAPageUntilTheShellEnds)
{
    const std::string vqreg = (kProgramDir / "vqreg").string();
    const uint16_t port = FreePort();
    const passwd* account = ::getpwuid(::geteuid());
    ASSERT_NE(account, nullptr);
    // The gateway calls for its client's principal: it may control the queues and the marker.
    const std::string rights = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Com\\AccessList\\";
    for (const auto& step : std::vector<std::vector<std::string>>{
             {(kProgramDir / "jobrelay").string(), "/RegServer"},
             {vqreg, "add", "HKLM\\SOFTWARE\\Jobrelay", "-v", "GatewayPort", "-t", "REG_DWORD", "-d",
              std::to_string(port)},
             {vqreg, "add", rights + "{D4078B1E-2470-11D1-8AD7-00C04FD7C077}", "-v", account->pw_name, "-t",
              "REG_DWORD", "-d", "7"},
             {vqreg, "add", rights + "{D4078B19-2470-11D1-8AD7-00C04FD7C077}", "-v", account->pw_name, "-t",
              "REG_DWORD", "-d", "7"},
         })
        ASSERT_EQ(Finish(Spawn(step, root / "step.out"), 60s), 0) << step[0] << "\n" << ReadAll(root / "step.out");
    // Stand-alone: no interpreter beside the shell.
    fs::remove(program / "cpsi3011.so");
    fs::remove(program / "psengine");

    shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    ASSERT_GT(shell, 0);
    const fs::path out = root / "client.out";
    const int client = Finish(Spawn({VQ_PYTHON3, VQ_RIP_GATEWAY_CLIENT, std::to_string(port),
                                     vq::platform::computer_name(), (root / "PageBuff").string(),
                                     (root / "sample-gs.tif").string()},
                                    out),
                              240s);
    if (std::optional<pid_t> found = vq::platform::rpc::live_class_server(vq::jobrelay::CLSID_CNsAccess))
        broker = *found;
    ASSERT_EQ(client, 0) << ReadAll(out) << Log() << ReadAll(root / "shell.err")
                         << BufferListing(root / "PageBuff");
    EXPECT_NE(ReadAll(out).find("\nok\n"), std::string::npos) << ReadAll(out);
    ASSERT_GT(broker, 0);

    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    // Without the shell's names the broker has nothing left to serve and ends.
    EXPECT_TRUE(WaitFor([&] { return !Alive(broker); }, 60s));
}

}  // namespace
