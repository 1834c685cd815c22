/*
 * Checks the client end of the protocol: connecting and attaching, calls and their replies, error
 * codes, and finding a server through the "servers" file. Most tests run a `TestServer` in this
 * process with the handlers of `Services`, and compare what `Execute` returns with the reply
 * fields and the last error it leaves on the client. Peers that a normal server cannot imitate are
 * written by hand on a listener in a thread, and the reply reader is fed scripted reads with no
 * socket at all. `g_entered` and `g_release` let a test hold one handler open while it makes
 * another call.
 */
#include "shell/netsvc/rezedi/zqn_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket.h"
#include "shell/netsvc/rezedi/tests/test_server.h"

namespace vq::rezedi {
namespace {

using std::string_literals::operator""s;
using test::DataRoot;
using test::free_port;
using test::ServerOptions;
using test::TestServer;

int32_t Plus(RezediRequestContext* ctx)
{
    ctx->ReplyValue = ctx->args[0] + 1;
    return 0;
}

// Its strings back, "-" for a missing one, joined by "|".
int32_t Echo(RezediRequestContext* ctx)
{
    // `ReplyString` only points at the text, so it must still exist after the handler returns; one
    // per thread keeps parallel requests from overwriting each other's reply.
    static thread_local std::string text;
    text.clear();
    // With "a" and no second string this gives "a|-|", four characters.
    for (int i = 0; i < 2; ++i)
        text += std::string(ctx->strings[i] ? ctx->strings[i] : "-") + "|";
    ctx->ReplyString = text.c_str();
    return 0;
}

// Fails with result 2, as a service reports its own error.
int32_t Two(RezediRequestContext*) { return 2; }

// Set by `Blocking` once the server runs it; with `g_release` it must be reset before each use, as
// both outlive a single test.
std::atomic<bool> g_entered{false};
std::atomic<bool> g_release{false};

int32_t Blocking(RezediRequestContext* ctx)
{
    g_entered = true;
    // The wait is bounded, so a test that fails before releasing the handler cannot hold the
    // server for good; the reply is 5 either way.
    platform::test::wait_until([] { return g_release.load(); }, std::chrono::seconds(20));
    ctx->ReplyValue = 5;
    return 0;
}

// 20 plus, 21 echo, 22 two, 23 blocking.
ServerOptions Services()
{
    ServerOptions options;
    // Services get their numbers in the order they are declared, starting at 20, so a new one
    // belongs at the end or the numbers used by the tests shift.
    options.declare = [](RezediServer* s) {
        RezediDeclareService(s, Plus, "plus", "", MakeSignature(1, 0, 0, 0, 0, 0, 0), nullptr, nullptr, nullptr,
                             nullptr);
        RezediDeclareService(s, Echo, "echo", "", MakeSignature(0, 2, 0, 0, 0, 0, 0), nullptr, nullptr, nullptr,
                             nullptr);
        RezediDeclareService(s, Two, "two", "", MakeSignature(0, 0, 0, 0, 0, 0, 0), nullptr, nullptr, nullptr,
                             nullptr);
        RezediDeclareService(s, Blocking, "blocking", "", MakeSignature(0, 0, 0, 0, 0, 0, 0), nullptr, nullptr,
                             nullptr, nullptr);
    };
    return options;
}

const RezediSignature kPlus = MakeSignature(1, 0, 0, 0, 0, 0, 0);
const RezediSignature kEcho = MakeSignature(0, 2, 0, 0, 0, 0, 0);
using test::kNone;

// Reads the text of the client's last error and, when asked, the socket error behind it.
std::string ErrorText(const RezediClient& client, int* socketError = nullptr)
{
    std::string text;
    client.LastError(&text, socketError);
    return text;
}

TEST(RezediClient, ConnectsAttachesCallsAndReconnects)
{
    TestServer server(Services());
    ASSERT_EQ(server.result, 0);
    RezediClient client("tests:client", "2.0");
    // Closing a client that never connected is reported as -1, not ignored.
    EXPECT_EQ(client.Close(), -1);
    ASSERT_EQ(client.ConnectPort("127.0.0.1", server.port), 0) << ErrorText(client);
    // 1 means the client is already connected; the existing connection stays and no second one is
    // made.
    EXPECT_EQ(client.ConnectPort("127.0.0.1", server.port), 1);
    EXPECT_EQ(client.Level(), 2);
    // The server runs as "tests:zqn", and only the part after the colon is its program name.
    EXPECT_EQ(client.ServerProgram(), "zqn");

    client.args[0] = 41;
    EXPECT_EQ(client.Execute(20, kPlus), 0);
    EXPECT_EQ(client.ReplyValue, 42);
    EXPECT_EQ(client.replyData, nullptr);
    EXPECT_EQ(client.args[0], 41);  // integers stay, strings go

    client.strings[0] = "a";
    EXPECT_EQ(client.Execute(21, kEcho), 0);
    ASSERT_NE(client.replyData, nullptr);
    EXPECT_EQ(client.ownedReply, 1);
    ASSERT_EQ(client.replyLength, 4);
    // Six characters are read although the length says four: the length leaves out the two closing
    // NULs.
    EXPECT_EQ(std::string(client.replyData, 6), "a|-|\0\0"s);  // owned data ends in two NULs
    EXPECT_EQ(client.strings[0], nullptr);

    // Closed, the next call connects again to the last host and port.
    EXPECT_EQ(client.Close(), 0);
    // `args[0]` is still 41 from the first call, so the reconnected call gives 42 without setting
    // it again.
    EXPECT_EQ(client.Execute(20, kPlus), 0);
    EXPECT_EQ(client.ReplyValue, 42);

    // With this flag a closed connection stays closed, and the call fails where the client above
    // would have connected again.
    RezediClient once("p", "v", kNoReconnect);
    ASSERT_EQ(once.ConnectPort("127.0.0.1", server.port), 0);
    once.Close();
    EXPECT_EQ(once.Execute(20, kPlus), -1);
    EXPECT_EQ(once.LastError(), kErrNotConnected);
    EXPECT_EQ(ErrorText(once), "execute: cannot connect to server");
}

// A server whose attach reply carries no program name is at level 1: the function goes
// alone, with six strings and the binary string, and both header words carry the result.
TEST(RezediClient, ALevelOneServerGetsSixStrings)
{
    auto listener = platform::net::tcp_listen("127.0.0.1", 0, 4);
    const uint16_t port = platform::net::local_endpoint(listener).port;
    std::string request;
    std::thread server([&] {
        auto peer = platform::net::tcp_accept(listener, 5000);
        // Reads one whole request: the header first, then as many bytes as its total length, which
        // counts the header, still leaves. A timeout returns false, so the thread ends and the
        // checks below fail instead of hanging.
        auto take = [&](std::string& into) {
            unsigned char header[kRequestHeaderSize];
            if (!platform::net::recv_exact(peer, header, sizeof header, 5000))
                return false;
            auto h = ReadRequestHeader(header);
            into.assign(size_t(h.totalLength), '\0');
            std::memcpy(into.data(), header, sizeof header);
            return platform::net::recv_exact(peer, into.data() + 32, into.size() - 32, 5000);
        };
        std::string attach;
        unsigned char reply[kReplyHeaderSize];
        if (!take(attach))
            return;
        // An attach reply without data names no program, which is what puts the client at level 1.
        WriteReplyHeader(MakeReplyHeader(0, 0, 0), reply);
        platform::net::send_all(peer, reply, sizeof reply, 5000);
        if (!take(request))
            return;
        // The 7 goes into both words, and the client returns it as the result of the call.
        WriteReplyHeader(MakeReplyHeader(7, 7, 0), reply);
        platform::net::send_all(peer, reply, sizeof reply, 5000);
    });
    RezediClient client("p", "v");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", port), 0);
    EXPECT_EQ(client.Level(), 1);
    EXPECT_EQ(client.ServerProgram(), "");
    client.strings[0] = "one";
    client.bstring = reinterpret_cast<const unsigned char*>("\x01\x02");
    client.bstringLength = 2;
    // `kPlus` declares one integer and no strings, yet the strings and binary data are sent: at
    // level 1 the signature does not decide what travels.
    EXPECT_EQ(client.Execute(25, kPlus), 7);
    EXPECT_EQ(client.LastError(), kErrNone);  // no server side API error below level 2
    // `request` is filled by the other thread, so it may be read only after the join.
    server.join();
    ASSERT_GE(request.size(), 32u);
    auto header = ReadRequestHeader(reinterpret_cast<const unsigned char*>(request.data()));
    // The whole word is 25: the upper half, where a level 2 request carries its signature, is
    // zero.
    EXPECT_EQ(header.functionWord, 25u);
    // "one" and its NUL, five blanks for the missing strings with a NUL each, one closing NUL,
    // then the two binary bytes: 4 + 10 + 1 + 2 = 17 bytes.
    EXPECT_EQ(request.substr(32), "one\0 \0 \0 \0 \0 \0\0\x01\x02"s);
}

TEST(RezediClient, IdentityReachesTheServer)
{
    TestServer server;
    RezediClient unnamed(nullptr, nullptr);
    ASSERT_EQ(unnamed.ConnectPort("127.0.0.1", server.port), 0);
    RezediClient named("first", "1");
    // The identity is changed before connecting, and the empty version keeps the earlier "1", so
    // the server lists "second:1".
    named.SetIdentity("second", "");
    ASSERT_EQ(named.ConnectPort("127.0.0.1", server.port), 0);
    ASSERT_EQ(named.Execute(kFnConnections, MakeSignature(0, 2, 0, 0, 0, 0, 0)), 0);
    const auto lines = named.ReplyLines();
    // The heading line plus one line for each of the two clients, both still connected.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "#HOST:SERVICE:PROG:VERSION:REZEDIVERS:PORTNUM:PID");
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    EXPECT_NE(all.find(":(unknown):(unknown):2.8.1.6:"), std::string::npos) << all;
    EXPECT_NE(all.find(":second:1:2.8.1.6:"), std::string::npos) << all;
}

TEST(RezediClient, ErrorsCarryTheirCodesAndTexts)
{
    TestServer server(Services());
    RezediClient client("p", "v");
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t result;
        int32_t code;
        const char* text;
    };
    // A port that was free a moment ago and that nobody here listens on, so connecting to it is
    // refused.
    const uint16_t closed = free_port();
    // The first three cases need a client that is not connected, because a connected one would
    // answer 1 without trying, so they stand before those that connect. Function numbers have 16
    // bits, which makes 0x10000 the first one out of range. The "not connected" case uses a client
    // of its own, and its `kErrNone` tells the loop not to look for an error on the shared one.
    const std::vector<Case> cases = {
        {"no such host", [&] { return client.Connect("no-such-host.invalid", "", 1); }, -3, kErrRemoteHost,
         "connect: can't get remote hostname"},
        {"no such service", [&] { return client.Connect("127.0.0.1", "vq-no-such-service", 0); }, -4,
         kErrServicePort, "connect: can't get port number for service name"},
        {"nobody listens", [&] { return client.ConnectPort("127.0.0.1", closed); }, -6, kErrConnect,
         "connect: connection unsuccessful"},
        {"not connected", [&] { return RezediClient("p", "v").Execute(20, kPlus); }, -1, kErrNone, ""},
        {"function 0x10000", [&] { return client.Execute(0x10000, kPlus); }, -2, kErrFunction,
         "execute: index number out of range"},
        {"negative function", [&] { return client.Execute(-20, kPlus); }, -2, kErrFunction,
         "execute: index number out of range"},
        {"status 2 at level 2", [&] { return client.Execute(22, kNone); }, 2, kErrServerApi,
         "execute: server side API error"},
        {"filler", [&] { return client.Execute(12, kNone); }, 1, kErrServerApi, "execute: server side API error"},
        {"services without a list", [&] { return client.Services(nullptr, nullptr, nullptr, 0); }, 1,
         kErrArguments, "invalid arguments"},
    };
    for (const auto& c : cases) {
        if (std::string(c.what) != "no such host" && std::string(c.what) != "no such service" &&
            std::string(c.what) != "nobody listens") {
            // The result is 0 for the first of these cases and 1 for later ones that find the
            // connection still open; both will do.
            ASSERT_GE(client.ConnectPort("127.0.0.1", server.port), 0) << c.what;
        }
        EXPECT_EQ(c.call(), c.result) << c.what;
        if (c.code != kErrNone) {
            EXPECT_EQ(client.LastError(), c.code) << c.what;
            EXPECT_EQ(ErrorText(client), c.text) << c.what;
        }
    }
    int socketError = 0;
    // Without this the connect below would return 1 and never reach the closed port.
    client.Close();
    EXPECT_EQ(client.ConnectPort("127.0.0.1", closed), -6);
    ErrorText(client, &socketError);
    EXPECT_EQ(socketError, ECONNREFUSED);

