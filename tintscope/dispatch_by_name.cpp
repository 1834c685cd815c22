/*
 * Calls an automation object's members by name and wraps arguments and results in VARIANTs.
 * CallByName is the one path to the object: GetIDsOfNames turns the name into a DISPID, and Invoke
 * runs it. The typed getters and calls pass its HRESULT and result to AsLong or AsString, which
 * convert the value and clear the VARIANT. Arguments belong to CallByName once passed in, whether
 * or not the call succeeds.
 */
#include "tintscope/dispatch_by_name.h"

#include "platform/com/bstr.h"

namespace vq::tintscope {

using namespace vq::platform;

VARIANT Value(int32_t v)
{
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = v;
    return a;
}

VARIANT Value(const std::string& text)
{
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_BSTR;
    a.bstrVal = bstr_from_ansi(text);
    return a;
}

VARIANT BoolValue(bool v)
{
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_BOOL;
    // An automation true is -1 (all bits set), not 1.
    a.boolVal = v ? -1 : 0;
    return a;
}

VARIANT Value(const std::vector<int32_t>& longs)
{
    VARIANT a;
    VariantInit(&a);
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<uint32_t>(longs.size()));
    // A failed allocation returns VT_EMPTY, which differs from an array of no elements.
    if (!array)
        return a;
    for (int32_t i = 0; i < static_cast<int32_t>(longs.size()); ++i)
        SafeArrayPutElement(array, &i, &longs[size_t(i)]);
    a.vt = VT_ARRAY | VT_I4;
    a.parray = array;
    return a;
}

HRESULT CallByName(IDispatch* d, const std::string& name, uint16_t flags, std::vector<VARIANT> args,
                   VARIANT* result, EXCEPINFO* exception)
{
    HRESULT hr = E_POINTER;
    if (d) {
        std::u16string wide = ansi_to_wide(name);
        OLECHAR* names[] = {wide.data()};
        DISPID id = 0;
        hr = d->GetIDsOfNames(IID{}, names, 1, 0, &id);
        if (succeeded(hr)) {
            // Invoke takes the last argument first. This is a shallow copy that shares strings and
            // arrays with `args`, so only `args` is cleared below.
            std::vector<VARIANT> reversed(args.rbegin(), args.rend());
            // A property put must pass its new value as a named argument with this DISPID.
            DISPID put = DISPID_PROPERTYPUT;
            const bool isPut = flags == DISPATCH_PROPERTYPUT;
            DISPPARAMS params{reversed.data(), isPut ? &put : nullptr, uint32_t(reversed.size()), isPut ? 1u : 0u};
            hr = d->Invoke(id, IID{}, 0, flags, &params, result, exception, nullptr);
        }
    }
    // Runs on a null object or unknown name too, so callers never free the arguments.
    for (VARIANT& a : args)
        VariantClear(&a);
    return hr;
}

namespace {

bool AsLong(HRESULT hr, VARIANT& r, int32_t& value)
{
    VARIANT l;
    VariantInit(&l);
    // Converts into a second VARIANT, so a short or a numeric string also serves. VT_I4 owns
    // nothing, so only `r` needs clearing.
    const bool ok = succeeded(hr) && succeeded(VariantChangeType(&l, &r, 0, VT_I4));
    if (ok)
        value = l.lVal;
    VariantClear(&r);
    return ok;
}

bool AsString(HRESULT hr, VARIANT& r, std::string& value)
{
    // Unlike AsLong this converts nothing: a numeric result gives false.
    const bool ok = succeeded(hr) && r.vt == VT_BSTR;
    if (ok)
        value = wide_to_ansi(bstr_view(r.bstrVal));
    VariantClear(&r);
    return ok;
}

}  // namespace

bool GetLong(IDispatch* d, const std::string& property, int32_t& value)
{
    VARIANT r;
    // Must be initialised, since AsLong clears it even when Invoke was not reached.
    VariantInit(&r);
    return AsLong(CallByName(d, property, DISPATCH_PROPERTYGET, {}, &r), r, value);
}

bool PutLong(IDispatch* d, const std::string& property, int32_t value)
{
    return succeeded(CallByName(d, property, DISPATCH_PROPERTYPUT, {Value(value)}));
}

bool GetString(IDispatch* d, const std::string& property, std::string& value)
{
    VARIANT r;
    VariantInit(&r);
    return AsString(CallByName(d, property, DISPATCH_PROPERTYGET, {}, &r), r, value);
}

bool PutString(IDispatch* d, const std::string& property, const std::string& value)
{
    return succeeded(CallByName(d, property, DISPATCH_PROPERTYPUT, {Value(value)}));
}

bool CallLong(IDispatch* d, const std::string& method, std::vector<VARIANT> args, int32_t& value)
{
    VARIANT r;
    VariantInit(&r);
    return AsLong(CallByName(d, method, DISPATCH_METHOD, std::move(args), &r), r, value);
}

bool CallString(IDispatch* d, const std::string& method, std::vector<VARIANT> args, std::string& value)
{
    VARIANT r;
    VariantInit(&r);
    return AsString(CallByName(d, method, DISPATCH_METHOD, std::move(args), &r), r, value);
}

}  // namespace vq::tintscope
