// Bias curve files on any bytes: the input is cut at NUL bytes into up to 30 "*.CRV" files
// of one folder, which LoadCurves reads. Whatever it keeps is a usable curve: 2 to 100
// points, inputs rising, all values 0 to 1, at most 22 curves; every curve maps its
// inputs' range into 0 to 1.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "plugins/devices/oriel/oriel_curves.h"

namespace fs = std::filesystem;
using namespace vq::oriel;

namespace {

const fs::path& Folder()
{
    static const fs::path folder = [] {
        std::string name = (fs::temp_directory_path() / "vq-crv-fuzz-XXXXXX").string();
        if (!::mkdtemp(name.data()))
            std::abort();
        return fs::path(name);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path& folder = Folder();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        fs::remove(entry.path(), ec);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (int file = 0; file < 30 && start <= input.size(); ++file) {
        const size_t end = std::min(input.find('\0', start), input.size());
        char name[32];
        std::snprintf(name, sizeof name, "curve%02d.CRV", file);
        std::ofstream(folder / name, std::ios::binary) << input.substr(start, end - start);
        start = end + 1;
    }

    LoadCurves(folder);
    const auto names = CurveNames();
    if (names.empty() || names.size() > MAX_CURVES + 1 || std::string_view(names.back()) != "")
        __builtin_trap();
    for (const BiasCurve& curve : ReadCurveFiles(folder)) {
        if (curve.count < 2 || curve.count > static_cast<int32_t>(MAX_CURVE_POINTS))
            __builtin_trap();
        for (int32_t i = 0; i < curve.count; ++i) {
            if (!(curve.in[i] >= 0.0f && curve.in[i] <= 1.0f && curve.out[i] >= 0.0f && curve.out[i] <= 1.0f))
                __builtin_trap();
            if (i > 0 && !(curve.in[i] > curve.in[i - 1]))
                __builtin_trap();
        }
        for (float x = 0.0f; x <= 1.0f; x += 0.0625f) {
            const float y = ApplyCurve(curve, x);
            if (!(y >= -1e-4f && y <= 1.0001f) && x >= curve.in[0] && x <= curve.in[curve.count - 1])
                __builtin_trap();
        }
    }
    return 0;
}