    // A peer that closes instead of answering attach.
    auto listener = platform::net::tcp_listen("127.0.0.1", 0, 4);
    const uint16_t rude = platform::net::local_endpoint(listener).port;
    // The accepted socket is not kept, so it closes at once: the connection succeeds but attach
    // gets no answer, hence -7 and not -6.
    std::thread closer([&] { platform::net::tcp_accept(listener, 5000); });
    EXPECT_EQ(client.ConnectPort("127.0.0.1", rude), -7);
    EXPECT_EQ(client.LastError(), kErrAttach);
    EXPECT_EQ(ErrorText(client), "connect: attach failed");
    closer.join();
}

// A second call while one waits for its reply is refused, not interleaved on the socket.
TEST(RezediClient, ASecondCallWhileOneRunsIsRefused)
{
    TestServer server(Services());
    RezediClient client("p", "v");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", server.port), 0);
    g_entered = false;
    g_release = false;
    // A value no call here returns, so the check at the end proves that the thread stored its
    // result.
    int32_t first = -100;
    std::thread caller([&] { first = client.Execute(23, kNone); });
    // Only when the handler is running is the first call sure to be waiting for its reply; a
    // second call made earlier might get in first.
    ASSERT_TRUE(platform::test::wait_until([] { return g_entered.load(); }, std::chrono::seconds(10)));
    EXPECT_EQ(client.Execute(20, kPlus), -6);
    EXPECT_EQ(client.LastError(), kErrInProgress);
    EXPECT_EQ(ErrorText(client), "execute: socket operation already in progress");
    // Must come before the join, or the caller would sit out the handler's 20 seconds.
    g_release = true;
    caller.join();
    EXPECT_EQ(first, 0);
    // The refused call left the reply of the running one intact.
    EXPECT_EQ(client.ReplyValue, 5);
}

// The caller's buffer bounds the reply: a longer one is refused, the bytes past it untouched.
TEST(RezediClient, AReplyLongerThanTheCallersBufferIsRefused)
{
    TestServer server(Services());
    RezediClient client("p", "v");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", server.port), 0);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    client.strings[0] = "0123456789";
    client.strings[1] = "abc";
    // The echo would be "0123456789|abc|", 15 characters for the 8 allowed.
    EXPECT_EQ(client.Execute(21, kEcho, buffer, 8), -1);
    EXPECT_EQ(client.LastError(), kErrReplyLength);
    EXPECT_EQ(ErrorText(client), "unreasonable reply packet length");
    EXPECT_EQ(client.ReplyValue, 0);
    EXPECT_EQ(std::string(buffer + 8, 8), "xxxxxxxx");
    // The refused reply's data was not taken off the socket, and a later call would read it as its
    // own reply, so the connection is dropped.
    EXPECT_FALSE(client.Connected());

    client.strings[0] = "ab";
    // The client connects again by itself. The "-" in the answer shows that the second string was
    // cleared although the call before it failed.
    EXPECT_EQ(client.Execute(21, kEcho, buffer, 8), 0);
    EXPECT_EQ(client.replyData, buffer);
    EXPECT_EQ(std::string(buffer, size_t(client.replyLength)), "ab|-|");
}

// Replies as they come off a socket: pieces, silences, errors and lengths.
struct ReplyCase {
    const char* what;
    std::vector<std::string> reads;  // "" a read that brings nothing, "!" an error
    int32_t bufferSize;              // -1: no caller buffer
    int32_t status;
    int32_t length;
    int32_t error;
    const char* errorText;
};

// The bytes of a reply as a server would send them. A `total` of 0 or more replaces the length
// derived from the data, so a header can announce more than follows it.
std::string ReplyBytes(int32_t status, int32_t value, const std::string& data, int32_t total = -1)
{
    unsigned char header[kReplyHeaderSize];
    auto h = MakeReplyHeader(status, value, data.size());
    if (total >= 0)
        h.totalLength = total;
    WriteReplyHeader(h, header);
    return std::string(reinterpret_cast<char*>(header), sizeof header) + data;
}

TEST(RezediReplyReading, PiecesSilencesErrorsAndLengths)
{
    const std::string hello = ReplyBytes(0, 7, "hello");
    const std::string bare = ReplyBytes(3, 9, "");
    const std::vector<std::string> nine(9, "");
    const std::vector<std::string> ten(10, "");
    // Takes the list by value, so `nine` and `ten` stay unchanged for the other cases.
    auto with = [](std::vector<std::string> before, const std::string& bytes) {
        before.push_back(bytes);
        return before;
    };
    // The header has 24 bytes, so "hello" makes a reply of 29. Cutting it at 3 and 23 leaves one
    // header byte to arrive together with the data, and cutting it at 26 leaves two of the five
    // data bytes before the reads run dry.
    const std::vector<ReplyCase> cases = {
        {"whole", {hello}, -1, 0, 5, kErrNone, ""},
        {"header cut anywhere", {hello.substr(0, 3), hello.substr(3, 20), hello.substr(23)}, -1, 0, 5, kErrNone,
         ""},
        {"nine empty reads tolerated", with(nine, hello), -1, 0, 5, kErrNone, ""},
        {"ten empty reads give up", with(ten, hello), -1, -1, 0, kErrReceiveHeader,
         "socket error in recieving reply"},
        {"error in the header", {hello.substr(0, 10), "!"}, -1, -1, 0, kErrReceiveHeader,
         "socket error in recieving reply"},
        {"end in the data", {hello.substr(0, 26), ""}, -1, -1, 0, kErrReceiveData, "socket error in recieving reply"},
        {"header alone", {bare}, -1, 3, 0, kErrNone, ""},
        {"total 1,000,001", {ReplyBytes(0, 0, "", 1000001)}, -1, -1, 0, kErrReplyLength,
         "unreasonable reply packet length"},
        {"total below the header", {ReplyBytes(0, 0, "", -5)}, -1, 0, 0, kErrNone, ""},
        {"into a buffer that fits", {hello}, 5, 0, 5, kErrNone, ""},
        {"into a buffer too small", {hello}, 4, -1, 0, kErrReplyLength, "unreasonable reply packet length"},
    };
    for (const auto& c : cases) {
        std::deque<std::string> reads(c.reads.begin(), c.reads.end());
        auto receive = [&reads](void* into, size_t size) -> ssize_t {
            // Once the script is used up, each further read brings nothing, like a peer that has
            // closed.
            if (reads.empty())
                return 0;
            std::string& next = reads.front();
            // The mark is not taken off the script, so reading again after the error fails again.
            if (next == "!") {
                errno = ECONNRESET;
                return -1;
            }
            // At most what was asked for, as a socket gives; the rest of the piece waits for the
            // next read, so one piece can serve both header and data.
            size_t n = std::min(size, next.size());
            std::memcpy(into, next.data(), n);
            next.erase(0, n);
            // An empty piece is removed here after giving 0 bytes, so each "" counts as exactly
            // one silent read.
            if (next.empty())
                reads.pop_front();
            return static_cast<ssize_t>(n);
        };
        char buffer[8] = {};
        auto reply = ReceiveReply(receive, c.bufferSize >= 0 ? buffer : nullptr, c.bufferSize);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.length, c.length) << c.what;
        EXPECT_EQ(reply.error, c.error) << c.what;
        EXPECT_STREQ(reply.errorText, c.errorText) << c.what;
        if (c.length > 0 && c.bufferSize < 0) {
            ASSERT_EQ(reply.owned.size(), size_t(c.length) + 2) << c.what;
            EXPECT_EQ(std::string(reply.owned.data(), reply.owned.size()), "hello\0\0"s) << c.what;
        }
        // A buffer of exactly 5 takes the 5 bytes: the two closing NULs belong to owned replies
        // and need no room here.
        if (c.length > 0 && c.bufferSize >= 0) {
            EXPECT_EQ(std::string(buffer, 5), "hello") << c.what;
        }
    }
}

