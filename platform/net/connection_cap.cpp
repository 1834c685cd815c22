#include "platform/net/connection_cap.h"

#include <algorithm>
#include <cstdio>

namespace vq::platform::net {

ConnectionCap::Slot& ConnectionCap::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        leave();
        cap_ = other.cap_;
        place_ = other.place_;
        other.cap_ = nullptr;
    }
    return *this;
}

void ConnectionCap::Slot::leave()
{
    if (!cap_)
        return;
    std::lock_guard hold(cap_->lock_);
    if (place_->closed)
        --cap_->closed_;
    cap_->places_.erase(place_);
    cap_ = nullptr;
}

void ConnectionCap::Slot::idle()
{
    if (!cap_)
        return;
    std::lock_guard hold(cap_->lock_);
    if (!place_->idle) {
        place_->idle = true;
        place_->idle_since = std::chrono::steady_clock::now();
    }
}

void ConnectionCap::Slot::busy()
{
    if (!cap_)
        return;
    std::lock_guard hold(cap_->lock_);
    place_->idle = false;
}

void ConnectionCap::set_most(size_t most)
{
    std::lock_guard hold(lock_);
    most_ = most ? most : kDefaultConnectionCap;
}

size_t ConnectionCap::most() const
{
    std::lock_guard hold(lock_);
    return most_;
}

size_t ConnectionCap::open() const
{
    std::lock_guard hold(lock_);
    return places_.size();
}

size_t ConnectionCap::idle() const
{
    std::lock_guard hold(lock_);
    return static_cast<size_t>(std::count_if(places_.begin(), places_.end(), [](const Place& p) { return p.idle; }));
}

ConnectionCap::Slot ConnectionCap::enter(const Socket& peer, std::function<void()> close)
{
    std::unique_lock hold(lock_);
    const size_t most = most_;
    // Those closed for a newcomer leave in a moment; they still count against twice the cap.
    bool room = places_.size() - closed_ < most && places_.size() < 2 * most;
    if (!room && places_.size() < 2 * most) {
        auto longest = places_.end();
        for (auto it = places_.begin(); it != places_.end(); ++it)
            if (it->idle && !it->closed && it->close &&
                (longest == places_.end() || it->idle_since < longest->idle_since))
                longest = it;
        if (longest != places_.end()) {
            longest->closed = true;
            longest->idle = false;
            ++closed_;
            longest->close();
            room = true;
        }
    }
    if (room) {
        places_.push_front(Place{std::move(close), {}, false, false});
        return Slot(this, places_.begin());
    }
    auto now = std::chrono::steady_clock::now();
    if (logged_ != std::chrono::steady_clock::time_point() && now - logged_ < std::chrono::seconds(1)) {
        ++unlogged_;
        return Slot();
    }
    logged_ = now;
    const size_t unlogged = unlogged_;
    unlogged_ = 0;
    const size_t open = places_.size();
    hold.unlock();
    Endpoint from = peer_endpoint(peer);
    std::string more = unlogged ? " (" + std::to_string(unlogged) + " more refused since the last line)" : "";
    std::fprintf(stderr, "%s: connection from %s:%u refused: %zu connections open and at work, the most allowed%s\n",
                 service_.c_str(), from.address.c_str(), static_cast<unsigned>(from.port), open, more.c_str());
    return Slot();
}

}  // namespace vq::platform::net
