// The gateway's bounds: frames read in pieces as they come, a capped pool that keeps no
// large message, the deadline of a frame begun, the cap on connections and on output a
// client leaves unread, and memory given back after a burst of large frames.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "gateway_client.h"
#include "state_object.h"
#include "testing/resident_memory.h"

namespace vq::jobrelay {
namespace {

using namespace vq::platform;
using namespace test;

Bytes framed(const Bytes& body)
{
    Bytes frame = be32(static_cast<int32_t>(body.size()));
    frame.reserve(frame.size() + body.size());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Feeds `stream` in pieces of at most `piece` bytes; the bodies posted, or nothing when
// the input refused the stream.
std::optional<std::vector<Bytes>> feed(FrameInput& input, const Bytes& stream, size_t piece, size_t max_frame)
{
    std::vector<Bytes> bodies;
    for (size_t at = 0; at < stream.size(); at += piece) {
        bool open = input.feed(stream.data() + at, std::min(piece, stream.size() - at), 7, max_frame,
                               [&](MessagePtr m) {
                                   EXPECT_EQ(m->connection_id(), 7);
                                   bodies.emplace_back(m->bytes().begin(), m->bytes().end());
                                   return_gateway_message(std::move(m));
                               });
        if (!open)
            return std::nullopt;
    }
    return bodies;
}

// However the stream is cut, the same messages come out, empty and negative lengths
// skipped; a frame over the limit is refused as soon as its length is whole.
TEST(GatewayFrameInput, FramesCutAnywhereComeOutWhole)
{
    Bytes small(300), large(100000);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7);
    small.assign(small.size(), 's');
    Bytes stream = framed(small);
    for (int32_t none : {0, -5})
        for (uint8_t b : be32(none))
            stream.push_back(b);
    Bytes second = framed(large);
    stream.insert(stream.end(), second.begin(), second.end());
    for (size_t piece : {size_t(1), size_t(3), size_t(4), size_t(5), size_t(4096), stream.size()}) {
        FrameInput input;
        auto bodies = feed(input, stream, piece, kDefaultMaxFrame);
        ASSERT_TRUE(bodies) << piece;
        ASSERT_EQ(bodies->size(), 2u) << piece;
        EXPECT_EQ((*bodies)[0], small);
        EXPECT_EQ((*bodies)[1], large);
        EXPECT_FALSE(input.in_frame());
    }
    FrameInput input;
    EXPECT_FALSE(feed(input, be32(4097), 2, 4096));
}

// A peer announcing the largest frame and sending a little costs what it sent; a large
// frame's memory goes once it is posted.
TEST(GatewayFrameInput, MemoryFollowsTheBytesThatCame)
{
    FrameInput input;
    Bytes start = be32(static_cast<int32_t>(kDefaultMaxFrame));
    start.resize(1000, 'x');
    ASSERT_TRUE(feed(input, start, start.size(), kDefaultMaxFrame));
    EXPECT_TRUE(input.in_frame());
    EXPECT_LE(input.capacity(), net::FrameBuffer::kStep);

    FrameInput other;
    ASSERT_TRUE(feed(other, framed(Bytes(200000, 'y')), 65536, kDefaultMaxFrame));
    EXPECT_FALSE(other.in_frame());
    EXPECT_EQ(other.capacity(), 0u);
}

// The pool keeps at most its cap, and no message a large frame went through or that holds
// large bytes.
TEST(GatewayPool, KeepsFewAndNoLargeMessages)
{
    std::vector<MessagePtr> held;
    while (pooled_gateway_messages() > 0)
        held.push_back(take_gateway_message());

    FrameInput input;
    MessagePtr received;
    ASSERT_TRUE(input.feed(framed(Bytes(kPooledBytes + 1, 'r')).data(), kPooledBytes + 5, 1, kDefaultMaxFrame,
                           [&](MessagePtr m) { received = std::move(m); }));
    ASSERT_TRUE(received);
    // Its buffer stays large once a small reply is packed into it: it is still not kept.
    received->set_raw_bytes(1, reinterpret_cast<const uint8_t*>("tiny"), 4);
    return_gateway_message(std::move(received));
    EXPECT_EQ(pooled_gateway_messages(), 0u);
    MessagePtr packed = take_gateway_message();
    Bytes big(kPooledBytes + 1, 'p');
    packed->set_raw_bytes(1, big.data(), big.size());
    return_gateway_message(std::move(packed));
    EXPECT_EQ(pooled_gateway_messages(), 0u);

    return_gateway_message(take_gateway_message());
    EXPECT_EQ(pooled_gateway_messages(), 1u);
    while (held.size() < kPooledMessages + 10)
        held.push_back(std::make_unique<RemoteCallMessage>());
    for (MessagePtr& m : held)
        return_gateway_message(std::move(m));
    EXPECT_EQ(pooled_gateway_messages(), kPooledMessages);
}

class GatewayLimitsTest : public GatewayFixture {
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        object_ = make_com<StateObject>();
        ASSERT_EQ(registry_.rebind(kStateObject, static_cast<IObjectState*>(object_.get())), S_OK);
    }

