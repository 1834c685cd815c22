// COM strings: BSTRs (length-prefixed UTF-16 text) and the conversions between them and
// this platform's ANSI text.
//
// OLECHAR is char16_t, so a BSTR holds the same UTF-16 code units as on the platform the
// system was written for. The ANSI code page here is UTF-8: it is the encoding of this
// platform's locale, file names and logs, and it carries every character a BSTR can
// hold, where a single-byte page would lose all but 256 of them. Conversion never fails:
// malformed UTF-8 and unpaired surrogates become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vq::platform {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// A new BSTR holding the NUL-terminated text; null for a null text or exhausted memory.
BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of `length` characters copied from `text` (zeroed when `text` is null);
// null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
// A new BSTR of `length` bytes copied from `bytes` (zeroed when `bytes` is null),
// followed by a NUL character; null when memory runs out.
BSTR SysAllocStringByteLen(const char* bytes, uint32_t length);
void SysFreeString(BSTR text);
// Length in characters and in bytes; 0 for a null BSTR.
uint32_t SysStringLen(BSTR text);
uint32_t SysStringByteLen(BSTR text);

// The whole BSTR (embedded NULs included); empty for null.
std::u16string_view bstr_view(BSTR text);

std::u16string ansi_to_wide(std::string_view text);
std::string wide_to_ansi(std::u16string_view text);

// A new BSTR from ANSI text; null when memory runs out.
BSTR bstr_from_ansi(std::string_view text);

}  // namespace vq::platform
