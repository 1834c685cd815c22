// Connections, the listener, the export table and the keepalive.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <pwd.h>
#include <set>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/com/com_module.h"
#include "platform/com/rpc/runtime.h"
#include "platform/event_log.h"
#include "platform/net/connection_cap.h"
#include "platform/runtime_dir.h"

namespace vq::platform::rpc {
namespace detail {
namespace {

// What the incoming call this thread serves runs once its reply is written (after_reply).
thread_local std::vector<std::function<void(bool)>>* t_after_reply = nullptr;

// A peer may announce at most this much in one frame.
constexpr size_t kMaxFrame = 64u << 20;

// One local object that peers may call, keyed by id in Runtime::exports. An entry stays as long as
// at least one connection is in marshals. The identity pointer is raw because the references taken
// for those connections keep the object alive.
struct Export {
    IUnknown* identity = nullptr;
    std::optional<CLSID> clsid;
    // The number counts how often the object was sent over that connection and not yet given back.
    // However high it goes, it stands for a single COM reference.
    std::map<Connection*, uint64_t> marshals;  // each holder keeps one reference
    // Set when the exporting thread belongs to a single-threaded apartment; calls to the object
    // must then run there. Null means no particular thread is needed.
    std::shared_ptr<Waiter> apartment;
};

// Process-wide state. The first lock guards the connections, exports, proxies and listener setup;
// the clock and the end listeners have locks of their own, so reading the time or registering a
// listener does not contend with the tables.
struct Runtime {
    std::mutex lock;
    std::vector<std::shared_ptr<Connection>> connections;
    std::map<uint64_t, Export> exports;
    // The reverse of exports, by identity, so that an object sent twice keeps the id it got the
    // first time. Entries of both maps are added and removed together under the lock.
    std::map<IUnknown*, uint64_t> export_ids;
    // Ids start at 1 and are not reused, so 0, which is also what an unparsable object name turns
    // into, matches no object.
    uint64_t next_export = 1;
    // Proxies by connection and the peer's object id. The pointers own nothing: a proxy lives by
    // its users' references and is taken out by forget_proxy or when the connection is lost.
    std::map<std::pair<Connection*, uint64_t>, Proxy*> proxies;
    net::Socket listener;
    std::filesystem::path listen_path;
    std::thread accept_thread;
    bool keepalive_started = false;
    std::atomic<bool> stopping{false};
    std::mutex clock_lock;
    std::function<int64_t()> clock;
    std::atomic<bool> replaced_clock{false};  // read without the lock on every frame
    std::atomic<uint64_t> next_connection{1};
    std::mutex listeners_lock;
    std::vector<std::function<void(uint64_t)>> end_listeners;
    std::vector<std::function<void(uint64_t, const std::string&)>> client_end_listeners;
};

Runtime& runtime()
{
    static Runtime* r = new Runtime;  // lives to the process end: detached threads use it
    return *r;
}

int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A call the reading thread serves itself. Whoever first sets `replaced` decides: the
// serving thread, done, reads on; anyone else starts another reader.
struct InlineServe {
    // Keeps the connection alive for the reader that may be started from this record on another
    // thread.
    std::shared_ptr<Connection> connection;
    std::chrono::steady_clock::time_point since;
    std::atomic<bool> replaced{false};
};

// The call this thread is serving as a reader, or null. Connection::call looks here to learn that
// it is about to block a reader.
thread_local InlineServe* t_inline = nullptr;

// The exchange lets exactly one caller see false, so a call that both lasts long and calls out
// still gets one new reader, not two.
void replace_reader(InlineServe& serve)
{
    if (!serve.replaced.exchange(true))
        run_reader([c = serve.connection] { c->read_loop(); });
}

// Starts another reader for each connection whose reader has served one call for longer
// than a moment, so that the connection's other calls and pings are read meanwhile. It
// sleeps until the oldest call being served reaches that moment (a call added meanwhile is
// younger), and without any call until one comes: no wake-ups while calls are short.
class ReaderWatch {
public:
    static constexpr auto kServeLimit = std::chrono::microseconds(1000);

