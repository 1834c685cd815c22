// The band conversion of the interpreter's output device on a 1-bit letter page at
// 2400 dpi (20400 x 26400, bands of the budget's height): every rendered line
// byte-swapped word by word into a band buffer, beside memcpy of the same bytes. And the
// colour module's conversion of a 1 Mpx 8-bit CMYK band through a press-to-proof table,
// beside LittleCMS's bare transform of the same band through the same table.
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/interp/cpsi_abi.h"

#include "shell/interp/band_copy.h"
#include "shell/interp/page_device.h"

namespace {

constexpr int kWidth = 20400;
constexpr int kHeight = 26400;
// Rounds the row up to whole 32-bit words, because the swap works on words: 20400 pixels need 2550
// bytes, and (20400 + 31) / 32 = 638 words gives 2552.
constexpr int kLineBytes = (kWidth + 31) / 32 * 4;

// Holds one band, not the page: both benchmarks run every band of the page through the same two
// buffers. The line count must be at least 1, or their loops over the page would not advance.
struct Page {
    Page() : lines(vq::shell::BandLines(kLineBytes, vq::shell::kDefaultBandBudget))
    {
        band.resize(static_cast<size_t>(lines) * kLineBytes);
        buffer.resize(band.size());
        // Fills the source with a varied pattern (7, 138, 13, ...), the cast keeping the low byte
        // of each product.
        for (size_t i = 0; i < band.size(); ++i)
            band[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    int lines;
    std::vector<uint8_t> band;
    std::vector<uint8_t> buffer;
};

void BM_OutputBandConversion(benchmark::State& state)
{
    Page page;
    for (auto _ : state) {
        for (int first = 0; first < kHeight; first += page.lines) {
            // The last band is cut to the lines left, so exactly kHeight lines are converted
            // whatever the band height.
            const int n = std::min(page.lines, kHeight - first);
            // Swaps line by line, one call per row, whereas BM_Memcpy moves the whole band in one
            // call.
            for (int l = 0; l < n; ++l)
                vq::shell::SwapBytes32(page.buffer.data() + static_cast<size_t>(l) * kLineBytes,
                                         page.band.data() + static_cast<size_t>(l) * kLineBytes, kLineBytes);
            // Makes the buffer count as used, so the compiler cannot drop the writes to it.
            benchmark::DoNotOptimize(page.buffer.data());
        }
    }
    // One iteration is a full page, 2552 * 26400 = 67,372,800 bytes. BM_Memcpy reports the same
    // amount, so the two rates compare directly.
    state.SetBytesProcessed(state.iterations() * int64_t{kLineBytes} * kHeight);
}
BENCHMARK(BM_OutputBandConversion)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state)
{
    Page page;
    for (auto _ : state) {
        for (int first = 0; first < kHeight; first += page.lines) {
            const int n = std::min(page.lines, kHeight - first);
            std::memcpy(page.buffer.data(), page.band.data(), static_cast<size_t>(n) * kLineBytes);
            benchmark::DoNotOptimize(page.buffer.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kLineBytes} * kHeight);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

// C linkage carries no parameter types, so the linker will not notice if these declarations drift
// from the definitions.
extern "C" int PiOpen(void** library, const char* folder);
extern "C" int PiClose(void** library);
extern "C" int PiProfImport(void* library, int32_t kind, vq::shell::ProfileImportRecord* record, int32_t variant);
extern "C" int PiProfExport(void* library, int32_t kind, vq::shell::ProfileExportRecord* record, int32_t flags);
extern "C" int CCTRead(vq::shell::ColorTable* table, const char* file);
extern "C" int CCTColor(vq::shell::ColorTable* table, int32_t count, void* const* in, int32_t inStride,
                        void* const* out, int32_t outStride);
extern "C" int CCTFree(vq::shell::ColorTable* table);

namespace {

constexpr int kBandPixels = 1 << 20;

// The press-to-proof table of Ghostscript's two CMYK profiles, built once.
const std::string& TableFile()
{
    // The static initializer runs on the first call only, and a failure is kept too: the empty
    // string then makes both colour benchmarks skip.
    static const std::string file = [] {
        // The process id keeps the folders of concurrent runs apart.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("bench_cct_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        void* library = nullptr;
        PiOpen(&library, (folder / "lib").c_str());
        for (const char* profile : {"default_cmyk.icc", "ps_cmyk.icc"}) {
            vq::shell::ProfileImportRecord record{};
            std::snprintf(record.profilePath, sizeof record.profilePath, "/usr/share/color/icc/ghostscript/%s", profile);
            PiProfImport(library, 1, &record, 1);
        }
        vq::shell::ProfileExportRecord out{};
        const std::string table = (folder / "table.cc").string();
        std::snprintf(out.tableName, sizeof out.tableName, "%s", table.c_str());
        // The status is taken before the library is closed; zero counts as success.
        const bool ok = PiProfExport(library, 2, &out, 7) == 0;
        PiClose(&library);
        return ok ? table : std::string();
    }();
    return file;
}

std::vector<uint8_t> Band()
{
    std::vector<uint8_t> band(4 * static_cast<size_t>(kBandPixels));
    // Multiplies, then shifts, and keeps the low byte, so neighbouring bytes differ widely: index
    // 0 gives 0, index 1 gives 187.
    for (size_t i = 0; i < band.size(); ++i)
        band[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    return band;
}

void BM_CCTColorCmyk8(benchmark::State& state)
{
    vq::shell::ColorTable table{};
    // An empty path short-circuits, so CCTRead is only tried on an exported table.
    if (TableFile().empty() || CCTRead(&table, TableFile().c_str()) != 0) {
        state.SkipWithError("no table (Ghostscript's ICC profiles missing?)");
        return;
    }
    std::vector<uint8_t> band = Band();
    // The channels are interleaved: channel c of pixel p lies at byte 4 * p + c, hence the stride
    // of 4. Input and output are the same pointers, so each iteration converts the previous one's
    // result in place.
    void* channels[4] = {band.data(), band.data() + 1, band.data() + 2, band.data() + 3};
    for (auto _ : state) {
        CCTColor(&table, kBandPixels, channels, 4, channels, 4);
        benchmark::DoNotOptimize(band.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(band.size()));
    CCTFree(&table);
}
BENCHMARK(BM_CCTColorCmyk8)->Unit(benchmark::kMillisecond);

void BM_CmsDoTransformCmyk8(benchmark::State& state)
{
    cmsHPROFILE link = TableFile().empty() ? nullptr : cmsOpenProfileFromFile(TableFile().c_str(), "r");
    if (!link) {
        state.SkipWithError("no table (Ghostscript's ICC profiles missing?)");
        return;
    }
    // The table is opened as a device link, which already holds both ends of the conversion, so
    // there is no output profile. The intent comes from its own header.
    cmsHTRANSFORM transform =
        cmsCreateTransform(link, TYPE_CMYK_8, nullptr, TYPE_CMYK_8, cmsGetHeaderRenderingIntent(link), 0);
    // LittleCMS lets the profile be closed once the transform exists.
    cmsCloseProfile(link);
    std::vector<uint8_t> band = Band();
    for (auto _ : state) {
        // Works in place like BM_CCTColorCmyk8, on the same starting band; the count is in pixels,
        // not bytes.
        cmsDoTransform(transform, band.data(), band.data(), kBandPixels);
        benchmark::DoNotOptimize(band.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(band.size()));
    cmsDeleteTransform(transform);
}
BENCHMARK(BM_CmsDoTransformCmyk8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
