// JBIG encode and decode of an A4 page at 2400 dpi, ours beside jbigkit on the same page.
#include "jbigcode.h"
#include "jbigdecode.h"
#include "jbigkit_peer.h"
#include "memory_stream.h"
#include "test_pages.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

using namespace vq::kz::testing;

namespace {

constexpr uint32_t LINES_PER_STRIPE = 256;

const TestPage& a4_page()
{
    static const TestPage page = make_a4_2400dpi_page();
    return page;
}

std::vector<uint8_t> encode_ours(const TestPage& page)
{
    MemoryStream stream;
    stream.data.reserve(32 << 20);
    callback_block* cb = make_unix_callback_block();
    attach_stream(cb, &stream);
    jbig_data* encoder = Jbig_Open_Output_Callback(cb, page.width, page.height, LINES_PER_STRIPE);
    Jbig_Encode(encoder, page.height, page.bits.data(), page.stride);
    Jbig_Close_Output(encoder);
    dispose_callback_block(cb);
    return std::move(stream.data);
}

const std::vector<uint8_t>& a4_bie()
{
    static const std::vector<uint8_t> bie = encode_ours(a4_page());
    return bie;
}

void set_counters(benchmark::State& state, size_t coded)
{
    const TestPage& page = a4_page();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.bits.size()));
    state.counters["Mpixel/s"] = benchmark::Counter(double(page.width) * page.height * 1e-6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["coded_bytes"] = double(coded);
}

void BM_JbigEncode_Ours(benchmark::State& state)
{
    const TestPage& page = a4_page();
    size_t coded = 0;
    for (auto _ : state)
        coded = encode_ours(page).size();
    set_counters(state, coded);
}

void BM_JbigEncode_Jbigkit(benchmark::State& state)
{
    const TestPage& page = a4_page();
    size_t coded = 0;
    for (auto _ : state)
        coded = jbigkit_encode(page, LINES_PER_STRIPE).size();
    set_counters(state, coded);
}

void BM_JbigDecode_Ours_Mapped(benchmark::State& state)
{
    const TestPage& page = a4_page();
    const std::vector<uint8_t>& bie = a4_bie();
    std::vector<uint8_t> out(page.bits.size());
    for (auto _ : state) {
        jbig_data* decoder = Jbig_Open_Input_MMapped(bie.data(), bie.size());
        int lines = Jbig_Decode(decoder, page.height, out.data(), page.stride);
        Jbig_Close_Input(decoder);
        if (lines != page.height || out != page.bits)
            state.SkipWithError("decoded page differs");
    }
    set_counters(state, bie.size());
}

// Through a callback block over memory, in 4096-byte reads.
void BM_JbigDecode_Ours_Callback(benchmark::State& state)
{
    const TestPage& page = a4_page();
    const std::vector<uint8_t>& bie = a4_bie();
    std::vector<uint8_t> out(page.bits.size());
    for (auto _ : state) {
        MemoryStream stream;
        stream.data = bie;
        callback_block* cb = make_unix_callback_block();
        attach_stream(cb, &stream);
        jbig_data* decoder = Jbig_Open_Input_Callback(cb);
        int lines = Jbig_Decode(decoder, page.height, out.data(), page.stride);
        Jbig_Close_Input(decoder);
        dispose_callback_block(cb);
        if (lines != page.height)
            state.SkipWithError("decoding failed");
    }
    set_counters(state, bie.size());
}

void BM_JbigDecode_Jbigkit(benchmark::State& state)
{
    const TestPage& page = a4_page();
    const std::vector<uint8_t>& bie = a4_bie();
    for (auto _ : state) {
        std::optional<TestPage> out = jbigkit_decode(bie);
        if (!out || out->bits != page.bits)
            state.SkipWithError("jbigkit decoded another page");
    }
    set_counters(state, bie.size());
}

}  // namespace

BENCHMARK(BM_JbigEncode_Ours)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_JbigEncode_Jbigkit)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_JbigDecode_Ours_Mapped)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_JbigDecode_Ours_Callback)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_JbigDecode_Jbigkit)->Unit(benchmark::kMillisecond)->MinTime(3);

BENCHMARK_MAIN();