    bool served(Client& client)
    {
        Var names("Speed");
        MessagePtr m = client_message(1, kStateObject, "GetProperties", {&names.v});
        MessagePtr reply = call(client, *m);
        return reply && !reply->has_exception();
    }

    ComPtr<StateObject> object_;
};

// A peer that trickles a frame a byte at a time is cut at the deadline, logged; a client
// silent between frames all that time is still served.
TEST_F(GatewayLimitsTest, ATricklingPeerIsCutAtTheFrameDeadline)
{
    GatewayOptions options;
    options.frame_deadline = std::chrono::milliseconds(300);
    start(options);
    Client idle(port());
    ASSERT_TRUE(served(idle));
    Client trickler(port());
    Bytes frame = framed(Bytes(400, 't'));
    ::testing::internal::CaptureStderr();
    bool cut = false;
    // One byte, then a look for the end that waits as long as the trickle's pace.
    for (size_t at = 0; at + 1 < frame.size() && !cut; ++at) {
        trickler.send_bytes({frame[at]});
        cut = trickler.closed_by_gateway(50);
    }
    cut = cut || trickler.closed_by_gateway();
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cut);
    EXPECT_NE(log.find("closed: a frame not whole within 300 ms"), std::string::npos) << log;
    EXPECT_TRUE(served(idle));
}

// Bytes a client sent that the gateway's end of its connection has not read yet (this
// process holds both ends); -1 when that end is not found.
int unread_by_gateway(const Client& client)
{
    const uint16_t mine = client.local_port();
    for (int fd = 3; fd < 4096; ++fd) {
        net::Socket end(fd);
        const uint16_t peer = net::peer_endpoint(end).port;
        end.release();
        int unread = -1;
        if (peer == mine && ::ioctl(fd, FIONREAD, &unread) == 0)
            return unread;
    }
    return -1;
}

// Idle clients cannot lock the gateway: at the cap the connection idle longest is closed for
// the newcomer. With every connection in the middle of a frame the newcomer is refused,
// logged, and reads why as the reply to its call; a place freed by a client that left is
// taken by the next.
TEST_F(GatewayLimitsTest, AtTheCapTheLongestIdleConnectionMakesRoom)
{
    GatewayOptions options;
    options.max_connections = 2;
    start(options);
    Transport& transport = gateway_->transport();
    // A connection is idle once its thread waits for a frame, which a loaded machine can
    // delay: the oldest waits first, the second only after its call.
    Client oldest(port());
    ASSERT_TRUE(eventually([&] { return transport.idle_connections() == 1; }));
    Client second(port());
    ASSERT_TRUE(eventually([&] { return transport.connection_ids().size() == 2; }));
    ASSERT_TRUE(served(second));
    ASSERT_TRUE(eventually([&] { return transport.idle_connections() == 2; }));
    // A newcomer arriving before the gateway has gone back to waiting is refused: it tries again.
    std::unique_ptr<Client> newcomer;
    int tries = 0;
    ASSERT_TRUE(eventually([&] {
        ++tries;
        newcomer = std::make_unique<Client>(port());
        return !newcomer->closed_by_gateway(1000);
    }));
    Client& third = *newcomer;
    EXPECT_TRUE(oldest.closed_by_gateway());
    EXPECT_TRUE(served(second));
    EXPECT_TRUE(served(third));

    // Both begin a frame and stop: at work, neither may be closed.
    Var names("Speed");
    MessagePtr m = client_message(1, kStateObject, "GetProperties", {&names.v});
    ASSERT_EQ(m->pack({rpc::WireProfile::Gateway, nullptr, -1}), S_OK);
    const Bytes frame = m->frame();
    const Bytes begun(frame.begin(), frame.begin() + 6);
    second.send_bytes(begun);
    third.send_bytes(begun);
    ASSERT_TRUE(eventually([&] { return unread_by_gateway(second) == 0 && unread_by_gateway(third) == 0; }));
    ::testing::internal::CaptureStderr();
    Client refused(port());
    refused.send(*m);
    MessagePtr answer = refused.receive();
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind(), static_cast<int32_t>(rpc::RemoteCallKind::Reply));
    EXPECT_EQ(answer->exception_class(), "RemoteException");
    EXPECT_EQ(answer->exception_message(), "too many connections");
    EXPECT_TRUE(refused.closed_by_gateway());
    if (tries == 1) {  // else the refusal may share the line of one a moment ago
        EXPECT_NE(log.find("gateway: connection from 127.0.0.1:"), std::string::npos) << log;
        EXPECT_NE(log.find("refused: 2 connections open and at work"), std::string::npos) << log;
    }
    second.send_bytes(Bytes(frame.begin() + 6, frame.end()));
    run_calls(1);
    MessagePtr reply = second.receive();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->has_exception());

    third.close();
    ASSERT_TRUE(eventually([&] { return transport.connection_ids().size() == 1; }));
    Client next(port());
    ASSERT_TRUE(eventually([&] { return transport.connection_ids().size() == 2; }));
    EXPECT_TRUE(served(next));
    EXPECT_TRUE(served(second));
}

