// The band conversion of the interpreter's output device on a 1-bit letter page at
// 2400 dpi (20400 x 26400, bands of the budget's height): every rendered line
// bit-reversed word by word into a band buffer, beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/interp/band_copy.h"
#include "shell/interp/page_device.h"

namespace {

constexpr int kWidth = 20400;
constexpr int kHeight = 26400;
constexpr int kLineBytes = (kWidth + 31) / 32 * 4;

struct Page {
    Page() : lines(vq::shell::BandLines(kLineBytes, vq::shell::kDefaultBandBudget))
    {
        band.resize(static_cast<size_t>(lines) * kLineBytes);
        buffer.resize(band.size());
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
            const int n = std::min(page.lines, kHeight - first);
            for (int l = 0; l < n; ++l)
                vq::shell::ReverseBits32(page.buffer.data() + static_cast<size_t>(l) * kLineBytes,
                                         page.band.data() + static_cast<size_t>(l) * kLineBytes, kLineBytes);
            benchmark::DoNotOptimize(page.buffer.data());
        }
    }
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

BENCHMARK_MAIN();
