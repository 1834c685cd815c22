#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "shell/netsvc/rezedi/tests/test_server.h"
#include "shell/netsvc/rezedi/tests/trickling_peer.h"
#include "shell/netsvc/rezedi/zqn_client.h"
#include "shell/netsvc/rezedi/zqn_server_internal.h"

namespace vq::rezedi {
namespace {

using std::string_literals::operator""s;
using test::DataRoot;
using test::free_port;
using test::g_now;
using test::ServerOptions;
using test::TestServer;
using test::TricklingPeer;

const RezediSignature kServices = MakeSignature(1, 2, 0, 0, 0, 0, 0);
using test::kNone;

ServerOptions Named(const std::string& name, int32_t flags = kNoRegistration)
{
    ServerOptions options;
    options.program = "tests:" + name;
    options.name = name;
    options.flags = flags;
    return options;
}

std::string Line(const std::string& host, const std::string& service, const std::string& program, int port)
{
    return host + ":" + service + ":" + program + ":1.0:2.8.1.6:" + std::to_string(port);
}

// A server's `services` lines at that depth.
std::vector<std::string> ServiceLines(uint16_t port, int32_t depth = 0, const char* service = nullptr)
{
    RezediClient client("tests", "1.0");
    if (client.ConnectPort("127.0.0.1", port) != 0)
        return {"(no connection)"};
    client.args[0] = depth;
    client.strings[0] = service;
    if (client.Execute(kFnServices, kServices) != 0)
        return {"(failed)"};
    return client.ReplyLines();
}

// Registers `service` of the server on `servicePort` at the registry, as a register thread does.
void Register(uint16_t registry, const std::string& service, int32_t servicePort)
{
    RezediClient client("peer", "1.0");
    client.registerService = service;
    client.registerPort = servicePort;
    ASSERT_EQ(client.ConnectPort("127.0.0.1", registry), 0);
}

using test::LocalHost;

TEST(RezediRegistry, RegistrationsListedByServicesAndConnections)
{
    TestServer registry(Named("rzreg"));
    TestServer live;
    const uint16_t dead = free_port();
    Register(registry.port, "rzlive", live.port);
    Register(registry.port, "rzdead", dead);

    const std::string own = Line(LocalHost(), "rzreg", "rzreg", registry.port);
    EXPECT_EQ(ServiceLines(registry.port),
              (std::vector<std::string>{"#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM", own,
                                        Line("127.0.0.1", "rzlive", "peer", live.port),
                                        Line("127.0.0.1", "rzdead", "peer", dead)}));
    EXPECT_EQ(ServiceLines(registry.port, 1, "rzlive"),
              (std::vector<std::string>{Line("127.0.0.1", "rzlive", "peer", live.port)}));

    RezediClient client("lister", "1.0");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", registry.port), 0);
    client.strings[1] = "lister";
    ASSERT_EQ(client.Execute(kFnConnections, MakeSignature(0, 2, 0, 0, 0, 0, 0)), 0);
    const auto lines = client.ReplyLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM:PID");
    EXPECT_EQ(lines[1], LocalHost() + ":rzreg:lister:1.0:2.8.1.6:" + std::to_string(registry.port) + ":99999");

    // Not registered anywhere itself.
    ASSERT_EQ(client.Execute(kFnRegistry, kNone), 0);
    EXPECT_EQ(client.ReplyValue, 0);
    EXPECT_EQ(client.replyLength, 0);
}

// Registrations past the age limit are checked when listed, behind the reply: the dead one
// goes, with the connect error on standard output; the live one stays, its time renewed.
TEST(RezediRegistry, ADeadRegistrationIsGoneAfterTheAgeLimit)
{
    TestServer registry(Named("rzreg"));
    TestServer live;
    const uint16_t dead = free_port();
    Register(registry.port, "rzlive", live.port);
    Register(registry.port, "rzdead", dead);

    g_now += 25;  // not older than 25 s yet
    EXPECT_EQ(ServiceLines(registry.port).size(), 4u);

    g_now += 1;
    ::testing::internal::CaptureStdout();
    const std::vector<std::string> kept = {"#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM",
                                           Line(LocalHost(), "rzreg", "rzreg", registry.port),
                                           Line("127.0.0.1", "rzlive", "peer", live.port)};
    EXPECT_TRUE(platform::test::wait_until([&] { return ServiceLines(registry.port) == kept; },
                                           std::chrono::seconds(20)));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "lasterror: connect: connection unsuccessful\nsocket error " + std::to_string(ECONNREFUSED) + "\n");

