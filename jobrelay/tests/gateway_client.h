// The gateway's test fixture: a gateway on a free port over a registry of its own, run by
// the test's thread as the main thread, and a TCP client speaking our own codec.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <vector>

#include "jobrelay/gateway.h"
#include "jobrelay/naming_registry.h"
#include "platform/com/bstr.h"
#include "platform/com/rpc/wire/remote_call_message.h"
#include "platform/net/socket.h"
#include "platform/net/tls.h"

namespace vq::jobrelay::test {

using Bytes = std::vector<uint8_t>;

// A VARIANT that frees what it holds.
struct Var {
    platform::VARIANT v;
    Var() { platform::VariantInit(&v); }
    explicit Var(std::string_view text) : Var()
    {
        v.vt = platform::VT_BSTR;
        v.bstrVal = platform::bstr_from_ansi(text);
    }
    explicit Var(int32_t x) : Var()
    {
        v.vt = platform::VT_I4;
        v.lVal = x;
    }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    ~Var() { platform::VariantClear(&v); }
};

inline std::string text_of(const platform::VARIANT& v)
{
    return v.vt == platform::VT_BSTR ? platform::wide_to_ansi(platform::bstr_view(v.bstrVal)) : "<not a text>";
}

inline Bytes be32(int32_t x)
{
    auto u = static_cast<uint32_t>(x);
    return {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
}

// A message as a client sends it: kind, object, method and string or integer arguments.
inline MessagePtr client_message(int32_t kind, std::string object, std::string method,
                                 std::vector<const platform::VARIANT*> args = {})
{
    MessagePtr m = platform::rpc::take_message();
    m->set_kind(kind);
    m->set_connection_id(0);
    m->set_object_name(std::move(object));
    m->set_method_name(std::move(method));
    for (const platform::VARIANT* a : args)
        m->add_argument(*a);
    return m;
}

// Plain on the loopback, or over a TLS channel made by the test.
class Client {
public:
    explicit Client(uint16_t port, const std::string& address = "127.0.0.1")
        : socket_(platform::net::tcp_connect(address, port))
    {
    }
    explicit Client(std::unique_ptr<platform::net::TlsChannel> channel) : tls_(std::move(channel)) {}

    bool connected() const { return tls_ || socket_.valid(); }
    uint16_t local_port() const { return platform::net::local_endpoint(socket_).port; }
    void send_bytes(const Bytes& bytes)
    {
        ASSERT_TRUE(tls_ ? tls_->send_all(bytes.data(), bytes.size(), 5000)
                         : platform::net::send_all(socket_, bytes.data(), bytes.size(), 5000));
    }
    void send(RemoteCallMessage& m, platform::rpc::WireObjects* objects = nullptr)
    {
        ASSERT_EQ(m.pack({platform::rpc::WireProfile::Gateway, objects, -1}), platform::S_OK);
        send_bytes(m.frame());
    }
    // The next frame (raw bytes unpacked without objects), or null when none came in 10 s.
    MessagePtr receive()
    {
        uint8_t head[4];
        if (!recv_exact(head, 4))
            return nullptr;
        int32_t length = int32_t(uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3]);
        Bytes body(static_cast<size_t>(length));
        if (length > 0 && !recv_exact(body.data(), body.size()))
            return nullptr;
        MessagePtr m = platform::rpc::take_message();
        m->set_raw_bytes(0, body.data(), body.size());
        m->unpack();
        return m;
    }
    // True when the gateway closes the connection within `timeout_ms` of silence (bytes
    // before that are skipped).
    bool closed_by_gateway(int timeout_ms = 10000)
    {
        uint8_t chunk[4096];
        for (;;) {
            ssize_t n = tls_ ? tls_->recv_some(chunk, sizeof chunk, timeout_ms)
                             : platform::net::recv_some(socket_, chunk, sizeof chunk, timeout_ms);
            if (n == 0 || n == -1)
                return true;
            if (n == platform::net::kTimedOut)
                return false;
        }
    }
    void close()
    {
        socket_.close();
        tls_.reset();
    }

private:
    bool recv_exact(void* buffer, size_t size)
    {
        return tls_ ? tls_->recv_exact(buffer, size, 10000) : platform::net::recv_exact(socket_, buffer, size, 10000);
    }

    platform::net::Socket socket_;
    std::unique_ptr<platform::net::TlsChannel> tls_;
};

class GatewayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registry_.set_entry_factory([this](platform::IUnknown** entry) {
            *entry = static_cast<INamingRegistry*>(platform::make_com<CNamingRegistry>(registry_).detach());
            return platform::S_OK;
        });
    }
    void TearDown() override
    {
        gateway_.reset();
        registry_.unbind_all();
        stubs_.release_all();
    }

    void start(GatewayOptions options = {})
    {
        options.port = 0;
        gateway_ = std::make_unique<Gateway>(registry_, stubs_, options);
        gateway_->set_wake_hook([this] {
            std::lock_guard hold(wake_lock_);
            ++wakes_;
            woken_.notify_all();
        });
        if (peer_check_)
            gateway_->set_peer_check(peer_check_);
        std::string error;
        ASSERT_EQ(gateway_->start(&error), platform::S_OK) << error;
    }

    uint16_t port() const { return gateway_->transport().port(); }

    // As the main thread: runs `count` calls as they come, each within 10 s.
    void run_calls(int count)
    {
        for (int i = 0; i < count; ++i) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            for (;;) {
                int seen;
                {
                    std::lock_guard hold(wake_lock_);
                    seen = wakes_;
                }
                if (gateway_->run_one())
                    break;
                std::unique_lock hold(wake_lock_);
                ASSERT_TRUE(woken_.wait_until(hold, deadline, [&] { return wakes_ != seen; })) << "no call came";
            }
        }
    }

    // Sends, runs it, and returns the reply.
    MessagePtr call(Client& client, RemoteCallMessage& message)
    {
        client.send(message);
        run_calls(1);
        return client.receive();
    }

    // Waits (10 s at most) until `done` holds.
    template <class F>
    bool eventually(F done)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            ::poll(nullptr, 0, 5);
        }
        return true;
    }

    platform::TypeLibraryRegistration library_{JOBRELAYLib};
    Registry registry_;
    StubList stubs_;
    Transport::PeerCheck peer_check_;
    std::unique_ptr<Gateway> gateway_;
    std::mutex wake_lock_;
    std::condition_variable woken_;
    int wakes_ = 0;
};

}  // namespace vq::jobrelay::test
