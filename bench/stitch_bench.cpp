// DoubleUp of an A4 2400 dpi G4 TIFF page (the prepress page) into a G4 TIFF through the
// stitcher (strips read, merged and written on three threads), beside the same work done
// serially in the same run: the page decoded twice, merged into one double-height bitmap,
// encoded once. Counters: MB/s of output raster, and for the stitcher the peak of resident
// memory the job added (VmHWM reset before it) beside its strip budget.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "dib.h"
#include "global_memory.h"
#include "image_file.h"
#include "quiltmaker/merge_job.h"
#include "quiltmaker/stitch_command.h"
#include "support/prepress_page.h"
#include "tiff_image_file.h"

namespace {

namespace fs = std::filesystem;
using vq::quiltmaker::CMergeJob;

struct DibFree {
    void operator()(void* dib) const { vq::rasterkit::global_free(dib); }
};
using DibPtr = std::unique_ptr<void, DibFree>;

const fs::path& folder()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("vq-stitch-bench-" + std::to_string(::getpid()));
        fs::create_directories(d);
        ::setenv("VQ_REGISTRY", (d / "registry.db").c_str(), 0);
        ::setenv("TMPDIR", d.c_str(), 1);
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("vq-stitch-bench-" + std::to_string(::getpid()))); });
        return d;
    }();
    return dir;
}

// The prepress page as a G4 TIFF file, written once.
const std::string& page_file()
{
    static const std::string path = [] {
        const auto& page = vq::bench::prepress_page();
        int error = 0;
        DibPtr dib(qzCreateMonoImage(page.width, page.height, &error, 1));
        const size_t stride = static_cast<size_t>(page.width + 31) / 32 * 4;
        uint8_t* bits = qzGetDibBitsAddr(dib.get());
        for (int y = 0; y < page.height; ++y) {
            uint8_t* row = bits + static_cast<size_t>(page.height - 1 - y) * stride;
            const uint8_t* in = page.row(y);
            for (size_t i = 0; i < static_cast<size_t>(page.stride) && i < stride; ++i)
                row[i] = static_cast<uint8_t>(~in[i]);  // the DIB keeps 1 for white
        }
        qzSetDibRes(dib.get(), 2400, 2400);
        const std::string p = (folder() / "page.tif").string();
        QzTiffImage tiff;
        if (tiff.WriteImageFile(p.c_str(), dib.get(), 4, nullptr) == 0)
            std::abort();
        return p;
    }();
    return path;
}

long status_kib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

void BM_StitchDoubleUp(benchmark::State& state)
{
    const std::string command = "<stitch Operation=\"DoubleUp\"><Component Path=\"" + page_file() +
                                "\"/><Component/><Result Path=\"" + (folder() / "out.tif").string() + "\"/></stitch>";
    long peak_growth = 0;
    int32_t lines = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to what is resident now
        const long before = status_kib("VmRSS:");
        CMergeJob job;
        std::string message;
        if (!vq::quiltmaker::InterpretStitchCommand(command, job, message) || job.Run(nullptr, nullptr) != 0) {
            state.SkipWithError(("stitch failed: " + message + job.GetError()).c_str());
            return;
        }
        lines = job.LinesPerStrip();
        peak_growth = std::max(peak_growth, status_kib("VmHWM:") - before);
    }
    const auto& page = vq::bench::prepress_page();
    const double bytes = static_cast<double>(page.stride) * page.height * 2;
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_growth_MiB"] = static_cast<double>(peak_growth) / 1024.0;
    state.counters["strip_buffers_MiB"] =
        static_cast<double>(lines) * static_cast<double>((page.width + 31) / 32 * 4) * 6 / (1 << 20);
}

void BM_SerialDoubleUp(benchmark::State& state)
{
    const std::string out = (folder() / "serial.tif").string();
    for (auto _ : state) {
        DibPtr first;
        DibPtr second;
        for (DibPtr* slot : {&first, &second}) {
            QzImageFile* image = GetQzImageFile(page_file().c_str());
            slot->reset(image ? image->ReadImage(nullptr, nullptr, nullptr) : nullptr);
            FreeQzImage(image);
        }
        if (!first || !second) {
            state.SkipWithError("decode failed");
            return;
        }
        const int32_t w = qzGetDibWidth(first.get());
        const int32_t h = std::abs(qzGetDibHeight(first.get()));
        int error = 0;
        DibPtr both(qzCreateMonoImage(w, h * 2, &error, 1));
        qzFillImage(both.get(), 0xFFFFFFFFu);
        qzMerge(first.get(), both.get(), QZMERGE_AND, 0, 0);
        qzMerge(second.get(), both.get(), QZMERGE_AND, 0, h);
        QzTiffImage tiff;
        if (tiff.WriteImageFile(out.c_str(), both.get(), 4, nullptr) == 0) {
            state.SkipWithError("encode failed");
            return;
        }
    }
    const auto& page = vq::bench::prepress_page();
    const double bytes = static_cast<double>(page.stride) * page.height * 2;
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_SerialDoubleUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StitchDoubleUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
