// The A4 2400 dpi page stored as a raw, a Sqz and a G4 fax-header file, as a TIFF of G4
// strips and as a PGB file of run-coded strips, read through a page-file reader and the
// sink into an output that releases every band at once; beside them in the same run a plain
// memcpy of the page, the single-thread Sqz and G4 decoders on the same bodies, libtiff
// decoding the TIFF's strips on one thread and the PGB strip decoder on one thread.
// Throughput is MB/s of page as delivered (28063 lines of 2484 bytes); memcpy is timed in
// wall time as the readers are, so that a loaded machine weighs on both sides of the ratio.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness/page_file_fax.h"
#include "harness/page_file_pgb.h"
#include "harness/page_file_tif.h"
#include "page_files.h"
#include "page_sinks.h"
#include "pgb_strip_coder.h"
#include "test_pages.h"
#include "unccitt.h"
#include "unsqz.h"

namespace {

namespace fs = std::filesystem;
namespace kt = vq::kz::testing;
using namespace vq::harness;

constexpr uint32_t kDataWidth = (kt::kA4Width2400 + 31) / 32 * 32;
constexpr size_t kLineBytes = kDataWidth / 8;
constexpr int64_t kPageBytes = static_cast<int64_t>(kLineBytes) * kt::kA4Height2400;

// The page files, written once into a folder removed at exit.
struct Files {
    fs::path folder;
    fs::path raw, sqz, g4, tiff, pgb;
    std::vector<uint8_t> sqzBody, g4Body, pgbFile;

