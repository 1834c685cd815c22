// The output colour adjustment of contone bands: when the raster parameters carry the
// host's colour record, every gray or CMYK band and every band of planes goes through it in
// place, as one interleaved request (planar for CMYK and RGB planes), before the host sees
// the band. The request holds the samples as the renderer made them (gray with 255 for
// paper, C M Y K in that order), so the band is turned back for the call and forth again
// after it.
#pragma once

#include <cstdint>

#include "adapters/cpsi/wire.h"
#include "shell/interp/cpsi_abi.h"

namespace vq::cpsi {

// The host's colour record: its callback and two words of its own.
struct ColorRecord {
    int (*convert)(void* request, void* host);
    intptr_t words[2];
};
static_assert(sizeof(ColorRecord) == 24);

// The request for a band of `lines` lines; false for a format that is not converted.
bool ColorRequestFor(const BandGeometry& geometry, uint8_t* samples, uint32_t lines, shell::ColorRequest& request);

// Converts the band through the record; false when nothing was asked of it.
bool ConvertBand(const ColorRecord* record, const BandGeometry& geometry, uint8_t* samples, uint32_t lines);

// A line of rendered RGB pixels (B G R and a spare byte each, as the engine sends them) as
// one byte a pixel for a six-level device: the colour cube's index 36 r + 6 g + b of the
// nearest of the levels 0, 51, ..., 255 in each component.
void IndexSixLevels(const uint8_t* pixels, uint32_t width, uint8_t* out);

}  // namespace vq::cpsi
