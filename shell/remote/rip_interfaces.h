// The shell's published remote-control interfaces: RipInputLib (controller, interpreter,
// marker, queue and queue item) and RipCfgIfaceLib (the remote configuration object), with
// their class ids and their descriptions for calls by name. IObjectState, IObjectStateSink
// and INsAccess are the broker's (jobrelay_lib.h).
#pragma once

#include <cstdint>

#include "jobrelay/jobrelay_lib.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace vq::shell {

using jobrelay::INsAccess;
using jobrelay::IObjectState;
using jobrelay::IObjectStateSink;
using platform::BSTR;
using platform::CLSID;
using platform::HRESULT;
using platform::IID;
using platform::IUnknown;
using platform::VARIANT;
using platform::VARIANT_BOOL;

namespace detail {
// The identities of RipInputLib differ from {D4078AFA-2470-11D1-8AD7-00C04FD7C077} in
// their first field only, as the broker's do.
constexpr platform::GUID rip_guid(uint32_t first)
{
    // Only the first 32 bits vary: rip_guid(0xD4078B0F) gives
    // D4078B0F-2470-11D1-8AD7-00C04FD7C077. The bound names in rip_publication.h repeat four of
    // these ids as plain text, so a changed class id must be changed there too.
    return {first, 0x2470, 0x11D1, {0x8A, 0xD7, 0x00, 0xC0, 0x4F, 0xD7, 0xC0, 0x77}};
}
}  // namespace detail

// The library id is spelled out because its second field and the start of its tail differ from the
// pattern that rip_guid fills in.
inline constexpr platform::GUID LIBID_RipInputLib = {0x73FE7EA1, 0x0DCE, 0x11D1,
                                                     {0x8A, 0xBA, 0x00, 0xC0, 0x4F, 0xD7, 0xC0, 0x77}};
inline constexpr CLSID CLSID_CRipControllerShell = detail::rip_guid(0xD4078B0F);
inline constexpr CLSID CLSID_CRipInterpreterShell = detail::rip_guid(0xD4078B14);
inline constexpr CLSID CLSID_CRipMarkerShell = detail::rip_guid(0xD4078B19);
// CRipQueue takes this as its kClassId, which both identifies the class to clients and selects the
// access list its page operations are checked against.
inline constexpr CLSID CLSID_CRipQueue = detail::rip_guid(0xD4078B1E);
inline constexpr CLSID CLSID_CRipQueueItem = detail::rip_guid(0xD4078B23);

inline constexpr platform::GUID LIBID_RipCfgIfaceLib = {0x4FE037F6, 0x153F, 0x11D3,
                                                        {0x80, 0x18, 0x00, 0xC0, 0x4F, 0x72, 0xC7, 0xD6}};
// One above the library id in the first field and otherwise equal, so the two are easily confused.
inline constexpr CLSID CLSID_RipCfgIface = {0x4FE037F7, 0x153F, 0x11D3, {0x80, 0x18, 0x00, 0xC0, 0x4F, 0x72, 0xC7, 0xD6}};

// As in any COM-style interface, the order and signatures of the virtual methods are the binary
// contract behind the iid. A method that is added, moved or changed needs a new interface with its
// own iid, the way IRipConfig2 extends IRipConfig.
class IRipControllerShell : public IObjectState {
public:
    static constexpr IID iid = detail::rip_guid(0xD4078B06);
    using Base = IObjectState;
    virtual HRESULT GetInterpreterShells(VARIANT* pShells) = 0;
    virtual HRESULT GetMarkerShells(VARIANT* pShells) = 0;
    virtual HRESULT GetQueues(VARIANT* pQueues) = 0;

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile;
    // clients end their use with Release.
    ~IRipControllerShell() = default;
};

class IRipInterpreterShell : public IObjectState {
public:
    static constexpr IID iid = detail::rip_guid(0xD4078B07);
    using Base = IObjectState;
    virtual HRESULT SetDisableInput(VARIANT_BOOL bDisable) = 0;
    virtual HRESULT SetDisableOutput(VARIANT_BOOL bDisable) = 0;
    virtual HRESULT AbortInput() = 0;
    virtual HRESULT AbortOutput() = 0;

protected:
    ~IRipInterpreterShell() = default;
};

class IRipMarkerShell : public IObjectState {
public:
    static constexpr IID iid = detail::rip_guid(0xD4078B08);
    using Base = IObjectState;
    virtual HRESULT SetDisableInput(VARIANT_BOOL bDisable) = 0;
    // An Automation true is -1, not 1, so an implementation tests the flag against zero, as
    // CRipMarkerShell does.
    virtual HRESULT SetDisableOutput(VARIANT_BOOL bDisable) = 0;
    virtual HRESULT AbortInput() = 0;
    virtual HRESULT AbortOutput() = 0;
    virtual HRESULT SetDeleteMode(int32_t nDeleteMode) = 0;

protected:
    ~IRipMarkerShell() = default;
};