    // The watch thread starts with the first call. Since asleep_ changes under the same lock, a
    // call added here is either seen by the thread before it sleeps or wakes it.
    void add(InlineServe* serve)
    {
        std::lock_guard guard(lock_);
        serving_.push_back(serve);
        if (!started_) {
            started_ = true;
            std::thread([this] { run(); }).detach();
        }
        if (asleep_)
            wake_.notify_one();
    }
    // Must return before the InlineServe leaves the caller's stack. The watch thread follows these
    // pointers only while it holds the lock, so after this it cannot touch the record.
    void remove(InlineServe* serve)
    {
        std::lock_guard guard(lock_);
        std::erase(serving_, serve);
    }

private:
    // Holds the lock except while waiting. With calls begun at 0 and 0.4 ms it wakes at 1 ms,
    // replaces the reader of the first, and then sleeps until 1.4 ms for the second.
    void run()
    {
        std::unique_lock hold(lock_);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            for (InlineServe* serve : serving_)
                if (now - serve->since >= kServeLimit)
                    replace_reader(*serve);
            // Drops the calls just replaced and also those whose reader was replaced by
            // Connection::call, so that they no longer set the wake-up time.
            std::erase_if(serving_, [](InlineServe* serve) { return serve->replaced.load(); });
            if (serving_.empty()) {
                asleep_ = true;
                wake_.wait(hold, [this] { return !serving_.empty(); });
                asleep_ = false;
                continue;
            }
            auto oldest = serving_.front()->since;
            for (const InlineServe* serve : serving_)
                oldest = std::min(oldest, serve->since);
            // If the oldest call has ended by then, the wake-up finds nothing due and the next
            // round works out a new time.
            wake_.wait_until(hold, oldest + kServeLimit);
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::vector<InlineServe*> serving_;
    bool started_ = false;
    bool asleep_ = false;
};

ReaderWatch& reader_watch()
{
    static ReaderWatch* w = new ReaderWatch;  // its thread outlives static destruction
    return *w;
}

// The caller holds the runtime's lock, which guards the started flag. The new thread's first tick
// needs that lock too and so waits until the caller lets go.
void start_keepalive_locked(Runtime& r)
{
    if (r.keepalive_started)
        return;
    r.keepalive_started = true;
    std::thread([] {
        for (;;) {
            keepalive_tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    }).detach();
}

// Reads some bytes, waiting as long as it takes; 0 at the end or on failure.
size_t receive_some(int fd, uint8_t* buffer, size_t size)
{
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, 0);
        // A signal that interrupts the read is not the end of the stream; returning 0 here would
        // make the reader give up a live connection.
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

// The kernel supplies these values, so they do not depend on anything the peer says about itself.
bool peer_credentials(int fd, ucred* cred)
{
    socklen_t length = sizeof(*cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, cred, &length) == 0;
}

// The lock is held while the sink runs, which keeps lines from different threads apart. A sink
// must therefore not cause another line to be logged, as it would wait for itself.
struct ConnectionLog {
    std::mutex lock;
    std::function<void(const std::string&)> sink;
};

ConnectionLog& connection_log()
{
    static ConnectionLog* log = new ConnectionLog;  // written to by detached threads
    return *log;
}

// The socket's path, for its removal at the process's end: plain bytes, as the atexit
// handler may run while other threads still use the runtime.
char g_socket_path[sizeof(sockaddr_un::sun_path)];
pid_t g_socket_owner = 0;

void remove_socket_at_exit()
{
    // Not in a child that inherited the handler: the socket is its parent's.
    if (g_socket_owner == ::getpid() && g_socket_path[0])
        ::unlink(g_socket_path);
}

}  // namespace

void log_connection(const std::string& line)
{
    ConnectionLog& log = connection_log();
    std::lock_guard guard(log.lock);
    if (log.sink) {
        log.sink(line);
        return;
    }
    // Registered once, at the first line that finds no sink. If that registration fails it is not
    // tried again, and later lines without a sink are dropped.
    static std::unique_ptr<EventSource> source = EventSource::register_source("", "Com");
    if (!source)
        return;
    const char* strings[] = {line.c_str()};
    source->report(EVENTLOG_WARNING_TYPE, 0, 0, nullptr, strings, {});
}

// Decides whether one more peer fits, closing an idle one if need be. With a limit of 100 and 99
// open the newcomer is admitted at once; with 100 open one must give way or the newcomer is
// refused.
bool admit_peer(const std::string& who)
{
    Runtime& r = runtime();
    const size_t limit = connection_limits().max_connections;
    size_t open = 0;
    std::vector<std::shared_ptr<Connection>> candidates;
    {
        std::lock_guard guard(r.lock);
        // Dead connections stay in the table until their reader has cleaned up, so they are left
        // out of the count.
        for (const auto& c : r.connections)
            open += c->dead() ? 0 : 1;
        if (open < limit)
            return true;
        // Idle peers cannot lock us: the one that came to us and has called least lately
        // gives its place, unless it holds our objects or a call is under way.
        std::set<const Connection*> holders;
        for (const auto& [id, e] : r.exports)
            for (const auto& [holder, count] : e.marshals)
                holders.insert(holder);
        for (const auto& c : r.connections)
            if (c->incoming() && !c->dead() && !holders.count(c.get()))
                candidates.push_back(c);
    }
    // Chosen after the runtime's lock is released, because at_work takes the connection's own
    // lock. A connection in the middle of a frame, serving a call or waiting for a reply is passed
    // over.
    std::shared_ptr<Connection> idlest;
    for (const auto& c : candidates)
        if (c->frame_since() == 0 && !c->at_work() && (!idlest || c->last_call() < idlest->last_call()))
            idlest = c;
    if (idlest) {
        log_connection("COM connection of " + idlest->describe() + " closed: idle longest at the cap, for " + who);
        idlest->kill();
        return true;
    }
    log_connection("COM connection of " + who + " refused: " + std::to_string(open) +
                   " connections are open and at work, the most this process serves");
    return false;
}

// The class that export_object records for objects first exported while a call is served. The task
// built in Connection::handle restores the former value, so it does not leak into the thread's
// next call.
thread_local std::optional<CLSID> t_serving_class;

// The connection enters the table before its reader starts. The other way round, a reader that
// failed at once would run lost before the entry existed, and the dead connection would then be
// added for good.
void add_connection(std::shared_ptr<Connection> connection)
{
    Runtime& r = runtime();
    {
        std::lock_guard guard(r.lock);
        r.connections.push_back(connection);
        start_keepalive_locked(r);
    }
    // Outside the lock, since start sends a greeting and a slow peer could otherwise hold up
    // everyone who needs the tables.
    connection->start();
}

namespace {

// Said before the refused peer's socket closes: its calls fail as "busy", with the reason
// in its log, not as a server that went away.
void refuse_peer(const net::Socket& socket)
{
    auto refusal = take_message();
    refusal->set_kind(RemoteCallKind::OneWay);
    refusal->set_method_name("~Refused");
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_ansi(net::kTooManyConnections);
    refusal->add_argument(v);
    VariantClear(&v);
    // No Connection exists for this peer, so the message is packed with a context given here in
    // place of Connection::context.
    if (succeeded(refusal->pack({WireProfile::Internal, nullptr, 0}))) {
        const std::vector<uint8_t> frame = refusal->frame();
        net::send_all(socket, frame.data(), frame.size(), 1000);
        ::shutdown(socket.fd(), SHUT_WR);
    }
    return_message(std::move(refusal));
}

// Runs on its own thread until stopping is set. It reads the listener without the lock, which is
// why shutdown joins this thread before closing it.
void accept_loop()
{
    Runtime& r = runtime();
    while (!r.stopping.load()) {
        pollfd p{r.listener.fd(), POLLIN, 0};
        // The limit of 200 ms bounds how long shutdown waits for the loop to see the stopping
        // flag.
        int ready = ::poll(&p, 1, 200);
        if (ready <= 0)
            continue;
        int fd = ::accept4(r.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Owns the descriptor from here on, so each continue below also closes the connection.
        net::Socket socket(fd);
        ucred cred{};
        // Only processes of our own user may call us.
        if (!peer_credentials(fd, &cred) || cred.uid != ::getuid())
            continue;
        if (!admit_peer("process " + std::to_string(cred.pid))) {
            refuse_peer(socket);
            continue;
        }
        auto connection = std::make_shared<Connection>(std::move(socket), cred.uid, cred.pid);
        // Marked before it enters the table, because admit_peer gives up only incoming
        // connections; those this process opened itself are not closed for a newcomer.
        connection->set_incoming();
        add_connection(std::move(connection));
    }
}

}  // namespace

// Falls back to the number as text when the user has no entry, the lookup fails or the entry does
// not fit the buffer.
std::string user_name(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

// The file name of the running executable, or an empty string if the link cannot be read. Peers
// receive it in the greeting and show it in their log.
std::string program_name()
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.filename().string();
}

// A connection to a local process. The three times start at now, so the keepalive does not take a
// new connection for a silent one and admit_peer does not take it for the one idle longest.
Connection::Connection(net::Socket socket, uid_t uid, pid_t pid)
    : socket_(std::move(socket)),
      uid_(uid),
      pid_(pid),
      id_(runtime().next_connection++),
      user_(user_name(uid)),
      last_received_(clock_now()),
      last_sent_(clock_now()),
      last_call_(clock_now()),
      frames_(kMaxFrame)
{
}

// A connection to another host over TLS, with no local process behind it, hence pid 0. user_ is
// read from tls_, so tls_ has to stay declared before user_ in the class: members are initialized
// in that order.
Connection::Connection(std::unique_ptr<net::TlsChannel> channel, std::string host)
    : tls_(std::move(channel)),
      host_(std::move(host)),
      uid_(kRemoteUid),
      pid_(0),
      id_(runtime().next_connection++),
      user_(tls_->principal()),
      last_received_(clock_now()),
      last_sent_(clock_now()),
      last_call_(clock_now()),
      frames_(kMaxFrame)
{
}

Connection::~Connection() = default;

// Both transports report end and failure alike as 0, which leaves read_loop a single case for a
// finished connection.
size_t Connection::receive(uint8_t* buffer, size_t size)
{
    if (!tls_)
        return receive_some(socket_.fd(), buffer, size);
    ssize_t n = tls_->recv_some(buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void Connection::shutdown_transport()
{
    if (tls_)
        tls_->shutdown();
    else
        socket_.shutdown();
}

std::string Connection::program() const
{
    std::lock_guard guard(lock_);
    return program_;
}

// Calls program, which takes the connection's lock, so it must not be called with that lock held.
// A local peer reads like "process 4711 (editor)"; the part in brackets is missing until its
// greeting has arrived.
std::string Connection::describe() const
{
    std::string program = this->program();
    std::string who = remote() ? "peer " + user_ + (host_.empty() ? std::string() : " at " + host_)
                               : "process " + std::to_string(pid_);
    return program.empty() ? who : who + " (" + program + ")";
}

void Connection::note_client(const std::string& client)
{
    std::lock_guard guard(lock_);
    clients_.insert(client);
}

// Removing and testing are one step under the lock, so if two threads end the same client, one of
// them gets true and sends the notice.
bool Connection::take_client(const std::string& client)
{
    std::lock_guard guard(lock_);
    return clients_.erase(client) != 0;
}

// Asks without waiting whether the socket takes output now. Over TLS no question is put and the
// answer is yes.
bool Connection::writable() const
{
    if (tls_)
        return true;
    pollfd p{socket_.fd(), POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLOUT);
}

// Needs a shared_ptr owner already, because the reader shares ownership of the connection; it
// cannot be called from the constructor. The reader runs before the greeting is sent, so input is
// taken even while that write waits.
void Connection::start()
{
    run_reader([self = shared_from_this()] { self->read_loop(); });
    auto hello = take_message();
    hello->set_kind(RemoteCallKind::OneWay);
    hello->set_method_name("~Hello");
    VARIANT v;
    v.vt = VT_I4;
    v.lVal = 1;
    hello->add_argument(v);
    // Argument 1, counted from 0, is the one the receiving handle reads as the program's name;
    // moving it would break that.
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_ansi(program_name());
    hello->add_argument(v);
    VariantClear(&v);
    v.vt = VT_I4;
    v.lVal = ::getpid();
    hello->add_argument(v);
    send(*hello);
    return_message(std::move(hello));
}

// A message that cannot be packed has put nothing on the wire, so the connection lives on. A
// failed write may have left part of a frame behind, after which the peer could no longer find the
// next frame's start, so the connection is killed.
bool Connection::send(RemoteCallMessage& message)
{
    if (dead_.load())
        return false;
    if (failed(message.pack(context())))
        return false;
    if (!write_packed(message)) {
        kill();
        return false;
    }
    return true;
}

bool Connection::write_packed(const RemoteCallMessage& message)
{
    size_t frame = 4 + message.bytes().size();
    // Counted before waiting for the write lock, so that the thread now writing sees in send_parts
    // how much has piled up behind its frame.
    waiting_output_ += frame;
    bool written;
    {
        std::lock_guard guard(write_lock_);
        // Tested again under the lock, since the connection may have died while this thread waited
        // behind another writer.
        written = !dead_.load() && write_frame(message);
    }
    waiting_output_ -= frame;
    return written;
}

// Writes the parts completely or returns false, with 30 seconds for the whole frame. It changes
// the given array as it goes, so the caller cannot use the parts again. The caller holds the write
// lock, which keeps frames from mixing.
bool Connection::send_parts(iovec* parts, int count, size_t frame)
{
    // The socket is tried first and waited on only when full; while waiting, the output
    // the peer leaves unread is measured against the limit.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int fd = socket_.fd();
    while (count > 0) {
        msghdr header{};
        header.msg_iov = parts;
        header.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            int queued = 0;
            if (::ioctl(fd, SIOCOUTQ, &queued) != 0)
                queued = 0;
            // What the peer has not read and what waits behind this frame; this frame
            // itself may be as large as frames are.
            size_t unread = static_cast<size_t>(std::max(queued, 0)) + (waiting_output_.load() - frame);
            if (unread > connection_limits().max_unread_output) {
                log_connection("COM connection of " + describe() + " cut: " + std::to_string(unread) +
                               " bytes of its output are unread");
                return false;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, POLLOUT, 0};
            // Waits at most 100 ms at a time, so the unread output is measured again as other
            // threads add frames, even if the socket stays full.
            if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) < 0 && errno != EINTR)
                return false;
            continue;
        }
        auto sent = static_cast<size_t>(n);
        // Skips what was sent in full and moves into the part that was cut. With parts of 4 and
        // 100 bytes and 54 sent, the first is dropped and the second goes on at byte 50 with 50
        // left. An empty part is dropped as well.
        while (count > 0 && sent >= parts->iov_len) {
            sent -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + sent;
            parts->iov_len -= sent;
        }
    }
    return true;
}

// Called with the write lock held. The frame is a length of four bytes, high byte first, and then
// the body; the length does not count itself. A body of 300 bytes starts with 0, 0, 1, 44.
bool Connection::write_frame(const RemoteCallMessage& message)
{
    // The length and the packed bytes as they are, in one call where the socket takes them.
    auto bytes = message.bytes();
    uint32_t length = static_cast<uint32_t>(bytes.size());
    uint8_t head[4] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    if (tls_) {
        // The head in the first record with the start of the body (a small frame whole);
        // the rest of a large one as it stands, not copied; the records leave together.
        constexpr size_t kRecord = 16384;
        uint8_t start[kRecord];
        // The head takes 4 of the 16384 bytes. A body of 20000 puts 16380 bytes beside the head
        // and leaves 3620 for the second span; for a small body that span is empty.
        size_t first = std::min(bytes.size(), kRecord - sizeof head);
        std::memcpy(start, head, sizeof head);
        std::memcpy(start + sizeof head, bytes.data(), first);
        if (!tls_->send_all({std::span<const uint8_t>(start, sizeof head + first), bytes.subspan(first)}, 30000))
            return false;
    } else {
        // The cast is only for iovec's type, which has no const form; sendmsg reads the bytes and
        // does not change them.
        iovec parts[2] = {{head, sizeof head}, {const_cast<uint8_t*>(bytes.data()), bytes.size()}};
        if (!send_parts(parts, 2, sizeof head + bytes.size()))
            return false;
    }
    // Any frame counts as a sign of life to the peer, so a busy connection needs no pings.
    last_sent_ = clock_now();
    return true;
}

// Sends a call and blocks until its reply, a failure or the timeout. S_OK means that a reply came,
// not that the remote method succeeded; the caller still has to examine the reply, as create_on
// does. The reply pointer is set only in that case.
HRESULT Connection::call(RemoteCallMessage& message, Proxy* proxy, uint32_t timeout_ms,
                         std::unique_ptr<RemoteCallMessage>* reply)
{
    // A thread that reads a connection and calls out waits: another reads on meanwhile.
    if (t_inline)
        replace_reader(*t_inline);
    auto pending = std::make_shared<Pending>();
    pending->waiter = this_waiter();
    pending->proxy = proxy;
    int32_t id;
    {
        // Testing dead_ and adding the entry under one lock closes a gap: lost sets dead_ before
        // fail_pending takes this lock, so a call is either refused here or found and failed
        // there. It cannot be left waiting for good.
        std::lock_guard guard(lock_);
        if (dead_.load())
            return refused_.load() ? RPC_E_SERVERCALL_RETRYLATER : RPC_E_DISCONNECTED;
        id = next_call_++;
        // After 2147483646 comes 1, which keeps the counter from overflowing into negative ids.
        if (next_call_ == INT32_MAX)
            next_call_ = 1;
        // Entered before the message is written, as the reader may receive the reply before
        // write_packed returns.
        pending_[id] = pending;
    }
    last_call_ = clock_now();
    message.set_kind(RemoteCallKind::Call);
    message.set_call_id(id);
    HRESULT packed = message.pack(context());
    // Once the entry is gone, a late reply finds no match in handle and is dropped.
    auto forget = [&] {
        std::lock_guard guard(lock_);
        pending_.erase(id);
    };
    if (failed(packed)) {
        forget();
        return packed;
    }
    if (!write_packed(message)) {
        forget();
        kill();
        return RPC_E_DISCONNECTED;
    }
    Waiter& w = *pending->waiter;
    // A reply often comes within microseconds: a short spin spares the sleep and the wake.
    if (!w.single_threaded) {
        auto spin_end = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
        for (unsigned n = 1; !pending->ready.load(std::memory_order_acquire); ++n) {
            if (n % 8 == 0 && std::chrono::steady_clock::now() >= spin_end)
                break;
            std::this_thread::yield();
        }
    }
    auto deadline = timeout_ms == kWaitForever
                        ? std::chrono::steady_clock::time_point::max()
                        : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock hold(w.lock);
    // The done flag, the reply and the failure are read under the waiter's lock, whatever the spin
    // saw; ready was only a hint to stop spinning.
    while (!pending->done) {
        if (w.single_threaded && !w.incoming.empty()) {
            // A callback into this apartment while it waits: serve it here.
            auto task = std::move(w.incoming.front());
            w.incoming.pop_front();
            // The task is foreign code that may call out and wait on this same waiter, so the lock
            // cannot be held while it runs.
            hold.unlock();
            task();
            hold.lock();
            continue;
        }
        // Worked out anew each round, because hurry_pending may have moved hurry_by forward during
        // the wait. A wake-up counts as a timeout only if the current limit has really passed and
        // no reply has come.
        const auto until = std::min(deadline, pending->hurry_by);
        if (until == std::chrono::steady_clock::time_point::max()) {
            w.wake.wait(hold);
        } else if (w.wake.wait_until(hold, until) == std::cv_status::timeout && !pending->done &&
                   std::chrono::steady_clock::now() >= std::min(deadline, pending->hurry_by)) {
            // Released before forget takes the connection's lock; the two locks are not held
            // together anywhere here, so their order cannot cause a deadlock.
            hold.unlock();
            forget();
            return RPC_E_TIMEOUT;
        }
    }
    if (failed(pending->failure))
        return pending->failure;
    *reply = std::move(pending->reply);
    return S_OK;
}

// Ends the waiting calls of one proxy, or all of them when proxy is null. The entries leave the
// table first, so that no reply can complete them afterwards, and their callers are then woken
// under their own locks.
void Connection::fail_pending(Proxy* proxy)
{
    std::vector<std::shared_ptr<Pending>> failing;
    {
        std::lock_guard guard(lock_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (!proxy || it->second->proxy == proxy) {
                failing.push_back(it->second);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& p : failing) {
        std::lock_guard guard(p->waiter->lock);
        p->done = true;
        // After a refusal the callers are told to try again later, not that the server went away.
        p->failure = refused_.load() ? RPC_E_SERVERCALL_RETRYLATER : RPC_E_DISCONNECTED;
        p->ready.store(true, std::memory_order_release);
        p->waiter->wake.notify_all();
    }
}

// Shortens the wait of one proxy's calls but leaves them in the table, as their replies may still
// come in time. The earlier limit wins: after a hurry of 2000 ms, one of 10000 ms changes nothing.
void Connection::hurry_pending(Proxy* proxy, uint32_t timeout_ms)
{
    std::vector<std::shared_ptr<Pending>> hurried;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, pending] : pending_)
            if (pending->proxy == proxy)
                hurried.push_back(pending);
    }
    const auto by = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (auto& p : hurried) {
        std::lock_guard guard(p->waiter->lock);
        p->hurry_by = std::min(p->hurry_by, by);
        p->waiter->wake.notify_all();
    }
}

// True while a call from the peer is queued or being served here, or while a call of ours waits
// for its reply.
bool Connection::at_work() const
{
    if (serving_.load() > 0)
        return true;
    std::lock_guard guard(lock_);
    return !pending_.empty();
}

// Does no cleaning up. The shutdown ends the reader's wait, and the reader then runs lost, which
// fails the calls and clears the tables. It may thus be called from any thread and more than once.
void Connection::kill()
{
    dead_ = true;
    shutdown_transport();
}

// Handles all whole frames already buffered before it reads more. Several threads may run this
// loop for one connection in turn but not at once: a new reader starts only while the old one is
// inside a task, and the old one then returns without touching frames_.
void Connection::read_loop()
{
    for (;;) {
        bool broken = false;
        while (auto message = frames_.next(&broken)) {
            frame_since_ = 0;
            int32_t kind = message->kind();
            bool known = kind == static_cast<int32_t>(RemoteCallKind::Call) ||
                         kind == static_cast<int32_t>(RemoteCallKind::Reply) ||
                         kind == static_cast<int32_t>(RemoteCallKind::OneWay);
            if (!known || failed(message->unpack(context()))) {
                // Nothing of it can be trusted, not even its call id.
                return_message(std::move(message));
                lost();
                return;
            }
            // An empty task means that handle has dealt with the message or passed it to the
            // object's apartment.
            if (auto task = handle(std::move(message))) {
                // Served on this thread, so the call waits for no hand-over; another thread
                // reads on only when the call lasts or calls out.
                if (!serve_inline(task))
                    return;
            }
        }
        if (broken || dead_.load())
            break;
        // The keepalive cuts a frame that takes too long from its first byte.
        if (!frames_.in_frame())
            frame_since_ = 0;
        else if (frame_since_.load() == 0)
            frame_since_ = clock_now();
        if (!tls_ && !frames_.in_frame()) {
            // At work from the moment a frame knocks, before a byte of it is taken: never
            // closed for a newcomer half way.
            pollfd ready{socket_.fd(), POLLIN, 0};
            while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
            }
            frame_since_ = clock_now();
        }
        // One read may bring several small frames or just a piece of a large one; the inner loop
        // above sorts that out on the next round.
        auto room = frames_.space();
        size_t n = receive(room.data(), room.size());
        if (n == 0)
            break;
        last_received_ = clock_now();
        frames_.received(n);
    }
    lost();
}

// Runs the call on the reading thread and returns whether that thread may read on. False means
// that another reader has taken over, and the caller must leave the connection alone.
bool Connection::serve_inline(const std::function<void()>& task)
{
    InlineServe serve;
    serve.connection = shared_from_this();
    serve.since = std::chrono::steady_clock::now();
    InlineServe* outer = std::exchange(t_inline, &serve);
    reader_watch().add(&serve);
    task();
    // Before the final exchange and before serve leaves the stack, as the watch holds a plain
    // pointer to it.
    reader_watch().remove(&serve);
    t_inline = outer;
    // Claims the flag for this thread. If the watch or an outgoing call was first, true comes back
    // from the exchange and this thread stops reading.
    return !serve.replaced.exchange(true);
}

// Replies and control messages are finished here. For a call it builds the task that serves it and
// either queues that to the object's apartment or returns it for read_loop to run.
std::function<void()> Connection::handle(std::unique_ptr<RemoteCallMessage> message)
{
    int32_t kind = message->kind();
    if (kind == static_cast<int32_t>(RemoteCallKind::Reply)) {
        std::shared_ptr<Pending> pending;
        {
            std::lock_guard guard(lock_);
            auto it = pending_.find(message->call_id());
            if (it != pending_.end()) {
                pending = it->second;
                pending_.erase(it);
            }
        }
        // The call has timed out or was failed already, so nobody waits for this reply.
        if (!pending) {
            return_message(std::move(message));
            return {};
        }
        std::lock_guard guard(pending->waiter->lock);
        pending->reply = std::move(message);
        pending->done = true;
        pending->ready.store(true, std::memory_order_release);
        pending->waiter->wake.notify_all();
        return {};
    }
    // Refers into the message, so it may not be used once the message is returned or released.
    const std::string& method = message->method_name();
    // Its arrival has already renewed last_received_ in read_loop, and nothing more is needed.
    // Leaving before last_call_ is set keeps pings from making an idle peer look busy.
    if (method == "~Ping") {
        return_message(std::move(message));
        return {};
    }
    if (method == "~Hello") {
        std::lock_guard guard(lock_);
        program_ = message->argument_as_string(1);
        return_message(std::move(message));
        return {};
    }
    if (method == "~Refused") {
        // Remembered so that the calls failing when the peer closes report that the server is
        // busy.
        refused_ = true;
        log_connection("COM connection to " + describe() + " refused: " + message->argument_as_string(0));
        return_message(std::move(message));
        return {};
    }
    last_call_ = clock_now();
    // The object's apartment serves the call; calls to no object go to the pool.
    std::shared_ptr<Waiter> apartment;
    if (method.empty() || method == "~QueryInterface" || method == "~GetIDsOfNames" || method == "~Invoke") {
        uint64_t id = std::strtoull(message->object_name().c_str(), nullptr, 10);
        // Just the apartment is wanted here. For an id this peer does not hold it stays null, and
        // the task is then served on the reading thread.
        find_export(*this, id, &apartment);
    }
    // std::function needs a copyable closure, which a unique_ptr would prevent. The deleter hands
    // the message back when the last copy of the task is gone.
    std::shared_ptr<RemoteCallMessage> shared(message.release(), [](RemoteCallMessage* m) {
        return_message(std::unique_ptr<RemoteCallMessage>(m));
    });
    // Raised before the task is queued and lowered when it ends, so at_work also covers the time
    // it waits for its apartment.
    ++serving_;
    // The former thread-local values are saved because tasks can nest: a thread waiting in call
    // may serve a callback in the middle of another task.
    std::function<void()> task = [self = shared_from_this(), shared] {
        auto outer = t_serving_class;
        std::vector<std::function<void(bool)>> after;
        auto* outerAfter = std::exchange(t_after_reply, &after);
        auto reply = serve(*self, *shared);
        t_after_reply = outerAfter;
        bool written = false;
        if (reply) {
            written = self->send(*reply);
            return_message(std::move(reply));
        }
        // The callbacks run after the attempt to write the reply and learn whether it was written;
        // with no reply to send they get false.
        for (auto& done : after)
            done(written);
        t_serving_class = outer;
        --self->serving_;
    };
    if (!apartment)
        return task;
    run_in(apartment, std::move(task));
    return {};
}

// The reader's last act: it fails the waiting calls, gives up what the peer held and takes the
// connection out of the tables. dead_ must be set before fail_pending, or a call could slip in
// afterwards and wait for nothing.
void Connection::lost()
{
    dead_ = true;
    shutdown_transport();
    fail_pending(nullptr);
    Runtime& r = runtime();
    std::vector<IUnknown*> released;
    std::shared_ptr<Connection> self = shared_from_this();
    {
        std::lock_guard guard(r.lock);
        for (auto it = r.exports.begin(); it != r.exports.end();) {
            // One release for each object, even if it was sent many times, because the connection
            // held a single reference.
            if (it->second.marshals.erase(this)) {
                released.push_back(it->second.identity);
                if (it->second.marshals.empty()) {
                    r.export_ids.erase(it->second.identity);
                    it = r.exports.erase(it);
                    continue;
                }
            }
            ++it;
        }
        // Only the table entries go. The proxies belong to their users, whose further calls fail
        // because the connection is dead.
        for (auto it = r.proxies.begin(); it != r.proxies.end();)
            it = it->first.first == this ? r.proxies.erase(it) : std::next(it);
        std::erase(r.connections, self);
    }
    // The peer's references end on the pool, as its ~Release would have ended them.
    for (IUnknown* object : released)
        run_in(nullptr, [object] { object->Release(); });
    // A copy, so the listeners run without the lock and may register others themselves.
    auto listeners = [&r] {
        std::lock_guard guard(r.listeners_lock);
        return r.end_listeners;
    }();
    if (!listeners.empty())
        run_in(nullptr, [listeners = std::move(listeners), id = id_] {
            for (const auto& ended : listeners)
                ended(id);
        });
}


// Fills ref so that the peer can reach the object. A proxy for one of this peer's own objects goes
// back as the peer's id, so it gets the object itself and not a proxy to a proxy; a proxy of
// another connection is exported like any object.
HRESULT Connection::export_object(IUnknown* object, VARTYPE vt, int32_t, ObjectRef* ref)
{
    if (Proxy* proxy = as_proxy(object); proxy && proxy->connection() == this) {
        ref->object_id = proxy->id();
        ref->owner = true;
        return S_OK;
    }
    // COM gives the same IUnknown pointer whichever interface is asked, so this pointer can serve
    // as the key for the object.
    ComPtr<IUnknown> identity;
    HRESULT hr = object->QueryInterface(IID_IUnknown, identity.put_void());
    if (failed(hr))
        return hr;
    // Tested before the tables are touched, so a refusal leaves no entry behind.
    if (vt == VT_DISPATCH) {
        ComPtr<IDispatch> dispatch;
        if (failed(object->QueryInterface(IID_IDispatch, dispatch.put_void())))
            return E_NOINTERFACE;
    }
    Runtime& r = runtime();
    bool first = false;
    {
        std::lock_guard guard(r.lock);
        auto found = r.export_ids.find(identity.get());
        uint64_t id;
        if (found == r.export_ids.end()) {
            id = r.next_export++;
            r.export_ids[identity.get()] = id;
            Export& e = r.exports[id];
            e.identity = identity.get();
            auto w = this_waiter();
            if (w->single_threaded)
                e.apartment = w;
        } else {
            id = found->second;
        }
        Export& e = r.exports[id];
        if (!e.clsid)
            e.clsid = t_serving_class;
        uint64_t& count = e.marshals[this];
        // Sent three times, the object has count 3 but only the first time makes first true, so
        // one AddRef follows.
        first = count++ == 0;
        ref->object_id = id;
        ref->owner = false;
    }
    if (first)
        identity->AddRef();  // the connection's one reference
    // After the lock is released, as start_listening takes it too. Its failure does not fail the
    // export: this peer reaches the object over the present connection.
    start_listening();
    return S_OK;
}

// The counterpart of export_object: turns a received reference into a local pointer. When owner is
// set the id is from our own table, otherwise it is from the peer's and gets a proxy. On failure
// out stays empty.
HRESULT Connection::import_object(const ObjectRef& ref, int32_t, VARIANT* out)
{
    VariantInit(out);
    VARTYPE vt = ref.iid == IID_IDispatch ? VT_DISPATCH : VT_UNKNOWN;
    if (ref.owner) {
        // One of ours coming home: only an object this peer was given.
        ComPtr<IUnknown> object = find_export(*this, ref.object_id, nullptr);
        if (!object)
            return E_INVALIDARG;
        HRESULT hr = object->QueryInterface(ref.iid, reinterpret_cast<void**>(&out->punkVal));
        if (failed(hr))
            return hr;
        out->vt = vt;
        return S_OK;
    }
    Runtime& r = runtime();
    Proxy* proxy = nullptr;
    {
        std::lock_guard guard(r.lock);
        auto key = std::make_pair(this, ref.object_id);
        auto it = r.proxies.find(key);
        // try_add_ref fails for a proxy whose last reference is just going. A new proxy then takes
        // its place in the table.
        if (it != r.proxies.end() && it->second->try_add_ref()) {
            proxy = it->second;
        } else {
            proxy = new Proxy(shared_from_this(), ref.object_id);
            proxy->AddRef();
            r.proxies[key] = proxy;
        }
        // Grows with each reference received, as the peer's count for this connection grows with
        // each one sent.
        proxy->marshals++;
    }
    out->vt = vt;
    out->punkVal = proxy;  // the reference taken above
    return S_OK;
}

// Finds or opens the connection to a local process, whose socket is named after its pid. The peer
// must run as our own user here too, just as for incoming connections.
HRESULT connection_to(pid_t pid, std::shared_ptr<Connection>* out)
{
    Runtime& r = runtime();
    {
        std::lock_guard guard(r.lock);
        for (auto& c : r.connections) {
            if (c->pid() == pid && !c->dead()) {
                *out = c;
                return S_OK;
            }
        }
    }
    auto dir = runtime_subdir("com");
    if (dir.empty())
        return E_ACCESSDENIED;
    std::string path = (dir / (std::to_string(pid) + ".sock")).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its closing zero byte must both fit; a cut path would name another socket.
    if (path.size() >= sizeof address.sun_path)
        return E_INVALIDARG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    net::Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket || ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return RPC_E_DISCONNECTED;
    ucred cred{};
    if (!peer_credentials(socket.fd(), &cred) || cred.uid != ::getuid())
        return E_ACCESSDENIED;
    auto connection = std::make_shared<Connection>(std::move(socket), cred.uid, cred.pid);
    add_connection(connection);
    *out = connection;
    return S_OK;
}

// Compares the host as the text it was given, so two spellings of one host do not match. Opens
// nothing; null means there is no live connection.
std::shared_ptr<Connection> connection_to_host(const std::string& host)
{
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    for (auto& c : r.connections)
        if (c->remote() && !c->dead() && c->host() == host)
            return c;
    return nullptr;
}

// Empty both for an unknown id and for an object exported outside the serving of any class.
std::optional<CLSID> export_class(uint64_t id)
{
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    auto it = r.exports.find(id);
    return it == r.exports.end() ? std::nullopt : it->second.clsid;
}

// Returns an object only to a connection it was sent to; an id held by others is answered like an
// unknown one. The pointer is taken under the lock, while the entry still keeps the object alive.
ComPtr<IUnknown> find_export(Connection& connection, uint64_t id, std::shared_ptr<Waiter>* apartment)
{
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    auto it = r.exports.find(id);
    if (it == r.exports.end() || !it->second.marshals.count(&connection))
        return nullptr;
    if (apartment)
        *apartment = it->second.apartment;
    return ComPtr<IUnknown>(it->second.identity);
}

// Gives back n of the times the object was sent to this peer. From a count of 3, n = 2 leaves 1
// and keeps the object, while n = 5 counts as all 3 and ends the connection's reference.
void release_export(Connection& connection, uint64_t id, uint64_t n)
{
    Runtime& r = runtime();
    IUnknown* released = nullptr;
    {
        std::lock_guard guard(r.lock);
        auto it = r.exports.find(id);
        if (it == r.exports.end())
            return;
        auto held = it->second.marshals.find(&connection);
        if (held == it->second.marshals.end())
            return;
        held->second = n >= held->second ? 0 : held->second - n;
        if (held->second != 0)
            return;
        released = it->second.identity;
        it->second.marshals.erase(held);
        if (it->second.marshals.empty()) {
            r.export_ids.erase(released);
            r.exports.erase(it);
        }
    }
    // Outside the lock, because the object's destruction may run code that comes back to these
    // tables.
    released->Release();
}

void forget_proxy(Proxy* proxy)
{
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    // The pointer is compared because import_object may already have put a newer proxy under the
    // same key, which has to stay.
    auto it = r.proxies.find({proxy->connection(), proxy->id()});
    if (it != r.proxies.end() && it->second == proxy)
        r.proxies.erase(it);
}

void client_ended(uint64_t connection, const std::string& client)
{
    Runtime& r = runtime();
    auto listeners = [&r] {
        std::lock_guard guard(r.listeners_lock);
        return r.client_end_listeners;
    }();
    if (!listeners.empty())
        run_in(nullptr, [listeners = std::move(listeners), connection, client] {
            for (const auto& ended : listeners)
                ended(connection, client);
        });
}

}  // namespace detail

using namespace detail;

// An empty function brings back the steady clock. The flag lets clock_now skip the lock as long as
// no clock is set.
void set_clock(std::function<int64_t()> now_ms)
{
    Runtime& r = runtime();
    std::lock_guard guard(r.clock_lock);
    r.clock = std::move(now_ms);
    r.replaced_clock = static_cast<bool>(r.clock);
}

int64_t clock_now()
{
    Runtime& r = runtime();
    if (!r.replaced_clock.load())
        return steady_ms();
    std::lock_guard guard(r.clock_lock);
    // Tested again, since the clock may have been removed between the flag and the lock. It runs
    // under clock_lock and so must not call clock_now or set_clock itself.
    return r.clock ? r.clock() : steady_ms();
}

// An empty function sends the lines to the event log again.
void set_connection_log(std::function<void(const std::string&)> log)
{
    ConnectionLog& l = connection_log();
    std::lock_guard guard(l.lock);
    l.sink = std::move(log);
}

// A listener stays registered until the process ends, so whatever it refers to must live as long.
// It runs on the pool, after the connection has left the tables.
void add_connection_end_listener(std::function<void(uint64_t)> ended)
{
    Runtime& r = runtime();
    std::lock_guard guard(r.listeners_lock);
    r.end_listeners.push_back(std::move(ended));
}

void add_client_end_listener(std::function<void(uint64_t connection, const std::string& client)> ended)
{
    Runtime& r = runtime();
    std::lock_guard guard(r.listeners_lock);
    r.client_end_listeners.push_back(std::move(ended));
}

// Tells the peers for which this client was noted that it has ended. Works on a copy of the list,
// since sending may block and must not hold the runtime's lock.
void end_on_behalf_client(const std::string& client)
{
    Runtime& r = runtime();
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard guard(r.lock);
        connections = r.connections;
    }
    for (const auto& connection : connections) {
        if (!connection->take_client(client) || connection->dead())
            continue;
        auto message = take_message();
        message->set_kind(RemoteCallKind::OneWay);
        message->set_method_name(kClientEndedMethod);
        message->set_object_name(client);
        connection->send(*message);
        return_message(std::move(message));
    }
}

