/*
 * Turns PersistedProps into a byte stream or a property bag and back. Exchange walks the fields in
 * one fixed order, and the four writer and reader classes offer it the same set of methods, so
 * saving and loading cannot differ in order. The stream carries no names, so a field there is
 * known by its position alone, while the bag finds it by key. Saving works on a copy stamped with
 * version 1.2; loading fills a copy made by LoadDefaults and returns it only when the whole
 * exchange succeeds.
 */
#include "tintscope/property_exchange.h"


namespace vq::tintscope {

namespace {

// The names stand in the index order of positions and colors. They are also the bag's keys, so a
// changed spelling would make values saved under the old one fall back to their defaults.
constexpr const char* kPositionNames[6] = {"ViewLeft", "ViewTop", "Detail1Left", "Detail1Top", "Detail2Left", "Detail2Top"};
constexpr const char* kColorNames[8] = {"BlackLayerColor", "CyanLayerColor", "MagentaLayerColor", "YellowLayerColor",
                                        "Spot1LayerColor", "Spot2LayerColor", "Spot3LayerColor", "Spot4LayerColor"};
// Far above any dock state or folder name: a larger count is damage, not data.
constexpr uint32_t kMaxBlock = 1u << 20;

// One exchange, both ways: the order and the version rules live here only.
template <class Ar>
bool Exchange(Ar& ar, PersistedProps& p)
{
    // The version must come first, as the later steps branch on it. A reader fills it in here; a
    // bag without "_Version" keeps the kVersion12 that a new PersistedProps starts with.
    if (!ar.Version(p.version) || p.version < kVersion10 || p.version > kVersion12)
        return false;
    // Version 1.0 streams have no such word. Asking for one would take the four bytes of
    // DisplayMode and shift every later field.
    if (p.version != kVersion10 && !ar.Long("BackColor", p.backColor))
        return false;
    bool ok = ar.Long("DisplayMode", p.displayMode) && ar.Long("ViewScaleMode", p.viewScaleMode) &&
              ar.Short("ViewWidth", p.viewWidth) && ar.Short("DetailHeight", p.detailHeight);
    for (int n = 0; ok && n < 6; ++n)
        ok = ar.Long(kPositionNames[n], p.positions[size_t(n)]);
    for (int n = 0; ok && n < 8; ++n)
        ok = ar.Long(kColorNames[n], p.colors[size_t(n)]);
    // Newer fields follow the older ones, so an older stream simply ends sooner and its missing
    // fields keep what LoadDefaults gave them.
    if (ok && p.version >= kVersion11)
        ok = ar.Bool("Negate", p.negate) && ar.Bytes("BarInfo", p.barInfo);
    if (ok && p.version >= kVersion12)
        ok = ar.Text("SpotColorPath", p.spotColorPath);
    // For a stream this refuses bytes left over after the last field of its version.
    return ok && ar.End();
}

// Appends the fields to out. The name arguments are unused, and the values come by non-const
// reference because Exchange calls readers and writers alike.
class StreamWriter {
public:
    bool Version(uint32_t& v) { return Word(v), true; }
    bool Long(const char*, int32_t& v) { return Word(uint32_t(v)), true; }
    bool Short(const char*, int16_t& v)
    {
        // Low byte first: -2 is written as FE FF.
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(uint16_t(v) >> 8));
        return true;
    }
    bool Bool(const char*, bool& v) { return Word(v ? 1 : 0), true; }
    bool Bytes(const char*, std::optional<std::vector<uint8_t>>& v)
    {
        // An absent block and an empty one both become a zero length, so an empty block comes back
        // from a stream as absent.
        Word(v ? uint32_t(v->size()) : 0);
        if (v)
            out.insert(out.end(), v->begin(), v->end());
        return true;
    }
    bool Text(const char*, std::string& v)
    {
        Word(uint32_t(v.size()));
        out.insert(out.end(), v.begin(), v.end());
        return true;
    }
    bool End() { return true; }

    std::vector<uint8_t> out;

private:
    void Word(uint32_t v)
    {
        // Low byte first, whatever the byte order of the machine: 0x10002 becomes 02 00 01 00.
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    }
};

// Reads fields from the caller's buffer without copying it, so the buffer must outlive the reader.
// Sizes are compared with left_ before bytes are touched, and null data counts as empty, which
// makes the first Word fail.
class StreamReader {
public:
    StreamReader(const uint8_t* data, size_t size) : p_(data), left_(data ? size : 0) {}
    bool Version(uint32_t& v) { return Word(v); }
    bool Long(const char*, int32_t& v)
    {
        uint32_t w = 0;
        return Word(w) ? (v = int32_t(w), true) : false;
    }
    bool Short(const char*, int16_t& v)
    {
        if (left_ < 2)
            return false;
        v = int16_t(uint16_t(p_[0] | p_[1] << 8));
        return Skip(2);
    }
    bool Bool(const char*, bool& v)
    {
        uint32_t w = 0;
        return Word(w) ? (v = w != 0, true) : false;
    }
    bool Bytes(const char*, std::optional<std::vector<uint8_t>>& v)
    {
        uint32_t n = 0;
        // Word has already consumed the length, so left_ is what remains for the block itself.
        // Both limits are tested before anything is allocated; exactly kMaxBlock bytes still pass.
        if (!Word(n) || n > left_ || n > kMaxBlock)
            return false;
        v = n ? std::optional(std::vector<uint8_t>(p_, p_ + n)) : std::nullopt;
        return Skip(n);
    }
    bool Text(const char*, std::string& v)
    {
        uint32_t n = 0;
        if (!Word(n) || n > left_ || n > kMaxBlock)
            return false;
        v.assign(reinterpret_cast<const char*>(p_), n);
        // A text with a NUL inside is refused even when its length fits.
        return v.find('\0') == std::string::npos && Skip(n);
    }
    bool End() { return left_ == 0; }

private:
    bool Word(uint32_t& v)
    {
        if (left_ < 4)
            return false;
        v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        return Skip(4);
    }
    // Callers must have checked n against left_, which is unsigned and would wrap round. It
    // returns true so that a read can end with it.
    bool Skip(size_t n)
    {
        p_ += n;
        left_ -= n;
        return true;
    }
    const uint8_t* p_;
    size_t left_;
};

// Stores the fields by name. Shorts, BOOLs and the version are widened to int32_t, the one integer
// kind a BagValue can hold.
class BagWriter {
public:
    bool Version(uint32_t& v) { return bag["_Version"] = int32_t(v), true; }
    bool Long(const char* name, int32_t& v) { return bag[name] = v, true; }
    bool Short(const char* name, int16_t& v) { return bag[name] = int32_t(v), true; }
    bool Bool(const char* name, bool& v) { return bag[name] = int32_t(v ? 1 : 0), true; }
    bool Bytes(const char* name, std::optional<std::vector<uint8_t>>& v)
    {
        // An absent block leaves no key, while an empty one is stored as an empty vector. The bag
        // therefore keeps a difference that the stream loses.
        if (v)
            bag[name] = *v;
        return true;
    }
    bool Text(const char* name, std::string& v) { return bag[name] = v, true; }
    bool End() { return true; }

