/*
 * Decides on which terms a connection is let in. prepare loads a TLS context when the listen
 * address is not a loopback one; attach later wraps a remote connection with it, and admit runs
 * the handshake and looks up the rights of the certificate's principal. Loopback peers are judged
 * by local_rights instead, from the owner of their socket.
 */
#include "platform/net/listener_gate.h"

namespace vq::platform::net {

bool ListenerGate::prepare(const std::string& address, std::string* error)
{
    if (is_loopback_address(address))
        return true;
    TlsFiles files;
    std::string why;
    std::shared_ptr<TlsContext> context;
    // The context stays null when either step fails, so one check covers both.
    if (tls_files_from_registry(&files, &why))
        context = TlsContext::create(files, TlsRole::Server, &why);
    if (!context) {
        if (error)
            *error = "the address \"" + address + "\" is not a loopback address: peers from other hosts need TLS (" +
                     why + ")";
        return false;
    }
    std::lock_guard hold(lock_);
    context_ = std::move(context);
    return true;
}

uint32_t ListenerGate::local_rights(const Socket& connection)
{
    return check_peer(connection) == PeerAccess::LocalSameUser ? static_cast<uint32_t>(kRightsAll) : 0u;
}

std::unique_ptr<TlsChannel> ListenerGate::attach(Socket&& connection)
{
    std::shared_ptr<TlsContext> context;
    {
        // Held only to copy the pointer; the copy keeps the context alive while the channel is
        // made.
        std::lock_guard hold(lock_);
        context = context_;
    }
    // Read before the connection is moved from, since the refusal text below needs it.
    Endpoint peer = peer_endpoint(connection);
    std::string error = "no TLS configured";
    std::unique_ptr<TlsChannel> channel =
        context ? TlsChannel::attach(std::move(context), std::move(connection), &error) : nullptr;
    if (!channel)
        log_tls_refusal("peer " + peer.address + ":" + std::to_string(peer.port) + " of " + list_ +
                        " refused: " + error);
    return channel;
}

uint32_t ListenerGate::admit(TlsChannel& channel, int timeout_ms)
{
    std::string error;
    if (!channel.handshake(timeout_ms, &error))
        return 0;
    uint32_t rights = listed_rights(list_, channel.principal());
    // Other rights alone do not open the door: 0x1 (kRightCreate) & 0x2 is 0 and the peer is
    // refused, while 0x3 passes and is returned whole.
    if (!(rights & kRightCall)) {
        Endpoint peer = peer_endpoint(channel.socket());
        log_tls_refusal("TLS peer " + peer.address + ":" + std::to_string(peer.port) + " (" + channel.principal() +
                        ") refused: not on the access list of " + list_);
        channel.close_notify();
        return 0;
    }
    return rights;
}

}  // namespace vq::platform::net
