/*
 * Formats page geometry for the status pane and picks the factor of the reduced view. Position and
 * size share one formatter, which prints pixels as integers and sends other units through a
 * conversion by that axis's own resolution. No state is kept, so call order does not matter.
 */
#include "leafscope/status_text.h"

#include <algorithm>
#include <cstdio>

#include "leafscope/leafscope_doc.h"

namespace vq::leafscope {

namespace {

double convert(int units, int pixels, int resolution)
{
    if (resolution <= 0)
        return 0;
    const double inches = static_cast<double>(pixels) / resolution;
    // An unknown unit falls through to inches. 600 pixels at 1200 per inch are 0.5 inch, 12.7 mm
    // or about 36.1 points.
    return units == kMillimetres ? inches * 25.4 : units == kPoints ? inches * 72.27 : inches;
}

std::string pair_text(const char* first, const char* second, int units, int a, int b, int xRes, int yRes)
{
    char text[128];
    if (units == kPixels) {
        std::snprintf(text, sizeof text, "%s=%ld %s=%ld", first, static_cast<long>(a), second, static_cast<long>(b));
        return text;
    }
    const char* format = units == kInches ? "%s=%0.2f %s=%0.2f" : units == kMillimetres ? "%s=%0.1f %s=%0.1f"
                                                                                         : "%s=%1.0f %s=%1.0f";
    std::snprintf(text, sizeof text, format, first, convert(units, a, xRes), second, convert(units, b, yRes));
    return text;
}

}  // namespace

std::string PositionText(int units, int left, int top, int xResolution, int yResolution)
{
    return pair_text("left", "top", units, left, top, xResolution, yResolution);
}

std::string SizeText(int units, int width, int depth, int xResolution, int yResolution)
{
    return pair_text("width", "depth", units, width, depth, xResolution, yResolution);
}

std::string ResolutionText(int xResolution, int yResolution)
{
    char text[64];
    std::snprintf(text, sizeof text, "Res  X=%ld Y=%ld", static_cast<long>(xResolution), static_cast<long>(yResolution));
    return text;
}

int ScaledViewFactor(int pageWidth, int pageHeight, int screenWidth, int screenHeight)
{
    // The floor of 1 keeps the divisions below off zero.
    const int64_t halfWidth = std::max(screenWidth / 2, 1);
    const int64_t height = std::max(screenHeight, 1);
    const int64_t fx = (int64_t{pageWidth} + halfWidth - 1) / halfWidth;
    const int64_t fy = (int64_t{pageHeight} + height - 1) / height;
    int64_t f = std::max(fx, fy);
    if (f < 2)
        f = 1;
    // Rounds up to a multiple of 8: 9000 by 6000 on 1024 by 768 needs 18 across and 8 down, so 18
    // becomes 24.
    const int64_t factor = std::max<int64_t>((f + 7) / 8 * 8, 8);
    return static_cast<int>(std::min<int64_t>(factor, kLargestFactor));
}

}  // namespace vq::leafscope
