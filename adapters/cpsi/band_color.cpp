/*
 * Passes a rendered band through a colour conversion callback in place. ConvertBand first checks
 * that the band can be described at all, then turns the samples into the shell's order, calls the
 * callback on the whole band or line by line, and turns them back. ColorRequestFor builds the
 * description the callback gets. IndexSixLevels stands apart and reduces four-byte pixels to
 * palette indices.
 */
#include "adapters/cpsi/band_color.h"

#include <utility>

namespace vq::cpsi {
namespace {

// Turns the band between the renderer's samples and the shell's (an involution).
void Turn(const BandGeometry& g, uint8_t* samples, uint32_t lines)
{
    if (g.format == PixelFormat::kPlanarCMYK || g.format == PixelFormat::kPlanarRGB ||
        g.format == PixelFormat::kSeparations)
        return;  // planes as rendered
    for (uint32_t l = 0; l < lines; ++l) {
        // Widened before multiplying, so the offset of a late line in a large band does not wrap
        // at 32 bits.
        uint8_t* line = samples + uint64_t(l) * g.raster;
        if (g.format == PixelFormat::kGray) {
            for (uint32_t i = 0; i < g.width; ++i)
                line[i] = static_cast<uint8_t>(~line[i]);
        } else {
            // Reverses the four bytes of a pixel: 10 20 30 40 becomes 40 30 20 10, and a second
            // pass restores it.
            for (uint64_t i = 0; i < uint64_t(g.width) * 4; i += 4) {
                std::swap(line[i], line[i + 3]);
                std::swap(line[i + 1], line[i + 2]);
            }
        }
    }
}

}  // namespace

// Rounds each of three channels to a level from 0 to 5 and ignores the fourth byte. Bytes 255,
// 128, 0 give levels 5, 3, 0 and the index 36 * 0 + 6 * 3 + 5 = 23; the highest index is 215.
void IndexSixLevels(const uint8_t* pixels, uint32_t width, uint8_t* out)
{
    const auto level = [](uint8_t v) { return (v * 5 + 127) / 255; };
    for (uint32_t x = 0; x < width; ++x, pixels += 4)
        out[x] = static_cast<uint8_t>(36 * level(pixels[2]) + 6 * level(pixels[1]) + level(pixels[0]));
}

// Returns false for an unsupported format, null samples, no lines, or several lines with padding
// between them. A single line passes whatever its raster is, which ConvertBand relies on.
bool ColorRequestFor(const BandGeometry& g, uint8_t* samples, uint32_t lines, shell::ColorRequest& request)
{
    request = {};
    uint32_t pixelBytes;
    if (g.format == PixelFormat::kGray) {
        request.colorSpace = 0;  // Monochrome
        pixelBytes = 1;
    } else if (g.format == PixelFormat::kCMYK) {
        request.colorSpace = 3;  // CMYK
        pixelBytes = 4;
    } else if (g.format == PixelFormat::kPlanarCMYK || g.format == PixelFormat::kPlanarRGB ||
               g.format == PixelFormat::kSeparations) {
        // Separations: the process planes; spot planes are left as rendered.
        if (!samples || lines == 0 || (lines > 1 && g.raster != g.width))
            return false;
        request.colorSpace = g.format == PixelFormat::kPlanarRGB ? 2 : 3;
        request.pixels = g.width * lines;
        request.interleaved = 0;
        const uint32_t planes = g.format == PixelFormat::kPlanarRGB ? 3 : 4;
        // Each channel pointer is the start of one plane, so the planes must follow each other at
        // PlaneBytes intervals.
        for (uint32_t plane = 0; plane < planes; ++plane)
            request.channels[plane] = samples + plane * g.PlaneBytes();
        request.bitsPerChannel = 8;
        return true;
    } else {
        return false;
    }
    // Lines with padding past their pixels go one by one.
    if (!samples || lines == 0 || (lines > 1 && g.raster != uint64_t(g.width) * pixelBytes))
        return false;
    request.pixels = g.width * lines;
    request.interleaved = 1;
    request.channels[0] = samples;
    request.kind = 0;
    request.bitsPerChannel = 8;
    return true;
}

bool ConvertBand(const ColorRecord* record, const BandGeometry& g, uint8_t* samples, uint32_t lines)
{
    shell::ColorRequest request;
    // Tried with one line before anything is changed: a band that cannot be converted is returned
    // untouched, and the line-by-line requests below cannot fail for its format.
    if (!record || !record->convert || !ColorRequestFor(g, samples, 1, request))
        return false;
    Turn(g, samples, lines);
    void* host = reinterpret_cast<void*>(record->words[0]);
    if (ColorRequestFor(g, samples, lines, request)) {
        record->convert(&request, host);
    } else {
        // Padded lines cannot form one run of pixels, so the callback gets a request per line and
        // never sees the padding.
        for (uint32_t l = 0; l < lines; ++l) {
            ColorRequestFor(g, samples + uint64_t(l) * g.raster, 1, request);
            record->convert(&request, host);
        }
    }
    // Turning is its own inverse, so the same call brings the renderer's order back.
    Turn(g, samples, lines);
    return true;
}

}  // namespace vq::cpsi
