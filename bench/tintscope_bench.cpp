// The separation preview on four 1-bit plates of an A4 2400 dpi page (G4 strips of 128
// lines, as the page store writes them): the composite of a 1920 x 1080 detail from bands
// already read, drawn onto the screen, beside a plain composite of the same decoded rows
// through a 16-colour table and a memcpy of the detail's pixels in the same run; and a full
// scroll of the detail down the page, bands read from the files. The screen is an offscreen
// one of 1920 x 1080, so each reader keeps the bands of 1080 lines plus one. The peak
// resident memory of a full scroll is reported for A4 and for four times A4, with what
// the open document holds at its end: anonymous memory, and the pages of the plates the
// readers map (the page cache's, given back under pressure).
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <QGuiApplication>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tintscope/scope_doc.h"

namespace {

namespace fs = std::filesystem;
using namespace vq::tintscope;

constexpr int kA4Width = 19843;
constexpr int kA4Height = 28063;
constexpr int kDetailWidth = 1920;
constexpr int kDetailHeight = 1080;
const char* const kColors[] = {"Black", "Cyan", "Magenta", "Yellow"};

// A screened plate: dots of a 16-pixel cell growing across the page, shifted per layer.
void WritePlate(const fs::path& path, int width, int height, int layer)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX4));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(128));
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 2400.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 2400.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "Veltrane bench");
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, kColors[layer]);
    TIFFSetField(tif, TIFFTAG_PAGENAME, "1. Bench");
    std::vector<uint8_t> row((size_t(width) + 7) / 8);
    for (int y = 0; y < height; ++y) {
        std::memset(row.data(), 0, row.size());
        const int cy = (y + 4 * layer) % 16 - 8;
        for (int x = 0; x < width; ++x) {
            const int cx = (x + 5 * layer) % 16 - 8;
            const int radius = 1 + 7 * x / width + 4 * y / height;  // a vignette of dot sizes
            if (cx * cx + cy * cy < radius * radius)
                row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        }
        TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
}

struct Plates {
    fs::path folder;
    std::string list;
    int width, height;
};

const Plates& PlatesOf(int scale)
{
    static Plates a4{}, big{};
    Plates& p = scale == 1 ? a4 : big;
    if (p.list.empty()) {
        char pattern[] = "/tmp/tintscope-bench-XXXXXX";
        if (!mkdtemp(pattern))
            std::abort();
        p.folder = pattern;
        p.width = kA4Width * scale;
        p.height = kA4Height * scale;
        for (int layer = 0; layer < 4; ++layer) {
            const fs::path file = p.folder / ("plate" + std::to_string(layer) + ".tif");
            WritePlate(file, p.width, p.height, layer);
            if (layer)
                p.list += ';';
            p.list += file.string();
        }
        std::atexit([] {
            std::error_code ec;
            for (const Plates* q : {&a4, &big})
                if (!q->folder.empty())
                    fs::remove_all(q->folder, ec);
        });
    }
    return p;
}

long StatusKib(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}

const QRect kDetail((kA4Width - kDetailWidth) / 2, (kA4Height - kDetailHeight) / 2, kDetailWidth, kDetailHeight);

