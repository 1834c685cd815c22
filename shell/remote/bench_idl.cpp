/*
 * Describes nine COM interfaces to the platform's remoting layer and supplies the client-side
 * proxies that carry their calls. Each interface_info specialization returns one table giving a
 * method's name, dispatch id, vtable slot and argument types with their directions. Eight of the
 * tables are gathered into the type library. The proxy classes hold no logic of their own: each
 * override passes its arguments to forward, with the interface method as template argument.
 * register_bench_interfaces makes the proxies known to the rpc layer, so a new method needs both a
 * table entry and an override here.
 */
#include "shell/remote/bench_idl.h"

#include "platform/com/rpc/typed_proxy.h"

namespace vq::platform {

// Dispatch ids follow the slots (slot - 6), as in the server's dual interfaces.
template <>
const InterfaceInfo& interface_info<shell::DIMapAccess>()
{
    using shell::DIMapAccess;
    // The static is built on the first call and lives on, so callers may keep the address of the
    // returned table. IDispatch takes slots 0 to 6, which makes 7 the first slot an interface can
    // add: Lookup sits there and gets id 7 - 6 = 1.
    static const InterfaceInfo info{DIMapAccess::iid, "DIMapAccess", nullptr, true,
                                    {method<&DIMapAccess::Lookup>("Lookup", 1, 7, {in(VT_BSTR), out(VT_DISPATCH)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<shell::DIEntitySearch>()
{
    using shell::DIEntitySearch;
    // Search is in slot 12, so its id is 12 - 6 = 6. Numbers are not handed out by position in
    // this list; the entry must carry the method's real slot. The argument list follows the C++
    // signature in order, with the result last as the out argument.
    static const InterfaceInfo info{
        DIEntitySearch::iid, "DIEntitySearch", nullptr, true,
        {method<&DIEntitySearch::Search>("Search", 6, 12,
                                         {in(VT_BSTR), in(VT_DISPATCH), in(VT_I4), out(VT_VARIANT)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<shell::DIType>()
{
    using shell::DIType;
    // Ids 1 and 3 leave a gap because slot 8 is not described here. Closing the gap would point
    // Recognizes at the wrong slot. Its result is VT_BOOL, matching the 16-bit VARIANT_BOOL of the
    // signature, not a C++ bool.
    static const InterfaceInfo info{DIType::iid, "DIType", nullptr, true,
                                    {method<&DIType::Items>("Items", 1, 7, {out(VT_VARIANT)}),
                                     method<&DIType::Recognizes>("Recognizes", 3, 9,
                                                                 {in(VT_DISPATCH), out(VT_BOOL)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<shell::DIEntity>()
{
    using shell::DIEntity;
    static const InterfaceInfo info{DIEntity::iid, "DIEntity", nullptr, true,
                                    {method<&DIEntity::Name>("Name", 2, 8, {out(VT_BSTR)}),
                                     method<&DIEntity::Related>("Related", 4, 10, {out(VT_DISPATCH)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<shell::DIEntityConfig>()
{
    using shell::DIEntityConfig;
    // The id comes before the slot, and the two ranges overlap: 11 is the slot of GetState (id 5)
    // but the id of SetState (slot 17). Swapping the two numbers would therefore still look
    // plausible.
    static const InterfaceInfo info{DIEntityConfig::iid, "DIEntityConfig", nullptr, true,
                                    {
                                        method<&DIEntityConfig::Identifier>("Identifier", 1, 7, {out(VT_BSTR)}),
                                        method<&DIEntityConfig::Name>("Name", 2, 8, {out(VT_BSTR)}),
                                        method<&DIEntityConfig::PageLimit>("PageLimit", 4, 10, {out(VT_I4)}),
                                        method<&DIEntityConfig::GetState>("GetState", 5, 11, {out(VT_I4)}),
                                        method<&DIEntityConfig::SetState>("SetState", 11, 17, {in(VT_I4)}),
                                    }};
    return info;
}

template <>
const InterfaceInfo& interface_info<shell::DIEntityText>()
{
    using shell::DIEntityText;
    static const InterfaceInfo info{DIEntityText::iid, "DIEntityText", nullptr, true,
                                    {method<&DIEntityText::Read>("Read", 1, 7, {in(VT_BSTR), out(VT_BSTR)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<shell::DIAdvisory>()
{
    using shell::DIAdvisory;
    // The sink is declared VT_UNKNOWN, so an object without IDispatch can be passed. The VT_I4
    // that Advise hands out is the same type that Unadvise takes back.
    static const InterfaceInfo info{DIAdvisory::iid, "DIAdvisory", nullptr, true,
                                    {method<&DIAdvisory::Advise>("Advise", 1, 7, {in(VT_UNKNOWN), out(VT_I4)}),
                                     method<&DIAdvisory::Unadvise>("Unadvise", 2, 8, {in(VT_I4)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<shell::ICoConfigServer>()
{
    using shell::ICoConfigServer;
    static const InterfaceInfo info{ICoConfigServer::iid, "ICoConfigServer", nullptr, true,
                                    {method<&ICoConfigServer::Ping>("Ping", 1, 7, {out(VT_BSTR)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<shell::IDeviceConfigChange>()
{
    using shell::IDeviceConfigChange;
    // The one interface here marked false and numbered differently: it adds its method straight
    // after the three IUnknown slots, 0 to 2, so the slot is 3 and the rule of slot - 6 does not
    // apply to its id of 1.
    static const InterfaceInfo info{
        IDeviceConfigChange::iid, "IDeviceConfigChange", nullptr, false,
        {method<&IDeviceConfigChange::OnDeviceConfigChange>("OnDeviceConfigChange", 1, 3, {in(VT_I4), in(VT_BSTR)})}};
    return info;
}

}  // namespace vq::platform

namespace vq::shell {

using namespace platform;

// Each entry is the address of the table that the call returns, not of the function. Making the
// calls here builds the tables on demand, so the pointers are valid whatever the initialization
// order of other source files. IDeviceConfigChange is left out of the list, though it has a table
// and a proxy.
const TypeLibrary kBenchLibrary{{0xA26D6B50, 0xE117, 0x11D1, {0xA2, 0x22, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}},
                                "BenchLib",
                                1,
                                0,
                                {&interface_info<DIMapAccess>(), &interface_info<DIEntitySearch>(),
                                 &interface_info<DIType>(), &interface_info<DIEntity>(),
                                 &interface_info<DIEntityConfig>(), &interface_info<DIEntityText>(),
                                 &interface_info<DIAdvisory>(),
                                 &interface_info<ICoConfigServer>()}};

namespace {

// The inherited constructors are all that ProxyFace needs from a proxy class. The override must
// keep the interface's exact signature, since forward receives the arguments in that order.
class MapAccessProxy final : public rpc::ProxyFace<DIMapAccess> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Lookup(BSTR key, IDispatch** object) override { return forward<&DIMapAccess::Lookup>(key, object); }
};

class EntitySearchProxy final : public rpc::ProxyFace<DIEntitySearch> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Search(BSTR name, IDispatch* type, int32_t depth, VARIANT* found) override
    {
        return forward<&DIEntitySearch::Search>(name, type, depth, found);
    }
};

class TypeProxy final : public rpc::ProxyFace<DIType> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Items(VARIANT* items) override { return forward<&DIType::Items>(items); }
    HRESULT Recognizes(IDispatch* item, VARIANT_BOOL* yes) override { return forward<&DIType::Recognizes>(item, yes); }
};

class EntityProxy final : public rpc::ProxyFace<DIEntity> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Name(BSTR* name) override { return forward<&DIEntity::Name>(name); }
    HRESULT Related(IDispatch** related) override { return forward<&DIEntity::Related>(related); }
};

class EntityConfigProxy final : public rpc::ProxyFace<DIEntityConfig> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Identifier(BSTR* identifier) override { return forward<&DIEntityConfig::Identifier>(identifier); }
    HRESULT Name(BSTR* name) override { return forward<&DIEntityConfig::Name>(name); }
    HRESULT PageLimit(int32_t* limit) override { return forward<&DIEntityConfig::PageLimit>(limit); }
    HRESULT GetState(int32_t* state) override { return forward<&DIEntityConfig::GetState>(state); }
    HRESULT SetState(int32_t state) override { return forward<&DIEntityConfig::SetState>(state); }
};

class EntityTextProxy final : public rpc::ProxyFace<DIEntityText> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Read(BSTR name, BSTR* text) override { return forward<&DIEntityText::Read>(name, text); }
};

class AdvisoryProxy final : public rpc::ProxyFace<DIAdvisory> {
public:
    using ProxyFace::ProxyFace;
    // The cookie is written through the caller's pointer by the forwarded call; the proxy keeps no
    // record of sinks or cookies itself.
    HRESULT Advise(IUnknown* sink, int32_t* cookie) override { return forward<&DIAdvisory::Advise>(sink, cookie); }
    HRESULT Unadvise(int32_t cookie) override { return forward<&DIAdvisory::Unadvise>(cookie); }
};

class ConfigServerProxy final : public rpc::ProxyFace<ICoConfigServer> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Ping(BSTR* text) override { return forward<&ICoConfigServer::Ping>(text); }
};

// Proxy for the callback direction: the mask and the class id text are both inputs, and the
// HRESULT is all that comes back.
class DeviceConfigChangeProxy final : public rpc::ProxyFace<IDeviceConfigChange> {
public:
    using ProxyFace::ProxyFace;
    HRESULT OnDeviceConfigChange(int32_t mask, BSTR clsid) override
    {
        return forward<&IDeviceConfigChange::OnDeviceConfigChange>(mask, clsid);
    }
};

}  // namespace

// The proxy classes have internal linkage, so they can be registered only from this file. Every
// proxy class above needs its line here, including the one for IDeviceConfigChange, which the type
// library does not list.
void register_bench_interfaces()
{
    rpc::register_proxy_face<MapAccessProxy>();
    rpc::register_proxy_face<EntitySearchProxy>();
    rpc::register_proxy_face<TypeProxy>();
    rpc::register_proxy_face<EntityProxy>();
    rpc::register_proxy_face<EntityConfigProxy>();
    rpc::register_proxy_face<EntityTextProxy>();
    rpc::register_proxy_face<AdvisoryProxy>();
    rpc::register_proxy_face<ConfigServerProxy>();
    rpc::register_proxy_face<DeviceConfigChangeProxy>();
}

}  // namespace vq::shell
