#include "shell/netsvc/rezedi/zqn_server.h"
#include "shell/netsvc/rezedi/zqn_client.h"
#include "shell/netsvc/rezedi/zqn_server_internal.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "platform/tests/test_support.h"
#include "testing/resident_memory.h"
#include "shell/netsvc/rezedi/tests/test_client.h"
#include "shell/netsvc/rezedi/tests/test_server.h"

namespace vq::rezedi {
namespace {

using std::string_literals::operator""s;
using test::Client;
using test::Request;

using test::free_port;

int32_t PageStatus(RezediRequestContext* ctx)
{
    ctx->ReplyValue = ctx->args[0] + 1;
    return 0;
}

// Echoes its strings, "-" for none, then the binary string's length.
int32_t EchoWithLength(RezediRequestContext* ctx)
{
    std::string text;
    for (int i = 0; i < 3; ++i)
        text += std::string(ctx->strings[i] ? ctx->strings[i] : "-") + "|";
    text += std::to_string(ctx->bstringLength);
    std::strcpy(ctx->replyBuffer, text.c_str());
    ctx->ReplyString = ctx->replyBuffer;
    return 0;
}

int32_t Silent(RezediRequestContext* ctx)
{
    ctx->ReplyString = "unsent";
    ctx->replyLength = -1;
    return 0;
}

int32_t Failing(RezediRequestContext* ctx)
{
    ctx->ReplyValue = 77;
    return -9;
}

class ZqnServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = RezediCreateServer();
        ASSERT_NE(server, nullptr);
        ASSERT_EQ(RezediDeclareService(server, PageStatus, "pagestatus", "Get status of page",
                                       RezediDeclareArgs(server, 1, 0, 0, 0, 0, 0, 0), "set args[0]\n", nullptr,
                                       nullptr, nullptr),
                  0);
        ASSERT_EQ(RezediDeclareService(server, EchoWithLength, "echo", "strings back",
                                       MakeSignature(0, 3, 1, 0, 0, 0, 0), nullptr, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(RezediDeclareService(server, Silent, "silent", "no reply", 0x2000, nullptr, nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(RezediDeclareService(server, Failing, "failing", "fails", 0x2000, nullptr, nullptr, nullptr, nullptr),
                  0);
        port = free_port();
        ASSERT_EQ(RezediRunServer(server, "tests:zqn", "1.0", "", port, kNoRegistration, "t", 0, 0, 16512, nullptr,
                                  nullptr, nullptr),
                  0);
    }
    void TearDown() override { RezediDestroyServer(server); }

    RezediServer* server = nullptr;
    uint16_t port = 0;
};

TEST_F(ZqnServerTest, TableNumbersAndFindGolden)
{
    EXPECT_EQ(RezediServiceCount(server), 24);
    Client c(port);
    ASSERT_TRUE(c.socket);
    auto attach = c.Call(Request(0, 0, test::AttachData()));
    ASSERT_TRUE(attach);
    EXPECT_EQ(attach->header.status, 0);
    EXPECT_EQ(attach->data, "zqn");  // level 3: the program name, no NUL

    auto find = c.Call(Request(1, 0x2004, "pagestatus\0"s));
    ASSERT_TRUE(find);
    EXPECT_EQ(find->header.status, 0);
    EXPECT_EQ(find->header.value, (0x2020 << 16) | 20);
    EXPECT_EQ(find->data, "pagestatus\t(int)\t  Get status of page\0set args[0]\0\0"s);
    EXPECT_EQ(find->header.totalLength, 24 + int32_t(find->data.size()));
    EXPECT_EQ(find->header.lengthCheck, ~find->header.totalLength);

    auto unknown = c.Call(Request(1, 0x2004, "nosuch\0"s));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->header.status, 1);

    auto all = c.Call(Request(1, 0x2004, "\0"s));
    ASSERT_TRUE(all);
    EXPECT_NE(all->data.find("attach\t(string,string,string,string,string,string)\t  sign on to server\0"s),
              std::string::npos);
    EXPECT_EQ(all->data.find("filler"), std::string::npos);
    EXPECT_NE(all->data.find("failing\t()\t  fails\0\0"s), std::string::npos);

    auto ps = c.Call(Request(20, 0x2020, "", {41}));
    ASSERT_TRUE(ps);
    EXPECT_EQ(ps->header.value, 42);
    EXPECT_EQ(ps->header.totalLength, 24);
}

TEST_F(ZqnServerTest, ErrorRepliesAndLevels)
{
    {
        Client c(port);
        auto r = c.Call(Request(20, 0, "", {1}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->header.status, -2);
        EXPECT_EQ(r->header.value, 2);
        EXPECT_EQ(r->data, "no attach recieved");
        EXPECT_TRUE(c.Closed());
    }
    for (uint16_t function : {uint16_t(12), uint16_t(24), uint16_t(0xFFFF)}) {
        Client c(port);
        ASSERT_TRUE(c.Attach());
        auto r = c.Call(Request(function, 0, ""));
        ASSERT_TRUE(r) << function;
        EXPECT_EQ(r->header.status, 1);
        EXPECT_EQ(r->header.value, 1);
        EXPECT_EQ(r->data, "function number out of range");
        EXPECT_TRUE(c.Closed());
    }
    {
        Client c(port);
        ASSERT_TRUE(c.Attach());
        auto r = c.Call(Request(20, 0x2004, "x\0"s));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->header.status, 1);
        EXPECT_EQ(r->header.value, 3);
        EXPECT_EQ(r->data, "\"pagestatus\": argument mismatch: (string) should be (int)\n");
        auto next = c.Call(Request(20, 0, "", {1}));  // signature 0 is never compared
        ASSERT_TRUE(next);
        EXPECT_EQ(next->header.value, 2);
        // Level 3: the status is the handler's result (a negative one as 1).
        auto failing = c.Call(Request(23, 0x2000, ""));
        ASSERT_TRUE(failing);
        EXPECT_EQ(failing->header.status, 1);
        EXPECT_EQ(failing->header.value, 77);
        // A reply length of -1 sends nothing: the next reply is the next request's.
        ASSERT_TRUE(c.Send(Request(22, 0x2000, "")));
        auto after = c.Call(Request(20, 0x2020, "", {5}));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->header.value, 6);
    }
    {
        // Without the identification the connection stays at level 1: no data, and both
        // words carry ReplyValue.
        Client c(port);
        auto attach = c.Call(Request(0, 0, test::AttachData(false)));
        ASSERT_TRUE(attach);
        EXPECT_EQ(attach->header.totalLength, 24);
        auto failing = c.Call(Request(23, 0, ""));
        ASSERT_TRUE(failing);
        EXPECT_EQ(failing->header.status, 77);
        EXPECT_EQ(failing->header.value, 77);
    }
}

TEST_F(ZqnServerTest, StringsBinaryAndSwappedPeer)
{
    Client c(port);
    auto attach = c.Call(Request(0, 0, test::AttachData(), {}, true), true);
    ASSERT_TRUE(attach);
    EXPECT_EQ(attach->header.totalLength, 27);
    EXPECT_EQ(attach->header.headerLength, 24);
    // Every later reply on the connection comes in the peer's order; data stays as sent.
    std::string data = EncodeStrings({"one"s, ""s, "three"s}) + "\x01\x02\x03\x04"s;
    auto echo = c.Call(Request(21, 0x200D, data, {}, true), true);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->data, "one|-|three|4");
    EXPECT_EQ(echo->header.status, 0);
}

TEST_F(ZqnServerTest, LargeRequestThenFreshBuffer)
{
    Client c(port);
    ASSERT_TRUE(c.Attach());
    std::string big = EncodeStrings({"a"s, "b"s, "c"s}) + std::string(100000, 'z');
    auto r = c.Call(Request(21, 0x200D, big));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, "a|b|c|100000");
    auto small = c.Call(Request(21, 0x200D, EncodeStrings({"x"s, "y"s, std::nullopt})));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->data, "x|y|-|0");
}

