// DoubleUp of an A4 2400 dpi G4 TIFF page (the prepress page) into a G4 TIFF through the
// stitcher (strips read, merged and written on three threads), beside a plain single-thread
// libtiff merge in the same run: scanlines in, scanlines out, in strips of as many rows as the
// stitcher's (libtiff's default of a few rows makes a file half as large again). Counters: MB/s of output raster, and for the stitcher the peak of resident
// memory the job added (VmHWM reset before it) beside its strip budget.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

std::string double_up_command()
{
    return "<stitch Operation=\"DoubleUp\"><Component Path=\"" + page_file() + "\"/><Component/><Result Path=\"" +
           (folder() / "out.tif").string() + "\"/></stitch>";
}

// The rows per strip the stitcher writes this page with (it plans them from the memory
// free), learnt from one DoubleUp before the clocks start; 0 when it fails.
uint32_t stitcher_rows_per_strip()
{
    static const uint32_t rows = [] {
        CMergeJob job;
        std::string message;
        if (!vq::quiltmaker::InterpretStitchCommand(double_up_command(), job, message) || job.Run(nullptr, nullptr) != 0)
            return 0u;
        TIFF* out = TIFFOpen((folder() / "out.tif").c_str(), "r");
        uint32_t n = 0;
        if (out) {
            TIFFGetField(out, TIFFTAG_ROWSPERSTRIP, &n);
            TIFFClose(out);
        }
        return n;
    }();
    return rows;
}

void BM_StitchDoubleUp(benchmark::State& state)
{
    const std::string command = double_up_command();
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
    state.counters["file_MB"] = static_cast<double>(fs::file_size(folder() / "out.tif")) / 1e6;
    state.counters["strip_buffers_MiB"] =
        static_cast<double>(lines) * static_cast<double>((page.width + 31) / 32 * 4) * 6 / (1 << 20);
}

// What a plain single-thread merge with libtiff does for the same output: the page's
// scanlines read twice, one after the other, each written as it is read into a G4 file
// of double height in the stitcher's strips.
void BM_PlainLibtiffDoubleUp(benchmark::State& state)
{
    const std::string out = (folder() / "plain.tif").string();
    const uint32_t rowsPerStrip = stitcher_rows_per_strip();
    if (rowsPerStrip == 0) {
        state.SkipWithError("the stitcher's strips are unknown");
        return;
    }
    for (auto _ : state) {
        TIFF* in = TIFFOpen(page_file().c_str(), "r");
        TIFF* to = TIFFOpen(out.c_str(), "w");
        if (!in || !to) {
            state.SkipWithError("open failed");
            return;
        }
        uint32_t w = 0, h = 0;
        uint16_t photometric = 0;
        float xres = 0, yres = 0;
        TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(in, TIFFTAG_XRESOLUTION, &xres);
        TIFFGetField(in, TIFFTAG_YRESOLUTION, &yres);
        TIFFSetField(to, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(to, TIFFTAG_IMAGELENGTH, 2 * h);
        TIFFSetField(to, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(to, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(to, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(to, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(to, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(to, TIFFTAG_XRESOLUTION, xres);
        TIFFSetField(to, TIFFTAG_YRESOLUTION, yres);
        TIFFSetField(to, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(in)));
        bool ok = true;
        for (uint32_t copy = 0; copy < 2 && ok; ++copy)
            for (uint32_t y = 0; y < h && ok; ++y)
                ok = TIFFReadScanline(in, line.data(), y, 0) >= 0 &&
                     TIFFWriteScanline(to, line.data(), copy * h + y, 0) >= 0;
        TIFFClose(in);
        TIFFClose(to);
        if (!ok) {
            state.SkipWithError("merge failed");
            return;
        }
    }
    const auto& page = vq::bench::prepress_page();
    const double bytes = static_cast<double>(page.stride) * page.height * 2;
    state.counters["MB_per_s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / 1e6;
}

BENCHMARK(BM_PlainLibtiffDoubleUp)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK(BM_StitchDoubleUp)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
