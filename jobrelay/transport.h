// The gateway's transport: the listening socket on the broker's TCP port, one thread per
// connection that frames and unframes messages, and the queues between those threads and
// the main thread, which runs the calls.
//
// Calls from clients (kinds 1 and 5) wait in the incoming queue for the main thread; a
// reply (kind 2) goes to the call waiting for it on its connection and is dropped when
// none waits. Connection ids start at 1; a closed connection is deleted by the accept
// thread, which then reports its id so that what was made for it can go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/rpc/wire/remote_call_message.h"
#include "platform/net/connection_cap.h"
#include "platform/net/frame_buffer.h"
#include "platform/net/listener_gate.h"
#include "platform/net/socket.h"

namespace vq::jobrelay {

using platform::HRESULT;
using platform::rpc::RemoteCallMessage;
using MessagePtr = std::unique_ptr<RemoteCallMessage>;

inline constexpr HRESULT RPC_E_CONNECTION_TERMINATED = platform::make_hresult(0x80010006);
inline constexpr uint16_t kGatewayPort = 1399;
// The access list of peers from other hosts (platform/net/peer_rights.h): the call right
// lets a peer in, over TLS only; what it may do with an object is then up to the object's
// class, which sees the peer's certificate subject as the principal called for.
inline constexpr const char* kGatewayAccessList = "gateway";
// How long a peer from another host has for its TLS handshake.
inline constexpr int kGatewayHandshakeMs = 10000;
inline constexpr size_t kDefaultMaxFrame = 16u << 20;
inline constexpr int kDefaultFrameDeadlineMs = 30000;
// How long shutdown waits for each thread.
inline constexpr int kThreadStopMs = 15000;
inline constexpr int kDefaultCallSpinUs = 100;

struct GatewayOptions {
    // An address other than the loopback needs the host's TLS configuration.
    std::string address = "127.0.0.1";
    uint16_t port = kGatewayPort;  // 0: any free port (tests)
    // A peer announcing a longer frame is disconnected.
    size_t max_frame = kDefaultMaxFrame;
    // The most connections at once, TLS handshakes included; the one past it is refused.
    size_t max_connections = platform::net::kDefaultConnectionCap;
    // A peer whose frame, once begun, is not whole within this is disconnected.
    std::chrono::milliseconds frame_deadline{kDefaultFrameDeadlineMs};
    // A client that leaves more than this unread (replies, calls, one-way notifications)
    // is disconnected; a single frame always goes.
    size_t max_output = 2 * kDefaultMaxFrame;
    // How long the main thread, its calls done, watches for the next one before sleeping.
    std::chrono::microseconds call_spin{kDefaultCallSpinUs};
};

class Connection;

class Transport {
public:
    // Any thread: a call was queued for the main thread.
    using WakeHook = std::function<void()>;
    // Accept thread: a closed connection was deleted.
    using GoneHook = std::function<void(int32_t connection_id)>;
    // Accept thread: whether a loopback peer of a new connection may use the gateway, and
    // the principal it calls for. Peers from other hosts go through the TLS gate instead.
    using PeerCheck = std::function<bool(const platform::net::Socket& peer, std::string* principal)>;

    explicit Transport(GatewayOptions options = {});
    // Stops the accept thread (waiting at most 15 s) and with it every connection.
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Set before Start.
    void set_wake_hook(WakeHook hook) { wake_ = std::move(hook); }
    void set_gone_hook(GoneHook hook) { gone_ = std::move(hook); }
    void set_peer_check(PeerCheck check) { peer_check_ = std::move(check); }
    void set_wire_objects(platform::rpc::WireObjects* objects) { objects_ = objects; }

