/*
 * Describes the job-input and configuration interfaces as tables, so that callers holding only
 * VARIANT arguments, or sitting in another process, can reach their methods. Each interface_info
 * specialization builds one table on first use and links it to its parent's table. Rows for
 * methods that return text go through rip_thunk, which moves the BSTR into the result VARIANT; the
 * other rows use the shared call path. RegisterRipInterfaces publishes the two type libraries, the
 * remote interfaces and the two hand-written proxies, once per process.
 */
#include "shell/remote/rip_interfaces.h"

#include <mutex>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/remote_object.h"
#include "platform/com/rpc/typed_proxy.h"

using namespace vq::platform;
using namespace vq::shell;

namespace {

// A BSTR out-parameter handed to the caller as it is. The job-input interfaces give
// OLECHAR** (the same type) another meaning in their own slots, so these rows call
// through thunks of their own rather than that shared slot type.
struct TextOut {
    // The incoming VARIANT is ignored, since the parameter only carries a result out.
    explicit TextOut(const VARIANT&) {}
    BSTR* get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_BSTR;
        // The VARIANT now owns the string. Leaving null behind keeps the destructor from freeing
        // what the caller received.
        v.bstrVal = std::exchange(value, nullptr);
    }
    // Frees a string the method set before it failed, because store is not called then. After a
    // store the value is null, which SysFreeString accepts.
    ~TextOut() { SysFreeString(value); }
    BSTR value = nullptr;
};

// Only a BSTR* parameter gets TextOut. A plain BSTR input, such as the second argument of
// RedirectItems, still uses the shared slot.
template <class A>
using RipSlot = std::conditional_t<std::is_same_v<A, BSTR*>, TextOut, dispatch_detail::Slot<A>>;

// The tuple pointer is there only to let the compiler deduce the parameter types; it is null and
// must not be dereferenced.
template <auto Fn, class I, size_t... N, class... A>
HRESULT rip_call(I* object, VARIANT* args, std::index_sequence<N...>, std::tuple<A...>*)
{
    // One slot per argument, in declaration order. A TextOut is copied into the tuple while its
    // value is still null, so the temporary has nothing to free; copying a filled one would free
    // the string twice.
    std::tuple<RipSlot<A>...> slots{RipSlot<A>(args[N])...};
    HRESULT hr = (object->*Fn)(std::get<N>(slots).get()...);
    // Results are written back only on success, so on failure this code leaves the caller's
    // VARIANTs as they were.
    if (succeeded(hr))
        (std::get<N>(slots).store(args[N]), ...);
    return hr;
}

// The object arrives as void*, so it must point at exactly the interface that Fn belongs to: the
// cast back cannot adjust a pointer to some other base.
template <auto Fn>
HRESULT rip_thunk(void* object, VARIANT* args)
{
    using S = dispatch_detail::Signature<decltype(Fn)>;
    return rip_call<Fn>(static_cast<typename S::Interface*>(object), args, std::make_index_sequence<S::arity>{},
                        static_cast<typename S::Args*>(nullptr));
}

// The row of a method with a text out-parameter.
template <auto Fn>
MethodInfo text_method(const char* name, DISPID id, uint16_t slot, std::initializer_list<ParamInfo> params)
{
    // The row keeps the name, id, slot and parameters that method gives it; only the function that
    // makes the call is replaced.
    MethodInfo info = method<Fn>(name, id, slot, params);
    info.call = &rip_thunk<Fn>;
    return info;
}

}  // namespace

