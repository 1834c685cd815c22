// The interfaces between the shell and a remote job server: the workstation the server
// hands jobs to, its control face, and the server's activity token and application object
// that the shell only calls. Slots follow the declaration order after IUnknown's three.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace vq::shell {

// Type library "ROPWorkstation 1.0 Type Library", version 1.0.
inline constexpr platform::IID LIBID_ROPWorkstationLib = {0x7275D011, 0x6A27, 0x11D3,
                                                          {0x85, 0x68, 0x00, 0xC0, 0x4F, 0x6B, 0xE3, 0x09}};
// Clients create the workstation by this number, so it must stay as it is registered.
inline constexpr platform::CLSID CLSID_CoROPWorkstation = {0xDFBFCA7A, 0x6AEA, 0x11D3,
                                                           {0xAA, 0xBF, 0x00, 0xA0, 0xC9, 0xAB, 0x18, 0xAC}};

// The server implements this, so the declaration order is a binary contract. Counting from 0 with
// IUnknown in 0 to 2, get_JobID is slot 3 and SetComplete slot 11; a method inserted between them
// would send later calls to the wrong function.
class IActivityToken : public platform::IUnknown {
public:
    static constexpr platform::IID iid = {0x740EFF15, 0x6576, 0x11D3, {0x85, 0x67, 0x00, 0xC0, 0x4F, 0x6B, 0xE3, 0x09}};
    using Base = platform::IUnknown;
    // By COM rules the caller owns the returned string and must free it; a string passed in stays
    // the caller's.
    virtual platform::HRESULT get_JobID(platform::BSTR* id) = 0;
    virtual platform::HRESULT put_JobID(platform::BSTR id) = 0;
    virtual platform::HRESULT get_WorkItemList(platform::VARIANT* list) = 0;
    // The VARIANT goes by value, but its contents still belong to the caller, who clears them
    // after the call.
    virtual platform::HRESULT put_WorkItemList(platform::VARIANT list) = 0;
    virtual platform::HRESULT get_PropertyMap(platform::IDispatch** map) = 0;
    virtual platform::HRESULT put_PropertyMap(platform::IDispatch* map) = 0;
    // The returned pointer carries a reference that the caller must release.
    virtual platform::HRESULT get_AppObject(platform::IUnknown** object) = 0;
    virtual platform::HRESULT put_AppObject(platform::IUnknown* object) = 0;
    // The code is data about the job; the return value tells only whether the call itself worked.
    virtual platform::HRESULT SetComplete(platform::HRESULT code) = 0;
    virtual platform::HRESULT IsComplete(platform::VARIANT_BOOL* complete) = 0;
    virtual platform::HRESULT GetCompletionCode(platform::HRESULT* code) = 0;
    virtual platform::HRESULT LogMessage(platform::BSTR workItem, platform::BSTR message) = 0;
    virtual platform::HRESULT LogWarning(platform::BSTR workItem, platform::HRESULT hr, platform::BSTR warning) = 0;
    virtual platform::HRESULT LogError(platform::BSTR workItem, platform::HRESULT hr, platform::BSTR message) = 0;

protected:
    // Protected and not virtual: nobody can delete through the interface, lifetime goes through
    // Release, and no destructor entry disturbs the slots.
    ~IActivityToken() = default;
};

class IROPAppObject : public platform::IUnknown {
public:
    static constexpr platform::IID iid = {0x7275D01E, 0x6A27, 0x11D3, {0x85, 0x68, 0x00, 0xC0, 0x4F, 0x6B, 0xE3, 0x09}};
    using Base = platform::IUnknown;
    // The first four are the server's own; the shell calls only SetStatus and GetPropertyMap.
    virtual platform::HRESULT Reserved1(platform::BSTR* out) = 0;
    // The reserved methods must stay even though they are not called, because they hold slots 3 to
    // 6 and keep SetStatus at 7.
    virtual platform::HRESULT Reserved2(platform::BSTR in) = 0;
    virtual platform::HRESULT Reserved3(platform::IDispatch** out) = 0;
    virtual platform::HRESULT Reserved4(platform::IDispatch* in) = 0;
    virtual platform::HRESULT SetStatus(int32_t status, platform::BSTR text) = 0;
    virtual platform::HRESULT GetPropertyMap(platform::IDispatch** map) = 0;

protected:
    ~IROPAppObject() = default;
};

// Here the roles turn round: the server is the caller and the shell answers.
class IActivityWorkstation : public platform::IUnknown {
public:
    static constexpr platform::IID iid = {0x740EFF18, 0x6576, 0x11D3, {0x85, 0x67, 0x00, 0xC0, 0x4F, 0x6B, 0xE3, 0x09}};
    using Base = platform::IUnknown;
    virtual platform::HRESULT Process(platform::IUnknown* token) = 0;
    // VARIANT_BOOL is -1 for true and 0 for false, so test the result against 0, not against 1.
    virtual platform::HRESULT CancelJob(platform::BSTR jobId, platform::VARIANT_BOOL* cancelled) = 0;
    virtual platform::HRESULT Ping() = 0;
    virtual platform::HRESULT Shutdown() = 0;
    virtual platform::HRESULT GetVersion(int32_t* version) = 0;

protected:
    ~IActivityWorkstation() = default;
};

// A separate interface with its own iid, so a client reaches it through QueryInterface and the
// slots of IActivityWorkstation stay untouched.
class IROPWorkstationControl : public platform::IUnknown {
public:
    static constexpr platform::IID iid = {0x38668826, 0x7470, 0x4805, {0x8E, 0x67, 0x6E, 0x39, 0xB1, 0xFA, 0x2B, 0x6C}};
    using Base = platform::IUnknown;
    virtual platform::HRESULT GetEnable(platform::VARIANT_BOOL* enabled) = 0;
    virtual platform::HRESULT JobStatus(platform::BSTR jobId, platform::IDispatch** map) = 0;
    virtual platform::HRESULT FlushJobStatusHistory() = 0;
    virtual platform::HRESULT RemoveJob(platform::BSTR jobId) = 0;
    // The reference is passed as a pointer, unlike the by-value VARIANT of put_WorkItemList;
    // changing one form to the other would break callers already built.
    virtual platform::HRESULT RemoveJobs(const platform::VARIANT& jobIds) = 0;
    virtual platform::HRESULT FlushQueue(int32_t queue) = 0;
    virtual platform::HRESULT QueueCount(int32_t queue, int32_t* count) = 0;

protected:
    ~IROPWorkstationControl() = default;
};

}  // namespace vq::shell
