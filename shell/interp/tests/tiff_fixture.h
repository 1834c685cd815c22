// Test helpers for image files: 1-bit bitmaps, TIFF files made from them by libtiff's
// tools, libtiff's own decode of a file, and the turns and mirror of a page as seen.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vq::shell::test {

// A 1-bit image as rows of pixels, true for ink.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<bool> ink;
    bool at(int x, int y) const { return ink[static_cast<size_t>(y) * width + x]; }
};

// An image no turn or mirror maps onto itself: a block in the top-left corner and a
// diagonal pattern.
inline Bitmap Pattern(int width, int height)
{
    Bitmap b{width, height, std::vector<bool>(static_cast<size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.ink[static_cast<size_t>(y) * width + x] = (x < 7 && y < 4) || (x * 7 + y * 3) % 11 == 0;
    return b;
}

// Turned clockwise by `clockwise` degrees as the page is seen, then mirrored left to right.
inline Bitmap Turned(const Bitmap& in, int clockwise, bool mirror)
{
    const bool sideways = clockwise == 90 || clockwise == 270;
    Bitmap out{sideways ? in.height : in.width, sideways ? in.width : in.height, {}};
    out.ink.assign(static_cast<size_t>(out.width) * out.height, false);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            int nx = x, ny = y;
            if (clockwise == 90)
                nx = in.height - 1 - y, ny = x;
            else if (clockwise == 180)
                nx = in.width - 1 - x, ny = in.height - 1 - y;
            else if (clockwise == 270)
                nx = y, ny = in.width - 1 - x;
            if (mirror)
                nx = out.width - 1 - nx;
            out.ink[static_cast<size_t>(ny) * out.width + nx] = in.at(x, y);
        }
    return out;
}

// libtiff's decode of a 1-bit file (empty when it cannot be read), and its resolution.
inline Bitmap ReadTiff(const std::filesystem::path& path, float* xResolution = nullptr)
{
    Bitmap b;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff)
        return b;
    uint32_t w = 0, h = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    if (xResolution) {
        *xResolution = 0;
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, xResolution);
    }
    b.width = static_cast<int>(w);
    b.height = static_cast<int>(h);
    b.ink.assign(static_cast<size_t>(w) * h, false);
    std::vector<uint8_t> line(TIFFScanlineSize(tiff));
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) {
            TIFFClose(tiff);
            return {};
        }
        for (uint32_t x = 0; x < w; ++x) {
            const bool set = (line[x >> 3] >> (7 - (x & 7))) & 1;
            b.ink[static_cast<size_t>(y) * w + x] = photometric == PHOTOMETRIC_MINISBLACK ? !set : set;
        }
    }
    TIFFClose(tiff);
    return b;
}

// The bitmap as a TIFF file made by ppm2tiff from a PBM file, with the compression named
// ("g4", "packbits", "none") and the resolution (0: none); false when the tool failed.
inline bool MakeTiff(const Bitmap& b, const std::filesystem::path& tiff, int dpi, const char* compression = "g4")
{
    const std::filesystem::path pbm = tiff.string() + ".pbm";
    {
        std::ofstream out(pbm, std::ios::binary);
        out << "P4\n" << b.width << " " << b.height << "\n";
        const int row = (b.width + 7) / 8;
        for (int y = 0; y < b.height; ++y) {
            std::vector<char> line(row, 0);
            for (int x = 0; x < b.width; ++x)
                if (b.at(x, y))
                    line[x >> 3] = static_cast<char>(line[x >> 3] | (0x80 >> (x & 7)));
            out.write(line.data(), row);
        }
    }
    std::string command = "ppm2tiff -c " + std::string(compression);
    if (dpi > 0)
        command += " -R " + std::to_string(dpi);
    command += " '" + pbm.string() + "' '" + tiff.string() + "' >/dev/null 2>&1";
    const bool made = std::system(command.c_str()) == 0;
    std::filesystem::remove(pbm);
    return made;
}

// A byte pattern over the middle of the first strip that is no valid run of fax codes;
// false when the file has no strip to damage.
inline bool DamageStrip(const std::filesystem::path& file)
{
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    TIFF* tiff = TIFFOpen(file.c_str(), "r");
    if (!tiff)
        return false;
    const bool found = TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) &&
                       TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts);
    const uint64_t at = found ? offsets[0] + counts[0] / 4 : 0, n = found ? counts[0] / 2 : 0;
    TIFFClose(tiff);
    if (n < 8)
        return false;
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(static_cast<std::streamoff>(at));
    const std::string junk(n, '\xA5');
    io.write(junk.data(), static_cast<std::streamsize>(n));
    return static_cast<bool>(io);
}

}  // namespace vq::shell::test
