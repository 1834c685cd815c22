// RemoteValue: one argument or result of a remote call on the wire, and its mapping to and
// from VARIANTs.
//
// A value is a null flag (non-zero: null, read as VT_EMPTY; as VT_NULL in the internal
// profile, which writes VT_EMPTY as "Empty"), then a type name and its
// payload. The gateway profile carries "Integer", "Float", "Double", "String", "Boolean",
// "Vector" and objects as a remote class name followed by the object's name. The internal
// profile of our own cross-process calls adds "Empty", "Short", "Byte", "Error", "Date",
// "Bytes", "String32" and "Ref"; a gateway reader refuses those names.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/com/rpc/wire/data_stream.h"

namespace vq::platform::rpc {

enum class WireProfile { Gateway, Internal };

// An object reference of the internal profile: the exporter's id for the object, the
// interface carried, and whether the object belongs to the receiver (sent back home).
// Id 0 is a null interface pointer; exporters number their objects from 1.
struct ObjectRef {
    uint64_t object_id = 0;
    IID iid{};
    bool owner = false;
};

// How objects cross the wire; the codec itself knows no object. Every operation answers
// E_NOTIMPL unless the owner of the connection provides it.
class WireObjects {
public:
    // Gateway: the class name and the name under which `object` can be called back.
    // E_NOINTERFACE makes the object travel as null.
    virtual HRESULT name_object(IUnknown* object, int32_t connection_id, std::string* class_name,
                                std::string* object_name);
    // Gateway: the VARIANT standing for the object a peer named.
    virtual HRESULT find_object(const std::string& class_name, const std::string& object_name,
                                int32_t connection_id, VARIANT* out);
    // Internal: a reference for `object` carried as interface `iid` (VT_DISPATCH or VT_UNKNOWN).
    virtual HRESULT export_object(IUnknown* object, VARTYPE vt, int32_t connection_id, ObjectRef* ref);
    // Internal: the VARIANT for a reference a peer sent.
    virtual HRESULT import_object(const ObjectRef& ref, int32_t connection_id, VARIANT* out);

protected:
    ~WireObjects() = default;
};

struct WireContext {
    WireProfile profile = WireProfile::Gateway;
    WireObjects* objects = nullptr;
    int32_t connection_id = -1;
};

class RemoteValue {
public:
    // Vectors nest at most this deep.
    static constexpr int kMaxDepth = 16;

    // E_INVALIDARG for a VARIANT outside the profile's table or a text the profile cannot
    // carry; an object's naming failure otherwise.
    static HRESULT write(DataWriter& out, const VARIANT& value, const WireContext& context);
    // `value` is taken as uninitialised and holds what was read, VT_EMPTY after a failure.
    // E_INVALIDARG for a type name the profile does not know, malformed text or a vector
    // count larger than the bytes left; an object's lookup failure otherwise.
    static HRESULT read(DataReader& in, VARIANT* value, const WireContext& context);
};

}  // namespace vq::platform::rpc
