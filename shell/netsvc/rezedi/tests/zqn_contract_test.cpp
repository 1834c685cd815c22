// The client and the server agree: every built-in request as the client builds it passes
// the server's checks in either byte order, and every reply the server writes is read by
// the client's reply reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/netsvc/rezedi/tests/test_client.h"
#include "shell/netsvc/rezedi/tests/test_server.h"
#include "shell/netsvc/rezedi/zqn_client.h"

namespace vq::rezedi {
namespace {

namespace fs = std::filesystem;
using test::ServerOptions;
using test::TestServer;

// InFolder takes nothing but a path, so the folder reaches it through this global, which SetUp
// fills before the server starts.
fs::path g_folder;

// Compares the parent folder as text, so a file directly in the folder passes, while one in a
// subfolder, or "/etc/passwd" with its parent "/etc", does not.
bool InFolder(const char* path) { return fs::path(path).parent_path() == g_folder; }

// One row of the table. The argument lists may be shorter than the signature's counts, and the
// strings are bare pointers, so what they point to must outlive the row.
struct BuiltinCall {
    int32_t function;
    RezediSignature signature;
    std::vector<int32_t> ints;
    std::vector<const char*> strings;
    std::string bstring;
    int32_t status;  // what the server answers here
};

// Lists the calls both tests run. The path is copied into a static string so that the pointers in
// the rows stay valid after the return. A later call assigns that string again, so rows from an
// earlier call should not be kept across it.
std::vector<BuiltinCall> Calls(const std::string& path)
{
    auto sig = [](int ints, int strings, int bstrings) { return MakeSignature(ints, strings, bstrings, 0, 0, 0, 0); };
    static std::string kept;
    kept = path;
    // The write appends "more" to the file on each run of the table, but the read asks for 16
    // bytes from position 0 and the file starts with 20, so earlier runs do not change what it
    // gets.
    return {
        {kFnFind, sig(0, 1, 0), {}, {"find"}, "", 0},
        {kFnHandle, sig(2, 1, 0), {1, 0}, {}, "", 0},
        {kFnRead, sig(4, 1, 0), {0, 0, 16, 0}, {kept.c_str()}, "", 0},
        {kFnWrite, sig(3, 1, 1), {0, 0, 0}, {kept.c_str()}, "more", 0},
        {kFnConnections, sig(0, 2, 0), {}, {nullptr, "tests"}, "", 0},
        {kFnServices, sig(1, 2, 0), {0}, {}, "", 0},
        {kFnVerifyServices, sig(1, 0, 0), {25}, {}, "", 0},
        {kFnRegistry, sig(0, 0, 0), {}, {}, "", 0},
        {kFnObjects, sig(4, 6, 1), {1}, {}, "", 0},
        {kFnObjects, sig(4, 6, 1), {2}, {"nosuch"}, "x", 1},
        {kFnObjDbLists, sig(0, 0, 0), {}, {}, "", 1},
        {kFnUnregister, sig(0, 2, 0), {}, {"nosuch", "nohost"}, "", 1},
        {kFnRead, sig(4, 1, 0), {0, 0, 16, 0}, {"/etc/passwd"}, "", 1},
    };
}

class RezediContract : public ::testing::Test {
protected:
    // The stream is a temporary and closes at the end of its statement, so the file is complete
    // before a server can be asked for it.
    void SetUp() override
    {
        g_folder = dir.path();
        path = (dir.path() / "data.txt").string();
        std::ofstream(path) << "contents of the file";
        ServerOptions options;
        options.name = "rzcontract";
        options.pathCheck = InFolder;
        server = std::make_unique<TestServer>(options);
        ASSERT_EQ(server->result, 0);
    }

