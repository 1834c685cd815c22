/*
 * Keeps a string as a shared, reference-counted block that holds the wide text and, once someone
 * asks for it, an ANSI copy. Copying a string only adds a reference. Operations that change a
 * string build a new block and swap it in through Attach, so other holders of the old block keep
 * their text. Comparing, cutting, trimming and searching mostly work on the ANSI bytes, while the
 * length comes from the wide text. Text from COM calls arrives through a separate out slot and
 * becomes the string's own only in a second step.
 */
#include "shell/base/bstr_string.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/format_message.h"
#include "platform/system_error.h"
#include "shell/base/shell_strings.h"

namespace vq::shell {

using namespace vq::platform;

// Owns its BSTR and frees it with the last reference. The count starts at 1 for the creator, so a
// new block is stored without adding a reference.
struct CBStr::Data {
    explicit Data(BSTR text) : wide(text) {}
    ~Data() { SysFreeString(wide); }

    BSTR wide;
    // Blocks are shared between threads; the ANSI copy is made exactly once.
    std::once_flag ansi_once;
    std::string ansi;
    std::atomic<int32_t> refs{1};
};

namespace {

constexpr size_t kFormatStart = 5120;
constexpr size_t kFormatStep = 1024;
constexpr size_t kMaxLoadedFormat = 1023;

// strcmp promises only the sign of its result; this narrows it to -1, 0 or 1.
int sign(int value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text without a multi-byte character that the cut left incomplete at its end.
std::string_view whole_characters(std::string_view text)
{
    // Example: the bytes E2 82 are two thirds of a character. The loop steps back over 82 to the
    // lead byte E2, which needs 3 bytes where only 2 are present, so both are dropped.
    size_t end = text.size();
    size_t start = end;
    // Back over continuation bytes to the lead byte of the last character.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    // Empty text, or nothing but continuation bytes: there is no lead byte to judge by.
    if (start == 0)
        return text;
    auto lead = static_cast<unsigned char>(text[start - 1]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead >= 0xC0 && end - (start - 1) < need)
        return text.substr(0, start - 1);
    return text;
}

}  // namespace

// Takes ownership of the text even on failure: it is freed here when no block can be allocated, so
// callers must not free it again.
CBStr::Data* CBStr::NewData(BSTR text)
{
    try {
        return new Data(text);
    } catch (const std::bad_alloc&) {
        SysFreeString(text);
        com_issue_error(E_OUTOFMEMORY);
    }
}

CBStr::Data* CBStr::NewData(std::string_view ansi)
{
    BSTR text = bstr_from_ansi(ansi);
    if (!text)
        com_issue_error(E_OUTOFMEMORY);
    return NewData(text);
}

CBStr::CBStr() : data_(NewData(std::string_view())) {}

CBStr::CBStr(const CBStr& other) : data_(other.data_)
{
    // Relaxed is enough, as the reference held by `other` keeps the block alive meanwhile.
    data_->refs.fetch_add(1, std::memory_order_relaxed);
}

CBStr& CBStr::operator=(const CBStr& other)
{
    if (other.data_ != data_) {
        other.data_->refs.fetch_add(1, std::memory_order_relaxed);
        ReleaseData();
        data_ = other.data_;
    }
    return *this;
}

// A null pointer gives a block with a null BSTR, which is distinct from the allocated empty string
// of the default constructor.
CBStr::CBStr(const char* text) : data_(text ? NewData(std::string_view(text)) : NewData(BSTR{})) {}

CBStr::CBStr(const OLECHAR* text) : data_(nullptr)
{
    BSTR copy = SysAllocString(text);
    // A null result is an allocation failure only when there was text to copy.
    if (text && !copy)
        com_issue_error(E_OUTOFMEMORY);
    data_ = NewData(copy);
}

CBStr::CBStr(const VARIANT& value) : data_(nullptr)
{
    if (value.vt == VT_BSTR) {
        *this = CBStr(value.bstrVal, true);
        return;
    }
    // A shallow copy, so that changing the type leaves the caller's variant alone. It is never
    // cleared, since its contents still belong to the caller.
    VARIANT source = value;
    // VariantChangeType refuses to turn VT_NULL into a string, but makes an empty one of VT_EMPTY.
    if (value.vt == VT_NULL)
        source.vt = VT_EMPTY;
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, &source, 0, VT_BSTR);
    if (failed(hr))
        com_issue_error(hr);
    // The converted BSTR passes to the block, so `converted` must not be cleared.
    data_ = NewData(converted.bstrVal);
}

// With `copy` false the string takes over the caller's BSTR. A copy is made by byte length, which
// keeps embedded zeros and an odd last byte.
CBStr::CBStr(BSTR text, bool copy) : data_(nullptr)
{
    if (copy && text) {
        BSTR duplicate = SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
        if (!duplicate)
            com_issue_error(E_OUTOFMEMORY);
        text = duplicate;
    }
    data_ = NewData(text);
}

CBStr::CBStr(char c, int count) : data_(NewData(std::string(count > 0 ? static_cast<size_t>(count) : 0, c))) {}

CBStr::~CBStr()
{
    SysFreeString(out_);
    ReleaseData();
}

void CBStr::ReleaseData()
{
    // Acquire-release makes the other threads' use of the block visible before the last holder
    // deletes it.
    if (data_ && data_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete data_;
    data_ = nullptr;
}

// The argument is built before the old block is released, so new text may be derived from the
// string's own current text.
void CBStr::Attach(Data* data)
{
    ReleaseData();
    data_ = data;
}

int CBStr::GetLength() const
{
    return static_cast<int>(SysStringLen(data_->wide));
}

BSTR CBStr::GetBSTR() const
{
    return data_->wide;
}

// The pointer belongs to the block and is good only while some string still holds that block.
const char* CBStr::GetAnsi() const
{
    Data* d = data_;
    std::call_once(d->ansi_once, [d] { d->ansi = wide_to_ansi(bstr_view(d->wide)); });
    return d->ansi.c_str();
}

int CBStr::Compare(const char* text) const
{
    return sign(std::strcmp(GetAnsi(), text ? text : ""));
}

int CBStr::CompareNoCase(const char* text) const
{
    const char* a = GetAnsi();
    const char* b = text ? text : "";
    for (;; ++a, ++b) {
        // Compared as unsigned, so bytes above 0x7F sort after ASCII, as in strcmp. Only A to Z
        // are folded.
        auto ca = static_cast<unsigned char>(ascii_lower(*a));
        auto cb = static_cast<unsigned char>(ascii_lower(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

CBStr CBStr::Mid(int start) const
{
    if (start < 0 || start >= GetLength())
        return CBStr();
    std::string_view ansi(GetAnsi());
    return CBStr(std::string(ansi.substr(std::min(ansi.size(), static_cast<size_t>(start)))).c_str());
}

CBStr CBStr::Mid(int start, int count) const
{
    // A range running past the end gives an empty string rather than a shortened one: of 5 ASCII
    // characters, (3, 2) gives the last two and (3, 3) nothing. The sum is 64-bit so that it
    // cannot overflow.
    if (start < 0 || count < 1 || static_cast<int64_t>(start) + count > GetLength())
        return CBStr();
    std::string_view ansi(GetAnsi());
    std::string_view part = ansi.substr(std::min(ansi.size(), static_cast<size_t>(start)), static_cast<size_t>(count));
    return CBStr(std::string(whole_characters(part)).c_str());
}

CBStr CBStr::Left(int count) const
{
    if (count >= GetLength())
        return *this;
    if (count < 1)
        return CBStr();
    std::string_view ansi(GetAnsi());
    return CBStr(std::string(whole_characters(ansi.substr(0, static_cast<size_t>(count)))).c_str());
}

// Searches the wide text, so a set character of several ANSI bytes matches only as a whole.
// Without a match, or with a null set, the text up to its first zero is returned.
CBStr CBStr::SpanExcluding(const char* set) const
{
    std::u16string characters = ansi_to_wide(set ? set : "");
    std::u16string_view text = bstr_view(data_->wide);
    text = text.substr(0, text.find(u'\0'));
    size_t length = text.find_first_of(characters);
    if (length == std::u16string_view::npos)
        length = text.size();
    BSTR part = SysAllocStringLen(text.data(), static_cast<uint32_t>(length));
    if (!part)
        com_issue_error(E_OUTOFMEMORY);
    return CBStr(part, false);
}

void CBStr::TrimLeft()
{
    std::string_view ansi(GetAnsi());
    size_t first = 0;
    while (first < ansi.size() && is_space(ansi[first]))
        ++first;
    if (first)
        Attach(NewData(ansi.substr(first)));
}

void CBStr::TrimRight()
{
    std::string_view ansi(GetAnsi());
    size_t end = ansi.size();
    while (end > 0 && is_space(ansi[end - 1]))
        --end;
    if (end != ansi.size())
        Attach(NewData(ansi.substr(0, end)));
}

void CBStr::FormatV(const char* format, va_list args)
{
    // The buffer starts at 5120 bytes and grows in steps of 1024 until the text and its
    // terminating zero fit.
    std::vector<char> buffer(kFormatStart);
    for (;;) {
        va_list copy;
        // vsnprintf uses up the list it is given, and a second pass may be needed.
        va_copy(copy, args);
        int needed = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (needed < 0) {
            buffer[0] = '\0';
            break;
        }
        if (static_cast<size_t>(needed) <= buffer.size() - 1)
            break;
        // Rounds the shortfall up to whole steps: 6000 characters need 6001 bytes, 881 more than
        // 5120, so one step makes it 6144.
        size_t steps = (static_cast<size_t>(needed) + 1 - buffer.size() + kFormatStep - 1) / kFormatStep;
        buffer.resize(buffer.size() + steps * kFormatStep);
    }
    Attach(NewData(std::string_view(buffer.data())));
}

void CBStr::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CBStr::FormatLoad(unsigned id, ...)
{
    const char* text = shell_string(id);
    // An unknown id leaves the string as it was.
    if (!text)
        return;
    std::string format(std::string_view(text).substr(0, kMaxLoadedFormat));
    va_list args;
    va_start(args, id);
    FormatV(format.c_str(), args);
    va_end(args);
}

int CBStr::Find(char c) const
{
    // strchr would find the terminating zero and report the length as a position.
    if (c == '\0')
        return -1;
    const char* ansi = GetAnsi();
    const char* found = std::strchr(ansi, c);
    return found ? static_cast<int>(found - ansi) : -1;
}

// Frees whatever an earlier call left in the slot. The string's text stays unchanged until
// TakeOutParam.
BSTR* CBStr::GetOutParam()
{
    SysFreeString(out_);
    out_ = nullptr;
    return &out_;
}

void CBStr::TakeOutParam(bool empty_when_none)
{
    if (out_) {
        BSTR text = out_;
        // Cleared first because NewData frees the text when it fails; the destructor would
        // otherwise free it again.
        out_ = nullptr;
        Attach(NewData(text));
    } else if (empty_when_none) {
        Attach(NewData(std::string_view()));
    }
}

void CBStr::SetErrorText(HRESULT hr)
{
    Attach(NewData(std::string_view(hresult_text(hr))));
}

std::string GetSystemErrorText(uint32_t code)
{
    // A code made from a file operation's errno says the system's words for that errno: a
    // read-only mount is "Read-only file system", not "Access is denied.".
    if (const std::optional<int> error = errno_behind(code))
        return format_message(shell_string(IDS_SYSTEM_ERROR), {std::string_view(errno_text(*error)), int64_t{code}});
    if (std::optional<std::string> message = system_message(code)) {
        std::string text = *message;
        // The line break at the message's end would split the formatted sentence.
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        return format_message(shell_string(IDS_SYSTEM_ERROR), {std::string_view(text), int64_t{code}});
    }
    return format_message(shell_string(IDS_UNKNOWN_SYSTEM_ERROR), {int64_t{code}});
}

}  // namespace vq::shell
