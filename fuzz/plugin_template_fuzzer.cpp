// A plug-in's flattened settings template, as any bytes. The pointer fields of each
// item are first pointed at offsets taken from the input, inside or just past the
// block, so that the checks on names see both kinds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "harness/plugin_dictionary.h"

namespace p = vq::plugin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> block(data, data + size);
    for (size_t at = 0; at + sizeof(p::dictstruction) <= block.size(); at += sizeof(p::dictstruction)) {
        p::dictstruction item;
        std::memcpy(&item, block.data() + at, sizeof item);
        uint32_t offset = 0;
        std::memcpy(&offset, block.data() + at + offsetof(p::dictstruction, name), sizeof offset);
        item.name = reinterpret_cast<const char*>(block.data()) + offset % (block.size() + 16);
        item.text1 = item.text2 = item.name;
        std::memcpy(block.data() + at, &item, sizeof item);
    }
    vq::harness::CAPluginDictionary dictionary;
    if (dictionary.Create(std::move(block))) {
        const vq::harness::CAPluginDictionary copy = dictionary;
        std::vector<uint8_t> record(64);
        for (int i = 0; i < copy.GetCount(); ++i) {
            std::string key;
            uint32_t type = 0;
            int32_t length = 0;
            uint32_t offset = 0;
            copy.EnumValue(i, key, &type, &length, &offset);
            char value[300];
            int32_t given = sizeof value;
            copy.GetValue(key.c_str(), record.data(), record.size(), &type, &given, value);
            given = 4;
            copy.SetValue(key.c_str(), record.data(), record.size(), &type, &given, value);
        }
    }
    return 0;
}
