// The output side's main road: an A4 2400 dpi page stored as a fax page file, read back
// by the harness's reader and imaged through the halyard plug-in and cardport onto the
// simulated PCI card (raster counted, not filmed), beside memcpy of the page's raster in
// the same run. The pages are pages of one job. Counters:
//   raster_of_memcpy  the main figure, the raster's own transit: from the first lines the
//                     recorder reports imaged to the last, the lines moved in that window
//                     against memcpy (floor 0.2, aim 0.4);
//   of_memcpy         the whole page (StartOutput to the page's end) as a share of memcpy's
//                     throughput over the raster;
//   page_ms, raster_ms and outside_ms (= page - raster) per page.
// The simulated recorder is given no time to settle after Start Page ("StartPageSettle" 0
// in the plug-in's settings file); what stays outside the raster is the device set-up and
// end-of-page commands, one step per service call of the harness (10 ms apart while the
// ring is full or the page's data has ended).
// The null recorder hashes the raster in 32-bit words (RasterHash) for its log line:
// "hash_of_memcpy" is that hash alone over the raster, the most the harness-alone case
// can reach.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

#include "devaccess/sim/sim_card.h"
#include "harness/raster_hash.h"
#include "harness/page_file_factory.h"
#include "harness/plugin.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"
#include "page_files.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "test_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::harness;

class PageEnds : public CAPluginMonitor {
public:
    long OnError(uint16_t, const char*) override { return 0; }
    long OnLogMessage(const char*) override { return 0; }
    long OnUIMessage(const char*, int) override { return 0; }
    long OnEndPage(uint16_t status) override
    {
        lastStatus = status;
        ended.set();
        return 0;
    }
    long OnSelect(const char*, const char*, const char*) override { return 0; }
    long OnStartPage(const char*, const char*, unsigned long, const char*) override { return 0; }
    long OnProgress(const ImagingProgress* progress) override
    {
        // On the output thread; read once the page's end is signalled.
        if (!progress || progress->linesImaged <= 0)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (firstImagedLines < 0) {
            firstImagedLines = progress->linesImaged;
            firstImaged = now;
        }
        if (progress->linesImaged > lastImagedLines) {
            lastImagedLines = progress->linesImaged;
            lastImaged = now;
        }
        return 0;
    }
    long OnMediaEvent(const MediaEvent*) override { return 0; }
    long OnEndJob(uint16_t) override { return 0; }
    long OnDeselect() override { return 0; }
    long AddRef() override { return 1; }
    long Release() override { return 1; }

    void StartPage()
    {
        firstImagedLines = -1;
        lastImagedLines = 0;
        ended.reset();
    }

    uint16_t lastStatus = 0;
    vq::platform::Event ended{true, false};
    int32_t firstImagedLines = -1;
    int32_t lastImagedLines = 0;
    std::chrono::steady_clock::time_point firstImaged, lastImaged;
};

// The null recorder's hash of a raster.
uint64_t RecorderHash(const uint8_t* bytes, size_t n)
{
    RasterHash hash;
    hash.Add(bytes, n);
    return hash.Value();
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SetDevice(const char* name, const char* value)
{
    vq::platform::RegKey key;
    const std::string path = std::string(vq::platform::DEVICES_KEY) + "\\BirchmontSB0";
    vq::platform::reg_create_key(vq::platform::HKEY_LOCAL_MACHINE, path, vq::platform::KEY_ALL_ACCESS, &key);
    vq::platform::reg_set_value(key, name, vq::platform::REG_SZ, value, static_cast<uint32_t>(std::strlen(value) + 1));
    vq::platform::reg_close_key(key);
}

struct Road {
    fs::path dir;
    fs::path page[2];  // raw body, G4 body
    size_t rasterBytes = 0;
    int32_t height = 0;
    double memcpySeconds = 0;
    double hashSeconds = 0;

    Road()
    {
        char name[] = "/tmp/vq-bench-plugin-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        dir = name;
        ::setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", dir.c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", dir.c_str(), 1);
        SetDevice("Backend", "sim");
        SetDevice("Model", "halyard/Primesetter 74");
        vq::devsim::SimCard::set_discard(true);
        fs::current_path(dir);  // the plug-in's settings file and log
        std::ofstream(dir / "dorvane33.ini") << "[halyard]\nStartPageSettle=0\n";

        const auto a4 = vq::kz::testing::make_a4_2400dpi_page();
        for (int g4 = 0; g4 < 2; ++g4) {
            testing::FaxFileOptions fax;
            fax.compression = g4 ? 2000 : -1;
            page[g4] = dir / (g4 ? "a4-g4.fax" : "a4-raw.fax");
            testing::write_file(page[g4], testing::make_fax_file(a4, fax));
        }
        rasterBytes = static_cast<size_t>((a4.width + 31) / 32 * 4) * static_cast<size_t>(a4.height);
        height = a4.height;

        // memcpy of the raster, best of three, for the share; the recorder's hash, best of two.
        std::vector<uint8_t> from(rasterBytes, 0x5A), to(rasterBytes);
        memcpySeconds = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(to.data(), from.data(), rasterBytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
            memcpySeconds = std::min(memcpySeconds, SecondsSince(start));
        }
        hashSeconds = 1e9;
        for (int i = 0; i < 2; ++i) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(RecorderHash(from.data(), rasterBytes));
            hashSeconds = std::min(hashSeconds, SecondsSince(start));
        }
    }
    ~Road()
    {
        std::error_code ec;
        fs::current_path("/", ec);
        fs::remove_all(dir, ec);
    }
};

