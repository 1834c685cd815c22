/*
 * Moves named values between callers and a tree of value nodes that also has a text form. An open
 * call comes first: it sets the direction, drops the open groups and either empties the tree for
 * storing or fills it for loading. SubGroup and EndGroup then move the stack of open groups, which
 * decides where the following names are put or looked up. Each Store overload fixes the kind of
 * node a value becomes, and the matching Load accepts that kind, returning 0 for a missing name or
 * another kind. When storing to a string, the text is written as the outermost group closes.
 */
#include "shell/base/ps_archive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vq::shell {

using harness::CAPluginDictionary;
using harness::CAPluginParams;

namespace {

// Drops one leading slash, so "/Duplex" and "Duplex" reach the same key; null passes through.
const char* bare(const char* name)
{
    return name && name[0] == '/' ? name + 1 : name;
}

bool is_container(const PSValue* v)
{
    return v->kind == kPSArray || v->kind == kPSDictionary;
}

// A pair's float as the integer it was written from; out-of-range values are clamped.
uint32_t integer_of(float value)
{
    // NaN would pass through the clamp below, and converting it to an integer is undefined.
    if (std::isnan(value))
        return 0;
    // Clamped as a double, which holds both int32 limits exactly; as a float the upper limit
    // rounds up to 2147483648 and the cast would overflow. 3.9 gives 3, and -1.0 gives 0xFFFFFFFF.
    const double v = std::trunc(static_cast<double>(value));
    const double low = std::numeric_limits<int32_t>::min();
    const double high = std::numeric_limits<int32_t>::max();
    return static_cast<uint32_t>(static_cast<int32_t>(std::clamp(v, low, high)));
}

int count_children(const PSValue* container)
{
    int n = 0;
    for (const PSValue* v = container->value.children; v; v = v->next)
        ++n;
    return n;
}

}  // namespace

CPSArchive::~CPSArchive()
{
    // The groups point at nodes of the tree, so they go before the nodes do.
    groups_.clear();
    tree_.Clear();
}

void CPSArchive::Reset(int storing, int recursing, int allDictionaries)
{
    storing_ = storing;
    recursing_ = recursing;
    allDictionaries_ = allDictionaries;
    // Cleared here, so OpenText has to set its output after this call.
    output_ = nullptr;
    groups_.clear();
}

PSValue* CPSArchive::FindValue(const char* name)
{
    if (!name)
        return nullptr;
    return tree_.Find(bare(name), Current(), -1);
}

// Gives the array or dictionary `name` of the current group, adding it when there is none. Needs a
// non-null name. A plain value under the same key is passed over.
PSValue* CPSArchive::Container(const char* name, uint16_t kind)
{
    const char* key = bare(name);
    PSValue* parent = Current();
    for (PSValue* v = parent ? parent->value.children : tree_.GetRoot(); v; v = v->next) {
        if (!v->key || std::strcmp(v->key, key) != 0 || !is_container(v))
            continue;
        if (v->kind != kind) {
            // The old children belong to the other kind of container, so they are dropped rather
            // than mixed with the new ones.
            CPSValueTree::FreeNodes(v->value.children);
            v->value.children = nullptr;
            v->kind = kind;
        }
        return v;
    }
    return tree_.AddValue(key, parent, kind);
}

// Storing makes a missing group; loading only finds one. After a 0 nothing was pushed, so an
// EndGroup for it would close the enclosing group instead.
int CPSArchive::SubGroup(const char* name)
{
    if (!name)
        return 0;
    PSValue* group = nullptr;
    if (storing_) {
        group = Container(name, kPSDictionary);
    } else {
        group = FindValue(name);
        if (group && group->kind != kPSDictionary)
            group = nullptr;
    }
    if (!group)
        return 0;
    groups_.push_back(group);
    return 1;
}

void CPSArchive::EndGroup()
{
    if (groups_.empty())
        return;
    groups_.pop_back();
    // An inner group writes nothing as it closes: the text is taken from the whole tree once the
    // stack is empty.
    if (storing_ && output_ && groups_.empty())
        output_->append(tree_.ToString());
}

int CPSArchive::DeleteGroup()
{
    return 1;
}

int CPSArchive::EnumSubGroup(uint32_t index, std::string& name)
{
    if (groups_.empty())
        return 0;
    // The index counts every child of the innermost group, whatever its kind; one without a key
    // gives an empty name and still 1.
    const PSValue* v = groups_.back()->value.children;
    for (uint32_t i = 0; v && i < index; ++i)
        v = v->next;
    if (!v)
        return 0;
    name = v->key ? v->key : "";
    return 1;
}

