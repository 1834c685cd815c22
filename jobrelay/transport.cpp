#include "jobrelay/transport.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <optional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>

#include "jobrelay/call_dispatch.h"
#include "platform/net/peer_access.h"

namespace vq::jobrelay {

using namespace vq::platform;
using rpc::RemoteCallKind;

namespace {

std::atomic<Transport*> g_active{nullptr};

// What a connection keeps of its output buffer once all of it is sent.
constexpr size_t kKeptOutput = 64 * 1024;

struct GatewayPool {
    std::mutex lock;
    std::vector<MessagePtr> free;
    // Messages a large received frame went through.
    std::unordered_set<const RemoteCallMessage*> large;
};

GatewayPool& gateway_pool()
{
    static GatewayPool* pool = new GatewayPool;  // outlives every thread that returns messages
    return *pool;
}

void note_large(const RemoteCallMessage* message)
{
    GatewayPool& pool = gateway_pool();
    std::lock_guard hold(pool.lock);
    pool.large.insert(message);
}

void signal_event(int fd)
{
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void drain_event(int fd)
{
    uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(fd, &count, sizeof count);
}

bool set_non_blocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool default_peer_check(const net::Socket& peer, std::string* principal)
{
    if (net::check_peer(peer) != net::PeerAccess::LocalSameUser)
        return false;
    uid_t uid = ::getuid();
    passwd entry{};
    passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        *principal = found->pw_name;
    else
        *principal = "uid:" + std::to_string(uid);
    return true;
}

}  // namespace

bool FrameInput::feed(const uint8_t* bytes, size_t length, int32_t connection_id, size_t max_frame,
                      const std::function<void(MessagePtr)>& post)
{
    while (length > 0) {
        if (body_length_ == 0) {
            if (have_length_ == 0)
                began_ = std::chrono::steady_clock::now();
            size_t n = std::min(sizeof length_ - have_length_, length);
            std::copy(bytes, bytes + n, length_ + have_length_);
            have_length_ += n;
            bytes += n;
            length -= n;
            if (have_length_ < sizeof length_)
                break;
            have_length_ = 0;
            auto announced = static_cast<int32_t>(uint32_t(length_[0]) << 24 | uint32_t(length_[1]) << 16 |
                                                  uint32_t(length_[2]) << 8 | uint32_t(length_[3]));
            if (announced <= 0)
                continue;
            if (static_cast<size_t>(announced) > max_frame)
                return false;
            body_length_ = static_cast<size_t>(announced);
            continue;
        }
        size_t n = std::min(body_length_ - body_.size(), length);
        body_.append(bytes, n);
        bytes += n;
        length -= n;
        if (body_.size() < body_length_)
            break;
        MessagePtr message = take_gateway_message();
        message->set_raw_bytes(connection_id, body_.data(), body_.size());
        if (body_.size() > kPooledBytes)
            note_large(message.get());
        body_length_ = 0;
        body_.clear();
        post(std::move(message));
    }
    return true;
}

MessagePtr take_gateway_message()
{
    GatewayPool& pool = gateway_pool();
    {
        std::lock_guard hold(pool.lock);
        if (!pool.free.empty()) {
            MessagePtr message = std::move(pool.free.back());
            pool.free.pop_back();
            return message;
        }
    }
    return std::make_unique<RemoteCallMessage>();
}

void return_gateway_message(MessagePtr message)
{
    if (!message)
        return;
    bool large = message->bytes().size() > kPooledBytes;
    message->clear();
    GatewayPool& pool = gateway_pool();
    std::lock_guard hold(pool.lock);
    large = pool.large.erase(message.get()) > 0 || large;
    if (!large && pool.free.size() < kPooledMessages)
        pool.free.push_back(std::move(message));
}

size_t pooled_gateway_messages()
{
    GatewayPool& pool = gateway_pool();
    std::lock_guard hold(pool.lock);
    return pool.free.size();
}

Transport* active_transport()
{
    return g_active.load();
}

void set_active_transport(Transport* transport)
{
    g_active.store(transport);
}

// One client connection and its thread. Senders append whole frames to the output
// buffer and write what the socket takes at once; the connection's thread writes the rest
// when the socket is ready again, and reads. A peer from another host speaks TLS: its
// thread first runs the handshake and checks the gateway's access list, and nothing is
// written to it before.
class Connection {
public:
    Connection(Transport& owner, net::ConnectionCap::Slot slot, net::Socket socket, int32_t id, std::string principal)
        : owner_(owner), slot_(std::move(slot)), socket_(std::move(socket)), fd_(socket_.fd()), id_(id),
          principal_(std::move(principal)), ready_(true), event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        start();
    }
    Connection(Transport& owner, net::ConnectionCap::Slot slot, std::unique_ptr<net::TlsChannel> channel, int32_t id)
        : owner_(owner), slot_(std::move(slot)), tls_(std::move(channel)), fd_(tls_->socket().fd()), id_(id),
          event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        start();
    }