    // verifyservices answers at once and has the check made behind it.
    live.Stop();
    g_now += 5;
    RezediClient client("tests", "1.0");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", registry.port), 0);
    client.args[0] = 4;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(client.Execute(kFnVerifyServices, MakeSignature(1, 0, 0, 0, 0, 0, 0)), 0);
    EXPECT_TRUE(platform::test::wait_until([&] { return ServiceLines(registry.port, 2).size() == 1; },
                                           std::chrono::seconds(20)));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("lasterror: "), std::string::npos);
}

TEST(RezediRegistry, UnregisterWithoutArgumentsKeepsTheServersOwnEntry)
{
    TestServer registry(Named("rzreg"));
    TestServer live;
    Register(registry.port, "rzone", live.port);
    Register(registry.port, "rztwo", live.port);
    RezediClient client("tests", "1.0");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", registry.port), 0);
    client.strings[0] = "rzone";
    client.strings[1] = "192.0.2.7";
    EXPECT_EQ(client.Execute(kFnUnregister, MakeSignature(0, 2, 0, 0, 0, 0, 0)), 1);  // another host's: none
    EXPECT_EQ(client.Execute(kFnUnregister, MakeSignature(0, 2, 0, 0, 0, 0, 0)), 0);
    EXPECT_EQ(client.Execute(kFnUnregister, MakeSignature(0, 2, 0, 0, 0, 0, 0)), 1);
    EXPECT_EQ(ServiceLines(registry.port),
              (std::vector<std::string>{"#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM",
                                        Line(LocalHost(), "rzreg", "rzreg", registry.port)}));
}

// A station without the control right removes only what its own address registered, whatever
// host names it gives.
TEST(RezediRegistry, WithoutTheControlRightOnlyTheOwnAddressIsUnregistered)
{
    TestServer registry(Named("rzreg"));
    TestServer live;
    Register(registry.port, "rzone", live.port);  // from 127.0.0.1
    RezediConnection station;
    station.server = registry.server;
    station.peerAddress = "192.0.2.9";
    station.context.connection = &station;
    EXPECT_EQ(BuiltinUnregister(&station.context), 1);
    station.context.strings[0] = "rzone";
    station.context.strings[1] = "127.0.0.1";
    EXPECT_EQ(BuiltinUnregister(&station.context), 1);
    EXPECT_EQ(ServiceLines(registry.port).size(), 3u);
    station.peerAddress = "127.0.0.1";
    EXPECT_EQ(BuiltinUnregister(&station.context), 0);
    EXPECT_EQ(ServiceLines(registry.port).size(), 2u);

    Register(registry.port, "rzone", live.port);
    station.peerAddress = "192.0.2.9";
    station.context.access = kAccessControl;
    EXPECT_EQ(BuiltinUnregister(&station.context), 0);
    EXPECT_EQ(ServiceLines(registry.port).size(), 2u);
}

