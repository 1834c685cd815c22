// Calls between processes of one user: each exporting process listens on
// <runtime dir>/com/<pid>.sock; objects travel as "Ref" values of the internal profile
// and are called through proxies here and stubs there.
//
// Rules this layer keeps:
// - the exporter holds one reference per (connection, object) while the peer holds any
//   marshalled reference; ~Release(n) or the connection's end lets it go;
// - one proxy per (connection, object id), so identity through IUnknown holds, and a
//   reference sent back to its owner arrives as the original pointer; it answers
//   IUnknown, IDispatch and each interface with a registered face (typed_proxy.h);
// - a connection silent for 30 s (by the injectable clock) is dead: its pending calls
//   fail with RPC_E_DISCONNECTED at once and the peer's references are released;
// - incoming calls for objects of a single-threaded apartment run on its thread (posted
//   to its message target, or served while that thread waits for a reply); all others
//   run on a pool that grows to 64 threads, then queues; idle pool threads end;
// - what a peer can make this process hold is bounded (ConnectionLimits): a frame's
//   memory grows with the bytes that came, not with the length announced, and a frame
//   must be whole within a deadline; peers past a number are refused, and a peer that
//   leaves its output unread past a size is cut.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/message_target.h"

namespace vq::platform::rpc {

inline constexpr int64_t kPingIntervalMs = 10000;
inline constexpr int64_t kDeadAfterMs = 30000;
inline constexpr int kMaxPoolThreads = 64;
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// The bounds on the peers of this process. Refused and cut peers are logged.
struct ConnectionLimits {
    int64_t frame_deadline_ms = 30000;           // from a frame's first byte to its last
    size_t max_connections = 256;                // peers past this many are refused
    size_t max_unread_output = size_t(4) << 20;  // output waiting for a peer beyond the frame it reads
    int64_t idle_thread_ms = 10000;              // a pool thread without work this long ends
};
void set_connection_limits(const ConnectionLimits& limits);
ConnectionLimits connection_limits();
// Where those lines go: the event log (source "Com") unless replaced; an empty function
// restores it.
void set_connection_log(std::function<void(const std::string& line)> log);

// Milliseconds of the clock the keepalive reads; a test replaces it (an empty function
// restores the steady clock).
void set_clock(std::function<int64_t()> now_ms);
int64_t clock_now();
// Sends the pings that are due and ends the silent connections. A background thread
// calls it four times a second; tests may call it too.
void keepalive_tick();

// Interfaces whose calls are served by slot: stubs find their methods here, whether or not
// a type library describes them. A static object of the program, like the library itself.
void register_remote_interface(const InterfaceInfo& info);
const InterfaceInfo* find_remote_interface(const IID& iid);

// Authentication levels as callers name them.
inline constexpr uint32_t kAuthnLevelNone = 1;
inline constexpr uint32_t kAuthnLevelPacket = 4;

// CoInitializeSecurity: the level is recorded; locally any level admits same-uid peers only.
// Remotely every call goes over TLS with certificates both ways; a process at "none"
// serves no remote peer (start_remote_listening refuses).
HRESULT co_initialize_security(uint32_t authentication_level, uint32_t impersonation_level);
std::optional<uint32_t> security_level();

// Starts listening at <runtime dir>/com/<pid>.sock (done by the first export too).
HRESULT start_listening();
std::string listening_path();

// The peer of the incoming call this thread runs, and on whose behalf it calls.
struct CallContext {
    uid_t uid = 0;
    pid_t pid = 0;
    std::string program;
    std::string principal;  // the peer's user name or certificate subject, or the principal it calls for
    bool remote = false;     // the peer is on another host (TLS)
    bool forwarded = false;  // `principal` is the one a local peer calls for
    std::string client;      // with `forwarded`: which of that principal's clients, when the peer names it
    uint64_t connection = 0; // the connection it came by; never reused in the process
};
// Null outside an incoming call.
const CallContext* current_call_context();

// Inside an incoming call: runs `done` on the serving thread once the call's reply has been
// written whole to the peer's socket (true), or could not be (false: the connection ended,
// or the call wants no reply). Outside one, at once with true: a caller in this process has
// the answer as the call returns.
void after_reply(std::function<void(bool written)> done);

// Calls `ended` on the pool with a connection's id (CallContext::connection) once that
// connection has ended (its peer closed or exited, or was silent too long) and the peer's
// references are released. For the process's lifetime.
void add_connection_end_listener(std::function<void(uint64_t connection)> ended);

// Outgoing calls of this thread state that they are made for `principal` (a gateway
// client's) and, when given, for `client` among the many one principal may stand for (a
// gateway connection; no line feed in either); the callee refuses it unless the caller is a
// same-uid local peer. Ends with the guard.
class OnBehalfOf {
public:
    explicit OnBehalfOf(std::string principal, std::string client = {});
    ~OnBehalfOf();
    OnBehalfOf(const OnBehalfOf&) = delete;
    OnBehalfOf& operator=(const OnBehalfOf&) = delete;

private:
    std::string previous_;
    std::string previous_client_;
};

// Tells every peer this process called for `client` (OnBehalfOf) that the client has gone,
// so that what the peer keeps for it is given back.
void end_on_behalf_client(const std::string& client);
// Calls `ended` on the pool with the connection of a same-uid local peer and a client it
// called for, once that peer says the client has gone. For the process's lifetime.
void add_client_end_listener(std::function<void(uint64_t connection, const std::string& client)> ended);

// The proxy side. Each takes any interface pointer; E_INVALIDARG when it is no proxy.
// A call under way waits at most `milliseconds` more from now; a longer timeout leaves it
// as it was.
HRESULT set_call_timeout(IUnknown* proxy, uint32_t milliseconds);
// Fails the proxy's pending calls and every later one with RPC_E_DISCONNECTED.
HRESULT disconnect(IUnknown* proxy);
bool is_proxy(IUnknown* object);
// Calls method `slot` of interface `iid` on the remote object: `args` in declaration
// order as the interface's InterfaceInfo lists them; outputs come back into them.
HRESULT call_slot(IUnknown* proxy, const IID& iid, uint16_t slot, VARIANT* args, uint32_t count);
// The pid of the process that owns a proxied object.
pid_t proxy_owner_pid(IUnknown* proxy);

// The hosts table: HKLM\<kHostsKey>\<host> names "address[:port]" (the value <host> of
// the key, or the default value of a key <host>); the port is kDefaultRemotePort unless given.
inline constexpr const char* kHostsKey = "SOFTWARE\\Veltrane Quenbry\\Com\\Hosts";
inline constexpr uint16_t kDefaultRemotePort = 1400;
HRESULT resolve_host(const std::string& host, std::string* address, uint16_t* port);

// Serves peers of other hosts on address:port over TLS (files from the registry, see
// platform/net/tls.h); port 0 takes a free one. The port listened on in *bound.
HRESULT start_remote_listening(const std::string& address, uint16_t port, uint16_t* bound = nullptr);
// Connects (once) to `host` from the hosts table over TLS and asks for a new object of
// `clsid` there; the peer must be running already. E_ACCESSDENIED when its access list
// refuses us; RPC_E_DISCONNECTED when it cannot be reached or its certificate fails.
HRESULT remote_create_instance_on_host(const std::string& host, const CLSID& clsid, const IID& iid, void** object);

// Connects (once) to the process `pid` and asks it for a new object of `clsid`.
HRESULT remote_create_instance(pid_t pid, const CLSID& clsid, const IID& iid, void** object);

// How many objects peers hold references to, and how many connections are open.
size_t export_count();
size_t connection_count();

// Makes the calling thread a single-threaded apartment whose incoming calls are posted to
// `loop` (the thread must own it). Ends with the object.
class SingleThreadedApartment {
public:
    explicit SingleThreadedApartment(MessageLoop& loop);
    ~SingleThreadedApartment();
    SingleThreadedApartment(const SingleThreadedApartment&) = delete;
    SingleThreadedApartment& operator=(const SingleThreadedApartment&) = delete;

private:
    struct Impl;
    Impl* impl_;
};

// Closes every connection and the listener (process end, tests).
void shutdown();

}  // namespace vq::platform::rpc
