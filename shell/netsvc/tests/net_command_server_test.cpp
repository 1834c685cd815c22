/*
 * Runs the network command server against a fake shell and checks the exact replies a client gets.
 * The base fixture gives each test its own registry store; the one built on it adds a fake shell,
 * its window, a server on a free port and an attached client. A call goes over TCP to the server's
 * handler, on to the window as a shell request, and comes back as a value and a text. Once the
 * server runs, test code touches the fake shell's state only under its lock, and never makes a
 * call while holding it.
 */
#include "shell/netsvc/net_command_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "platform/tests/free_port.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "platform/tests/tls_service_fixture.h"
#include "shell/base/registry_settings.h"
#include "shell/netsvc/rezedi/tests/test_client.h"
#include "shell/netsvc/shell_requests.h"
#include "testing/netcmdd/fake_shell.h"

namespace vq::shell {
namespace {

using std::string_literals::operator""s;
using rezedi::test::Client;
using rezedi::test::Request;
using rezedi::test::Reply;

using platform::test::free_port;

// Keeps the settings of one test from deciding the service name, port or address in another, since
// the server reads all three from the registry.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (folder.path() / "registry.db").c_str(), 1);
        // A store left open earlier is closed first, so that the open below works on this
        // fixture's file.
        platform::registry_close_store();
        std::string error;
        ASSERT_EQ(platform::registry_open_store(folder.path() / "registry.db", &error), platform::ERROR_SUCCESS)
            << error;
    }
    void TearDown() override
    {
        // The store is closed while its folder still exists: the folder goes with the fixture
        // object, after TearDown.
        platform::registry_close_store();
        ::unsetenv("VQ_REGISTRY");
    }
    platform::test::TempDir folder;
};

TEST_F(RegistryTest, ServiceNameAndStartFailures)
{
    {
        CNetCommandServer server("shell", "1.0.8", nullptr);
        EXPECT_STREQ(server.ServiceName(), "slk");
        std::string stored;
        EXPECT_EQ(ShellRegGetString("Net Api", "Sheetlink Service", stored), 1);
        // The name is read back from the registry itself, so the default must be there after
        // construction and not just in the server.
        EXPECT_EQ(stored, "slk");
        // A server built without a window falls back on the application's main window, so that
        // must be null too for the start to fail.
        SetApplicationMainWindow(nullptr);
        EXPECT_STREQ(server.Start(), "No window to notify found");
        EXPECT_EQ(server.ListeningPort(), 0);
    }
    // Listening on this host's outside address needs TLS, which is not configured: the
    // fallback port is chosen and the run refused before anything is bound to it.
    const std::string outside = platform::test::TlsServiceFixture::outside_address();
    // Skipping leaves the test here; on a host with nothing but the loopback the checks above have
    // still run.
    if (outside.empty())
        GTEST_SKIP() << "this host has no address but the loopback";
    ASSERT_EQ(ShellRegSetString("Net Api", "Sheetlink Service", "vq-unknown-svc"), 1);
    ASSERT_EQ(ShellRegSetString("Net Api", "Sheetlink Address", outside.c_str()), 1);
    // The declaration order matters: the server is destroyed before the window it sends to, and
    // the window before its shell.
    testing::FakeShell shell;
    testing::FakeShellWindow window(shell);
    CNetCommandServer server("shell", "1.0.8", &window.target());
    EXPECT_STREQ(server.ServiceName(), "vq-unknown-svc");
    // The bracketed number is the run's result: -5 is REZEDI_BIND_FAILED, given for an outside
    // address without TLS, and the -2 of the second start is REZEDI_NO_PORT.
    EXPECT_STREQ(server.Start(), "accept refused [-5]");
    EXPECT_EQ(server.Port(), 3200);
    // The port stays 3200, so the name is tried again and refused.
    EXPECT_STREQ(server.Start(), "accept refused [-2]");
}