// Item lists travel as VARIANTs holding arrays of texts. In CRipQueue a successful HRESULT from
// the three page operations says only that the call was answered; the outcome is in the text
// returned through pszMsg, which the caller frees.
class IRipQueue : public IObjectState {
public:
    static constexpr IID iid = detail::rip_guid(0xD4078B0B);
    using Base = IObjectState;
    virtual HRESULT GetQueueID(int32_t* pQueueID) = 0;
    virtual HRESULT MoveItems(int32_t nDestQueueID, int32_t nInsertPosition, const VARIANT& aItems, BSTR* pszMsg) = 0;
    virtual HRESULT DeleteItems(const VARIANT& aItems, BSTR* pszMsg) = 0;
    virtual HRESULT RedirectItems(const VARIANT& aItems, BSTR szCommArg, BSTR* pszMsg) = 0;
    virtual HRESULT GetItems(const VARIANT& aItemIDs, VARIANT* pItems) = 0;
    virtual HRESULT GetItemInfo(const VARIANT& aItemIDs, VARIANT* pItemInfoList) = 0;

protected:
    ~IRipQueue() = default;
};

// Declared by the library; the shell implements no queue item.
class IRipQueueItem : public platform::IDispatch {
public:
    static constexpr IID iid = detail::rip_guid(0xD4078B0C);
    using Base = platform::IDispatch;
    virtual HRESULT GetItemID(int32_t* pItemID) = 0;

protected:
    ~IRipQueueItem() = default;
};

// Derives from IDispatch directly, so unlike the RipInputLib objects it has no property names,
// values or Advise. The calls are tied together by the session id: the one written by a start call
// is the one handed to the later calls.
class IRipConfig : public platform::IDispatch {
public:
    static constexpr IID iid = {0x4CD65230, 0x3396, 0x11D1, {0xAC, 0xD8, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}};
    using Base = platform::IDispatch;
    virtual HRESULT StartSession(BSTR aSessionString, int32_t* pSessionID) = 0;
    virtual HRESULT DoConfig(int32_t aSessionID, BSTR aCommand, int32_t aMaxResponse, BSTR* pResponse) = 0;
    virtual HRESULT EndSession(int32_t aSessionID) = 0;
    virtual HRESULT StartSessionEx(BSTR aSessionString, int32_t* pSessionID) = 0;
    virtual HRESULT IsSessionStarted(int32_t SessionID, VARIANT_BOOL* pStarted) = 0;

protected:
    ~IRipConfig() = default;
};

class IRipConfig2 : public IRipConfig {
public:
    static constexpr IID iid = {0x43044620, 0xD34E, 0x11D2, {0x87, 0x6C, 0x00, 0x60, 0x97, 0x83, 0x89, 0x2E}};
    using Base = IRipConfig;
    using IRipConfig::DoConfig;
    // Declaring this overload would hide the inherited DoConfig, which is why the using
    // declaration above brings it back. The leading dataType tells them apart: five arguments
    // choose this one, four the inherited one.
    virtual HRESULT DoConfig(int32_t dataType, int32_t aSessionID, BSTR aCommand, int32_t aMaxResponse,
                             BSTR* pResponse) = 0;
    virtual HRESULT AbortCurrentJob(int32_t* pStatus) = 0;

protected:
    ~IRipConfig2() = default;
};

// "RipInput 1.0 Type Library" and "RipCfgIface 1.0 Type Library", in library order.
extern const platform::TypeLibrary RipInputLib;
// A const object at namespace scope is private to each source file unless it is declared extern.
// RipInputLib is also a template argument of DispatchImpl, so every file has to name the same
// object to get the same type.
extern const platform::TypeLibrary RipCfgIfaceLib;

// Registers both libraries and makes their interfaces, and the broker's that the shell
// calls or serves (IObjectState, IObjectStateSink, INsAccess), callable across processes.
// Once per program; later calls do nothing.
void RegisterRipInterfaces();

}  // namespace vq::shell

namespace vq::platform {
// These specializations are declared beside the interfaces so that they are seen before the first
// use of interface_info for them; otherwise the general template could be instantiated instead.
// They must also sit in the template's own namespace or one enclosing it, hence the second
// namespace block.
template <>
const InterfaceInfo& interface_info<shell::IRipControllerShell>();
template <>
const InterfaceInfo& interface_info<shell::IRipInterpreterShell>();
template <>
const InterfaceInfo& interface_info<shell::IRipMarkerShell>();
template <>
const InterfaceInfo& interface_info<shell::IRipQueue>();
template <>
const InterfaceInfo& interface_info<shell::IRipQueueItem>();
template <>
const InterfaceInfo& interface_info<shell::IRipConfig>();
template <>
const InterfaceInfo& interface_info<shell::IRipConfig2>();
}  // namespace vq::platform