    // Members are destroyed in reverse order, so the server goes before the folder it serves.
    platform::test::TempDir dir;
    std::string path;
    std::unique_ptr<TestServer> server;
};

// All rows share one connection. Checking Connected after each shows that a call answered with
// status 1 does not cost the client its session.
TEST_F(RezediContract, TheClientCallsEveryBuiltin)
{
    RezediClient client("tests", "1.0");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", server->port), 0);
    for (const auto& call : Calls(path)) {
        SCOPED_TRACE(call.function);
        std::copy(call.ints.begin(), call.ints.end(), client.args);
        std::copy(call.strings.begin(), call.strings.end(), client.strings);
        client.bstring = reinterpret_cast<const unsigned char*>(call.bstring.data());
        client.bstringLength = int32_t(call.bstring.size());
        EXPECT_EQ(client.Execute(call.function, call.signature), call.status);
        const int32_t error = client.LastError();
        // A row with a nonzero status may carry either code; any other error fails the row even if
        // the status matches.
        EXPECT_TRUE(error == kErrNone || error == kErrServerApi) << error;
        EXPECT_TRUE(client.Connected());
    }
}

// Two levels in two byte orders give four rounds, each on a fresh connection that must attach
// before it calls a built-in. With 13 rows that makes 52 calls.
TEST_F(RezediContract, BothByteOrdersAtBothLevels)
{
    for (int level = 1; level <= 2; ++level) {
        for (bool swap : {false, true}) {
            SCOPED_TRACE(swap ? "swapped" : "native");
            SCOPED_TRACE(level);
            test::Client peer(server->port);
            ASSERT_TRUE(peer.Call(test::Request(0, 0, test::AttachData(), {}, swap), swap));
            for (const auto& call : Calls(path)) {
                SCOPED_TRACE(call.function);
                int32_t args[kMaxIntArgs] = {};
                std::copy(call.ints.begin(), call.ints.end(), args);
                const char* strings[kMaxStringArgs] = {};
                std::copy(call.strings.begin(), call.strings.end(), strings);
                std::string packet = EncodeRequest(call.function, call.signature, int16_t(level), args, strings,
                                                   reinterpret_cast<const unsigned char*>(call.bstring.data()),
                                                   int32_t(call.bstring.size()));
                // The packet is encoded in native order, and just its leading header words are
                // turned; what follows them is sent as encoded.
                if (swap)
                    SwapWords(reinterpret_cast<unsigned char*>(packet.data()), kRequestHeaderWords);
                ASSERT_TRUE(peer.Send(packet));
                // The reply as it came, its header turned back to our order, read as the client reads.
                auto raw = peer.Read(swap);
                ASSERT_TRUE(raw);
                unsigned char header[kReplyHeaderSize];
                WriteReplyHeader(raw->header, header);
                const std::string bytes = std::string(reinterpret_cast<char*>(header), sizeof header) + raw->data;
                size_t at = 0;
                // Plays the socket for ReceiveReply: it hands out at most the bytes that remain
                // and returns 0 once they are used up, as a closed stream would. The count in at
                // then shows how much was consumed.
                auto receive = [&](void* into, size_t size) -> ssize_t {
                    size_t n = std::min(size, bytes.size() - at);
                    std::memcpy(into, bytes.data() + at, n);
                    at += n;
                    return static_cast<ssize_t>(n);
                };
                auto reply = ReceiveReply(receive, nullptr, 0);
                EXPECT_EQ(reply.error, kErrNone) << reply.errorText;
                EXPECT_EQ(reply.status, call.status);
                EXPECT_EQ(reply.length, int32_t(raw->data.size()));
                // Reading must stop exactly at the end of the reply; a leftover would be taken for
                // the start of the next one on a real connection.
                EXPECT_EQ(at, bytes.size());
                // Status 1 alone would not tell an expected failure from a refused signature, so
                // the reply text is searched as well.
                EXPECT_EQ(std::string(reply.owned.data(), reply.owned.size()).find("argument mismatch"),
                          std::string::npos);
            }
            // Still served after all of them.
            const std::string findData = std::string("find") + '\0';
            auto find = peer.Call(test::Request(kFnFind, MakeSignature(0, 1, 0, 0, 0, 0, 0), findData, {}, swap), swap);
            ASSERT_TRUE(find);
            EXPECT_EQ(find->header.status, 0);
        }
    }
}

}  // namespace
}  // namespace vq::rezedi
