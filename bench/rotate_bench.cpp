// Rotation of the A4 2400 dpi halftone page (the codec benchmarks' page) by 90 degrees with
// the block engine and the line engine, whole and fed line by line, beside a plain per-pixel
// rotation and a memcpy of the page in the same run. Throughput is MB/s of the page's rows.
#include "dib.h"
#include "global_memory.h"
#include "image_settings.h"
#include "rotate.h"
#include "test_pages.h"

#include "platform/registry.h"
#include "platform/system_error.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vq::kz::testing;

namespace {

struct DibFree {
    void operator()(void* dib) const { vq::rasterkit::global_free(dib); }
};
using DibPtr = std::unique_ptr<void, DibFree>;

size_t stride_of(int width)
{
    return (static_cast<size_t>(width) + 31) / 32 * 4;
}

// The page as a library DIB (colour 0 black).
void* page_dib()
{
    static DibPtr dib = [] {
        // The engine switch is read from the registry: the run keeps a store of its own.
        static const std::string store = "/tmp/vq-bench-registry-" + std::to_string(::getpid()) + ".db";
        ::setenv("VQ_REGISTRY", store.c_str(), 0);
        std::atexit([] { ::unlink(store.c_str()); });
        const TestPage page = make_a4_2400dpi_page();
        int error = 0;
        DibPtr d(qzCreateMonoImage(page.width, page.height, &error, 1));
        const size_t stride = stride_of(page.width);
        uint8_t* bits = qzGetDibBitsAddr(d.get());
        for (int y = 0; y < page.height; ++y) {
            uint8_t* row = bits + static_cast<size_t>(page.height - 1 - y) * stride;
            std::memset(row, 0xFF, stride);
            for (int i = 0; i < page.stride; ++i)
                row[i] = static_cast<uint8_t>(~page.row(y)[i]);
        }
        return d;
    }();
    return dib.get();
}

int64_t page_bytes()
{
    return static_cast<int64_t>(stride_of(kA4Width2400)) * kA4Height2400;
}

void set_engine(uint32_t block)
{
    using namespace vq::platform;
    page_dib();
    RegKey key;
    const std::string path = vq::rasterkit::ImageSettingsReader().KeyPath(vq::rasterkit::kImageSettingsSubKey);
    if (reg_create_key(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        reg_set_value(key, vq::rasterkit::kUseVeltraneROT, REG_DWORD, &block, sizeof block);
        reg_close_key(key);
    }
}

void BM_Rotate(benchmark::State& state, uint32_t block, int angle)
{
    set_engine(block);
    page_dib();  // made before the clock starts
    for (auto _ : state) {
        int error = 0;
        DibPtr turned(qzRotate(page_dib(), angle, &error));
        if (!turned) {
            state.SkipWithError("the rotation failed");
            break;
        }
        benchmark::DoNotOptimize(turned.get());
    }
    state.SetBytesProcessed(state.iterations() * page_bytes());
}
BENCHMARK_CAPTURE(BM_Rotate, blocks_90, 1, 90)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, blocks_180, 1, 180)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, blocks_270, 1, 270)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Rotate, lines_90, 0, 90)->Unit(benchmark::kMillisecond);

// The page fed line by line as raw lines, as a decoder would deliver it.
void BM_RotateFed(benchmark::State& state, uint32_t block)
{
    set_engine(block);
    const void* dib = page_dib();
    const size_t stride = stride_of(kA4Width2400);
    const uint8_t* bits = qzGetDibBitsAddr(dib);
    for (auto _ : state) {
        int error = 0;
        QzRotateState* rotation = nullptr;
        const QzRotateFeed feed = qzRotateSetup(dib, 90, &rotation, 0, &error);
        if (!feed) {
            state.SkipWithError("the setup failed");
            break;
        }
        for (int r = 0; r < kA4Height2400; ++r)
            feed(rotation, bits + static_cast<size_t>(r) * stride, 0);
        DibPtr turned(qzRotateCleanup(rotation, &error));
        benchmark::DoNotOptimize(turned.get());
    }
    state.SetBytesProcessed(state.iterations() * page_bytes());
}
BENCHMARK_CAPTURE(BM_RotateFed, blocks_90, 1)->Unit(benchmark::kMillisecond);

// The plain per-pixel rotation by 90 degrees, as a yardstick.
void BM_RotatePerPixel(benchmark::State& state)
{
    const void* dib = page_dib();
    const uint32_t w = kA4Width2400, h = kA4Height2400;
    const size_t stride = stride_of(kA4Width2400), dest_stride = stride_of(kA4Height2400);
    const uint8_t* bits = qzGetDibBitsAddr(dib);
    for (auto _ : state) {
        int error = 0;
        DibPtr turned(qzCreateMonoImage(kA4Height2400, kA4Width2400, &error, 1));
        uint8_t* out = qzGetDibBitsAddr(turned.get());
        for (uint32_t r = 0; r < h; ++r) {
            const uint8_t* row = bits + r * stride;
            for (uint32_t x = 0; x < w; ++x)
                if ((row[x >> 3] >> (7 - (x & 7))) & 1) {
                    const uint32_t col = h - 1 - r;
                    out[x * dest_stride + (col >> 3)] |= static_cast<uint8_t>(0x80 >> (col & 7));
                }
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * page_bytes());
}
BENCHMARK(BM_RotatePerPixel)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_MemcpyPage(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(page_bytes());
    std::vector<uint8_t> to(n);
    const auto* from = qzGetDibBitsAddr(page_dib());
    for (auto _ : state) {
        std::memcpy(to.data(), from, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * page_bytes());
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

// The same copy into a new block each time, as a rotation writes a new bitmap.
void BM_MemcpyPageNewBlock(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(page_bytes());
    const auto* from = qzGetDibBitsAddr(page_dib());
    for (auto _ : state) {
        DibPtr to(vq::rasterkit::global_alloc(n));
        std::memcpy(to.get(), from, n);
        benchmark::DoNotOptimize(to.get());
    }
    state.SetBytesProcessed(state.iterations() * page_bytes());
}
BENCHMARK(BM_MemcpyPageNewBlock)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