// The operator's port and address take the place of the service name's port and the
// loopback; a wrong one stops the start with a text naming it, and the start after it was
// put right (the frame's Retry) listens.
TEST_F(RegistryTest, PortAndAddressFromTheRegistry)
{
    testing::FakeShell shell;
    testing::FakeShellWindow window(shell);
    const std::string key = "HKLM\\" + ShellRegBaseKey() + "\\Net Api";
    // A bad setting: the name of the registry value, the text stored in it and the end of the
    // message Start must give. The last row's address is from a block reserved for documentation,
    // so no host should own it.
    struct Wrong {
        const char* value;
        const char* text;
        const char* why;
    } wrongs[] = {
        {"Sheetlink Port", "slk", "is \"slk\": not a port number from 1 to 65535"},
        {"Sheetlink Port", "70000", "is \"70000\": not a port number from 1 to 65535"},
        {"Sheetlink Address", "192.0.2.1", "is \"192.0.2.1\": not an address of this host"},
    };
    // Each round ends with a good port and address stored, so the next one starts with just its
    // own value wrong.
    for (const Wrong& wrong : wrongs) {
        SCOPED_TRACE(wrong.text);
        CNetCommandServer server("shell", "1.0.8", &window.target());
        // Stored after the server was built, so Start has to read the settings itself, and read
        // them again when the same object is started below.
        ASSERT_EQ(ShellRegSetString("Net Api", wrong.value, wrong.text), 1);
        EXPECT_EQ(std::string(server.Start()),
                  "value \"" + std::string(wrong.value) + "\" of " + key + " " + wrong.why);
        EXPECT_EQ(server.ListeningPort(), 0);

        const uint16_t port = free_port();
        ASSERT_EQ(ShellRegSetString("Net Api", "Sheetlink Port", std::to_string(port).c_str()), 1);
        // The IPv6 loopback is still a loopback address, so this start needs no TLS configuration.
        ASSERT_EQ(ShellRegSetString("Net Api", "Sheetlink Address", "::1"), 1);
        ASSERT_EQ(server.Start(), nullptr);
        EXPECT_EQ(server.ListeningPort(), port);
        Client client(port, "::1");
        EXPECT_TRUE(client.Attach());
    }
}

class NetCommandTest : public RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // The shell is filled before the server exists, so its lock is not needed yet.
        ASSERT_TRUE(shell.LoadPages(VQ_NETCMDD_PAGES));
        // 18 bytes in all: asked from offset 5, the log service gives the 13 that are left, which
        // the goldens show as 5, 13, 18 and the text.
        shell.log = "line one\nline two\n";
        window.emplace(shell);
        // A port of this run's own, as an operator sets it.
        const uint16_t port = free_port();
        // Stored as a number here and as text in the test above: Start takes both forms.
        ASSERT_EQ(ShellRegSetDWord("Net Api", "Sheetlink Port", port), 1);
        server.emplace("netsvc_tests", "1.0.8", &window->target());
        ASSERT_EQ(server->Start(), nullptr);
        ASSERT_EQ(server->ListeningPort(), port);
        client.emplace(port);
        ASSERT_TRUE(client->Attach());
    }
    void TearDown() override
    {
        // Against the order of SetUp: the client hangs up, then the server goes while the window
        // its handlers send to still exists, and the registry closes last.
        client.reset();
        server.reset();
        window.reset();
        RegistryTest::TearDown();
    }

    // Calls a service by function number with its declared signature.
    Reply Call(int function, std::initializer_list<int32_t> ints, std::vector<std::optional<std::string>> strings = {})
    {
        // The function must lie between 20 and the number of the table's last row, as nothing
        // checks it here: 26 gives row 6.
        const auto& row = kNetCommandTable[function - rezedi::kFirstUserFunction];
        auto signature = rezedi::MakeSignature(row.ints, row.strings, 0, 0, 0, 0, 0);
        std::string data = strings.empty() ? std::string() : rezedi::EncodeStrings(strings);
        auto reply = client->Call(Request(static_cast<uint16_t>(function), signature, data, ints));
        EXPECT_TRUE(reply) << row.name;
        // A missing reply has been recorded as a failure by now; the default one lets the caller
        // go on comparing instead of reading an empty optional.
        return reply.value_or(Reply{});
    }

    testing::FakeShell shell;
    std::optional<testing::FakeShellWindow> window;
    std::optional<CNetCommandServer> server;
    std::optional<Client> client;
};

