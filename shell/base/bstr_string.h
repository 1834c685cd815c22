// CBStr: the shell's reference-counted string for COM work. It keeps a BSTR, makes its
// ANSI (UTF-8) copy on first use, and offers the string operations the shell's COM, XML
// and remote-job code needs. GetSystemErrorText turns a system error code into log text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/com.h"

namespace vq::shell {

class CBStr {
public:
    // An empty (not null) string.
    CBStr();
    // Shares the other's text.
    CBStr(const CBStr& other);
    CBStr& operator=(const CBStr& other);
    CBStr(const char* text);
    CBStr(const platform::OLECHAR* text);
    // A VT_BSTR gives its text, VT_NULL the empty text; other types are converted with
    // VariantChangeType, whose failure is raised as a platform::ComError.
    explicit CBStr(const platform::VARIANT& value);
    // With `copy`, a byte-exact copy of a non-null BSTR; otherwise the BSTR is taken over.
    CBStr(platform::BSTR text, bool copy);
    CBStr(char c, int count);
    virtual ~CBStr();

    // Length of the BSTR in characters.
    int GetLength() const;
    platform::BSTR GetBSTR() const;
    // The ANSI text, made once per shared text; "" for a null BSTR.
    const char* GetAnsi() const;
    operator const char*() const { return GetAnsi(); }

    // -1, 0 or 1: bytes of the ANSI text against `text`; CompareNoCase folds ASCII letters.
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;
    // Substrings are cut on the ANSI text and checked against the BSTR length; a cut
    // never ends inside a multi-byte character.
    CBStr Mid(int start) const;
    CBStr Mid(int start, int count) const;
    CBStr Left(int count) const;
    // The leading part up to the first character of `set`.
    CBStr SpanExcluding(const char* set) const;
    void TrimLeft();
    void TrimRight();
    void FormatV(const char* format, va_list args);
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Formats with a string of the shell's table (at most 1023 characters of it);
    // nothing happens when the table has no such string.
    void FormatLoad(unsigned id, ...);
    // Index of the first occurrence in the ANSI text, or -1.
    int Find(char c) const;
    // Frees the slot's BSTR and returns the slot, for a callee to fill.
    platform::BSTR* GetOutParam();
    // The slot's BSTR becomes this string's value; an empty slot leaves the value, or
    // empties it when `empty_when_none`.
    void TakeOutParam(bool empty_when_none = false);
    // The string becomes the error text of an HRESULT.
    void SetErrorText(platform::HRESULT hr);

private:
    struct Data;
    static Data* NewData(platform::BSTR text);
    static Data* NewData(std::string_view ansi);
    void Attach(Data* data);
    void ReleaseData();

    Data* data_;
    platform::BSTR out_ = nullptr;
};

// "<system text> [0x<8 hex digits>]", or "Unknown System Error 0x<8 hex digits>" for a
// code the system has no text for.
std::string GetSystemErrorText(uint32_t code);

}  // namespace vq::shell
