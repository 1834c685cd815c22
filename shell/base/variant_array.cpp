/*
 * Keeps each value in a heap VARIANT of its own, whose deleter releases the contents along with
 * the memory. The adders fill a fresh element and append it last, so an error on the way leaves
 * the array unchanged. Setters and typed getters reach elements through At, which turns a bad
 * index into null. FromVariant and ToVariant convert by copying elements one by one.
 */
#include "shell/base/variant_array.h"

#include <cstring>

namespace vq::shell {

using namespace vq::platform;

void CVariantArray::VariantDeleter::operator()(VARIANT* v) const
{
    // Releases the string or object reference the VARIANT holds; delete alone would free just the
    // structure and leak them.
    VariantClear(v);
    delete v;
}

CVariantArray::CVariantArray() = default;

CVariantArray::CVariantArray(const VARIANT& value)
{
    FromVariant(value);
}

CVariantArray::~CVariantArray()
{
    RemoveAll();
}

CVariantArray::Element CVariantArray::NewElement()
{
    Element e(new VARIANT);
    // Must precede any other use: clearing an uninitialised VARIANT, as the deleter would, acts on
    // a random type.
    VariantInit(e.get());
    return e;
}

VARIANT* CVariantArray::At(int index) const
{
    if (index < 0 || static_cast<size_t>(index) >= elements_.size())
        return nullptr;
    return elements_[static_cast<size_t>(index)].get();
}

void CVariantArray::SetBstr(VARIANT* v, const char* text)
{
    // Clearing first means a null text or a failed allocation leaves VT_EMPTY; the type becomes
    // VT_BSTR only once the string exists.
    VariantClear(v);
    if (!text)
        return;
    BSTR value = bstr_from_ansi(text);
    if (!value)
        com_issue_error(E_OUTOFMEMORY);
    v->vt = VT_BSTR;
    v->bstrVal = value;
}

void CVariantArray::AddBool(bool value)
{
    Element e = NewElement();
    e->vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the bool is mapped rather than cast.
    e->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    elements_.push_back(std::move(e));
}

void CVariantArray::AddLong(int32_t value)
{
    Element e = NewElement();
    e->vt = VT_I4;
    e->lVal = value;
    elements_.push_back(std::move(e));
}

void CVariantArray::AddString(const char* text)
{
    Element e = NewElement();
    SetBstr(e.get(), text);
    elements_.push_back(std::move(e));
}

void CVariantArray::AddDispatch(IDispatch* object)
{
    Element e = NewElement();
    if (object) {
        // This reference is given back by VariantClear when the element is overwritten or deleted.
        object->AddRef();
        e->vt = VT_DISPATCH;
        e->pdispVal = object;
    }
    elements_.push_back(std::move(e));
}

void CVariantArray::AddVariant(const VARIANT& value)
{
    Element e = NewElement();
    const HRESULT hr = VariantCopy(e.get(), &value);
    if (failed(hr))
        com_issue_error(hr);
    elements_.push_back(std::move(e));
}

int CVariantArray::GetSize() const
{
    return static_cast<int>(elements_.size());
}

int CVariantArray::FindString(const char* text) const
{
    // Null matches nothing, not even an element added from a null text, since that one is
    // VT_EMPTY.
    if (!text)
        return -1;
    for (size_t i = 0; i < elements_.size(); ++i) {
        const VARIANT& v = *elements_[i];
        if (v.vt == VT_BSTR && wide_to_ansi(bstr_view(v.bstrVal)) == text)
            return static_cast<int>(i);
    }
    return -1;
}

int CVariantArray::SetBool(int index, bool value)
{
    VARIANT* v = At(index);
    if (!v)
        return 0;
    // The old string or reference must be released before the type is overwritten, or it would be
    // lost.
    VariantClear(v);
    v->vt = VT_BOOL;
    v->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return 1;
}

int CVariantArray::SetLong(int index, int32_t value)
{
    VARIANT* v = At(index);
    if (!v)
        return 0;
    VariantClear(v);
    v->vt = VT_I4;
    v->lVal = value;
    return 1;
}

int CVariantArray::SetString(int index, const char* text)
{
    VARIANT* v = At(index);
    if (!v)
        return 0;
    SetBstr(v, text);
    return 1;
}

int CVariantArray::SetVariant(int index, const VARIANT& value)
{
    VARIANT* v = At(index);
    if (!v)
        return 0;
    // VariantCopy clears the destination itself, so no VariantClear is needed here.
    const HRESULT hr = VariantCopy(v, &value);
    if (failed(hr))
        com_issue_error(hr);
    return 1;
}

VARTYPE CVariantArray::GetType(int index) const
{
    const VARIANT* v = At(index);
    return v ? v->vt : VT_EMPTY;
}

int CVariantArray::GetBool(int index, bool& value) const
{
    value = false;
    const VARIANT* v = At(index);
    if (!v || v->vt != VT_BOOL)
        return 0;
    // Any nonzero value counts as true, not just VARIANT_TRUE.
    value = v->boolVal != VARIANT_FALSE;
    return 1;
}

int CVariantArray::GetString(int index, std::string& text) const
{
    text.clear();
    const VARIANT* v = At(index);
    if (!v)
        return 0;
    if (v->vt == VT_EMPTY)
        return 1;
    if (v->vt != VT_BSTR)
        return 0;
    text = wide_to_ansi(bstr_view(v->bstrVal));
    return 1;
}

int CVariantArray::GetDispatch(int index, IDispatch** object) const
{
    if (!object)
        return 0;
    *object = nullptr;
    const VARIANT* v = At(index);
    if (!v || v->vt != VT_DISPATCH)
        return 0;
    *object = v->pdispVal;
    if (*object)
        (*object)->AddRef();
    return 1;
}

int CVariantArray::GetVariant(int index, VARIANT* value) const
{
    if (!value)
        return 0;
    // This reads the type already in the caller's VARIANT, so it must be initialised. It is
    // cleared even when the index turns out to be bad.
    VariantClear(value);
    const VARIANT* v = At(index);
    return v && succeeded(VariantCopy(value, v)) ? 1 : 0;
}

void CVariantArray::RemoveAll()
{
    elements_.clear();
}

void CVariantArray::FromVariant(const VARIANT& value)
{
    RemoveAll();
    if (value.vt != (VT_ARRAY | VT_VARIANT))
        return;
    int32_t lower = 0;
    int32_t upper = -1;
    if (failed(SafeArrayGetLBound(value.parray, 1, &lower)) || failed(SafeArrayGetUBound(value.parray, 1, &upper)))
        return;
    // Both bounds are inclusive, and the 64-bit counter can pass an upper bound of INT32_MAX
    // without overflowing. Indexes restart at 0: bounds 5 to 7 give elements 0 to 2. An element
    // that cannot be read is skipped, and later ones move down.
    for (int64_t i = lower; i <= upper; ++i) {
        Element e = NewElement();
        auto index = static_cast<int32_t>(i);
        if (succeeded(SafeArrayGetElement(value.parray, &index, e.get())))
            elements_.push_back(std::move(e));
    }
}

void CVariantArray::ToVariant(VARIANT* out, const CVariantArray* selection) const
{
    VariantClear(out);
    auto selected = [selection](size_t i) {
        bool on = false;
        // A selection shorter than the array leaves out the elements beyond its end, because
        // GetBool returns 0 there.
        return !selection || (selection->GetBool(static_cast<int>(i), on) && on);
    };
    uint32_t count = 0;
    for (size_t i = 0; i < elements_.size(); ++i)
        count += selected(i) ? 1 : 0;
    SAFEARRAY* vector = SafeArrayCreateVector(VT_VARIANT, 0, count);
    if (!vector)
        return;
    // Counts target slots apart from i: selection false, true, true puts elements 1 and 2 into
    // slots 0 and 1.
    int32_t next = 0;
    for (size_t i = 0; i < elements_.size(); ++i) {
        if (!selected(i))
            continue;
        SafeArrayPutElement(vector, &next, elements_[i].get());
        ++next;
    }
    // The vector now belongs to the caller's VARIANT, whose VariantClear frees it.
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = vector;
}

}  // namespace vq::shell