TEST(RezediServersFile, LinesThatCountAndTheirWords)
{
    DataRoot root;
    // The data root is new and has no "servers" file yet, which gives null and not an empty file.
    EXPECT_EQ(ServersFile::Open(), nullptr);
    const std::string longLine = "h " + std::string(250, 's') + "\n";
    // Six lines count: the comment and the empty line are skipped, the line of blanks is kept with
    // no host, and the long line makes two. The fourth word after "alpha" is ignored.
    root.WriteServers("# registry of the site\n\nalpha slk 3200 unused\n   \nbeta svc\n" + longLine + "gamma\n");
    auto file = ServersFile::Open();
    ASSERT_NE(file, nullptr);
    std::vector<ServersLine> lines;
    for (ServersLine line; file->Next(line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].host, "alpha");
    EXPECT_EQ(lines[0].service, "slk");
    EXPECT_EQ(lines[0].port, 3200);
    EXPECT_EQ(lines[1].host, "");  // blanks only: no host
    EXPECT_EQ(lines[2].service, "svc");
    EXPECT_EQ(lines[2].port, 0);
    // 199 characters at a time: the rest of a long line reads as a line of its own.
    EXPECT_EQ(lines[3].service.size(), 197u);
    // Of the 250 letters 197 came with "h " in the first 199 characters, which leaves 53 to be
    // taken for a host.
    EXPECT_EQ(lines[4].host, std::string(53, 's'));
    EXPECT_EQ(lines[5].host, "gamma");
    // Reading starts over from the top, so the comment and the empty line are skipped once more.
    file->Rewind();
    ServersLine first;
    ASSERT_TRUE(file->Next(first));
    EXPECT_EQ(first.host, "alpha");
}