    Files()
    {
        std::string pattern = (fs::temp_directory_path() / "vq-page-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        folder = pattern;
        const kt::TestPage page = kt::make_a4_2400dpi_page();
        auto fax = [&](int compression, const char* name) {
            testing::FaxFileOptions options;
            options.compression = compression;
            const auto bytes = testing::make_fax_file(page, options);
            if (bytes.empty())
                std::abort();
            testing::write_file(folder / name, bytes);
            return std::vector<uint8_t>(bytes.begin() + 4096, bytes.end());
        };
        raw = folder / "page.raw.fax";
        sqz = folder / "page.sqz.fax";
        g4 = folder / "page.g4.fax";
        tiff = folder / "page.tif";
        fax(-1, "page.raw.fax");
        sqzBody = fax(1000, "page.sqz.fax");
        g4Body = fax(2000, "page.g4.fax");
        // Strips of 512 KB of raw lines, as the page store cuts them.
        auto image = testing::tiff_image_from_page(page);
        image.compression = COMPRESSION_CCITTFAX4;
        image.rowsPerStrip = static_cast<uint32_t>((512u << 10) / image.RowBytes());
        if (!testing::write_tiff_file(tiff, image, false))
            std::abort();
        // As the image library writes it: strips of 128 KB of lines, run-coded.
        pgb = folder / "page.pgb";
        pgbFile = testing::make_pgb_file(page);
        if (pgbFile.empty())
            std::abort();
        testing::write_file(pgb, pgbFile);
    }
    ~Files()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

const Files& files()
{
    static const Files f;
    return f;
}

void wait_for_readers(CAPageFile& reader)
{
    while (reader.IsLocked())
        std::this_thread::yield();
}

template <class Reader>
void read_pages(benchmark::State& state, const fs::path& path, int readers)
{
    testing::CountingSink sink;
    Reader reader;
    for (auto _ : state) {
        if (!reader.Create(path.c_str()))
            state.SkipWithError("the page file was refused");
        reader.SetReaderCount(readers - 1);
        if (!sink.Start(reader) || !sink.WaitForPage() || sink.aborted || sink.lines != kt::kA4Height2400)
            state.SkipWithError("the page did not arrive whole");
        wait_for_readers(reader);
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> from(static_cast<size_t>(kPageBytes), 0x5A);
    std::vector<uint8_t> to(static_cast<size_t>(kPageBytes), 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}

void BM_FaxRaw(benchmark::State& state)
{
    read_pages<CAPageFileFax>(state, files().raw, 1);
}

void BM_FaxSqz(benchmark::State& state)
{
    read_pages<CAPageFileFax>(state, files().sqz, 1);
}

void BM_FaxG4(benchmark::State& state)
{
    read_pages<CAPageFileFax>(state, files().g4, 1);
}

// The decoders alone on one thread, band after band into a ring of the sink's size (eight
// bands of 512 KB).
template <class Open, class Decode>
void decode_alone(benchmark::State& state, const std::vector<uint8_t>& body, Open open, Decode decode)
{
    const int bandLines = static_cast<int>((512u << 10) / kLineBytes);
    const size_t bandBytes = 512u << 10;
    std::vector<uint8_t> ring(8 * bandBytes);
    for (auto _ : state) {
        UNCOMP* u = open(body.data(), body.size(), static_cast<int>(kDataWidth), static_cast<int>(kLineBytes), nullptr);
        for (int y = 0, band = 0; y < kt::kA4Height2400; y += bandLines, band = (band + 1) % 8) {
            const int n = std::min(bandLines, kt::kA4Height2400 - y);
            if (decode(u, n, ring.data() + band * bandBytes, static_cast<int>(kLineBytes)) != n)
                state.SkipWithError("decoding failed");
        }
        Uncomp_Free(u);
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}

void BM_DecodeSqzAlone(benchmark::State& state)
{
    decode_alone(state, files().sqzBody, Unsqz_Open_MMapped, Unsqz_Decode);
}

void BM_DecodeG4Alone(benchmark::State& state)
{
    decode_alone(state, files().g4Body, Unccitt4_Open_MMapped, Unccitt4_Decode);
}

void BM_TiffG4(benchmark::State& state)
{
    read_pages<CAPageFileTif>(state, files().tiff, static_cast<int>(state.range(0)));
}

// libtiff decoding every strip of the same file on one thread.
void BM_TiffG4LibtiffAlone(benchmark::State& state)
{
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(files().tiff.c_str(), "r");
        if (!tif) {
            state.SkipWithError("libtiff refused the file");
            break;
        }
        std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
            if (TIFFReadEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
                state.SkipWithError("a strip did not decode");
        TIFFClose(tif);
        benchmark::DoNotOptimize(strip.data());
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}

void BM_Pgb(benchmark::State& state)
{
    read_pages<CAPageFilePgb>(state, files().pgb, static_cast<int>(state.range(0)));
}

// The PGB strip decoder alone on one thread, strip after strip into a ring of eight bands
// of four strips; the strips the library stored raw (the coder did not shrink them) copied.
void BM_DecodePgbAlone(benchmark::State& state)
{
    const std::vector<uint8_t>& file = files().pgbFile;
    testing::PgbFileInfo info;
    if (!testing::read_pgb_info(file, &info)) {
        state.SkipWithError("the PGB file does not read");
        return;
    }
    const auto& l = info.layout;
    const size_t stripBytes = size_t{l.band_height} * l.bytes_in_line;
    std::vector<uint8_t> ring(32 * stripBytes);
    for (auto _ : state) {
        for (uint32_t s = 0; s < l.strips; ++s) {
            const uint32_t count = info.byteCounts[s];
            uint8_t* out = ring.data() + s % 32 * stripBytes;
            if (!(count & 1)) {
                std::memcpy(out, file.data() + info.offsets[s], count);
                continue;
            }
            const auto d = vq::rasterkit::pgb::decode_strip(file.data() + info.offsets[s], count & ~1u, out,
                                                            stripBytes, l.bytes_in_line, l.high_byte_first);
            if (d.error != 0 || d.lines != l.strip_lines(s))
                state.SkipWithError("a strip did not decode");
        }
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetBytesProcessed(state.iterations() * kPageBytes);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaxRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeSqzAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxSqz)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeG4Alone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaxG4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffG4LibtiffAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffG4)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("readers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePgbAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pgb)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgName("readers")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