    ~Connection()
    {
        stop();
        if (event_fd_ >= 0)
            ::close(event_fd_);
    }

    int32_t id() const { return id_; }
    std::string principal()
    {
        std::lock_guard hold(lock_);
        return principal_;
    }

    // The frame is the connection's when this returns: the caller may reuse the message.
    HRESULT send_call(const RemoteCallMessage& message) { return send_frame(message.frame()); }

    // The reply goes back to the pool once framed.
    HRESULT send_reply(MessagePtr message)
    {
        HRESULT hr = send_frame(message->frame());
        return_gateway_message(std::move(message));
        return hr;
    }

    // A call that expects a reply is registered before it is sent.
    void expect_reply()
    {
        std::lock_guard hold(lock_);
        awaiting_ = true;
        reply_.reset();
    }

    // False when nobody waits for it (the reply is then the caller's to drop).
    bool deliver_reply(MessagePtr& reply)
    {
        std::lock_guard hold(lock_);
        if (!awaiting_ || reply_)
            return false;
        reply_ = std::move(reply);
        replied_.notify_all();
        return true;
    }

    // The reply, or null when the connection ended first.
    MessagePtr wait_reply()
    {
        std::unique_lock hold(lock_);
        replied_.wait(hold, [&] { return reply_ || ended_; });
        awaiting_ = false;
        return std::move(reply_);
    }

    // Closes the socket under the thread and waits at most 15 s for it to end.
    void stop()
    {
        closing_.store(true);
        ::shutdown(fd_, SHUT_RDWR);  // the descriptor stays open until the connection goes
        stop_.store(true);
        signal_event(event_fd_);
        {
            std::unique_lock hold(lock_);
            replied_.notify_all();
            if (!replied_.wait_for(hold, std::chrono::milliseconds(kThreadStopMs), [&] { return ended_; })) {
                hold.unlock();
                thread_.detach();
                return;
            }
        }
        if (thread_.joinable())
            thread_.join();
    }

private:
    void start()
    {
        set_non_blocking(fd_);
        int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        thread_ = std::thread([this] { run(); });
    }

    // A TLS peer's handshake and rights; false when it is refused (logged by the gate).
    bool admit()
    {
        if (!tls_)
            return true;
        if (owner_.gate_.admit(*tls_, kGatewayHandshakeMs) == 0)
            return false;
        std::lock_guard hold(lock_);
        principal_ = tls_->principal();
        ready_ = true;
        return true;
    }

    HRESULT send_frame(const std::vector<uint8_t>& frame)
    {
        std::lock_guard hold(lock_);
        if (closing_.load())
            return RPC_E_CONNECTION_TERMINATED;
        size_t unread = output_.size() - sent_;
        if (unread > 0 && unread + frame.size() > owner_.options_.max_output) {
            // A client that does not read must not grow our memory: it is let go.
            std::fprintf(stderr, "gateway: connection %d closed: %zu bytes of output not taken\n", id_, unread);
            closing_.store(true);
            ::shutdown(fd_, SHUT_RDWR);
            return RPC_E_CONNECTION_TERMINATED;
        }
        output_.insert(output_.end(), frame.begin(), frame.end());
        // What the socket does not take now is the thread's to write; an error is its to find.
        write_locked();
        if (sent_ < output_.size())
            signal_event(event_fd_);
        return S_OK;
    }

    void run()
    {
        bool closed = !admit();
        while (!stop_.load() && !closed) {
            bool wrote;
            {
                std::lock_guard hold(lock_);
                wrote = write_locked();
            }
            closed = !wrote || !read_some();
            if (!closed && frame_time_left() == 0) {
                std::fprintf(stderr, "gateway: connection %d closed: a frame not whole within %lld ms\n", id_,
                             static_cast<long long>(owner_.options_.frame_deadline.count()));
                closed = true;
            }
            if (!closed && !stop_.load()) {
                mark_idle_or_busy();
                wait_for_work();
                slot_.busy();
            }
        }
        // Its place is given back before it is reported closed: the accept thread may take a
        // newcomer before it deletes this connection, and must then find room rather than
        // close an idle peer for it. Out of the cap, it is never closed for a newcomer once
        // its descriptor may go to another socket.
        slot_ = net::ConnectionCap::Slot();
        {
            std::lock_guard hold(lock_);
            closing_.store(true);
            input_ = {};
            std::vector<uint8_t>().swap(output_);
        }
        owner_.ConnectionClosed(id_);
        std::lock_guard hold(lock_);
        ended_ = true;
        replied_.notify_all();
    }

