// How the job-input interfaces' own argument types travel in a call by slot or by name:
// counts and sizes as VT_I4, identifiers as their text, interface pointers as VT_UNKNOWN,
// texts as BSTRs, and the block records as byte vectors laid out field by field (little
// endian), the way they would reach a file. Included before any of their methods' rows.
#pragma once

#include <cstring>
#include <vector>

#include "platform/com/com_module.h"
#include "platform/com/dispatch.h"
#include "shell/remote/input_interfaces.h"

namespace vq::shell {

// A byte vector (VT_ARRAY | VT_UI1) holding a copy of the bytes; VT_EMPTY when memory runs out.
platform::VARIANT ByteVector(const uint8_t* bytes, uint32_t size);
// The bytes of a byte vector; empty for anything else.
std::vector<uint8_t> BytesOf(const platform::VARIANT& v);

// The block records in their byte layout.
std::vector<uint8_t> PackInfo(const MembufferInfo& info);
bool UnpackInfo(const std::vector<uint8_t>& bytes, MembufferInfo* info);
std::vector<uint8_t> PackProperties(const MembufferProperties& properties);
bool UnpackProperties(const std::vector<uint8_t>& bytes, MembufferProperties* properties);

inline constexpr platform::VARTYPE VT_BYTES = platform::VT_ARRAY | platform::VT_UI1;

}  // namespace vq::shell

namespace vq::platform::dispatch_detail {

template <>
struct Slot<shell::IInputStream2*> : InterfaceSlot<shell::IInputStream2> {
    using InterfaceSlot::InterfaceSlot;
};
template <>
struct Slot<shell::IInputStreamHandler*> : InterfaceSlot<shell::IInputStreamHandler> {
    using InterfaceSlot::InterfaceSlot;
};

template <>
struct Slot<shell::IInputStreamHandler**> : InterfaceOutSlot<shell::IInputStreamHandler*> {
    using InterfaceOutSlot::InterfaceOutSlot;
};
template <>
struct Slot<shell::IInputStream2**> : InterfaceOutSlot<shell::IInputStream2*> {
    using InterfaceOutSlot::InterfaceOutSlot;
};

template <>
struct Slot<const shell::MembufferInfo*> {
    explicit Slot(const VARIANT& v) : valid(shell::UnpackInfo(shell::BytesOf(v), &value)) {}
    const shell::MembufferInfo* get() { return valid ? &value : nullptr; }
    void store(VARIANT&) {}
    shell::MembufferInfo value{};
    bool valid;
};
template <>
struct Slot<shell::MembufferInfo*> {
    explicit Slot(const VARIANT&) {}
    shell::MembufferInfo* get() { return &value; }
    void store(VARIANT& v)
    {
        const std::vector<uint8_t> bytes = shell::PackInfo(value);
        v = shell::ByteVector(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    shell::MembufferInfo value{};
};
template <>
struct Slot<const shell::MembufferProperties*> {
    explicit Slot(const VARIANT& v) : valid(shell::UnpackProperties(shell::BytesOf(v), &value)) {}
    const shell::MembufferProperties* get() { return valid ? &value : nullptr; }
    void store(VARIANT&) {}
    shell::MembufferProperties value{};
    bool valid;
};
template <>
struct Slot<shell::MembufferProperties*> {
    explicit Slot(const VARIANT&) {}
    shell::MembufferProperties* get() { return &value; }
    void store(VARIANT& v)
    {
        const std::vector<uint8_t> bytes = shell::PackProperties(value);
        v = shell::ByteVector(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    shell::MembufferProperties value{};
};
// A block's data travels as a copy of its bytes: an address means nothing elsewhere.
template <>
struct Slot<shell::MembufferData*> {
    explicit Slot(const VARIANT&) {}
    shell::MembufferData* get() { return &value; }
    void store(VARIANT& v) { v = shell::ByteVector(value.address, value.address ? value.size : 0); }
    shell::MembufferData value{};
};

}  // namespace vq::platform::dispatch_detail

namespace vq::shell {

// The row of a method whose one parameter returns a text from CoTaskMemAlloc: it travels
// as a BSTR. Not a slot of OLECHAR**: that is also every BSTR out-parameter's type, whose
// text CoTaskMemFree must never see.
template <auto Fn>
platform::MethodInfo CoTaskTextMethod(const char* name, platform::DISPID id, uint16_t slot)
{
    using I = typename platform::dispatch_detail::Signature<decltype(Fn)>::Interface;
    platform::MethodInfo info = platform::method<Fn>(name, id, slot, {platform::out(platform::VT_BSTR)});
    info.call = [](void* object, platform::VARIANT* args) {
        platform::OLECHAR* text = nullptr;
        const HRESULT hr = (static_cast<I*>(object)->*Fn)(&text);
        if (platform::succeeded(hr)) {
            args[0].vt = platform::VT_BSTR;
            args[0].bstrVal = text ? platform::SysAllocString(text) : nullptr;
        }
        platform::CoTaskMemFree(text);
        return hr;
    };
    return info;
}

}  // namespace vq::shell
