// oriel's band writer on an A4 2400 dpi page: the page's lines in the harness's ring (host-
// order words), written band by band through WriteOutputBands into its output file with the
// zone coverage counted on the way, beside memcpy of the raster in the same run. Counters:
//   of_memcpy  the page's bytes per second through the writer as a share of memcpy's over the
//              same raster (floor 0.25, aim 0.5);
//   page_ms    the writer's time per page (header and file creation included, the close and
//              its flush to disk not);
//   write_of_memcpy  a plain write() of the raster's bytes, band by band, into a new file in
//              the same folder, as a share of memcpy: the file system's own ceiling;
//   of_write   the writer's rate as a share of that plain write.
// The file goes to /dev/shm where there is one, so that the disk's own speed stays out.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "plugins/devices/oriel/oriel_output.h"
#include "support/prepress_page.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::oriel;
using Clock = std::chrono::steady_clock;

constexpr int32_t LINES_PER_BAND = 256;
constexpr int32_t DPI = 2400;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path ScratchFolder()
{
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string name = (base / "vq-oriel-bench-XXXXXX").string();
    if (!::mkdtemp(name.data()))
        std::abort();
    return name;
}

void WriteOutputBandsPage(benchmark::State& state)
{
    const auto& page = vq::bench::prepress_page();
    const int32_t width = (page.width + 31) / 32 * 32;
    const size_t stride = static_cast<size_t>(width) / 8;
    const size_t rasterBytes = stride * static_cast<size_t>(page.height);
    // The ring as the harness fills it: every band of the page at once, words in host order.
    std::vector<uint8_t> raster(rasterBytes, 0);
    for (int y = 0; y < page.height; ++y)
        std::memcpy(raster.data() + stride * static_cast<size_t>(y), page.row(y),
                    std::min(stride, static_cast<size_t>(page.stride)));
    for (size_t i = 0; i + 4 <= raster.size(); i += 4) {
        uint32_t word;
        std::memcpy(&word, raster.data() + i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(raster.data() + i, &word, 4);
    }
    const int32_t bandCount = (page.height + LINES_PER_BAND - 1) / LINES_PER_BAND;
    std::vector<void*> bands(static_cast<size_t>(bandCount));
    for (int32_t b = 0; b < bandCount; ++b)
        bands[static_cast<size_t>(b)] = raster.data() + stride * static_cast<size_t>(b) * LINES_PER_BAND;

    vq::plugin::PageRecord record{};
    record.DataWidth = width;
    record.ImageWidth = page.width;
    record.ImageHeight = page.height;
    record.XResolution = DPI;
    record.YResolution = DPI;
    const ZoneGeometry zones = ZonesFor(0, 8, DPI, DPI);
    const fs::path folder = ScratchFolder();

    std::vector<uint8_t> copy(rasterBytes);
    double memcpySeconds = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        std::memcpy(copy.data(), raster.data(), rasterBytes);
        benchmark::DoNotOptimize(copy.data());
        memcpySeconds = std::min(memcpySeconds, SecondsSince(start));
    }

    // The same bytes written as they stand, in the writer's band-sized pieces.
    double writeSeconds = 1e9;
    const size_t bandBytes = stride * LINES_PER_BAND;
    for (int i = 0; i < 3; ++i) {
        const fs::path file = folder / "plain.BLK";
        const auto start = Clock::now();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        bool written = fd >= 0;
        for (size_t at = 0; written && at < rasterBytes; at += bandBytes) {
            const size_t n = std::min(bandBytes, rasterBytes - at);
            written = ::write(fd, copy.data() + at, n) == static_cast<ssize_t>(n);
        }
        writeSeconds = std::min(writeSeconds, SecondsSince(start));
        if (fd >= 0)
            ::close(fd);
        fs::remove(file);
        if (!written) {
            state.SkipWithError("cannot write the plain file");
            return;
        }
    }

    double pageSeconds = 0;
    int pages = 0;
    for (auto _ : state) {
        vq::devaccess::PageImageParams params{};
        params.printWidth = width;
        params.printHeight = page.height;
        vq::plugin::PluginContext context{};
        context.bandTable = bands.data();
        context.bandCount = bandCount;
        context.linesPerBand = LINES_PER_BAND;
        OutputPage output;
        const fs::path file = folder / "page.BLK";
        const auto start = Clock::now();
        if (output.Open(file.string(), record, &params, LINES_PER_BAND, zones) != 0) {
            state.SkipWithError("cannot open the output file");
            break;
        }
        while (context.linesDelivered < page.height) {
            context.linesDelivered = std::min(context.linesDelivered + LINES_PER_BAND, page.height);
            if (output.WriteBands(&context) != 0) {
                state.SkipWithError("write failed");
                break;
            }
        }
        pageSeconds += SecondsSince(start);
        ++pages;
        state.PauseTiming();
        std::array<float, MAX_ZONES> coverage{};
        output.Close(&coverage);
        benchmark::DoNotOptimize(coverage.data());
        fs::remove(file);
        state.ResumeTiming();
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (pages > 0) {
        const double perPage = pageSeconds / pages;
        state.counters["page_ms"] = perPage * 1000.0;
        state.counters["of_memcpy"] = memcpySeconds / perPage;
        state.counters["write_of_memcpy"] = memcpySeconds / writeSeconds;
        state.counters["of_write"] = writeSeconds / perPage;
    }
    state.SetBytesProcessed(static_cast<int64_t>(rasterBytes) * pages);
}

BENCHMARK(WriteOutputBandsPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