int CPSArchive::EnumSubGroup(uint32_t index, char* name, uint32_t* size)
{
    std::string key;
    if (!name || !size || !EnumSubGroup(index, key))
        return 0;
    // `size` is the room on entry and the characters copied on return. "Margins" into 4 bytes
    // gives "Marg" with no terminator and 4; into 16 it is terminated and gives 7.
    const size_t n = std::min<size_t>(key.size(), *size);
    std::memcpy(name, key.data(), n);
    if (n < *size)
        name[n] = '\0';
    *size = static_cast<uint32_t>(n);
    return 1;
}

int CPSArchive::Store(const CAPluginDictionary& dictionary, const uint8_t* data, size_t size)
{
    return StoreEntries(dictionary, data, size, allDictionaries_ != 0,
                        [this](const char* name, const uint8_t* field, uint32_t bytes) {
                            // A full field has no terminator: the text ends with the field.
                            const auto* chars = reinterpret_cast<const char*>(field);
                            const std::string text(chars, strnlen(chars, std::max<uint32_t>(bytes, 1)));
                            StoreText(name, text.c_str());
                        });
}

int CPSArchive::Store(const char* name, const std::vector<std::string>& values)
{
    if (!name)
        return 0;
    PSValue* array = Container(name, kPSArray);
    // An array already there is added to: {a, b} and then {c} under one name leave three elements,
    // the last at index 2.
    int n = count_children(array);
    for (const std::string& value : values)
        tree_.SetString(nullptr, value.c_str(), array, n++);
    return 1;
}

int CPSArchive::Store(const char* name, const char* value)
{
    return name ? tree_.SetString(bare(name), value, Current()) : 0;
}

int CPSArchive::StoreText(const char* name, const char* value)
{
    return Store(name, value);
}

int CPSArchive::Store(const char* name, const uint32_t* values, uint32_t count)
{
    // One value or none is kept as a plain integer, not an array, which is why the array Load
    // takes an integer only when one value is wanted.
    if (count <= 1)
        return Store(name, values ? values[0] : 0u);
    if (!name || !values)
        return 0;
    PSValue* array = Container(name, kPSArray);
    int n = count_children(array);
    for (uint32_t i = 0; i < count; ++i)
        tree_.SetInt(nullptr, static_cast<int32_t>(values[i]), array, n++);
    return 1;
}

int CPSArchive::Store(const char* name, const uint8_t* data, uint32_t size)
{
    // A single byte is kept as a boolean, so 5 is stored as true.
    if (size <= 1)
        return Store(name, static_cast<int>(data ? data[0] : 0));
    if (!name || !data)
        return 0;
    // Text form: a 0 byte ends the string.
    const auto* chars = reinterpret_cast<const char*>(data);
    const std::string text(chars, strnlen(chars, size));
    return tree_.SetString(bare(name), text.c_str(), Current());
}

int CPSArchive::Store(const char* name, float value)
{
    return name ? tree_.SetReal(bare(name), value, Current()) : 0;
}

// An int is a yes or no here: 7 is stored as true and loads as 1. A number has to go through the
// uint32_t overload.
int CPSArchive::Store(const char* name, int value)
{
    return name ? tree_.SetBool(bare(name), value != 0, Current()) : 0;
}

int CPSArchive::Store(const char* name, uint32_t value)
{
    // Held as signed: 0xFFFFFFFF becomes -1, and the cast in Load restores the same bits.
    return name ? tree_.SetInt(bare(name), static_cast<int32_t>(value), Current()) : 0;
}

int CPSArchive::StoreLong(const char* name, uint64_t value)
{
    return name ? tree_.SetLongInt(bare(name), static_cast<int64_t>(value), Current()) : 0;
}

int CPSArchive::Load(const char* name, std::string& value)
{
    const PSValue* v = FindValue(name);
    if (!v || v->kind != kPSString)
        return 0;
    value = v->value.string ? v->value.string : "";
    return 1;
}

int CPSArchive::Load(const char* name, std::vector<std::string>& values)
{
    const PSValue* v = FindValue(name);
    if (!v || v->kind != kPSArray)
        return 0;
    // Adds to what `values` already holds and stops at the first element that is not a string,
    // still returning 1.
    for (const PSValue* e = v->value.children; e && e->kind == kPSString; e = e->next)
        values.emplace_back(e->value.string ? e->value.string : "");
    return 1;
}

