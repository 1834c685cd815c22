/*
 * Finds named fields in an opaque settings record and copies their values in or out. Dictionary
 * entries give each key a type, an offset and a size; CAPluginParams owns the record bytes and
 * hands them over with their length, so the dictionary does all the checking. Entries come from a
 * static table or from a flattened block whose pointers refer into the block itself, which is why
 * a copy has to adjust them. Type and size go both ways: a refused call reports through them what
 * the entry wants.
 */
#include "harness/plugin_dictionary.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vq::harness {

using plugin::dictstruction;

namespace {

bool is_number(uint32_t type)
{
    return type == plugin::DICT_TYPE_INTEGER || type == plugin::DICT_TYPE_FLOAT || type == plugin::DICT_TYPE_BOOLEAN;
}

// Bytes a value takes in the record: a number is one 32-bit value at least.
uint64_t value_bytes(const dictstruction& entry)
{
    // The value calls move 4 bytes for a number whatever its entry says, so a boolean declared
    // with size 1 must count as 4 in the bounds checks.
    return is_number(entry.type) ? std::max<uint64_t>(entry.size, 4) : entry.size;
}

bool inside(const uint8_t* base, size_t size, const void* p)
{
    // Compared as integers because the pointer may belong to some other object. The subtraction
    // comes after the low test, so it cannot wrap; with size 100, offset 99 is inside and 100 is
    // not.
    const auto at = reinterpret_cast<uintptr_t>(p);
    const auto low = reinterpret_cast<uintptr_t>(base);
    return base && at >= low && at - low < size;
}

}  // namespace

CAPluginDictionary::CAPluginDictionary(const CAPluginDictionary& other)
{
    RebaseFrom(other);
}

CAPluginDictionary& CAPluginDictionary::operator=(const CAPluginDictionary& other)
{
    if (this != &other)
        RebaseFrom(other);
    return *this;
}

void CAPluginDictionary::RebaseFrom(const CAPluginDictionary& other)
{
    entries_ = other.entries_;
    templateBlock_ = other.templateBlock_;
    // Without a block the texts belong to static tables, and both copies can go on pointing at
    // them.
    if (templateBlock_.empty())
        return;
    const uint8_t* old_base = other.templateBlock_.data();
    const size_t size = other.templateBlock_.size();
    // Only pointers into the other's block move: a name 40 bytes into the old block ends up 40
    // bytes into the new one. Null pointers and static texts stay as they are.
    auto rebase = [&](const char*& p) {
        if (inside(old_base, size, p))
            p = reinterpret_cast<const char*>(templateBlock_.data() + (reinterpret_cast<const uint8_t*>(p) - old_base));
    };
    for (auto& entry : entries_) {
        rebase(entry.text1);
        rebase(entry.text2);
        rebase(entry.name);
    }
}

int CAPluginDictionary::Create(const dictstruction* table)
{
    if (!table)
        return 1;
    // The end entry is the loop's only bound, so the table must have one. Entries are copied but
    // their texts are not, so those must outlive the dictionary.
    for (const dictstruction* entry = table; entry->type != plugin::DICT_TYPE_END; ++entry)
        entries_.push_back(*entry);
    return 1;
}

