// The most connections a network service holds at once, TLS handshakes still running
// included. At the cap, the connection that has waited longest for its peer's next frame
// is closed for the newcomer, so idle peers cannot lock a service; when every connection
// is at work the newcomer is refused at the door and logged, so a flood of peers costs a
// refusal each, not a thread and its buffers.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "platform/net/socket.h"

namespace vq::platform::net {

inline constexpr size_t kDefaultConnectionCap = 128;
// What a refused peer is told, in its service's own form.
inline constexpr const char* kTooManyConnections = "too many connections";

class ConnectionCap {
    struct Place {
        std::function<void()> close;
        std::chrono::steady_clock::time_point idle_since;
        bool idle = false;
        bool closed = false;
    };

public:
    // Held for one connection's life; its place is free again when it goes.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept : cap_(other.cap_), place_(other.place_) { other.cap_ = nullptr; }
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { leave(); }
        explicit operator bool() const { return cap_ != nullptr; }

        // The connection waits for its peer's next frame: at the cap it may be closed for a
        // newcomer. A connection is busy from its first byte of a frame until it has been
        // answered, and must be busy again before its socket closes.
        void idle();
        void busy();

    private:
        friend class ConnectionCap;
        Slot(ConnectionCap* cap, std::list<Place>::iterator place) : cap_(cap), place_(place) {}
        void leave();
        ConnectionCap* cap_ = nullptr;
        std::list<Place>::iterator place_;
    };

    // `service` names the service in the log lines.
    explicit ConnectionCap(std::string service, size_t most = kDefaultConnectionCap)
        : service_(std::move(service)), most_(most)
    {
    }
    ConnectionCap(const ConnectionCap&) = delete;
    ConnectionCap& operator=(const ConnectionCap&) = delete;

    // 0 keeps the default. Connections already in stay.
    void set_most(size_t most);
    size_t most() const;
    // Connections holding a place, those closed for a newcomer and not yet gone included.
    size_t open() const;
    // Those of them waiting for their peer's next frame.
    size_t idle() const;

    // A place for an accepted peer. At the cap the connection idle longest is closed
    // through its `close` (called under the cap's lock, which `busy` and the slot's end
    // take too, so its socket is still its own) and gives its place; with none idle, an
    // empty slot and the refusal logged, a flood of them a line a second with the count of
    // those in between. A slot without `close` is never closed.
    Slot enter(const Socket& peer, std::function<void()> close = {});

private:
    std::string service_;
    mutable std::mutex lock_;
    size_t most_;                  // under lock_
    std::list<Place> places_;      // under lock_
    size_t closed_ = 0;            // under lock_: places closed for a newcomer, not yet gone
    std::chrono::steady_clock::time_point logged_;  // under lock_
    size_t unlogged_ = 0;                           // under lock_
};

}  // namespace vq::platform::net