int CPSArchive::Load(const char* name, uint32_t* values, uint32_t count)
{
    const PSValue* v = FindValue(name);
    if (!v || !values)
        return 0;
    const uint32_t wanted = std::max<uint32_t>(count, 1);
    switch (v->kind) {
    case kPSArray: {
        uint32_t i = 0;
        // A short array leaves the rest of `values` untouched: two elements with a count of 4 set
        // only the first two. An element that is not an integer gives 0.
        for (const PSValue* e = v->value.children; e && i < wanted; e = e->next, ++i)
            values[i] = e->kind == kPSInteger ? static_cast<uint32_t>(e->value.integer) : 0;
        return 1;
    }
    case kPSPair:
        values[0] = integer_of(v->value.real);
        if (wanted > 1)
            values[1] = integer_of(v->second);
        return 1;
    case kPSInteger:
        if (wanted != 1)
            return 0;
        values[0] = static_cast<uint32_t>(v->value.integer);
        return 1;
    default:
        return 0;
    }
}

int CPSArchive::Load(const char* name, uint8_t* data, uint32_t size)
{
    const PSValue* v = FindValue(name);
    if (!v || !data)
        return 0;
    if (v->kind == kPSBoolean && size <= 1) {
        data[0] = static_cast<uint8_t>(v->value.boolean);
        return 1;
    }
    if (v->kind != kPSString)
        return 0;
    // `data` must have room for one byte even when `size` is 0. Text of `size` characters or more
    // fills the field with no terminator; shorter text is followed by zeros.
    const size_t n = std::max<uint32_t>(size, 1);
    std::memset(data, 0, n);
    const char* text = v->value.string ? v->value.string : "";
    std::memcpy(data, text, strnlen(text, n));
    return 1;
}

int CPSArchive::Load(const char* name, float& value)
{
    const PSValue* v = FindValue(name);
    if (!v)
        return 0;
    if (v->kind == kPSReal)
        value = v->value.real;
    else if (v->kind == kPSInteger)
        value = static_cast<float>(v->value.integer);
    else
        return 0;
    return 1;
}

int CPSArchive::Load(const char* name, int& value)
{
    const PSValue* v = FindValue(name);
    if (!v || v->kind != kPSBoolean)
        return 0;
    value = v->value.boolean ? 1 : 0;
    return 1;
}

int CPSArchive::Load(const char* name, uint32_t& value)
{
    const PSValue* v = FindValue(name);
    if (!v || v->kind != kPSInteger)
        return 0;
    value = static_cast<uint32_t>(v->value.integer);
    return 1;
}

int CPSArchive::IsStoring()
{
    return storing_;
}

// Fills the archive for loading from a plug-in's parameters, by storing them, taking the text and
// reading that back.
int CPSArchive::OpenFromParams(const CAPluginDictionary& dictionary, const CAPluginParams& params)
{
    std::string text;
    OpenText(&text, 1, 0, 0);
    // Replaces whatever closing groups appended to `text`, and must come before the next open,
    // which empties the tree.
    Store(dictionary, params);
    // The stored values reach the loading side only through the text.
    text = tree_.ToString();
    OpenText(&text, 0, 1, 0);
    // `text` ends with this call, so no pointer to it may stay behind.
    output_ = nullptr;
    return 1;
}

// `nodes` is read only when loading, after the archive's own tree is emptied; storing starts from
// an empty tree.
int CPSArchive::OpenTree(const PSValue* nodes, int storing, int recursing, int allDictionaries)
{
    Reset(storing, recursing, allDictionaries);
    tree_.Clear();
    if (!storing) {
        const CPSValueTree view(const_cast<PSValue*>(nodes));
        tree_.Assign(view);
    }
    return 1;
}

// Storing empties `text` and keeps its address, so the string must outlive the open groups; with
// null the values stay in the tree alone. Loading from null returns 0 with the previous contents
// already gone.
int CPSArchive::OpenText(std::string* text, int storing, int recursing, int allDictionaries)
{
    Reset(storing, recursing, allDictionaries);
    output_ = text;
    tree_.Clear();
    if (storing) {
        if (text)
            text->clear();
        return 1;
    }
    if (!text)
        return 0;
    tree_.SetText(text->c_str());
    return 1;
}

}  // namespace vq::shell