TEST_F(NetCommandTest, ServicesAreNumberedInTableOrder)
{
    // The s suffix keeps the NULs inside these literals; a plain C string would end at the first
    // one.
    auto find = client->Call(Request(1, 0x2004, "pagestatus\0"s));
    ASSERT_TRUE(find);
    // The low 16 bits are the function number: row 0 of the table gives 20, and noop in row 25
    // gives 45. A row inserted in the middle shifts every later number, and the calls by number in
    // these tests with it.
    EXPECT_EQ(find->header.value, (0x2020 << 16) | 20);
    EXPECT_EQ(find->data,
              "pagestatus\t(int)\t  Get status of page\0set args[0] to page id\nreturns page status code in "
              "ReplyValue\nreturns page id(unsigned long hex)\\npage bitmap name\\nhostname\\npage last status "
              "time_t(unsigned long hex)\\nstatusmsg in ReplyString\0\0"s);
    auto noop = client->Call(Request(1, 0x2004, "noop\0"s));
    ASSERT_TRUE(noop);
    EXPECT_EQ(noop->header.value, (0x2000 << 16) | 45);
    auto footage = client->Call(Request(1, 0x2004, "media footage\0"s));
    ASSERT_TRUE(footage);
    EXPECT_EQ(footage->header.value, (0x2000 << 16) | 39);
    auto redirect = client->Call(Request(1, 0x2004, "redirectpage\0"s));
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->header.value, (0x2048 << 16) | 30);
}

// Every service against the fake shell's fixture.
TEST_F(NetCommandTest, RepliesGoldens)
{
    // The rows run in order against one shell, so what a row sets holds for those after it: 33
    // stores the 2 that 34 reads back.
    struct Case {
        int function;
        // The numbers behind each list live as long as the array because Case is an aggregate
        // filled in place. With a constructor they would be gone after the initialization.
        std::initializer_list<int32_t> ints;
        std::vector<std::optional<std::string>> strings;
        int32_t value;
        std::string data;
    } cases[] = {
        {20, {0x1a}, {}, 0, "0000001a\nbrochure-p1.tif\nstudio-mac\n5f5e1000\nPage status 0\0"s},
        {21, {0x2b}, {}, 0, "0000002b\ncatalogue-cover.tif\nprepress-7\n2\n2\n5f5e1100\nPage status 2\0"s},
        // The shell gives the header's length: its last character stays, and an unknown
        // page's empty text leaves the id line whole.
        {22, {0x10}, {}, 0, "10\n\n/Name flyer.tif\n/Host studio-mac\n/Size 64000\n\0"s},
        {22, {0x999}, {}, 0, "999\n\n\0"s},
        // Imaging, Active, Held, Completed; a queue by its caption as it stands.
        {23, {}, {""s}, 0, "6\n0000002b 0000001a 0000001b 0000002c 00000030 00000010 \n\0"s},
        {23, {}, {"&Held"s}, 0, "1\n00000030 \n\0"s},
        {23, {}, {"held"s}, 0, "0\n\n\0"s},
        {23, {}, {"Nowhere"s}, 0, "0\n\n\0"s},
        {24, {0}, {}, 0, "3\n0000001a 0000001b 0000002c \n\0"s},
        {25, {0, 1}, {}, 0, "1\n2\n0000001b brochure-p2.tif\n0000002c poster.tif\n\n\0"s},
        {26, {0x1a}, {}, 0, "\x1a\0\0\0\xff\0\xff\0"s},
        {27, {5000, 7}, {"statushost"s}, 0, "\0"s},
        {31, {9}, {}, 0, "\0"s},
        {32, {}, {}, 0, "1\n\0"s},
        {33, {2}, {}, 0, "\0"s},
        {34, {}, {}, 0, "2\n\0"s},
        {36, {2}, {}, 0, "2\n2\n3\nImaging\n\0"s},
        {36, {1}, {}, 0, "1\n1\n4\n&Completed\n\0"s},
        {36, {9}, {}, 0, "9\n5\n0\n\nQueue does not exist\0"s},
        {37, {}, {}, 0, "4294967295\n\0"s},
        {38, {0}, {}, 0, "0\n3\n2638000\n\0"s},
        {38, {7}, {}, 0, "7\n0\n0\n\0"s},
        {39, {}, {}, 0, "120.50\n33.25\n87.00\nMedia ok\0"s},
        {40, {}, {}, 0, "4096\n16384\n12\n\0"s},
        {41, {}, {}, 0, "0000002b\n131082\n4096\n16384\n12\n\0"s},
        {42, {}, {}, 1, "Engine on line\0"s},
        {43, {}, {}, 0, "No engine error\0"s},
        {44, {5}, {}, 0, "5\n13\n18\none\nline two\n\n\0"s},
        {35, {0x2b, 1}, {}, 0, "Imaging cancelled\0"s},
    };
    for (const auto& c : cases) {
        Reply reply = Call(c.function, c.ints, c.strings);
        SCOPED_TRACE(kNetCommandTable[c.function - 20].name);
        EXPECT_EQ(reply.header.value, c.value);
        EXPECT_EQ(reply.data, c.data);
    }
    std::lock_guard guard(shell.lock);
    // Function 31 was given 9, and the flag is expected as 1.
    EXPECT_EQ(shell.disableOutput, 1);
    EXPECT_EQ(shell.deleteMode, 2);
    EXPECT_EQ(shell.aborted, std::vector<uint32_t>{0x2b});
}

