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
struct Slot<uint32_t> : InSlot<uint32_t> {
    explicit Slot(const VARIANT& v) : InSlot<uint32_t>{static_cast<uint32_t>(v.lVal)} {}
};
template <>
struct Slot<uint8_t> : InSlot<uint8_t> {
    explicit Slot(const VARIANT& v) : InSlot<uint8_t>{v.bVal} {}
};
template <>
struct Slot<const IID&> {
    explicit Slot(const VARIANT& v)
    {
        if (v.vt == VT_BSTR)
            value = guid_from_string(wide_to_ansi(bstr_view(v.bstrVal))).value_or(IID{});
    }
    const IID& get() { return value; }
    void store(VARIANT&) {}
    IID value{};
};
template <>
struct Slot<const OLECHAR*> {
    explicit Slot(const VARIANT& v) : value(v.vt == VT_BSTR && v.bstrVal ? v.bstrVal : u"") {}
    const OLECHAR* get() { return value; }
    void store(VARIANT&) {}
    const OLECHAR* value;
};

// An interface argument: the interface asked of what arrived (null when it has none).
template <class I>
struct InterfaceSlot {
    explicit InterfaceSlot(const VARIANT& v)
    {
        if ((v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH) && v.punkVal)
            v.punkVal->QueryInterface(I::iid, value.put_void());
    }
    I* get() { return value.get(); }
    void store(VARIANT&) {}
    ComPtr<I> value;
};
template <>
struct Slot<shell::IInputStream2*> : InterfaceSlot<shell::IInputStream2> {
    using InterfaceSlot::InterfaceSlot;
};
template <>
struct Slot<shell::IInputStreamHandler*> : InterfaceSlot<shell::IInputStreamHandler> {
    using InterfaceSlot::InterfaceSlot;
};

// An interface out-parameter: the reference the method returns, handed to the VARIANT.
template <class P>
struct InterfaceOutSlot {
    explicit InterfaceOutSlot(const VARIANT&) {}
    P* get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_UNKNOWN;
        v.punkVal = static_cast<IUnknown*>(value);
        value = nullptr;
    }
    ~InterfaceOutSlot()
    {
        if (value)
            static_cast<IUnknown*>(value)->Release();
    }
    P value = nullptr;
};
template <>
struct Slot<void**> {
    explicit Slot(const VARIANT&) {}
    void** get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_UNKNOWN;
        v.punkVal = static_cast<IUnknown*>(value);
        value = nullptr;
    }
    ~Slot()
    {
        if (value)
            static_cast<IUnknown*>(value)->Release();
    }
    void* value = nullptr;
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
struct Slot<uint8_t*> {
    explicit Slot(const VARIANT&) {}
    uint8_t* get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_UI1;
        v.bVal = value;
    }
    uint8_t value = 0;
};
template <>
struct Slot<uint32_t*> {
    explicit Slot(const VARIANT&) {}
    uint32_t* get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_I4;
        v.lVal = static_cast<int32_t>(value);
    }
    uint32_t value = 0;
};
// A text from CoTaskMemAlloc, returned as a BSTR.
template <>
struct Slot<OLECHAR**> {
    explicit Slot(const VARIANT&) {}
    OLECHAR** get() { return &value; }
    void store(VARIANT& v)
    {
        v.vt = VT_BSTR;
        v.bstrVal = value ? SysAllocString(value) : nullptr;
    }
    ~Slot() { CoTaskMemFree(value); }
    OLECHAR* value = nullptr;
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