// The register thread: lines naming this very server are passed over (by name, address or
// the loopback), the first registry that answers takes the registration; `registry`
// tells; `services` asks that registry too unless at depth 2; destroying unregisters.
TEST(RezediRegistry, TheRegisterThreadRegistersAndServicesAsksTheRegistry)
{
    DataRoot root;
    TestServer registry(Named("rzone"));
    Register(registry.port, "rzfar", 1234);
    const uint16_t port = free_port();
    root.WriteServers("localhost rztwo " + std::to_string(port) + "\n127.0.0.1 other " + std::to_string(port) +
                      "\n" + LocalHost() + " rztwo 0\n127.0.0.1 vq-none " + std::to_string(free_port()) +
                      "\n127.0.0.1 rzone " + std::to_string(registry.port) + "\n");
    RezediServer* second = RezediCreateServer();
    RezediSetServiceName(second, "rztwo");
    RezediSetClock(second, [] { return g_now.load(); });
    ASSERT_EQ(RezediRunServer(second, "tests:rztwo", "1.0", "", port, 0, "t", 0, 0, 1024, nullptr, nullptr, nullptr),
              0);

    RezediClient client("tests", "1.0");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", port), 0);
    ASSERT_TRUE(platform::test::wait_until(
        [&] { return client.Execute(kFnRegistry, kNone) == 0 && client.ReplyValue == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(client.replyLength, int32_t("127.0.0.1\0rzone\0"s.size()));
    EXPECT_EQ(client.ReplyLines(), (std::vector<std::string>{"127.0.0.1", "rzone"}));

    const std::string twoLine = Line(LocalHost(), "rztwo", "rztwo", port);
    const std::string oneLine = Line(LocalHost(), "rzone", "rzone", registry.port);
    const std::string farLine = Line("127.0.0.1", "rzfar", "peer", 1234);
    const std::string atRegistry = Line("127.0.0.1", "rztwo", "rztwo", port);
    EXPECT_EQ(ServiceLines(registry.port),
              (std::vector<std::string>{"#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM", oneLine, farLine,
                                        atRegistry}));
    // Its own table holds no registration of itself.
    EXPECT_EQ(ServiceLines(port, 2), (std::vector<std::string>{twoLine}));
    // Depth 0 and 1 ask the registry; what it knows of this server too, under its address.
    EXPECT_EQ(ServiceLines(port, 0),
              (std::vector<std::string>{"#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM", twoLine, oneLine, farLine,
                                        atRegistry}));
    EXPECT_EQ(ServiceLines(port, 1), (std::vector<std::string>{twoLine, oneLine, farLine, atRegistry}));

    client.Close();
    RezediDestroyServer(second);
    EXPECT_EQ(ServiceLines(registry.port),
              (std::vector<std::string>{"#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM", oneLine, farLine}));
}

// Registered once: the registration is made as always, then no more checks.
TEST(RezediRegistry, RegisterOnce)
{
    DataRoot root;
    TestServer registry(Named("rzone"));
    root.WriteServers("127.0.0.1 rzone " + std::to_string(registry.port) + "\n");
    TestServer once(Named("rzonce", kRegisterOnce));
    ASSERT_EQ(once.result, 0);
    const std::string line = Line("127.0.0.1", "rzonce", "rzonce", once.port);
    ASSERT_TRUE(platform::test::wait_until(
        [&] {
            auto lines = ServiceLines(registry.port, 1);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        std::chrono::seconds(20)));
    once.Stop();
    // The end unregisters it; under load the registry may answer after the server has
    // stopped waiting for it, and still drops the registration when it reads the request.
    const std::vector<std::string> alone{Line(LocalHost(), "rzone", "rzone", registry.port)};
    EXPECT_TRUE(platform::test::wait_until([&] { return ServiceLines(registry.port, 1) == alone; },
                                           std::chrono::seconds(20)))
        << ::testing::PrintToString(ServiceLines(registry.port, 1));
}

// Without a "servers" file, or with one that names only this server, the server runs
// unregistered; its destruction does not wait for the register thread's pause.
TEST(RezediRegistry, WithoutARegistryTheServerRunsUnregistered)
{
    DataRoot root;
    for (bool file : {false, true}) {
        SCOPED_TRACE(file ? "own line only" : "no file");
        const uint16_t port = free_port();
        if (file)
            root.WriteServers("127.0.0.1 rzself " + std::to_string(port) + "\n");
        RezediServer* server = RezediCreateServer();
        RezediSetServiceName(server, "rzself");
        ASSERT_EQ(RezediRunServer(server, "p", "1", "", port, 0, "t", 0, 0, 1024, nullptr, nullptr, nullptr), 0);
        RezediClient client("tests", "1.0");
        ASSERT_EQ(client.ConnectPort("127.0.0.1", port), 0);
        ASSERT_EQ(client.Execute(kFnRegistry, kNone), 0);
        EXPECT_EQ(client.ReplyValue, 0);
        EXPECT_EQ(ServiceLines(port, 2).size(), 1u);
        client.Close();
        const auto start = std::chrono::steady_clock::now();
        RezediDestroyServer(server);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

// A reply has one deadline for the whole of it, not one for each read; and a registry that
// trickles cannot hold up the end of a server that registers with it: its calls are cut.
TEST(RezediRegistry, ATricklingRegistryHoldsUpNeitherACallNorTheServersEnd)
{
    DataRoot root;
    TricklingPeer registry;
    RezediClient client("tests", "1.0");
    client.SetReplyDeadline(1000);
    EXPECT_EQ(client.ConnectPort("127.0.0.1", registry.port), -7);
    EXPECT_TRUE(platform::test::wait_until([&] { return registry.cut.load() == 1; }, std::chrono::seconds(20)));

    root.WriteServers("127.0.0.1 rztrickle " + std::to_string(registry.port) + "\n");
    RezediServer* server = RezediCreateServer();
    RezediSetServiceName(server, "rzwaits");
    ASSERT_EQ(RezediRunServer(server, "p", "1", "", free_port(), 0, "t", 0, 0, 1024, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(platform::test::wait_until([&] { return registry.started.load() == 2; }, std::chrono::seconds(20)));
    RezediDestroyServer(server);
    EXPECT_TRUE(platform::test::wait_until([&] { return registry.cut.load() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(registry.finished.load(), 0);
}

// One peer can neither fill the registry (its rows are bounded, and none may name the
// registry's own port) nor hold up `services`: a registration whose server trickles is
// checked behind the reply, and goes when its whole-reply deadline passes.
TEST(RezediRegistry, OnePeerCanNeitherFillTheRegistryNorHoldUpItsListing)
{
    TestServer registry(Named("rzreg"));
    ::testing::internal::CaptureStderr();
    Register(registry.port, "rzloop", registry.port);
    for (int i = 0; i < 9; ++i)
        Register(registry.port, "rzmany" + std::to_string(i), 1000 + i);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("registration of rzloop from 127.0.0.1 refused: it names this server's own port"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("registration of rzmany8 from 127.0.0.1 refused: too many registrations from that address"),
              std::string::npos)
        << log;
    std::vector<std::string> lines = ServiceLines(registry.port, 2);
    ASSERT_EQ(lines.size(), 9u);  // its own and eight
    EXPECT_EQ(lines.back(), Line("127.0.0.1", "rzmany7", "peer", 1007));

    RezediClient client("tests", "1.0");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", registry.port), 0);
    client.strings[1] = "127.0.0.1";
    EXPECT_EQ(client.Execute(kFnUnregister, MakeSignature(0, 2, 0, 0, 0, 0, 0)), 0);
    TricklingPeer slow;
    Register(registry.port, "rzslow", slow.port);
    g_now += 26;
    const std::string slowLine = Line("127.0.0.1", "rzslow", "peer", slow.port);
    EXPECT_EQ(ServiceLines(registry.port, 2), (std::vector<std::string>{Line(LocalHost(), "rzreg", "rzreg", registry.port), slowLine}));
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(platform::test::wait_until([&] { return ServiceLines(registry.port, 2).size() == 1; },
                                           std::chrono::seconds(30)));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("lasterror: "), std::string::npos);
    EXPECT_TRUE(platform::test::wait_until([&] { return slow.cut.load() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(slow.finished.load(), 0);
}

}  // namespace
}  // namespace vq::rezedi