void BM_CompositeDetail(benchmark::State& state)
{
    CScopeDoc doc;
    if (!doc.OpenByFileLayer(PlatesOf(1).list, "K;C;M;Y"))
        state.SkipWithError("plates do not open");
    QImage device(kDetailWidth, kDetailHeight, QImage::Format_RGB32);
    const QRect dst(0, 0, kDetailWidth, kDetailHeight);
    doc.Detail1().Draw(device, kDetail, dst, false);  // the bands of the detail, read once
    for (auto _ : state) {
        doc.Detail1().DropCache();
        doc.Detail1().Draw(device, kDetail, dst, false);
        benchmark::DoNotOptimize(device.constBits());
    }
    state.SetItemsProcessed(state.iterations() * kDetailWidth * kDetailHeight);
    state.counters["bands_a_layer"] = doc.Detail1().Reader(0)->CacheSlots();
    state.counters["band_reads"] = doc.Detail1().Reader(0)->BandReads();
}
BENCHMARK(BM_CompositeDetail)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// What a competent plain composite does with the same decoded rows: per pixel, the four
// layers' bits make an index into a 16-colour table.
void BM_CompositeDetailPlain(benchmark::State& state)
{
    CScopeDoc doc;
    if (!doc.OpenByFileLayer(PlatesOf(1).list, "K;C;M;Y"))
        state.SkipWithError("plates do not open");
    CLayerComposer& c = doc.Detail1();
    QImage device(kDetailWidth, kDetailHeight, QImage::Format_RGB32);
    c.Draw(device, kDetail, QRect(0, 0, kDetailWidth, kDetailHeight), false);  // the same bands, read once
    std::array<QRgb, 16> table{};
    for (unsigned mask = 0; mask < 16; ++mask) {
        uint64_t sum = 0;
        for (int slot = 0; slot < 4; ++slot)
            if (mask & (1u << slot))
                sum += doc.Inks().Scaled(slot, 255);
        table[mask] = 0xFF000000u | InkToRgb(sum);
    }
    std::vector<QRgb> out(size_t(kDetailWidth) * kDetailHeight);
    for (auto _ : state) {
        for (int y = 0; y < kDetailHeight; ++y) {
            const uint8_t* rows[4];
            for (int slot = 0; slot < 4; ++slot) {
                CLayerReader* r = c.Reader(slot);
                r->SetRowRect({0, kDetail.top() + y, r->Width(), kDetail.top() + y + 1});
                rows[slot] = r->RowPlane(0);
            }
            QRgb* line = out.data() + size_t(y) * kDetailWidth;
            for (int x = 0; x < kDetailWidth; ++x) {
                const int sx = kDetail.left() + x;
                const unsigned shift = 7 - unsigned(sx & 7);
                unsigned mask = 0;
                for (int slot = 0; slot < 4; ++slot)
                    mask |= ((rows[slot][sx >> 3] >> shift) & 1u) << slot;
                line[x] = table[mask];
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    for (int slot = 0; slot < 4; ++slot)
        c.Reader(slot)->ResetRow();
    state.SetItemsProcessed(state.iterations() * kDetailWidth * kDetailHeight);
}
BENCHMARK(BM_CompositeDetailPlain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_MemcpyDetail(benchmark::State& state)
{
    std::vector<uint8_t> from(size_t(kDetailWidth) * kDetailHeight * 4, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kDetailWidth * kDetailHeight);
}
BENCHMARK(BM_MemcpyDetail)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The detail from the top of the page to its bottom, a quarter of its height a step: each
// step renders the rows it has not shown, reading their bands from the files. The
// argument is the scale of the page (1: A4, 2: four times A4).
void BM_FullScroll(benchmark::State& state)
{
    const Plates& plates = PlatesOf(int(state.range(0)));
    QImage device(kDetailWidth, kDetailHeight, QImage::Format_RGB32);
    const QRect dst(0, 0, kDetailWidth, kDetailHeight);
    const long before = StatusKib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from here
    int steps = 0;
    long anon = 0, file = 0;
    for (auto _ : state) {
        CScopeDoc doc;
        if (!doc.OpenByFileLayer(plates.list, "K;C;M;Y")) {
            state.SkipWithError("plates do not open");
            break;
        }
        const int left = (plates.width - kDetailWidth) / 2;
        for (int top = 0; top + kDetailHeight <= plates.height; top += kDetailHeight / 4, ++steps)
            doc.Detail1().Draw(device, QRect(left, top, kDetailWidth, kDetailHeight), dst, false);
        benchmark::DoNotOptimize(device.constBits());
        // What the open document holds: its own memory, and the plates' mapped pages.
        anon = StatusKib("RssAnon");
        file = StatusKib("RssFile");
    }
    state.counters["anon_MiB"] = double(anon) / 1024;
    state.counters["mapped_file_MiB"] = double(file) / 1024;
    state.counters["steps"] = benchmark::Counter(double(steps), benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_MiB"] = double(StatusKib("VmHWM")) / 1024;
    state.counters["rise_MiB"] = double(StatusKib("VmHWM") - before) / 1024;
}
BENCHMARK(BM_FullScroll)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    // An offscreen screen of 1920 x 1080: the readers size their band caches from it.
    const fs::path config = fs::temp_directory_path() / ("tintscope-bench-screen-" + std::to_string(getpid()) + ".json");
    std::ofstream(config) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                             R"( "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}]})";
    const std::string platform = "offscreen:configfile=" + config.string();
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove(config, ec);
    return 0;
}
