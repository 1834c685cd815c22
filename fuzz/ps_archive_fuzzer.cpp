// The configuration database loaded from any value-tree text, as from a damaged device
// backup file (inside "Config") or a configuration server's text (at the top level). What
// loaded is stored as text again and must load back with every named device; settings
// records are read through a dictionary with entries at odd offsets and sizes, from the
// text's groups and from the text taken as a parameter block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "harness/plugin_config_db.h"
#include "harness/plugin_dictionary.h"
#include "shell/base/ps_archive.h"

namespace {

using namespace vq::harness;
using vq::shell::CPSArchive;

const vq::plugin::dictstruction kSettings[] = {
    {1, nullptr, nullptr, "/Count", 1, 4, 0, 0, 0, 1, {}},
    {2, nullptr, nullptr, "/Scale", 6, 4, 0, 0, 0, 1, {}},
    {3, nullptr, nullptr, "/On", 10, 0, 0, 0, 0, 1, {}},
    {8, nullptr, nullptr, "/Label", 14, 9, 0, 0, 0, 1, {}},
    {1, nullptr, nullptr, "/Pair", 23, 10, 0, 0, 0, 1, {}},
    {1, nullptr, nullptr, "Units", 33, 0, 0, 0, 0, 1, {}},
    {8, nullptr, nullptr, "/Past", 34, 8, 0, 0, 0, 1, {}},
    {},
};

std::string stored(CAPluginConfigDB& db)
{
    std::string text;
    CPSArchive ar;
    ar.OpenText(&text, 1, 1);
    if (ar.SubGroup("Config")) {
        db.Archive(ar);
        ar.EndGroup();
    }
    return text;
}

void load_blocks(CPSArchive& ar, const CAPluginDictionary& dictionary, int depth)
{
    uint8_t block[40];
    std::memset(block, 0xA5, sizeof block);
    ar.Load(dictionary, block, sizeof block);
    std::string name;
    for (uint32_t i = 0; depth < 3 && i < 32 && ar.EnumSubGroup(i, name); ++i) {
        if (!ar.SubGroup(name.c_str()))
            continue;
        load_blocks(ar, dictionary, depth + 1);
        ar.EndGroup();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (bool inGroup : {true, false}) {
        CPSArchive ar;
        ar.OpenText(&text, 0, 1);
        if (inGroup && !ar.SubGroup("Config"))
            continue;
        CAPluginConfigDB db(nullptr);
        db.Archive(ar);

        std::string again = stored(db);
        CAPluginConfigDB second(nullptr);
        CPSArchive in;
        in.OpenText(&again, 0, 1);
        if (!in.SubGroup("Config") || !second.Archive(in))
            __builtin_trap();
        std::string name;
        CAImagerConfig* config = nullptr;
        for (auto position = db.GetStartImagerPosition(); position != 0;) {
            db.GetNextImagerAssoc(position, name, config);
            if (!name.empty() && !second.FindDevice(name.c_str()))
                __builtin_trap();
        }
    }

    CAPluginDictionary dictionary;
    dictionary.Create(kSettings);
    CPSArchive ar;
    ar.OpenText(&text, 0, 1);
    load_blocks(ar, dictionary, 0);

    CAPluginParams params;
    if (params.Create(data, size)) {
        CPSArchive fromParams;
        fromParams.OpenFromParams(dictionary, params);
        uint8_t block[40] = {};
        fromParams.Load(dictionary, block, sizeof block);
    }
    return 0;
}
