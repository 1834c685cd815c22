/*
 * Moves plug-in settings between memory blocks and named values in a registry key tree. A stack of
 * open keys holds the state: Open empties it and pushes the key it opened, SubGroup pushes a
 * child, EndGroup pops one, and each value call works on the top key, giving 0 when the stack is
 * empty. Given a dictionary, Store and Load walk its entries, skip a field that does not fit in
 * the block, and pass the others to the overload for their type. The storing flag given to Open
 * decides whether SubGroup creates keys or only opens them.
 */
#include "harness/plugin_archive.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "platform/system_error.h"

namespace vq::harness {

namespace {

// Fixes the byte order whatever the machine's: 0x01020304 is written as 04 03 02 01.
void put_le32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_le32(const uint8_t* in)
{
    return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

// The text up to the first NUL of a stored string.
std::string text_of(const std::vector<uint8_t>& data)
{
    if (data.empty())
        return {};
    const auto* chars = reinterpret_cast<const char*>(data.data());
    // The scan is bounded by the data's size, as a stored string need not end in a NUL.
    return std::string(chars, strnlen(chars, data.size()));
}

// "%f" without the process's locale: a Qt program switches LC_NUMERIC to the user's,
// and the stored text must not change with it.
std::string format_float(float value)
{
    // Ample room: the largest float has 39 digits before the point, and a sign, the point and six
    // decimals come on top. 1.5 gives "1.500000".
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                   std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0.000000");
}

// As sscanf's "%f" reads it, in the C locale whatever the process's is.
bool parse_float(const std::string& text, float& value)
{
    // Made once, on first use, and kept for the life of the process.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    if (!c_locale)
        return false;
    char* end = nullptr;
    const float parsed = ::strtof_l(text.c_str(), &end, c_locale);
    // No number at the start of the text is a failure and leaves `value` alone. Text after a
    // number is ignored, so "1.5x" reads as 1.5.
    if (end == text.c_str())
        return false;
    value = parsed;
    return true;
}

// Bytes a dictionary entry takes in its block, as the archive moves it.
uint64_t entry_bytes(uint32_t type, uint32_t size)
{
    switch (type) {
    // Whole words only, and at least one: a size of 0 to 7 counts as 4 bytes, a size of 10 as 8.
    case plugin::DICT_TYPE_INTEGER: return uint64_t{std::max<uint32_t>(size / 4, 1)} * 4;
    case plugin::DICT_TYPE_FLOAT:
    case plugin::DICT_TYPE_BOOLEAN: return 4;
    case plugin::DICT_TYPE_BYTES: return std::max<uint32_t>(size, 1);
    // Zero makes inside_block refuse the entry, so an unknown type is skipped before its data is
    // touched.
    default: return 0;
    }
}

// The sum is taken in 64 bits so that it cannot wrap: offset 0xFFFFFFFC plus 8 would be 4 in 32
// bits and seem to fit. In a 12-byte block, 4 bytes at offset 8 fit and at offset 9 do not.
bool inside_block(uint32_t offset, uint64_t bytes, size_t blockSize)
{
    return bytes > 0 && uint64_t{offset} + bytes <= blockSize;
}

}  // namespace

CAPluginArchive::~CAPluginArchive()
{
    CloseAll();
}

// Closes from the top of the stack down, so a subgroup's key goes before its parent's.
void CAPluginArchive::CloseAll()
{
    while (!groups_.empty()) {
        platform::reg_close_key(groups_.back());
        groups_.pop_back();
    }
}

// The key stays on the stack and is still closed by EndGroup or CloseAll, so the caller must not
// close it.
platform::RegKey CAPluginArchive::CurrentKey() const
{
    return groups_.empty() ? platform::RegKey() : groups_.back();
}

// Groups left from an earlier use are closed first, so an archive can be opened again. On failure
// the stack stays empty. The caller's `root` is not pushed and so remains the caller's to close.
int CAPluginArchive::Open(platform::RegKey root, const char* path, int storing, int recursing,
                          platform::RegTransaction* transaction)
{
    storing_ = storing;
    recursing_ = recursing;
    CloseAll();
    platform::RegKey key;
    const std::string_view sub = path ? path : "";
    uint32_t r = platform::ERROR_SUCCESS;
    if (transaction) {
        r = platform::reg_create_key_transacted(root, sub, platform::KEY_WRITE, &key, *transaction);
    } else {
        // Created only when absent: opening an existing key takes no write lock, so a
        // loading archive does not wait for another process's commit.
        r = platform::reg_open_key(root, sub, platform::KEY_WRITE, &key);
        // Only a missing key leads to creation; another error, such as refused access, falls
        // through to the failure return.
        if (r == platform::ERROR_FILE_NOT_FOUND)
            r = platform::reg_create_key(root, sub, platform::KEY_WRITE, &key);
    }
    if (r != platform::ERROR_SUCCESS)
        return 0;
    groups_.push_back(key);
    return 1;
}

int CAPluginArchive::Create(platform::RegKey root, const char* path, int storing, int recursing)
{
    return Open(root, path, storing, recursing, nullptr);
}

int CAPluginArchive::Create(platform::RegKey root, const char* path, int storing, int recursing,
                            platform::RegTransaction& transaction)
{
    return Open(root, path, storing, recursing, &transaction);
}

// When loading, a missing group is a failure and nothing is created. Only a successful call pushes
// a key, so EndGroup must follow success and must not follow failure.
int CAPluginArchive::SubGroup(const char* name)
{
    if (groups_.empty() || !name)
        return 0;
    platform::RegKey key;
    const uint32_t r = storing_ ? platform::reg_create_key(groups_.back(), name, platform::KEY_ALL_ACCESS, &key)
                                : platform::reg_open_key(groups_.back(), name, platform::KEY_READ, &key);
    if (r != platform::ERROR_SUCCESS)
        return 0;
    groups_.push_back(key);
    return 1;
}

// Also pops the key Open pushed if called once too often; value calls then return 0 until the next
// Open.
void CAPluginArchive::EndGroup()
{
    if (groups_.empty())
        return;
    platform::reg_close_key(groups_.back());
    groups_.pop_back();
}

// Removes the subgroups of the current group, depth first, and keeps the group itself with its own
// values. Each child is entered, emptied by recursion, left, and then deleted from its parent.
int CAPluginArchive::DeleteGroup()
{
    if (groups_.empty())
        return 0;
    platform::RegKeyInfo info;
    if (platform::reg_query_info_key(groups_.back(), &info) != platform::ERROR_SUCCESS || info.sub_keys == 0)
        return 1;
    // One more than the longest child name, because EnumSubGroup needs room for the NUL.
    std::vector<char> name(size_t{info.max_sub_key_len} + 1);
    int result = 1;
    // Counts down because a deletion can shift the later indexes: with children 0, 1 and 2,
    // deleting 0 first would move the second child to 0, and index 1 would miss it. The index is
    // signed so that the loop can end at -1.
    for (int64_t index = int64_t{info.sub_keys} - 1; index >= 0; --index) {
        auto size = static_cast<uint32_t>(name.size());
        if (!EnumSubGroup(static_cast<uint32_t>(index), name.data(), &size))
            break;
        const std::string child(name.data(), size);
        // A child that cannot be opened is left in place and the others are still handled.
        if (!SubGroup(child.c_str()))
            continue;
        if (!DeleteGroup()) {
            // The half-deleted group is closed too, so the stack stays the caller's.
            EndGroup();
            result = 0;
            break;
        }
        // Must come before the delete: it closes the child's key and makes the parent the top of
        // the stack again.
        EndGroup();
        platform::reg_delete_key(groups_.back(), child);
    }
    return result;
}

int CAPluginArchive::EnumSubGroup(uint32_t index, std::string& name)
{
    // A first guess that grows on demand: a name of 100 characters fails with size 100, the buffer
    // becomes 101 bytes, and the second try succeeds.
    std::vector<char> buffer(64);
    for (;;) {
        auto size = static_cast<uint32_t>(buffer.size());
        if (EnumSubGroup(index, buffer.data(), &size)) {
            name.assign(buffer.data(), std::min<size_t>(size, buffer.size()));
            return 1;
        }
        // Grow only as far as slot 6 asked, and only ever upwards: a name that cannot
        // be read at all ends the enumeration.
        if (size < buffer.size() || size >= (1u << 20))
            return 0;
        buffer.resize(size_t{size} + 1);
    }
}

// On failure `size` tells the cause: 0 when the name could not be read, as past the last subgroup,
// else the name's length without its NUL. A 5-letter name needs a buffer of 6 and reports 5 if
// given less.
int CAPluginArchive::EnumSubGroup(uint32_t index, char* name, uint32_t* size)
{
    if (groups_.empty() || !name || !size)
        return 0;
    std::string found;
    if (platform::reg_enum_key(groups_.back(), index, &found) != platform::ERROR_SUCCESS) {
        *size = 0;
        return 0;
    }
    if (found.size() + 1 > *size) {
        *size = static_cast<uint32_t>(found.size());
        return 0;
    }
    std::memcpy(name, found.c_str(), found.size() + 1);
    *size = static_cast<uint32_t>(found.size());
    return 1;
}

// The typed Store overloads all end here. The size check comes before the cast to 32 bits, which
// would otherwise cut a larger size short.
int CAPluginArchive::SetValue(const char* name, uint32_t type, const void* data, size_t size)
{
    if (groups_.empty() || !name || size > UINT32_MAX)
        return 0;
    return platform::reg_set_value(groups_.back(), name, type, data, static_cast<uint32_t>(size)) == platform::ERROR_SUCCESS;
}

// Takes either of two types, so that plain and expandable strings both load; callers wanting one
// type pass it twice. `data` may be filled even when the type is wrong, so use it only after true.
bool CAPluginArchive::QueryValue(const char* name, uint32_t type1, uint32_t type2, std::vector<uint8_t>& data)
{
    if (groups_.empty() || !name)
        return false;
    uint32_t type = platform::REG_NONE;
    if (platform::reg_query_value(groups_.back(), name, &type, &data) != platform::ERROR_SUCCESS)
        return false;
    return type == type1 || type == type2;
}

int CAPluginArchive::Store(const CAPluginDictionary& dictionary, const uint8_t* data, size_t size)
{
    return StoreEntries(dictionary, data, size, false,
                        [this](const char* name, const uint8_t* field, uint32_t bytes) { Store(name, field, bytes); });
}

// The shared walk behind the dictionary Store. The caller chooses how byte fields are written
// through `storeBytes`; numbers and booleans go through the ordinary overloads.
int CAPluginArchive::StoreEntries(const CAPluginDictionary& dictionary, const uint8_t* data, size_t size,
                                  bool allEntries, const StoreBytes& storeBytes)
{
    std::string key;
    uint32_t type = 0;
    int32_t entrySize = 0;
    uint32_t offset = 0;
    uint32_t flag = 0;
    for (int index = 0; dictionary.EnumValue(index, key, &type, &entrySize, &offset, &flag); ++index) {
        // In a system dictionary, entries with flag 0 are stored only on request; other
        // dictionaries store them regardless of the flag.
        if (flag == 0 && dictionary.IsSystemDict() && !allEntries)
            continue;
        // A negative size turns into one of 2 GB or more, which the bounds check below refuses for
        // integer and byte fields in any smaller block.
        const auto bytes = static_cast<uint32_t>(entrySize);
        if (!data || !inside_block(offset, entry_bytes(type, bytes), size))
            continue;
        const uint8_t* at = data + offset;
        switch (type) {
        case plugin::DICT_TYPE_INTEGER: {
            // Copied out: a plug-in's template may put a number at any offset.
            std::vector<uint32_t> values(std::max<uint32_t>(bytes / 4, 1));
            std::memcpy(values.data(), at, values.size() * 4);
            // The count picks the stored form: a 4-byte field becomes one DWORD, a 12-byte field a
            // binary value of three words.
            Store(key.c_str(), values.data(), bytes / 4);
            break;
        }
        case plugin::DICT_TYPE_FLOAT: {
            float value;
            std::memcpy(&value, at, 4);
            Store(key.c_str(), value);
            break;
        }
        case plugin::DICT_TYPE_BOOLEAN: {
            int value;
            std::memcpy(&value, at, 4);
            // The int overload keeps the whole 32-bit word; it is not reduced to 0 or 1.
            Store(key.c_str(), value);
            break;
        }
        case plugin::DICT_TYPE_BYTES:
            storeBytes(key.c_str(), at, bytes);
            break;
        default:
            break;
        }
    }
    return 1;
}

int CAPluginArchive::Store(const CAPluginDictionary& dictionary, const CAPluginParams& params)
{
    return Store(dictionary, params.GetData(), params.GetSize());
}

// An empty string is stored as one space, since an empty element would end the list on reading.
// {"a", "", "b"} becomes a, NUL, space, NUL, b, NUL, NUL. A string of exactly one space therefore
// loads as empty.
int CAPluginArchive::Store(const char* name, const std::vector<std::string>& values)
{
    std::string data;
    for (const auto& value : values) {
        // Cuts at an embedded NUL, which would otherwise split the string into two elements.
        const size_t n = strnlen(value.c_str(), value.size());
        data.append(n ? std::string_view(value.c_str(), n) : std::string_view(" "));
        data.push_back('\0');
    }
    data.push_back('\0');
    return SetValue(name, platform::REG_MULTI_SZ, data.data(), data.size());
}

int CAPluginArchive::Store(const char* name, const char* value)
{
    const char* text = value ? value : "";
    return SetValue(name, platform::REG_SZ, text, std::strlen(text) + 1);
}

// A count of 0 or 1 is stored as a DWORD, with 0 for null `values`. Load chooses the type it
// expects by the same rule, so both sides must use the same count.
int CAPluginArchive::Store(const char* name, const uint32_t* values, uint32_t count)
{
    if (count <= 1)
        return Store(name, values ? values[0] : 0u);
    if (!values || count > UINT32_MAX / 4)
        return 0;
    std::vector<uint8_t> data(size_t{count} * 4);
    for (uint32_t i = 0; i < count; ++i)
        put_le32(&data[size_t{i} * 4], values[i]);
    return SetValue(name, platform::REG_BINARY, data.data(), data.size());
}

int CAPluginArchive::Store(const char* name, const uint8_t* data, uint32_t size)
{
    // A size of 0 still writes one byte, so non-null `data` must point to at least one;
    // entry_bytes counts such a field as 1 for this reason.
    if (size == 0) {
        const uint8_t first = data ? data[0] : 0;
        return SetValue(name, platform::REG_BINARY, &first, 1);
    }
    if (!data)
        return 0;
    return SetValue(name, platform::REG_BINARY, data, size);
}

int CAPluginArchive::Store(const char* name, float value)
{
    const std::string text = format_float(value);
    return SetValue(name, platform::REG_SZ, text.c_str(), text.size() + 1);
}

int CAPluginArchive::StoreDword(const char* name, uint32_t value)
{
    uint8_t data[4];
    put_le32(data, value);
    return SetValue(name, platform::REG_DWORD, data, sizeof data);
}

// The cast keeps the bits: -1 is stored as 0xFFFFFFFF and the int Load turns it back into -1.
int CAPluginArchive::Store(const char* name, int value)
{
    return StoreDword(name, static_cast<uint32_t>(value));
}

int CAPluginArchive::Store(const char* name, uint32_t value)
{
    return StoreDword(name, value);
}

// A field whose value is missing or of the wrong type keeps what the block held, so fill the block
// with defaults first. Unlike StoreEntries, this reads entries whatever their flag.
int CAPluginArchive::Load(const CAPluginDictionary& dictionary, uint8_t* data, size_t size)
{
    std::string key;
    uint32_t type = 0;
    int32_t entrySize = 0;
    uint32_t offset = 0;
    for (int index = 0; dictionary.EnumValue(index, key, &type, &entrySize, &offset); ++index) {
        const auto bytes = static_cast<uint32_t>(entrySize);
        if (!data || !inside_block(offset, entry_bytes(type, bytes), size))
            continue;
        uint8_t* at = data + offset;
        switch (type) {
        case plugin::DICT_TYPE_INTEGER: {
            std::vector<uint32_t> values(std::max<uint32_t>(bytes / 4, 1));
            // Starts from the present numbers because Load may replace only some: 8 stored bytes
            // for a three-number field change the first two and keep the third.
            std::memcpy(values.data(), at, values.size() * 4);
            if (Load(key.c_str(), values.data(), bytes / 4))
                std::memcpy(at, values.data(), values.size() * 4);
            break;
        }
        case plugin::DICT_TYPE_FLOAT: {
            float value;
            std::memcpy(&value, at, 4);
            if (Load(key.c_str(), value))
                std::memcpy(at, &value, 4);
            break;
        }
        case plugin::DICT_TYPE_BOOLEAN: {
            int value;
            std::memcpy(&value, at, 4);
            if (Load(key.c_str(), value))
                std::memcpy(at, &value, 4);
            break;
        }
        case plugin::DICT_TYPE_BYTES:
            Load(key.c_str(), at, bytes);
            break;
        default:
            break;
        }
    }
    return 1;
}

int CAPluginArchive::Load(const CAPluginDictionary& dictionary, CAPluginParams& params)
{
    return Load(dictionary, params.GetData(), params.GetSize());
}

int CAPluginArchive::Load(const char* name, std::string& value)
{
    std::vector<uint8_t> data;
    if (!QueryValue(name, platform::REG_SZ, platform::REG_EXPAND_SZ, data))
        return 0;
    std::string text = text_of(data);
    // The second test also counts bytes after the first NUL, so a short text with long padding is
    // refused. `value` changes only on success.
    if (text.size() > MAX_STRING_TEXT || data.size() > MAX_STRING_TEXT + 1)
        return 0;
    value = std::move(text);
    return 1;
}

// Reads up to the first empty element or the end of the data. `values` is cleared only once the
// query has succeeded, so a failure keeps the caller's list.
int CAPluginArchive::Load(const char* name, std::vector<std::string>& values)
{
    std::vector<uint8_t> data;
    if (!QueryValue(name, platform::REG_MULTI_SZ, platform::REG_MULTI_SZ, data) || data.size() > MAX_STRING_LIST_BYTES)
        return 0;
    values.clear();
    const auto* chars = reinterpret_cast<const char*>(data.data());
    size_t at = 0;
    while (at < data.size()) {
        const size_t n = strnlen(chars + at, data.size() - at);
        if (n == 0)
            break;
        std::string element(chars + at, n);
        values.push_back(element == " " ? std::string() : std::move(element));
        // May step one past the end when the last element lacks its NUL; the loop condition then
        // stops the scan.
        at += n + 1;
    }
    return 1;
}

int CAPluginArchive::Load(const char* name, uint32_t* values, uint32_t count)
{
    if (!values)
        return 0;
    std::vector<uint8_t> data;
    const uint32_t type = count <= 1 ? platform::REG_DWORD : platform::REG_BINARY;
    if (!QueryValue(name, type, type, data))
        return 0;
    // A count of 0 reads one word, as Store writes one, so `values` needs room for at least one. A
    // shorter stored value leaves the remaining words unchanged.
    const size_t wanted = size_t{std::max<uint32_t>(count, 1)} * 4;
    const size_t n = std::min(wanted, data.size());
    if (n)
        std::memcpy(values, data.data(), n);  // little-endian, as stored
    return 1;
}

// A longer stored value is cut to `size`; a shorter one leaves the tail of `data` as it was. With
// null `data` the result only tells whether a binary value of that name can be read.
int CAPluginArchive::Load(const char* name, uint8_t* data, uint32_t size)
{
    std::vector<uint8_t> stored;
    if (!QueryValue(name, platform::REG_BINARY, platform::REG_BINARY, stored))
        return 0;
    const size_t n = std::min<size_t>(size, stored.size());
    if (n && data)
        std::memcpy(data, stored.data(), n);
    return 1;
}

// Reads the text form that the float Store writes. The length limits are checked before parsing,
// and `value` is unchanged on failure.
int CAPluginArchive::Load(const char* name, float& value)
{
    std::vector<uint8_t> data;
    if (!QueryValue(name, platform::REG_SZ, platform::REG_EXPAND_SZ, data))
        return 0;
    const std::string text = text_of(data);
    if (text.size() > MAX_FLOAT_TEXT || data.size() > MAX_FLOAT_TEXT + 1)
        return 0;
    return parse_float(text, value) ? 1 : 0;
}

int CAPluginArchive::LoadDword(const char* name, uint32_t& value)
{
    std::vector<uint8_t> data;
    // The length must be exactly 4, because get_le32 reads four bytes without a check of its own.
    if (!QueryValue(name, platform::REG_DWORD, platform::REG_DWORD, data) || data.size() != 4)
        return 0;
    value = get_le32(data.data());
    return 1;
}

int CAPluginArchive::Load(const char* name, int& value)
{
    // Loaded into a separate word so that `value` keeps its old content on failure.
    uint32_t word = 0;
    if (!LoadDword(name, word))
        return 0;
    value = static_cast<int>(word);
    return 1;
}

int CAPluginArchive::Load(const char* name, uint32_t& value)
{
    return LoadDword(name, value);
}

int CAPluginArchive::IsStoring()
{
    return storing_;
}

// Hands back what Open was given; the methods here do not branch on it.
int CAPluginArchive::IsRecursing()
{
    return recursing_;
}

}  // namespace vq::harness
