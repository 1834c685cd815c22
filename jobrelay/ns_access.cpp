/*
 * Offers the registry's binding calls to COM clients, turning BSTR aliases into the narrow names
 * the registry uses. There is no tree of nodes behind it: the node lookups answer E_NOTIMPL, and
 * binding hands back a null node.
 */
#include "jobrelay/ns_access.h"

#include "platform/com/bstr.h"

namespace vq::jobrelay {

using namespace vq::platform;

namespace {

std::string name_of(BSTR text)
{
    return wide_to_ansi(bstr_view(text));
}

}  // namespace

HRESULT CNsAccess::RootNode(IUnknown**)
{
    return E_NOTIMPL;
}

HRESULT CNsAccess::FindNode(BSTR, IUnknown**)
{
    return E_NOTIMPL;
}

HRESULT CNsAccess::FindObject(BSTR szPath, IUnknown** ppObject)
{
    return registry_.lookup(name_of(szPath), IID_IUnknown, reinterpret_cast<void**>(ppObject));
}

HRESULT CNsAccess::Bind(BSTR szAlias, IUnknown* pObject, IUnknown** pNode)
{
    if (!pNode)
        return E_POINTER;
    *pNode = nullptr;
    if (!pObject)
        return E_POINTER;
    ComPtr<IDispatch> dispatch;
    // Objects are bound by their IDispatch; one without it is refused with the query's own
    // failure.
    HRESULT hr = pObject->QueryInterface(IID_IDispatch, dispatch.put_void());
    if (failed(hr))
        return hr;
    hr = registry_.bind_new(name_of(szAlias), dispatch.get());
    // S_FALSE still counts as success: the object is bound, but there is no node to return.
    return failed(hr) ? hr : S_FALSE;
}

HRESULT CNsAccess::Rebind(BSTR szAlias, IUnknown* pObject, IUnknown** pNode)
{
    if (!pNode)
        return E_POINTER;
    *pNode = nullptr;
    if (!pObject)
        return E_POINTER;
    ComPtr<IDispatch> dispatch;
    HRESULT hr = pObject->QueryInterface(IID_IDispatch, dispatch.put_void());
    if (succeeded(hr))
        registry_.rebind(name_of(szAlias), dispatch.get());
    // This is the query's result, so success here is not the S_FALSE that Bind gives.
    return hr;
}

HRESULT CNsAccess::Unbind(BSTR szAlias)
{
    return registry_.unbind(name_of(szAlias));
}

}  // namespace vq::jobrelay