TEST_F(NetCommandTest, MoveDeleteRedirect)
{
    // movepage: 3 asked, "1a 0 2b": the 0 is skipped, two ids reach the shell, which
    // clears the ids it did not move: 2b is being imaged. The count is of the pages moved.
    Reply moved = Call(28, {3, -1, 3}, {"1a 0 2b"s});
    EXPECT_EQ(moved.header.value, 0);
    EXPECT_EQ(moved.data, "1\n0000001a \nPage is busy imaging\0"s);
    {
        // The block frees the lock before the next call, which would otherwise wait for a shell
        // that waits for the lock.
        std::lock_guard guard(shell.lock);
        ASSERT_EQ(shell.queues[3].size(), 2u);
        // Position -1 means the end: the queue held one page, so 1a lands at index 1.
        EXPECT_EQ(shell.queues[3][1].id, 0x1au);
    }
    Reply wrongQueue = Call(28, {9, -1, 1}, {"1b"s});
    // A refused move shows in the count of 0 and the message, not in the value. It leaves 1b where
    // it was, for the move to position 0 below.
    EXPECT_EQ(wrongQueue.header.value, 0);
    EXPECT_EQ(wrongQueue.data, "0\n\nQueue not found\0"s);
    Reply toImaging = Call(28, {2, -1, 1}, {"1b"s});
    EXPECT_EQ(toImaging.data, "0\n\nCannot move pages to Imaging queue\0"s);
    // At position 0 in order; the move stops at the missing page.
    Reply stopped = Call(28, {3, 0, 3}, {"1b 999 2c"s});
    EXPECT_EQ(stopped.data, "1\n0000001b \nPage not found\0"s);
    {
        std::lock_guard guard(shell.lock);
        // The queue is now 1b, 30, 1a: the move never got to 2c, which stood behind the missing
        // 999.
        ASSERT_EQ(shell.queues[3].size(), 3u);
        EXPECT_EQ(shell.queues[3][0].id, 0x1bu);
    }

    Reply none = Call(29, {0}, {"1a"s});
    EXPECT_EQ(none.header.value, 0);
    // The count of 0 wins over the id in the string, so 1a is still there for the next delete.
    EXPECT_EQ(none.data, "0\n\n\0"s);
    // An unknown id and the imaging page are not deleted; the loop goes on after them.
    Reply deleted = Call(29, {3}, {"999 2b 1a"s});
    // The message is that of the last failure, 2b; neither the earlier 999 nor the later success
    // replaces it.
    EXPECT_EQ(deleted.data, "1\n0000001a \nPage is being imaged, cannot delete\0"s);

    // redirectpage reaches no part of the shell.
    Reply redirected = Call(30, {3, 1}, {"1a 0 2b"s, "dest"s});
    EXPECT_EQ(redirected.header.value, -1);
    EXPECT_EQ(redirected.data, "0\n\nInternal error, unable to complete command\0"s);
    std::lock_guard guard(shell.lock);
    // The request did arrive, so the -1 is the shell's answer for a code no part of it handles,
    // not a refusal before the send.
    EXPECT_EQ(shell.requests.back(), uint32_t(REQ_REDIRECT_PAGE));
}

