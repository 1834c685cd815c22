// libtiff as the independent peer of the page store's strip encoders: a one-strip 1-bit or
// 8-bit TIFF written through a temporary file, read back raw or decoded.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vq::sheetbank::test {

// Describes the image to libtiff for both directions. The defaults mean uncompressed 1-bit data;
// width and height start at zero and have to be filled in by the caller.
struct StripImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t compression = COMPRESSION_NONE;
};

// Describes one grey plane whose strip height equals the image height, so the whole image is strip
// 0, the only strip the two functions below touch. The tags have to be set before any data,
// because libtiff sizes the strip from them.
inline void set_tags(TIFF* tif, const StripImage& image)
{
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, image.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
}

// libtiff's decoding of a raw strip; empty when libtiff refuses it.
inline std::vector<uint8_t> tiff_decode_strip(const std::filesystem::path& file, const StripImage& image,
                                              const std::vector<uint8_t>& raw)
{
    TIFF* out = TIFFOpen(file.c_str(), "w");
    if (!out)
        return {};
    set_tags(out, image);
    // The raw call stores the bytes as given, without running the codec. Closing writes the
    // directory, so the file can be reopened only after that.
    TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(raw.data()), static_cast<tmsize_t>(raw.size()));
    TIFFClose(out);
    TIFF* in = TIFFOpen(file.c_str(), "r");
    if (!in)
        return {};
    // Room for the full decoded strip: 77 by 30 pixels at 1 bit take 10 bytes a row, 300 in all.
    std::vector<uint8_t> decoded(static_cast<size_t>(TIFFStripSize(in)));
    const tmsize_t n = TIFFReadEncodedStrip(in, 0, decoded.data(), static_cast<tmsize_t>(decoded.size()));
    TIFFClose(in);
    if (n < 0)
        return {};
    // Fewer bytes than asked for may have arrived, so the result keeps just the count libtiff
    // reported.
    decoded.resize(static_cast<size_t>(n));
    return decoded;
}

// libtiff's coding of the rows as one raw strip.
inline std::vector<uint8_t> tiff_encode_strip(const std::filesystem::path& file, const StripImage& image,
                                              const std::vector<uint8_t>& rows)
{
    TIFF* out = TIFFOpen(file.c_str(), "w");
    if (!out)
        return {};
    set_tags(out, image);
    TIFFWriteEncodedStrip(out, 0, const_cast<uint8_t*>(rows.data()), static_cast<tmsize_t>(rows.size()));
    TIFFClose(out);
    TIFF* in = TIFFOpen(file.c_str(), "r");
    if (!in)
        return {};
    // This is the stored, compressed size of the strip, unlike TIFFStripSize above, which gives
    // the decoded size.
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(in, 0)));
    const tmsize_t n = TIFFReadRawStrip(in, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(in);
    if (n < 0)
        return {};
    raw.resize(static_cast<size_t>(n));
    return raw;
}

}  // namespace vq::sheetbank::test
