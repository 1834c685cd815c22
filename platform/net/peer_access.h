// Who may use a network service. A service listens on the loopback address unless it is
// configured otherwise; a loopback peer is let in only when its socket belongs to our
// own user (the kernel's socket table tells), so another user of the host cannot drive
// us. Peers from other hosts come in only over TLS with certificates (listener_gate.h);
// a service without that refuses a non-loopback listen address when it starts.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/net/socket.h"

namespace vq::platform::net {

inline constexpr const char* kDefaultListenAddress = "127.0.0.1";

enum class PeerAccess {
    Refused,
    // Same host, same user: may also control (move, delete, abort ...).
    LocalSameUser,
};

bool is_loopback_address(const std::string& address);
// Whether the peer of a connected socket is on this host's loopback.
bool is_loopback_peer(const Socket& connection);

// Whether a service without TLS may listen on this address (the loopback only); *error
// holds a text for the operator. Services with TLS ask their ListenerGate.
bool listen_address_allowed(const std::string& address, std::string* error);

// The owner of the peer's socket of a loopback connection, from the kernel's socket
// table (sock_diag; /proc/net/tcp and tcp6 when that is not available). Nothing when
// the peer is not on this host or cannot be found.
enum class PeerLookup { Any, SockDiag, ProcTable };
std::optional<uid_t> loopback_peer_uid(const Socket& connection, PeerLookup how = PeerLookup::Any);

PeerAccess check_peer(const Socket& connection);

}  // namespace vq::platform::net
