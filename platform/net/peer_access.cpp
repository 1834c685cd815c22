/*
 * Finds out whether a TCP peer is on the loopback and which user owns its socket. ends_of reads
 * both addresses of the connection, and loopback_peer_uid searches for the peer's own socket,
 * whose source and destination are ours swapped. The search goes through a netlink query, the
 * /proc tables, or one after the other. check_peer compares the uid found with this process's
 * effective uid; a search that finds nothing ends in Refused.
 */
#include "platform/net/peer_access.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vq::platform::net {

namespace {

// Both ends of a connection as raw network-order bytes (16 of them, an IPv4 address in
// the first 4), ports in host order.
struct Ends {
    int family = 0;
    unsigned char local[16] = {};
    unsigned char peer[16] = {};
    uint16_t localPort = 0;
    uint16_t peerPort = 0;
};

// Fills only the first 4 bytes for IPv4, so the array should come in zeroed, as those of Ends do.
// A family other than IPv4 and IPv6 gives false, which ends the lookup.
bool take(const sockaddr_storage& address, unsigned char (&bytes)[16], uint16_t& port)
{
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(bytes, &in.sin_addr, 4);
        port = ntohs(in.sin_port);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(bytes, &in6.sin6_addr, 16);
        port = ntohs(in6.sin6_port);
        return true;
    }
    return false;
}

bool ends_of(const Socket& connection, Ends& ends)
{
    sockaddr_storage local{}, peer{};
    socklen_t length = sizeof local;
    if (::getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return false;
    // getsockname has overwritten length with the size of the local address, so it is set again to
    // the full room.
    length = sizeof peer;
    if (::getpeername(connection.fd(), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    ends.family = local.ss_family;
    return take(local, ends.local, ends.localPort) && take(peer, ends.peer, ends.peerPort);
}

// The same ends seen from an IPv4 socket, when both are IPv4-mapped IPv6 addresses: a
// peer may hold either kind of socket.
bool as_ipv4(const Ends& ends, Ends& out)
{
    static const unsigned char v4mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (ends.family != AF_INET6 || std::memcmp(ends.local, v4mapped, 12) != 0 ||
        std::memcmp(ends.peer, v4mapped, 12) != 0)
        return false;
    out = Ends{};
    out.family = AF_INET;
    std::memcpy(out.local, ends.local + 12, 4);
    std::memcpy(out.peer, ends.peer + 12, 4);
    out.localPort = ends.localPort;
    out.peerPort = ends.peerPort;
    return true;
}

bool bytes_are_loopback(int family, const unsigned char* bytes)
{
    if (family == AF_INET)
        return bytes[0] == 127;
    static const unsigned char v6loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char v4mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, v6loop, 16) == 0)
        return true;
    return std::memcmp(bytes, v4mapped, 12) == 0 && bytes[12] == 127;
}

// Asks the kernel for the socket whose source is the peer's end and whose destination
// is ours: that is the peer's own socket, with its owner.
std::optional<uid_t> uid_by_sock_diag(const Ends& ends)
{
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag this asks for one socket, which is why the request must name both ends
    // in full.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<uint8_t>(ends.family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, so the state of the peer's socket does not limit the search.
    message.request.idiag_states = ~0u;
    // Seen from the peer, its port is the source: for a client on port 40000 connected to our port
    // 8000, sport is 40000 and dport 8000. The fields are in network order.
    message.request.id.idiag_sport = htons(ends.peerPort);
    message.request.id.idiag_dport = htons(ends.localPort);
    std::memcpy(message.request.id.idiag_src, ends.peer, ends.family == AF_INET ? 4 : 16);
    std::memcpy(message.request.id.idiag_dst, ends.local, ends.family == AF_INET ? 4 : 16);
    // No cookie is known from an earlier answer, so the socket is identified by its ends alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> uid;
    // One second at most for the answer; without a limit, recv could block the caller for good.
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        // Aligned because the message headers are read in place from this buffer.
        alignas(nlmsghdr) char reply[8192];
        ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        for (auto* h = reinterpret_cast<nlmsghdr*>(reply); n > 0 && NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            // An error reply, such as the one for a socket that does not exist, has another type
            // and leaves uid empty.
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                break;
            auto* diag = static_cast<inet_diag_msg*>(NLMSG_DATA(h));
            // The ports are compared again because the answer must be for the connection itself: a
            // listening socket on the peer's port has destination port 0 and is passed over.
            if (ntohs(diag->id.idiag_sport) == ends.peerPort && ntohs(diag->id.idiag_dport) == ends.localPort) {
                uid = diag->idiag_uid;
                break;
            }
        }
    }
    ::close(fd);
    return uid;
}