// A client that reads none of its one-way calls is let go once what it left unread passes
// the cap, instead of growing the gateway's buffer.
TEST_F(GatewayLimitsTest, AClientThatReadsNothingIsCutAtTheOutputCap)
{
    GatewayOptions options;
    options.max_output = 256 * 1024;
    start(options);
    Transport& transport = gateway_->transport();
    Client deaf(port());
    ASSERT_TRUE(eventually([&] { return transport.connection_ids().size() == 1; }));
    const int32_t id = transport.connection_ids()[0];
    Var payload(std::string(60000, 'n'));
    ::testing::internal::CaptureStderr();
    HRESULT hr = S_OK;
    int sent = 0;
    // The sockets' own buffers take some megabytes first.
    for (; sent < 4000 && succeeded(hr); ++sent) {
        MessagePtr m = take_gateway_message();
        m->set_kind(rpc::RemoteCallKind::OneWay);
        m->set_connection_id(id);
        m->set_object_name("sink");
        m->set_method_name("Changed");
        m->add_argument(payload.v);
        hr = transport.Call(m.get(), nullptr);
        return_gateway_message(std::move(m));
    }
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, RPC_E_CONNECTION_TERMINATED) << "after " << sent << " calls";
    EXPECT_NE(log.find("gateway: connection " + std::to_string(id) + " closed:"), std::string::npos) << log;
    EXPECT_NE(log.find("bytes of output not taken"), std::string::npos) << log;
    EXPECT_TRUE(deaf.closed_by_gateway());
    EXPECT_TRUE(eventually([&] { return transport.connection_ids().empty(); }));
}

// Clients that each send one large frame and leave: once their calls are run, the
// gateway's memory is back near where it started.
TEST_F(GatewayLimitsTest, MemoryComesBackAfterABurstOfLargeFrames)
{
    start();
    Transport& transport = gateway_->transport();
    constexpr int kClients = 32;
    // A one-way call of the largest size: its kind, then nothing the dispatcher can run.
    Bytes body = be32(5);
    body.resize(kDefaultMaxFrame);
    const Bytes frame = framed(body);
    body = {};
    testing::give_back_free_memory();
    const size_t before = testing::resident_kib();
    // All in flight at once: every frame is queued before any is run.
    for (int i = 0; i < kClients; ++i) {
        Client client(port());
        client.send_bytes(frame);
    }
    ASSERT_TRUE(eventually([&] { return transport.incoming_count() == size_t(kClients); }));
    run_calls(kClients);
    ASSERT_TRUE(eventually([&] { return transport.connection_ids().empty(); }));
    testing::give_back_free_memory();
    const size_t after = testing::resident_kib();
    EXPECT_LT(after, before + 64 * 1024) << before << " kB before, " << after << " kB after";
}

}  // namespace
}  // namespace vq::jobrelay