// The items' pointers must already be addresses within this very buffer, so the caller has to move
// the block in: a copied vector has another buffer, and its names would fail the check.
int CAPluginDictionary::Create(std::vector<uint8_t> block)
{
    const uint8_t* base = block.data();
    const size_t size = block.size();

    // Gathered aside, so that a bad item halfway through leaves the existing entries untouched.
    std::vector<dictstruction> items;
    bool ended = false;
    for (size_t at = 0; at + sizeof(dictstruction) <= size; at += sizeof(dictstruction)) {
        dictstruction item;
        std::memcpy(&item, base + at, sizeof item);
        if (item.type == plugin::DICT_TYPE_END) {
            ended = true;
            break;
        }
        if (!inside(base, size, item.name))
            return 0;
        const auto* name = reinterpret_cast<const uint8_t*>(item.name);
        // The search is limited to the rest of the block. FindKey and EnumValue later read names
        // up to their terminator with no limit of their own.
        if (!std::memchr(name, 0, static_cast<size_t>(base + size - name)))
            return 0;
        // The other two texts are never read; keep them only when they stay valid.
        if (!inside(base, size, item.text1))
            item.text1 = nullptr;
        if (!inside(base, size, item.text2))
            item.text2 = nullptr;
        items.push_back(item);
    }
    // Running out of whole items before the end item refuses the block, an empty one included; a
    // block holding just the end item passes and adds nothing.
    if (!ended)
        return 0;

    // The pointers refer into `block`; its heap buffer moves with it unchanged.
    templateBlock_ = std::move(block);
    entries_.insert(entries_.end(), items.begin(), items.end());
    return 1;
}

const dictstruction* CAPluginDictionary::FindKey(const char* key) const
{
    if (!key)
        return nullptr;
    // The first match wins, so a key appended by a later Create does not override an earlier one.
    for (const auto& entry : entries_)
        if (entry.name && std::strcmp(entry.name, key) == 0)
            return &entry;
    return nullptr;
}

int CAPluginDictionary::GetValue(const char* key, const void* record, size_t recordSize, uint32_t* type,
                                 int32_t* size, void* value) const
{
    const dictstruction* entry = FindKey(key);
    if (!entry || !type || !size)
        return 0;
    // A caller knowing only the key can probe: a wrong type brings back the right one with size 0,
    // a second call then brings back the size needed, and a third reads the value.
    if (*type != entry->type) {
        *type = entry->type;
        *size = 0;
        return 0;
    }
    const uint64_t bytes = value_bytes(*entry);
    // A negative size counts as too small instead of turning huge in the cast. For a 64-byte text,
    // 32 is answered with 64.
    if (*size < 0 || static_cast<uint64_t>(*size) < bytes) {
        *size = static_cast<int32_t>(bytes);
        return 0;
    }
    // Added in 64 bits, so a large offset cannot wrap past the check. A number at offset 60 fits a
    // record of 64 bytes, but not one of 63.
    if (!record || uint64_t{entry->offset} + bytes > recordSize) {
        *size = -1;
        return 0;
    }
    const auto* field = static_cast<const uint8_t*>(record) + entry->offset;
    if (is_number(entry->type)) {
        // Copied bytewise because the offset need not be aligned; *size keeps the caller's figure.
        std::memcpy(value, field, 4);
    } else {
        std::memcpy(value, field, entry->size);
        *size = static_cast<int32_t>(entry->size);
    }
    return 1;
}

int CAPluginDictionary::SetValue(const char* key, void* record, size_t recordSize, uint32_t* type,
                                 int32_t* size, const void* value) const
{
    const dictstruction* entry = FindKey(key);
    if (!entry || !type || !size)
        return 0;
    if (*type != entry->type) {
        *type = entry->type;
        *size = 0;
        return 0;
    }
    const uint64_t bytes = value_bytes(*entry);
    if (*size < 0 || static_cast<uint64_t>(*size) > bytes) {
        *size = static_cast<int32_t>(bytes);
        return 0;
    }
    if (!record || uint64_t{entry->offset} + bytes > recordSize) {
        *size = -1;
        return 0;
    }
    auto* field = static_cast<uint8_t*>(record) + entry->offset;
    if (is_number(entry->type)) {
        std::memcpy(field, value, 4);
    } else {
        // Clearing first keeps the tail of a longer earlier text from surviving behind a shorter
        // one. A size of 0 just clears the field, and one equal to the field's leaves no room for
        // an added terminator.
        std::memset(field, 0, entry->size);
        if (*size > 0)
            std::memcpy(field, value, static_cast<size_t>(*size));
    }
    return 1;
}