    PropertyBag bag;
};

// A name the bag lacks keeps its default; a value of the wrong kind is damage.
class BagReader {
public:
    explicit BagReader(const PropertyBag& bag) : bag_(bag) {}
    bool Version(uint32_t& v)
    {
        int32_t w = int32_t(v);
        return Get("_Version", w) ? (v = uint32_t(w), true) : false;
    }
    bool Long(const char* name, int32_t& v) { return Get(name, v); }
    bool Short(const char* name, int16_t& v)
    {
        // Starting from the present value makes a missing name hand the same value back through
        // Get.
        int32_t w = v;
        // A long outside the short range, such as 40000, fails the load instead of being cut to 16
        // bits.
        if (!Get(name, w) || w < INT16_MIN || w > INT16_MAX)
            return false;
        v = int16_t(w);
        return true;
    }
    bool Bool(const char* name, bool& v)
    {
        int32_t w = v ? 1 : 0;
        return Get(name, w) ? (v = w != 0, true) : false;
    }
    bool Bytes(const char* name, std::optional<std::vector<uint8_t>>& v)
    {
        auto it = bag_.find(name);
        if (it == bag_.end())
            return true;
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&it->second);
        if (!bytes || bytes->size() > kMaxBlock)
            return false;
        v = *bytes;
        return true;
    }
    bool Text(const char* name, std::string& v)
    {
        auto it = bag_.find(name);
        if (it == bag_.end())
            return true;
        const auto* text = std::get_if<std::string>(&it->second);
        if (!text || text->size() > kMaxBlock || text->find('\0') != std::string::npos)
            return false;
        v = *text;
        return true;
    }
    bool End() { return true; }

private:
    // True with v untouched means the name is missing; false means the bag holds another kind
    // under it. Callers cannot tell a missing name from one that was read.
    bool Get(const char* name, int32_t& v)
    {
        auto it = bag_.find(name);
        if (it == bag_.end())
            return true;
        const auto* w = std::get_if<int32_t>(&it->second);
        return w ? (v = *w, true) : false;
    }
    // A reference, so the bag has to outlive the reader; LoadBag keeps both within one call.
    const PropertyBag& bag_;
};

// What loading starts from: the table's defaults, with the current Negate and folder.
PersistedProps LoadDefaults(const PersistedProps& current)
{
    PersistedProps p;
    // Fields not copied here fall back to the struct's own defaults: a bag without ViewWidth loads
    // 50, not the current width.
    p.backColor = current.backColor;  // not read from version 1.0 data
    p.negate = current.negate;
    p.spotColorPath = current.spotColorPath;
    return p;
}

}  // namespace

std::vector<uint8_t> SaveStream(const PersistedProps& props)
{
    PersistedProps p = props;
    // Data loaded from an older version is saved in the newest form, with all of its fields. The
    // result of Exchange can be ignored because the writer's methods all return true.
    p.version = kVersion12;
    StreamWriter w;
    Exchange(w, p);
    // out is a member of w, so without the move it would be copied on return.
    return std::move(w.out);
}

std::optional<PersistedProps> LoadStream(const uint8_t* data, size_t size, const PersistedProps& current)
{
    PersistedProps p = LoadDefaults(current);
    StreamReader r(data, size);
    // On failure p may be half filled, so it is dropped and the caller's values stay whole.
    if (!Exchange(r, p))
        return std::nullopt;
    return p;
}

PropertyBag SaveBag(const PersistedProps& props)
{
    PersistedProps p = props;
    p.version = kVersion12;
    BagWriter w;
    Exchange(w, p);
    return std::move(w.bag);
}

std::optional<PersistedProps> LoadBag(const PropertyBag& bag, const PersistedProps& current)
{
    PersistedProps p = LoadDefaults(current);
    BagReader r(bag);
    // Keys that Exchange does not ask for go unnoticed, since the bag reader's End has nothing to
    // count.
    if (!Exchange(r, p))
        return std::nullopt;
    return p;
}

}  // namespace vq::tintscope
