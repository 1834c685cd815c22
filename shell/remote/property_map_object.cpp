/*
 * Keeps named values in an ordered map behind one mutex and registers the class, its factory and
 * its type library through static objects. Incoming names are turned into UTF-16 keys and incoming
 * values are copied before the lock is taken; outgoing arrays are built while it is held, so each
 * answer shows one state of the map. The helpers at the top convert between SAFEARRAYs and C++
 * containers, and the methods return their failures as HRESULTs.
 */
#include "shell/remote/property_map_object.h"

#include <vector>

namespace vq::shell {

using namespace vq::platform;

namespace {

const TypeLibraryRegistration kLibraryRegistration(kPropertyMapLibrary);

// The temporary factory pointer goes at the end of the return statement; what keeps the factory
// alive is the reference QueryInterface gave the caller. If the interface is refused, the factory
// goes with the temporary.
HRESULT get_class_object(const CLSID& clsid, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_PropertyMapObject)
        return CLASS_E_CLASSNOTAVAILABLE;
    return make_com<ClassFactory<PropertyMapObject>>()->QueryInterface(iid, object);
}

const InprocClassRegistration kClassRegistration(CLSID_PropertyMapObject, &get_class_object);

std::u16string key_of(BSTR name)
{
    return std::u16string(bstr_view(name));
}

// The elements of a VT_ARRAY | VT_VARIANT value.
HRESULT elements_of(const VARIANT& array, std::vector<ComVariant>& out)
{
    // The type must match exactly: a by-reference array or an array of another element type is
    // refused, since the elements are read into VARIANTs below.
    if (array.vt != (VT_ARRAY | VT_VARIANT) || !array.parray)
        return E_INVALIDARG;
    int32_t lower = 0, upper = 0;
    HRESULT hr = SafeArrayGetLBound(array.parray, 1, &lower);
    if (succeeded(hr))
        hr = SafeArrayGetUBound(array.parray, 1, &upper);
    // The upper bound is inclusive: bounds 0 and 2 give three elements, and an empty array, with
    // bounds 0 and -1, gives none. After a failure `out` holds a partial list, which the callers
    // drop.
    for (int32_t i = lower; succeeded(hr) && i <= upper; ++i) {
        out.emplace_back();
        hr = SafeArrayGetElement(array.parray, &i, out.back().receive());
    }
    return hr;
}

// A name as text: strings as they are, anything else by the VARIANT conversion.
HRESULT name_of(const ComVariant& name, std::u16string& key)
{
    if (name.vt() == VT_BSTR) {
        key = key_of(name.get().bstrVal);
        return S_OK;
    }
    ComVariant text;
    // A VT_I4 of 7, for example, becomes the key "7" and so names the same entry as the string
    // "7".
    HRESULT hr = VariantChangeType(text.receive(), &name.get(), 0, VT_BSTR);
    if (succeeded(hr))
        key = key_of(text.get().bstrVal);
    return hr;
}

// A new zero-based VARIANT vector in `out`, filled by `fill(index, element)`.
template <class Fill>
HRESULT make_vector(size_t count, VARIANT* out, Fill fill)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(count));
    if (!array)
        return E_OUTOFMEMORY;
    for (size_t i = 0; i < count; ++i) {
        auto index = static_cast<int32_t>(i);
        ComVariant element;
        HRESULT hr = fill(i, element);
        // SafeArrayPutElement stores a copy, so `element` still frees its own content at the end
        // of each round.
        if (succeeded(hr))
            hr = SafeArrayPutElement(array, &index, &element.get());
        if (failed(hr)) {
            // Destroying the array also frees the elements stored so far. `out` is written only
            // after the loop, so on failure it keeps what the caller put there.
            SafeArrayDestroy(array);
            return hr;
        }
    }
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array;
    return S_OK;
}

HRESULT text_variant(const std::u16string& text, ComVariant& out)
{
    BSTR s = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    if (!s)
        return E_OUTOFMEMORY;
    // From here `out` owns the string and frees it. The string is allocated first, so running out
    // of memory leaves `out` untouched.
    out.receive()->vt = VT_BSTR;
    out.get().bstrVal = s;
    return S_OK;
}

// A value the map can keep: it holds no reference into the caller's memory.
HRESULT copy_value(const VARIANT& value, ComVariant& out)
{
    // VariantCopy would copy only the pointer of a VT_BYREF value, which dangles once the caller's
    // variable is gone.
    if (value.vt & VT_BYREF)
        return DISP_E_TYPEMISMATCH;
    return VariantCopy(out.receive(), &value);
}

}  // namespace

void link_property_map_class() {}

// Hiding the interface here makes LoadPropertyMapCache take its slower path through GetNames and
// GetValues.
IUnknown* PropertyMapObject::find_interface(const IID& iid)
{
    if (!with_fast_ && iid == IFastPropertyMap::iid)
        return nullptr;
    return ObjectBase::find_interface(iid);
}

