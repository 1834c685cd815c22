#include "platform/net/connection_cap.h"
#include "platform/net/frame_buffer.h"
#include "platform/net/peer_access.h"
#include "platform/net/socket.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace vq::platform::net {
namespace {

// A connected pair on a loopback address: the accepted end and the client's.
struct Pair {
    explicit Pair(const std::string& address)
    {
        listener = tcp_listen(address, 0, 1, &error);
        if (!listener)
            return;
        client = tcp_connect(address, local_endpoint(listener).port, 2000);
        served = tcp_accept(listener, 2000);
    }
    std::string error;
    Socket listener, client, served;
};

TEST(Net, ConnectSendReceiveWithDeadlines)
{
    Pair pair("127.0.0.1");
    ASSERT_TRUE(pair.served) << pair.error;
    EXPECT_EQ(peer_endpoint(pair.served).address, "127.0.0.1");
    EXPECT_EQ(peer_endpoint(pair.client).port, local_endpoint(pair.listener).port);
    ASSERT_TRUE(send_all(pair.client, "hello", 5, 1000));
    char buffer[8] = {};
    ASSERT_TRUE(recv_exact(pair.served, buffer, 5, 1000));
    EXPECT_STREQ(buffer, "hello");
    // Nothing more comes: the read gives up at its deadline.
    EXPECT_EQ(recv_some(pair.served, buffer, 1, 50), kTimedOut);
    EXPECT_FALSE(recv_exact(pair.served, buffer, 1, 50));
    // A shutdown wakes a reader blocked without a deadline.
    std::thread reader([&] { EXPECT_EQ(recv_some(pair.served, buffer, 1), 0); });
    pair.served.shutdown();
    reader.join();
    pair.client.close();
    EXPECT_FALSE(pair.client);
}

TEST(Net, ListenAndConnectFailures)
{
    std::string error;
    EXPECT_FALSE(tcp_listen("not-an-address", 0, 1, &error));
    EXPECT_NE(error.find("not-an-address"), std::string::npos);
    Socket taken = tcp_listen("127.0.0.1", 0, 1);
    ASSERT_TRUE(taken);
    Socket again = tcp_listen("127.0.0.1", local_endpoint(taken).port, 1, &error);
    EXPECT_FALSE(again);
    EXPECT_EQ(error.rfind("bind", 0), 0u) << error;
    uint16_t port = local_endpoint(taken).port;
    taken.close();
    EXPECT_FALSE(tcp_connect("127.0.0.1", port, 1000));
    EXPECT_FALSE(tcp_accept(tcp_listen("127.0.0.1", 0, 1), 20));
}

TEST(Net, OnlyLoopbackListenAddresses)
{
    for (const char* address : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(listen_address_allowed(address, nullptr)) << address;
    for (const char* address : {"0.0.0.0", "::", "192.0.2.7", "2001:db8::1", "localhost", ""}) {
        std::string error;
        EXPECT_FALSE(listen_address_allowed(address, &error)) << address;
        EXPECT_NE(error.find("TLS"), std::string::npos);
    }
}

// The kernel's socket table names our own user as the owner of the peer's socket, by
// either way of asking, on both loopback addresses.
TEST(Net, LoopbackPeerOfOurUser)
{
    for (const char* address : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
        Pair pair(address);
        ASSERT_TRUE(pair.served) << address << ": " << pair.error;
        for (auto how : {PeerLookup::Any, PeerLookup::SockDiag, PeerLookup::ProcTable}) {
            auto uid = loopback_peer_uid(pair.served, how);
            if (how == PeerLookup::SockDiag && !uid)
                continue;  // a kernel without sock_diag: the table serves
            ASSERT_TRUE(uid) << address << " " << int(how);
            EXPECT_EQ(*uid, ::geteuid());
        }
        EXPECT_EQ(check_peer(pair.served), PeerAccess::LocalSameUser);
    }
    // An IPv4 client of a listener on the IPv4-mapped loopback address.
    Socket listener = tcp_listen("::ffff:127.0.0.1", 0, 1);
    ASSERT_TRUE(listener);
    Socket client = tcp_connect("127.0.0.1", local_endpoint(listener).port, 2000);
    Socket served = tcp_accept(listener, 2000);
    ASSERT_TRUE(served);
    EXPECT_EQ(loopback_peer_uid(served, PeerLookup::ProcTable).value_or(-1u), ::geteuid());
    EXPECT_EQ(check_peer(served), PeerAccess::LocalSameUser);
    EXPECT_EQ(check_peer(Socket()), PeerAccess::Refused);
}

// Another user of this host is refused. Needs root, to connect as another user.
TEST(Net, LoopbackPeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    Socket listener = tcp_listen("127.0.0.1", 0, 1);
    ASSERT_TRUE(listener);
    const uint16_t port = local_endpoint(listener).port;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setuid(65534) != 0)
            ::_exit(1);
        Socket socket = tcp_connect("127.0.0.1", port, 5000);
        char byte;
        ::_exit(socket && recv_some(socket, &byte, 1, 5000) >= 0 ? 0 : 1);
    }
    Socket served = tcp_accept(listener, 5000);
    ASSERT_TRUE(served);
    auto uid = loopback_peer_uid(served);
    ASSERT_TRUE(uid);
    EXPECT_EQ(*uid, 65534u);
    EXPECT_EQ(loopback_peer_uid(served, PeerLookup::ProcTable).value_or(0), 65534u);
    EXPECT_EQ(check_peer(served), PeerAccess::Refused);
    served.close();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A peer announcing a large frame and sending a little costs a step, not the frame; a
// large frame's memory goes when it is done, a small one's is kept for the next.
TEST(FrameBuffer, GrowsAsBytesComeAndGivesBackALargeFrame)
{
    FrameBuffer buffer(4096);
    const size_t announced = size_t(16) << 20;
    std::span<uint8_t> room = buffer.room(announced);
    EXPECT_EQ(room.size(), FrameBuffer::kStep);
    std::memset(room.data(), 'a', 10);
    buffer.received(10);
    EXPECT_LE(buffer.capacity(), FrameBuffer::kStep);
    // The rest in pieces of every size; each lands after the last.
    std::vector<uint8_t> piece(3 * FrameBuffer::kStep + 7, 'b');
    buffer.append(piece.data(), piece.size());
    ASSERT_EQ(buffer.size(), 10 + piece.size());
    EXPECT_EQ(buffer.data()[9], 'a');
    EXPECT_EQ(buffer.data()[10], 'b');
    EXPECT_EQ(buffer.data()[buffer.size() - 1], 'b');
    EXPECT_LT(buffer.capacity(), 2 * buffer.size());
    buffer.clear();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);

