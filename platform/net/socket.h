// TCP sockets for the network services: an owning socket, listen, accept and connect,
// and reads and writes that wait at most a given time (poll), so no thread is ever
// stuck on a silent peer past the deadline its caller chose.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

namespace vq::platform::net {

inline constexpr int kWaitForever = -1;
// The listeners' backlog: the system's own, so a burst of peers is not turned away by the
// kernel before the service sees them.
inline constexpr int kListenBacklog = SOMAXCONN;

// Milliseconds left until a deadline; kWaitForever stays forever.
class Deadline {
public:
    explicit Deadline(int timeout_ms)
        : forever_(timeout_ms < 0),
          end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms))
    {
    }
    int left() const
    {
        if (forever_)
            return -1;
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now()).count();
        return rest > 0 ? static_cast<int>(rest) : 0;
    }
    bool passed() const { return left() == 0; }

private:
    bool forever_;
    std::chrono::steady_clock::time_point end_;
};

// Owns one socket descriptor; closes it when destroyed.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release();
    void close();
    // Ends both directions; a thread blocked on this socket returns. The descriptor stays
    // open until close, so it cannot be reused under that thread.
    void shutdown() const;

private:
    int fd_ = -1;
};

// A bound address in text form ("127.0.0.1", "::1") and port.
struct Endpoint {
    std::string address;
    uint16_t port = 0;
    int family = 0;
};

// Listens on address:port (port 0: any free port) with the given backlog. On failure the
// socket is invalid and *error (when given) says why.
Socket tcp_listen(const std::string& address, uint16_t port, int backlog, std::string* error = nullptr);
// Waits up to timeout_ms for a connection; invalid on time-out or error (errno tells).
Socket tcp_accept(const Socket& listener, int timeout_ms = kWaitForever);
// Connects within timeout_ms; invalid on failure.
Socket tcp_connect(const std::string& address, uint16_t port, int timeout_ms = 5000);

Endpoint local_endpoint(const Socket& socket);
Endpoint peer_endpoint(const Socket& socket);

inline constexpr ssize_t kTimedOut = -2;
// One receive of up to size bytes within timeout_ms: the bytes read, 0 at the peer's end,
// -1 on error, kTimedOut when nothing came in time. Interrupted calls are repeated.
ssize_t recv_some(const Socket& socket, void* buffer, size_t size, int timeout_ms = kWaitForever);
// Exactly size bytes: true when all came; false at the end, on error or on time-out
// (the deadline covers the whole read).
bool recv_exact(const Socket& socket, void* buffer, size_t size, int timeout_ms = kWaitForever);
// Every byte, or false (the peer gone, or no progress within timeout_ms).
bool send_all(const Socket& socket, const void* data, size_t size, int timeout_ms = kWaitForever);

}  // namespace vq::platform::net