namespace vq::platform {

// Slots follow IDispatch's seven and, for the interfaces on IObjectState, its four.
template <>
const InterfaceInfo& interface_info<IRipControllerShell>()
{
    using I = IRipControllerShell;
    // IDispatch fills slots 0 to 6 and IObjectState 7 to 10, so the first method here is 11. Ids
    // start again at 1.
    static const InterfaceInfo info{I::iid, "IRipControllerShell", &interface_info<IObjectState>(), true,
                                    {method<&I::GetInterpreterShells>("GetInterpreterShells", 1, 11, {retval(VT_VARIANT)}),
                                     method<&I::GetMarkerShells>("GetMarkerShells", 2, 12, {retval(VT_VARIANT)}),
                                     method<&I::GetQueues>("GetQueues", 3, 13, {retval(VT_VARIANT)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IRipInterpreterShell>()
{
    using I = IRipInterpreterShell;
    static const InterfaceInfo info{I::iid, "IRipInterpreterShell", &interface_info<IObjectState>(), true,
                                    {method<&I::SetDisableInput>("SetDisableInput", 1, 11, {in(VT_BOOL)}),
                                     method<&I::SetDisableOutput>("SetDisableOutput", 2, 12, {in(VT_BOOL)}),
                                     method<&I::AbortInput>("AbortInput", 3, 13, {}),
                                     method<&I::AbortOutput>("AbortOutput", 4, 14, {})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IRipMarkerShell>()
{
    using I = IRipMarkerShell;
    static const InterfaceInfo info{I::iid, "IRipMarkerShell", &interface_info<IObjectState>(), true,
                                    {method<&I::SetDisableInput>("SetDisableInput", 1, 11, {in(VT_BOOL)}),
                                     method<&I::SetDisableOutput>("SetDisableOutput", 2, 12, {in(VT_BOOL)}),
                                     method<&I::AbortInput>("AbortInput", 3, 13, {}),
                                     method<&I::AbortOutput>("AbortOutput", 4, 14, {}),
                                     method<&I::SetDeleteMode>("SetDeleteMode", 5, 15, {in(VT_I4)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IRipQueue>()
{
    using I = IRipQueue;
    // The three methods that return a BSTR need text_method. GetItems and GetItemInfo return a
    // VARIANT, so the shared path serves them.
    static const InterfaceInfo info{
        I::iid, "IRipQueue", &interface_info<IObjectState>(), true,
        {method<&I::GetQueueID>("GetQueueID", 1, 11, {retval(VT_I4)}),
         text_method<&I::MoveItems>("MoveItems", 2, 12, {in(VT_I4), in(VT_I4), in(VT_VARIANT), retval(VT_BSTR)}),
         text_method<&I::DeleteItems>("DeleteItems", 3, 13, {in(VT_VARIANT), retval(VT_BSTR)}),
         text_method<&I::RedirectItems>("RedirectItems", 4, 14, {in(VT_VARIANT), in(VT_BSTR), retval(VT_BSTR)}),
         method<&I::GetItems>("GetItems", 5, 15, {in(VT_VARIANT), retval(VT_VARIANT)}),
         method<&I::GetItemInfo>("GetItemInfo", 6, 16, {in(VT_VARIANT), retval(VT_VARIANT)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IRipQueueItem>()
{
    using I = IRipQueueItem;
    // With no IObjectState parent, the first slot comes straight after IDispatch's seven.
    static const InterfaceInfo info{I::iid, "IRipQueueItem", nullptr, true,
                                    {method<&I::GetItemID>("GetItemID", 1, 7, {retval(VT_I4)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IRipConfig>()
{
    using I = IRipConfig;
    static const InterfaceInfo info{
        I::iid, "IRipConfig", nullptr, true,
        {method<&I::StartSession>("StartSession", 1, 7, {in(VT_BSTR), retval(VT_I4)}),
         text_method<static_cast<HRESULT (I::*)(int32_t, BSTR, int32_t, BSTR*)>(&I::DoConfig)>(
             "DoConfig", 2, 8, {in(VT_I4), in(VT_BSTR), in(VT_I4), retval(VT_BSTR)}),
         method<&I::EndSession>("EndSession", 3, 9, {in(VT_I4)}),
         method<&I::StartSessionEx>("StartSessionEx", 4, 10, {in(VT_BSTR), retval(VT_I4)}),
         method<&I::IsSessionStarted>("IsSessionStarted", 5, 11, {in(VT_I4), retval(VT_BOOL)})}};
    return info;
}

template <>
const InterfaceInfo& interface_info<IRipConfig2>()
{
    using I = IRipConfig2;
    // Ids and slots continue from IRipConfig, which ends at id 5 and slot 11. The cast selects the
    // DoConfig that takes an extra leading integer, so both forms stay callable under the same
    // name with ids 2 and 6.
    static const InterfaceInfo info{
        I::iid, "IRipConfig2", &interface_info<IRipConfig>(), true,
        {text_method<static_cast<HRESULT (I::*)(int32_t, int32_t, BSTR, int32_t, BSTR*)>(&I::DoConfig)>(
             "DoConfig", 6, 12, {in(VT_I4), in(VT_I4), in(VT_BSTR), in(VT_I4), retval(VT_BSTR)}),
         method<&I::AbortCurrentJob>("AbortCurrentJob", 7, 13, {retval(VT_I4)})}};
    return info;
}

}  // namespace vq::platform

namespace vq::shell {

// The tables are local statics built on first call, so this global can take their addresses during
// start-up whatever the initialization order.
const TypeLibrary RipInputLib{LIBID_RipInputLib,
                              "RipInput 1.0 Type Library",
                              1,
                              0,
                              {&interface_info<IObjectState>(), &interface_info<IRemoteObject>(),
                               &interface_info<IRipControllerShell>(), &interface_info<IRipInterpreterShell>(),
                               &interface_info<IRipMarkerShell>(), &interface_info<IRipQueue>(),
                               &interface_info<IRipQueueItem>()}};

const TypeLibrary RipCfgIfaceLib{LIBID_RipCfgIfaceLib,
                                 "RipCfgIface 1.0 Type Library",
                                 1,
                                 0,
                                 {&interface_info<IRipConfig>(), &interface_info<IRipConfig2>(),
                                  &interface_info<IRemoteObject>()}};

namespace {

// The broker's naming service and its sinks live in another process: the shell calls them
// through these faces.
class NsAccessProxy final : public rpc::ProxyFace<INsAccess> {
public:
    using ProxyFace::ProxyFace;
    HRESULT RootNode(IUnknown** root) override { return forward<&INsAccess::RootNode>(root); }
    HRESULT FindNode(BSTR path, IUnknown** node) override { return forward<&INsAccess::FindNode>(path, node); }
    HRESULT FindObject(BSTR path, IUnknown** object) override
    {
        // The member pointer names the method to call remotely; the arguments pass through
        // unchanged.
        return forward<&INsAccess::FindObject>(path, object);
    }
    HRESULT Bind(BSTR alias, IUnknown* object, IUnknown** node) override
    {
        return forward<&INsAccess::Bind>(alias, object, node);
    }
    HRESULT Rebind(BSTR alias, IUnknown* object, IUnknown** node) override
    {
        return forward<&INsAccess::Rebind>(alias, object, node);
    }
    HRESULT Unbind(BSTR alias) override { return forward<&INsAccess::Unbind>(alias); }
};

class ObjectStateSinkProxy final : public rpc::ProxyFace<IObjectStateSink> {
public:
    using ProxyFace::ProxyFace;
    HRESULT OnStateChange(const VARIANT& names, const VARIANT& values) override
    {
        return forward<&IObjectStateSink::OnStateChange>(names, values);
    }
};

}  // namespace

// May be called repeatedly and from several threads: later callers wait until the first has
// finished, then return at once.
void RegisterRipInterfaces()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Static, so that both registrations outlive this lambda; as plain locals they would be
        // destroyed when it returns.
        static const TypeLibraryRegistration input(RipInputLib);
        static const TypeLibraryRegistration config(RipCfgIfaceLib);
        for (const InterfaceInfo* info :
             {&interface_info<IObjectState>(), &interface_info<IRipControllerShell>(),
              &interface_info<IRipInterpreterShell>(), &interface_info<IRipMarkerShell>(),
              &interface_info<IRipQueue>(), &interface_info<IRipConfig>(), &interface_info<IRipConfig2>()})
            rpc::register_remote_interface(*info);
        // These two interfaces have no table in this file and are reached through the typed
        // classes above instead.
        rpc::register_proxy_face<NsAccessProxy>();
        rpc::register_proxy_face<ObjectStateSinkProxy>();
    });
}

}  // namespace vq::shell
