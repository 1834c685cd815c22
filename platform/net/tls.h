// Calls between hosts go over TLS 1.3 with a certificate on both ends: a peer is who its
// certificate says (its subject), as long as our certification authority signed it and
// it is in date; a server's certificate must moreover name the host the client asked for.
// Any peer that fails this is refused with a line in the event log.
// The channel runs over one of our TCP sockets and keeps the same deadline rules.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <sys/types.h>

#include "platform/net/socket.h"

struct ssl_ctx_st;
struct ssl_st;

namespace vq::platform::net {

// Where the PEM files are named: values "CA", "Certificate" and "Key" of this key under
// HKEY_LOCAL_MACHINE.
inline constexpr const char* kTlsKey = "SOFTWARE\\Veltrane Quenbry\\Com\\Tls";

struct TlsFiles {
    std::filesystem::path ca;           // the authorities whose peers we trust
    std::filesystem::path certificate;  // ours, with any intermediate authorities after it
    std::filesystem::path key;          // our private key
};

// The files this host is configured with; false with *error naming what is missing.
bool tls_files_from_registry(TlsFiles* files, std::string* error);

enum class TlsRole { Client, Server };

// Our certificate, key and trusted authorities, loaded once and shared by the channels.
// A key file that others than its owner may read or write is refused.
class TlsContext {
public:
    static std::shared_ptr<TlsContext> create(const TlsFiles& files, TlsRole role, std::string* error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    TlsRole role() const { return role_; }
    ssl_ctx_st* native() const { return context_; }

private:
    TlsContext(ssl_ctx_st* context, TlsRole role) : context_(context), role_(role) {}
    ssl_ctx_st* context_;
    TlsRole role_;
};

// Where refusals go: the event log (source "ComTls") unless replaced; null restores it.
using TlsLogSink = std::function<void(const std::string& line)>;
void set_tls_refusal_log(TlsLogSink sink);
// One refusal line there (also for peers a service turns away after the handshake).
void log_tls_refusal(const std::string& line);

// read_now and write_now: nothing can move before the socket is ready.
inline constexpr ssize_t kWouldBlock = -3;

// One authenticated connection. Reads and writes may come from two threads at once.
class TlsChannel {
public:
    // The handshake over a connected socket as the context's role says, within timeout_ms.
    // Null with *error when it fails; a peer whose certificate fails is logged as refused.
    // With TLS 1.3 a client learns that the server refused its certificate only on its
    // first read, which then fails. A client checks that the server's certificate names
    // `server` (a host name or a numeric address); empty: the address it is connected to.
    static std::unique_ptr<TlsChannel> open(std::shared_ptr<TlsContext> context, Socket socket, int timeout_ms,
                                            std::string* error, const std::string& server = {});
    // The same in two steps, for a service whose socket must stay open (and can be shut
    // down from another thread) while the handshake runs: the channel owns the socket
    // from here on, whatever the handshake gives. Null only when TLS cannot be set up;
    // the socket is then still the caller's.
    static std::unique_ptr<TlsChannel> attach(std::shared_ptr<TlsContext> context, Socket&& socket,
                                              std::string* error, const std::string& server = {});
    // False with *error when it fails; the refusal is logged as by open.
    bool handshake(int timeout_ms, std::string* error);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The peer's certificate subject, one line ("CN=...,O=...").
    const std::string& principal() const { return principal_; }
    const Socket& socket() const { return socket_; }

    // As recv_some, recv_exact and send_all on a plain socket.
    ssize_t recv_some(void* buffer, size_t size, int timeout_ms = kWaitForever);
    bool recv_exact(void* buffer, size_t size, int timeout_ms = kWaitForever);
    bool send_all(const void* data, size_t size, int timeout_ms = kWaitForever);
    // One message in parts, sent as one: the records of all parts are gathered and leave
    // together, so the peer is woken once for it, not once a part.
    bool send_all(std::initializer_list<std::span<const uint8_t>> parts, int timeout_ms = kWaitForever);
    // For a channel its owner polls itself (the socket is non-blocking): what moved at once,
    // 0 at the peer's end (reads), -1 on failure or kWouldBlock. A write left at kWouldBlock
    // is repeated with the same bytes first (more may follow them). Read until kWouldBlock
    // before polling: records already taken off the socket are not seen by poll.
    ssize_t read_now(void* buffer, size_t size);
    ssize_t write_now(const void* data, size_t size);
    // Says goodbye to the peer (close_notify) without waiting for its answer.
    void close_notify();
    // Ends both directions of the socket: a thread waiting on the channel returns.
    void shutdown() const { socket_.shutdown(); }

private:
    TlsChannel(std::shared_ptr<TlsContext> context, Socket socket, ssl_st* ssl);
    // Runs one OpenSSL operation until it is done or the deadline passes; <0 on failure.
    template <typename Operation>
    int drive(Operation&& operation, int timeout_ms, bool* timed_out);

    std::shared_ptr<TlsContext> context_;
    Socket socket_;
    ssl_st* ssl_;
    std::mutex mutex_;  // OpenSSL's connection state is not shared between threads
    std::string principal_;
    std::string server_;  // the name a client's peer must carry
    // The last read took a whole record: more of a large message is likely on the socket
    // already, so the next read tries it before waiting.
    std::atomic<bool> reading_stream_{false};
};

}  // namespace vq::platform::net
