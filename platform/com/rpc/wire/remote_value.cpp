/*
 * Converts a VARIANT to and from its wire form: a null flag, a type name, then the data that type
 * calls for. Writing and reading mirror each other and recurse through arrays with a depth count.
 * The context's profile decides what may travel: both profiles share the basic types, the internal
 * one adds more type names and object references, and the gateway one sends objects by class and
 * object name. Objects go through context.objects, which turns them into names or references and
 * back.
 */
#include "platform/com/rpc/wire/remote_value.h"

#include <array>
#include <limits>

#include "platform/com/bstr.h"

namespace vq::platform::rpc {

// The base versions refuse with E_NOTIMPL, so a WireObjects used as it stands carries no objects.
// The gateway profile calls name_object and find_object; the internal one calls export_object and
// import_object.
HRESULT WireObjects::name_object(IUnknown*, int32_t, std::string*, std::string*)
{
    return E_NOTIMPL;
}

HRESULT WireObjects::find_object(const std::string&, const std::string&, int32_t, VARIANT*)
{
    return E_NOTIMPL;
}

HRESULT WireObjects::export_object(IUnknown*, VARTYPE, int32_t, ObjectRef*)
{
    return E_NOTIMPL;
}

HRESULT WireObjects::import_object(const ObjectRef&, int32_t, VARIANT*)
{
    return E_NOTIMPL;
}

namespace {

// These texts are themselves the wire format: both ends compare them exactly, so changing one
// breaks the exchange with a peer that has the old text.
constexpr std::u16string_view kInteger = u"Integer";
constexpr std::u16string_view kFloat = u"Float";
constexpr std::u16string_view kDouble = u"Double";
constexpr std::u16string_view kString = u"String";
constexpr std::u16string_view kBoolean = u"Boolean";
constexpr std::u16string_view kVector = u"Vector";
constexpr std::u16string_view kEmpty = u"Empty";
constexpr std::u16string_view kShort = u"Short";
constexpr std::u16string_view kByte = u"Byte";
constexpr std::u16string_view kError = u"Error";
constexpr std::u16string_view kDate = u"Date";
constexpr std::u16string_view kBytes = u"Bytes";
constexpr std::u16string_view kString32 = u"String32";
constexpr std::u16string_view kRef = u"Ref";

// Names that only the internal profile may use. A new one needs its entry here as well as its
// branch in read_internal(), whose last branch takes any name it has not matched for a Ref.
constexpr std::array<std::u16string_view, 8> kInternalNames = {kEmpty, kShort, kByte,     kError,
                                                               kDate,  kBytes, kString32, kRef};
constexpr std::array<std::u16string_view, 6> kGatewayNames = {kInteger, kFloat, kDouble, kString, kBoolean, kVector};

bool is_internal_name(std::u16string_view name)
{
    for (auto n : kInternalNames)
        if (n == name)
            return true;
    return false;
}

// A class name that reads back as a value type would turn the object into something else.
bool is_type_name(std::u16string_view name)
{
    for (auto n : kGatewayNames)
        if (n == name)
            return true;
    return is_internal_name(name);
}

void write_null(DataWriter& out)
{
    // A null is this one flag; no type and no data follow it.
    out.write_u8(1);
}

void write_type(DataWriter& out, std::u16string_view type)
{
    // Flag 0 says that a type name and its data follow. A VT_I4 of 7 becomes the flag, the text
    // "Integer" and the number 7.
    out.write_u8(0);
    out.write_utf(type);
}

void write_guid(DataWriter& out, const GUID& g)
{
    // Written field by field, so the form does not depend on how the host lays out the struct.
    // read_guid() takes the same widths in the same order.
    out.write_i32(static_cast<int32_t>(g.Data1));
    out.write_i16(static_cast<int16_t>(g.Data2));
    out.write_i16(static_cast<int16_t>(g.Data3));
    out.write_bytes(g.Data4, 8);
}

GUID read_guid(DataReader& in)
{
    GUID g{};
    g.Data1 = static_cast<uint32_t>(in.read_i32());
    g.Data2 = in.read_u16();
    g.Data3 = in.read_u16();
    in.read_bytes(g.Data4, 8);
    return g;
}

HRESULT write_value(DataWriter& out, const VARIANT& value, const WireContext& context, int depth);

HRESULT write_string(DataWriter& out, BSTR text, const WireContext& context)
{
    std::u16string_view view = bstr_view(text);
    // The limit counts encoded bytes, not characters: 30,000 euro signs take three bytes each,
    // 90,000 in all, and go out as String32. The gateway profile has no long form, so there the
    // result of write_utf decides.
    if (context.profile == WireProfile::Internal && modified_utf8_length(view) > 0xFFFF) {
        write_type(out, kString32);
        return out.write_long_utf(view);
    }
    write_type(out, kString);
    return out.write_utf(view);
}

HRESULT write_object(DataWriter& out, IUnknown* object, VARTYPE vt, const WireContext& context)
{
    bool internal = context.profile == WireProfile::Internal;
    if (!object && !internal) {
        write_null(out);
        return S_OK;
    }
    if (internal) {
        ObjectRef ref;
        // The iid is set even for a null object, which still goes out as a Ref: it lets the reader
        // restore VT_DISPATCH or VT_UNKNOWN around the null pointer.
        ref.iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
        if (object) {
            if (!context.objects)
                return E_NOTIMPL;
            HRESULT hr = context.objects->export_object(object, vt, context.connection_id, &ref);
            if (failed(hr))
                return hr;
        }
        write_type(out, kRef);
        out.write_i64(static_cast<int64_t>(ref.object_id));
        write_guid(out, ref.iid);
        out.write_u8(ref.owner ? 1 : 0);
        return S_OK;
    }
    std::string class_name, object_name;
    HRESULT hr = context.objects->name_object(object, context.connection_id, &class_name, &object_name);
    // E_NOINTERFACE means the object has no name to travel under, and it is sent as null. Other
    // failures end the write.
    if (hr == E_NOINTERFACE) {
        write_null(out);
        return S_OK;
    }
    if (failed(hr))
        return hr;
    std::u16string wide_class = ansi_to_wide(class_name);
    // Internal type names are refused too, since the reader tests for them before it takes a name
    // for a class.
    if (is_type_name(wide_class))
        return E_INVALIDARG;
    // The class name stands where a value has its type name; the object name is its data.
    out.write_u8(0);
    hr = out.write_utf(wide_class);
    if (succeeded(hr))
        hr = out.write_utf(object_name);
    return hr;
}

HRESULT write_array(DataWriter& out, SAFEARRAY* array, const WireContext& context, int depth)
{
    if (!array) {
        write_null(out);
        return S_OK;
    }
    VARTYPE element = VT_EMPTY;
    // The wire form has a single count and no lower bounds, so only one dimension can be carried.
    if (SafeArrayGetDim(array) != 1 || failed(SafeArrayGetVartype(array, &element)))
        return E_INVALIDARG;
    bool internal = context.profile == WireProfile::Internal;
    uint32_t count = array->rgsabound[0].cElements;
    // The count travels as a signed 32-bit number, and a negative one reads back as a null array.
    if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
        return E_INVALIDARG;
    // Bytes go out as one block rather than as single values, and come back as a VT_UI1 array.
    // They hold nothing nested, so the depth limit does not apply.
    if (internal && element == VT_UI1) {
        write_type(out, kBytes);
        out.write_i32(static_cast<int32_t>(count));
        out.write_bytes(static_cast<const uint8_t*>(array->pvData), count);
        return S_OK;
    }
    bool carried = element == VT_BSTR || element == VT_DISPATCH || element == VT_VARIANT ||
                   element == VT_UNKNOWN;
    if (!carried)
        return E_INVALIDARG;
    // The outermost array has depth 0, so kMaxDepth arrays may be nested. read_vector() has the
    // same limit: what is written here can also be read.
    if (depth >= RemoteValue::kMaxDepth)
        return E_INVALIDARG;
    write_type(out, kVector);
    out.write_i32(static_cast<int32_t>(count));
    void* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, &data);
    if (failed(hr))
        return hr;
    for (uint32_t i = 0; i < count && succeeded(hr); ++i) {
        switch (element) {
        case VT_BSTR: {
            BSTR text = static_cast<BSTR*>(data)[i];
            // A null string in an array goes out as a null, so the elements after it keep their
            // positions.
            if (text)
                hr = write_string(out, text, context);
            else
                write_null(out);
            break;
        }
        case VT_DISPATCH:
        case VT_UNKNOWN:
            hr = write_object(out, static_cast<IUnknown**>(data)[i], element, context);
            break;
        default:
            // Only VARIANT elements can hold further arrays, so this is where the depth grows.
            hr = write_value(out, static_cast<VARIANT*>(data)[i], context, depth + 1);
            break;
        }
    }
    // Reached after a failed element as well, because the access taken above must be given back
    // either way.
    SafeArrayUnaccessData(array);
    return hr;
}

HRESULT write_value(DataWriter& out, const VARIANT& value, const WireContext& context, int depth)
{
    bool internal = context.profile == WireProfile::Internal;
    // VT_BYREF and VT_ARRAY are flag bits on top of the element type, so they are tested before
    // the switch, which compares the whole vt. A reference must be resolved by the caller.
    if (value.vt & VT_BYREF)
        return E_INVALIDARG;
    if (value.vt & VT_ARRAY)
        return write_array(out, value.parray, context, depth);
    switch (value.vt) {
    case VT_EMPTY:
        // The gateway profile sends empty and null alike, and both read back as VT_EMPTY; the
        // internal one keeps them apart.
        if (internal)
            write_type(out, kEmpty);
        else
            write_null(out);
        return S_OK;
    case VT_NULL:
        write_null(out);
        return S_OK;
    case VT_I4:
        write_type(out, kInteger);
        out.write_i32(value.lVal);
        return S_OK;
    case VT_R4:
        write_type(out, kFloat);
        out.write_f32(value.fltVal);
        return S_OK;
    case VT_R8:
        write_type(out, kDouble);
        out.write_f64(value.dblVal);
        return S_OK;
    case VT_BSTR:
        return write_string(out, value.bstrVal, context);
    case VT_BOOL:
        write_type(out, kBoolean);
        // Any non-zero value is sent as 1 and read back as VARIANT_TRUE.
        out.write_u8(value.boolVal ? 1 : 0);
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        // An IDispatch is also an IUnknown, so punkVal serves both types; vt is passed on to keep
        // the difference.
        return write_object(out, value.punkVal, value.vt, context);
    default:
        break;
    }
    // The types below have names only in the internal profile.
    if (!internal)
        return E_INVALIDARG;
    switch (value.vt) {
    case VT_I2:
        write_type(out, kShort);
        out.write_i16(value.iVal);
        return S_OK;
    case VT_UI1:
        write_type(out, kByte);
        out.write_u8(value.bVal);
        return S_OK;
    case VT_ERROR:
        write_type(out, kError);
        out.write_i32(value.scode);
        return S_OK;
    case VT_DATE:
        write_type(out, kDate);
        out.write_f64(value.date);
        return S_OK;
    default:
        return E_INVALIDARG;
    }
}

HRESULT read_value(DataReader& in, VARIANT* value, const WireContext& context, int depth);

// Builds an array of VARIANTs whatever the sender's element type was: an array of BSTRs comes back
// as VT_ARRAY | VT_VARIANT with a VT_BSTR in each element.
HRESULT read_vector(DataReader& in, VARIANT* value, const WireContext& context, int depth)
{
    if (depth >= RemoteValue::kMaxDepth)
        return E_INVALIDARG;
    int32_t count = in.read_i32();
    if (count < 0) {
        value->vt = VT_ARRAY | VT_VARIANT;
        value->parray = nullptr;
        return S_OK;
    }
    // Every element takes at least its null flag.
    if (static_cast<size_t>(count) > in.remaining())
        return E_INVALIDARG;
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(count));
    if (!array)
        return E_OUTOFMEMORY;
    auto* elements = static_cast<VARIANT*>(array->pvData);
    for (int32_t i = 0; i < count; ++i) {
        HRESULT hr = read_value(in, &elements[i], context, depth + 1);
        if (failed(hr)) {
            // Destroying the array also clears the elements already read. value is not touched
            // until all elements are in, so it is still empty here.
            SafeArrayDestroy(array);
            return hr;
        }
    }
    value->vt = VT_ARRAY | VT_VARIANT;
    value->parray = array;
    return S_OK;
}

