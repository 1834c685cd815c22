// CPSArchive: the plug-in archive kept in a PostScript-syntax value tree instead of the
// registry, so that everything that archives itself (the configuration database, its
// imagers, setups and cassettes, plug-in settings) can be written as text and read back.
//
//   group                 a dictionary of that name in the current group
//   string                a string
//   float / int / DWORD   a real (three decimals in text) / a boolean / an integer
//   string list           an array of strings
//   integer array         an array of integers; a count of 0 or 1 stores an integer
//   byte block            a string of the bytes up to the first 0 byte (1 byte: a boolean)
//   dictionary block      its entries by type; a text field (type 8) as a string of its
//                         bytes up to the first 0 byte or the field's end
// A name that begins with "/" is stored and found without it. Loads take only values of
// their kind and leave the target untouched otherwise.
//
// Storing on a text: the whole tree is appended to the caller's text each time the
// outermost group closes (so a text with several top-level groups repeats the earlier
// ones; readers take the first of each key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness/plugin_archive.h"
#include "shell/psvalue/ps_value_tree.h"

namespace vq::shell {

class CPSArchive : public harness::CAPluginArchive {
public:
    CPSArchive() = default;
    ~CPSArchive() override;

    // Loading: the dictionary of that name in the current group becomes current (0 when
    // there is none). Storing: found or made.
    int SubGroup(const char* name) override;
    // Pops the current group; closing the outermost one while storing on a text appends
    // the tree's text to it.
    void EndGroup() override;
    // Nothing to delete in a tree built afresh: 1.
    int DeleteGroup() override;
    // The key of the value at that position of the current group (values of every kind
    // count; a value without a key gives the empty name); 0 at the top level or past
    // the end.
    int EnumSubGroup(uint32_t index, std::string& name) override;
    // The same into a buffer of *size bytes: at most *size characters, terminated when
    // there is room; *size becomes the number copied.
    int EnumSubGroup(uint32_t index, char* name, uint32_t* size) override;

    // The dictionary forms on a parameter block and Load's on any block walk the entries
    // as the registry archive does, through the slots below.
    using harness::CAPluginArchive::Load;
    using harness::CAPluginArchive::Store;

    int Store(const harness::CAPluginDictionary& dictionary, const uint8_t* data, size_t size) override;
    // Appends the strings to the array of that name (made when absent).
    int Store(const char* name, const std::vector<std::string>& values) override;
    int Store(const char* name, const char* value) override;
    int Store(const char* name, const uint32_t* values, uint32_t count) override;
    int Store(const char* name, const uint8_t* data, uint32_t size) override;
    int Store(const char* name, float value) override;
    // A boolean: true for any nonzero value.
    int Store(const char* name, int value) override;
    int Store(const char* name, uint32_t value) override;

    int Load(const char* name, std::string& value) override;
    // Appends an array's elements up to the first that is no string.
    int Load(const char* name, std::vector<std::string>& values) override;
    // An array: each of the first max(count, 1) targets takes its element's integer (0
    // for an element of another kind); a shorter array leaves the rest untouched. A pair
    // (what the text of a two-element array reads as) gives its two numbers; a single
    // integer is taken when max(count, 1) is 1.
    int Load(const char* name, uint32_t* values, uint32_t count) override;
    // A string: the first max(size, 1) bytes are zeroed and take its characters, at most
    // that many. A one-byte block also takes a boolean (as such a block is stored).
    int Load(const char* name, uint8_t* data, uint32_t size) override;
    int Load(const char* name, float& value) override;
    // Booleans only.
    int Load(const char* name, int& value) override;
    // Integers only.
    int Load(const char* name, uint32_t& value) override;
    int IsStoring() override;

    // Opens the archive for loading on the text of a parameter block: the block is stored
    // at the top level, written as text and read back. 1.
    virtual int OpenFromParams(const harness::CAPluginDictionary& dictionary, const harness::CAPluginParams& params);
    // Loading: the tree becomes a copy of the list; storing: the tree is emptied. No text.
    virtual int OpenTree(const PSValue* nodes, int storing, int recursing, int allDictionaries = 0);
    // Loading: the tree is read from the text (0 for none); storing: the text and the tree
    // are emptied, and the text receives what is stored. The caller keeps the text alive
    // while the archive is open.
    virtual int OpenText(std::string* text, int storing, int recursing, int allDictionaries = 0);
    // The string store under which dictionary text fields are stored.
    virtual int StoreText(const char* name, const char* value);
    // An unsigned number past 32 bits, written whole in the text.
    int StoreLong(const char* name, uint64_t value);

    // The first value of that name in the current group (the top level when none is open).
    PSValue* FindValue(const char* name);
    // The tree as stored or loaded.
    const CPSValueTree& GetTree() const { return tree_; }

private:
    PSValue* Current() const { return groups_.empty() ? nullptr : groups_.back(); }
    // The first array or dictionary of exactly that name in the current group; made (or
    // turned into) the kind asked.
    PSValue* Container(const char* name, uint16_t kind);
    void Reset(int storing, int recursing, int allDictionaries);

    std::string* output_ = nullptr;
    CPSValueTree tree_;
    std::vector<PSValue*> groups_;
    int allDictionaries_ = 0;
};

}  // namespace vq::shell
