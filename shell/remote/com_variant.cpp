/*
 * Builds and copies owned VARIANTs: the factories start from an empty value and set its type tag
 * with the matching member, while copies go through VariantCopy, whose failure is raised.
 */
#include "shell/remote/com_variant.h"

namespace vq::shell {

using namespace vq::platform;

ComVariant::ComVariant(const VARIANT& value)
{
    // VariantCopy clears its target first, so value_ must be a valid empty variant by then.
    VariantInit(&value_);
    check_hr(VariantCopy(&value_, &value));
}

ComVariant& ComVariant::operator=(const ComVariant& other)
{
    if (this != &other)
        check_hr(VariantCopy(&value_, &other.value_));
    return *this;
}

ComVariant& ComVariant::operator=(ComVariant&& other) noexcept
{
    if (this != &other) {
        VariantClear(&value_);
        value_ = other.value_;
        // Both variants now hold the same contents; resetting the source without clearing it
        // leaves a single owner.
        VariantInit(&other.value_);
    }
    return *this;
}

ComVariant ComVariant::from_i4(int32_t value)
{
    ComVariant v;
    v.value_.vt = VT_I4;
    v.value_.lVal = value;
    return v;
}

ComVariant ComVariant::from_r4(float value)
{
    ComVariant v;
    v.value_.vt = VT_R4;
    v.value_.fltVal = value;
    return v;
}

ComVariant ComVariant::from_bool(bool value)
{
    ComVariant v;
    v.value_.vt = VT_BOOL;
    v.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

ComVariant ComVariant::from_date(double value)
{
    ComVariant v;
    v.value_.vt = VT_DATE;
    v.value_.date = value;
    return v;
}

ComVariant ComVariant::from_text(std::string_view text)
{
    ComVariant v;
    BSTR s = bstr_from_ansi(text);
    if (!s)
        raise_com_error(E_OUTOFMEMORY);
    v.value_.vt = VT_BSTR;
    v.value_.bstrVal = s;
    return v;
}

}  // namespace vq::shell