Road& road()
{
    static Road r;
    return r;
}

// Images the stored page (range 0: raw, 1: G4) as pages of one job on a plug-in's device type.
void ImagePages(benchmark::State& state, const char* pluginName, const char* type)
{
    Road& r = road();
    CAPluginHarness harness;
    if (!harness.Create(VQ_PLUGIN_FOLDER)) {
        state.SkipWithError("no plug-in folder");
        return;
    }
    CAPlugin* plugin = harness.GetPlugin(pluginName);
    // A module is known by its plug-in name; the null recorder's differs from its file's.
    for (PluginPosition at = harness.GetStartPluginPosition(); !plugin && at;) {
        std::string key;
        CAPlugin* candidate = nullptr;
        harness.GetNextPluginAssoc(at, key, candidate);
        if (candidate && fs::path(candidate->GetName()).stem() == pluginName)
            plugin = candidate;
    }
    if (!plugin) {
        state.SkipWithError("no such plug-in");
        return;
    }
    PageEnds ends;
    plugin->RegisterMonitor(&ends);
    CAPluginParams params = plugin->GetParams();
    {
        CAPluginDevice device;
        if (!device.Create(plugin, type, &params, nullptr) || !device.StartJob(1, nullptr, "bench", nullptr)) {
            state.SkipWithError("the device did not start");
            plugin->UnregisterMonitor(&ends);
            return;
        }
        double seconds = 0;
        double rasterSeconds = 0;
        double rasterShare = 0;  // of the raster moved inside the windows, summed over pages
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            auto reader = OpenPageFile(PAGE_FILE_FAX, r.page[state.range(0)].c_str());
            ends.StartPage();
            if (!reader || !device.StartOutput(reader.get(), nullptr, 0, 0)) {
                state.SkipWithError("the page did not start");
                break;
            }
            vq::platform::wait_for_single_object(ends.ended, vq::platform::INFINITE);
            while (device.IsBusy())
                std::this_thread::yield();
            seconds += SecondsSince(start);
            if (ends.lastStatus != 0 || ends.lastImagedLines < r.height) {
                state.SkipWithError("the page failed");
                break;
            }
            // The first report already counts the lines imaged before it: the window
            // holds only the lines after those.
            rasterSeconds += std::chrono::duration<double>(ends.lastImaged - ends.firstImaged).count();
            rasterShare += static_cast<double>(r.height - ends.firstImagedLines) / r.height;
        }
        device.EndJob(0, 1);
        device.Close();
        const auto pages = static_cast<double>(state.iterations());
        if (pages > 0 && seconds > 0) {
            state.counters["of_memcpy"] = r.memcpySeconds / (seconds / pages);
            state.counters["page_ms"] = 1e3 * seconds / pages;
            state.counters["raster_ms"] = 1e3 * rasterSeconds / pages;
            state.counters["outside_ms"] = 1e3 * (seconds - rasterSeconds) / pages;
            if (rasterSeconds > 0)
                state.counters["raster_of_memcpy"] = r.memcpySeconds * rasterShare / rasterSeconds;
        }
    }
    plugin->UnregisterMonitor(&ends);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.rasterBytes));
}

void BM_PluginOutput(benchmark::State& state)
{
    ImagePages(state, "halyard", "Primesetter 74");
}

// The harness alone: the same pages onto the null recorder, which takes each band at once.
void BM_HarnessAlone(benchmark::State& state)
{
    ImagePages(state, "nullrecorder", "Null Recorder");
    state.counters["hash_of_memcpy"] = road().memcpySeconds / road().hashSeconds;
}
BENCHMARK(BM_HarnessAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

// Argument 0: the page stored raw; 1: stored G4 (the reader decodes it on the way).
BENCHMARK(BM_PluginOutput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

void BM_Memcpy(benchmark::State& state)
{
    const size_t bytes = road().rasterBytes;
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