// One round over all connections: it cuts those with an overdue frame or a silent peer and pings
// those that have sent nothing for a while.
void keepalive_tick()
{
    Runtime& r = runtime();
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard guard(r.lock);
        connections = r.connections;
    }
    int64_t now = clock_now();
    int64_t frame_deadline = connection_limits().frame_deadline_ms;
    for (auto& c : connections) {
        if (c->dead())
            continue;
        int64_t since = c->frame_since();
        // Zero means that no frame is under way. With a deadline of 10000 ms, a frame begun at
        // 5000 is overdue from 15000 on.
        bool overdue = since != 0 && now - since >= frame_deadline;
        if (overdue)
            log_connection("COM connection of " + c->describe() + " cut: a frame was not whole within " +
                           std::to_string(frame_deadline) + " ms");
        if (overdue || now - c->last_received() >= kDeadAfterMs) {
            c->kill();
            c->fail_pending(nullptr);  // at once, before the reader has noticed
            continue;
        }
        // A peer that reads nothing gets no ping: the keepalive never waits on one.
        if (now - c->last_sent() >= kPingIntervalMs && c->writable()) {
            auto ping = take_message();
            ping->set_kind(RemoteCallKind::OneWay);
            ping->set_method_name("~Ping");
            c->send(*ping);
            return_message(std::move(ping));
        }
    }
}

