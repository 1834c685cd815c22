// Any bytes as a conversion table file read back by the colour module: the table loads or
// is refused with a status, and a loaded one converts pixels in place, chunky and planar,
// 8 and 16 bits, without touching anything outside them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/interp/cpsi_abi.h"

using namespace vq::shell;

extern "C" int CCTRead(ColorTable* table, const char* file);
extern "C" int CCTColor(ColorTable* table, int32_t count, void* const* in, int32_t inStride, void* const* out,
                        int32_t outStride);
extern "C" int CCTFree(ColorTable* table);

namespace {

template <class Sample>
void Convert(ColorTable& table, const uint8_t* data, size_t size)
{
    const uint32_t ch = table.channels;
    constexpr int32_t kPixels = 37;
    // Chunky: one buffer, the channels side by side.
    std::vector<Sample> chunky(static_cast<size_t>(kPixels) * ch);
    for (size_t i = 0; i < chunky.size(); ++i)
        chunky[i] = static_cast<Sample>(size ? data[i % size] * 257u : i);
    std::vector<void*> channels(ch);
    for (uint32_t c = 0; c < ch; ++c)
        channels[c] = chunky.data() + c;
    if (CCTColor(&table, kPixels, channels.data(), static_cast<int32_t>(ch), channels.data(),
                 static_cast<int32_t>(ch)) != PI_OK)
        __builtin_trap();
    // Planar: a buffer per channel.
    std::vector<std::vector<Sample>> planes(ch, std::vector<Sample>(kPixels));
    for (uint32_t c = 0; c < ch; ++c)
        channels[c] = planes[c].data();
    if (CCTColor(&table, kPixels, channels.data(), 1, channels.data(), 1) != PI_OK)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("color_table_fuzz_" + std::to_string(getpid()) + ".cc");
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    ColorTable table{};
    const int status = CCTRead(&table, file.c_str());
    std::filesystem::remove(file);
    if (status != PI_OK) {
        if (table.transform8 || table.transform16 || table.magic)
            __builtin_trap();  // a refused table holds nothing
        return 0;
    }
    if (table.channels < 1 || table.channels > 4 || !table.transform8 || !table.transform16)
        __builtin_trap();
    Convert<uint8_t>(table, data, size);
    table.bitsPerChannel = 16;
    Convert<uint16_t>(table, data, size);
    CCTFree(&table);
    return 0;
}
