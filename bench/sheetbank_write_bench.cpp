// The page store's TIFF writer beside libtiff, in the same run and on the same file system:
// the A4 2400 dpi 1-bit page written as a TIFF of 128-line strips in G4 and in PackBits. Our
// writer takes the page as bands (32-bit words) and swaps them to bytes on the way; libtiff
// gets the rows ready in bytes. Both files are synced to disk before the time stops.
// Compare BM_Sheetbank/* with BM_Libtiff/* of the same compression: wall time, and the CPU of
// the whole process (our output file may hand its writes to a thread of its own).
#include "plugins/sheetbank/output_file.h"
#include "plugins/sheetbank/tiff_writer.h"
#include "test_pages.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace vq::kz::testing;
using namespace vq::sheetbank;

namespace {

// The strip height of the libtiff file and the band height given to our writer, kept equal so that
// both encode the same groups of rows. A page of 28063 rows makes 219 full strips and a last one
// of 31.
constexpr int kRowsPerStrip = 128;

// The same pixels in the two forms the writers take: BM_Libtiff reads bytes, BM_Sheetbank reads
// words. A width of 19843 gives 2481 bytes a row, but 621 words (2484 bytes) a band line.
struct Page {
    TestPage bytes;              // rows of ceil(width / 8) bytes
    std::vector<uint32_t> words;  // band lines
    int wordsPerLine = 0;
};

// Built on the first call, which both benchmarks make before their timed loop, so the conversion
// is not measured.
const Page& page()
{
    static const Page p = [] {
        Page page;
        page.bytes = make_a4_2400dpi_page();
        page.wordsPerLine = (page.bytes.width + 31) / 32;
        // The zero fill is needed: the memcpy below brings only stride bytes a row, and the
        // padding up to the word boundary keeps these zeros.
        page.words.assign(static_cast<size_t>(page.wordsPerLine) * page.bytes.height, 0);
        for (int y = 0; y < page.bytes.height; ++y) {
            auto* line = reinterpret_cast<uint8_t*>(page.words.data() + static_cast<size_t>(y) * page.wordsPerLine);
            std::memcpy(line, page.bytes.row(y), static_cast<size_t>(page.bytes.stride));
            for (int i = 0; i < page.wordsPerLine; ++i) {
                uint32_t w;
                std::memcpy(&w, line + 4 * i, 4);
                // Puts the leftmost pixel in bit 31 on a little-endian host: bytes 12 34 56 78
                // load as 0x78563412 and become 0x12345678.
                w = __builtin_bswap32(w);
                std::memcpy(line + 4 * i, &w, 4);
            }
        }
        return page;
    }();
    return p;
}

// The folder carries the process id, so two runs at once do not write over each other's files.
std::filesystem::path out_path(const char* name)
{
    static const std::filesystem::path folder = [] {
        auto f = std::filesystem::temp_directory_path() / ("vq-bench-sheetbank-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        // The handler builds the path again because it cannot use the static: atexit takes a plain
        // function, and the static, whose construction ends after this registration, is destroyed
        // before the handler runs.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("vq-bench-sheetbank-" + std::to_string(::getpid())),
                                        ec);
        });
        return f;
    }();
    return folder / name;
}

void BM_Sheetbank(benchmark::State& state, const char* compress)
{
    const Page& p = page();
    // Allocated once and lent to the OutputFile of each iteration, so its allocation is not timed.
    std::vector<uint8_t> buffer(OUTPUT_BUFFER_SIZE);
    const auto path = out_path("sheetbank.tif");
    ImageInfo im;
    im.width = p.bytes.width;
    im.height = p.bytes.height;
    im.xResolution = im.yResolution = 2400;
    im.wordsPerLine = p.wordsPerLine;
    im.rowsPerBand = kRowsPerStrip;
    PageFileSettings settings;
    settings.compress = compress;
    settings.jobName = "bench";
    for (auto _ : state) {
        // O_EXCL makes the create fail on an existing path, hence the remove. Each iteration thus
        // hands OutputFile a new, empty file.
        std::filesystem::remove(path);
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
        ::close(fd);
        OutputFile file;
        if (file.open(path.c_str(), buffer.data(), buffer.size()) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        TiffWriter writer;
        // From here ok carries the first failure along: the remaining bands and finish() are then
        // skipped.
        bool ok = writer.start(file, im, "TIF - multiple strips", settings) == 0;
        for (int y = 0; ok && y < im.height; y += kRowsPerStrip)
            ok = writer.write_band(p.words.data() + static_cast<size_t>(y) * p.wordsPerLine,
                                   std::min(kRowsPerStrip, im.height - y)) == 0;
        ok = ok && writer.finish() == 0;
        // close() stands left of the && so that it runs after a failed write too.
        ok = file.close() == 0 && ok;
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    // The rate counts raw raster bytes, not file size, so G4 and PackBits are measured on one
    // base.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.bytes.stride * p.bytes.height);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

void BM_Libtiff(benchmark::State& state, uint16_t compression)
{
    const Page& p = page();
    const auto path = out_path("libtiff.tif");
    const int width = p.bytes.width, height = p.bytes.height;
    for (auto _ : state) {
        TIFF* t = TIFFOpen(path.c_str(), "w");
        if (!t) {
            state.SkipWithError("TIFFOpen failed");
            break;
        }
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 2400.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 2400.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        bool ok = true;
        for (int y = 0, strip = 0; ok && y < height; y += kRowsPerStrip, ++strip) {
            const int rows = std::min(kRowsPerStrip, height - y);
            // One call encodes a whole strip, which relies on the page's rows lying back to back,
            // stride bytes apart. The cast only meets libtiff's non-const parameter.
            ok = TIFFWriteEncodedStrip(t, static_cast<uint32_t>(strip), const_cast<uint8_t*>(p.bytes.row(y)),
                                       static_cast<tmsize_t>(rows) * p.bytes.stride) >= 0;
        }
        // Closing has to come before the sync, since it writes the directory and whatever libtiff
        // still buffers. A fresh descriptor will do: fdatasync acts on the file, whichever
        // descriptor wrote the data.
        TIFFClose(t);
        const int fd = ::open(path.c_str(), O_RDWR);
        ok = fd >= 0 && ::fdatasync(fd) == 0 && ok;
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * p.bytes.stride * p.bytes.height);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}

// The two writers run back to back for each compression, three iterations each. UseRealTime bases
// the rate on wall time, so waiting for the disk counts.
BENCHMARK_CAPTURE(BM_Sheetbank, G4, "CCITT Group 4")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Libtiff, G4, COMPRESSION_CCITTFAX4)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Sheetbank, PackBits, "Packbits")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Libtiff, PackBits, COMPRESSION_PACKBITS)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
