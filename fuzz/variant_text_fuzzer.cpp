// Texts converted to the automation types: never a crash, and every value a text gives
// converts to text and back to the same value.
#include "platform/com/variant.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

using namespace vq::platform;

namespace {

void check(const VARIANT& text, VARTYPE vt)
{
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = VariantChangeType(&value, &text, 0, vt);
    if (failed(hr)) {
        if (hr != DISP_E_TYPEMISMATCH && hr != DISP_E_OVERFLOW)
            __builtin_trap();
        if (value.vt != VT_EMPTY)
            __builtin_trap();
        return;
    }
    if (value.vt != vt)
        __builtin_trap();
    VARIANT back;
    VariantInit(&back);
    if (VariantChangeType(&back, &value, 0, VT_BSTR) != S_OK)
        __builtin_trap();
    VARIANT again;
    VariantInit(&again);
    if (VariantChangeType(&again, &back, 0, vt) != S_OK || again.vt != vt)
        __builtin_trap();
    size_t size = vt == VT_R4 || vt == VT_I4 ? 4 : vt == VT_BOOL ? 2 : 8;
    if (std::memcmp(&again.llVal, &value.llVal, size) != 0)
        __builtin_trap();
    VariantClear(&back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = bstr_from_ansi(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!text.bstrVal)
        return 0;
    for (VARTYPE vt : {VT_I4, VT_R4, VT_R8, VT_DATE, VT_BOOL})
        check(text, vt);
    VariantClear(&text);
    return 0;
}