int CAPluginDictionary::EnumValue(int index, char* key, size_t keyLength, uint32_t* type, int32_t* size,
                                  uint32_t* offset, uint32_t* flag) const
{
    // Counting up from 0 until this returns 0 lists the entries in the order they were added.
    if (index < 0 || static_cast<size_t>(index) >= entries_.size())
        return 0;
    const dictstruction& entry = entries_[static_cast<size_t>(index)];
    if (key && keyLength > 0) {
        const char* name = entry.name ? entry.name : "";
        const size_t n = std::min(std::strlen(name), keyLength - 1);
        std::memcpy(key, name, n);
        key[n] = '\0';
    }
    if (type)
        *type = entry.type;
    if (size)
        *size = static_cast<int32_t>(entry.size);
    if (offset)
        *offset = entry.offset;
    if (flag)
        *flag = entry.flag;
    return 1;
}

int CAPluginDictionary::EnumValue(int index, std::string& key, uint32_t* type, int32_t* size, uint32_t* offset,
                                  uint32_t* flag) const
{
    // Room for 32 characters and the terminator. A longer name comes back cut, and FindKey would
    // not match it.
    char buffer[33];
    if (!EnumValue(index, buffer, sizeof buffer, type, size, offset, flag))
        return 0;
    key = buffer;
    return 1;
}

int CAPluginParams::Create(const void* bytes, size_t size)
{
    if (size == 0 || !bytes) {
        data_.clear();
        return 0;
    }
    const auto* b = static_cast<const uint8_t*>(bytes);
    data_.assign(b, b + size);
    return 1;
}

int CAPluginParams::Create(const CAPluginParams& other)
{
    // A vector may not be assigned from a range of its own elements, so copying onto itself is
    // answered without touching the bytes.
    if (this == &other)
        return data_.empty() ? 0 : 1;
    return Create(other.GetData(), other.GetSize());
}

int CAPluginParams::GetValue(const CAPluginDictionary& dictionary, const char* key, uint32_t* type,
                             int32_t* size, void* value) const
{
    return dictionary.GetValue(key, GetData(), GetSize(), type, size, value);
}

int CAPluginParams::SetValue(const CAPluginDictionary& dictionary, const char* key, uint32_t* type,
                             int32_t* size, const void* value)
{
    // The record never grows here: it must be created first, and an empty one passes null and
    // comes back with *size -1.
    return dictionary.SetValue(key, GetData(), GetSize(), type, size, value);
}

int CAPluginParams::SetValueText(const CAPluginDictionary& dictionary, const char* key, const std::string& text)
{
    const plugin::dictstruction* item = dictionary.FindKey(key);
    if (!item)
        return 0;
    uint32_t type = item->type;
    if (type == plugin::DICT_TYPE_BYTES) {
        // The terminator is counted, so an 8-byte field takes 7 characters; 8 make a size of 9,
        // which SetValue refuses.
        auto size = static_cast<int32_t>(text.size() + 1);
        return SetValue(dictionary, key, &type, &size, text.c_str());
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    // The conversions set errno on a range error but do not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    int32_t size = 4;
    if (type == plugin::DICT_TYPE_FLOAT) {
        const float real = std::strtof(begin, &end);
        // Refuses text with no number, text with anything left after it such as "1.5x", and values
        // out of range such as "1e99".
        if (end == begin || *end || errno)
            return 0;
        return SetValue(dictionary, key, &type, &size, &real);
    }
    const long whole = std::strtol(begin, &end, 10);
    // Where long has 64 bits, 3000000000 converts without an error, so the 32-bit range is tested
    // too. Booleans also come this way: "1" is taken and "true" refused.
    if (end == begin || *end || errno || whole < INT32_MIN || whole > INT32_MAX)
        return 0;
    const auto word = static_cast<int32_t>(whole);
    return SetValue(dictionary, key, &type, &size, &word);
}

}  // namespace vq::harness
