// tiffcompare A B: the pixels of two 1-bit TIFF files (any compression libtiff decodes,
// white-is-zero or black-is-zero, strips or tiles), compared after both are read as
// "1 is black". Prints both sizes and how many pixels differ; a smaller image counts as
// white outside its own area. Exit 0 when the sizes and every pixel agree, 1 when they
// differ, 2 when a file cannot be read as a 1-bit TIFF.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t stride = 0;  // bytes per row
    std::vector<uint8_t> bits;  // 1 is black, rows from the top, most significant bit first

    bool Black(uint32_t x, uint32_t y) const
    {
        return x < width && y < height && (bits[y * stride + x / 8] & (0x80 >> (x % 8)));
    }
};

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

bool Fail(const char* path, const std::string& why)
{
    std::fprintf(stderr, "tiffcompare: %s: %s\n", path, why.c_str());
    return false;
}

// Tiles are copied row by row into the bitmap; a tile's padding right of the image is dropped.
bool ReadTiles(TIFF* tif, const char* path, Bitmap& image)
{
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight);
    if (tileWidth == 0 || tileWidth % 8 != 0 || tileHeight == 0)
        return Fail(path, "unusable tile size");
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
    const size_t tileStride = tileWidth / 8;
    for (uint32_t y = 0; y < image.height; y += tileHeight)
        for (uint32_t x = 0; x < image.width; x += tileWidth) {
            if (TIFFReadTile(tif, tile.data(), x, y, 0, 0) < 0)
                return Fail(path, "damaged tile at " + std::to_string(x) + "," + std::to_string(y));
            const size_t bytes = std::min(tileStride, image.stride - x / 8);
            for (uint32_t row = 0; row < tileHeight && y + row < image.height; ++row)
                std::copy_n(&tile[row * tileStride], bytes, &image.bits[(y + row) * image.stride + x / 8]);
        }
    return true;
}

bool Read(const char* path, Bitmap& image)
{
    TIFFSetWarningHandler(nullptr);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path, "r"));
    if (!tif)
        return Fail(path, "not a TIFF file");
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = PHOTOMETRIC_MINISWHITE;
    if (bits != 1 || samples != 1)
        return Fail(path, "not a 1-bit image (" + std::to_string(bits) + " bits, " + std::to_string(samples) +
                              " samples)");
    if (photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK)
        return Fail(path, "photometric " + std::to_string(photometric) + " is neither white- nor black-is-zero");
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &image.width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &image.height);
    image.stride = (image.width + 7) / 8;
    image.bits.assign(image.stride * image.height, 0);
    if (TIFFIsTiled(tif.get())) {
        if (!ReadTiles(tif.get(), path, image))
            return false;
    } else {
        if (static_cast<size_t>(TIFFScanlineSize(tif.get())) != image.stride)
            return Fail(path, "unexpected line size");
        for (uint32_t y = 0; y < image.height; ++y)
            if (TIFFReadScanline(tif.get(), &image.bits[y * image.stride], y, 0) < 0)
                return Fail(path, "damaged data at line " + std::to_string(y));
    }
    const uint8_t last = image.width % 8 ? static_cast<uint8_t>(0xFF00 >> (image.width % 8)) : 0xFF;
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t* row = &image.bits[y * image.stride];
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (size_t i = 0; i < image.stride; ++i)
                row[i] = static_cast<uint8_t>(~row[i]);
        if (image.stride)
            row[image.stride - 1] &= last;  // bits right of the image are not pixels
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tiffcompare A.tif B.tif\n");
        return 2;
    }
    Bitmap a, b;
    if (!Read(argv[1], a) || !Read(argv[2], b))
        return 2;
    std::printf("%s: %u x %u\n%s: %u x %u\n", argv[1], a.width, a.height, argv[2], b.width, b.height);
    const uint32_t width = std::max(a.width, b.width), height = std::max(a.height, b.height);
    uint64_t differ = 0;
    if (a.width == b.width && a.height == b.height) {
        for (size_t i = 0; i < a.bits.size(); ++i)
            differ += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(a.bits[i] ^ b.bits[i])));
    } else {
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                differ += a.Black(x, y) != b.Black(x, y);
    }
    const uint64_t total = static_cast<uint64_t>(width) * height;
    std::printf("%llu of %llu pixels differ\n", static_cast<unsigned long long>(differ),
                static_cast<unsigned long long>(total));
    return differ == 0 && a.width == b.width && a.height == b.height ? 0 : 1;
}
