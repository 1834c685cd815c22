/*
 * Opens, accepts and connects TCP sockets and moves bytes over them within time limits. resolve
 * turns a numeric address into the form the system calls take, and wait_for polls before
 * accepting, receiving or sending, and while a connect is under way. recv_exact and send_all
 * repeat partial transfers against a single Deadline, so the limit covers the whole transfer and
 * not each piece. A failed listen, accept or connect gives an empty Socket.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

namespace vq::platform::net {

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this check a move onto itself would close the descriptor and keep -1.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

// Gives the descriptor up without closing it: the caller has to close it from then on. An empty
// socket gives -1.
int Socket::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void Socket::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Ends both directions but keeps the descriptor, so a thread waiting on the connection wakes up
// while the number cannot yet be reused for something else.
void Socket::shutdown() const
{
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

namespace {

bool resolve(const std::string& address, uint16_t port, bool passive, sockaddr_storage& out, socklen_t& length)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    // Numeric only, so no name server is ever asked. An empty address goes in as null, which means
    // all interfaces when passive and the loopback otherwise.
    if (!address.empty())
        hints.ai_flags |= AI_NUMERICHOST;
    addrinfo* result = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &result) != 0 || !result)
        return false;
    std::memcpy(&out, result->ai_addr, result->ai_addrlen);
    length = result->ai_addrlen;
    ::freeaddrinfo(result);
    return true;
}

Endpoint to_endpoint(const sockaddr_storage& address)
{
    Endpoint endpoint;
    endpoint.family = address.ss_family;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        endpoint.port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        endpoint.port = ntohs(in6.sin6_port);
    }
    // For a family other than IPv4 and IPv6 the text stays empty and the port is not set.
    endpoint.address = text;
    return endpoint;
}

// 1 ready, 0 timed out, -1 error.
int wait_for(int fd, short events, int timeout_ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // A hangup or socket error also counts as ready; the recv or send that follows reports it.
        return n == 0 ? 0 : 1;
    }
}

}  // namespace

Socket tcp_listen(const std::string& address, uint16_t port, int backlog, std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return Socket();
    };
    sockaddr_storage where{};
    socklen_t length = 0;
    if (!resolve(address, port, true, where, length)) {
        // getaddrinfo reports through its own codes, so errno is set here for the text that fail
        // builds.
        errno = EINVAL;
        return fail(("not a numeric address \"" + address + "\"").c_str());
    }
    Socket socket(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return fail("socket");
    // Lets a restarted service bind its port while old connections on it are still in TIME_WAIT.
    int on = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&where), length) != 0)
        return fail("bind");
    if (::listen(socket.fd(), backlog) != 0)
        return fail("listen");
    return socket;
}

Socket tcp_accept(const Socket& listener, int timeout_ms)
{
    // A timeout and an error both give an empty Socket.
    if (wait_for(listener.fd(), POLLIN, timeout_ms) <= 0)
        return Socket();
    Socket accepted(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (accepted) {
        // Turns off Nagle's algorithm, so small messages go out without waiting for earlier ones
        // to be acknowledged.
        int on = 1;
        ::setsockopt(accepted.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return accepted;
}

Socket tcp_connect(const std::string& address, uint16_t port, int timeout_ms)
{
    sockaddr_storage where{};
    socklen_t length = 0;
    if (!resolve(address, port, false, where, length))
        return Socket();
    // Non-blocking, so that connect returns at once and the poll below can apply the timeout.
    Socket socket(::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return Socket();
    if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&where), length) != 0) {
        if (errno != EINPROGRESS || wait_for(socket.fd(), POLLOUT, timeout_ms) <= 0)
            return Socket();
        // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded, and
        // its code is left in errno for the caller.
        int problem = 0;
        socklen_t size = sizeof problem;
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &problem, &size) != 0 || problem != 0) {
            errno = problem;
            return Socket();
        }
    }
    // Back to blocking mode, which was needed only for the timed connect.
    int flags = ::fcntl(socket.fd(), F_GETFL);
    ::fcntl(socket.fd(), F_SETFL, flags & ~O_NONBLOCK);
    int on = 1;
    ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

Endpoint local_endpoint(const Socket& socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return to_endpoint(address);
}

Endpoint peer_endpoint(const Socket& socket)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return to_endpoint(address);
}

// Gives the number of bytes read, which may be fewer than size, 0 when the peer has closed its
// side, kTimedOut when nothing came in time, or -1 on an error.
ssize_t recv_some(const Socket& socket, void* buffer, size_t size, int timeout_ms)
{
    int ready = wait_for(socket.fd(), POLLIN, timeout_ms);
    if (ready == 0)
        return kTimedOut;
    if (ready < 0)
        return -1;
    for (;;) {
        ssize_t n = ::recv(socket.fd(), buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// False on a timeout, an error or an early close; bytes read until then are already gone from the
// stream. For 10 bytes arriving as 4 and 6, the loop runs twice. A size of 0 succeeds at once.
bool recv_exact(const Socket& socket, void* buffer, size_t size, int timeout_ms)
{
    Deadline deadline(timeout_ms);
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = recv_some(socket, at, size, deadline.left());
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// False does not tell how much went out, so the peer may hold part of the data.
bool send_all(const Socket& socket, const void* data, size_t size, int timeout_ms)
{
    Deadline deadline(timeout_ms);
    auto* at = static_cast<const char*>(data);
    while (size > 0) {
        if (wait_for(socket.fd(), POLLOUT, deadline.left()) <= 0)
            return false;
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
        // default ends the process.
        ssize_t n = ::send(socket.fd(), at, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace vq::platform::net
