// Helpers of the wire tests: owned VARIANTs, byte strings, and an object naming table that
// stands in for the broker's registry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/remote_object.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/com/rpc/wire/remote_call_message.h"
#include "platform/com/rpc/wire/remote_value.h"

namespace vq::platform::rpc::test {

using Bytes = std::vector<uint8_t>;

// A VARIANT that frees what it holds.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(const Var& other)
    {
        VariantInit(&v);
        VariantCopy(&v, &other.v);
    }
    Var& operator=(const Var&) = delete;
    ~Var() { VariantClear(&v); }
};

inline Var i4(int32_t x)
{
    Var r;
    r.v.vt = VT_I4;
    r.v.lVal = x;
    return r;
}
inline Var r4(float x)
{
    Var r;
    r.v.vt = VT_R4;
    r.v.fltVal = x;
    return r;
}
inline Var r8(double x)
{
    Var r;
    r.v.vt = VT_R8;
    r.v.dblVal = x;
    return r;
}
inline Var boolean(bool x)
{
    Var r;
    r.v.vt = VT_BOOL;
    r.v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}
inline Var wide(std::u16string_view text)
{
    Var r;
    r.v.vt = VT_BSTR;
    r.v.bstrVal = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
    return r;
}
inline Var str(std::string_view ansi)
{
    return wide(ansi_to_wide(ansi));
}
inline Var null_value()
{
    Var r;
    r.v.vt = VT_NULL;
    return r;
}
inline Var object(IUnknown* unknown, VARTYPE vt = VT_DISPATCH)
{
    Var r;
    r.v.vt = vt;
    r.v.punkVal = unknown;
    if (unknown)
        unknown->AddRef();
    return r;
}
// A vector of VARIANTs, lower bound 0.
inline Var vector(std::initializer_list<Var> elements)
{
    Var r;
    SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<uint32_t>(elements.size()));
    int32_t i = 0;
    for (const Var& e : elements) {
        SafeArrayPutElement(a, &i, &e.v);
        ++i;
    }
    r.v.vt = VT_ARRAY | VT_VARIANT;
    r.v.parray = a;
    return r;
}
// A vector of BSTRs; a null entry is a null BSTR.
inline Var string_array(std::initializer_list<const char*> texts)
{
    Var r;
    SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, static_cast<uint32_t>(texts.size()));
    int32_t i = 0;
    for (const char* t : texts) {
        BSTR b = t ? bstr_from_ansi(t) : nullptr;
        SafeArrayPutElement(a, &i, b);
        SysFreeString(b);
        ++i;
    }
    r.v.vt = VT_ARRAY | VT_BSTR;
    r.v.parray = a;
    return r;
}

inline Bytes hex(std::string_view text)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            continue;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    return out;
}

// Deep equality of two values; objects by identity. With `nulls_alike`, every value the
// wire writes as null (empty, null, an array VARIANT without an array) counts as the same.
bool same_value(const VARIANT& a, const VARIANT& b, bool nulls_alike = false);

// An object that names its class through IRemoteObject.
class RemoteThing final : public ObjectBase<RemoteThing, IRemoteObject> {
public:
    explicit RemoteThing(std::string class_name) : class_name_(std::move(class_name)) {}
    HRESULT GetClassName(BSTR* name) override { return remote_class_name(class_name_.c_str(), name); }
    HRESULT GetClassID(BSTR* clsid) override { return remote_class_id(CLSID{0x4CD65235, 0x3396, 0x11D1, {}}, clsid); }

private:
    std::string class_name_;
};

// Names objects from a table, as the registry would.
class TableObjects final : public WireObjects {
public:
    void add(const std::string& name, IUnknown* object) { table_[name] = ComPtr<IUnknown>(object); }
    HRESULT name_object(IUnknown* object, int32_t connection_id, std::string* class_name,
                        std::string* object_name) override;
    HRESULT find_object(const std::string& class_name, const std::string& object_name, int32_t connection_id,
                        VARIANT* out) override;
    HRESULT export_object(IUnknown* object, VARTYPE vt, int32_t connection_id, ObjectRef* ref) override;
    HRESULT import_object(const ObjectRef& ref, int32_t connection_id, VARIANT* out) override;

    int32_t last_connection = -2;

private:
    std::map<std::string, ComPtr<IUnknown>> table_;
    std::vector<ComPtr<IUnknown>> exported_;
};

}  // namespace vq::platform::rpc::test
