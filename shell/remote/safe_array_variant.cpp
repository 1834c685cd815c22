/*
 * Reads the bounds and elements of the array in a private VARIANT copy and locks it; the calls
 * fetch the pointer through array() and hand the result to check_hr, which raises a failure.
 */
#include "shell/remote/safe_array_variant.h"

#include "shell/remote/com_variant.h"

namespace vq::shell {

using namespace vq::platform;

CSafeArrayVariant::CSafeArrayVariant(const VARIANT& value)
{
    // VariantCopy clears its destination first, so the type tag must be valid before it runs.
    VariantInit(&value_);
    check_hr(VariantCopy(&value_, &value));
}

SAFEARRAY* CSafeArrayVariant::array() const
{
    return (value_.vt & VT_ARRAY) && !(value_.vt & VT_BYREF) ? value_.parray : nullptr;
}

int32_t CSafeArrayVariant::GetCount() const
{
    // Bounds 0 to 4 give 4 - 0 + 1 = 5; an empty dimension, 0 to -1, gives 0.
    int32_t lower = 0, upper = 0;
    GetLowerBound(1, &lower);
    GetUpperBound(1, &upper);
    return upper - lower + 1;
}

HRESULT CSafeArrayVariant::GetLowerBound(uint32_t dimension, int32_t* bound) const
{
    return check_hr(SafeArrayGetLBound(array(), dimension, bound));
}

HRESULT CSafeArrayVariant::GetUpperBound(uint32_t dimension, int32_t* bound) const
{
    return check_hr(SafeArrayGetUBound(array(), dimension, bound));
}

HRESULT CSafeArrayVariant::GetElement(const int32_t* indices, void* element) const
{
    return check_hr(SafeArrayGetElement(array(), indices, element));
}

HRESULT CSafeArrayVariant::Lock()
{
    return check_hr(SafeArrayLock(array()));
}

HRESULT CSafeArrayVariant::Unlock()
{
    return check_hr(SafeArrayUnlock(array()));
}

}  // namespace vq::shell