// May be called repeatedly: with a listener in place it returns at once. The lock is held
// throughout, so two threads cannot both bind the socket.
HRESULT start_listening()
{
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    if (r.listener)
        return S_OK;
    uint32_t error = 0;
    auto dir = runtime_subdir("com", &error);
    if (dir.empty())
        return E_ACCESSDENIED;
    auto path = dir / (std::to_string(::getpid()) + ".sock");
    std::error_code ec;
    std::filesystem::remove(path, ec);  // a socket left by a process of our pid before
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return E_INVALIDARG;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    net::Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The system's error number goes into the low half of the result: 98 gives 0x80070062.
    if (!socket || ::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.fd(), 64) != 0)
        return make_hresult(0x80070000u | static_cast<uint32_t>(errno & 0xFFFF));
    r.listener = std::move(socket);
    r.listen_path = path;
    std::memcpy(g_socket_path, text.c_str(), text.size() + 1);
    // The static registers the exit handler once, even if listening is stopped and started again.
    static const bool removal = (std::atexit(remove_socket_at_exit), true);
    (void)removal;
    g_socket_owner = ::getpid();
    // The listener is stored and this flag cleared before the thread starts, since accept_loop
    // reads both at once and takes no lock.
    r.stopping = false;
    r.accept_thread = std::thread(accept_loop);
    start_keepalive_locked(r);
    return S_OK;
}

