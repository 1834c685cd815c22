#include "platform/pipe.h"

#include "platform/runtime_dir.h"
#include "platform/sync.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"

#include <csignal>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using namespace vq::platform;
using vq::platform::test::run_child;
using vq::platform::test::TempDir;
using vq::platform::test::wait_child;

namespace {

class Pipes : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("VQ_RUNTIME_DIR", (dir_ / "run").c_str(), 1); }
    TempDir dir_;
};

std::string read_text(PipeConnection& c, uint32_t size, uint32_t* result)
{
    std::string buffer(size, '\0');
    uint32_t n = 0;
    *result = c.read(buffer.data(), size, &n, 5000);
    buffer.resize(n);
    return buffer;
}

TEST_F(Pipes, MessageModeKeepsMessageBoundaries)
{
    auto server = PipeServer::create("\\\\.\\PIPE\\Pwtch", PipeMode::Message);
    ASSERT_TRUE(server);
    auto client = pipe_connect("\\\\.\\pipe\\pwtch", 1000);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->mode(), PipeMode::Message);
    auto end = server->accept(1000);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->peer_pid(), ::getpid());

    for (const char* m : {"first", "2", "the third message"})
        ASSERT_EQ(client->write(m, static_cast<uint32_t>(std::strlen(m))), ERROR_SUCCESS);
    uint32_t r = 0;
    EXPECT_EQ(read_text(*end, 64, &r), "first");
    EXPECT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(read_text(*end, 64, &r), "2");
    // A message longer than the buffer comes in parts, each read but the last saying so.
    EXPECT_EQ(read_text(*end, 7, &r), "the thi");
    EXPECT_EQ(r, ERROR_MORE_DATA);
    EXPECT_EQ(read_text(*end, 7, &r), "rd mess");
    EXPECT_EQ(r, ERROR_MORE_DATA);
    EXPECT_EQ(read_text(*end, 7, &r), "age");
    EXPECT_EQ(r, ERROR_SUCCESS);

    // A pipe transaction, as the monitor's clients make them.
    std::thread answer([&] {
        uint32_t rr = 0;
        std::string request = read_text(*end, 512, &rr);
        std::string reply = "OK " + request;
        end->write(reply.data(), static_cast<uint32_t>(reply.size()));
    });
    char reply[512];
    uint32_t n = 0;
    EXPECT_EQ(client->transact("STATUS", 7, reply, sizeof reply, &n, 5000), ERROR_SUCCESS);
    answer.join();
    EXPECT_EQ(std::string(reply, n), std::string("OK STATUS\0", 10));

    // Ends: a read after the peer has gone, a write to it.
    end.reset();
    EXPECT_EQ(read_text(*client, 16, &r), "");
    EXPECT_EQ(r, ERROR_BROKEN_PIPE);
    EXPECT_EQ(client->write("x", 1), ERROR_NO_DATA);
}

// A read of no bytes without a buffer, as a reader asks whether a message waits: it takes
// nothing, whether the message is new or partly read.
TEST_F(Pipes, AReadOfNoBytesWithoutABufferTakesNothingOfAMessage)
{
    auto server = PipeServer::create("\\\\.\\PIPE\\Empty", PipeMode::Message);
    ASSERT_TRUE(server);
    auto client = pipe_connect("\\\\.\\PIPE\\Empty", 1000);
    ASSERT_TRUE(client);
    auto end = server->accept(1000);
    ASSERT_TRUE(end);
    ASSERT_EQ(client->write("a message", 9), ERROR_SUCCESS);

    uint32_t n = 1;
    EXPECT_EQ(end->read(nullptr, 0, &n, 5000), ERROR_MORE_DATA);
    EXPECT_EQ(n, 0u);
    uint32_t r = 0;
    EXPECT_EQ(read_text(*end, 2, &r), "a ");
    EXPECT_EQ(r, ERROR_MORE_DATA);
    n = 1;
    EXPECT_EQ(end->read(nullptr, 0, &n, 5000), ERROR_MORE_DATA);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(read_text(*end, 64, &r), "message");
    EXPECT_EQ(r, ERROR_SUCCESS);
}

TEST_F(Pipes, ByteModeIsAStream)
{
    auto server = PipeServer::create("stream", PipeMode::Byte);
    ASSERT_TRUE(server);
    auto client = pipe_connect("stream", 1000);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->mode(), PipeMode::Byte);
    auto end = server->accept(1000);
    ASSERT_TRUE(end);
    ASSERT_EQ(client->write("abc", 3), ERROR_SUCCESS);
    ASSERT_EQ(client->write("defg", 4), ERROR_SUCCESS);
    std::string all;
    uint32_t r = ERROR_SUCCESS;
    while (all.size() < 7 && r == ERROR_SUCCESS)
        all += read_text(*end, 64, &r);
    EXPECT_EQ(all, "abcdefg");
    char buffer[4];
    uint32_t n = 0;
    EXPECT_EQ(client->transact("x", 1, buffer, sizeof buffer, &n), ERROR_BAD_PIPE);
    EXPECT_EQ(end->read(buffer, sizeof buffer, &n, 10), ERROR_TIMEOUT);
}

