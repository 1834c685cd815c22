// The SCSI output pump: an A4 page at 2400 dpi through queued OutputIdle (words swapped to
// the recorder's byte order and negated) into the simulated SCSI recorder, which counts the
// raster without keeping it, beside memcpy of the same bytes.
#include "devaccess/cdbport/cdbport.h"
#include "devaccess/sim/sim_scsi.h"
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
// Rows are padded to whole 32-bit words: 19843 pixels take 621 words, so 19872 pixels or 2484
// bytes.
constexpr int32_t kDataWidth = (kWidth + 31) / 32 * 32;
constexpr int32_t kLinesPerBand = 256;
constexpr int32_t kBands = 8;

void log_nothing(const char*) {}

// Process-wide state around the simulated recorder: a scratch folder, a registry kept in it, and
// the loaded module. The order matters: the environment names the registry before the first
// registry call, and the backend is chosen there before InitDll32 runs.
struct Setup {
    std::filesystem::path dir;
    Setup()
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
        char name[] = "/tmp/vq-bench-scsi-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        dir = name;
        ::setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", dir.c_str(), 1);
        vq::platform::RegKey key;
        vq::platform::reg_create_key(vq::platform::HKEY_LOCAL_MACHINE, vq::platform::DEVICES_KEY,
                                     vq::platform::KEY_ALL_ACCESS, &key);
        // The length of 4 counts the terminating zero.
        vq::platform::reg_set_value(key, "Backend", vq::platform::REG_SZ, "sim", 4);
        vq::platform::reg_close_key(key);
        vq::devsim::SimScsiRecorder::set_discard(true);
        InitDll32("cdbport.so", log_nothing, 0);
    }
    ~Setup()
    {
        // The module goes first, while its folder still exists; the error_code overload keeps a
        // failed removal from throwing out of the destructor.
        UnloadDll32();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call, shared by both block sizes, and torn down at process exit.
Setup& setup()
{
    static Setup s;
    return s;
}

void BM_ScsiPump(benchmark::State& state)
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
    record.XResolution = record.YResolution = 2438;
    d::PageImageParams pp{};
    pp.printWidth = kDataWidth;
    pp.printHeight = kHeight;
    pp.pw = kDataWidth;
    pp.ph = kHeight;
    pp.paramsVersion = d::PARAMS_VERSION;
    pp.pluginNegate = 1;
    // The argument is in KiB: 64 gives blocks of 65536 bytes, 512 gives 524288.
    pp.scsiBlockSize = uint32_t(state.range(0)) * 1024;
    pp.scsiBlockCount = 4;
    vq::plugin::PluginContext ctx{};
    ctx.pluginSlot = &pp;
    ctx.pageRecord = &record;
    const uint64_t bytes = uint64_t(row) * uint64_t(kHeight);
    for (auto _ : state) {
        // Each page starts from a cleared context, so the delivered and consumed line counts begin
        // at zero again.
        ctx = vq::plugin::PluginContext{};
        ctx.pluginSlot = &pp;
        ctx.bandCount = kBands;
        ctx.bandTable = table.data();
        ctx.linesPerBand = kLinesPerBand;
        ctx.pageRecord = &record;
        d::PageImageParams params = pp;
        if (BIFOpen(&ctx) != 0 || IssueLineworkImageDetails(&ctx) != 0 || DriverStartPage(&ctx, &params) != 0) {
            state.SkipWithError("the simulated recorder does not take the page");
            break;
        }
        // Counts the bands handed over. The first eight go at once; after that a band waits until
        // the one eight places before it is consumed, because the table has only eight buffers.
        // The ninth needs (8 - 8 + 1) * 256 = 256 lines consumed, the tenth 512.
        int32_t delivered = 0;
        for (;;) {
            // The bands stay filled: the pump's own work is what is measured.
            while (ctx.linesDelivered < kHeight &&
                   (delivered < kBands || ctx.linesConsumed >= (delivered - kBands + 1) * kLinesPerBand)) {
                // The last band is short: 109 full bands cover 27904 of the 28063 lines and leave
                // 159.
                ctx.linesDelivered += std::min(kLinesPerBand, kHeight - ctx.linesDelivered);
                ++delivered;
            }
            uint32_t bits = 0;
            if (OutputIdle(&ctx, &bits) != 0) {
                state.SkipWithError("OutputIdle failed");
                break;
            }
            // Handing over the last line does not end the page; the loop goes on until nothing is
            // pending.
            if (OutputPending(&ctx) == 0)
                break;
        }
        BIFClose(&ctx);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ScsiPump)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_Memcpy(benchmark::State& state)
{
    const size_t bytes = size_t(kDataWidth / 8) * kHeight;
    // Both buffers are filled here, so the first touch of their pages stays out of the timed
    // copies.
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
