/*
 * Runs the read, write and handle built-ins and the RezediFile class against real files, mostly
 * through servers started for each test. The fixture's server admits paths under one folder, and
 * its helpers fill the client's request fields, execute the call and leave the results in the
 * client for the test to inspect. Service functions and path checks are plain functions, so they
 * share state with the tests through globals that must be set before the request and are read
 * after it. The last two tests use RezediFile directly, first on local files and then across two
 * servers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/netsvc/rezedi/rezedi_file.h"
#include "shell/netsvc/rezedi/tests/test_client.h"
#include "shell/netsvc/rezedi/tests/test_server.h"
#include "shell/netsvc/rezedi/zqn_client.h"
#include "shell/netsvc/rezedi/zqn_server_internal.h"

namespace vq::rezedi {
namespace {

namespace fs = std::filesystem;
using std::string_literals::operator""s;
using test::ServerOptions;
using test::TestServer;

// The first three numbers count integers, strings and byte strings, so a read takes four integers
// and a name. Further on, a 1 in fourth place goes with an input file and a 1 in sixth place with
// a returned file.
const RezediSignature kRead = MakeSignature(4, 1, 0, 0, 0, 0, 0);
const RezediSignature kWrite = MakeSignature(3, 1, 1, 0, 0, 0, 0);
const RezediSignature kHandle = MakeSignature(2, 1, 0, 0, 0, 0, 0);

// The folder clients may name.
fs::path g_allowed;

// Resolving the path first removes ".." and links, and the weak form also accepts a file that a
// write has yet to create. The added slash keeps a sibling such as "jobs2" from matching "jobs".
// The prefix test needs g_allowed to be canonical too.
bool InAllowed(const char* path)
{
    auto p = fs::weakly_canonical(path).string();
    return p.rfind(g_allowed.string() + "/", 0) == 0;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// care about existence ask the file system.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held, and the temporary stream closes before the function returns, so
// a server can read the bytes at once.
void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string g_routineWritten;
// Gives at most count bytes of a 16-byte text and keeps no position, so each call starts from the
// beginning again.
int32_t RoutineRead(char* buffer, int32_t count)
{
    const std::string text = "from the routine";
    int32_t n = std::min<int32_t>(count, int32_t(text.size()));
    std::memcpy(buffer, text.data(), size_t(n));
    return n;
}
// Returns twice the count so that a test can tell the routine's own result from a plain byte
// count: writing "abc" must answer 6, not 3.
int32_t RoutineWrite(const char* data, int32_t count)
{
    g_routineWritten.assign(data, size_t(count));
    return count * 2;
}

// Reads its input file whole into the reply.
std::string g_input;
int32_t TakesInput(RezediRequestContext* ctx)
{
    // The marker tells a call without an input file from one whose file was empty. At most 256
    // bytes are taken, and a failed read, which is negative, is turned into an empty string.
    g_input = "(none)";
    auto* file = static_cast<RezediFile*>(ctx->inputFile);
    if (file) {
        char buffer[256];
        int32_t n = file->Read(buffer, sizeof buffer);
        g_input.assign(buffer, size_t(std::max(n, 0)));
    }
    return 0;
}

class FileServices : public ::testing::Test {
protected:
    // The allowed folder and ownInput are set before the server is built, because the check and
    // the declare callback use them. Services are numbered from 20 in the order they are declared,
    // so swapping the two declarations would break the tests that call 20 and 21.
    void SetUp() override
    {
        g_allowed = fs::weakly_canonical(dir.path() / "jobs");
        fs::create_directories(g_allowed);
        ownInput = (dir.path() / "own-input").string();
        ServerOptions options;
        options.pathCheck = InAllowed;
        options.declare = [this](RezediServer* s) {
            // 20: routines; 21: an input file of its own.
            RezediDeclareService(s, TakesInput, "routines", "", MakeSignature(0, 0, 0, 0, 0, 0, 0), nullptr, nullptr,
                                 RoutineRead, RoutineWrite);
            RezediDeclareService(s, TakesInput, "input", "", MakeSignature(0, 0, 0, 1, 0, 0, 0), nullptr,
                                 ownInput.c_str(), nullptr, nullptr);
        };
        server = std::make_unique<TestServer>(options);
        ASSERT_EQ(server->result, 0);
        ASSERT_EQ(client.ConnectPort("127.0.0.1", server->port), 0);
    }

    // The status; ReplyValue and the data in the client.
    int32_t Read(const char* name, int32_t position, int32_t count)
    {
        client.args[0] = position;
        client.args[1] = 0;
        client.args[2] = count;
        client.args[3] = 0;
        client.strings[0] = name;
        return client.Execute(kFnRead, kRead);
    }
    // The client is given a pointer into bytes, which is enough because the call finishes before
    // this function returns.
    int32_t Write(const char* name, const std::string& bytes)
    {
        client.args[0] = 0;
        client.args[1] = 0;
        client.args[2] = 0;
        client.strings[0] = name;
        client.bstring = reinterpret_cast<const unsigned char*>(bytes.data());
        client.bstringLength = int32_t(bytes.size());
        return client.Execute(kFnWrite, kWrite);
    }
    // Builds the string from the length, so zero bytes in the reply survive, and treats a missing
    // buffer as empty. It reflects the latest call on the client.
    std::string Data() const
    {
        return client.replyData ? std::string(client.replyData, size_t(client.replyLength)) : "";
    }

    // The order matters on teardown: the client goes first, then the server, then the path its
    // service was declared with, and the folder last.
    platform::test::TempDir dir;
    std::string ownInput;
    std::unique_ptr<TestServer> server;
    RezediClient client{"tests", "1.0"};
};

TEST_F(FileServices, WriteAppendsAndReadTakesWhatIsThere)
{
    const std::string path = (g_allowed / "notes.txt").string();
    EXPECT_EQ(Write(path.c_str(), "first "), 0);
    EXPECT_EQ(client.ReplyValue, 6);
    EXPECT_EQ(Write(path.c_str(), "second"), 0);
    EXPECT_EQ(ReadFile(path), "first second");

    const std::string fifty = (g_allowed / "fifty").string();
    std::string bytes;
    for (int i = 0; i < 50; ++i)
        bytes += char('A' + i % 26);
    WriteFile(fifty, bytes);
    // From position 10 of 50 bytes, asking for 100 yields the 40 that are left.
    EXPECT_EQ(Read(fifty.c_str(), 10, 100), 0);
    EXPECT_EQ(client.ReplyValue, 40);
    EXPECT_EQ(Data(), bytes.substr(10));
    // Starting beyond the end is not an error: the status stays 0 and the count is 0.
    EXPECT_EQ(Read(fifty.c_str(), 60, 100), 0);
    EXPECT_EQ(client.ReplyValue, 0);
    EXPECT_EQ(client.replyLength, 0);
}

// Paths outside the check are refused as unopenable, a missing name is never a path, and
// server routine handles go on as before.
TEST_F(FileServices, PathsPassTheCheckAndHandlesTheRoutines)
{
    const std::string outside = (dir.path() / "secret").string();
    WriteFile(outside, "keep out");
    // As text this path begins with the allowed folder; it is refused because the check resolves
    // the ".." before comparing.
    const std::string escaping = (g_allowed / ".." / "secret").string();
    for (const std::string& path : {outside, escaping, "/etc/passwd"s}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Read(path.c_str(), 0, 100), 1);
        EXPECT_EQ(client.ReplyValue, -2);
        EXPECT_EQ(client.replyLength, 0);
        EXPECT_EQ(Write(path.c_str(), "x"), 1);
        EXPECT_EQ(client.ReplyValue, -2);
    }
    // The refused writes must also have left the file as it was.
    EXPECT_EQ(ReadFile(outside), "keep out");
    EXPECT_EQ(Read(nullptr, 0, 10), 1);
    EXPECT_EQ(Write(nullptr, "x"), 1);

    // A leading space marks a server handle instead of a path, so the name goes to the service's
    // routines without needing to lie in the allowed folder. An unknown handle fails with status
    // 1.
    EXPECT_EQ(Read(" routines", 0, 100), 0);
    EXPECT_EQ(Data(), "from the routine");
    EXPECT_EQ(Write(" routines", "abc"), 0);
    EXPECT_EQ(client.ReplyValue, 6);
    EXPECT_EQ(g_routineWritten, "abc");
    EXPECT_EQ(Read(" nosuch", 0, 100), 1);

    // No check given: no path at all.
    TestServer bare;
    RezediClient other("tests", "1.0");
    ASSERT_EQ(other.ConnectPort("127.0.0.1", bare.port), 0);
    // This very folder is accepted by the fixture's server, so the refusal here comes from the
    // absence of a check and not from the path.
    const std::string inside = (g_allowed / "fifty").string();
    WriteFile(inside, "data");
    other.args[2] = 10;
    other.strings[0] = inside.c_str();
    EXPECT_EQ(other.Execute(kFnRead, kRead), 1);
    EXPECT_EQ(other.ReplyValue, -2);
}

// Writing changes files: a peer without the control right writes nothing, not even inside.
TEST_F(FileServices, WriteNeedsTheControlRight)
{
    const std::string path = (g_allowed / "guarded").string();
    const std::string bytes = "data";
    // The built-in is called directly on a hand-made connection, so the access bits can be set by
    // the test. The context points back to its connection, which in turn holds the server.
    RezediConnection caller;
    caller.server = server->server;
    caller.context.connection = &caller;
    caller.context.strings[0] = path.c_str();
    caller.context.bstring = reinterpret_cast<const unsigned char*>(bytes.data());
    caller.context.bstringLength = int32_t(bytes.size());
    EXPECT_EQ(BuiltinWrite(&caller.context), -1);
    EXPECT_EQ(caller.context.ReplyValue, -1);
    EXPECT_FALSE(fs::exists(path));
    // Nothing but the right changes between the two calls, so it alone decides the outcome; the
    // reply value is then the 4 bytes written.
    caller.context.access = kAccessControl;
    EXPECT_EQ(BuiltinWrite(&caller.context), 0);
    EXPECT_EQ(caller.context.ReplyValue, 4);
    EXPECT_EQ(ReadFile(path), "data");
}

TEST_F(FileServices, HandlesAndInputFiles)
{
    // Returns the status with the first line of the reply, or "(none)" when the reply has no
    // lines, so both can be compared at once.
    auto handle = [this](int32_t function, int32_t mode, const char* name) {
        client.args[0] = function;
        client.args[1] = mode;
        client.strings[0] = name;
        int32_t status = client.Execute(kFnHandle, kHandle);
        auto lines = client.ReplyLines();
        return std::make_pair(status, lines.empty() ? std::string("(none)") : lines[0]);
    };
    EXPECT_EQ(handle(20, 0, nullptr), std::make_pair(0, " routines"s));
    // The s suffix keeps the zero bytes in the count: 9 characters and two terminators make 11.
    EXPECT_EQ(client.replyLength, int32_t(" routines\0\0"s.size()));
    EXPECT_EQ(handle(20, 1, nullptr), std::make_pair(0, " routines"s));
    // Service 21 has no read routine, so its read handle is empty, yet the call succeeds. Unknown
    // and negative function numbers fail instead.
    EXPECT_EQ(handle(21, 0, nullptr), std::make_pair(0, "(none)"s));
    EXPECT_EQ(handle(99, 0, nullptr).first, 1);
    EXPECT_EQ(handle(-1, 0, nullptr).first, 1);

    // A write handle of a service with an input file deletes that file.
    WriteFile(ownInput, "stale");
    EXPECT_EQ(handle(21, 1, nullptr), std::make_pair(0, ownInput));
    EXPECT_FALSE(fs::exists(ownInput));

    // The service reads its own input file, which is deleted after the call.
    WriteFile(ownInput, "own");
    EXPECT_EQ(client.Execute(21, MakeSignature(0, 0, 0, 1, 0, 0, 0)), 0);
    EXPECT_EQ(g_input, "own");
    EXPECT_FALSE(fs::exists(ownInput));

    // A file named with the write handle stands in for it, when the check lets it.
    const std::string named = (g_allowed / "named").string();
    WriteFile(named, "named input");
    handle(21, 1, named.c_str());
    EXPECT_EQ(client.Execute(21, MakeSignature(0, 0, 0, 1, 0, 0, 0)), 0);
    EXPECT_EQ(g_input, "named input");
    const std::string outside = (dir.path() / "outside").string();
    WriteFile(outside, "not for clients");
    // The name fails the check, so the next call falls back to the service's own file. That file
    // is written after the handle call because asking for a write handle deletes it.
    handle(21, 1, outside.c_str());
    WriteFile(ownInput, "own again");
    EXPECT_EQ(client.Execute(21, MakeSignature(0, 0, 0, 1, 0, 0, 0)), 0);
    EXPECT_EQ(g_input, "own again");
    // The refused file was neither read as input nor deleted after the call.
    EXPECT_EQ(ReadFile(outside), "not for clients");
}

// A client that says it is on another host sets no input file.
TEST_F(FileServices, AWriteHandleFromAnotherHostSetsNoInputFile)
{
    // A raw peer is used because the attach strings must be chosen by hand; the first one is the
    // host name the client claims.
    test::Client raw(server->port);
    std::string attach;
    for (const char* s : {"elsewhere", "u", "(#)rezedi2.8.1.6", "p", "1", ""})
        attach += std::string(s) + '\0';
    ASSERT_TRUE(raw.Call(test::Request(0, 0, attach + '\0')));
    const std::string named = (g_allowed / "named").string();
    WriteFile(named, "named input");
    WriteFile(ownInput, "own");
    auto reply = raw.Call(test::Request(kFnHandle, kHandle, named + '\0', {21, 1}));
    ASSERT_TRUE(reply);
    // The answer is the service's own path even though another name was sent, so the file at that
    // name is not what the next call reads.
    EXPECT_EQ(reply->data, ownInput + "\0\0"s);
    // Written again because the handle request deleted the first copy.
    WriteFile(ownInput, "own");
    ASSERT_TRUE(raw.Call(test::Request(21, MakeSignature(0, 0, 0, 1, 0, 0, 0), "")));
    EXPECT_EQ(g_input, "own");
}

TEST(RezediFileLocal, ReadsWritesAndTransfersOnce)
{
    platform::test::TempDir dir;
    const std::string path = (dir.path() / "local").string();
    {
        RezediFile out(path.c_str(), nullptr, nullptr, kFileWrite);
        ASSERT_TRUE(out.IsOpen());
        EXPECT_EQ(out.Write("hello", 5), 5);
        char buffer[4];
        EXPECT_EQ(out.Read(buffer, 4), -1);  // write mode
    }
    // The block above has closed the writer, so its 5 bytes are in the file. With no client given,
    // the name is opened as a local file.
    auto in = RezediOpenFile(nullptr, 0, path.c_str(), 0);
    ASSERT_TRUE(in && in->IsOpen());
    EXPECT_EQ(in->Write("x", 1), -1);  // read mode
    char buffer[8];
    EXPECT_EQ(in->Read(buffer, 8), 5);
    // A local file needs no copying, so Transfer hands back its own path, and a second call has
    // nothing left to give.
    EXPECT_EQ(in->Transfer(), path);
    EXPECT_EQ(in->Transfer(), std::nullopt);
    RezediFile nameless("", nullptr, nullptr, 0);
    EXPECT_EQ(nameless.Read(buffer, 8), -1);
    EXPECT_EQ(nameless.Transfer(), std::nullopt);
}

// A file of one server returned by a service of another: the client reads it by its handle
// in 1,024-byte pieces until it is exhausted, and the handle is gone after.
RezediClient* g_toSource = nullptr;
std::string g_sourcePath;

// The new file is handed over through the context and not freed here. It is opened through
// g_toSource, so reading it fetches the bytes from the source server.
int32_t ReturnsFile(RezediRequestContext* ctx)
{
    ctx->replyFile = new RezediFile(g_sourcePath.c_str(), g_toSource, nullptr, 0);
    return 0;
}

// The client talks to the relay alone, and the relay's service reaches the source through
// toSource. Since toSource is declared before the relay, it is destroyed after it and outlasts the
// files opened through it.
TEST(RezediFileRemote, AReturnedFileIsReadByHandleUntilExhausted)
{
    platform::test::TempDir dir;
    g_allowed = fs::weakly_canonical(dir.path());
    ServerOptions sourceOptions;
    sourceOptions.pathCheck = InAllowed;
    TestServer source(sourceOptions);
    RezediClient toSource("tests:relay", "1.0");
    ASSERT_EQ(toSource.ConnectPort("127.0.0.1", source.port), 0);
    g_toSource = &toSource;
    g_sourcePath = (g_allowed / "film.bin").string();
    std::string bytes;
    // The 2,500 bytes take two full pieces of 1,024 and one of 452. Multiplying by 7 runs through
    // all 256 byte values, zero included, so handling the data as text would show.
    for (int i = 0; i < 2500; ++i)
        bytes += char(i * 7);
    WriteFile(g_sourcePath, bytes);

    ServerOptions relayOptions;
    const RezediSignature returned = MakeSignature(0, 0, 0, 0, 0, 1, 0);
    relayOptions.declare = [returned](RezediServer* s) {
        RezediDeclareService(s, ReturnsFile, "film", "", returned, nullptr, nullptr, nullptr, nullptr);
    };
    TestServer relay(relayOptions);
    RezediClient client("tests", "1.0");
    ASSERT_EQ(client.ConnectPort("127.0.0.1", relay.port), 0);
    ASSERT_EQ(client.Execute(20, returned), 0);
    ASSERT_TRUE(client.replyFile);
    EXPECT_EQ(client.replyFile->Name(), "  film1");
    // The file has no path on the client's side, so its content can be had only by reading through
    // the handle.
    EXPECT_FALSE(client.replyFile->LocalPath());
    auto file = client.RemoteFileHandle(20, nullptr, 0);
    ASSERT_TRUE(file);
    const std::string copy = (dir.path() / "copy.bin").string();
    // Given a destination, Transfer reads to the end and returns the path of the copy; the
    // position then equals the 2,500 bytes read.
    EXPECT_EQ(file->Transfer(copy.c_str()), copy);
    EXPECT_EQ(ReadFile(copy), bytes);
    EXPECT_EQ(file->Position(), 2500);
    char buffer[16];
    EXPECT_LT(file->Read(buffer, sizeof buffer), 0);  // the handle is gone

    // Written through a client: the local file goes over in pieces, appended.
    const std::string target = (g_allowed / "up.bin").string();
    // Here the first name is the file on the source server and the third argument the local one to
    // send. Transfer returns the remote name, and comparing the content shows that the pieces
    // arrived in order.
    RezediFile up(target.c_str(), &toSource, copy.c_str(), kFileWrite);
    EXPECT_FALSE(up.LocalPath());
    EXPECT_EQ(up.Transfer(), target);
    EXPECT_EQ(ReadFile(target), bytes);
    // The pointer refers to a local client that is about to be destroyed.
    g_toSource = nullptr;
}

}  // namespace
}  // namespace vq::rezedi