// An address field of /proc/net/tcp{,6}: 32-bit words in hex, each in host order.
bool parse_proc_address(const std::string& field, unsigned char* bytes, size_t size, uint16_t& port)
{
    // An IPv4 address takes 8 hex digits and an IPv6 one 32. On a little-endian host
    // "0100007F:1F90" gives the word 0x0100007F, stored as bytes 7F 00 00 01, and port 8080.
    // Copying the word as it is restores network order.
    auto colon = field.find(':');
    if (colon != size * 2)
        return false;
    for (size_t word = 0; word < size / 4; ++word) {
        uint32_t value = static_cast<uint32_t>(std::stoul(field.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes + word * 4, &value, 4);
    }
    port = static_cast<uint16_t>(std::stoul(field.substr(colon + 1), nullptr, 16));
    return true;
}

std::optional<uid_t> uid_by_proc(const Ends& ends)
{
    const bool v4 = ends.family == AF_INET;
    std::ifstream table(v4 ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    // The first line holds the column titles.
    std::getline(table, line);
    const size_t size = v4 ? 4 : 16;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        // The queue pair and the timer pair are each joined by a colon and read as one field,
        // which makes uid the eighth.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        unsigned char l[16] = {}, r[16] = {};
        uint16_t lport = 0, rport = 0;
        try {
            if (!parse_proc_address(local, l, size, lport) || !parse_proc_address(remote, r, size, rport))
                continue;
            // The row wanted is the peer's own, so its local column must equal our peer end and
            // its remote column our local end.
            if (lport == ends.peerPort && rport == ends.localPort && std::memcmp(l, ends.peer, size) == 0 &&
                std::memcmp(r, ends.local, size) == 0)
                return static_cast<uid_t>(std::stoul(uid));
        } catch (const std::exception&) {
            // std::stoul throws on a field it cannot convert; that row is skipped and the search
            // goes on.
            continue;
        }
    }
    return std::nullopt;
}

}  // namespace

bool is_loopback_address(const std::string& address)
{
    unsigned char bytes[16] = {};
    // inet_pton takes numeric text only, so a name such as "localhost" is not a loopback address
    // here.
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1)
        return bytes_are_loopback(AF_INET, bytes);
    if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1)
        return bytes_are_loopback(AF_INET6, bytes);
    return false;
}

bool is_loopback_peer(const Socket& connection)
{
    Ends ends;
    // A connection whose ends cannot be read counts as not loopback, so ListenerGate::needs_tls
    // then asks for TLS.
    return ends_of(connection, ends) && bytes_are_loopback(ends.family, ends.peer);
}

bool listen_address_allowed(const std::string& address, std::string* error)
{
    if (is_loopback_address(address))
        return true;
    if (error)
        *error = "the address \"" + address +
                 "\" is not a loopback address: peers from other hosts need TLS";
    return false;
}

std::optional<uid_t> loopback_peer_uid(const Socket& connection, PeerLookup how)
{
    Ends ends;
    if (!ends_of(connection, ends) || !bytes_are_loopback(ends.family, ends.peer))
        return std::nullopt;
    // Any falls back to /proc when sock_diag finds nothing; SockDiag returns even an empty answer,
    // and ProcTable skips the query.
    auto lookup = [how](const Ends& e) -> std::optional<uid_t> {
        if (how != PeerLookup::ProcTable)
            if (auto uid = uid_by_sock_diag(e); uid || how == PeerLookup::SockDiag)
                return uid;
        return uid_by_proc(e);
    };
    if (auto uid = lookup(ends))
        return uid;
    Ends v4;
    return as_ipv4(ends, v4) ? lookup(v4) : std::nullopt;
}

PeerAccess check_peer(const Socket& connection)
{
    auto uid = loopback_peer_uid(connection);
    // An owner that could not be found is refused just like another user.
    return uid && *uid == ::geteuid() ? PeerAccess::LocalSameUser : PeerAccess::Refused;
}

}  // namespace vq::platform::net
