// The scale engine reducing the A4 2400 dpi 1-bit page to a 72 dpi gray view, in ratio mode
// (the span path) and by the whole factor 32 (the fixed path), beside a plain box filter
// that counts each column's pixels with a popcount, on the same page in the same run.
// Compare BM_ScaleEngine/X with BM_PopcountBoxFilter/X.
#include "plugins/sheetbank/scale_engine.h"
#include "test_pages.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace vq::kz::testing;
using namespace vq::sheetbank;

namespace {

struct Page {
    TestPage bytes;
    std::vector<uint32_t> words;
    int wordsPerLine = 0;
};

const Page& page()
{
    static const Page p = [] {
        Page page;
        page.bytes = make_a4_2400dpi_page();
        page.wordsPerLine = (page.bytes.width + 31) / 32;
        page.words.assign(static_cast<size_t>(page.wordsPerLine) * page.bytes.height, 0);
        for (int y = 0; y < page.bytes.height; ++y) {
            std::vector<uint8_t> row(static_cast<size_t>(page.wordsPerLine) * 4, 0);
            std::memcpy(row.data(), page.bytes.row(y), static_cast<size_t>(page.bytes.stride));
            for (int i = 0; i < page.wordsPerLine; ++i)
                page.words[static_cast<size_t>(y) * page.wordsPerLine + i] =
                    uint32_t{row[4 * i]} << 24 | uint32_t{row[4 * i + 1]} << 16 | uint32_t{row[4 * i + 2]} << 8 |
                    row[4 * i + 3];
        }
        return page;
    }();
    return p;
}

int discard(int32_t, int32_t, const uint8_t* bytes, void* context)
{
    *static_cast<uint64_t*>(context) += bytes[0];
    return 1;
}

void BM_ScaleEngine(benchmark::State& state, bool wholeFactor)
{
    const Page& p = page();
    ImageInfo src;
    src.width = p.bytes.width;
    src.height = p.bytes.height;
    src.xResolution = src.yResolution = 2400;
    src.wordsPerLine = p.wordsPerLine;
    uint64_t sum = 0;
    for (auto _ : state) {
        auto scaler = Scaler::create(src, nullptr, 72, wholeFactor, &discard, &sum);
        for (int y = 0; y < src.height; ++y)
            scaler->feed(p.words.data() + static_cast<size_t>(y) * p.wordsPerLine);
        scaler->finish();
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.bytes.stride * p.bytes.height);
}

// What a plain box filter does, the competent way: each source row's pixels under an output
// column counted with one 64-bit load and a popcount, added into the column's sum, and the
// sums written out as gray once the output row's last source row is in. `scale` is the
// reduction: 2400 / 72 as the ratio mode, or the whole factor 32.
void BM_PopcountBoxFilter(benchmark::State& state, double scale)
{
    const Page& p = page();
    const int w = p.bytes.width, h = p.bytes.height;
    const int dw = static_cast<int>(std::ceil(w / scale)), dh = static_cast<int>(std::ceil(h / scale));
    const double sx = static_cast<double>(w) / dw, sy = static_cast<double>(h) / dh;
    std::vector<int> left(dw), count(dw);  // each column's first source pixel and its width
    for (int i = 0, l = 0; i < dw; ++i) {
        const int right = i == dw - 1 ? w - 1 : static_cast<int>(std::floor((i + 1) * sx + 0.5)) - 1;
        left[i] = l;
        count[i] = right - l + 1;
        l = right + 1;
    }
    std::vector<uint32_t> sums(dw);
    std::vector<uint8_t> out(static_cast<size_t>(dw) * dh);
    const size_t stride = static_cast<size_t>(p.bytes.stride);
    for (auto _ : state) {
        int top = 0;
        for (int r = 0; r < dh; ++r) {
            const int bottom = r == dh - 1 ? h - 1 : static_cast<int>(std::floor((r + 1) * sy + 0.5)) - 1;
            std::fill(sums.begin(), sums.end(), 0u);
            for (int y = top; y <= bottom; ++y) {
                const uint8_t* row = p.bytes.row(y);
                for (int i = 0; i < dw; ++i) {
                    const size_t at = static_cast<size_t>(left[i]) / 8;
                    uint64_t v = 0;
                    std::memcpy(&v, row + at, std::min<size_t>(8, stride - at));
                    v = __builtin_bswap64(v) << (left[i] % 8) >> (64 - count[i]);
                    sums[i] += static_cast<uint32_t>(__builtin_popcountll(v));
                }
            }
            const uint32_t rows = static_cast<uint32_t>(bottom - top + 1);
            for (int i = 0; i < dw; ++i)
                out[static_cast<size_t>(r) * dw + i] =
                    static_cast<uint8_t>(255 * sums[i] / (static_cast<uint32_t>(count[i]) * rows));
            top = bottom + 1;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.bytes.stride * p.bytes.height);
}

BENCHMARK_CAPTURE(BM_ScaleEngine, Ratio, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ScaleEngine, WholeFactor32, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PopcountBoxFilter, Ratio, 2400.0 / 72)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PopcountBoxFilter, WholeFactor32, 32.0)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