    // Waiting between frames with nothing to write nor a reply to wait for, the connection
    // may be closed for a newcomer at the cap.
    void mark_idle_or_busy()
    {
        bool idle;
        {
            std::lock_guard hold(lock_);
            idle = ready_ && !awaiting_ && sent_ == output_.size() && !input_.in_frame();
        }
        if (idle)
            slot_.idle();
        else
            slot_.busy();
    }

    // Under the buffer lock. False when the socket failed.
    bool write_locked()
    {
        if (!ready_)
            return true;
        while (sent_ < output_.size()) {
            if (tls_) {
                ssize_t n = tls_->write_now(output_.data() + sent_, output_.size() - sent_);
                if (n > 0) {
                    sent_ += static_cast<size_t>(n);
                    continue;
                }
                return n == net::kWouldBlock;
            }
            ssize_t n = ::send(fd_, output_.data() + sent_, output_.size() - sent_, MSG_NOSIGNAL);
            if (n > 0) {
                sent_ += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        output_.clear();
        sent_ = 0;
        if (output_.capacity() > kKeptOutput)
            std::vector<uint8_t>().swap(output_);
        return true;
    }

    // Milliseconds the frame being received has left; -1 between frames.
    int frame_time_left() const
    {
        if (!input_.in_frame())
            return -1;
        auto spent = std::chrono::steady_clock::now() - input_.began();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(owner_.options_.frame_deadline - spent);
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    // False at the peer's end, on a socket error or an oversized frame. Frames that
    // arrived before the end are still posted.
    bool read_some()
    {
        uint8_t chunk[65536];
        bool open = true;
        for (;;) {
            if (tls_) {
                // Until it would block: records read ahead are invisible to poll.
                ssize_t n = tls_->read_now(chunk, sizeof chunk);
                if (n > 0) {
                    if (!take(chunk, static_cast<size_t>(n)))
                        return false;
                    continue;
                }
                open = n == net::kWouldBlock;
                break;
            }
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n > 0) {
                if (!take(chunk, static_cast<size_t>(n)))
                    return false;
                if (static_cast<size_t>(n) < sizeof chunk)
                    break;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
        return open;
    }

    bool take(const uint8_t* bytes, size_t length)
    {
        return input_.feed(bytes, length, id_, owner_.options_.max_frame,
                           [this](MessagePtr message) { owner_.PostIncoming(std::move(message)); });
    }

    void wait_for_work()
    {
        bool pending;
        {
            std::lock_guard hold(lock_);
            pending = ready_ && sent_ < output_.size();
        }
        pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0},
                         {event_fd_, POLLIN, 0}};
        if (::poll(fds, 2, frame_time_left()) > 0 && (fds[1].revents & POLLIN))
            drain_event(event_fd_);
    }

    Transport& owner_;
    net::ConnectionCap::Slot slot_;
    net::Socket socket_;                      // a loopback peer's
    std::unique_ptr<net::TlsChannel> tls_;  // or one from another host (owns its socket)
    const int fd_;
    const int32_t id_;
    std::string principal_;  // under the lock
    bool ready_ = false;     // under the lock: the TLS handshake is done, writes may go
    const int event_fd_;
    std::thread thread_;
    std::atomic<bool> closing_{false};
    std::atomic<bool> stop_{false};

    std::mutex lock_;
    std::condition_variable replied_;
    bool awaiting_ = false;
    MessagePtr reply_;
    bool ended_ = false;

    // Under the lock.
    std::vector<uint8_t> output_;
    size_t sent_ = 0;
    // Connection thread only.
    FrameInput input_;
};

Transport::Transport(GatewayOptions options)
    : options_(std::move(options)), peer_check_(default_peer_check),
      event_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    cap_.set_most(options_.max_connections);
}

Transport::~Transport()
{
    if (active_transport() == this)
        set_active_transport(nullptr);
    stopping_.store(true);
    if (accept_running_) {
        signal_accept_thread();
        std::unique_lock hold(lock_);
        if (accept_end_.wait_for(hold, std::chrono::milliseconds(kThreadStopMs), [&] { return accept_ended_.load(); })) {
            hold.unlock();
            accept_thread_.join();
        } else {
            hold.unlock();
            accept_thread_.detach();
        }
    }
    std::lock_guard hold(lock_);
    for (MessagePtr& message : incoming_)
        return_gateway_message(std::move(message));
    incoming_.clear();
    incoming_size_.store(0);
    if (event_fd_ >= 0)
        ::close(event_fd_);
}

HRESULT Transport::Start(std::string* error)
{
    if (accept_running_)
        return S_OK;
    std::string why;
    if (!gate_.prepare(options_.address, &why)) {
        if (error)
            *error = why;
        return E_FAIL;
    }
    listener_ = net::tcp_listen(options_.address, options_.port, net::kListenBacklog, &why);
    if (!listener_) {
        if (error)
            *error = "port " + std::to_string(options_.port) + ": " + why;
        return E_FAIL;
    }
    set_non_blocking(listener_.fd());
    port_ = net::local_endpoint(listener_).port;
    accept_running_ = true;
    accept_thread_ = std::thread([this] { accept_loop(); });
    return S_OK;
}

void Transport::signal_accept_thread()
{
    signal_event(event_fd_);
}

void Transport::accept_loop()
{
    while (!stopping_.load()) {
        pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {event_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            drain_event(event_fd_);
        if (stopping_.load())
            break;
        // Connections already closed give their places back before a new one is counted.
        delete_closed();
        if (fds[0].revents & POLLIN)
            accept_one();
    }
    // Connections are stopped outside the lock: an ending connection thread takes it.
    std::vector<ConnectionPtr> all;
    {
        std::lock_guard hold(lock_);
        for (ConnectionPtr& c : table_)
            if (c)
                all.push_back(std::move(c));
        for (ConnectionPtr& c : closed_)
            all.push_back(std::move(c));
        table_.clear();
        closed_.clear();
    }
    for (ConnectionPtr& c : all)
        c->stop();
    all.clear();
    listener_.close();
    std::lock_guard hold(lock_);
    accept_ended_.store(true);
    accept_end_.notify_all();
}

// A reply it reads in place of its first call's: the gateway does not match replies to calls.
void Transport::refuse(const net::Socket& peer)
{
    RemoteCallMessage refusal;
    refusal.set_kind(RemoteCallKind::Reply);
    refusal.set_exception(kRemoteException, net::kTooManyConnections);
    if (failed(refusal.pack({rpc::WireProfile::Gateway, nullptr, 0})))
        return;
    const std::vector<uint8_t> frame = refusal.frame();
    net::send_all(peer, frame.data(), frame.size(), 1000);
    ::shutdown(peer.fd(), SHUT_WR);
}

void Transport::accept_one()
{
    for (;;) {
        int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        net::Socket peer(fd);
        net::ConnectionCap::Slot place = cap_.enter(peer, [fd] { ::shutdown(fd, SHUT_RDWR); });
        if (!place) {
            if (!net::ListenerGate::needs_tls(peer))
                refuse(peer);
            continue;
        }
        std::unique_ptr<net::TlsChannel> channel;
        std::string principal;
        if (net::ListenerGate::needs_tls(peer)) {
            // Its handshake runs on the connection's thread.
            channel = gate_.attach(std::move(peer));
            if (!channel)
                continue;
        } else if (peer_check_ && !peer_check_(peer, &principal)) {
            continue;  // closed unheard
        }
        // In the table before its thread can report it closed.
        std::lock_guard hold(lock_);
        auto connection =
            channel ? std::make_shared<Connection>(*this, std::move(place), std::move(channel), next_id_++)
                    : std::make_shared<Connection>(*this, std::move(place), std::move(peer), next_id_++, principal);
        auto free_slot = std::find(table_.begin(), table_.end(), nullptr);
        if (free_slot != table_.end())
            *free_slot = std::move(connection);
        else
            table_.push_back(std::move(connection));
    }
}

void Transport::delete_closed()
{
    std::vector<ConnectionPtr> done;
    {
        std::lock_guard hold(lock_);
        done.swap(closed_);
    }
    for (ConnectionPtr& c : done) {
        int32_t id = c->id();
        c->stop();
        c.reset();
        if (gone_)
            gone_(id);
    }
}

Transport::ConnectionPtr Transport::find_connection(int32_t id) const
{
    std::lock_guard hold(lock_);
    for (const ConnectionPtr& c : table_)
        if (c && c->id() == id)
            return c;
    return nullptr;
}

HRESULT Transport::Call(RemoteCallMessage* message, MessagePtr* reply)
{
    if (reply)
        reply->reset();
    if (!message)
        return RPC_E_CONNECTION_TERMINATED;
    HRESULT hr = message->pack({rpc::WireProfile::Gateway, objects_, message->connection_id()});
    if (failed(hr))
        return hr;
    ConnectionPtr connection = find_connection(message->connection_id());
    if (!connection)
        return RPC_E_DISCONNECTED;
    bool wants_reply = message->kind() == static_cast<int32_t>(RemoteCallKind::Call);
    if (wants_reply)
        connection->expect_reply();
    hr = connection->send_call(*message);
    if (!wants_reply || failed(hr))
        return hr;
    MessagePtr answer = connection->wait_reply();
    if (!answer)
        return RPC_E_DISCONNECTED;
    if (reply)
        *reply = std::move(answer);
    else
        return_gateway_message(std::move(answer));
    return hr;
}

MessagePtr Transport::TakeIncomingCall()
{
    std::lock_guard hold(lock_);
    if (incoming_.empty())
        return nullptr;
    MessagePtr message = std::move(incoming_.front());
    incoming_.pop_front();
    incoming_size_.store(incoming_.size(), std::memory_order_relaxed);
    return message;
}

bool Transport::wait_incoming()
{
    const std::chrono::microseconds spin = options_.call_spin;
    {
        std::lock_guard hold(lock_);
        if (!incoming_.empty() || spin.count() <= 0)
            return !incoming_.empty();
        main_watching_ = true;
    }
    // A client's next call usually comes within a network round trip: catching it here
    // spares both the wake hook and the main thread's sleep and wake-up.
    auto deadline = std::chrono::steady_clock::now() + spin;
    for (unsigned turn = 1;; ++turn) {
        if (incoming_size_.load(std::memory_order_acquire) > 0)
            break;
        if (turn % 64 == 0 && std::chrono::steady_clock::now() >= deadline)
            break;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // Under the lock, so that a call queued from now on raises the wake hook again.
    std::lock_guard hold(lock_);
    main_watching_ = false;
    return !incoming_.empty();
}

HRESULT Transport::SendReply(MessagePtr message)
{
    if (!message)
        return E_POINTER;
    ConnectionPtr connection = find_connection(message->connection_id());
    if (!connection) {
        return_gateway_message(std::move(message));
        return E_FAIL;
    }
    return connection->send_reply(std::move(message));
}

void Transport::PostIncoming(MessagePtr message)
{
    int32_t kind = message->kind();
    if (kind == static_cast<int32_t>(RemoteCallKind::Call) || kind == static_cast<int32_t>(RemoteCallKind::OneWay)) {
        bool watched;
        {
            std::lock_guard hold(lock_);
            incoming_.push_back(std::move(message));
            incoming_size_.store(incoming_.size(), std::memory_order_release);
            watched = main_watching_;
        }
        if (wake_ && !watched)
            wake_();
        return;
    }
    if (kind == static_cast<int32_t>(RemoteCallKind::Reply)) {
        ConnectionPtr connection = find_connection(message->connection_id());
        if (connection && connection->deliver_reply(message))
            return;
    }
    return_gateway_message(std::move(message));  // another kind, or a reply nobody waits for
}

void Transport::ConnectionClosed(int32_t connection_id)
{
    {
        std::lock_guard hold(lock_);
        for (ConnectionPtr& c : table_) {
            if (c && c->id() == connection_id) {
                closed_.push_back(std::move(c));
                c = nullptr;
                break;
            }
        }
    }
    signal_accept_thread();
}

HRESULT Transport::GetPrincipal(int32_t connection_id, std::string* principal)
{
    if (!principal)
        return E_POINTER;
    principal->clear();
    if (ConnectionPtr connection = find_connection(connection_id))
        *principal = connection->principal();
    return S_OK;
}

std::vector<int32_t> Transport::connection_ids() const
{
    std::lock_guard hold(lock_);
    std::vector<int32_t> ids;
    for (const ConnectionPtr& c : table_)
        if (c)
            ids.push_back(c->id());
    return ids;
}

size_t Transport::table_size() const
{
    std::lock_guard hold(lock_);
    return table_.size();
}

size_t Transport::incoming_count() const
{
    std::lock_guard hold(lock_);
    return incoming_.size();
}

}  // namespace vq::jobrelay
