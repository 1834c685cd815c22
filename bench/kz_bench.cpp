// Sqz and CCITT G4 coding of a prepress page (Ghostscript's render at 2400 dpi, A4), with
// libtiff's Group 4 codec on the same page in the same run. The page and the coded streams
// are made before the timed loops. Throughput is MB/s of raw page.
#include "ccitt.h"
#include "compsqz.h"
#include "memory_stream.h"
#include "support/prepress_page.h"
#include "test_pages.h"
#include "tiff_peer.h"
#include "unccitt.h"
#include "unsqz.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace vq::kz::testing;

namespace {

const TestPage& page()
{
    return vq::bench::prepress_page();
}

int64_t raw_bytes()
{
    return static_cast<int64_t>(page().bits.size());
}

std::vector<uint8_t> encode_sqz()
{
    MemoryStream sink;
    sink.data.reserve(page().bits.size() / 2);  // reserved at once, as the peer's memory file
    callback_block* cb = make_callback_block();
    attach_stream(cb, &sink);
    SQZ* s = Sqz_Open_Callback(cb, page().width, 8 * page().stride, nullptr);
    Sqz_Encode(s, page().height, page().bits.data(), page().stride);
    sqz_close(s);
    dispose_callback_block(cb);
    return std::move(sink.data);
}

std::vector<uint8_t> encode_g4()
{
    MemoryStream sink;
    sink.data.reserve(page().bits.size() / 8);  // as the libtiff peer's memory file
    callback_block* cb = make_callback_block();
    attach_stream(cb, &sink);
    CCITT4* c = CCitt4_Open_Callback(cb, nullptr, 4096, page().width, 8 * page().stride, nullptr);
    CCitt4_Encode(c, page().height, page().bits.data(), page().stride);
    CCitt4_Close(c);
    dispose_callback_block(cb);
    return std::move(sink.data);
}

void report(benchmark::State& state, size_t coded)
{
    state.SetBytesProcessed(state.iterations() * raw_bytes());
    state.counters["ratio"] = static_cast<double>(raw_bytes()) / static_cast<double>(coded);
}

void BM_SqzEncode(benchmark::State& state)
{
    page();  // rendered before the clock starts
    size_t coded = 0;
    for (auto _ : state)
        coded = encode_sqz().size();
    report(state, coded);
}

void BM_SqzDecode(benchmark::State& state)
{
    const std::vector<uint8_t> stream = encode_sqz();
    TestPage out = make_blank_page(page().width, page().height);
    for (auto _ : state) {
        UNCOMP* u = Unsqz_Open_MMapped(stream.data(), stream.size(), page().width, page().stride, nullptr);
        if (Unsqz_Decode(u, page().height, out.bits.data(), out.stride) != page().height)
            state.SkipWithError("Sqz decode failed");
        Uncomp_Free(u);
    }
    if (out.bits != page().bits)
        state.SkipWithError("Sqz decode differs");
    report(state, stream.size());
}

void BM_G4Encode(benchmark::State& state)
{
    page();  // rendered before the clock starts
    size_t coded = 0;
    for (auto _ : state)
        coded = encode_g4().size();
    report(state, coded);
}

void BM_G4Decode(benchmark::State& state)
{
    const std::vector<uint8_t> stream = encode_g4();
    TestPage out = make_blank_page(page().width, page().height);
    for (auto _ : state) {
        UNCOMP* u = Unccitt4_Open_MMapped(stream.data(), stream.size(), page().width, page().stride, nullptr);
        if (Unccitt4_Decode(u, page().height, out.bits.data(), out.stride) != page().height)
            state.SkipWithError("G4 decode failed");
        Uncomp_Free(u);
    }
    if (out.bits != page().bits)
        state.SkipWithError("G4 decode differs");
    report(state, stream.size());
}

void BM_LibtiffG4Encode(benchmark::State& state)
{
    page();  // rendered before the clock starts
    size_t coded = 0;
    for (auto _ : state)
        coded = tiff_g4_write_file(page()).size();
    report(state, coded);
}

void BM_LibtiffG4Decode(benchmark::State& state)
{
    const std::vector<uint8_t> file = tiff_g4_write_file(page());
    TestPage out = make_blank_page(page().width, page().height);
    for (auto _ : state)
        if (!tiff_g4_read_file(file, out))
            state.SkipWithError("libtiff decode failed");
    if (out.bits != page().bits)
        state.SkipWithError("libtiff decode differs");
    report(state, file.size());
}

}  // namespace

BENCHMARK(BM_SqzEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqzDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4Encode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_G4Decode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffG4Encode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibtiffG4Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
