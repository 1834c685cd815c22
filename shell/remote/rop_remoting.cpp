/*
 * Describes four remote job interfaces as method tables and wraps six interfaces in proxies, so
 * that a call on a proxy can be carried out in another process. A table gives each method its
 * name, numbers and argument types; a proxy method hands its arguments to forward with the
 * interface's member pointer as the key. The tables and the proxies must therefore agree with the
 * interface declarations in both order and types. RegisterRopInterfaces makes the proxies known to
 * the rpc layer and has to run before remote calls rely on them. The two property map interfaces
 * get only proxies here.
 */
#include "shell/remote/rop_remoting.h"

#include <mutex>

#include "platform/com/rpc/typed_proxy.h"
#include "shell/remote/property_map.h"

using namespace vq::platform;
using vq::shell::DIPropertyMap;
using vq::shell::IActivityToken;
using vq::shell::IActivityWorkstation;
using vq::shell::IFastPropertyMap;
using vq::shell::IROPAppObject;
using vq::shell::IROPWorkstationControl;

// The slots follow IUnknown's three in declaration order. put_WorkItemList takes its
// VARIANT by value, which no table carries: its slot stays out and its proxy refuses it.
template <>
const InterfaceInfo& vq::platform::interface_info<IActivityToken>()
{
    using I = IActivityToken;
    // The first number of an entry is the member's id, which a property's getter and putter share:
    // both JobID entries have 1, and MemberKind tells them apart. The second number is the slot,
    // starting at 3 behind QueryInterface, AddRef and Release. The slots therefore step from 5 to
    // 7 at WorkItemList; closing that gap would send each later call to the wrong method.
    static const InterfaceInfo info{
        I::iid,
        "IActivityToken",
        nullptr,
        false,
        {
            method<&I::get_JobID>("JobID", 1, 3, {retval(VT_BSTR)}, MemberKind::Get),
            method<&I::put_JobID>("JobID", 1, 4, {in(VT_BSTR)}, MemberKind::Put),
            method<&I::get_WorkItemList>("WorkItemList", 2, 5, {retval(VT_VARIANT)}, MemberKind::Get),
            method<&I::get_PropertyMap>("PropertyMap", 3, 7, {retval(VT_DISPATCH)}, MemberKind::Get),
            method<&I::put_PropertyMap>("PropertyMap", 3, 8, {in(VT_DISPATCH)}, MemberKind::Put),
            method<&I::get_AppObject>("AppObject", 4, 9, {retval(VT_UNKNOWN)}, MemberKind::Get),
            method<&I::put_AppObject>("AppObject", 4, 10, {in(VT_UNKNOWN)}, MemberKind::Put),
            method<&I::SetComplete>("SetComplete", 5, 11, {in(VT_I4)}),
            method<&I::IsComplete>("IsComplete", 6, 12, {retval(VT_BOOL)}),
            method<&I::GetCompletionCode>("GetCompletionCode", 7, 13, {retval(VT_I4)}),
            method<&I::LogMessage>("LogMessage", 8, 14, {in(VT_BSTR), in(VT_BSTR)}),
            method<&I::LogWarning>("LogWarning", 9, 15, {in(VT_BSTR), in(VT_I4), in(VT_BSTR)}),
            method<&I::LogError>("LogError", 10, 16, {in(VT_BSTR), in(VT_I4), in(VT_BSTR)}),
        }};
    // The table is built on the first call and lives until the program ends, so callers may keep
    // the reference; the language makes that first call thread-safe.
    return info;
}

template <>
const InterfaceInfo& vq::platform::interface_info<IROPAppObject>()
{
    using I = IROPAppObject;
    // The four Reserved methods must keep their entries even if nobody calls them: they fill slots
    // 3 to 6, which puts SetStatus in slot 7. There is no gap here, so each id is the slot less
    // two.
    static const InterfaceInfo info{
        I::iid,
        "IROPAppObject",
        nullptr,
        false,
        {
            method<&I::Reserved1>("Reserved1", 1, 3, {retval(VT_BSTR)}),
            method<&I::Reserved2>("Reserved2", 2, 4, {in(VT_BSTR)}),
            method<&I::Reserved3>("Reserved3", 3, 5, {retval(VT_DISPATCH)}),
            method<&I::Reserved4>("Reserved4", 4, 6, {in(VT_DISPATCH)}),
            method<&I::SetStatus>("SetStatus", 5, 7, {in(VT_I4), in(VT_BSTR)}),
            method<&I::GetPropertyMap>("GetPropertyMap", 6, 8, {retval(VT_DISPATCH)}),
        }};
    return info;
}

