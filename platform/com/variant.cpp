#include "platform/com/variant.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vq::platform {

namespace {

// The element type travels in front of the descriptor, where callers never look.
struct ArrayBlock {
    uint32_t vt;
    uint32_t reserved;
    SAFEARRAY array;
};

ArrayBlock* block_of(SAFEARRAY* array)
{
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, array));
}

constexpr uint32_t kMaxLocks = 0xFFFF;

// Size of an element of a base type; 0 for a type that is not stored.
uint32_t element_size(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return sizeof(IUnknown*);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

bool is_valid_type(VARTYPE vt)
{
    if (vt & ~(VT_ARRAY | VT_BYREF | VT_TYPEMASK))
        return false;
    VARTYPE base = vt & VT_TYPEMASK;
    if (base == VT_EMPTY || base == VT_NULL)
        return vt == base;
    return element_size(base) != 0 || base == VT_DECIMAL;
}

void* element(SAFEARRAY* array, uint32_t position)
{
    return static_cast<char*>(array->pvData) + static_cast<size_t>(position) * array->cbElements;
}

// The position of an index inside the vector; false outside its bounds.
bool position_of(SAFEARRAY* array, const int32_t* indices, uint32_t& position)
{
    int64_t offset = static_cast<int64_t>(indices[0]) - array->rgsabound[0].lLbound;
    if (offset < 0 || offset >= array->rgsabound[0].cElements)
        return false;
    position = static_cast<uint32_t>(offset);
    return true;
}

BSTR copy_bstr(BSTR text, bool& failed)
{
    failed = false;
    if (!text)
        return nullptr;
    BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
    failed = copy == nullptr;
    return copy;
}

void clear_elements(SAFEARRAY* array)
{
    uint32_t count = array->rgsabound[0].cElements;
    for (uint32_t i = 0; i < count; ++i) {
        void* e = element(array, i);
        if (array->fFeatures & FADF_VARIANT) {
            VariantClear(static_cast<VARIANT*>(e));
        } else if (array->fFeatures & FADF_BSTR) {
            BSTR& text = *static_cast<BSTR*>(e);
            SysFreeString(text);
            text = nullptr;
        } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
            IUnknown*& object = *static_cast<IUnknown**>(e);
            if (object)
                object->Release();
            object = nullptr;
        }
    }
}

// Copies one element from `from` into uninitialised storage at `to`.
HRESULT copy_element(const SAFEARRAY* array, const void* from, void* to)
{
    if (array->fFeatures & FADF_VARIANT) {
        VariantInit(static_cast<VARIANT*>(to));
        return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    }
    if (array->fFeatures & FADF_BSTR) {
        bool failed = false;
        *static_cast<BSTR*>(to) = copy_bstr(*static_cast<const BSTR*>(from), failed);
        return failed ? E_OUTOFMEMORY : S_OK;
    }
    if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* object = *static_cast<IUnknown* const*>(from);
        if (object)
            object->AddRef();
        *static_cast<IUnknown**>(to) = object;
        return S_OK;
    }
    std::memcpy(to, from, array->cbElements);
    return S_OK;
}

std::string number_text(double value, int digits)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    std::string text(buffer, result.ptr);
    for (char& c : text)
        if (c == 'e')
            c = 'E';
    return text;
}

