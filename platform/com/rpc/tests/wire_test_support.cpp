/*
 * Compares VARIANTs deeply for the tests and plays the object table that names, finds, exports and
 * imports objects. Objects are matched by their IUnknown pointer, in the comparison as well as in
 * the name lookup. An object travels either by name, from name_object to find_object through
 * table_, or by number, from export_object to import_object through exported_. An import therefore
 * works only on the TableObjects that made the export. All four calls note their connection id in
 * last_connection before anything can fail, so a test can check it even after an error.
 */
#include "wire_test_support.h"

#include <cstring>

namespace vq::platform::rpc::test {

namespace {

// COM answers a query for IUnknown with the same pointer whichever interface of the object is
// asked, so these results can be compared where raw interface pointers cannot. A null p gives an
// empty pointer, which makes two null objects equal.
ComPtr<IUnknown> identity(IUnknown* p)
{
    ComPtr<IUnknown> out;
    if (p)
        p->QueryInterface(IID_IUnknown, out.put_void());
    return out;
}

}  // namespace

bool same_value(const VARIANT& a, const VARIANT& b, bool nulls_alike)
{
    auto is_null = [](const VARIANT& v) {
        return v.vt == VT_EMPTY || v.vt == VT_NULL || ((v.vt & VT_ARRAY) && !v.parray);
    };
    // Comes before the type check, so VT_EMPTY matches VT_NULL here; without nulls_alike their
    // differing vt makes them unequal.
    if (nulls_alike && (is_null(a) || is_null(b)))
        return is_null(a) && is_null(b);
    bool a_object = a.vt == VT_DISPATCH || a.vt == VT_UNKNOWN;
    bool b_object = b.vt == VT_DISPATCH || b.vt == VT_UNKNOWN;
    // Also ahead of the type check: one object held as VT_DISPATCH and as VT_UNKNOWN counts as
    // equal.
    if (a_object || b_object)
        return a_object && b_object && identity(a.punkVal) == identity(b.punkVal);
    if (a.vt != b.vt)
        return false;
    if (a.vt & VT_ARRAY) {
        if (!a.parray || !b.parray)
            return a.parray == b.parray;
        uint32_t n = a.parray->rgsabound[0].cElements;
        if (n != b.parray->rgsabound[0].cElements)
            return false;
        if ((a.vt & VT_TYPEMASK) == VT_UI1)
            return std::memcmp(a.parray->pvData, b.parray->pvData, n) == 0;
        if ((a.vt & VT_TYPEMASK) != VT_VARIANT)
            return false;
        auto* x = static_cast<const VARIANT*>(a.parray->pvData);
        auto* y = static_cast<const VARIANT*>(b.parray->pvData);
        // The flag is passed down, so nested nulls are judged like outer ones.
        for (uint32_t i = 0; i < n; ++i)
            if (!same_value(x[i], y[i], nulls_alike))
                return false;
        return true;
    }
    switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_I4:
    case VT_ERROR:
        return a.lVal == b.lVal;
    case VT_I2:
    case VT_BOOL:
        return a.iVal == b.iVal;
    case VT_UI1:
        return a.bVal == b.bVal;
    case VT_R4:
        // Compares bits, not numbers: a NaN equals the same NaN, while 0.0 and -0.0 differ.
        return std::memcmp(&a.fltVal, &b.fltVal, sizeof(float)) == 0;
    case VT_R8:
    case VT_DATE:
        return std::memcmp(&a.dblVal, &b.dblVal, sizeof(double)) == 0;
    case VT_BSTR:
        return bstr_view(a.bstrVal) == bstr_view(b.bstrVal);
    default:
        return false;
    }
}

HRESULT TableObjects::name_object(IUnknown* object, int32_t connection_id, std::string* class_name,
                                  std::string* object_name)
{
    last_connection = connection_id;
    ComPtr<IRemoteObject> remote;
    HRESULT hr = object->QueryInterface(IRemoteObject::iid, remote.put_void());
    if (failed(hr))
        return hr;
    BSTR name = nullptr;
    hr = remote->GetClassName(&name);
    if (failed(hr))
        return hr;
    *class_name = wide_to_ansi(bstr_view(name));
    SysFreeString(name);
    ComPtr<IUnknown> self = identity(object);
    // The map is walked in key order, so an object added under two names gets the one that sorts
    // first. When none matches, class_name has already been filled.
    for (auto& [key, held] : table_) {
        if (identity(held.get()) == self) {
            *object_name = key;
            return S_OK;
        }
    }
    return STG_E_FILENOTFOUND;
}

HRESULT TableObjects::find_object(const std::string&, const std::string& object_name, int32_t connection_id,
                                  VARIANT* out)
{
    last_connection = connection_id;
    auto it = table_.find(object_name);
    if (it == table_.end())
        return STG_E_FILENOTFOUND;
    out->vt = VT_UNKNOWN;
    out->punkVal = it->second.get();
    // The caller gets a reference of its own, which clearing the VARIANT releases.
    out->punkVal->AddRef();
    return S_OK;
}

HRESULT TableObjects::export_object(IUnknown* object, VARTYPE vt, int32_t connection_id, ObjectRef* ref)
{
    last_connection = connection_id;
    exported_.emplace_back(object);
    // The id is the base plus the index of the entry just added: the second export gets
    // 0x100000001. Entries are only appended, so earlier ids stay valid, and exporting an object
    // twice gives two ids.
    ref->object_id = 0x100000000ull + exported_.size() - 1;
    ref->iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
    ref->owner = false;
    return S_OK;
}

HRESULT TableObjects::import_object(const ObjectRef& ref, int32_t connection_id, VARIANT* out)
{
    last_connection = connection_id;
    // An id below the base wraps around to a huge unsigned index, so the single range check
    // refuses it too.
    uint64_t index = ref.object_id - 0x100000000ull;
    if (index >= exported_.size())
        return E_INVALIDARG;
    out->vt = ref.iid == IID_IDispatch ? VT_DISPATCH : VT_UNKNOWN;
    out->punkVal = exported_[index].get();
    out->punkVal->AddRef();
    return S_OK;
}

}  // namespace vq::platform::rpc::test
