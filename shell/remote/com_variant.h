// A VARIANT that owns its value, the raise of a failed COM result, and the order of BSTR
// strings by their UTF-16 code units: what the XML and property-map classes share.
#pragma once

#include "platform/com.h"
#include "shell/base/bstr_string.h"

namespace vq::shell {

// Writes the COM error line for `hr` (with the caller's place) to the debug output and
// throws platform::ComError.
[[noreturn]] inline void raise_com_error(platform::HRESULT hr, const char* file = __builtin_FILE(),
                                         int line = __builtin_LINE())
{
    platform::throw_com_error(hr, file, line);
}

// Raises a failed result; passes a successful one back.
inline platform::HRESULT check_hr(platform::HRESULT hr, const char* file = __builtin_FILE(), int line = __builtin_LINE())
{
    if (platform::failed(hr))
        raise_com_error(hr, file, line);
    return hr;
}

class ComVariant {
public:
    ComVariant() { platform::VariantInit(&value_); }
    // Deep copies; a failed copy is raised.
    explicit ComVariant(const platform::VARIANT& value);
    ComVariant(const ComVariant& other) : ComVariant(other.value_) {}
    ComVariant(ComVariant&& other) noexcept : value_(other.value_) { platform::VariantInit(&other.value_); }
    ComVariant& operator=(const ComVariant& other);
    ComVariant& operator=(ComVariant&& other) noexcept;
    ~ComVariant() { platform::VariantClear(&value_); }

    static ComVariant from_i4(int32_t value);
    static ComVariant from_r4(float value);
    static ComVariant from_bool(bool value);
    static ComVariant from_date(double value);
    // UTF-8 text as a VT_BSTR; running out of memory is raised.
    static ComVariant from_text(std::string_view text);

    platform::VARIANT& get() { return value_; }
    const platform::VARIANT& get() const { return value_; }
    operator const platform::VARIANT&() const { return value_; }
    platform::VARTYPE vt() const { return value_.vt; }
    // Cleared, for a callee to fill.
    platform::VARIANT* receive()
    {
        platform::VariantClear(&value_);
        return &value_;
    }
    // Hands the value to the caller, leaving VT_EMPTY.
    platform::VARIANT detach()
    {
        platform::VARIANT out = value_;
        platform::VariantInit(&value_);
        return out;
    }

private:
    platform::VARIANT value_;
};

// Orders strings by their UTF-16 code units, case-sensitive.
struct BStrLess {
    bool operator()(const CBStr& a, const CBStr& b) const
    {
        return platform::bstr_view(a.GetBSTR()) < platform::bstr_view(b.GetBSTR());
    }
};

}  // namespace vq::shell