TEST(RezediServersFile, ConnectToRegistryTakesTheFirstThatAnswers)
{
    // Declared before the server, so the environment is changed before the server starts and put
    // back only after it has stopped.
    DataRoot root;
    TestServer server(Services());
    RezediClient client("p", "v");
    EXPECT_EQ(client.ConnectToRegistry(), -8);
    EXPECT_EQ(client.LastError(), kErrNoServersFile);
    EXPECT_EQ(ErrorText(client), "connecttoregistry: no servers config file");

    root.WriteServers("# nothing\n");
    // A file with no usable line gives -1, apart from the -8 of a file that does not exist.
    EXPECT_EQ(client.ConnectToRegistry(), -1);
    // A dead one, one whose name the services database lacks, then one by its port alone:
    // the port of a line is used without the services database.
    root.WriteServers("127.0.0.1 vq-dead " + std::to_string(free_port()) + "\n127.0.0.1 vq-no-such-service 0\n" +
                      "127.0.0.1 vq-no-such-service " + std::to_string(server.port) + " x\n");
    // The two failed lines leave no mark on the result: it is 0 as soon as one server answers.
    ASSERT_EQ(client.ConnectToRegistry(), 0) << ErrorText(client);
    client.args[0] = 1;
    EXPECT_EQ(client.Execute(20, kPlus), 0);
    EXPECT_EQ(client.ReplyValue, 2);
}

}  // namespace
}  // namespace vq::rezedi
