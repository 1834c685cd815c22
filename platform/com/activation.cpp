#include "platform/com/activation.h"

#include "platform/ascii.h"
#include "platform/system_info.h"

namespace vq::platform {

bool is_local_host(std::u16string_view host)
{
    if (host.empty() || host == u".")
        return true;
    return equal_no_case(wide_to_ansi(host), computer_name());
}

HRESULT co_get_class_object(const CLSID& clsid, uint32_t context, COSERVERINFO* server, const IID& iid,
                            void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (server && server->pwszName && !is_local_host(server->pwszName))
        return REGDB_E_CLASSNOTREG;  // another computer's servers are not reached from here
    if (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
        HRESULT hr = get_inproc_class_object(clsid, iid, object);
        if (hr != REGDB_E_CLASSNOTREG)
            return hr;
    }
    return get_running_class_object(clsid, context, iid, object);
}

HRESULT co_create_instance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = co_get_class_object(clsid, context, nullptr, IClassFactory::iid, factory.put_void());
    if (hr == REGDB_E_CLASSNOTREG && (context & CLSCTX_LOCAL_SERVER)) {
        if (outer)
            return CLASS_E_NOAGGREGATION;
        if (LocalServerCreate create = local_server_create())
            return create(clsid, iid, object);
    }
    if (failed(hr))
        return hr;
    return factory->CreateInstance(outer, iid, object);
}

HRESULT co_create_instance_ex(const CLSID& clsid, IUnknown* outer, uint32_t context, COSERVERINFO* server,
                              uint32_t count, MULTI_QI* results)
{
    if (count == 0 || !results)
        return E_INVALIDARG;
    for (uint32_t i = 0; i < count; ++i) {
        if (!results[i].pIID)
            return E_INVALIDARG;
        results[i].pItf = nullptr;
        results[i].hr = E_NOINTERFACE;
    }
    ComPtr<IUnknown> object;
    ComPtr<IClassFactory> factory;
    HRESULT hr;
    if (server && server->pwszName && !is_local_host(server->pwszName)) {
        // Another host: its server must be running there; it is not started from here.
        RemoteHostCreate create = remote_host_create();
        if (outer)
            hr = CLASS_E_NOAGGREGATION;
        else if (!(context & CLSCTX_REMOTE_SERVER) || !create)
            hr = REGDB_E_CLASSNOTREG;
        else
            hr = create(server->pwszName, clsid, IID_IUnknown, object.put_void());
    } else {
        hr = co_get_class_object(clsid, context, server, IClassFactory::iid, factory.put_void());
        if (succeeded(hr))
            hr = factory->CreateInstance(outer, IID_IUnknown, object.put_void());
        else if (hr == REGDB_E_CLASSNOTREG && (context & CLSCTX_LOCAL_SERVER) && !outer)
            if (LocalServerCreate create = local_server_create())
                hr = create(clsid, IID_IUnknown, object.put_void());
    }
    if (failed(hr)) {
        for (uint32_t i = 0; i < count; ++i)
            results[i].hr = hr;
        return hr;
    }
    uint32_t answered = 0;
    for (uint32_t i = 0; i < count; ++i) {
        results[i].hr = object->QueryInterface(*results[i].pIID, reinterpret_cast<void**>(&results[i].pItf));
        if (succeeded(results[i].hr))
            ++answered;
    }
    if (answered == count)
        return S_OK;
    return answered ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

}  // namespace vq::platform
