/*
 * Keeps the sinks connected to one event interface and hands them out for firing. Advise stores a
 * sink under a cookie, Unadvise or disconnect_all drops it, and sinks() gives a snapshot. The lock
 * covers only the list, so querying a sink or letting go of one happens outside it.
 */
#include "platform/com/connection_point.h"

namespace vq::platform {

HRESULT ConnectionPoint::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (!interface_matches<IConnectionPoint>(iid)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    return owner_->QueryInterface(IConnectionPointContainer::iid, reinterpret_cast<void**>(container));
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, uint32_t* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    ComPtr<IUnknown> face;
    // The sink must support this point's interface. `face` is typed IUnknown but holds the pointer
    // returned for iid_.
    if (failed(sink->QueryInterface(iid_, face.put_void())) || !face)
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard guard(lock_);
    *cookie = next_cookie_++;
    // Skips 0 when the counter wraps, since 0 is what a failed Advise leaves in *cookie.
    if (next_cookie_ == 0)
        next_cookie_ = 1;
    connections_.push_back({*cookie, std::move(face)});
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie)
{
    ComPtr<IUnknown> released;  // let go of outside the lock: the sink may call back
    {
        std::lock_guard guard(lock_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it)
            if (it->cookie == cookie) {
                released = std::move(it->sink);
                connections_.erase(it);
                return S_OK;
            }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (!connections)
        return E_POINTER;
    *connections = nullptr;
    return E_NOTIMPL;
}

// Each copied entry holds its own reference, so the caller can call sinks without the lock. One
// disconnected after the copy stays alive and may still be called from it.
std::vector<ComPtr<IUnknown>> ConnectionPoint::sinks() const
{
    std::lock_guard guard(lock_);
    std::vector<ComPtr<IUnknown>> result;
    result.reserve(connections_.size());
    for (const Connection& c : connections_)
        result.push_back(c.sink);
    return result;
}

void ConnectionPoint::disconnect_all()
{
    // Declared outside the locked block, so the sinks are released after the lock is dropped.
    // Their old cookies then give CONNECT_E_NOCONNECTION.
    std::vector<Connection> released;
    {
        std::lock_guard guard(lock_);
        released.swap(connections_);
    }
}

HRESULT find_connection_point(std::span<ConnectionPoint* const> points, const IID& iid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    for (ConnectionPoint* p : points)
        if (p->sink_iid() == iid) {
            *point = p;
            // The caller gets its own reference and must release it.
            p->AddRef();
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}

}  // namespace vq::platform