TEST_F(Pipes, ATimedWriteToAPeerThatDoesNotReadGivesUpAndSendsNothingOfItsMessage)
{
    auto server = PipeServer::create("stalled", PipeMode::Message);
    ASSERT_TRUE(server);
    auto client = pipe_connect("stalled", 1000);
    ASSERT_TRUE(client);
    auto end = server->accept(1000);
    ASSERT_TRUE(end);
    // Messages until the peer's queue is full.
    const char message[] = "0123456789abcdef";
    uint32_t result = ERROR_SUCCESS;
    int sent = 0;
    for (; sent < 100000 && result == ERROR_SUCCESS; ++sent)
        result = client->write(message, sizeof message, nullptr, 50);
    ASSERT_EQ(result, ERROR_TIMEOUT);
    --sent;
    // The peer reads again: every whole message is there, none of the timed-out one.
    int received = 0;
    uint32_t r = ERROR_SUCCESS;
    for (;;) {
        char buffer[64];
        uint32_t n = 0;
        r = end->read(buffer, sizeof buffer, &n, 0);
        if (r != ERROR_SUCCESS)
            break;
        EXPECT_EQ(n, sizeof message);
        ++received;
    }
    EXPECT_EQ(r, ERROR_TIMEOUT);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(client->write(message, sizeof message, nullptr, 1000), ERROR_SUCCESS);
    end.reset();
    EXPECT_EQ(client->write(message, sizeof message, nullptr, 1000), ERROR_NO_DATA);
}

TEST_F(Pipes, ServersAndNames)
{
    uint32_t error = 0;
    EXPECT_FALSE(pipe_connect("nobody", 0, &error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(pipe_path("\\\\server\\pipe\\x", &error).empty());
    EXPECT_EQ(error, ERROR_INVALID_NAME);
    EXPECT_EQ(pipe_path("../up").parent_path(), dir_ / "run" / "pipes");

    {
        auto first = PipeServer::create("Once", PipeMode::Message);
        ASSERT_TRUE(first);
        EXPECT_FALSE(PipeServer::create("ONCE", PipeMode::Message, &error));
        EXPECT_EQ(error, ERROR_PIPE_BUSY);
        struct stat st {};
        ASSERT_EQ(::stat(first->path().parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_TRUE(PipeServer::create("Once", PipeMode::Message)) << "the name is free again";

    // A server that died leaves its socket file behind; the next one takes the name over.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = run_child([&] {
        auto server = PipeServer::create("Crashed", PipeMode::Message);
        if (!server || ::write(ready[1], "r", 1) != 1)
            return 1;
        for (;;)
            ::pause();
    });
    char r;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::kill(child, SIGKILL);
    wait_child(child);
    EXPECT_FALSE(pipe_connect("Crashed", 0, &error));
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    auto next = PipeServer::create("Crashed", PipeMode::Message);
    ASSERT_TRUE(next);
    char answer[8];
    uint32_t n = 0;
    std::thread serve([&] {
        auto end = next->accept(5000);
        char request[8];
        uint32_t got = 0;
        if (end && end->read(request, sizeof request, &got) == ERROR_SUCCESS)
            end->write("pong", 4);
    });
    EXPECT_EQ(call_named_pipe("Crashed", "ping", 4, answer, sizeof answer, &n, 1000), ERROR_SUCCESS);
    serve.join();
    EXPECT_EQ(std::string(answer, n), "pong");
}

// Connects to a socket path as another user and reports what it met: 0 the server closed
// the connection without a word, 2 the path could not be reached, 1 anything else.
int connect_as_other_user(const std::filesystem::path& path)
{
    gid_t nobody_group = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody_group, nobody_group, nobody_group) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
        return 3;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno == EACCES ? 2 : 1;
    timeval limit{5, 0};  // should the server keep the connection, say so rather than hang
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[16];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1;
}

TEST_F(Pipes, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    auto server = PipeServer::create("Guarded", PipeMode::Message);
    ASSERT_TRUE(server);

    // The folder alone keeps other users away...
    EXPECT_EQ(wait_child(run_child([&] { return connect_as_other_user(server->path()); })), 2);

    // ...and with the folders opened up the server still refuses them by their uid.
    ASSERT_EQ(::chmod((dir_ / "run").c_str(), 0711), 0);
    ASSERT_EQ(::chmod(server->path().parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(server->path().c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    pid_t stranger = run_child([&] { return connect_as_other_user(server->path()); });
    std::thread friendly([&] {
        // Once the stranger is done, a client of this user comes.
        EXPECT_EQ(wait_child(stranger), 0) << "the stranger must see its connection closed";
        // A runtime folder that is not private is refused, so close them again first.
        EXPECT_EQ(::chmod((dir_ / "run").c_str(), 0700), 0);
        EXPECT_EQ(::chmod(server->path().parent_path().c_str(), 0700), 0);
        auto own = pipe_connect("Guarded", 5000);
        EXPECT_TRUE(own);
        if (own)
            own->write("hi", 2);
    });
    auto end = server->accept(10000);
    if (end && end->peer_pid() != ::getpid())
        end.reset();  // the stranger got in: let it go, so that the test ends and fails
    friendly.join();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->peer_uid(), ::geteuid());
    EXPECT_EQ(end->peer_pid(), ::getpid()) << "the connection accepted is this process's, not the stranger's";
}

}  // namespace
