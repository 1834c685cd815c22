// IRemoteObject: how a published object names its class to the broker and its clients.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace vq::platform {

// {D4078B03-2470-11D1-8AD7-00C04FD7C077}
class IRemoteObject : public IUnknown {
public:
    static constexpr IID iid = {0xD4078B03, 0x2470, 0x11D1, {0x8A, 0xD7, 0x00, 0xC0, 0x4F, 0xD7, 0xC0, 0x77}};
    using Base = IUnknown;

    virtual HRESULT GetClassName(BSTR* name) = 0;  // [0x65]
    virtual HRESULT GetClassID(BSTR* clsid) = 0;   // [0x66]

protected:
    ~IRemoteObject() = default;
};

template <>
const InterfaceInfo& interface_info<IRemoteObject>();

// The answers of IRemoteObject: the implementation's class name, and its class id in the
// registry form with braces. E_POINTER for a null out-pointer.
HRESULT remote_class_name(const char* name, BSTR* out);
HRESULT remote_class_id(const CLSID& clsid, BSTR* out);

}  // namespace vq::platform
