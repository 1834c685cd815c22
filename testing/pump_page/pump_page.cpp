/*
 * Loads a 1-bit TIFF into packed rows in which a set bit is black, whatever the file's polarity.
 * Rows are padded with zeros to a multiple of 32 pixels. On failure `why` holds the reason, and
 * the page may already be partly filled.
 */
#include "testing/pump_page/pump_page.h"

#include <cstring>
#include <tiffio.h>

namespace vq::testing {

bool read_page(const char* path, Page* page, std::string* why)
{
    // This libtiff setting is process-wide, not just for this file.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path, "r");
    if (!tif) {
        *why = "cannot read it as TIFF";
        return false;
    }
    uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // Resolution is optional: if either value is missing, both become 0.
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page->xres) || !TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page->yres))
        page->xres = page->yres = 0;
    if (bits != 1 || samples != 1 || page->width == 0 || page->height == 0 || page->width > (1u << 20) ||
        page->height > (1u << 20)) {
        TIFFClose(tif);
        *why = "not a 1-bit page";
        return false;
    }
    // A width of 100 gives 128, so rows are 16 bytes, of which 13 are copied from the file.
    page->dataWidth = (page->width + 31) / 32 * 32;
    const size_t row = page->dataWidth / 8;
    page->rows.assign(row * page->height, 0);
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)) + 8);
    for (uint32_t y = 0; y < page->height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) != 1) {
            TIFFClose(tif);
            *why = "line " + std::to_string(y) + " cannot be read";
            return false;
        }
        uint8_t* out = page->rows.data() + y * row;
        std::memcpy(out, line.data(), (page->width + 7) / 8);
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (size_t i = 0; i < (page->width + 7) / 8; ++i)
                out[i] = static_cast<uint8_t>(~out[i]);
        // Inversion also turns padding bits on. At width 100, byte 12 is masked with 0xF0, keeping
        // its four real pixels.
        if (page->width % 8)  // bits past the width are no pixels
            out[page->width / 8] &= static_cast<uint8_t>(0xFF << (8 - page->width % 8));
    }
    TIFFClose(tif);
    return true;
}

}  // namespace vq::testing
