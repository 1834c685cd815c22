// Remote control through the object broker: the real shell, stand-alone and offscreen,
// publishes its objects in jobrelay, which COM starts for it; a Python client of the
// broker's gateway lists them, watches the Active queue, switches output off, sees a page
// dropped into the page buffer, moves it into Held and reads it. After SIGTERM the broker,
// left without names, ends. Remote clients each have their own places for sinks, given back
// when one is killed.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "jobrelay/jobrelay_lib.h"
#include "platform/com/rpc/local_server.h"
#include "platform/system_info.h"
#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/object_state.h"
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
    // The shell, stand-alone (no interpreter beside it), publishing its objects in the
    // broker, whose gateway listens on `port`. The gateway calls for its clients' principal:
    // it may control the queues and the marker.
    void StartStandAloneBehindTheGateway(uint16_t port)
    {
        const std::string vqreg = (kProgramDir / "vqreg").string();
        const passwd* account = ::getpwuid(::geteuid());
        ASSERT_NE(account, nullptr);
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
            ASSERT_EQ(Finish(Spawn(step, root / "step.out"), 60s), 0)
                << step[0] << "\n" << ReadAll(root / "step.out");
        fs::remove(program / "cpsi3011.so");
        fs::remove(program / "psengine");
        shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
        ASSERT_GT(shell, 0);
    }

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
    const uint16_t port = free_port();
    ASSERT_NO_FATAL_FAILURE(StartStandAloneBehindTheGateway(port));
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

// Remote clients share the gateway's principal but each has its own places for sinks, and
// one that is killed without unadvising gives its places back: the broker tells the shell
// that its connection ended.
TEST_F(RipRemoteTest, EachGatewayClientHasItsOwnPlacesForSinksAndAKilledOneGivesThemBack)
{
    const uint16_t port = free_port();
    ASSERT_NO_FATAL_FAILURE(StartStandAloneBehindTheGateway(port));
    struct Client {
        pid_t pid;
        fs::path out;
    };
    std::vector<Client> clients;
    auto start = [&](const std::string& name, size_t count, int patience) {
        const fs::path out = root / (name + ".out");
        const pid_t pid = Spawn({VQ_PYTHON3, VQ_ADVISE_GATEWAY_CLIENT, std::to_string(port),
                                 vq::platform::computer_name(), std::to_string(count), std::to_string(patience)},
                                out);
        EXPECT_GT(pid, 0);
        clients.push_back({pid, out});
        return clients.back();
    };
    auto told = [&](const Client& client, const std::string& line) {
        return WaitFor([&] { return ReadText(client.out).find(line) != std::string::npos; }, 240s);
    };
    const size_t perClient = vq::shell::kMaxSinksPerClient;
    const std::string all = "advised " + std::to_string(perClient) + "\n";

    // A monitor takes every place a client has and asks for one more; clients of the same
    // principal beside it fill the queue's places.
    const Client greedy = start("greedy", perClient + 1, 0);
    ASSERT_TRUE(told(greedy, all)) << ReadAll(greedy.out) << Log();
    EXPECT_NE(ReadText(greedy.out).find("refused "), std::string::npos) << ReadAll(greedy.out);
    EXPECT_NE(ReadText(greedy.out).find("0x80040201"), std::string::npos) << ReadAll(greedy.out);
    if (std::optional<pid_t> found = vq::platform::rpc::live_class_server(vq::jobrelay::CLSID_CNsAccess))
        broker = *found;
    for (size_t n = 1; n < vq::shell::kMaxSinksPerObject / perClient; ++n) {
        const Client other = start("other" + std::to_string(n), perClient, 0);
        ASSERT_TRUE(told(other, "advised ")) << ReadAll(other.out) << Log();
        if (n + 1 < vq::shell::kMaxSinksPerObject / perClient) {
            EXPECT_TRUE(told(other, all)) << ReadAll(other.out);
        }
    }
    const Client late = start("late", 1, 0);
    ASSERT_TRUE(told(late, "advised 0\n")) << ReadAll(late.out) << Log();

    // Killed without unadvising, as a crashed monitor is: its places serve a newcomer.
    ASSERT_EQ(::kill(greedy.pid, SIGKILL), 0);
    Finish(greedy.pid, 30s);
    const Client next = start("next", perClient, 120);
    ASSERT_TRUE(told(next, all)) << ReadAll(next.out) << Log();
    EXPECT_EQ(ReadText(next.out).find("refused"), std::string::npos) << ReadAll(next.out);

    for (const Client& client : clients) {
        ::kill(client.pid, SIGKILL);
        Finish(client.pid, 30s);
    }
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

}  // namespace
