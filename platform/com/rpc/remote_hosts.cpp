// Peers on other hosts: the hosts table, the TLS listener and remote creation.
#include <chrono>
#include <thread>
#include <unistd.h>

#include "platform/com/activation.h"
#include "platform/com/classes.h"
#include "platform/com/rpc/runtime.h"
#include "platform/net/peer_access.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace vq::platform::rpc {
namespace detail {
namespace {

// Creates objects on other hosts over TLS and takes in peers that connect from them. Going out, a
// live connection to the host is reused; otherwise the name is resolved through the registry, a
// socket is connected and the handshake run, and the new connection starts being read before the
// create call is sent on it. Coming in, one thread accepts sockets and gives each admitted one a
// thread of its own for the handshake. Starting and stopping share one listener record.
constexpr int kHandshakeMs = 10000;

// The lock covers starting and stopping only: the accept thread reads socket and context without
// it. That works because both are set before the thread starts and are closed or reset only after
// it is joined.
struct RemoteListener {
    std::mutex lock;
    net::Socket socket;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::shared_ptr<net::TlsContext> context;
};

RemoteListener& listener()
{
    static RemoteListener* l = new RemoteListener;  // its thread may outlive static destruction
    return *l;
}

// A pass that yields no socket goes back to the test of stopping, which is how the thread comes to
// end. admit_peer is asked before the handshake, so a refused peer costs neither a thread nor a
// TLS exchange. The detached thread holds its own share of the context, so a handshake under way
// survives the reset in stop_remote_listening.
void accept_remote_peers(RemoteListener& l)
{
    while (!l.stopping.load()) {
        net::Socket socket = net::tcp_accept(l.socket, 200);
        if (!socket || !admit_peer("a peer of another host"))
            continue;
        // The handshake of a slow or silent peer must not hold up the others.
        std::thread([context = l.context, socket = std::move(socket)]() mutable {
            std::string error;
            auto channel = net::TlsChannel::open(context, std::move(socket), kHandshakeMs, &error);
            if (channel) {
                auto connection = std::make_shared<Connection>(std::move(channel), std::string());
                connection->set_incoming();
                add_connection(std::move(connection));
            }
        }).detach();
    }
}

// False for a missing value, one that is not a string, or an empty one, so resolve_host treats an
// empty entry like an absent one.
bool query_text(RegKey key, std::string_view name, std::string* text)
{
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (reg_query_value(key, name, &type, &data) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    text->assign(data.begin(), data.end());
    // Registry strings are usually stored with their terminating null, which must not become part
    // of the address.
    if (auto nul = text->find('\0'); nul != std::string::npos)
        text->resize(nul);
    return !text->empty();
}

HRESULT remote_host_create(std::u16string_view host, const CLSID& clsid, const IID& iid, void** object)
{
    return remote_create_instance_on_host(wide_to_ansi(host), clsid, iid, object);
}

// Runs during static initialization, so the activation code reaches this file through the hook
// without calling it by name.
const bool g_hook = [] {
    set_remote_host_hook(&remote_host_create);
    return true;
}();

}  // namespace

// The thread is moved out under the lock but joined without it, so the wait does not hold the
// lock. Calling this when nothing listens is harmless: the thread is then not joinable. Clearing
// stopping at the end lets listening start again.
void stop_remote_listening()
{
    RemoteListener& l = listener();
    std::thread thread;
    {
        std::lock_guard guard(l.lock);
        l.stopping = true;
        thread = std::move(l.thread);
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard guard(l.lock);
    l.socket.close();
    l.context.reset();
    l.stopping = false;
}

}  // namespace detail

using namespace detail;

// The address is written only on success, but the port may already hold the default when
// E_INVALIDARG is returned for a malformed entry. A backslash is refused because it separates
// registry keys and would make the name a path below the hosts table.
HRESULT resolve_host(const std::string& host, std::string* address, uint16_t* port)
{
    if (host.empty() || host.find('\\') != std::string::npos)
        return E_INVALIDARG;
    std::string entry;
    RegKey key;
    if (reg_open_key(HKEY_LOCAL_MACHINE, kHostsKey, KEY_READ, &key) == ERROR_SUCCESS) {
        // A value named after the host wins; a subkey of that name is looked at only when there is
        // no usable value.
        if (!query_text(key, host, &entry)) {
            RegKey sub;
            if (reg_open_key(key, host, KEY_READ, &sub) == ERROR_SUCCESS) {
                query_text(sub, "", &entry);
                reg_close_key(sub);
            }
        }
        reg_close_key(key);
    }
    if (entry.empty())
        return RPC_E_DISCONNECTED;  // a host we know no address of cannot be reached
    *port = kDefaultRemotePort;
    // "address:port", "[v6]:port", or an address alone.
    std::string text = entry;
    std::string port_text;
    // "[fe80::1]:7000" has its bracket at index 8, so the port text starts at index 10 and the
    // address is the 7 characters from index 1.
    if (text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos)
            return E_INVALIDARG;
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return E_INVALIDARG;
            port_text = text.substr(close + 2);
        }
        text = text.substr(1, close - 1);
    } else if (auto colon = text.find(':'); colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
        port_text = text.substr(colon + 1);
        text.resize(colon);
    }
    if (!port_text.empty()) {
        char* end = nullptr;
        unsigned long value = std::strtoul(port_text.c_str(), &end, 10);
        // Anything left after the digits, as in "70x", is refused along with 0 and numbers beyond
        // 16 bits.
        if (*end || value == 0 || value > 65535)
            return E_INVALIDARG;
        *port = static_cast<uint16_t>(value);
    }
    if (text.empty())
        return E_INVALIDARG;
    *address = text;
    return S_OK;
}

