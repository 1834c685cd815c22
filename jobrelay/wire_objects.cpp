/*
 * Translates between objects and the names that stand for them in messages: name_object() turns an
 * object into a class and object name, find_object() turns such names back into an object. The
 * registry is asked first in both directions, and a stub is made only for a name it does not know.
 */
#include "jobrelay/wire_objects.h"

namespace vq::jobrelay {

using namespace vq::platform;

HRESULT RegistryWireObjects::name_object(IUnknown* object, int32_t connection_id, std::string* class_name,
                                         std::string* object_name)
{
    bool generated = false;
    HRESULT hr = registry_.remote_name(object, class_name, object_name, &generated);
    if (failed(hr))
        return hr;
    // Also for a generated name already bound: this connection may call it now.
    return registry_.bind_generated(*object_name, object, connection_id);
}

HRESULT RegistryWireObjects::find_object(const std::string& class_name, const std::string& object_name,
                                         int32_t connection_id, VARIANT* out)
{
    IDispatch* dispatch = nullptr;
    HRESULT hr = registry_.lookup(object_name, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (succeeded(hr)) {
        out->vt = VT_DISPATCH;
        out->pdispVal = dispatch;
        return S_OK;
    }
    // Only "not found" leads on to a stub; another lookup failure goes back to the caller
    // unchanged.
    if (hr != STG_E_FILENOTFOUND)
        return hr;
    if (!stub_factory_)
        return STG_E_FILENOTFOUND;
    IUnknown* stub = nullptr;
    hr = stub_factory_(class_name, object_name, connection_id, &stub);
    if (failed(hr))
        return hr;
    // A stub travels as VT_UNKNOWN, a registered object as VT_DISPATCH, so callers must handle
    // both. On failure `out` is left untouched.
    out->vt = VT_UNKNOWN;
    out->punkVal = stub;
    return S_OK;
}

}  // namespace vq::jobrelay
