// Separated 1-bit pages are rendered as 8-bit ink planes and screened here: a threshold
// tile per colorant, made from the screen's frequency, angle and spot function, compared
// with the ink line by line. The same function screens the pages and the tests' references.
#pragma once

#include <cstdint>
#include <vector>

namespace vq::cpsi {

// A screen as a job or a setup gives it: lines per inch, degrees counter-clockwise, and
// the spot function sampled on a square grid over the cell (x and y from -1 to 1, row by
// row from y = -1); no samples for a round dot.
struct ScreenSpec {
    double frequency = 60.0;
    double angle = 45.0;
    uint32_t spotSize = 0;
    std::vector<float> spot;
};

// A square tile of thresholds that repeats across the page: a pixel is inked where its
// ink sample is above its threshold, so ink 0 inks nothing and ink 255 everything.
struct ThresholdTile {
    uint32_t size = 0;
    // Each row is followed by its own first kRowPad values, so that a compare of up to
    // that many pixels never wraps inside the row.
    static constexpr uint32_t kRowPad = 32;
    std::vector<uint8_t> rows;

    const uint8_t* Row(uint32_t y) const { return rows.data() + uint64_t(y % size) * (size + kRowPad); }
};

// The tile for the screen at the device's resolution; the cell is fitted to whole pixels,
// so the angle and frequency are the nearest ones the grid allows.
ThresholdTile MakeThresholdTile(const ScreenSpec& screen, double xResolution, double yResolution);

enum class ScreenPath { kScalar, kSse2, kAvx2 };
// The fastest path this processor runs.
ScreenPath BestScreenPath();
// Whether this processor runs the path.
bool Runs(ScreenPath path);

// Screens `width` ink samples of page line `y` into 1-bit pixels, the first pixel in the
// high bit of each byte; bits past the width are cleared, `out` holds (width + 7) / 8 bytes.
void ScreenLine(const ThresholdTile& tile, uint32_t y, const uint8_t* ink, uint32_t width, uint8_t* out,
                ScreenPath path = BestScreenPath());

}  // namespace vq::cpsi
