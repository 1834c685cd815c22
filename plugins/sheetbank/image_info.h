// The description of an image on its way to a page-file writer: the page itself, its
// reduced view, or what a scale engine makes of either.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq::sheetbank {

struct FormatterEntry;

// Raster layouts of a band.
inline constexpr int32_t LAYOUT_CHUNKY = 0;
inline constexpr int32_t LAYOUT_PRESEPARATED = 1;
inline constexpr int32_t LAYOUT_PLANAR = 2;
inline constexpr int32_t LAYOUT_MERGED = 3;

// View qualities.
inline constexpr int32_t QUALITY_ACCURATE = 0;
inline constexpr int32_t QUALITY_MEDIUM = 1;
inline constexpr int32_t QUALITY_FAST = 2;

struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t negate = 0;
    int32_t samples = 1;
    int32_t bits = 1;
    int32_t layout = LAYOUT_CHUNKY;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    int32_t wordsPerLine = 0;  // 32-bit words per line of a band
    int32_t rowsPerBand = 0;
    int32_t leftMargin = 0;
    int32_t rightMargin = 0;
    int32_t topMargin = 0;
    int32_t bottomMargin = 0;
    const FormatterEntry* writer = nullptr;
    int32_t viewQuality = QUALITY_ACCURATE;
};
static_assert(offsetof(ImageInfo, wordsPerLine) == 32);
static_assert(offsetof(ImageInfo, bottomMargin) == 52);
static_assert(offsetof(ImageInfo, writer) == 56);
static_assert(offsetof(ImageInfo, viewQuality) == 64);
static_assert(sizeof(ImageInfo) == 72);

}  // namespace vq::sheetbank
