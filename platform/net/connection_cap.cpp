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
    Endpoint from = peer_endpoint(peer);
    std::fprintf(stderr, "%s: connection from %s:%u refused: %zu connections open, the most allowed\n",
                 service_.c_str(), from.address.c_str(), static_cast<unsigned>(from.port), most);
    return Slot();
}

}  // namespace vq::platform::net