TEST_F(ZqnServerTest, InvalidHeadersEndTheConnection)
{
    struct Case {
        int32_t total, headerLength;
    } cases[] = {{-5, 32}, {64, 33}, {64, -4}, {kLargestRequest + 1, 32}, {8, 32}};
    for (const auto& k : cases) {
        Client c(port);
        ASSERT_TRUE(c.Attach());
        RezediRequestHeader h;
        h.totalLength = k.total;
        h.lengthCheck = ~k.total;
        h.headerLength = k.headerLength;
        h.functionWord = 20;
        unsigned char bytes[32];
        WriteRequestHeader(h, bytes);
        ASSERT_TRUE(c.Send(std::string(reinterpret_cast<char*>(bytes), 32)));
        EXPECT_TRUE(c.Closed()) << k.total << " " << k.headerLength;
    }
    // A peer that leaves inside a packet is let go; the server serves the next one.
    {
        Client c(port);
        ASSERT_TRUE(c.Attach());
        ASSERT_TRUE(c.Send(Request(21, 0x200D, std::string(500, 'q')).substr(0, 100)));
    }
    Client next(port);
    EXPECT_TRUE(next.Attach());
}

TEST(ZqnServer, RunResultsAndLifecycle)
{
    RezediDestroyServer(nullptr);
    // Created and destroyed without running.
    RezediDestroyServer(RezediCreateServer());

    RezediServer* server = RezediCreateServer();
    EXPECT_EQ(RezediRunServer(server, "p", "1", "vq-no-such-service-name", 3200, kNoRegistration, "", 0, 0, 100,
                              nullptr, nullptr, nullptr),
              REZEDI_NO_PORT);
    EXPECT_EQ(RezediRunServer(server, "p", "1", "", 0, kNoRegistration, "", 0, 0, 100, nullptr, nullptr, nullptr),
              REZEDI_NO_PORT);
    RezediSetListenAddress(server, "192.0.2.1");
    EXPECT_EQ(RezediRunServer(server, "p", "1", "", free_port(), kNoRegistration, "", 0, 0, 100, nullptr, nullptr,
                              nullptr),
              REZEDI_BIND_FAILED);
    RezediSetListenAddress(server, "::1");
    uint16_t port = free_port();
    ASSERT_EQ(RezediRunServer(server, "p", "1", "", port, kNoRegistration, "", 0, 0, 100, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(RezediServerPort(server), port);
    // Connections still open when the server goes are shut down and their threads joined.
    Client a(port, "::1"), b(port, "::1");
    ASSERT_TRUE(a.Attach());
    ASSERT_TRUE(b.socket);
    RezediDestroyServer(server);
    EXPECT_TRUE(a.Closed());
}

std::atomic<int> g_attached{0};
std::atomic<int> g_ended{0};

int32_t CountConnections(RezediRequestContext*, int32_t attached)
{
    (attached ? g_attached : g_ended)++;
    return 0;
}

// A full connection table still serves; the callback hears every attach and every end.
TEST(ZqnServer, FullTableAndConnectionCallback)
{
    RezediServer* server = RezediCreateServer();
    ASSERT_EQ(RezediDeclareService(server, PageStatus, "pagestatus", "", MakeSignature(1, 0, 0, 0, 0, 0, 0), nullptr,
                                   nullptr, nullptr, nullptr),
              0);
    uint16_t port = free_port();
    g_attached = g_ended = 0;
    // Two entries: the server's own and one connection's.
    ASSERT_EQ(RezediRunServer(server, "p", "1", "", port, kNoRegistration, "", 2, 0, 100, CountConnections, nullptr,
                              nullptr),
              0);
    {
        Client a(port), b(port), c(port);
        for (Client* client : {&a, &b, &c}) {
            ASSERT_TRUE(client->Attach());
            auto r = client->Call(Request(20, 0x2020, "", {9}));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->header.value, 10);
        }
        EXPECT_EQ(g_attached.load(), 3);
    }
    for (int i = 0; i < 500 && g_ended.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_ended.load(), 3);
    RezediDestroyServer(server);
}

// Served inline: the caller's thread takes one connection to its end.
TEST(ZqnServer, InlineServesOneConnection)
{
    RezediServer* server = RezediCreateServer();
    uint16_t port = free_port();
    std::thread peer([port] {
        for (int i = 0; i < 200; ++i) {
            Client c(port);
            if (!c.socket) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            EXPECT_TRUE(c.Attach());
            return;
        }
        ADD_FAILURE() << "no inline server";
    });
    EXPECT_EQ(RezediRunServer(server, "p", "1", "", port, kServeInline | kNoRegistration, "", 0, 0, 100, nullptr,
                              nullptr, nullptr),
              0);
    peer.join();
    RezediDestroyServer(server);
}

TEST(ZqnServer, ServiceDatabasePort)
{
    // "tcpmux" is port 1 in every services database: binding it needs privileges we do not
    // assume, so only the lookup is observed (a bind failure, not "no port").
    RezediServer* server = RezediCreateServer();
    int32_t result = RezediRunServer(server, "p", "1", "tcpmux", 0, kNoRegistration, "", 0, 0, 100, nullptr, nullptr,
                                     nullptr);
    EXPECT_NE(result, REZEDI_NO_PORT);
    RezediDestroyServer(server);
}

// A server of "pagestatus" (20) and "echo" (21) under the given limits.
class LimitedServer {
public:
    LimitedServer(int32_t maxConnections, int32_t frameDeadlineMs)
    {
        server_ = RezediCreateServer();
        RezediDeclareService(server_, PageStatus, "pagestatus", "", MakeSignature(1, 0, 0, 0, 0, 0, 0), nullptr,
                             nullptr, nullptr, nullptr);
        RezediDeclareService(server_, EchoWithLength, "echo", "", MakeSignature(0, 3, 1, 0, 0, 0, 0), nullptr, nullptr,
                             nullptr, nullptr);
        RezediSetLimits(server_, maxConnections, frameDeadlineMs);
        port = free_port();
        result = RezediRunServer(server_, "tests:zqn", "1.0", "", port, kNoRegistration, "t", 0, 0, 16512, nullptr,
                                 nullptr, nullptr);
    }
    ~LimitedServer() { RezediDestroyServer(server_); }

    // Connections whose thread waits for a request.
    size_t Idle() const { return server_->cap.idle(); }
    // Connections not yet gone, those closed for a newcomer included.
    size_t Open() const { return server_->cap.open(); }

    uint16_t port = 0;
    int32_t result = -1;

private:
    RezediServer* server_ = nullptr;
};

// True when the server ends the connection within 10 s; false when it answers instead.
bool CutByServer(Client& c)
{
    char byte;
    ssize_t n = platform::net::recv_some(c.socket, &byte, 1, 10000);
    return n == 0 || n == -1;
}

bool PageStatusServed(Client& c)
{
    auto r = c.Call(Request(20, MakeSignature(1, 0, 0, 0, 0, 0, 0), "", {41}));
    return r && r->header.value == 42;
}

// A peer that trickles a request a byte at a time is cut at the deadline, logged; one that
// stayed silent between requests all that time is still served.
TEST(ZqnServerLimits, ATricklingPeerIsCutAtTheFrameDeadline)
{
    LimitedServer s(0, 300);
    ASSERT_EQ(s.result, REZEDI_RUNNING);
    Client idle(s.port);
    ASSERT_TRUE(idle.Attach());
    Client trickler(s.port);
    ASSERT_TRUE(trickler.Attach());
    const std::string request = Request(21, 0x200D, EncodeStrings({"a"s, "b"s, "c"s}) + std::string(400, 'z'));
    ::testing::internal::CaptureStderr();
    bool cut = false;
    // One byte, then a look for the end that waits as long as the trickle's pace.
    for (size_t at = 0; at + 1 < request.size() && !cut; ++at) {
        if (!platform::net::send_all(trickler.socket, &request[at], 1, 1000))
            break;
        char byte;
        ssize_t n = platform::net::recv_some(trickler.socket, &byte, 1, 50);
        cut = n == 0 || n == -1;
    }
    cut = cut || CutByServer(trickler);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cut);
    EXPECT_NE(log.find("not whole within 300 ms: connection closed"), std::string::npos) << log;
    EXPECT_TRUE(PageStatusServed(idle));
}

