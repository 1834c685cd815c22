// Plug-in settings as the harness keeps them: the opaque settings record
// (CAPluginParams) and the template of keyed items that describes it
// (CAPluginDictionary). The same dictionary class describes system records such as the
// page record, built from static tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/framework/plugin_protocol.h"

namespace vq::harness {

class CAPluginDictionary {
public:
    CAPluginDictionary() = default;
    // A copy keeps its own template block, with the key names pointing into it.
    CAPluginDictionary(const CAPluginDictionary& other);
    CAPluginDictionary& operator=(const CAPluginDictionary& other);
    CAPluginDictionary(CAPluginDictionary&&) noexcept = default;
    CAPluginDictionary& operator=(CAPluginDictionary&&) noexcept = default;
    virtual ~CAPluginDictionary() = default;

    // Appends the entries of a static table up to its first type-0 entry; returns 1.
    int Create(const plugin::dictstruction* table);
    // Appends the items of a plug-in's flattened template and keeps the block. The
    // block is checked first: its items must end with a type-0 item inside it and
    // every key name must be a terminated text inside it; otherwise nothing changes
    // and 0 is returned.
    int Create(std::vector<uint8_t> templateBlock);

    // The first entry whose key equals `key` exactly; null when none.
    const plugin::dictstruction* FindKey(const char* key) const;

    // Reads the value of `key` from a record. 0 when the key is missing; 0 with *size 0
    // (and *type the entry's) when the type differs; 0 with *size the entry's size when
    // *size is smaller; 0 with *size -1 when the value lies past the record. Otherwise
    // a number gives its first 32-bit value and a text copies its bytes (setting *size);
    // 1. A number's value counts as at least 4 bytes.
    int GetValue(const char* key, const void* record, size_t recordSize, uint32_t* type, int32_t* size,
                 void* value) const;
    // Writes the value of `key` into a record, with the same checks except that the
    // size error is a *size larger than the entry's. A number takes one 32-bit value; a
    // text field is cleared and then receives *size bytes.
    int SetValue(const char* key, void* record, size_t recordSize, uint32_t* type, int32_t* size,
                 const void* value) const;

    // Entry `index`: 0 past the end, else 1 with the key copied into a buffer of
    // keyLength bytes (cut to fit, terminated). The string form keeps up to 32 characters.
    int EnumValue(int index, char* key, size_t keyLength, uint32_t* type, int32_t* size, uint32_t* offset,
                  uint32_t* flag = nullptr) const;
    int EnumValue(int index, std::string& key, uint32_t* type, int32_t* size, uint32_t* offset,
                  uint32_t* flag = nullptr) const;

    bool IsSystemDict() const { return templateBlock_.empty(); }
    int GetCount() const { return static_cast<int>(entries_.size()); }
    const plugin::dictstruction& GetAt(int index) const { return entries_.at(static_cast<size_t>(index)); }

private:
    void RebaseFrom(const CAPluginDictionary& other);

    std::vector<plugin::dictstruction> entries_;
    std::vector<uint8_t> templateBlock_;  // the plug-in's template; empty for a system dictionary
};

class CAPluginParams {
public:
    CAPluginParams() = default;
    CAPluginParams(const CAPluginParams&) = default;
    CAPluginParams& operator=(const CAPluginParams&) = default;
    virtual ~CAPluginParams() = default;

    // Replaces the copy; size 0 leaves it empty and returns 0; 1 otherwise.
    int Create(const void* bytes, size_t size);
    int Create(const CAPluginParams& other);

    size_t GetSize() const { return data_.size(); }
    // Null when empty.
    uint8_t* GetData() { return data_.empty() ? nullptr : data_.data(); }
    const uint8_t* GetData() const { return data_.empty() ? nullptr : data_.data(); }

    int GetValue(const CAPluginDictionary& dictionary, const char* key, uint32_t* type, int32_t* size,
                 void* value) const;
    int SetValue(const CAPluginDictionary& dictionary, const char* key, uint32_t* type, int32_t* size,
                 const void* value);
    // A value given as text, read as the key's type wants it (a whole number, a real or
    // the text itself): 1 when set, 0 for a key the dictionary lacks or a value not of its
    // type.
    int SetValueText(const CAPluginDictionary& dictionary, const char* key, const std::string& text);

private:
    std::vector<uint8_t> data_;
};

}  // namespace vq::harness
