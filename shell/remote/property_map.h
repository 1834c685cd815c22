// The property map: an object of named values that a remote job server hands over with
// each job and that the shell makes itself to send results back. DIPropertyMap is called
// by name or through its table; IFastPropertyMap hands the whole map over in one call.
// Names and values travel as one-dimensional, zero-based SAFEARRAYs of VARIANTs of equal
// length.
#pragma once

#include "platform/com.h"

namespace vq::shell {

class DIPropertyMap : public platform::IDispatch {
public:
    // {46306C91-CE38-11D1-A221-0060973AEA19}
    static constexpr platform::IID iid = {0x46306C91, 0xCE38, 0x11D1, {0xA2, 0x21, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = platform::IDispatch;

    // VT_EMPTY for a name the map does not hold.
    virtual platform::HRESULT GetValue(platform::BSTR name, platform::VARIANT* value) = 0;
    virtual platform::HRESULT Exists(platform::BSTR name, platform::VARIANT_BOOL* present) = 0;
    virtual platform::HRESULT SetValue(platform::BSTR name, const platform::VARIANT& value) = 0;
    // S_FALSE when the map does not hold the name.
    virtual platform::HRESULT Remove(platform::BSTR name) = 0;
    virtual platform::HRESULT RemoveAll() = 0;
    virtual platform::HRESULT get_Count(int32_t* count) = 0;
    // The values of the names given, VT_EMPTY for a name not held.
    virtual platform::HRESULT GetValues(const platform::VARIANT& names, platform::VARIANT* values) = 0;
    virtual platform::HRESULT GetNames(platform::VARIANT* names) = 0;

protected:
    ~DIPropertyMap() = default;
};

class IFastPropertyMap : public platform::IUnknown {
public:
    // {B438DEFD-42FB-11D4-8613-00C04F6BE309}
    static constexpr platform::IID iid = {0xB438DEFD, 0x42FB, 0x11D4, {0x86, 0x13, 0x00, 0xC0, 0x4F, 0x6B, 0xE3, 0x09}};
    using Base = platform::IUnknown;

    // Replaces the whole map.
    virtual platform::HRESULT SetAll(const platform::VARIANT& names, const platform::VARIANT& values) = 0;
    virtual platform::HRESULT GetAll(platform::VARIANT* names, platform::VARIANT* values) = 0;
    virtual platform::HRESULT GetCount(int32_t* count) = 0;

protected:
    ~IFastPropertyMap() = default;
};

// The class of the shell's own property map.
// {55F65975-2E2C-11D2-8C2C-00C04FD7C077}
inline constexpr platform::CLSID CLSID_PropertyMapObject = {
    0x55F65975, 0x2E2C, 0x11D2, {0x8C, 0x2C, 0x00, 0xC0, 0x4F, 0xD7, 0xC0, 0x77}};

// The library that describes both interfaces; registered while the program runs.
extern const platform::TypeLibrary kPropertyMapLibrary;

}  // namespace vq::shell

namespace vq::platform {
template <>
const InterfaceInfo& interface_info<vq::shell::DIPropertyMap>();
template <>
const InterfaceInfo& interface_info<vq::shell::IFastPropertyMap>();
}  // namespace vq::platform
