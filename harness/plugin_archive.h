// CAPluginArchive: the tree of named groups and typed values in which the configuration
// database and plug-in settings save and restore themselves. This class keeps the tree
// in the registry (a group is a key, a value a named registry value); the shell derives
// a value-tree archive from it, so every operation is virtual, in a fixed slot order,
// and operations that call others go through the virtual slots.
//
// Stored forms (names compare without regard to case, as the registry's do):
//   unsigned integer, int      REG_DWORD, 4 bytes little-endian
//   float                      REG_SZ, "%f" text (six decimals) with its NUL
//   string                     REG_SZ with its NUL
//   byte block                 REG_BINARY of `size` bytes (size 0 stores 1 byte)
//   integer array              REG_BINARY of count x 4 bytes; a count of 0 or 1 stores
//                              the first element as an unsigned integer (REG_DWORD)
//   string list                REG_MULTI_SZ, each element and its NUL, then one more
//                              NUL; an empty element is stored as " "
// Loads change the caller's variable only when the value exists with the expected
// type (and size limits below); they return 1 then, else 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "harness/plugin_dictionary.h"
#include "platform/registry.h"

namespace vq::harness {

class CAPluginArchive {
public:
    // The longest texts a load accepts: a float's text and a string (characters).
    static constexpr size_t MAX_FLOAT_TEXT = 19;
    static constexpr size_t MAX_STRING_TEXT = 199;
    // The most bytes a stored string list may take.
    static constexpr size_t MAX_STRING_LIST_BYTES = 2048;

    // Loading, recursing, no group open.
    CAPluginArchive() = default;
    CAPluginArchive(const CAPluginArchive&) = delete;
    CAPluginArchive& operator=(const CAPluginArchive&) = delete;

    // Slot 0: closes every key still open, the root included.
    virtual ~CAPluginArchive();

    // Slot 1: records both flags, closes any open group, opens the key `path` below
    // `root` (created when absent) with write access only (values can be set and keys
    // created, but nothing read) and makes it the only group. Loading therefore needs
    // at least one SubGroup before values can be read.
    virtual int Create(platform::RegKey root, const char* path, int storing, int recursing);
    // Slot 2: storing, the sub-key is created when absent and opened with full access;
    // loading, it is only opened, for reading. 0 when it cannot be opened.
    virtual int SubGroup(const char* name);
    // Slot 3: closes the current group; its parent becomes current.
    virtual void EndGroup();
    // Slot 4: deletes every subgroup of the current group, depth first, keeping the
    // group and its own values. 1 when every nested deletion succeeded.
    virtual int DeleteGroup();
    // Slot 5: the name of the subgroup at `index` of the current group, whatever its
    // length (through slot 6, growing the buffer as slot 6 asks).
    virtual int EnumSubGroup(uint32_t index, std::string& name);
    // Slot 6: the same into a buffer of *size bytes; on success *size is the name's
    // length. A name that does not fit fails with *size set to its length.
    virtual int EnumSubGroup(uint32_t index, char* name, uint32_t* size);
    // Slot 7: every archived entry of a block of `size` bytes described by a
    // dictionary; entries of a system dictionary without their flag are skipped, and
    // so is any entry that does not lie inside the block. Always 1.
    virtual int Store(const CAPluginDictionary& dictionary, const uint8_t* data, size_t size);
    // Slot 8: slot 7 on a parameter block.
    virtual int Store(const CAPluginDictionary& dictionary, const CAPluginParams& params);
    // Slots 9 to 15.
    virtual int Store(const char* name, const std::vector<std::string>& values);
    virtual int Store(const char* name, const char* value);
    virtual int Store(const char* name, const uint32_t* values, uint32_t count);
    virtual int Store(const char* name, const uint8_t* data, uint32_t size);
    virtual int Store(const char* name, float value);
    virtual int Store(const char* name, int value);
    virtual int Store(const char* name, uint32_t value);
    // Slot 16: every entry of a block inside it (no flag filter); entries absent from
    // the group keep their bytes. Always 1.
    virtual int Load(const CAPluginDictionary& dictionary, uint8_t* data, size_t size);
    // Slot 17: slot 16 on a parameter block.
    virtual int Load(const CAPluginDictionary& dictionary, CAPluginParams& params);
    // Slot 18: REG_SZ or REG_EXPAND_SZ of at most MAX_STRING_TEXT characters.
    virtual int Load(const char* name, std::string& value);
    // Slot 19: REG_MULTI_SZ of at most MAX_STRING_LIST_BYTES; the list is replaced by
    // the strings up to the empty one that ends it, " " read as an empty element.
    virtual int Load(const char* name, std::vector<std::string>& values);
    // Slot 20: REG_DWORD when count is 0 or 1, else REG_BINARY; copies up to
    // max(count, 1) x 4 bytes as slot 21 does.
    virtual int Load(const char* name, uint32_t* values, uint32_t count);
    // Slot 21: REG_BINARY; a longer stored value gives its first `size` bytes, a
    // shorter one fills only its own length.
    virtual int Load(const char* name, uint8_t* data, uint32_t size);
    // Slot 22: REG_SZ or REG_EXPAND_SZ of at most MAX_FLOAT_TEXT characters, read as
    // "%f" reads; a text that does not begin with a number changes nothing (0).
    virtual int Load(const char* name, float& value);
    // Slots 23 and 24: REG_DWORD of exactly 4 bytes.
    virtual int Load(const char* name, int& value);
    virtual int Load(const char* name, uint32_t& value);
    // Slots 25 and 26.
    virtual int IsStoring();
    virtual int IsRecursing();

    // Create inside a registry transaction: every group opened below the root then
    // belongs to it, so a caller can replace a whole tree and commit (or roll back)
    // at once. The transaction must be active and outlive the archive's use.
    int Create(platform::RegKey root, const char* path, int storing, int recursing,
               platform::RegTransaction& transaction);

protected:
    int storing_ = 0;
    int recursing_ = 1;

    // The current group's key; an empty key when no group is open.
    platform::RegKey CurrentKey() const;
    size_t GroupDepth() const { return groups_.size(); }

    // Slot 7's walk over a block, for this archive and the ones derived from it: every
    // entry that lies inside the block through the typed Store slots, a byte field
    // through `storeBytes`. A system dictionary's entries without their flag are skipped
    // unless `allEntries`. Always 1.
    using StoreBytes = std::function<void(const char* name, const uint8_t* field, uint32_t size)>;
    int StoreEntries(const CAPluginDictionary& dictionary, const uint8_t* data, size_t size, bool allEntries,
                     const StoreBytes& storeBytes);

private:
    int Open(platform::RegKey root, const char* path, int storing, int recursing,
             platform::RegTransaction* transaction);
    void CloseAll();
    int SetValue(const char* name, uint32_t type, const void* data, size_t size);
    int StoreDword(const char* name, uint32_t value);
    int LoadDword(const char* name, uint32_t& value);
    // The value's bytes when it exists with one of the two types.
    bool QueryValue(const char* name, uint32_t type1, uint32_t type2, std::vector<uint8_t>& data);

    std::vector<platform::RegKey> groups_;  // the last is the current group
};

}  // namespace vq::harness