HRESULT PropertyMapObject::GetValue(BSTR name, VARIANT* value)
{
    if (!value)
        return E_POINTER;
    VariantInit(value);
    std::lock_guard guard(lock_);
    auto it = values_.find(key_of(name));
    // A missing name gives S_OK with VT_EMPTY, just as a stored empty value does; Exists tells the
    // two apart.
    return it == values_.end() ? S_OK : VariantCopy(value, &it->second.get());
}

HRESULT PropertyMapObject::Exists(BSTR name, VARIANT_BOOL* present)
{
    if (!present)
        return E_POINTER;
    std::lock_guard guard(lock_);
    *present = values_.count(key_of(name)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT PropertyMapObject::SetValue(BSTR name, const VARIANT& value)
{
    ComVariant copy;
    // A value that cannot be copied returns before the map is touched, so the old entry stays.
    HRESULT hr = copy_value(value, copy);
    if (failed(hr))
        return hr;
    std::lock_guard guard(lock_);
    values_[key_of(name)] = std::move(copy);
    return S_OK;
}

HRESULT PropertyMapObject::Remove(BSTR name)
{
    std::lock_guard guard(lock_);
    return values_.erase(key_of(name)) ? S_OK : S_FALSE;
}

HRESULT PropertyMapObject::RemoveAll()
{
    std::lock_guard guard(lock_);
    values_.clear();
    return S_OK;
}

HRESULT PropertyMapObject::get_Count(int32_t* count)
{
    return GetCount(count);
}

HRESULT PropertyMapObject::GetValues(const VARIANT& names, VARIANT* values)
{
    if (!values)
        return E_POINTER;
    VariantInit(values);
    std::vector<ComVariant> asked;
    HRESULT hr = elements_of(names, asked);
    if (failed(hr))
        return hr;
    std::vector<std::u16string> keys(asked.size());
    for (size_t i = 0; i < asked.size(); ++i)
        if (failed(hr = name_of(asked[i], keys[i])))
            return hr;
    std::lock_guard guard(lock_);
    // The answer has one element for each name asked, in the order asked. With only A=1 in the
    // map, asking for A, B, A gives 1, VT_EMPTY, 1.
    return make_vector(keys.size(), values, [&](size_t i, ComVariant& out) {
        auto it = values_.find(keys[i]);
        return it == values_.end() ? S_OK : VariantCopy(out.receive(), &it->second.get());
    });
}

// The caller must hold lock_, which is not recursive. The iterator advances once per element, so
// this relies on make_vector calling the fill function exactly once for each index.
HRESULT PropertyMapObject::NamesLocked(VARIANT* names)
{
    auto it = values_.begin();
    return make_vector(values_.size(), names, [&](size_t, ComVariant& out) { return text_variant((it++)->first, out); });
}

HRESULT PropertyMapObject::GetNames(VARIANT* names)
{
    if (!names)
        return E_POINTER;
    VariantInit(names);
    std::lock_guard guard(lock_);
    return NamesLocked(names);
}

HRESULT PropertyMapObject::SetAll(const VARIANT& names, const VARIANT& values)
{
    std::vector<ComVariant> given_names, given_values;
    HRESULT hr = elements_of(names, given_names);
    if (succeeded(hr))
        hr = elements_of(values, given_values);
    if (failed(hr))
        return hr;
    if (given_names.size() != given_values.size())
        return E_INVALIDARG;
    // The new content is built aside, so a bad name or value halfway through leaves the current
    // map whole. Of a repeated name the last value wins: names A, B, A with values 1, 2, 3 give
    // A=3 and B=2.
    Map map;
    for (size_t i = 0; i < given_names.size(); ++i) {
        std::u16string key;
        ComVariant value;
        if (failed(hr = name_of(given_names[i], key)) || failed(hr = copy_value(given_values[i].get(), value)))
            return hr;
        map[key] = std::move(value);
    }
    std::lock_guard guard(lock_);
    // The old values end up in `map`, which was declared before the guard and so is destroyed
    // after the unlock. Objects released there cannot run their code while the lock is held.
    values_.swap(map);
    return S_OK;
}

HRESULT PropertyMapObject::GetAll(VARIANT* names, VARIANT* values)
{
    if (!names || !values)
        return E_POINTER;
    VariantInit(names);
    VariantInit(values);
    // One lock spans both arrays, and both walk the map in the same order, so position i in each
    // belongs to the same entry.
    std::lock_guard guard(lock_);
    HRESULT hr = NamesLocked(names);
    if (failed(hr))
        return hr;
    auto it = values_.begin();
    hr = make_vector(values_.size(), values,
                     [&](size_t, ComVariant& out) { return VariantCopy(out.receive(), &(it++)->second.get()); });
    // The caller gets both arrays or neither.
    if (failed(hr))
        VariantClear(names);
    return hr;
}

HRESULT PropertyMapObject::GetCount(int32_t* count)
{
    if (!count)
        return E_POINTER;
    std::lock_guard guard(lock_);
    *count = static_cast<int32_t>(values_.size());
    return S_OK;
}

}  // namespace vq::shell
