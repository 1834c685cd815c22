// The configuration server's classes and interfaces as the shell calls them (the server
// itself is outside the system), and the change sink the server calls back. Only the
// slots called are described; slot numbers count IUnknown's and IDispatch's operations.
#pragma once

#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace vq::shell {

using platform::BSTR;
using platform::HRESULT;
using platform::IDispatch;
using platform::IUnknown;
using platform::VARIANT;
using platform::VARIANT_BOOL;

// {1504B2E2-E79A-11D2-AAAF-00A0C9AB18AC}: the type map.
inline constexpr platform::CLSID CLSID_ConfigTypeMap = {
    0x1504B2E2, 0xE79A, 0x11D2, {0xAA, 0xAF, 0x00, 0xA0, 0xC9, 0xAB, 0x18, 0xAC}};
// {55525B8C-EC45-11D2-AAAF-00A0C9AB18AC}: the object directory (map and entity search).
inline constexpr platform::CLSID CLSID_ConfigObjectDirectory = {
    0x55525B8C, 0xEC45, 0x11D2, {0xAA, 0xAF, 0x00, 0xA0, 0xC9, 0xAB, 0x18, 0xAC}};
// {366A74FA-4E71-11D3-AABB-00A0C9AB18AC}: the server (advisory and ping).
inline constexpr platform::CLSID CLSID_ConfigServer = {
    0x366A74FA, 0x4E71, 0x11D3, {0xAA, 0xBB, 0x00, 0xA0, 0xC9, 0xAB, 0x18, 0xAC}};

class DIMapAccess : public IDispatch {
public:
    static constexpr platform::IID iid = {0xA26D6B60, 0xE117, 0x11D1, {0xA2, 0x22, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IDispatch;
    virtual HRESULT Lookup(BSTR key, IDispatch** object) = 0;  // 7

protected:
    ~DIMapAccess() = default;
};

class DIEntitySearch : public IDispatch {
public:
    static constexpr platform::IID iid = {0xA26D6B5E, 0xE117, 0x11D1, {0xA2, 0x22, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IDispatch;
    // Empty when nothing matches, else a SAFEARRAY of VARIANTs holding objects.
    virtual HRESULT Search(BSTR name, IDispatch* type, int32_t depth, VARIANT* found) = 0;  // 12

protected:
    ~DIEntitySearch() = default;
};

class DIType : public IDispatch {
public:
    static constexpr platform::IID iid = {0xA26D6B63, 0xE117, 0x11D1, {0xA2, 0x22, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IDispatch;
    virtual HRESULT Items(VARIANT* items) = 0;                               // 7
    virtual HRESULT Recognizes(IDispatch* item, VARIANT_BOOL* yes) = 0;      // 9

protected:
    ~DIType() = default;
};

class DIEntity : public IDispatch {
public:
    static constexpr platform::IID iid = {0xA26D6B5C, 0xE117, 0x11D1, {0xA2, 0x22, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IDispatch;
    virtual HRESULT Name(BSTR* name) = 0;  // 8
    // The object the entity belongs to (its owner, whose items and name say the role and
    // the application); null when it has none.
    virtual HRESULT Related(IDispatch** related) = 0;  // 10

protected:
    ~DIEntity() = default;
};

class DIEntityConfig : public IDispatch {
public:
    static constexpr platform::IID iid = {0xF6F7D640, 0xF4F7, 0x11D1, {0xA2, 0x26, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IDispatch;
    virtual HRESULT Identifier(BSTR* identifier) = 0;    // 7
    virtual HRESULT Name(BSTR* name) = 0;                // 8
    virtual HRESULT PageLimit(int32_t* limit) = 0;       // 10
    virtual HRESULT GetState(int32_t* state) = 0;        // 11
    virtual HRESULT SetState(int32_t state) = 0;         // 17

protected:
    ~DIEntityConfig() = default;
};

// The server's read operation: a text an entity holds by name ("ConfigDB": the device
// database as value-tree text, its values at the top level). Our own interface: the
// server's own one for it is not known.
class DIEntityText : public IDispatch {
public:
    static constexpr platform::IID iid = {0xEF31A2B6, 0xF02A, 0x46A4, {0xAE, 0xB1, 0xF7, 0x07, 0x24, 0x1A, 0xBE, 0xDB}};
    using Base = IDispatch;
    // E_INVALIDARG when the entity holds no text of that name.
    virtual HRESULT Read(BSTR name, BSTR* text) = 0;  // 7

protected:
    ~DIEntityText() = default;
};

class DIAdvisory : public IDispatch {
public:
    static constexpr platform::IID iid = {0xA3991972, 0x7805, 0x11D1, {0x87, 0x77, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IDispatch;
    virtual HRESULT Advise(IUnknown* sink, int32_t* cookie) = 0;  // 7
    virtual HRESULT Unadvise(int32_t cookie) = 0;                 // 8

protected:
    ~DIAdvisory() = default;
};

class ICoConfigServer : public IDispatch {
public:
    static constexpr platform::IID iid = {0x366A74F9, 0x4E71, 0x11D3, {0xAA, 0xBB, 0x00, 0xA0, 0xC9, 0xAB, 0x18, 0xAC}};
    using Base = IDispatch;
    virtual HRESULT Ping(BSTR* text) = 0;  // 7

protected:
    ~ICoConfigServer() = default;
};

// The change sink a client advises: the server calls it with an event mask and a class id.
class IDeviceConfigChange : public IUnknown {
public:
    static constexpr platform::IID iid = {0x260F5FA0, 0x3B08, 0x11D4, {0x86, 0x53, 0x00, 0xC0, 0x4F, 0x18, 0x7F, 0x02}};
    using Base = IUnknown;
    virtual HRESULT OnDeviceConfigChange(int32_t mask, BSTR clsid) = 0;  // 3

protected:
    ~IDeviceConfigChange() = default;
};

extern const platform::TypeLibrary kBenchLibrary;

// Makes these interfaces callable across processes here: by slot, and through typed proxies.
void register_bench_interfaces();

}  // namespace vq::shell

namespace vq::platform {
template <> const InterfaceInfo& interface_info<shell::DIMapAccess>();
template <> const InterfaceInfo& interface_info<shell::DIEntitySearch>();
template <> const InterfaceInfo& interface_info<shell::DIType>();
template <> const InterfaceInfo& interface_info<shell::DIEntity>();
template <> const InterfaceInfo& interface_info<shell::DIEntityConfig>();
template <> const InterfaceInfo& interface_info<shell::DIEntityText>();
template <> const InterfaceInfo& interface_info<shell::DIAdvisory>();
template <> const InterfaceInfo& interface_info<shell::ICoConfigServer>();
template <> const InterfaceInfo& interface_info<shell::IDeviceConfigChange>();
}  // namespace vq::platform