    buffer.append(piece.data(), 100);
    size_t small = buffer.capacity();
    buffer.clear();
    EXPECT_EQ(buffer.capacity(), small);
    EXPECT_EQ(buffer.room(5).size(), 5u);
}

// The peer past the cap is refused and logged (a flood of them a line a second); a place freed by a connection that ended
// (or a slot moved on) is taken by the next.
TEST(ConnectionCap, RefusesThePeerPastTheCapUntilAPlaceIsFree)
{
    Pair pair("127.0.0.1");
    ASSERT_TRUE(pair.served) << pair.error;
    ConnectionCap cap("probe", 2);
    ConnectionCap::Slot first = cap.enter(pair.served);
    ConnectionCap::Slot second = cap.enter(pair.served);
    EXPECT_TRUE(first && second);
    ::testing::internal::CaptureStderr();
    ConnectionCap::Slot third = cap.enter(pair.served);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(third);
    EXPECT_NE(log.find("probe: connection from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("refused: 2 connections open"), std::string::npos) << log;
    // The next refusals of a flood wait for the next line.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cap.enter(pair.served));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cap.open(), 2u);

    ConnectionCap::Slot moved = std::move(first);
    EXPECT_EQ(cap.open(), 2u);
    moved = ConnectionCap::Slot();
    EXPECT_EQ(cap.open(), 1u);
    EXPECT_TRUE(cap.enter(pair.served));  // taken and given back at once
    third = cap.enter(pair.served);
    EXPECT_TRUE(third);
    EXPECT_EQ(cap.open(), 2u);
    cap.set_most(0);
    EXPECT_EQ(cap.most(), kDefaultConnectionCap);
}

// At the cap the connection waiting longest for its peer is closed for the newcomer; busy
// ones and those without a way to close are never; with none idle the newcomer is refused.
TEST(ConnectionCap, AtTheCapTheLongestIdleConnectionMakesRoom)
{
    Pair pair("127.0.0.1");
    ASSERT_TRUE(pair.served) << pair.error;
    ConnectionCap cap("probe", 3);
    std::vector<std::string> closed;
    auto closer = [&closed](const char* name) { return [&closed, name] { closed.push_back(name); }; };
    ConnectionCap::Slot older = cap.enter(pair.served, closer("older"));
    ConnectionCap::Slot newer = cap.enter(pair.served, closer("newer"));
    ConnectionCap::Slot plain = cap.enter(pair.served);
    ASSERT_TRUE(older && newer && plain);
    older.idle();
    newer.idle();
    plain.idle();
    newer.idle();  // still idle since its first call

    ConnectionCap::Slot first = cap.enter(pair.served, closer("first"));
    EXPECT_TRUE(first);
    EXPECT_EQ(closed, std::vector<std::string>{"older"});
    EXPECT_EQ(cap.open(), 4u);  // the closed one holds its place until it goes

    // One that went back to work is passed over until it waits again.
    newer.busy();
    ::testing::internal::CaptureStderr();
    ConnectionCap::Slot refused = cap.enter(pair.served, closer("refused"));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(refused);
    EXPECT_NE(log.find("refused: 4 connections open and at work"), std::string::npos) << log;
    newer.idle();
    ConnectionCap::Slot second = cap.enter(pair.served, closer("second"));
    EXPECT_TRUE(second);
    EXPECT_EQ(closed, (std::vector<std::string>{"older", "newer"}));

    // Gone, the closed ones free their places; the rest are busy or cannot be closed.
    older = ConnectionCap::Slot();
    newer = ConnectionCap::Slot();
    EXPECT_EQ(cap.open(), 3u);
    EXPECT_FALSE(cap.enter(pair.served, closer("third")));
    EXPECT_EQ(closed.size(), 2u);
}

}  // namespace
}  // namespace vq::platform::net
