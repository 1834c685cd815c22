// Any bytes as a spot-colour file of the data root's "rip/setups/spotcolor/" folder: the
// colour is read or refused, never from more than the head of the file, and the same file
// always gives the same answer.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/base/spot_color.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static const fs::path root = fs::temp_directory_path() / ("spot_color_fuzz_" + std::to_string(getpid()));
    ::setenv("VQ_DATA_ROOT", root.c_str(), 1);
    fs::create_directories(vq::shell::SpotColorFolder());
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path file = vq::shell::SpotColorFolder() / "PANTONE 072 C";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    const auto color = vq::shell::LookupSpotColor("PANTONE 072 C");
    if (color && (*color >> 24) != 0)
        __builtin_trap();
    if (vq::shell::LookupSpotColor("PANTONE 072 C") != color)
        __builtin_trap();
    return 0;
}