HRESULT read_string(DataReader& in, VARIANT* value, bool long_form)
{
    std::u16string text;
    if (!(long_form ? in.read_long_utf(&text) : in.read_utf(&text)))
        return E_INVALIDARG;
    // Allocated by length, so zero characters inside the text are kept.
    BSTR bstr = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    if (!bstr)
        return E_OUTOFMEMORY;
    value->vt = VT_BSTR;
    value->bstrVal = bstr;
    return S_OK;
}

HRESULT read_internal(DataReader& in, std::u16string_view type, VARIANT* value, const WireContext& context)
{
    if (type == kEmpty)
        return S_OK;
    if (type == kShort) {
        value->vt = VT_I2;
        value->iVal = in.read_i16();
    } else if (type == kByte) {
        value->vt = VT_UI1;
        value->bVal = in.read_u8();
    } else if (type == kError) {
        value->vt = VT_ERROR;
        value->scode = in.read_i32();
    } else if (type == kDate) {
        value->vt = VT_DATE;
        value->date = in.read_f64();
    } else if (type == kString32) {
        return read_string(in, value, true);
    } else if (type == kBytes) {
        int32_t count = in.read_i32();
        // Checked before the allocation, so a count larger than the rest of the message allocates
        // nothing: 1,000 announced with 10 bytes left is refused.
        if (count < 0 || static_cast<size_t>(count) > in.remaining())
            return E_INVALIDARG;
        SAFEARRAY* array = safe_array_to_fill(VT_UI1, 0, static_cast<uint32_t>(count));
        if (!array)
            return E_OUTOFMEMORY;
        in.read_bytes(static_cast<uint8_t*>(array->pvData), static_cast<size_t>(count));
        value->vt = VT_ARRAY | VT_UI1;
        value->parray = array;
    } else {  // Ref
        ObjectRef ref;
        ref.object_id = static_cast<uint64_t>(in.read_i64());
        ref.iid = read_guid(in);
        ref.owner = in.read_u8() != 0;
        // Id 0 is the null object. It needs no lookup, so it can be read without context.objects.
        if (ref.object_id == 0) {
            value->vt = ref.iid == IID_IDispatch ? VT_DISPATCH : VT_UNKNOWN;
            value->punkVal = nullptr;
            return S_OK;
        }
        if (!context.objects)
            return E_NOTIMPL;
        HRESULT hr = context.objects->import_object(ref, context.connection_id, value);
        // The lookup may have filled value before it failed; clearing it gives the caller an empty
        // variant.
        if (failed(hr))
            VariantClear(value);
        return hr;
    }
    return S_OK;
}

