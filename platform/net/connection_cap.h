// The most connections a network service holds at once, TLS handshakes still running
// included. The peer past it is refused at the door and logged, so a flood of peers costs
// a refusal each, not a thread and its buffers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "platform/net/socket.h"

namespace vq::platform::net {

inline constexpr size_t kDefaultConnectionCap = 128;

class ConnectionCap {
public:
    // Held for one connection's life; its place is free again when it goes.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept : cap_(other.cap_) { other.cap_ = nullptr; }
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { leave(); }
        explicit operator bool() const { return cap_ != nullptr; }

    private:
        friend class ConnectionCap;
        explicit Slot(ConnectionCap* cap) : cap_(cap) {}
        void leave();
        ConnectionCap* cap_ = nullptr;
    };

    // `service` names the service in the refusal line.
    explicit ConnectionCap(std::string service, size_t most = kDefaultConnectionCap)
        : service_(std::move(service)), most_(most)
    {
    }
    ConnectionCap(const ConnectionCap&) = delete;
    ConnectionCap& operator=(const ConnectionCap&) = delete;

    // 0 keeps the default. Connections already in stay.
    void set_most(size_t most) { most_.store(most ? most : kDefaultConnectionCap); }
    size_t most() const { return most_.load(); }
    size_t open() const { return open_.load(); }

    // A place for an accepted peer; an empty slot, the refusal logged, when all are taken.
    // A flood of refusals is logged a line a second, with the count of those in between.
    Slot enter(const Socket& peer);

private:
    std::string service_;
    std::atomic<size_t> most_;
    std::atomic<size_t> open_{0};
    std::mutex log_lock_;
    std::chrono::steady_clock::time_point logged_;  // under log_lock_
    size_t unlogged_ = 0;                           // under log_lock_
};

}  // namespace vq::platform::net
