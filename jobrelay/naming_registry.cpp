/*
 * Puts the registry's lookups behind COM signatures: BSTR names are turned into narrow strings on
 * the way in, and results into new BSTRs or an array that the caller then owns.
 */
#include "jobrelay/naming_registry.h"

#include "platform/com/bstr.h"

namespace vq::jobrelay {

using namespace vq::platform;

HRESULT CNamingRegistry::GetRemoteClassName(BSTR szAlias, BSTR* pszClassName)
{
    if (!szAlias || !pszClassName)
        return E_POINTER;
    *pszClassName = nullptr;
    std::string class_name;
    HRESULT hr = registry_.remote_class_name(wide_to_ansi(bstr_view(szAlias)), &class_name);
    // On failure the result stays the null set above, so there is no string to free.
    if (succeeded(hr))
        *pszClassName = bstr_from_ansi(class_name);
    return hr;
}

HRESULT CNamingRegistry::ListBoundObjects(VARIANT* pNames)
{
    if (!pNames)
        return E_POINTER;
    std::vector<std::string> names = registry_.list();
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(names.size()));
    if (!array)
        return E_OUTOFMEMORY;
    auto* elements = static_cast<VARIANT*>(array->pvData);
    for (size_t i = 0; i < names.size(); ++i) {
        // The array owns each string from here on; three names fill elements 0 to 2 in the order
        // the registry lists them.
        elements[i].vt = VT_BSTR;
        elements[i].bstrVal = bstr_from_ansi(names[i]);
    }
    // Whatever pNames held is overwritten and not freed, so the caller passes an empty VARIANT and
    // later clears it to free the array.
    VariantInit(pNames);
    pNames->vt = VT_ARRAY | VT_VARIANT;
    pNames->parray = array;
    return S_OK;
}

HRESULT CNamingRegistry::GetClassName(BSTR* pszName)
{
    return remote_class_name("CNamingRegistry", pszName);
}

HRESULT CNamingRegistry::GetClassID(BSTR* pszCLSID)
{
    return remote_class_id(CLSID_CNamingRegistry, pszCLSID);
}

}  // namespace vq::jobrelay
