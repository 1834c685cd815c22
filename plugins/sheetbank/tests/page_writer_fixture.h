// What the page-file writer tests share: a page file opened for buffered writing in a
// private folder, source pages in band form (with dirty bits right of the width, which
// the writers must store white), and libtiff and a plain IFD walker as the readers.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "plugins/sheetbank/image_info.h"
#include "plugins/sheetbank/output_file.h"
#include "temp_folder.h"

namespace vq::sheetbank::test {

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One plane of a page as bands carry it: wordsPerLine 32-bit words a line, first pixel in
// the most significant bit (1-bit), or the line's bytes as they are (8-bit).
struct Plane {
    int width = 0;
    int height = 0;
    int bits = 1;
    int words = 0;  // per line
    std::vector<uint32_t> data;

    const uint32_t* line(int y) const { return data.data() + static_cast<size_t>(y) * words; }
    size_t row_bytes() const { return (static_cast<size_t>(width) * bits + 7) / 8; }
    // The line as a file stores it: most significant bit first, white right of the width.
    std::vector<uint8_t> stored(int y) const
    {
        std::vector<uint8_t> row(row_bytes(), 0);
        if (bits == 1) {
            for (int x = 0; x < width; ++x)
                if ((line(y)[x / 32] >> (31 - x % 32)) & 1u)
                    row[static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
            std::memcpy(row.data(), line(y), row.size());
        }
        return row;
    }
};

inline Plane make_plane(int width, int height, int bits, uint32_t seed)
{
    Plane p{width, height, bits, bits == 1 ? (width + 31) / 32 : (width * bits / 8 + 3) / 4, {}};
    p.data.assign(static_cast<size_t>(p.words) * height, 0);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        uint32_t* l = p.data.data() + static_cast<size_t>(y) * p.words;
        if (bits == 1) {
            // Text-like runs, and every bit right of the width set.
            int x = 0;
            bool black = rng() % 3 == 0;
            while (x < p.words * 32) {
                const int run = 1 + static_cast<int>(rng() % (black ? 9 : 40));
                for (int k = 0; k < run && x < p.words * 32; ++k, ++x)
                    if (black || x >= width)
                        l[x / 32] |= 0x80000000u >> (x % 32);
                black = !black;
            }
        } else {
            auto* b = reinterpret_cast<uint8_t*>(l);
            for (size_t i = 0; i < static_cast<size_t>(p.words) * 4; ++i)
                b[i] = static_cast<uint8_t>((i / 7 + static_cast<size_t>(y) * 3 + (rng() % 4)) & 0xFF);
        }
    }
    return p;
}

inline ImageInfo describe(const Plane& p, int samples, int layout, int rowsPerBand)
{
    ImageInfo im;
    im.width = p.width;
    im.height = p.height;
    im.samples = samples;
    im.bits = p.bits;
    im.layout = layout;
    im.xResolution = im.yResolution = 2400;
    im.wordsPerLine = layout == LAYOUT_PLANAR && p.bits == 1 ? 4 * p.words : p.words;
    im.rowsPerBand = rowsPerBand;
    return im;
}

// A page file created in a private folder and opened for buffered writing.
class PageFileFixture : public ::testing::Test {
protected:
    std::filesystem::path open_file(const std::string& name, const std::vector<uint8_t>* existing = nullptr,
                                    int fileMode = 0)
    {
        const auto path = folder / name;
        write_bytes(path, existing ? *existing : std::vector<uint8_t>{});
        std::snprintf(file.path, sizeof file.path, "%s", path.c_str());
        file.fileMode = fileMode;
        EXPECT_EQ(file.open(path.c_str(), buffer.data(), buffer.size()), 0u);
        return path;
    }