template <typename T>
std::string integer_text(T value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// The text of a VARIANT for VT_BSTR; an error result when there is none.
HRESULT text_of(const VARIANT& v, uint16_t flags, std::string& text)
{
    switch (v.vt) {
    case VT_EMPTY:
        text.clear();
        return S_OK;
    case VT_I1:
        text = integer_text(v.cVal);
        return S_OK;
    case VT_UI1:
        text = integer_text(v.bVal);
        return S_OK;
    case VT_I2:
        text = integer_text(v.iVal);
        return S_OK;
    case VT_UI2:
        text = integer_text(v.uiVal);
        return S_OK;
    case VT_I4:
    case VT_INT:
        text = integer_text(v.lVal);
        return S_OK;
    case VT_UI4:
    case VT_UINT:
        text = integer_text(v.ulVal);
        return S_OK;
    case VT_I8:
        text = integer_text(v.llVal);
        return S_OK;
    case VT_UI8:
        text = integer_text(v.ullVal);
        return S_OK;
    case VT_R4:
        text = number_text(v.fltVal, 7);
        return S_OK;
    case VT_R8:
        text = number_text(v.dblVal, 15);
        return S_OK;
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            text = v.boolVal ? "True" : "False";
        else
            text = v.boolVal ? "-1" : "0";
        return S_OK;
    default:
        return is_valid_type(v.vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
}

}  // namespace

void VariantInit(VARIANT* v)
{
    std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v)
{
    if (!v)
        return E_INVALIDARG;
    if (!is_valid_type(v->vt))
        return DISP_E_BADVARTYPE;
    if (v->vt & VT_ARRAY && !(v->vt & VT_BYREF)) {
        HRESULT hr = SafeArrayDestroy(v->parray);
        if (failed(hr))
            return hr;
    } else if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
        v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src)
{
    if (!dest || !src)
        return E_INVALIDARG;
    if (dest == src)
        return S_OK;
    if (!is_valid_type(src->vt))
        return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(dest);
    if (failed(hr))
        return hr;
    VARIANT copy = *src;
    if (src->vt & VT_ARRAY && !(src->vt & VT_BYREF)) {
        copy.parray = nullptr;
        if (src->parray) {
            hr = SafeArrayCopy(src->parray, &copy.parray);
            if (failed(hr))
                return hr;
        }
    } else if (src->vt == VT_BSTR) {
        bool failed_copy = false;
        copy.bstrVal = copy_bstr(src->bstrVal, failed_copy);
        if (failed_copy)
            return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
        src->punkVal->AddRef();
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt)
{
    if (!dest || !src)
        return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    if (vt == src->vt) {
        HRESULT hr = VariantCopy(&result, src);
        if (failed(hr))
            return hr;
    } else if (vt == VT_BSTR) {
        std::string text;
        HRESULT hr = text_of(*src, flags, text);
        if (failed(hr))
            return hr;
        result.vt = VT_BSTR;
        result.bstrVal = bstr_from_ansi(text);
        if (!result.bstrVal)
            return E_OUTOFMEMORY;
    } else {
        return is_valid_type(vt) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
    HRESULT hr = VariantClear(dest);
    if (failed(hr)) {
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lower_bound, uint32_t count)
{
    uint32_t size = element_size(vt);
    if (size == 0)
        return nullptr;
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, sizeof(ArrayBlock)));
    if (!block)
        return nullptr;
    SAFEARRAY* array = &block->array;
    if (count) {
        array->pvData = std::calloc(count, size);
        if (!array->pvData) {
            std::free(block);
            return nullptr;
        }
    }
    block->vt = vt;
    array->cDims = 1;
    array->cbElements = size;
    array->fFeatures = FADF_HAVEVARTYPE;
    if (vt == VT_VARIANT)
        array->fFeatures |= FADF_VARIANT;
    else if (vt == VT_BSTR)
        array->fFeatures |= FADF_BSTR;
    else if (vt == VT_UNKNOWN)
        array->fFeatures |= FADF_UNKNOWN;
    else if (vt == VT_DISPATCH)
        array->fFeatures |= FADF_DISPATCH;
    array->rgsabound[0] = {count, lower_bound};
    return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array)
{
    if (!array)
        return S_OK;
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    clear_elements(array);
    std::free(array->pvData);
    std::free(block_of(array));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy)
{
    if (!array || !copy)
        return E_INVALIDARG;
    *copy = nullptr;
    SAFEARRAY* result =
        SafeArrayCreateVector(static_cast<VARTYPE>(block_of(array)->vt), array->rgsabound[0].lLbound,
                              array->rgsabound[0].cElements);
    if (!result)
        return E_OUTOFMEMORY;
    for (uint32_t i = 0; i < array->rgsabound[0].cElements; ++i) {
        HRESULT hr = copy_element(array, element(array, i), element(result, i));
        if (failed(hr)) {
            SafeArrayDestroy(result);
            return hr;
        }
    }
    *copy = result;
    return S_OK;
}

uint32_t SafeArrayGetDim(SAFEARRAY* array)
{
    return array ? array->cDims : 0;
}

uint32_t SafeArrayGetElemsize(SAFEARRAY* array)
{
    return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt)
{
    if (!array || !vt)
        return E_INVALIDARG;
    *vt = static_cast<VARTYPE>(block_of(array)->vt);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, uint32_t dim, int32_t* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = array->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, uint32_t dim, int32_t* bound)
{
    if (!array || !bound)
        return E_INVALIDARG;
    if (dim != 1)
        return DISP_E_BADINDEX;
    *bound = static_cast<int32_t>(static_cast<int64_t>(array->rgsabound[0].lLbound) +
                                  array->rgsabound[0].cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* indices, void* out)
{
    if (!array || !indices || !out)
        return E_INVALIDARG;
    uint32_t position = 0;
    if (!position_of(array, indices, position))
        return DISP_E_BADINDEX;
    return copy_element(array, element(array, position), out);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* indices, const void* value)
{
    if (!array || !indices)
        return E_INVALIDARG;
    uint32_t position = 0;
    if (!position_of(array, indices, position))
        return DISP_E_BADINDEX;
    void* e = element(array, position);
    if (array->fFeatures & FADF_VARIANT) {
        if (!value)
            return E_INVALIDARG;
        return VariantCopy(static_cast<VARIANT*>(e), static_cast<const VARIANT*>(value));
    }
    if (array->fFeatures & FADF_BSTR) {
        bool failed_copy = false;
        BSTR copy = copy_bstr(static_cast<BSTR>(const_cast<void*>(value)), failed_copy);
        if (failed_copy)
            return E_OUTOFMEMORY;
        SysFreeString(*static_cast<BSTR*>(e));
        *static_cast<BSTR*>(e) = copy;
        return S_OK;
    }
    if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* object = static_cast<IUnknown*>(const_cast<void*>(value));
        if (object)
            object->AddRef();
        IUnknown*& slot = *static_cast<IUnknown**>(e);
        if (slot)
            slot->Release();
        slot = object;
        return S_OK;
    }
    if (!value)
        return E_INVALIDARG;
    std::memcpy(e, value, array->cbElements);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    if (array->cLocks >= kMaxLocks)
        return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array)
{
    if (!array)
        return E_INVALIDARG;
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data)
{
    if (!data)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(array);
    *data = succeeded(hr) ? array->pvData : nullptr;
    return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array)
{
    return SafeArrayUnlock(array);
}

}  // namespace vq::platform
