// Any text as the PGB writer's defaults file "\PGBdefaults.txt" of the data root: the
// writer fills the keys it leaves to the file from it, and what it writes is refused or
// reads back as the page it was given, with the writer's own keys as it set them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image_fuzz_support.h"
#include "pgb_image.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using namespace vq::rasterkit::fuzz;

namespace {

struct Dib {
    void* dib = nullptr;
    ~Dib() { vq::rasterkit::global_free(dib); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    use_private_registry();
    static const fs::path root = fs::temp_directory_path() / ("pgb_defaults_fuzz_" + std::to_string(getpid()));
    fs::create_directories(root);
    ::setenv("VQ_DATA_ROOT", root.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const fs::path defaults = vq::platform::resolve_design_path("\\PGBdefaults.txt", {});
    FILE* f = std::fopen(defaults.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    // A small page whose pixels come from the input, so the strips differ from run to run.
    constexpr int32_t kWidth = 45, kHeight = 21;
    int error = 0;
    Dib page{qzCreateMonoImage(kWidth, kHeight, &error, 1)};
    if (!page.dib)
        __builtin_trap();
    qzSetDibRes(page.dib, 1200, 600);
    uint8_t* bits = qzGetDibBitsAddr(page.dib);
    const size_t stride = (kWidth + 31) / 32 * 4;
    for (size_t i = 0; i < stride * kHeight; ++i)
        bits[i] = size ? data[i % size] : static_cast<uint8_t>(i);

    std::vector<uint8_t> block(64 * 1024);
    QzPgbImage writer;
    const size_t written =
        writer.WriteImageMem(block.data(), block.size(), page.dib, kPgbCompression, nullptr, nullptr, nullptr);
    if (written == 0) {
        if (writer.GetLastError() == 0)
            __builtin_trap();  // a refusal always has its number
        return 0;
    }
    if (written > block.size())
        __builtin_trap();
    block.resize(written);

    QzPgbImage reader;
    Dib back{reader.ReadImageMem(block.data(), block.size(), nullptr, nullptr, nullptr)};
    if (!back.dib || qzGetDibWidth(back.dib) != kWidth || qzGetDibHeight(back.dib) != kHeight ||
        qzGetDibXres(back.dib) != 1200 || qzGetDibYres(back.dib) != 600)
        __builtin_trap();
    const uint8_t* read = qzGetDibBitsAddr(back.dib);
    const uint8_t lastMask = static_cast<uint8_t>(0xFF << (8 - kWidth % 8));
    for (size_t line = 0; line < kHeight; ++line)
        for (size_t i = 0; i < (kWidth + 7) / 8; ++i) {
            const uint8_t mask = i == kWidth / 8 ? lastMask : 0xFF;
            if ((read[line * stride + i] ^ bits[line * stride + i]) & mask)
                __builtin_trap();
        }
    return 0;
}
