#include "platform/net/connection_cap.h"

#include <cstdio>

namespace vq::platform::net {

ConnectionCap::Slot& ConnectionCap::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        leave();
        cap_ = other.cap_;
        other.cap_ = nullptr;
    }
    return *this;
}

void ConnectionCap::Slot::leave()
{
    if (cap_)
        cap_->open_.fetch_sub(1);
    cap_ = nullptr;
}

ConnectionCap::Slot ConnectionCap::enter(const Socket& peer)
{
    size_t open = open_.load();
    const size_t most = most_.load();
    while (open < most)
        if (open_.compare_exchange_weak(open, open + 1))
            return Slot(this);
    size_t unlogged;
    {
        std::lock_guard hold(log_lock_);
        auto now = std::chrono::steady_clock::now();
        if (logged_ != std::chrono::steady_clock::time_point() && now - logged_ < std::chrono::seconds(1)) {
            ++unlogged_;
            return Slot();
        }
        logged_ = now;
        unlogged = unlogged_;
        unlogged_ = 0;
    }
    Endpoint from = peer_endpoint(peer);
    std::string more = unlogged ? " (" + std::to_string(unlogged) + " more refused since the last line)" : "";
    std::fprintf(stderr, "%s: connection from %s:%u refused: %zu connections open, the most allowed%s\n",
                 service_.c_str(), from.address.c_str(), static_cast<unsigned>(from.port), most, more.c_str());
    return Slot();
}

}  // namespace vq::platform::net
