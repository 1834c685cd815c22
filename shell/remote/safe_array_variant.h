// CSafeArrayVariant: a VARIANT that holds a SAFEARRAY, with the array calls that raise
// their failure as the COM error; CSafeArrayLock unlocks its array when it ends.
#pragma once

#include <cstdint>

#include "platform/com.h"

namespace vq::shell {

class CSafeArrayVariant {
public:
    CSafeArrayVariant() { platform::VariantInit(&value_); }
    // A copy of `value`; a failed copy is raised.
    explicit CSafeArrayVariant(const platform::VARIANT& value);
    CSafeArrayVariant(const CSafeArrayVariant&) = delete;
    CSafeArrayVariant& operator=(const CSafeArrayVariant&) = delete;
    ~CSafeArrayVariant() { platform::VariantClear(&value_); }

    platform::VARIANT& get() { return value_; }
    // Cleared, for a callee to fill.
    platform::VARIANT* receive()
    {
        platform::VariantClear(&value_);
        return &value_;
    }

    // Upper bound - lower bound + 1 of dimension 1.
    int32_t GetCount() const;
    platform::HRESULT GetLowerBound(uint32_t dimension, int32_t* bound) const;
    platform::HRESULT GetUpperBound(uint32_t dimension, int32_t* bound) const;
    // A copy of the element; for VARIANT elements `element` is a VARIANT the caller clears.
    platform::HRESULT GetElement(const int32_t* indices, void* element) const;
    platform::HRESULT Lock();
    platform::HRESULT Unlock();

    // The array held; null when the VARIANT holds none, which the array calls refuse.
    platform::SAFEARRAY* array() const;

private:
    platform::VARIANT value_;
};

class CSafeArrayLock {
public:
    explicit CSafeArrayLock(CSafeArrayVariant* array) : array_(array) {}
    CSafeArrayLock(const CSafeArrayLock&) = delete;
    CSafeArrayLock& operator=(const CSafeArrayLock&) = delete;
    ~CSafeArrayLock()
    {
        if (array_)
            platform::SafeArrayUnlock(array_->array());
    }

private:
    CSafeArrayVariant* array_;
};

}  // namespace vq::shell
