// The card output pump: an A4 page at 2400 dpi with side margins through OutputIdle onto
// the simulated card (raster counted, not kept), beside a plain move of the same lines out
// of the same ring of bands.
#include "devaccess/cardport/card_state.h"
#include "devaccess/cardport/cardport.h"
#include "devaccess/sim/sim_devices.h"
#include "platform/device.h"
#include "platform/registry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace d = vq::devaccess;

namespace {

constexpr int32_t kWidth = 19843;  // 8.27 x 11.69 inches at 2400 dpi
constexpr int32_t kHeight = 28063;
constexpr int32_t kDataWidth = (kWidth + 31) / 32 * 32;
constexpr int32_t kMargin = 480;  // a fifth of an inch each side
constexpr int32_t kLinesPerBand = 256;
constexpr int32_t kBands = 8;

void log_nothing(const char*) {}

struct Setup {
    std::filesystem::path dir;
    Setup()
    {
        char name[] = "/tmp/vq-bench-card-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        dir = name;
        ::setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", dir.c_str(), 1);
        vq::platform::RegKey key;
        vq::platform::reg_create_key(vq::platform::HKEY_LOCAL_MACHINE, vq::platform::DEVICES_KEY,
                                     vq::platform::KEY_ALL_ACCESS, &key);
        vq::platform::reg_set_value(key, "Backend", vq::platform::REG_SZ, "sim", 4);
        vq::platform::reg_close_key(key);
        vq::devsim::SimCard::set_discard(true);
        InitDll32("cardport.so", log_nothing, 0);
    }
    ~Setup()
    {
        UnloadDll32();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

void BM_CardPump(benchmark::State& state)
{
    setup();
    const size_t row = kDataWidth / 8;
    std::vector<std::vector<uint8_t>> bands(kBands, std::vector<uint8_t>(row * kLinesPerBand, 0x5A));
    std::vector<void*> table;
    for (auto& b : bands)
        table.push_back(b.data());
    vq::plugin::PageRecord record{};
    record.ImageWidth = kWidth;
    record.ImageHeight = kHeight;
    record.DataWidth = kDataWidth;
    d::PageImageParams pp{};
    pp.leftMargin = pp.rightMargin = kMargin;
    pp.printWidth = kDataWidth;
    pp.printHeight = kHeight;
    pp.pw = kDataWidth + 2 * kMargin;
    pp.ph = kHeight;
    pp.paramsVersion = d::PARAMS_VERSION;
    pp.maxMarginBuffer = d::DEFAULT_MAX_MARGIN_BUFFER;
    BoardEntry board{};
    board.boardWord = d::BOARD_PCI;
    if (NX5Open(nullptr, &board) != 0) {
        state.SkipWithError("the simulated card does not open");
        return;
    }
    auto card = vq::devsim::card_for_unit("BirchmontSB0");
    const uint64_t expected = uint64_t(pp.pw / 8) * uint64_t(kHeight);
    const uint8_t start[2] = {0xF0, 0}, end[2] = {0xF1, 0};
    for (auto _ : state) {
        SendNX5Command(5, start);
        vq::plugin::PluginContext ctx{};
        ctx.bandCount = kBands;
        ctx.bandTable = table.data();
        ctx.linesPerBand = kLinesPerBand;
        ctx.pageRecord = &record;
        d::PageImageParams params = pp;
        if (DriverStartPage(&ctx, &params) != 0) {
            state.SkipWithError("DriverStartPage failed");
            break;
        }
        int32_t delivered = 0;
        // Driven as the framework drives it: OutputIdle until the pump has nothing pending.
        do {
            // The bands stay filled: the pump's own work is what is measured.
            while (ctx.linesDelivered < kHeight &&
                   (delivered < kBands || ctx.linesConsumed >= (delivered - kBands + 1) * kLinesPerBand)) {
                ctx.linesDelivered += std::min(kLinesPerBand, kHeight - ctx.linesDelivered);
                ++delivered;
            }
            uint32_t bits = 0;
            if (OutputIdle(&ctx, &bits) != 0) {
                state.SkipWithError("OutputIdle failed");
                break;
            }
        } while (OutputPending(&ctx) > 0);
        SendNX5Command(5, end);
        // The card takes whole 8-byte units: the last one is padded.
        if (card->bytes_received() != (expected + 7) / 8 * 8) {
            state.SkipWithError("the card did not receive the page");
            break;
        }
    }
    NX5Close(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(expected));
}
BENCHMARK(BM_CardPump)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// What a plain pump does with the same ring: each line moved from its band, between its
// margins, into an output band of the card's line width that is handed on and reused.
void BM_InRingMove(benchmark::State& state)
{
    const size_t row = kDataWidth / 8, margin = kMargin / 8, line = row + 2 * margin;
    std::vector<std::vector<uint8_t>> bands(kBands, std::vector<uint8_t>(row * kLinesPerBand, 0x5A));
    std::vector<uint8_t> out(line * kLinesPerBand);
    for (auto _ : state) {
        for (int32_t y = 0; y < kHeight; ++y) {
            const uint8_t* from = bands[size_t(y / kLinesPerBand % kBands)].data() + size_t(y % kLinesPerBand) * row;
            uint8_t* to = out.data() + size_t(y % kLinesPerBand) * line;
            std::memset(to, 0, margin);
            std::memcpy(to + margin, from, row);
            std::memset(to + margin + row, 0, margin);
            if (y % kLinesPerBand == kLinesPerBand - 1)
                benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line * kHeight));
}
BENCHMARK(BM_InRingMove)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
