// Typed proxies: the outputs of a reply taken into C++ variables, and the faces' table.
#include "platform/com/rpc/typed_proxy.h"

namespace vq::platform::rpc {

// Searches the interface's own rows before those of its bases, so an inherited method is found as
// well. ProxyFace::forward keeps the result in a static, so the rows must live as long as the
// program; a null result makes forward_call answer E_NOTIMPL.
const MethodInfo* method_by_thunk(const InterfaceInfo& info, DispatchThunk thunk)
{
    for (const InterfaceInfo* at = &info; at; at = at->base)
        for (const MethodInfo& m : at->methods)
            if (m.call == thunk)
                return &m;
    return nullptr;
}

namespace proxy_detail {
namespace {

// A number as the declared type: the peer may have sent another of the same value.
template <class T, T VARIANT::*Field>
HRESULT take_number(VARIANT& v, VARTYPE vt, T* out)
{
    VARIANT converted;
    VariantInit(&converted);
    // Every conversion failure, an overflow included, is reported as a type mismatch. The source
    // stays as it was, for Param::take to clear.
    if (failed(VariantChangeType(&converted, &v, 0, vt)))
        return DISP_E_TYPEMISMATCH;
    *out = converted.*Field;
    return S_OK;
}

bool empty(const VARIANT& v)
{
    return v.vt == VT_EMPTY || v.vt == VT_NULL;
}

}  // namespace

HRESULT take_output(VARIANT& v, int16_t* out)
{
    return take_number<int16_t, &VARIANT::iVal>(v, VT_I2, out);
}

HRESULT take_output(VARIANT& v, int32_t* out)
{
    return take_number<int32_t, &VARIANT::lVal>(v, VT_I4, out);
}

HRESULT take_output(VARIANT& v, float* out)
{
    return take_number<float, &VARIANT::fltVal>(v, VT_R4, out);
}

HRESULT take_output(VARIANT& v, double* out)
{
    return take_number<double, &VARIANT::dblVal>(v, VT_R8, out);
}

HRESULT take_output(VARIANT& v, BSTR* out)
{
    if (empty(v)) {
        *out = nullptr;
        return S_OK;
    }
    if (v.vt != VT_BSTR) {
        VARIANT text;
        VariantInit(&text);
        if (failed(VariantChangeType(&text, &v, 0, VT_BSTR)))
            return DISP_E_TYPEMISMATCH;
        // The old value is freed before the converted text takes its place. The text is then owned
        // by v alone, so it is not cleared separately.
        VariantClear(&v);
        v = text;
    }
    *out = v.bstrVal;
    // The string now belongs to the caller; marking v empty keeps the VariantClear in Param::take
    // from freeing it.
    v.vt = VT_EMPTY;
    return S_OK;
}

HRESULT take_output(VARIANT& v, IUnknown** out)
{
    if (empty(v)) {
        *out = nullptr;
        return S_OK;
    }
    // An IDispatch is an IUnknown too, so either type will do, and its reference moves to the
    // caller without an AddRef.
    if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH)
        return DISP_E_TYPEMISMATCH;
    *out = v.punkVal;
    v.vt = VT_EMPTY;
    return S_OK;
}

HRESULT take_output(VARIANT& v, IDispatch** out)
{
    if (empty(v)) {
        *out = nullptr;
        return S_OK;
    }
    if (v.vt == VT_DISPATCH) {
        *out = v.pdispVal;
        v.vt = VT_EMPTY;
        return S_OK;
    }
    if (v.vt != VT_UNKNOWN)
        return DISP_E_TYPEMISMATCH;
    if (!v.punkVal) {
        *out = nullptr;
        return S_OK;
    }
    // The query gives the caller a new reference, while v keeps its own until Param::take clears
    // it.
    return v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

// A bitwise move: whatever *out held is overwritten without being freed, and emptying v leaves the
// contents one owner.
HRESULT take_output(VARIANT& v, VARIANT* out)
{
    *out = v;
    v.vt = VT_EMPTY;
    return S_OK;
}

}  // namespace proxy_detail
}  // namespace vq::platform::rpc