HRESULT read_value(DataReader& in, VARIANT* value, const WireContext& context, int depth)
{
    // Whatever value held is overwritten, not freed, so the caller must pass one that owns
    // nothing. On failure it is left as VT_EMPTY.
    VariantInit(value);
    if (in.read_u8() != 0) {
        // The internal profile tells null from empty ("Empty").
        if (context.profile == WireProfile::Internal)
            value->vt = VT_NULL;
        return S_OK;
    }
    std::u16string type;
    if (!in.read_utf(&type))
        return E_INVALIDARG;
    if (type == kInteger) {
        value->vt = VT_I4;
        value->lVal = in.read_i32();
    } else if (type == kFloat) {
        value->vt = VT_R4;
        value->fltVal = in.read_f32();
    } else if (type == kDouble) {
        value->vt = VT_R8;
        value->dblVal = in.read_f64();
    } else if (type == kString) {
        return read_string(in, value, false);
    } else if (type == kBoolean) {
        value->vt = VT_BOOL;
        value->boolVal = in.read_u8() ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (type == kVector) {
        return read_vector(in, value, context, depth);
    } else if (is_internal_name(type)) {
        // Refused here rather than looked up as a class name, so the gateway profile never takes
        // an internal type for an object.
        if (context.profile != WireProfile::Internal)
            return E_INVALIDARG;
        return read_internal(in, type, value, context);
    } else {
        // Objects travel by name only between the gateway and its clients.
        if (context.profile != WireProfile::Gateway)
            return E_INVALIDARG;
        std::string object_name;
        if (!in.read_utf(&object_name))
            return E_INVALIDARG;
        if (!context.objects)
            return E_NOTIMPL;
        HRESULT hr = context.objects->find_object(wide_to_ansi(type), object_name, context.connection_id, value);
        if (failed(hr))
            VariantClear(value);
        return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT RemoteValue::write(DataWriter& out, const VARIANT& value, const WireContext& context)
{
    // Depth counting starts at 0 for each value, so the nesting limit applies to one argument or
    // result, not to the message as a whole.
    return write_value(out, value, context, 0);
}

HRESULT RemoteValue::read(DataReader& in, VARIANT* value, const WireContext& context)
{
    return read_value(in, value, context, 0);
}

}  // namespace vq::platform::rpc