// Bytes a client sent that the server's end of its connection has not read yet (this
// process holds both ends); -1 when that end is not found.
int UnreadByServer(const Client& c)
{
    const uint16_t mine = platform::net::local_endpoint(c.socket).port;
    for (int fd = 3; fd < 4096; ++fd) {
        platform::net::Socket end(fd);
        const uint16_t peer = platform::net::peer_endpoint(end).port;
        end.release();
        int unread = -1;
        if (peer == mine && ::ioctl(fd, FIONREAD, &unread) == 0)
            return unread;
    }
    return -1;
}

// Idle peers cannot lock the service: at the cap the connection idle longest is closed for
// the newcomer. With every connection in the middle of a request the newcomer is refused,
// logged, and reads why; a place freed by a client that left is taken by the next.
TEST(ZqnServerLimits, AtTheCapTheLongestIdleConnectionMakesRoom)
{
    LimitedServer s(2, 0);
    ASSERT_EQ(s.result, REZEDI_RUNNING);
    // A connection is idle once its thread waits for a request, which a loaded machine can
    // delay: the oldest waits first, the second only after its call.
    Client oldest(s.port);
    ASSERT_TRUE(oldest.Attach());
    ASSERT_TRUE(platform::test::wait_until([&] { return s.Idle() == 1; }, std::chrono::seconds(10)));
    Client second(s.port);
    ASSERT_TRUE(second.Attach());
    ASSERT_TRUE(PageStatusServed(second));
    ASSERT_TRUE(platform::test::wait_until([&] { return s.Idle() == 2; }, std::chrono::seconds(10)));
    // A newcomer arriving before the server has gone back to waiting is refused: it tries again.
    std::unique_ptr<Client> newcomer;
    int tries = 0;
    ASSERT_TRUE(platform::test::wait_until(
        [&] {
            ++tries;
            newcomer = std::make_unique<Client>(s.port);
            return newcomer->Attach();
        },
        std::chrono::seconds(10)));
    Client& third = *newcomer;
    EXPECT_TRUE(CutByServer(oldest));
    EXPECT_TRUE(PageStatusServed(second));
    EXPECT_TRUE(PageStatusServed(third));

    // Both begin a request and stop: busy, neither may be closed.
    const std::string request = Request(20, MakeSignature(1, 0, 0, 0, 0, 0, 0), "", {41});
    ASSERT_TRUE(second.Send(request.substr(0, 10)));
    ASSERT_TRUE(third.Send(request.substr(0, 10)));
    // Taken up by the server, they are at work; the oldest's thread has seen its close.
    ASSERT_TRUE(platform::test::wait_until(
        [&] { return UnreadByServer(second) == 0 && UnreadByServer(third) == 0 && s.Open() == 2; },
        std::chrono::seconds(10)));
    ::testing::internal::CaptureStderr();
    RezediClient refused("tests", "1.0");
    EXPECT_EQ(refused.ConnectPort("127.0.0.1", s.port), -7);
    std::string text;
    refused.LastError(&text);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, "connect: attach failed: too many connections");
    if (tries == 1) {  // else the refusal may share the line of one a moment ago
        EXPECT_NE(log.find("rezedi: connection from 127.0.0.1:"), std::string::npos) << log;
        EXPECT_NE(log.find("refused: 2 connections open and at work"), std::string::npos) << log;
    }

    // Still at work, the second is passed over: the third's place, once it left, is the next one's.
    third.socket.close();
    RezediClient next("tests", "1.0");
    EXPECT_TRUE(platform::test::wait_until([&] { return next.ConnectPort("127.0.0.1", s.port) == 0; },
                                           std::chrono::seconds(10)));
    ASSERT_TRUE(second.Send(request.substr(10)));
    auto reply = second.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.value, 42);
}

