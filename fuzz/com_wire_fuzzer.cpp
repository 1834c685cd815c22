// Any frame of our cross-process calls, served on the test server's object: the stub must
// answer with an error or refuse the frame, never crash. Calls that only sleep or call
// back (and so wait on a peer this harness does not run) are left out. The same bytes are
// also a stream of frames that arrives in pieces, as a connection reads it: every frame
// that comes whole is served the same way, and a large body's room never runs ahead of
// its bytes.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/com/rpc/runtime.h"
#include "platform/com/rpc/wire/frame_assembler.h"
#include "testing/comtestd/com_test.h"

using namespace vq::platform;
using namespace vq::platform::rpc;

namespace {

struct Harness {
    Harness()
    {
        vq::testing::register_com_test_interface();
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            __builtin_trap();
        peer = fds[1];
        connection = std::make_shared<detail::Connection>(net::Socket(fds[0]), ::getuid(), ::getpid());
        object = make_com<vq::testing::ComTest>();
        exported();
    }
    // The object stays exported (as id 1 first, under a new id after a frame released it).
    void exported()
    {
        if (id && detail::find_export(*connection, id, nullptr))
            return;
        ObjectRef ref;
        if (failed(connection->export_object(static_cast<IDispatch*>(object.get()), VT_DISPATCH, 0, &ref)))
            __builtin_trap();
        id = ref.object_id;
    }
    // What the connection wrote (replies, ~Release) is read away.
    void drain()
    {
        uint8_t buffer[4096];
        while (::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }

    TypeLibraryRegistration library{vq::testing::kComTestLibrary};
    int peer = -1;
    std::shared_ptr<detail::Connection> connection;
    ComPtr<vq::testing::ComTest> object;
    uint64_t id = 0;
};

bool waits_on_a_peer(const RemoteCallMessage& m)
{
    if (m.method_name().empty())
        return m.slot() == vq::testing::kWait || m.slot() == vq::testing::kCallback;
    if (m.method_name() == "~Invoke")
        return m.argument_count() < 1 || m.argument(0).vt != VT_I4 || m.argument(0).lVal == 2 ||
               m.argument(0).lVal == 6;
    return false;
}

// A frame's announced length is capped lower than a connection's, so one input cannot
// take the fuzzer's memory.
constexpr size_t kMaxStreamFrame = 1u << 20;

void serve_message(Harness& harness, std::unique_ptr<RemoteCallMessage> message)
{
    int32_t kind = message->kind();
    if ((kind == static_cast<int32_t>(RemoteCallKind::Call) || kind == static_cast<int32_t>(RemoteCallKind::OneWay)) &&
        succeeded(message->unpack(harness.connection->context())) && !waits_on_a_peer(*message)) {
        auto reply = detail::serve(*harness.connection, *message);
        if (reply) {
            reply->pack(harness.connection->context());
            return_message(std::move(reply));
        }
    }
    return_message(std::move(message));
    harness.drain();
}

// The input as a stream read in pieces whose sizes follow from its first byte.
void serve_stream(Harness& harness, const uint8_t* data, size_t size)
{
    FrameAssembler frames(kMaxStreamFrame);
    uint32_t seed = size ? data[0] : 0;
    size_t at = 0;
    for (;;) {
        bool broken = false;
        while (auto message = frames.next(&broken)) {
            harness.exported();
            serve_message(harness, std::move(message));
        }
        if (broken || at == size)
            return;
        auto room = frames.space();
        // Room for no more than the bytes that came, whatever length a frame announced.
        if (room.empty() || room.size() > std::max(at, FrameAssembler::kReadBufferBytes))
            __builtin_trap();
        seed = seed * 1103515245u + 12345u;
        size_t piece = std::min({room.size(), size - at, size_t(1) + (seed >> 16) % 4096});
        std::memcpy(room.data(), data + at, piece);
        frames.received(piece);
        at += piece;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness* harness = new Harness;
    harness->exported();
    auto message = take_message();
    message->set_raw_bytes(0, data, size);
    serve_message(*harness, std::move(message));
    serve_stream(*harness, data, size);
    return 0;
}
