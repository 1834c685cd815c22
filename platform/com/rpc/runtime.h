// The inside of the cross-process layer shared by its files: connections, the export
// table, proxies and the threads that serve calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>
#include <thread>

#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/typed_proxy.h"
#include "platform/com/rpc/wire/frame_assembler.h"
#include "platform/com/rpc/wire/remote_call_message.h"
#include "platform/net/socket.h"
#include "platform/net/tls.h"

namespace vq::platform::rpc::detail {

// Flags word: the object name carries ";principal", the client the caller acts for, and
// after a line feed which of that principal's clients, when the caller names one.
inline constexpr int32_t kFlagOnBehalf = 0x2;
// The one-way call that tells a peer a client it was called for has gone; the object name
// is the client.
inline constexpr const char* kClientEndedMethod = "~ClientEnded";
// Runs the client-end listeners (stub.cpp, for a peer's kClientEndedMethod).
void client_ended(uint64_t connection, const std::string& client);
const std::string& on_behalf_principal();

// What a thread waits on for its replies; a single-threaded apartment also receives its
// incoming calls here.
struct Waiter {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> incoming;
    bool single_threaded = false;
    std::unique_ptr<MessageTarget> target;
};
std::shared_ptr<Waiter> this_waiter();
// Runs `task` in the apartment (null: the pool).
void run_in(const std::shared_ptr<Waiter>& apartment, std::function<void()> task);
// Runs a connection's reader on a thread of the readers' pool.
void run_reader(std::function<void()> task);
// One line of the connection log (set_connection_log).
void log_connection(const std::string& line);
// Whether a new peer `who` may connect: refused (and logged) while as many peers as the
// limit are connected.
bool admit_peer(const std::string& who);

struct Pending {
    std::shared_ptr<Waiter> waiter;
    void* proxy = nullptr;
    bool done = false;
    std::atomic<bool> ready{false};  // done, readable without the lock
    HRESULT failure = S_OK;
    std::unique_ptr<RemoteCallMessage> reply;
    // A shorter call timeout set while the call waits; under the waiter's lock.
    std::chrono::steady_clock::time_point hurry_by = std::chrono::steady_clock::time_point::max();
};

class Proxy;

// The uid a peer on another host is given: never ours, so it holds no local right.
inline constexpr uid_t kRemoteUid = static_cast<uid_t>(-1);

class Connection final : public std::enable_shared_from_this<Connection>, public WireObjects {
public:
    Connection(net::Socket socket, uid_t uid, pid_t pid);
    // A peer on another host, authenticated by its certificate; `host` is the name we
    // reached it by (empty for a peer that came to us).
    Connection(std::unique_ptr<net::TlsChannel> channel, std::string host);
    ~Connection();

    void start();
    // Reads until the end, or until a call to serve here: then another thread reads on.
    void read_loop();
    // Packs and sends `message`; false when the peer is gone.
    bool send(RemoteCallMessage& message);
    // A call and its reply; `timeout_ms` kWaitForever waits without limit.
    HRESULT call(RemoteCallMessage& message, Proxy* proxy, uint32_t timeout_ms,
                 std::unique_ptr<RemoteCallMessage>* reply);
    void fail_pending(Proxy* proxy);
    // The proxy's calls under way wait at most `timeout_ms` more.
    void hurry_pending(Proxy* proxy, uint32_t timeout_ms);
    // Ends the connection: the reader sees the end and cleans up.
    void kill();
    bool dead() const { return dead_.load(); }

    uid_t uid() const { return uid_; }
    bool remote() const { return tls_ != nullptr; }
    const std::string& host() const { return host_; }
    // The peer's user name.
    const std::string& user() const { return user_; }
    pid_t pid() const { return pid_; }
    uint64_t id() const { return id_; }
    std::string program() const;
    int64_t last_received() const { return last_received_.load(); }
    int64_t last_sent() const { return last_sent_.load(); }
    // When the frame being received began (clock_now), 0 between frames.
    int64_t frame_since() const { return frame_since_.load(); }
    // A few bytes would leave at once: the peer reads what it is sent.
    bool writable() const;
    // A peer that came to this process's listener.
    bool incoming() const { return incoming_; }
    void set_incoming() { incoming_ = true; }
    // When a call last went either way (clock_now); pings and greetings do not count.
    int64_t last_call() const { return last_call_.load(); }
    // Calls of ours waiting for their reply, or of the peer's being served.
    bool at_work() const;
    // Who the peer is, for the log.
    std::string describe() const;
    // The clients our calls on this connection were made for (OnBehalfOf): the peer is told
    // when one of them goes. `take_client` is true when the client was noted.
    void note_client(const std::string& client);
    bool take_client(const std::string& client);

    HRESULT export_object(IUnknown* object, VARTYPE vt, int32_t connection_id, ObjectRef* ref) override;
    HRESULT import_object(const ObjectRef& ref, int32_t connection_id, VARIANT* out) override;
    WireContext context() { return {WireProfile::Internal, this, 0}; }

private:
    void lost();
    // Serves a call on the reading thread; true when this thread still reads afterwards.
    bool serve_inline(const std::function<void()>& task);
    // Packs and writes `message`, holding write_lock_ meanwhile; false when it could not.
    bool write_packed(const RemoteCallMessage& message);
    // Caller holds write_lock_.
    bool write_frame(const RemoteCallMessage& message);
    // Sends every byte of `parts` on the local socket; false when the peer takes nothing
    // for 30 s or leaves more than the limit unread.
    bool send_parts(iovec* parts, int count, size_t frame);
    // Some bytes from the peer, waiting as long as it takes; 0 at the end or on failure.
    size_t receive(uint8_t* buffer, size_t size);
    void shutdown_transport();
    // A call of the multithreaded apartment comes back to be served by the caller.
    std::function<void()> handle(std::unique_ptr<RemoteCallMessage> message);

