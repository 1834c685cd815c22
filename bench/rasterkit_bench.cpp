// Whole-page saves and loads of a prepress page (Ghostscript's render at 2400 dpi, A4) through
// the image-file classes (fax G4 and Sqz, TIFF G4 through libtiff) in memory, and the 1-bit
// merge beside a memcpy of the page in the same run. The page is made before the timed loops.
// Throughput is MB/s of raw page.
#include "dib.h"
#include "fax_image_file.h"
#include "global_memory.h"
#include "support/prepress_page.h"
#include "test_pages.h"
#include "tiff_image_file.h"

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

// The page as a library DIB (colour 0 black).
void* page_dib()
{
    static DibPtr dib = [] {
        // The image switches are read from the registry: the run keeps a store of its own.
        static const std::string store = "/tmp/vq-bench-registry-" + std::to_string(::getpid()) + ".db";
        ::setenv("VQ_REGISTRY", store.c_str(), 0);
        std::atexit([] { ::unlink(store.c_str()); });
        const TestPage& page = vq::bench::prepress_page();
        int error = 0;
        DibPtr d(qzCreateMonoImage(page.width, page.height, &error, 1));
        const size_t stride = (static_cast<size_t>(page.width) + 31) / 32 * 4;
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

int64_t raw_bytes()
{
    return static_cast<int64_t>((kA4Width2400 + 7) / 8) * kA4Height2400;
}

std::vector<uint8_t>& block()
{
    static std::vector<uint8_t> b(static_cast<size_t>(raw_bytes()) * 2 + (1 << 20));
    return b;
}

template <class Image>
size_t save(int compression)
{
    Image image;
    return image.WriteImageMem(block().data(), block().size(), page_dib(), compression, nullptr, nullptr, nullptr);
}

template <class Image>
void BM_Save(benchmark::State& state, int compression)
{
    page_dib();  // made before the clock starts
    block();
    size_t n = 0;
    for (auto _ : state) {
        n = save<Image>(compression);
        benchmark::DoNotOptimize(n);
    }
    if (n == 0)
        state.SkipWithError("the save failed");
    state.counters["coded_MB"] = static_cast<double>(n) / 1e6;
    state.SetBytesProcessed(state.iterations() * raw_bytes());
}

template <class Image>
void BM_Load(benchmark::State& state, int compression)
{
    const size_t n = save<Image>(compression);
    for (auto _ : state) {
        Image image;
        void* dib = image.ReadImageMem(block().data(), n, nullptr, nullptr, nullptr);
        if (!dib) {
            state.SkipWithError("the load failed");
            break;
        }
        vq::rasterkit::global_free(dib);
    }
    state.SetBytesProcessed(state.iterations() * raw_bytes());
}

void BM_FaxSave(benchmark::State& state, int compression)
{
    BM_Save<QzFaxImage>(state, compression);
}
void BM_FaxLoad(benchmark::State& state, int compression)
{
    BM_Load<QzFaxImage>(state, compression);
}
void BM_TiffSave(benchmark::State& state, int compression)
{
    BM_Save<QzTiffImage>(state, compression);
}
void BM_TiffLoad(benchmark::State& state, int compression)
{
    BM_Load<QzTiffImage>(state, compression);
}
BENCHMARK_CAPTURE(BM_FaxSave, g4, kFaxCompressionG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxLoad, g4, kFaxCompressionG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxSave, sqz, kFaxCompressionSqz)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FaxLoad, sqz, kFaxCompressionSqz)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffSave, g4, COMPRESSION_CCITTFAX4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TiffLoad, g4, COMPRESSION_CCITTFAX4)->Unit(benchmark::kMillisecond);

// The page merged into a white page of the same size, aligned and at an odd column.
void BM_Merge(benchmark::State& state)
{
    const int x = static_cast<int>(state.range(0));
    int error = 0;
    DibPtr destination(qzCreateMonoImage(kA4Width2400, kA4Height2400, &error, 1));
    qzFillImage(destination.get(), 0xFFFFFFFFu);
    page_dib();
    for (auto _ : state)
        benchmark::DoNotOptimize(qzMerge(page_dib(), destination.get(), QZMERGE_AND, x, 0));
    state.SetBytesProcessed(state.iterations() * raw_bytes());
}
BENCHMARK(BM_Merge)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_MemcpyPage(benchmark::State& state)
{
    const size_t n = (static_cast<size_t>(kA4Width2400) + 31) / 32 * 4 * kA4Height2400;
    std::vector<uint8_t> to(n);
    const auto* from = qzGetDibBitsAddr(page_dib());
    for (auto _ : state) {
        std::memcpy(to.data(), from, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * raw_bytes());
}
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