    // Listens and starts the accept thread when it is not running. E_FAIL with *error
    // saying why when the address is refused or cannot be bound.
    virtual HRESULT Start(std::string* error = nullptr);
    virtual HRESULT Reserved() { return platform::E_NOTIMPL; }
    // Packs and sends `message` on its connection; for kind 1 waits for that connection's
    // reply. RPC_E_DISCONNECTED when the connection is gone, also while waiting.
    virtual HRESULT Call(RemoteCallMessage* message, MessagePtr* reply);
    // Null when the queue is empty.
    virtual MessagePtr TakeIncomingCall();
    // Main thread, once the queue is drained: watches the queue for up to the options'
    // call_spin before the thread goes back to sleep; true as soon as a call is queued.
    // Calls queued while it watches raise no wake hook: the caller runs them itself.
    bool wait_incoming();
    // E_FAIL when the message's connection is gone (the message is then returned to the pool).
    virtual HRESULT SendReply(MessagePtr message);
    // A received message: calls to the incoming queue, a reply to its waiting call.
    virtual void PostIncoming(MessagePtr message);
    // Connection thread: its connection ended.
    virtual void ConnectionClosed(int32_t connection_id);
    // The principal a connection's client calls for; E_POINTER without `principal`, ""
    // for an unknown connection.
    virtual HRESULT GetPrincipal(int32_t connection_id, std::string* principal);

    // The port listened on (the chosen one for port 0); 0 before Start.
    uint16_t port() const { return port_; }
    // Ids of the live connections, in table order (tests and the window).
    std::vector<int32_t> connection_ids() const;
    // Connections the cap may close for a newcomer (tests).
    size_t idle_connections() const { return cap_.idle(); }
    // Table slots in use or free; a free slot is reused before the table grows.
    size_t table_size() const;
    size_t incoming_count() const;

private:
    friend class Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void accept_loop();
    void accept_one();
    // Tells a peer past the cap why it is turned away.
    static void refuse(const platform::net::Socket& peer);
    void delete_closed();
    ConnectionPtr find_connection(int32_t id) const;
    void signal_accept_thread();

    GatewayOptions options_;
    WakeHook wake_;
    GoneHook gone_;
    PeerCheck peer_check_;
    platform::rpc::WireObjects* objects_ = nullptr;
    platform::net::ListenerGate gate_{kGatewayAccessList};
    platform::net::ConnectionCap cap_{"gateway"};

    std::atomic<bool> stopping_{false};
    int32_t next_id_ = 1;
    std::thread accept_thread_;
    bool accept_running_ = false;
    std::atomic<bool> accept_ended_{false};
    platform::net::Socket listener_;
    int event_fd_ = -1;  // wakes the accept thread: stop, or a connection closed
    uint16_t port_ = 0;

    mutable std::mutex lock_;
    std::condition_variable accept_end_;
    std::vector<ConnectionPtr> table_;
    std::vector<ConnectionPtr> closed_;
    std::deque<MessagePtr> incoming_;
    bool main_watching_ = false;         // under the lock
    std::atomic<size_t> incoming_size_{0};  // the queue's length, read without the lock
};

// A connection's incoming frames: a 32-bit big-endian length, then the message; a length
// of 0 or less carries none. A body is held as its bytes arrive, never allocated at once
// for the length announced, and the memory of a large one is given back once it is posted.
class FrameInput {
public:
    // Splits received bytes into messages for `post`, each holding its bytes and the
    // connection's id. False when a frame announces more than `max_frame` bytes: the
    // connection is then closed.
    bool feed(const uint8_t* bytes, size_t length, int32_t connection_id, size_t max_frame,
              const std::function<void(MessagePtr)>& post);
    // A frame has begun and is not whole yet.
    bool in_frame() const { return have_length_ > 0 || body_length_ > 0; }
    // When the frame being received began.
    std::chrono::steady_clock::time_point began() const { return began_; }
    // Bytes held (tests).
    size_t capacity() const { return body_.capacity(); }

private:
    uint8_t length_[4] = {};
    size_t have_length_ = 0;
    size_t body_length_ = 0;  // 0 while the length is read
    platform::net::FrameBuffer body_;
    std::chrono::steady_clock::time_point began_;
};

// The gateway's messages come from a pool of its own. It keeps at most kPooledMessages,
// and no message a frame above kPooledBytes went through (its buffer would keep that
// frame's size): such a message is freed when it comes back, so a burst of large frames
// leaves no memory behind.
inline constexpr size_t kPooledMessages = 64;
inline constexpr size_t kPooledBytes = 64 * 1024;
MessagePtr take_gateway_message();
void return_gateway_message(MessagePtr message);
// Messages the pool holds (tests).
size_t pooled_gateway_messages();

// The transport serving this process's stubs (null when the gateway is down).
Transport* active_transport();
void set_active_transport(Transport* transport);

}  // namespace vq::jobrelay
