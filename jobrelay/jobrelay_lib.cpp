/*
 * Describes the broker's interfaces as data: the id, name, described base and methods of each,
 * with the methods' numbers and argument types. Each interface_info specialisation returns a
 * function-local static built at its first use, so JOBRELAYLib can collect the addresses during
 * its own initialisation without depending on the order of other statics. The numbers and argument
 * lists are written by hand, so a change to an interface in the header has to be repeated here.
 */
#include "jobrelay/jobrelay_lib.h"

namespace vq::platform {

using namespace vq::jobrelay;

// The two numbers after a method's name are its id for calls by name and its place in the method
// table. IUnknown's three methods take places 0 to 2, so OnStateChange, the first one added, is at
// 3. The flag is false for the interfaces that derive from IUnknown directly, this one and
// IRemoteStub, and true for those built on IDispatch.
template <>
const InterfaceInfo& interface_info<IObjectStateSink>()
{
    static const InterfaceInfo info{
        IObjectStateSink::iid,
        "IObjectStateSink",
        nullptr,
        false,
        {
            method<&IObjectStateSink::OnStateChange>("OnStateChange", 1, 3, {in(VT_VARIANT), in(VT_VARIANT)}),
        }};
    return info;
}

// Ids count from 1 and places from 3, both in the order of declaration, so GetSessionID, the sixth
// method, has 6 and 8. A retval names the type behind the pointer: VT_BSTR stands for a BSTR*
// parameter and VT_I4 for an int32_t*.
template <>
const InterfaceInfo& interface_info<IRemoteStub>()
{
    static const InterfaceInfo info{
        IRemoteStub::iid,
        "IRemoteStub",
        nullptr,
        false,
        {
            method<&IRemoteStub::SetRemoteClassName>("SetRemoteClassName", 1, 3, {in(VT_BSTR)}),
            method<&IRemoteStub::GetRemoteClassName>("GetRemoteClassName", 2, 4, {retval(VT_BSTR)}),
            method<&IRemoteStub::SetRemoteObjectName>("SetRemoteObjectName", 3, 5, {in(VT_BSTR)}),
            method<&IRemoteStub::GetRemoteObjectName>("GetRemoteObjectName", 4, 6, {retval(VT_BSTR)}),
            method<&IRemoteStub::SetSessionID>("SetSessionID", 5, 7, {in(VT_I4)}),
            method<&IRemoteStub::GetSessionID>("GetSessionID", 6, 8, {retval(VT_I4)}),
        }};
    return info;
}

// IDispatch adds four methods to IUnknown's three and so fills places 0 to 6; the first method of
// an interface built on it is at 7. A retval is the last C++ parameter, which a caller by name
// receives as the result of the call instead of passing it.
template <>
const InterfaceInfo& interface_info<INamingRegistry>()
{
    static const InterfaceInfo info{
        INamingRegistry::iid,
        "INamingRegistry",
        nullptr,
        true,
        {
            method<&INamingRegistry::GetRemoteClassName>("GetRemoteClassName", 1, 7, {in(VT_BSTR), retval(VT_BSTR)}),
            method<&INamingRegistry::ListBoundObjects>("ListBoundObjects", 2, 8, {retval(VT_VARIANT)}),
        }};
    return info;
}

// Nodes and objects are described as VT_UNKNOWN, so a caller gets a plain IUnknown and has to
// query it for the interface it wants. Unbind has no retval and gives back only its HRESULT.
template <>
const InterfaceInfo& interface_info<INsAccess>()
{
    static const InterfaceInfo info{
        INsAccess::iid,
        "INsAccess",
        nullptr,
        true,
        {
            method<&INsAccess::RootNode>("RootNode", 1, 7, {retval(VT_UNKNOWN)}),
            method<&INsAccess::FindNode>("FindNode", 2, 8, {in(VT_BSTR), retval(VT_UNKNOWN)}),
            method<&INsAccess::FindObject>("FindObject", 3, 9, {in(VT_BSTR), retval(VT_UNKNOWN)}),
            method<&INsAccess::Bind>("Bind", 4, 10, {in(VT_BSTR), in(VT_UNKNOWN), retval(VT_UNKNOWN)}),
            method<&INsAccess::Rebind>("Rebind", 5, 11, {in(VT_BSTR), in(VT_UNKNOWN), retval(VT_UNKNOWN)}),
            method<&INsAccess::Unbind>("Unbind", 6, 12, {in(VT_BSTR)}),
        }};
    return info;
}

// The ids start at 111 while the places still start at 7, so neither number can be worked out from
// the other: Unadvise is 114 at place 10. The high ids also stay clear of id 1, which the derived
// IRemoteAccessProfile gives to its own method.
template <>
const InterfaceInfo& interface_info<IObjectState>()
{
    static const InterfaceInfo info{
        IObjectState::iid,
        "IObjectState",
        nullptr,
        true,
        {
            method<&IObjectState::GetPropertyNames>("GetPropertyNames", 111, 7, {retval(VT_VARIANT)}),
            method<&IObjectState::GetProperties>("GetProperties", 112, 8, {in(VT_VARIANT), retval(VT_VARIANT)}),
            method<&IObjectState::Advise>("Advise", 113, 9,
                                          {in(VT_UNKNOWN), in(VT_VARIANT), in(VT_I4), retval(VT_I4)}),
            method<&IObjectState::Unadvise>("Unadvise", 114, 10, {in(VT_I4)}),
        }};
    return info;
}

// The one description here with a base. Its list holds just the method it adds, and the inherited
// four are described through IObjectState. Those fill places 7 to 10, so SetAccessProperties is at
// 11. Calling the base's function, not naming a variable, makes sure the base's description is
// built before its address is used.
template <>
const InterfaceInfo& interface_info<IRemoteAccessProfile>()
{
    static const InterfaceInfo info{
        IRemoteAccessProfile::iid,
        "IRemoteAccessProfile",
        &interface_info<IObjectState>(),
        true,
        {
            method<&IRemoteAccessProfile::SetAccessProperties>("SetAccessProperties", 1, 11,
                                                               {in(VT_VARIANT), in(VT_VARIANT)}),
        }};
    return info;
}

// The two list methods mark their VARIANT as out and not as retval, so it is described as an
// argument of the call and not as its result. LogOff has an empty list: no argument and no result.
template <>
const InterfaceInfo& interface_info<IRemoteAccess>()
{
    static const InterfaceInfo info{
        IRemoteAccess::iid,
        "IRemoteAccess",
        nullptr,
        true,
        {
            method<&IRemoteAccess::LogOn>("LogOn", 1, 7,
                                          {in(VT_BSTR), in(VT_BSTR), in(VT_BSTR), in(VT_BSTR), retval(VT_BSTR)}),
            method<&IRemoteAccess::LogOff>("LogOff", 2, 8, {}),
            method<&IRemoteAccess::GetProductList>("GetProductList", 3, 9, {out(VT_VARIANT)}),
            method<&IRemoteAccess::GetProductAccessProfile>("GetProductAccessProfile", 4, 10,
                                                            {in(VT_BSTR), retval(VT_DISPATCH)}),
            method<&IRemoteAccess::GetUserList>("GetUserList", 5, 11, {out(VT_VARIANT)}),
            method<&IRemoteAccess::GetUserAccessProfile>("GetUserAccessProfile", 6, 12,
                                                         {in(VT_BSTR), retval(VT_DISPATCH)}),
        }};
    return info;
}

}  // namespace vq::platform

namespace vq::jobrelay {

// Library order; the coclasses carry no description of their own.
const platform::TypeLibrary JOBRELAYLib{LIBID_JOBRELAYLib,
                                        "Jobrelay 1.0 Type Library",
                                        1,
                                        0,
                                        {
                                            &platform::interface_info<IObjectStateSink>(),
                                            &platform::interface_info<IRemoteStub>(),
                                            &platform::interface_info<INamingRegistry>(),
                                            &platform::interface_info<platform::IRemoteObject>(),
                                            &platform::interface_info<INsAccess>(),
                                            &platform::interface_info<IRemoteAccessProfile>(),
                                            &platform::interface_info<IObjectState>(),
                                            &platform::interface_info<IRemoteAccess>(),
                                        }};

}  // namespace vq::jobrelay
