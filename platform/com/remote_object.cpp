/*
 * Describes IRemoteObject's two methods for callers that work from interface descriptions, and
 * supplies ready-made answers that implementations can return. Each answer is a new string that,
 * by COM convention, the caller frees.
 */
#include "platform/com/remote_object.h"

namespace vq::platform {

template <>
const InterfaceInfo& interface_info<IRemoteObject>()
{
    // Built on the first call and shared afterwards; C++ makes this initialization happen once
    // even when threads race.
    static const InterfaceInfo info{IRemoteObject::iid,
                                    "IRemoteObject",
                                    nullptr,
                                    false,
                                    {
                                        method<&IRemoteObject::GetClassName>("GetClassName", 0x65, 3, {retval(VT_BSTR)}),
                                        method<&IRemoteObject::GetClassID>("GetClassID", 0x66, 4, {retval(VT_BSTR)}),
                                    }};
    return info;
}

// A null name is no error: it is answered with an empty string.
HRESULT remote_class_name(const char* name, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = bstr_from_ansi(name ? name : "");
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT remote_class_id(const CLSID& clsid, BSTR* out)
{
    if (!out)
        return E_POINTER;
    *out = bstr_from_ansi(guid_to_string(clsid));
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace vq::platform
