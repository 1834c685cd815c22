// JOBRELAYLib, the broker's type library: its classes, its interfaces and their
// descriptions for calls by name. IRemoteObject is the platform's.
#pragma once

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/remote_object.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace vq::jobrelay {

using platform::BSTR;
using platform::CLSID;
using platform::GUID;
using platform::HRESULT;
using platform::IDispatch;
using platform::IID;
using platform::IUnknown;
using platform::VARIANT;

namespace detail {
// Every identity of the library differs from {D4078AFA-2470-11D1-8AD7-00C04FD7C077} in its
// first field only.
constexpr GUID jobrelay_guid(uint32_t first)
{
    // The first field alone makes an id distinct: 0xD4078B05 gives
    // {D4078B05-2470-11D1-8AD7-00C04FD7C077}. The eight bytes stand in text order, the first two
    // forming the group 8AD7.
    return {first, 0x2470, 0x11D1, {0x8A, 0xD7, 0x00, 0xC0, 0x4F, 0xD7, 0xC0, 0x77}};
}
}  // namespace detail

// The library, its classes and its interfaces draw on the same run of first fields, so a new id
// has to differ from these constants and from the iid members below. Clients find classes and
// interfaces by these values, so changing one cuts them off.
inline constexpr GUID LIBID_JOBRELAYLib = detail::jobrelay_guid(0xD4078AFA);
inline constexpr CLSID CLSID_CObjectStateSink = detail::jobrelay_guid(0xD4078B00);
inline constexpr CLSID CLSID_CNamingRegistry = detail::jobrelay_guid(0xD4078B05);
inline constexpr CLSID CLSID_CNsAccess = detail::jobrelay_guid(0xD4078B0A);
// This id and the next name classes for which ClassObjects registers no factory.
inline constexpr CLSID CLSID_CRemoteAccessProfile = detail::jobrelay_guid(0xD4078B28);
inline constexpr CLSID CLSID_CRemoteAccess = detail::jobrelay_guid(0xD4078B2D);

// The order of the virtual methods in these interfaces is part of their binary form, and the
// places written in jobrelay_lib.cpp count on it; moving or inserting a method breaks both.
class IObjectStateSink : public IUnknown {
public:
    static constexpr IID iid = detail::jobrelay_guid(0xD4078AFD);
    using Base = IUnknown;

    virtual HRESULT OnStateChange(const VARIANT& aNames, const VARIANT& aValues) = 0;

protected:
    // Protected and not virtual: a holder ends its use with Release, and a delete through the
    // interface does not compile. A virtual destructor would add entries to the method table.
    ~IObjectStateSink() = default;
};

// What Gateway's stub factory gets from the stub list for an object; it is then passed on as a
// plain IUnknown. Without IDispatch it cannot be called by method name.
class IRemoteStub : public IUnknown {
public:
    static constexpr IID iid = detail::jobrelay_guid(0xD4078AFC);
    using Base = IUnknown;

    virtual HRESULT SetRemoteClassName(BSTR szName) = 0;
    // By COM's rule for strings handed out, the caller owns the result and frees it.
    virtual HRESULT GetRemoteClassName(BSTR* pszName) = 0;
    virtual HRESULT SetRemoteObjectName(BSTR szName) = 0;
    virtual HRESULT GetRemoteObjectName(BSTR* pszName) = 0;
    virtual HRESULT SetSessionID(int32_t aSessionID) = 0;
    virtual HRESULT GetSessionID(int32_t* pSessionID) = 0;

protected:
    ~IRemoteStub() = default;
};

// Built on IDispatch because CallDispatcher looks objects up by that interface and calls them by
// method name.
class INamingRegistry : public IDispatch {
public:
    static constexpr IID iid = detail::jobrelay_guid(0xD4078B01);
    using Base = IDispatch;

    virtual HRESULT GetRemoteClassName(BSTR szAlias, BSTR* pszClassName) = 0;
    virtual HRESULT ListBoundObjects(VARIANT* pNames) = 0;

protected:
    ~INamingRegistry() = default;
};

class INsAccess : public IDispatch {
public:
    static constexpr IID iid = detail::jobrelay_guid(0xD4078B02);
    using Base = IDispatch;

    virtual HRESULT RootNode(IUnknown** ppRoot) = 0;
    virtual HRESULT FindNode(BSTR szPath, IUnknown** ppNode) = 0;
    virtual HRESULT FindObject(BSTR szPath, IUnknown** ppObject) = 0;
    // In CNsAccess pNode has to be given for Bind and Rebind although it comes back null; a null
    // pointer there is E_POINTER and nothing is bound.
    virtual HRESULT Bind(BSTR szAlias, IUnknown* pObject, IUnknown** pNode) = 0;
    virtual HRESULT Rebind(BSTR szAlias, IUnknown* pObject, IUnknown** pNode) = 0;
    virtual HRESULT Unbind(BSTR szAlias) = 0;

protected:
    ~INsAccess() = default;
};

// The interface of the shell's published objects.
class IObjectState : public IDispatch {
public:
    static constexpr IID iid = detail::jobrelay_guid(0xD4078AFE);
    using Base = IDispatch;

    virtual HRESULT GetPropertyNames(VARIANT* pNames) = 0;
    virtual HRESULT GetProperties(const VARIANT& aNames, VARIANT* pValues) = 0;
    virtual HRESULT Advise(IUnknown* pSink, const VARIANT& aNames, int32_t nAdviseFlags, int32_t* pnAdviseToken) = 0;
    // Takes the token that Advise handed out, so a subscriber has to keep it to end the
    // subscription.
    virtual HRESULT Unadvise(int32_t nAdviseToken) = 0;

protected:
    ~IObjectState() = default;
};

// Declared by the library; the broker implements neither.
class IRemoteAccessProfile : public IObjectState {
public:
    static constexpr IID iid = detail::jobrelay_guid(0xD4078B0D);
    using Base = IObjectState;

    // Follows IObjectState's four methods in the table, so a method added to that base would move
    // this one from place 11.
    virtual HRESULT SetAccessProperties(const VARIANT& aNames, const VARIANT& aValues) = 0;

protected:
    ~IRemoteAccessProfile() = default;
};

class IRemoteAccess : public IDispatch {
public:
    static constexpr IID iid = detail::jobrelay_guid(0xD4078B10);
    using Base = IDispatch;

    // All four strings are described as inputs, the reserved ones included, and pszMessage as the
    // result of the call.
    virtual HRESULT LogOn(BSTR szUserName, BSTR szPassword, BSTR szReserved1, BSTR szReserved2,
                          BSTR* pszMessage) = 0;
    virtual HRESULT LogOff() = 0;
    virtual HRESULT GetProductList(VARIANT* pProductList) = 0;
    virtual HRESULT GetProductAccessProfile(BSTR szProduct, IDispatch** ppAccessProfile) = 0;
    virtual HRESULT GetUserList(VARIANT* pUserList) = 0;
    virtual HRESULT GetUserAccessProfile(BSTR szUser, IDispatch** ppAccessProfile) = 0;

protected:
    ~IRemoteAccess() = default;
};

// "Jobrelay 1.0 Type Library", version 1.0: its interfaces in library order.
extern const platform::TypeLibrary JOBRELAYLib;

}  // namespace vq::jobrelay

namespace vq::platform {
// A specialisation has to be declared before its first use, or a file could instantiate the
// general template instead. These declarations let including files use the descriptions defined in
// jobrelay_lib.cpp.
template <>
const InterfaceInfo& interface_info<jobrelay::IObjectStateSink>();
template <>
const InterfaceInfo& interface_info<jobrelay::IRemoteStub>();
template <>
const InterfaceInfo& interface_info<jobrelay::INamingRegistry>();
template <>
const InterfaceInfo& interface_info<jobrelay::INsAccess>();
template <>
const InterfaceInfo& interface_info<jobrelay::IObjectState>();
template <>
const InterfaceInfo& interface_info<jobrelay::IRemoteAccessProfile>();
template <>
const InterfaceInfo& interface_info<jobrelay::IRemoteAccess>();
}  // namespace vq::platform
