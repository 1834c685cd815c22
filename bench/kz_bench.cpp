// Sqz and CCITT G4 coding of prepress pages (Ghostscript's renders at 2400 dpi, A4), with
// libtiff's Group 4 codec on the same page in the same run. The page and the coded streams
// are made before the timed loops. Throughput is MB/s of raw page. G4 is measured on four
// pages of different kinds: "prepress" (prepress_page.ps), "halftone" (halftone_page.ps,
// mostly screened, with bars of text, the harder for the decoder), "vignette" (one screened
// vignette from edge to edge, crossed by bars) and "text" (small type and fine rules); and a
// fifth, "screened", made in code rather than rendered: a 150 lpi round-dot screen at 0
// degrees over a slow tint gradient, with bands of bars (make_a4_2400dpi_page), whose short
// runs all line up from one line to the next. Our G4 stream of each page must equal
// libtiff's byte for byte, or the encoder's run fails.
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

namespace vq::bench {

const TestPage& screened_page()
{
    static const TestPage page = make_a4_2400dpi_page();
    return page;
}

}  // namespace vq::bench

namespace {

using PageFn = const TestPage& (*)();

const TestPage& page()
{
    return vq::bench::prepress_page();
}

int64_t raw_bytes(const TestPage& p)
{
    return static_cast<int64_t>(p.bits.size());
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

std::vector<uint8_t> encode_g4(const TestPage& p)
{
    MemoryStream sink;
    sink.data.reserve(p.bits.size() / 8);  // as the libtiff peer's memory file
    callback_block* cb = make_callback_block();
    attach_stream(cb, &sink);
    CCITT4* c = CCitt4_Open_Callback(cb, nullptr, 4096, p.width, 8 * p.stride, nullptr);
    CCitt4_Encode(c, p.height, p.bits.data(), p.stride);
    CCitt4_Close(c);
    dispose_callback_block(cb);
    return std::move(sink.data);
}

void report(benchmark::State& state, const TestPage& p, size_t coded)
{
    state.SetBytesProcessed(state.iterations() * raw_bytes(p));
    state.counters["ratio"] = static_cast<double>(raw_bytes(p)) / static_cast<double>(coded);
}

void BM_SqzEncode(benchmark::State& state)
{
    page();  // rendered before the clock starts
    size_t coded = 0;
    for (auto _ : state)
        coded = encode_sqz().size();
    report(state, page(), coded);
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
    report(state, page(), stream.size());
}

void BM_G4Encode(benchmark::State& state, PageFn which)
{
    const TestPage& p = which();  // rendered before the clock starts
    if (encode_g4(p) != tiff_g4_encode(p)) {
        state.SkipWithError("G4 stream differs from libtiff's");
        return;
    }
    size_t coded = 0;
    for (auto _ : state)
        coded = encode_g4(p).size();
    report(state, p, coded);
}

void BM_G4Decode(benchmark::State& state, PageFn which)
{
    const TestPage& p = which();
    const std::vector<uint8_t> stream = encode_g4(p);
    TestPage out = make_blank_page(p.width, p.height);
    for (auto _ : state) {
        UNCOMP* u = Unccitt4_Open_MMapped(stream.data(), stream.size(), p.width, p.stride, nullptr);
        if (Unccitt4_Decode(u, p.height, out.bits.data(), out.stride) != p.height)
            state.SkipWithError("G4 decode failed");
        Uncomp_Free(u);
    }
    if (out.bits != p.bits)
        state.SkipWithError("G4 decode differs");
    report(state, p, stream.size());
}

// The whole page as one strip, as ours codes it.
void BM_LibtiffG4Encode(benchmark::State& state, PageFn which)
{
    const TestPage& p = which();
    size_t coded = 0;
    for (auto _ : state)
        coded = tiff_g4_write_file(p).size();
    report(state, p, coded);
}

void BM_LibtiffG4Decode(benchmark::State& state, PageFn which)
{
    const TestPage& p = which();
    const std::vector<uint8_t> file = tiff_g4_write_file(p);
    TestPage out = make_blank_page(p.width, p.height);
    for (auto _ : state)
        if (!tiff_g4_read_file(file, out))
            state.SkipWithError("libtiff decode failed");
    if (out.bits != p.bits)
        state.SkipWithError("libtiff decode differs");
    report(state, p, file.size());
}

}  // namespace

BENCHMARK(BM_SqzEncode)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqzDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
// Ours and libtiff's side by side, page by page.
#define VQ_G4_PAGE(name)                                                                                       \
    BENCHMARK_CAPTURE(BM_G4Encode, name, vq::bench::name##_page)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(BM_LibtiffG4Encode, name, vq::bench::name##_page)                                          \
        ->Unit(benchmark::kMillisecond)                                                                          \
        ->UseRealTime();                                                                                         \
    BENCHMARK_CAPTURE(BM_G4Decode, name, vq::bench::name##_page)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(BM_LibtiffG4Decode, name, vq::bench::name##_page)                                          \
        ->Unit(benchmark::kMillisecond)                                                                          \
        ->UseRealTime()

VQ_G4_PAGE(prepress);
VQ_G4_PAGE(halftone);
VQ_G4_PAGE(vignette);
VQ_G4_PAGE(text);
VQ_G4_PAGE(screened);

BENCHMARK_MAIN();