HRESULT start_remote_listening(const std::string& address, uint16_t port, uint16_t* bound)
{
    if (security_level() == kAuthnLevelNone)
        return E_ACCESSDENIED;  // "none" keeps to local peers of our user
    RemoteListener& l = listener();
    std::lock_guard guard(l.lock);
    // Already listening: the address and port asked for now are ignored, and the caller learns the
    // port in use.
    if (l.socket) {
        if (bound)
            *bound = net::local_endpoint(l.socket).port;
        return S_OK;
    }
    net::TlsFiles files;
    std::string error;
    if (!net::tls_files_from_registry(&files, &error))
        return E_ACCESSDENIED;
    l.context = net::TlsContext::create(files, net::TlsRole::Server, &error);
    if (!l.context)
        return E_ACCESSDENIED;
    l.socket = net::tcp_listen(address, port, 64, &error);
    if (!l.socket) {
        l.context.reset();
        return make_hresult(0x80070000u | static_cast<uint32_t>(errno & 0xFFFF));
    }
    if (bound)
        *bound = net::local_endpoint(l.socket).port;
    // Must be false before the thread starts, or its loop would end at once.
    l.stopping = false;
    l.thread = std::thread([&l] { accept_remote_peers(l); });
    start_listening();  // the keepalive and our local exports
    return S_OK;
}

HRESULT remote_create_instance_on_host(const std::string& host, const CLSID& clsid, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    std::string key = host;
    // Connections are kept under the lower-case name, so "HostA" and "hosta" share one. Only ASCII
    // letters are folded, whatever the locale.
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // A live connection skips the hosts table, so a changed entry counts only once a new
    // connection has to be made.
    std::shared_ptr<Connection> connection = connection_to_host(key);
    if (!connection) {
        std::string address;
        uint16_t port = 0;
        HRESULT hr = resolve_host(host, &address, &port);
        if (failed(hr))
            return hr;
        net::TlsFiles files;
        std::string error;
        if (!net::tls_files_from_registry(&files, &error))
            return E_ACCESSDENIED;
        auto context = net::TlsContext::create(files, net::TlsRole::Client, &error);
        if (!context)
            return E_ACCESSDENIED;
        net::Socket socket = net::tcp_connect(address, port);
        if (!socket)
            return RPC_E_DISCONNECTED;
        // The server's certificate must name the address the hosts table gives it.
        auto channel = net::TlsChannel::open(context, std::move(socket), kHandshakeMs, &error, address);
        if (!channel)
            return RPC_E_DISCONNECTED;
        connection = std::make_shared<Connection>(std::move(channel), key);
        // The connection must be read before create_on sends its call, since the reply arrives
        // through the reader.
        add_connection(connection);
    }
    return create_on(*connection, clsid, iid, object);
}

}  // namespace vq::platform::rpc