template <>
const InterfaceInfo& vq::platform::interface_info<IActivityWorkstation>()
{
    using I = IActivityWorkstation;
    // An in entry is sent with the call and a retval entry comes back, in the order of the C++
    // parameters: CancelJob sends the job id and gets a flag. Process passes its token as
    // VT_UNKNOWN, an interface pointer, so the workstation can call back into it.
    static const InterfaceInfo info{
        I::iid,
        "IActivityWorkstation",
        nullptr,
        false,
        {
            method<&I::Process>("Process", 1, 3, {in(VT_UNKNOWN)}),
            method<&I::CancelJob>("CancelJob", 2, 4, {in(VT_BSTR), retval(VT_BOOL)}),
            method<&I::Ping>("Ping", 3, 5, {}),
            method<&I::Shutdown>("Shutdown", 4, 6, {}),
            method<&I::GetVersion>("GetVersion", 5, 7, {retval(VT_I4)}),
        }};
    return info;
}

template <>
const InterfaceInfo& vq::platform::interface_info<IROPWorkstationControl>()
{
    using I = IROPWorkstationControl;
    // RemoveJobs can have an entry although it takes a VARIANT, because its parameter is a const
    // reference and not a value. The queue arguments of FlushQueue and QueueCount look alike here
    // but are read differently by the workstation: the first as a bit mask, the second as one
    // number.
    static const InterfaceInfo info{
        I::iid,
        "IROPWorkstationControl",
        nullptr,
        false,
        {
            method<&I::GetEnable>("GetEnable", 1, 3, {retval(VT_BOOL)}),
            method<&I::JobStatus>("JobStatus", 2, 4, {in(VT_BSTR), retval(VT_DISPATCH)}),
            method<&I::FlushJobStatusHistory>("FlushJobStatusHistory", 3, 5, {}),
            method<&I::RemoveJob>("RemoveJob", 4, 6, {in(VT_BSTR)}),
            method<&I::RemoveJobs>("RemoveJobs", 5, 7, {in(VT_VARIANT)}),
            method<&I::FlushQueue>("FlushQueue", 6, 8, {in(VT_I4)}),
            method<&I::QueueCount>("QueueCount", 7, 9, {in(VT_I4), retval(VT_I4)}),
        }};
    return info;
}

