// The door of a network service that peers from other hosts may use too. A peer on this
// host's loopback comes in as before: only our own user, with every right. Any other peer
// comes in only over TLS with certificates both ways, with the rights its certificate
// subject holds on the service's own access list (peer_rights.h), and only when that
// includes kRightCall. Refusals go to the TLS refusal log.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/peer_access.h"
#include "platform/net/peer_rights.h"
#include "platform/net/tls.h"

namespace vq::platform::net {

class ListenerGate {
public:
    // `list` names the service's access list.
    explicit ListenerGate(std::string list) : list_(std::move(list)) {}

    // Before listening on `address`: a loopback address needs nothing; any other needs the
    // host's TLS configuration (tls.h). False with *error saying why not.
    bool prepare(const std::string& address, std::string* error);

    const std::string& list() const { return list_; }

    // Whether an accepted peer must come in over TLS: it is not on the loopback.
    static bool needs_tls(const Socket& connection) { return !is_loopback_peer(connection); }
    // The rights of a loopback peer: all for our own user, none for anyone else.
    static uint32_t local_rights(const Socket& connection);

    // A remote peer's channel, its handshake still to run (on the connection's thread,
    // so a silent peer holds up no other). Null, logged, when no TLS was prepared; the
    // connection is then still the caller's.
    std::unique_ptr<TlsChannel> attach(Socket&& connection);
    // Runs the handshake; the peer's rights, or 0 when it is refused (logged).
    uint32_t admit(TlsChannel& channel, int timeout_ms);

private:
    std::string list_;
    std::mutex lock_;
    std::shared_ptr<TlsContext> context_;
};

}  // namespace vq::platform::net