    net::Socket socket_;
    std::unique_ptr<net::TlsChannel> tls_;
    std::string host_;
    uid_t uid_;
    pid_t pid_;
    uint64_t id_;
    std::string user_;
    mutable std::mutex lock_;
    std::string program_;
    std::mutex write_lock_;
    std::map<int32_t, std::shared_ptr<Pending>> pending_;
    int32_t next_call_ = 1;
    std::atomic<bool> dead_{false};
    std::atomic<int64_t> last_received_;
    std::atomic<int64_t> last_sent_;
    std::atomic<int64_t> last_call_;
    std::atomic<int> serving_{0};
    bool incoming_ = false;
    // The server turned us away past its cap.
    std::atomic<bool> refused_{false};
    // Bytes of the frames given to send and not yet all written.
    std::atomic<size_t> waiting_output_{0};
    std::atomic<int64_t> frame_since_{0};
    // Only the one thread reading at a time touches it.
    FrameAssembler frames_;
    std::set<std::string> clients_;  // under lock_
};

// The connection to process `pid`, made when there is none.
HRESULT connection_to(pid_t pid, std::shared_ptr<Connection>* out);
// A live connection reached by the host name `host`, if any.
std::shared_ptr<Connection> connection_to_host(const std::string& host);
// Closes the TLS listener (shutdown).
void stop_remote_listening();
// Keeps a new connection and starts reading it.
void add_connection(std::shared_ptr<Connection> connection);
// Asks the peer of `connection` for a new object of `clsid`.
HRESULT create_on(Connection& connection, const CLSID& clsid, const IID& iid, void** object);
// The class an export serves for access checks: the class a peer created, or the class
// of the object whose call handed it out. Nothing for objects we passed out ourselves.
std::optional<CLSID> export_class(uint64_t id);
// The class of the call this thread serves, until its reply is sent.
extern thread_local std::optional<CLSID> t_serving_class;
// Serves one incoming call (stub.cpp); returns the reply to send, null for a one-way call.
std::unique_ptr<RemoteCallMessage> serve(Connection& connection, RemoteCallMessage& call);
// Drops `n` marshalled references of `connection` to export `id`.
void release_export(Connection& connection, uint64_t id, uint64_t n);
// The object a peer may call: one of our exports the connection holds.
ComPtr<IUnknown> find_export(Connection& connection, uint64_t id, std::shared_ptr<Waiter>* apartment);

// An IDispatch that stands for an object of another process.
class Proxy final : public IDispatch {
public:
    static constexpr IID iid = {0x7A3C51E0, 0x9D2B, 0x4C1E, {0x8F, 0x02, 0x5B, 0x61, 0x0C, 0xA4, 0x37, 0xD9}};

    Proxy(std::shared_ptr<Connection> connection, uint64_t id);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    // AddRef unless the last reference is already gone (the proxy is ending).
    bool try_add_ref();

    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& reserved, OLECHAR** names, uint32_t count, LCID locale, DISPID* ids) override;
    HRESULT Invoke(DISPID member, const IID& reserved, LCID locale, uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, uint32_t* arg_error) override;

    // A call on the object; the reply in *reply, its HRESULT returned (error information set).
    HRESULT call(RemoteCallMessage& message, std::unique_ptr<RemoteCallMessage>* reply);
    HRESULT call_slot(const IID& iid, uint16_t slot, VARIANT* args, uint32_t count);
    HRESULT call_method(const IID& iid, const MethodInfo& method, VARIANT* args);
    void disconnect();

    uint64_t id() const { return id_; }
    Connection* connection() const { return connection_.get(); }
    std::atomic<uint32_t> marshals{0};
    std::atomic<uint32_t> timeout_ms{kWaitForever};

private:
    ~Proxy() = default;
    HRESULT remote_query(const IID& iid);
    // The face answering `iid`, made on first use; null when no face is registered for it.
    IUnknown* typed_face(const IID& iid);
    // A slot call of `count` arguments; the reply's value i is moved into args[i] where
    // `output(i, value)` says it is an output.
    template <class IsOutput>
    HRESULT call_by_slot(const IID& iid, uint16_t slot, VARIANT* args, uint32_t count, IsOutput output);

    std::shared_ptr<Connection> connection_;
    uint64_t id_;
    std::string id_text_;  // the object's name on the wire
    std::atomic<uint32_t> refs_{0};
    std::atomic<bool> disconnected_{false};
    std::mutex lock_;
    std::map<std::string, HRESULT> answers_;
    std::map<std::string, std::unique_ptr<ProxyFaceBase>> faces_;
};

Proxy* as_proxy(IUnknown* object);

// The error reply of a failed call, with this thread's error information.
void set_failure(RemoteCallMessage& reply, HRESULT hr);
// The error a reply carries, set as this thread's error information.
HRESULT take_failure(const RemoteCallMessage& reply);

std::string user_name(uid_t uid);
std::string program_name();

}  // namespace vq::platform::rpc::detail