// Empty before listening has begun and after shutdown.
std::string listening_path()
{
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    return r.listen_path.string();
}

size_t export_count()
{
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    return r.exports.size();
}

// Includes connections that are dead but not yet removed by their reader.
size_t connection_count()
{
    Runtime& r = runtime();
    std::lock_guard guard(r.lock);
    return r.connections.size();
}

namespace detail {

// Asks the peer to create an object and waits without a time limit. The request goes back to the
// pool whatever the outcome.
HRESULT create_on(Connection& connection, const CLSID& clsid, const IID& iid, void** object)
{
    auto message = take_message();
    message->set_method_name("~CreateInstance");
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_ansi(guid_to_string(clsid));
    message->add_argument(v);
    VariantClear(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstr_from_ansi(guid_to_string(iid));
    message->add_argument(v);
    VariantClear(&v);
    std::unique_ptr<RemoteCallMessage> reply;
    HRESULT hr = connection.call(*message, nullptr, kWaitForever, &reply);
    return_message(std::move(message));
    if (failed(hr))
        return hr;
    hr = take_failure(*reply);
    if (succeeded(hr)) {
        const VARIANT& result = reply->result();
        // The reply owns its result, so the caller gets a reference of its own through
        // QueryInterface before the reply is returned. A reply without an object counts as a
        // failure.
        if ((result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal)
            hr = result.punkVal->QueryInterface(iid, object);
        else
            hr = E_UNEXPECTED;
    }
    return_message(std::move(reply));
    return hr;
}

}  // namespace detail

HRESULT remote_create_instance(pid_t pid, const CLSID& clsid, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    std::shared_ptr<Connection> connection;
    HRESULT hr = connection_to(pid, &connection);
    if (failed(hr))
        return hr;
    return create_on(*connection, clsid, iid, object);
}

void shutdown()
{
    Runtime& r = runtime();
    std::vector<std::shared_ptr<Connection>> connections;
    std::thread accept;
    {
        std::lock_guard guard(r.lock);
        connections = r.connections;
        r.stopping = true;
        // Moved out so that it can be joined without the lock: the accept thread takes that lock
        // for each new peer, and joining under it could deadlock.
        accept = std::move(r.accept_thread);
    }
    if (accept.joinable())
        accept.join();
    stop_remote_listening();
    {
        std::lock_guard guard(r.lock);
        if (!r.listen_path.empty()) {
            std::error_code ec;
            std::filesystem::remove(r.listen_path, ec);
        }
        // Turns the exit handler into a no-op, as the socket has already been removed here.
        g_socket_path[0] = 0;
        r.listener.close();
        r.listen_path.clear();
        r.stopping = false;
    }
    // Each reader then cleans up on its own thread, so connections and exports may still be
    // counted for a moment after this returns.
    for (auto& c : connections)
        c->kill();
}

// While a call is served, done waits until its reply has been dealt with. Outside of one there is
// no reply to wait for, so it runs at once and is told true.
void after_reply(std::function<void(bool written)> done)
{
    if (detail::t_after_reply)
        detail::t_after_reply->push_back(std::move(done));
    else
        done(true);
}

}  // namespace vq::platform::rpc
