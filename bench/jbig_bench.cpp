// JBIG encode and decode of an A4 page at 2400 dpi, ours beside jbigkit on the same page.
#include "jbigcode.h"
#include "jbigdecode.h"

extern "C" {
#include <jbig.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr uint32_t PAGE_WIDTH = 19843;   // A4 at 2400 dpi
constexpr uint32_t PAGE_HEIGHT = 28063;
constexpr uint32_t LINES_PER_STRIPE = 256;

struct Page {
    uint32_t width = PAGE_WIDTH;
    uint32_t height = PAGE_HEIGHT;
    size_t bytes_per_line = (PAGE_WIDTH + 7) / 8;
    std::vector<uint8_t> bits;
};

// A 150 lpi clustered-dot halftone (16 pixels a period at 2400 dpi) of a smooth diagonal
// gradient, with bands of text-like bars knocked out of it. 1 is black.
Page make_a4_page()
{
    constexpr int period = 16;
    constexpr int levels = 256;
    const double pi = std::acos(-1.0);
    // Threshold of each cell position: the round-dot spot function, ranked.
    std::vector<std::pair<double, int>> spots;
    for (int y = 0; y < period; ++y)
        for (int x = 0; x < period; ++x) {
            double u = 2 * pi * (x + 0.5) / period, v = 2 * pi * (y + 0.5) / period;
            spots.push_back({(std::cos(u) + std::cos(v)) / 2, y * period + x});
        }
    std::sort(spots.begin(), spots.end(), [](auto& a, auto& b) { return a.first > b.first; });
    int threshold[period * period];
    for (int rank = 0; rank < period * period; ++rank)
        threshold[spots[rank].second] = rank * levels / (period * period);
    // The two bytes of a cell row at each level.
    std::vector<uint8_t> pattern(size_t(period) * 2 * (levels + 1));
    for (int y = 0; y < period; ++y)
        for (int half = 0; half < 2; ++half)
            for (int level = 0; level <= levels; ++level) {
                uint8_t byte = 0;
                for (int bit = 0; bit < 8; ++bit)
                    if (threshold[y * period + half * 8 + bit] < level)
                        byte |= static_cast<uint8_t>(0x80 >> bit);
                pattern[(size_t(y) * 2 + half) * (levels + 1) + level] = byte;
            }

    Page page;
    page.bits.resize(page.bytes_per_line * page.height);
    const uint64_t span = uint64_t(page.width) + page.height;
    for (uint32_t y = 0; y < page.height; ++y) {
        uint8_t* line = page.bits.data() + y * page.bytes_per_line;
        const uint8_t* row = &pattern[size_t(y % period) * 2 * (levels + 1)];
        for (size_t j = 0; j < page.bytes_per_line; ++j) {
            int level = static_cast<int>((uint64_t(j * 8) + y) * levels / span);
            line[j] = row[(j & 1) * (levels + 1) + level];
        }
        if (page.width % 8)
            line[page.bytes_per_line - 1] &= static_cast<uint8_t>(0xFF00 >> (page.width % 8));
    }
    // Text: every 2000 lines a white band of 600 lines with lines of bars 80 pixels high.
    std::mt19937 rng(42);
    for (uint32_t band = 500; band + 600 < page.height; band += 2000) {
        for (uint32_t y = band; y < band + 600; ++y)
            std::memset(page.bits.data() + y * page.bytes_per_line + 150, 0, page.bytes_per_line - 300);
        for (uint32_t top = band + 40; top + 80 < band + 600; top += 130) {
            uint32_t x = 1400;
            while (x + 400 < page.width - 1400) {
                uint32_t w = 20 + rng() % 160;
                uint32_t h = 40 + rng() % 41;
                for (uint32_t y = top + 80 - h; y < top + 80; ++y)
                    for (uint32_t px = x; px < x + w; ++px)
                        page.bits[y * page.bytes_per_line + px / 8] |= static_cast<uint8_t>(0x80 >> (px % 8));
                x += w + 15 + (rng() % 8 == 0 ? 60 : 0);
            }
        }
    }
    return page;
}

const Page& a4_page()
{
    static const Page page = make_a4_page();
    return page;
}

// A callback block that appends what it is given to a vector.
size_t append_write(const void* buffer, size_t size, size_t count, void* handle)
{
    auto* out = static_cast<std::vector<uint8_t>*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    out->insert(out->end(), bytes, bytes + size * count);
    return count;
}

std::vector<uint8_t> encode_ours(const Page& page)
{
    std::vector<uint8_t> out;
    out.reserve(32 << 20);
    callback_block* cb = make_unix_callback_block();
    cb->handle = &out;
    cb->write = append_write;
    jbig_data* encoder = Jbig_Open_Output_Callback(cb, page.width, page.height, LINES_PER_STRIPE);
    Jbig_Encode(encoder, static_cast<int>(page.height), page.bits.data(), static_cast<int>(page.bytes_per_line));
    Jbig_Close_Output(encoder);
    dispose_callback_block(cb);
    return out;
}

std::vector<uint8_t> encode_jbigkit(const Page& page)
{
    std::vector<uint8_t> out;
    out.reserve(32 << 20);
    unsigned char* planes[1] = {const_cast<unsigned char*>(page.bits.data())};
    jbg_enc_state state;
    jbg_enc_init(
        &state, page.width, page.height, 1, planes,
        [](unsigned char* start, size_t length, void* file) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(file);
            bytes->insert(bytes->end(), start, start + length);
        },
        &out);
    jbg_enc_options(&state, 0, 0, LINES_PER_STRIPE, 0, 0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    return out;
}

const std::vector<uint8_t>& a4_bie()
{
    static const std::vector<uint8_t> bie = encode_ours(a4_page());
    return bie;
}

void set_counters(benchmark::State& state, size_t coded)
{
    const Page& page = a4_page();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.bits.size()));
    state.counters["Mpixel/s"] = benchmark::Counter(double(page.width) * page.height * 1e-6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["coded_bytes"] = double(coded);
}