TEST_F(NetCommandTest, WithoutTheWindow)
{
    // From here on sends find no window, while the server keeps answering its client.
    window->Close();
    Reply status = Call(20, {0x1a});
    // Failure takes two forms: functions 20 and 26 fail the call itself, with a status and no
    // data, while the others reply normally with the value -2.
    EXPECT_EQ(status.header.status, 2);
    EXPECT_TRUE(status.data.empty());
    Reply blockmap = Call(26, {0x1a});
    EXPECT_EQ(blockmap.header.status, 2);
    Reply queue = Call(21, {0x1a});
    EXPECT_EQ(queue.header.value, -2);
    // The record goes out as it was before the send: the id asked for, empty texts and zeros, and
    // no error text.
    EXPECT_EQ(queue.data, "0000001a\n\n\n0\n0\n0\n\0"s);
    for (int function : {22, 24, 32, 36, 39, 44}) {
        Reply r = Call(function, {0});
        EXPECT_EQ(r.header.value, -2) << function;
        EXPECT_NE(r.data.find(kInternalError), std::string::npos) << function;
    }
    Reply disk = Call(37, {});
    EXPECT_EQ(disk.header.value, -2);
    EXPECT_EQ(disk.data, "0\nInternal error, unable to complete command\0"s);
    Reply noop = Call(45, {});
    EXPECT_EQ(noop.header.value, 0);
    // A reply of 24 bytes is the header alone; noop needs nothing from the window.
    EXPECT_EQ(noop.header.totalLength, 24);
}

TEST_F(NetCommandTest, LongListsEndWithTheLastWholeEntry)
{
    {
        std::lock_guard guard(shell.lock);
        shell.queues[4].clear();
        // 55 characters and the NUL fill the 56-byte name of a queue page entry. 255 lines of 65
        // bytes make 16575, more than the 16512 a reply's data may take, so the list must be cut.
        for (uint32_t i = 1; i <= 255; ++i)
            shell.queues[4].push_back({0x1000 + i, std::string(55, 'n'), "h", 0, 0, 1});
        shell.log.assign(40000, 'L');
    }
    Reply pages = Call(25, {4, 0});
    ASSERT_LE(pages.header.totalLength, 24 + 16512);
    // Each entry is 9 + 55 + 1 bytes: the list stops where the next would not fit.
    size_t lines = 0;
    // Starting at 4 skips the newline after the queue number and finds the one after the
    // three-digit count. Each newline with text behind it begins an entry; the empty line that
    // closes the list ends the loop.
    for (size_t at = pages.data.find('\n', 4); at != std::string::npos && pages.data[at + 1] != '\n';
         at = pages.data.find('\n', at + 1))
        ++lines;
    EXPECT_GT(lines, 200u);
    EXPECT_LT(lines, 255u);
    // Dropping the n leaves two newlines and the NUL: a cut list closes just as a whole one does.
    EXPECT_EQ(pages.data.substr(pages.data.size() - 3), "n\n\n\0"s.substr(1));

    Reply log = Call(44, {0});
    ASSERT_LE(log.header.totalLength, 24 + 16512);
    // The second number is the bytes given, the third the size of the whole log, so a client can
    // go on from 16355. The three lines take 14 characters, and the 15th is the log's first.
    EXPECT_EQ(log.data.substr(0, 15), "0\n16355\n40000\n"s + "L");
}

// A peer without the control right (a remote one, once there are) changes nothing.
TEST_F(NetCommandTest, ControlNeedsTheRight)
{
    // A client on this host has the control right, as the moves above show, so the handlers are
    // called directly with a context built here.
    std::vector<char> buffer(kReplyBufferSize + 1);
    for (int function : {27, 28, 29, 30, 31, 33, 35}) {
        rezedi::RezediRequestContext ctx;
        ctx.replyBuffer = buffer.data();
        ctx.replyBufferSize = kReplyBufferSize;
        // A void pointer carries no type, so this has to be the address of the server inside the
        // optional, not of the optional.
        ctx.userData = &*server;
        ctx.access = 0;
        ctx.args[0] = ctx.args[1] = ctx.args[2] = 1;
        ctx.strings[0] = "1a";
        const auto& row = kNetCommandTable[function - 20];
        // Denial is an ordinary reply: the handler returns 0 and tells it through the value and
        // the text.
        EXPECT_EQ(row.handler(&ctx), 0) << row.name;
        EXPECT_EQ(ctx.ReplyValue, kResultAccessDenied) << row.name;
        EXPECT_NE(std::string(ctx.ReplyString).find("Access denied"), std::string::npos) << row.name;
    }
    std::lock_guard guard(shell.lock);
    // The right is checked before anything is sent, and neither starting the server nor attaching
    // the client has sent a request.
    EXPECT_TRUE(shell.requests.empty());
}

}  // namespace
}  // namespace vq::shell
