// The page viewer's reduced view: the A4 2400 dpi page (1 bit) scaled band by band into the
// reduced bitmap at factors 8, 16 and 32, beside a plain popcount block count and a memcpy of the
// page in the same run; then the whole reduced view read from a G4 FAX file and a G4 TIFF, and
// the peak resident memory of the test driver for the A4 page and one of four times its area.
// Throughput is MB/s of the page's rows.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "leafscope/leafscope_doc.h"
#include "leafscope/page_images.h"
#include "leafscope/status_text.h"
#include "leafscope/reduce_page.h"
#include "leafscope/scaled_dibitmap.h"
#include "page_files.h"
#include "test_pages.h"
#include "tiff_peer.h"

namespace {

using vq::kz::testing::TestPage;

const TestPage& a4_page()
{
    static const TestPage page = vq::kz::testing::make_a4_2400dpi_page();
    return page;
}

int64_t page_bytes(const TestPage& page)
{
    return int64_t{page.stride} * page.height;
}

const std::filesystem::path& work_folder()
{
    static const std::filesystem::path folder = [] {
        char name[] = "/tmp/vq-leafscope-bench-XXXXXX";
        if (!::mkdtemp(name))
            std::abort();
        return std::filesystem::path(name);
    }();
    return folder;
}

std::string stored_file(const std::string& name, const TestPage& page, bool tiff)
{
    const auto path = work_folder() / name;  // an absolute name stays as it is
    if (!std::filesystem::exists(path)) {
        vq::harness::testing::FaxFileOptions o;
        o.compression = 2000;
        vq::harness::testing::write_file(path, tiff ? vq::kz::testing::tiff_g4_write_file(page)
                                                    : vq::harness::testing::make_fax_file(page, o));
    }
    return path.string();
}

// Peak resident memory of leafscope_reduce (beside this program) on a G4 FAX page, A4 and
// twice as wide and high: it should grow by the reduced bitmap only. Run first, while this
// process holds no page.
void BM_PeakMemory(benchmark::State& state)
{
    const int scale = static_cast<int>(state.range(0));
    const int width = vq::kz::testing::kA4Width2400 * (scale == 1 ? 1 : 2);
    const int height = vq::kz::testing::kA4Height2400 * (scale == 1 ? 1 : 2);
    const std::string path = (work_folder() / (scale == 1 ? "peak1.fax" : "peak4.fax")).string();
    // The page is made in a process of its own, so that this one stays small for the
    // measured child, which inherits its peak until it starts the driver.
    if (const pid_t maker = ::fork(); maker == 0) {
        stored_file(path, vq::kz::testing::make_halftone_page(width, height), false);
        ::_exit(0);
    } else {
        ::waitpid(maker, nullptr, 0);
    }
    const std::string driver = (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" /
                                "leafscope_reduce").string();
    const std::string out = (work_folder() / "peak.pgm").string();
    long peakKib = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(driver.c_str(), driver.c_str(), path.c_str(), "8", out.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            state.SkipWithError("leafscope_reduce failed");
        peakKib = usage.ru_maxrss;
    }
    state.counters["peak_kib"] = static_cast<double>(peakKib);
    state.counters["bitmap_kib"] = static_cast<double>((width / 8 + 3) / 4 * 4) * (height / 8) / 1024.0;
    state.SetLabel(scale == 1 ? "A4" : "4 x A4");
}
BENCHMARK(BM_PeakMemory)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ScaleBands(benchmark::State& state)
{
    const TestPage& page = a4_page();
    const int factor = static_cast<int>(state.range(0));
    constexpr int kBand = 256;
    for (auto _ : state) {
        vq::leafscope::CScaledDIBitmap bitmap(page.width, page.height, factor, 0);
        for (int y = 0; y < page.height; y += kBand)
            bitmap.ScaleRows(page.row(y), y, std::min(kBand, page.height - y), page.stride);
        benchmark::DoNotOptimize(bitmap.Image().constBits());
    }
    state.SetBytesProcessed(state.iterations() * page_bytes(page));
}
BENCHMARK(BM_ScaleBands)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The plain way a competent engineer counts the same blocks: each byte's black pixels
// through std::popcount into its block (factors of whole bytes).
void BM_PlainBlockCount(benchmark::State& state)
{
    const TestPage& page = a4_page();
    const int factor = static_cast<int>(state.range(0));
    const int bytesPerBlock = factor / 8;
    const int outWidth = (page.width + factor - 1) / factor;
    const int lineBytes = (page.width + 7) / 8;
    std::vector<int> counts(static_cast<size_t>(outWidth));
    std::vector<uint8_t> grey(static_cast<size_t>(outWidth) * ((page.height + factor - 1) / factor));
    for (auto _ : state) {
        for (int y = 0; y < page.height; ++y) {
            if (y % factor == 0)
                std::fill(counts.begin(), counts.end(), 0);
            const uint8_t* row = page.row(y);
            for (int b = 0; b < lineBytes; ++b)
                counts[static_cast<size_t>(b / bytesPerBlock)] += std::popcount(row[b]);
            if (y % factor == factor - 1)
                for (int i = 0; i < outWidth; ++i)
                    grey[static_cast<size_t>(y / factor) * outWidth + i] =
                        static_cast<uint8_t>(std::min(255, counts[static_cast<size_t>(i)] * 256 / (factor * factor)));
        }
        benchmark::DoNotOptimize(grey.data());
    }
    state.SetBytesProcessed(state.iterations() * page_bytes(page));
}
BENCHMARK(BM_PlainBlockCount)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Memcpy(benchmark::State& state)
{
    const TestPage& page = a4_page();
    std::vector<uint8_t> copy(page.bits.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), page.bits.data(), page.bits.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(state.iterations() * page_bytes(page));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The whole reduced view at factor 16 from a stored file: open, decode, reduce.
void BM_ReducedViewFromFile(benchmark::State& state)
{
    const TestPage& page = a4_page();
    const bool tiff = state.range(0) == 1;
    const std::string path = stored_file(tiff ? "a4.tif" : "a4.fax", page, tiff);
    state.SetLabel(tiff ? "G4 TIFF" : "G4 FAX");
    for (auto _ : state) {
        std::string error;
        auto image = vq::leafscope::open_page_image(path.c_str(), &error);
        vq::leafscope::CScaledDIBitmap bitmap(image->Width(), image->Height(), 16, image->MinIsBlack());
        if (!vq::leafscope::reduce_page(*image, bitmap, &error))
            state.SkipWithError(error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * page_bytes(page));
}
BENCHMARK(BM_ReducedViewFromFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One progressive step of the page document (the default lines per update, at the reduced
// view's factor for a 1024 x 768 screen) on the A4 page held in its mapped line buffer, beside
// a memcpy of the same rows out of that buffer: scrolling and stepping never decode again.
struct StepFixture {
    vq::leafscope::CLeafscopeDoc* doc = nullptr;
    int factor = 0;
    int64_t stepBytes = 0;
};

const StepFixture& step_fixture()
{
    static const StepFixture fixture = [] {
        ::setenv("VQ_REGISTRY", (work_folder() / "registry.db").c_str(), 1);
        StepFixture f;
        f.doc = new vq::leafscope::CLeafscopeDoc;  // kept for the whole run
        const std::string path = stored_file("a4.fax", a4_page(), false);
        if (!f.doc->OnOpenDocument(QString::fromStdString(path)) || !f.doc->LoadLines(0, f.doc->Height()))
            std::abort();
        f.factor = vq::leafscope::ScaledViewFactor(f.doc->Width(), f.doc->Height(), 1024, 768);
        f.stepBytes = int64_t{f.factor} * f.doc->LinesPerUpdate() * f.doc->BytesPerLine();
        return f;
    }();
    return fixture;
}

void BM_ScaleMoreStep(benchmark::State& state)
{
    const StepFixture& f = step_fixture();
    f.doc->MakeScaled(f.factor);
    for (auto _ : state) {
        if (f.doc->ScaledDone()) {
            state.PauseTiming();
            f.doc->MakeScaled(8);  // a new bitmap of the view's factor starts from the top
            f.doc->MakeScaled(f.factor);
            state.ResumeTiming();
        }
        f.doc->ScaleMore();
    }
    state.SetLabel("factor " + std::to_string(f.factor) + ", " + std::to_string(f.doc->LinesPerUpdate()) + " row");
    state.SetBytesProcessed(state.iterations() * f.stepBytes);
}
BENCHMARK(BM_ScaleMoreStep)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_MemcpyStepRows(benchmark::State& state)
{
    const StepFixture& f = step_fixture();
    // As many rows as the page holds, taken in turn as the steps take them.
    const size_t steps = static_cast<size_t>(f.doc->Height() / (f.factor * f.doc->LinesPerUpdate()));
    std::vector<uint8_t> from(static_cast<size_t>(f.stepBytes) * steps, 0x5A);
    std::vector<uint8_t> to(static_cast<size_t>(f.stepBytes));
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(to.data(), from.data() + at, to.size());
        benchmark::DoNotOptimize(to.data());
        at = (at + to.size()) % from.size();
    }
    state.SetBytesProcessed(state.iterations() * f.stepBytes);
}
BENCHMARK(BM_MemcpyStepRows)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
