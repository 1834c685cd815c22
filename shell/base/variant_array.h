// CVariantArray: a growable array of owned VARIANTs with typed access, converted from
// and to one VARIANT holding a SAFEARRAY of VARIANTs, the form in which object-state
// properties and event arguments travel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"

namespace vq::shell {

class CVariantArray {
public:
    CVariantArray();
    explicit CVariantArray(const platform::VARIANT& value);
    ~CVariantArray();
    CVariantArray(const CVariantArray&) = delete;
    CVariantArray& operator=(const CVariantArray&) = delete;

    void AddBool(bool value);
    void AddLong(int32_t value);
    // ANSI text; a null text appends VT_EMPTY.
    void AddString(const char* text);
    // Holds one reference; a null object appends VT_EMPTY.
    void AddDispatch(platform::IDispatch* object);
    // A copy of any value.
    void AddVariant(const platform::VARIANT& value);

    int GetSize() const;
    // Index of the first VT_BSTR element whose text is exactly `text`; -1 when none.
    int FindString(const char* text) const;

    // 1, or 0 for an index outside the array.
    int SetBool(int index, bool value);
    int SetLong(int index, int32_t value);
    int SetString(int index, const char* text);
    int SetVariant(int index, const platform::VARIANT& value);

    // The element's type; 0 (VT_EMPTY) for an index outside the array.
    platform::VARTYPE GetType(int index) const;
    // Getters reset their output first and return 1 only for an element of their type
    // (GetString also takes VT_EMPTY as the empty text).
    int GetBool(int index, bool& value) const;
    int GetString(int index, std::string& text) const;
    // The object with one more reference for the caller.
    int GetDispatch(int index, platform::IDispatch** object) const;
    // A copy of the element whatever its type; `value` is cleared first.
    int GetVariant(int index, platform::VARIANT* value) const;

    void RemoveAll();
    // Copies the elements of a VT_ARRAY | VT_VARIANT; any other VARIANT leaves the array
    // empty.
    void FromVariant(const platform::VARIANT& value);
    // `out` (cleared first) becomes a VT_ARRAY | VT_VARIANT vector from index 0 with a copy
    // of every element, or with a selection (an array of booleans) of the elements whose
    // selection entry is VT_BOOL true.
    void ToVariant(platform::VARIANT* out, const CVariantArray* selection = nullptr) const;

private:
    struct VariantDeleter {
        void operator()(platform::VARIANT* v) const;
    };
    using Element = std::unique_ptr<platform::VARIANT, VariantDeleter>;

    static Element NewElement();
    platform::VARIANT* At(int index) const;
    static void SetBstr(platform::VARIANT* v, const char* text);

    std::vector<Element> elements_;
};

}  // namespace vq::shell