    TempFolder folder;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(OUTPUT_BUFFER_SIZE);
    OutputFile file;
};

// libtiff's messages while a test reads, so that any complaint fails the test.
inline std::string& tiff_messages()
{
    static std::string messages;
    return messages;
}

inline void collect_tiff_messages()
{
    static const bool installed = [] {
        const auto handler = [](const char* module, const char* fmt, va_list ap) {
            char text[512];
            std::vsnprintf(text, sizeof text, fmt, ap);
            tiff_messages() += std::string(module ? module : "") + ": " + text + "\n";
        };
        TIFFSetErrorHandler(handler);
        TIFFSetWarningHandler(handler);
        return true;
    }();
    (void)installed;
    tiff_messages().clear();
}

// An image as libtiff reads it: tags, and every row of every plane (planes one after another).
struct TiffRead {
    bool ok = false;
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, planar = 0, fillOrder = 0, unit = 0;
    uint32_t strips = 0;
    float xResolution = 0, yResolution = 0;
    std::string documentName, description, pageName, software, model, targetPrinter;
    uint16_t page = 0, pages = 0;
    std::vector<uint64_t> subIfds;
    std::vector<uint16_t> red, green, blue;
    std::vector<std::vector<uint8_t>> rows;  // [plane * height + y]
};

inline std::string tiff_text(TIFF* t, uint32_t tag)
{
    const char* s = nullptr;
    return TIFFGetField(t, tag, &s) && s ? s : "";
}

inline TiffRead read_current(TIFF* t)
{
    TiffRead r;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &r.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &r.compression);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &r.photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &r.planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &r.fillOrder);
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &r.unit);
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &r.rowsPerStrip);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &r.xResolution);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &r.yResolution);
    TIFFGetField(t, TIFFTAG_PAGENUMBER, &r.page, &r.pages);
    r.strips = TIFFNumberOfStrips(t);
    r.documentName = tiff_text(t, TIFFTAG_DOCUMENTNAME);
    r.description = tiff_text(t, TIFFTAG_IMAGEDESCRIPTION);
    r.pageName = tiff_text(t, TIFFTAG_PAGENAME);
    r.software = tiff_text(t, TIFFTAG_SOFTWARE);
    r.model = tiff_text(t, TIFFTAG_MODEL);
    r.targetPrinter = tiff_text(t, TIFFTAG_TARGETPRINTER);
    uint16_t count = 0;
    uint64_t* offsets = nullptr;
    if (TIFFGetField(t, TIFFTAG_SUBIFD, &count, &offsets))
        r.subIfds.assign(offsets, offsets + count);
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (r.photometric == PHOTOMETRIC_PALETTE && TIFFGetField(t, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        const size_t n = size_t{1} << r.bits;
        r.red.assign(red, red + n);
        r.green.assign(green, green + n);
        r.blue.assign(blue, blue + n);
    }
    const uint16_t planes = r.planar == PLANARCONFIG_SEPARATE ? r.samples : 1;
    const auto scanline = static_cast<size_t>(TIFFScanlineSize64(t));
    for (uint16_t s = 0; s < planes; ++s)
        for (uint32_t y = 0; y < r.height; ++y) {
            std::vector<uint8_t> row(scanline);
            if (TIFFReadScanline(t, row.data(), y, s) < 0)
                return r;
            r.rows.push_back(std::move(row));
        }
    r.ok = true;
    return r;
}

// The image at `path` reached by following the first SubIFD `depth` times.
inline TiffRead read_tiff(const std::filesystem::path& path, int depth = 0)
{
    collect_tiff_messages();
    TiffRead r;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return r;
    for (int d = 0; d < depth; ++d) {
        uint16_t count = 0;
        uint64_t* offsets = nullptr;
        if (!TIFFGetField(t, TIFFTAG_SUBIFD, &count, &offsets) || count == 0 || !TIFFSetSubDirectory(t, offsets[0])) {
            TIFFClose(t);
            return r;
        }
    }
    r = read_current(t);
    TIFFClose(t);
    return r;
}

// `tiffinfo -D`'s complaints about the file (empty: clean).
inline std::string tiffinfo_complaints(const std::filesystem::path& path)
{
    const std::string command = "tiffinfo -D '" + path.string() + "' 2>&1 >/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return "tiffinfo did not run";
    std::string out;
    char line[512];
    while (std::fgets(line, sizeof line, p))
        out += line;
    ::pclose(p);
    return out;
}

// A plain walker of one little-endian IFD: tag -> {type, count, value or offset}.
struct IfdEntry {
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

inline uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

inline std::vector<std::pair<uint16_t, IfdEntry>> walk_ifd(const std::vector<uint8_t>& b, size_t ifd)
{
    std::vector<std::pair<uint16_t, IfdEntry>> entries;
    const uint16_t n = le16(b, ifd);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12u * i;
        entries.push_back({le16(b, e), IfdEntry{le16(b, e + 2), le32(b, e + 4), le32(b, e + 8)}});
    }
    return entries;
}

}  // namespace vq::sheetbank::test
