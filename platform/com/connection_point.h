// Connection points: where an object's clients connect their event sinks.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/com/unknown.h"

namespace vq::platform {

class IConnectionPointContainer;
class IEnumConnections;
class IEnumConnectionPoints;

// {B196B286-BAB4-101A-B69C-00AA00341D07}
class IConnectionPoint : public IUnknown {
public:
    static constexpr IID iid = {0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    using Base = IUnknown;

    virtual HRESULT GetConnectionInterface(IID* iid) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
    virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
    virtual HRESULT Unadvise(uint32_t cookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;

protected:
    ~IConnectionPoint() = default;
};

// {B196B284-BAB4-101A-B69C-00AA00341D07}
class IConnectionPointContainer : public IUnknown {
public:
    static constexpr IID iid = {0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
    using Base = IUnknown;

    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
    virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = make_hresult(0x80040202);

// One connection point of an owner object, for sinks of one interface. It lives inside
// the owner and counts on it. Advise keeps the sink's `iid` face (CONNECT_E_CANNOTCONNECT
// when it has none); cookies start at 1 and are never 0.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IUnknown* owner, const IID& iid) : owner_(owner), iid_(iid) {}
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;
    virtual ~ConnectionPoint() = default;

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override { return owner_->AddRef(); }
    uint32_t Release() override { return owner_->Release(); }

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;
    HRESULT EnumConnections(IEnumConnections** connections) override;

    const IID& sink_iid() const { return iid_; }
    // The sinks connected now, each held while the caller calls it.
    std::vector<ComPtr<IUnknown>> sinks() const;
    // Calls `call` with each sink as interface I.
    template <class I, class Call>
    void for_each(Call&& call) const
    {
        for (const ComPtr<IUnknown>& sink : sinks())
            call(static_cast<I*>(sink.get()));
    }
    // Releases every sink (the owner is closing).
    void disconnect_all();

private:
    struct Connection {
        uint32_t cookie;
        ComPtr<IUnknown> sink;
    };
    IUnknown* owner_;
    IID iid_;
    mutable std::mutex lock_;
    std::vector<Connection> connections_;
    uint32_t next_cookie_ = 1;
};

// FindConnectionPoint over an owner's points.
HRESULT find_connection_point(std::span<ConnectionPoint* const> points, const IID& iid, IConnectionPoint** point);

}  // namespace vq::platform
