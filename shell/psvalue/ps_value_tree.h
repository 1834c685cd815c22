// The shell's tree of typed values, read from and written as PostScript-syntax text:
// the form of "Shell.cfg", of the device backup file and of the configuration texts
// that the interpreter host, the output monitor and the remote objects exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vq::shell {

// Value kinds. Callers outside the tree read `kind` and `value` of found nodes, so the
// numbers are fixed.
enum PSKind : uint16_t {
    kPSBoolean = 0,
    kPSInteger = 1,
    kPSReal = 2,
    kPSString = 3,
    kPSPair = 4,  // two floats: what the reader makes of an array of exactly two numbers
    kPSArray = 5,
    kPSDictionary = 6,
    kPSLongInteger = 7,  // a 64-bit integer a reply writes; read back, the text is an integer
    kPSNull = 9,
};

// One node; the nodes of a dictionary or array form a singly linked list.
struct PSValue {
    char* key;  // owned; null for array elements
    uint16_t kind;
    union {
        int32_t boolean;  // 0 or 1
        int32_t integer;
        int64_t longInteger;
        float real;  // also the first float of a pair
        char* string;  // owned
        PSValue* children;  // first node of an array or dictionary; null when empty
    } value;
    float second;  // second float of a pair, else 0
    PSValue* next;
};
static_assert(offsetof(PSValue, key) == 0 && offsetof(PSValue, kind) == 8 && offsetof(PSValue, value) == 16 &&
              offsetof(PSValue, second) == 24 && offsetof(PSValue, next) == 32 && sizeof(PSValue) == 40);

// The entry `key` of a dictionary node; null when there is none or the node is no dictionary.
const PSValue* DictionaryEntry(const PSValue* dictionary, const char* key);

enum PSContext { kPSDictionaryContext, kPSArrayContext };

class CPSValueTree {
public:
    // Bounds of the reader. Text past them is treated as text that is no token, so the
    // read ends there with what came before it.
    static constexpr int kMaxDepth = 256;  // dictionaries and arrays nested in one another
    static constexpr size_t kMaxTokenBytes = 1 << 20;  // a name, a number, a string's bytes

    // An owning tree read from the text (empty for none).
    explicit CPSValueTree(const char* text = nullptr);
    // A view of a list that someone else owns; it frees nothing.
    explicit CPSValueTree(PSValue* nodes);
    ~CPSValueTree();
    CPSValueTree(const CPSValueTree&) = delete;
    CPSValueTree& operator=(const CPSValueTree&) = delete;

    // Reads one list from `pos` (advanced past what was read) and returns its first node
    // (the caller owns the list). `count` receives the number of nodes in the list and
    // `all_numeric` whether each of them is an integer, a real or null.
    static PSValue* Parse(const char*& pos, PSContext context, int* count = nullptr, bool* all_numeric = nullptr);

    // This tree becomes an owning deep copy of the other's nodes.
    void Assign(const CPSValueTree& other);
    // This tree becomes an owning tree read from the text (empty for none).
    void SetText(const char* text);

    // Appends the text of the list, nodes at the indent (in spaces).
    static void Write(std::string& out, const PSValue* list, int indent);
    std::string ToString() const;
    static void WriteKey(std::string& out, const char* key);

    PSValue* GetRoot() const { return root_; }
    static void FreeNodes(PSValue* list);
    static PSValue* CopyNodes(const PSValue* list);
    // Frees the nodes when this tree owns them; the tree is then empty and owning.
    void Clear();

    // The list searched is the parent's children, or the top level when there is no
    // parent. Index -1: the first node of the key (the first without key for none);
    // index 0 or more: the node at that position when its key is the given one.
    PSValue* Find(const char* key, PSValue* parent = nullptr, int index = -1);
    // The array or dictionary at a backslash-separated path of keys ("Shell\CPSI").
    PSValue* FindPath(const char* path, PSValue* parent = nullptr);
    // One step of FindPath: the container named by the first component in the list.
    PSValue* FindPathIn(PSValue* list, const char*& path);
    // The first component of the path, which is advanced past it and its backslash;
    // nothing when the path is empty.
    static std::optional<std::string> SplitPath(const char*& path);

    // Getters return 1 and set the output only for a value of their kind (GetReal also
    // takes an integer); otherwise 0 and the output is untouched. GetString's text
    // belongs to the tree.
    int GetBool(const char* key, int& flag, PSValue* parent = nullptr, int index = -1);
    int GetInt(const char* key, int32_t& value, PSValue* parent = nullptr, int index = -1);
    int GetReal(const char* key, float& value, PSValue* parent = nullptr, int index = -1);
    int GetString(const char* key, const char*& text, PSValue* parent = nullptr, int index = -1);

    // Setters find the value (as Find) or insert it after the node before the place
    // searched, and store the new kind and value. 0 only for a parent that is no
    // container.
    int SetBool(const char* key, int flag, PSValue* parent = nullptr, int index = -1);
    int SetInt(const char* key, int32_t value, PSValue* parent = nullptr, int index = -1);
    // A number past 32 bits, such as a file size; the reader takes it back as an integer.
    int SetLongInt(const char* key, int64_t value, PSValue* parent = nullptr, int index = -1);
    int SetReal(const char* key, float value, PSValue* parent = nullptr, int index = -1);
    // An equal string already stored stays untouched; no text stores an empty string.
    int SetString(const char* key, const char* text, PSValue* parent = nullptr, int index = -1);

    // Appends an empty node of the kind (keyless under an array); null for a parent
    // that is no container.
    PSValue* AddValue(const char* key, PSValue* parent, uint16_t kind);
    // Appends a deep copy of the list to the parent's children; 0 for a parent that is
    // no container.
    int AppendNodes(PSValue* parent, const PSValue* list);
    int Remove(const char* key, PSValue* parent = nullptr, int index = -1);
    // The array (kind 5) or dictionary (6) of that name under the parent, added when
    // absent, emptied and turned into the requested kind when it is the other one.
    PSValue* GetContainer(const char* name, uint16_t kind, PSValue* parent = nullptr);
    // Removes every value of the key and appends an empty array of that key.
    PSValue* NewArray(const char* key, PSValue* parent = nullptr);

private:
    PSValue** ListOf(PSValue* parent);
    PSValue* FindOrInsert(const char* key, PSValue* parent, int index);

    PSValue* root_ = nullptr;
    bool owns_ = true;
    // The node before the one the last lookup found (or the last node of the list when
    // nothing was found); null when that is the head of the list. Used only by the
    // operation that did the lookup.
    PSValue* cursor_ = nullptr;
};

}  // namespace vq::shell