// Peers that announce the largest request and send only its start cost what they sent,
// not what they announced; one that sent a large request and stays keeps nothing of it.
TEST(ZqnServerLimits, MemoryFollowsTheBytesThatCame)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer keeps about 1 MB for each of the server's 48 threads";
#endif
    LimitedServer s(0, 0);
    ASSERT_EQ(s.result, REZEDI_RUNNING);
    const std::string data = EncodeStrings({"a"s, "b"s, "c"s}) + std::string(kLargestRequest - 100, 'z');
    const std::string large = Request(21, 0x200D, data);
    testing::give_back_free_memory();
    const size_t before = testing::resident_kib();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 48; ++i) {
        clients.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(clients.back()->Attach());
    }
    auto& whole = *clients.front();
    auto r = whole.Call(large);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data, "a|b|c|" + std::to_string(kLargestRequest - 100));
    ASSERT_TRUE(PageStatusServed(whole));  // its thread is back waiting for the next request
    for (size_t i = 1; i < clients.size(); ++i)
        ASSERT_TRUE(clients[i]->Send(large.substr(0, 1000)));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t i = 1; i < clients.size(); ++i)
        while (UnreadByServer(*clients[i]) != 0)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server did not read client " << i;
    testing::give_back_free_memory();
    const size_t after = testing::resident_kib();
    EXPECT_LT(after, before + 24 * 1024) << before << " kB before, " << after << " kB after";
}

}  // namespace
}  // namespace vq::rezedi
