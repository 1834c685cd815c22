/*
 * Draws 1-bit pages in memory, stores them as TIFF files, reads them back and computes the turned,
 * inverted or combined pages that results are compared with. ReadPage undoes the bit packing and
 * polarity of WritePage, so a page comes back with the same pixels. Widths are taken from the
 * first row, so all rows of a page must be equally long. Two things outlast a call: the counter
 * behind the folder names and libtiff's warning handler, which ReadPage switches off for the whole
 * process.
 */
#include "stitch_support.h"

#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vq::quiltmaker::test {

// Combines slanted stripes, a black block at the top left and a black last column. At 40 x 30 the
// block covers x below 13 and y below 7, and the column is x = 39. The seed shifts only the
// stripes.
Page PatternPage(int w, int h, int seed)
{
    Page page(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w)));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            page[y][x] = static_cast<uint8_t>(((x * 7 + y * 3 + seed) % 11 < 3) || (x < w / 3 && y < h / 4) ||
                                              (x == w - 1));
    return page;
}

void WritePage(const std::filesystem::path& path, const Page& page, int compression, int photometric, float xres,
               float yres, uint32_t rowsPerStrip)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        throw std::runtime_error("cannot write " + path.string());
    const uint32_t h = static_cast<uint32_t>(page.size());
    const uint32_t w = h ? static_cast<uint32_t>(page[0].size()) : 0;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    // With 0 the whole page becomes a single strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip ? rowsPerStrip : h);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, xres);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, yres);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Rounded up to whole bytes: 40 pixels take 5 bytes, 41 take 6.
    std::vector<uint8_t> line((w + 7) / 8);
    for (uint32_t y = 0; y < h; ++y) {
        // Bits are only ever set below, so the previous row must be cleared first.
        std::fill(line.begin(), line.end(), 0);
        for (uint32_t x = 0; x < w; ++x) {
            const bool black = page[y][x] != 0;
            const bool bit = photometric == PHOTOMETRIC_MINISWHITE ? black : !black;
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (bit)
                line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        TIFFWriteScanline(tif, line.data(), y, 0);
    }
    TIFFClose(tif);
}

void DamageSecondHalf(const std::filesystem::path& path)
{
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        throw std::runtime_error("cannot read " + path.string());
    const uint32_t strips = TIFFNumberOfStrips(tif);
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    // An odd count puts the middle strip in the damaged part: of 5 strips, 2 to 4 are hit. A
    // single-strip file is overwritten entirely.
    for (uint32_t s = strips / 2; s < strips; ++s)
        spans.emplace_back(TIFFGetStrileOffset(tif, s), TIFFGetStrileByteCount(tif, s));
    TIFFClose(tif);
    // Opening for both reading and writing keeps the contents; writing alone would truncate the
    // file. Each strip is replaced by equally many bytes, so the rest stays in place.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    for (const auto& [offset, count] : spans) {
        file.seekp(static_cast<std::streamoff>(offset));
        const std::string junk(count, '\0');
        file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
}

Page ReadPage(const std::filesystem::path& path, float* xres, float* yres, int* compression)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {};
    // libtiff stores through untyped pointers, so these widths must match the tags: 32 bits for
    // the sizes, 16 for photometric and compression, float for the resolutions.
    uint32_t w = 0;
    uint32_t h = 0;
    uint16_t photometric = 0;
    uint16_t comp = 0;
    float xr = 0;
    float yr = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr);
    if (xres)
        *xres = xr;
    if (yres)
        *yres = yr;
    if (compression)
        *compression = comp;
    Page page(h, std::vector<uint8_t>(w));
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < h; ++y) {
        // One unreadable row discards the whole page, though the resolution and compression have
        // already been handed out by then.
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
            TIFFClose(tif);
            return {};
        }
        for (uint32_t x = 0; x < w; ++x) {
            const bool bit = (line[x / 8] >> (7 - x % 8)) & 1;
            page[y][x] = static_cast<uint8_t>(photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit);
        }
    }
    TIFFClose(tif);
    return page;
}

Page Blank(int w, int h)
{
    return Page(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(w)));
}

Page Rotate(const Page& page, int degrees)
{
    const int h = static_cast<int>(page.size());
    const int w = h ? static_cast<int>(page[0].size()) : 0;
    if (degrees == 0)
        return page;
    if (degrees == 180) {
        Page out = Blank(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out[h - 1 - y][w - 1 - x] = page[y][x];
        return out;
    }
    // A quarter turn swaps width and height. Any angle other than 0, 90 or 180 is treated as 270.
    // On a 40 x 30 page the top left pixel goes to row 0, column 29 for 90, and to row 39, column
    // 0 for 270.
    Page out = Blank(h, w);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (degrees == 90)
                out[x][h - 1 - y] = page[y][x];
            else
                out[w - 1 - x][y] = page[y][x];
        }
    return out;
}

Page Negative(const Page& page)
{
    Page out = page;
    for (auto& row : out)
        for (auto& p : row)
            p = static_cast<uint8_t>(!p);
    return out;
}

void Paste(Page& dst, const Page& src, int x0, int y0)
{
    for (size_t y = 0; y < src.size(); ++y)
        for (size_t x = 0; x < src[y].size(); ++x) {
            // A negative offset wraps to a huge number, which the bounds test rejects: with y0 =
            // -2, row 1 is dropped and row 3 lands on row 1.
            const size_t dy = y + static_cast<size_t>(y0);
            const size_t dx = x + static_cast<size_t>(x0);
            if (dy < dst.size() && dx < dst[dy].size())
                dst[dy][dx] = static_cast<uint8_t>(dst[dy][dx] | src[y][x]);
        }
}

std::filesystem::path TempFolder()
{
    static std::atomic<int> count{0};
    const char* base = std::getenv("TMPDIR");
    // The process id separates test programs running side by side, the counter separates calls
    // within one.
    const auto folder = std::filesystem::path(base && *base ? base : "/tmp") /
                        ("quiltmaker-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
    // Clears what an earlier process with the same id may have left.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is flushed before the
    // function returns.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace vq::quiltmaker::test