void BM_JbigEncode_Ours(benchmark::State& state)
{
    const Page& page = a4_page();
    size_t coded = 0;
    for (auto _ : state)
        coded = encode_ours(page).size();
    set_counters(state, coded);
}

void BM_JbigEncode_Jbigkit(benchmark::State& state)
{
    const Page& page = a4_page();
    size_t coded = 0;
    for (auto _ : state)
        coded = encode_jbigkit(page).size();
    set_counters(state, coded);
}

void BM_JbigDecode_Ours_Mapped(benchmark::State& state)
{
    const Page& page = a4_page();
    const std::vector<uint8_t>& bie = a4_bie();
    std::vector<uint8_t> out(page.bits.size());
    for (auto _ : state) {
        jbig_data* decoder = Jbig_Open_Input_MMapped(bie.data(), bie.size());
        int lines = Jbig_Decode(decoder, static_cast<int>(page.height), out.data(), static_cast<int>(page.bytes_per_line));
        Jbig_Close_Input(decoder);
        if (lines != static_cast<int>(page.height) || out != page.bits)
            state.SkipWithError("decoded page differs");
    }
    set_counters(state, bie.size());
}

// Through a callback block over memory, in 4096-byte reads.
struct MemoryReader {
    const std::vector<uint8_t>* data;
    size_t position = 0;
};

void BM_JbigDecode_Ours_Callback(benchmark::State& state)
{
    const Page& page = a4_page();
    const std::vector<uint8_t>& bie = a4_bie();
    std::vector<uint8_t> out(page.bits.size());
    for (auto _ : state) {
        MemoryReader reader{&bie};
        callback_block* cb = make_unix_callback_block();
        cb->handle = &reader;
        cb->read = [](void* buffer, size_t size, size_t count, void* handle) -> size_t {
            auto* r = static_cast<MemoryReader*>(handle);
            size_t n = std::min(size * count, r->data->size() - r->position);
            std::memcpy(buffer, r->data->data() + r->position, n);
            r->position += n;
            return n / size;
        };
        cb->seek = [](void* handle, long offset, int whence) -> int {
            auto* r = static_cast<MemoryReader*>(handle);
            long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? long(r->position) : long(r->data->size());
            r->position = size_t(base + offset);
            return 0;
        };
        cb->tell = [](void* handle) -> long { return long(static_cast<MemoryReader*>(handle)->position); };
        jbig_data* decoder = Jbig_Open_Input_Callback(cb);
        int lines = Jbig_Decode(decoder, static_cast<int>(page.height), out.data(), static_cast<int>(page.bytes_per_line));
        Jbig_Close_Input(decoder);
        dispose_callback_block(cb);
        if (lines != static_cast<int>(page.height))
            state.SkipWithError("decoding failed");
    }
    set_counters(state, bie.size());
}

void BM_JbigDecode_Jbigkit(benchmark::State& state)
{
    const Page& page = a4_page();
    std::vector<uint8_t> bie = a4_bie();
    for (auto _ : state) {
        jbg_dec_state decoder;
        jbg_dec_init(&decoder);
        size_t used = 0;
        int result = jbg_dec_in(&decoder, bie.data(), bie.size(), &used);
        bool same = result == JBG_EOK &&
                    std::memcmp(jbg_dec_getimage(&decoder, 0), page.bits.data(), page.bits.size()) == 0;
        jbg_dec_free(&decoder);
        if (!same)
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
