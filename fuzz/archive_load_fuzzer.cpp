// The configuration database loaded from any registry tree. The input builds a tree
// below "F\Config" of a private store: each step pushes a sub-key, pops back, or
// sets a value of any type and bytes, under names chosen from the database's own or
// given in the input. The database then loads from the tree, stores itself into a
// second key and loads again; a settings block is loaded through a plug-in-like
// dictionary with entries at odd offsets and sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "platform/registry.h"
#include "platform/system_error.h"

namespace {

namespace pf = vq::platform;
using namespace vq::harness;

const char* const kNames[] = {
    "Devices", "Setups", "Cassettes", "SupplyStation", "Params", "<default>", "Units", "MediaWidthUnits",
    "MediaLengthUnits", "pluginName", "deviceType", "bufferSize", "bandSize", "enable", "cassette",
    "XResolution", "ColorBits", "XResFrac", "topMargin", "TopMargin", "Name", "Load", "mediaWidth",
    "mediaLength", "mediaType", "feedPageAdjust", "psetNumber", "punchStn1", "/Count", "/Scale", "/On",
    "/Label", "/Pair", "Imager", "A4",
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::string bytes(size_t n)
    {
        n = std::min(n, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }
    std::string name()
    {
        const uint8_t b = byte();
        if (b < 0xC0)
            return kNames[b % std::size(kNames)];
        return bytes(byte() % 48);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

const vq::plugin::dictstruction kSettings[] = {
    {1, nullptr, nullptr, "/Count", 1, 4, 0, 0, 0, 1, {}},
    {2, nullptr, nullptr, "/Scale", 6, 4, 0, 0, 0, 1, {}},
    {3, nullptr, nullptr, "/On", 10, 0, 0, 0, 0, 1, {}},
    {8, nullptr, nullptr, "/Label", 14, 9, 0, 0, 0, 1, {}},
    {1, nullptr, nullptr, "/Pair", 23, 10, 0, 0, 0, 1, {}},
    {1, nullptr, nullptr, "/Zero", 37, 0, 0, 0, 0, 1, {}},
    {8, nullptr, nullptr, "/Past", 38, 8, 0, 0, 0, 1, {}},
    {},
};

void build(Reader& in)
{
    pf::RegTransaction transaction;
    if (transaction.begin() != pf::ERROR_SUCCESS)
        std::abort();
    pf::RegKey root;
    if (pf::reg_create_key_transacted(pf::HKEY_LOCAL_MACHINE, "F\\Config", pf::KEY_ALL_ACCESS, &root, transaction) !=
        pf::ERROR_SUCCESS)
        std::abort();
    pf::reg_delete_tree(root, "");
    std::vector<pf::RegKey> stack{root};
    for (int steps = 0; !in.done() && steps < 200; ++steps) {
        switch (in.byte() % 3) {
        case 0: {
            pf::RegKey child;
            if (stack.size() < 8 &&
                pf::reg_create_key(stack.back(), in.name(), pf::KEY_ALL_ACCESS, &child) == pf::ERROR_SUCCESS)
                stack.push_back(child);
            break;
        }
        case 1:
            if (stack.size() > 1) {
                pf::reg_close_key(stack.back());
                stack.pop_back();
            }
            break;
        default: {
            const std::string name = in.name();
            const uint32_t type = in.byte() % 9;
            const uint8_t length = in.byte();
            const std::string bytes = in.bytes(length < 0xF0 ? length : size_t{length} * 16);
            pf::reg_set_value(stack.back(), name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
            break;
        }
        }
    }
    for (auto key : stack)
        pf::reg_close_key(key);
    if (transaction.commit() != pf::ERROR_SUCCESS)
        std::abort();
}

int load(CAPluginConfigDB& db, const char* path)
{
    CAPluginArchive ar;
    if (!ar.Create(pf::HKEY_LOCAL_MACHINE, path, 0, 1) || !ar.SubGroup("Config"))
        return -1;
    return db.Archive(ar);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char folder[] = "/tmp/vq-fuzz-archive-XXXXXX";
    if (!::mkdtemp(folder))
        std::abort();
    const std::filesystem::path store = std::filesystem::path(folder) / "registry.db";
    if (pf::registry_open_store(store) != pf::ERROR_SUCCESS)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    Reader in(data, size);
    build(in);

    CAPluginConfigDB db(nullptr);
    load(db, "F");
    {
        pf::RegTransaction transaction;
        if (transaction.begin() != pf::ERROR_SUCCESS)
            std::abort();
        CAPluginArchive out;
        if (!out.Create(pf::HKEY_LOCAL_MACHINE, "G", 1, 1, transaction) || !out.SubGroup("Config"))
            std::abort();
        out.DeleteGroup();
        db.Archive(out);
        out.EndGroup();
        transaction.commit();
    }
    CAPluginConfigDB again(nullptr);
    load(again, "G");
    if (again.GetCount() != db.GetCount())
        __builtin_trap();

    CAPluginDictionary dictionary;
    dictionary.Create(kSettings);
    uint8_t block[40];
    std::memset(block, 0xA5, sizeof block);
    CAPluginArchive ar;
    if (ar.Create(pf::HKEY_LOCAL_MACHINE, "F", 0, 1) && ar.SubGroup("Config")) {
        ar.Load(dictionary, block, sizeof block);
        std::string name;
        for (uint32_t i = 0; ar.EnumSubGroup(i, name) && i < 64; ++i) {
            if (!ar.SubGroup(name.c_str()))
                continue;
            ar.Load(dictionary, block, sizeof block);
            ar.EndGroup();
        }
    }
    return 0;
}