namespace vq::shell {
namespace {

class ActivityTokenProxy final : public rpc::ProxyFace<IActivityToken> {
public:
    using ProxyFace::ProxyFace;
    HRESULT get_JobID(BSTR* id) override { return forward<&I::get_JobID>(id); }
    HRESULT put_JobID(BSTR id) override { return forward<&I::put_JobID>(id); }
    HRESULT get_WorkItemList(VARIANT* list) override { return forward<&I::get_WorkItemList>(list); }
    // Refused on this side: nothing is sent, and the token's list stays as it was.
    HRESULT put_WorkItemList(VARIANT) override { return E_NOTIMPL; }
    HRESULT get_PropertyMap(IDispatch** map) override { return forward<&I::get_PropertyMap>(map); }
    HRESULT put_PropertyMap(IDispatch* map) override { return forward<&I::put_PropertyMap>(map); }
    HRESULT get_AppObject(IUnknown** object) override { return forward<&I::get_AppObject>(object); }
    HRESULT put_AppObject(IUnknown* object) override { return forward<&I::put_AppObject>(object); }
    // The code travels as a plain VT_I4 argument, so a failure code given here is data and does
    // not make the call itself fail.
    HRESULT SetComplete(HRESULT code) override { return forward<&I::SetComplete>(code); }
    HRESULT IsComplete(VARIANT_BOOL* complete) override { return forward<&I::IsComplete>(complete); }
    // Two results come back: the return value tells how the call went, and the token's completion
    // code arrives through the pointer. Check the first before reading the second.
    HRESULT GetCompletionCode(HRESULT* code) override { return forward<&I::GetCompletionCode>(code); }
    HRESULT LogMessage(BSTR item, BSTR message) override { return forward<&I::LogMessage>(item, message); }
    // The code sits between the two strings, as in the table's VT_BSTR, VT_I4, VT_BSTR; LogMessage
    // has no code and sends two strings.
    HRESULT LogWarning(BSTR item, HRESULT hr, BSTR warning) override
    {
        return forward<&I::LogWarning>(item, hr, warning);
    }
    HRESULT LogError(BSTR item, HRESULT hr, BSTR message) override { return forward<&I::LogError>(item, hr, message); }

private:
    using I = IActivityToken;
};

// Stands in for a job server's application object, with the Reserved methods forwarded like the
// others.
class AppObjectProxy final : public rpc::ProxyFace<IROPAppObject> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Reserved1(BSTR* out) override { return forward<&I::Reserved1>(out); }
    HRESULT Reserved2(BSTR in) override { return forward<&I::Reserved2>(in); }
    HRESULT Reserved3(IDispatch** out) override { return forward<&I::Reserved3>(out); }
    HRESULT Reserved4(IDispatch* in) override { return forward<&I::Reserved4>(in); }
    HRESULT SetStatus(int32_t status, BSTR text) override { return forward<&I::SetStatus>(status, text); }
    HRESULT GetPropertyMap(IDispatch** map) override { return forward<&I::GetPropertyMap>(map); }

private:
    using I = IROPAppObject;
};

// The job server's side of the workstation. Process can take a while to return, since the
// workstation may wait for a monitor before it answers.
class WorkstationProxy final : public rpc::ProxyFace<IActivityWorkstation> {
public:
    using ProxyFace::ProxyFace;
    HRESULT Process(IUnknown* token) override { return forward<&I::Process>(token); }
    HRESULT CancelJob(BSTR id, VARIANT_BOOL* cancelled) override { return forward<&I::CancelJob>(id, cancelled); }
    HRESULT Ping() override { return forward<&I::Ping>(); }
    HRESULT Shutdown() override { return forward<&I::Shutdown>(); }
    HRESULT GetVersion(int32_t* version) override { return forward<&I::GetVersion>(version); }

private:
    using I = IActivityWorkstation;
};

// Reaches the control interface of the same workstation object. Callers should expect
// E_ACCESSDENIED from the flushing and removing methods, which check the caller's rights at the
// far end.
class WorkstationControlProxy final : public rpc::ProxyFace<IROPWorkstationControl> {
public:
    using ProxyFace::ProxyFace;
    HRESULT GetEnable(VARIANT_BOOL* enabled) override { return forward<&I::GetEnable>(enabled); }
    HRESULT JobStatus(BSTR id, IDispatch** map) override { return forward<&I::JobStatus>(id, map); }
    HRESULT FlushJobStatusHistory() override { return forward<&I::FlushJobStatusHistory>(); }
    HRESULT RemoveJob(BSTR id) override { return forward<&I::RemoveJob>(id); }
    HRESULT RemoveJobs(const VARIANT& ids) override { return forward<&I::RemoveJobs>(ids); }
    HRESULT FlushQueue(int32_t queue) override { return forward<&I::FlushQueue>(queue); }
    HRESULT QueueCount(int32_t queue, int32_t* count) override { return forward<&I::QueueCount>(queue, count); }

private:
    using I = IROPWorkstationControl;
};

// Reads and writes single properties by name, one remote call each; GetValues fetches several
// named ones in a single call.
class PropertyMapProxy final : public rpc::ProxyFace<DIPropertyMap> {
public:
    using ProxyFace::ProxyFace;
    HRESULT GetValue(BSTR name, VARIANT* value) override { return forward<&I::GetValue>(name, value); }
    HRESULT Exists(BSTR name, VARIANT_BOOL* present) override { return forward<&I::Exists>(name, present); }
    HRESULT SetValue(BSTR name, const VARIANT& value) override { return forward<&I::SetValue>(name, value); }
    HRESULT Remove(BSTR name) override { return forward<&I::Remove>(name); }
    HRESULT RemoveAll() override { return forward<&I::RemoveAll>(); }
    HRESULT get_Count(int32_t* count) override { return forward<&I::get_Count>(count); }
    HRESULT GetValues(const VARIANT& names, VARIANT* values) override { return forward<&I::GetValues>(names, values); }
    HRESULT GetNames(VARIANT* names) override { return forward<&I::GetNames>(names); }

private:
    using I = DIPropertyMap;
};

// Moves a whole map in one call. GetAll returns names and values together, where PropertyMapProxy
// needs GetNames and then GetValues, between which the map could change.
class FastPropertyMapProxy final : public rpc::ProxyFace<IFastPropertyMap> {
public:
    using ProxyFace::ProxyFace;
    HRESULT SetAll(const VARIANT& names, const VARIANT& values) override { return forward<&I::SetAll>(names, values); }
    HRESULT GetAll(VARIANT* names, VARIANT* values) override { return forward<&I::GetAll>(names, values); }
    HRESULT GetCount(int32_t* count) override { return forward<&I::GetCount>(count); }

private:
    using I = IFastPropertyMap;
};

}  // namespace

// Safe to call from several threads: latecomers wait until the first call has finished, so the
// proxies are registered when any call returns normally. If a registration throws, the flag stays
// unset and the next call runs the whole list again.
void RegisterRopInterfaces()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A new proxy class needs its own line in this list.
        rpc::register_proxy_face<ActivityTokenProxy>();
        rpc::register_proxy_face<AppObjectProxy>();
        rpc::register_proxy_face<WorkstationProxy>();
        rpc::register_proxy_face<WorkstationControlProxy>();
        rpc::register_proxy_face<PropertyMapProxy>();
        rpc::register_proxy_face<FastPropertyMapProxy>();
    });
}

}  // namespace vq::shell
