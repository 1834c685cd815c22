// Name masks, job names and device texts are job text: the expansion must stay inside its
// room and always end with a NUL, whatever they hold.
#include "plugins/sheetbank/name_mask.h"
#include "plugins/sheetbank/output_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace vq::sheetbank;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Fields separated by NUL bytes: mask, job name, colour name, host job id, five device
    // texts, stem; the first byte picks the room.
    if (size < 1)
        return 0;
    const size_t room = 1 + data[0] % 64 * 40;  // 1 .. 2521
    std::vector<std::string> parts(10);
    size_t part = 0;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && part + 1 < parts.size())
            ++part;
        else
            parts[part] += static_cast<char>(data[i]);
    }
    OutputFile file;
    std::snprintf(file.folder, sizeof file.folder, "%s", "/tmp/out");
    std::snprintf(file.stem, sizeof file.stem, "%s", parts[9].c_str());
    std::snprintf(file.path, sizeof file.path, "%s", "/tmp/out/page_1.tif");
    std::snprintf(file.extension, sizeof file.extension, "%s", "tif");
    vq::plugin::PageRecord page{};
    std::memcpy(page.JobName, parts[1].data(), std::min(parts[1].size(), sizeof page.JobName));  // may fill all 256
    vq::plugin::PluginContext context{};
    context.pageRecord = &page;
    context.baseFolder = "/data";
    const DeviceTexts devices = {parts[4].c_str(), parts[5].c_str(), parts[6].c_str(), parts[7].c_str(),
                                 parts[8].c_str()};

    // Guard bytes after the room catch any write past it.
    std::vector<char> out(room + 16, '\x5A');
    const size_t n = ExpandNameMask(out.data(), room, parts[0].c_str(), &context, parts[1].c_str(), parts[2].c_str(),
                                    size % 2 ? &file : nullptr, parts[3].c_str(), devices);
    if (n >= room || out[n] != '\0' || std::strlen(out.data()) != n)
        __builtin_trap();
    for (size_t i = room; i < out.size(); ++i)
        if (out[i] != '\x5A')
            __builtin_trap();
    return 0;
}
