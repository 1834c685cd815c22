// The screening of separated 1-bit pages: every compare path gives the scalar one's bits,
// for any width and line; the tile inks in proportion to the ink and repeats exactly.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "adapters/cpsi/halftone_screen.h"

namespace vq::cpsi::test {
namespace {

std::vector<uint8_t> Screened(const ThresholdTile& tile, uint32_t y, const std::vector<uint8_t>& ink, uint32_t width,
                              ScreenPath path)
{
    std::vector<uint8_t> out((width + 7) / 8, 0xA5);
    ScreenLine(tile, y, ink.data(), width, out.data(), path);
    return out;
}

TEST(HalftoneScreenTest, EveryPathGivesTheScalarBits)
{
    const struct {
        double frequency, angle, resolution;
        uint32_t width;
    } cases[] = {{60, 45, 300, 1}, {60, 15, 300, 13}, {133, 75, 2400, 1001}, {85, 0, 600, 64},
                 {150, 45, 300, 37}, {20, 30, 72, 333}};
    std::mt19937 random(54);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " lpi " << c.angle << " deg, width " << c.width);
        const ThresholdTile tile = MakeThresholdTile({c.frequency, c.angle, 0, {}}, c.resolution, c.resolution);
        ASSERT_GT(tile.size, 0u);
        std::vector<uint8_t> ink(c.width);
        for (uint32_t y : {0u, 1u, tile.size - 1, tile.size + 3}) {
            for (uint8_t& v : ink)
                v = static_cast<uint8_t>(random());
            const std::vector<uint8_t> scalar = Screened(tile, y, ink, c.width, ScreenPath::kScalar);
            if (c.width % 8) {
                EXPECT_EQ(scalar.back() & (0xFF >> (c.width % 8)), 0) << "bits past the width";
            }
            for (ScreenPath path : {ScreenPath::kSse2, ScreenPath::kAvx2}) {
                if (!Runs(path))
                    continue;
                EXPECT_EQ(Screened(tile, y, ink, c.width, path), scalar) << "path " << int(path) << " line " << y;
            }
        }
    }
}

// Over one whole tile, a flat ink inks its share of the pixels (to one pixel of the tile); no ink inks none and
// full ink all of them, and a line one tile further down is the same line.
TEST(HalftoneScreenTest, AFlatInkInksItsShareOfTheTile)
{
    ScreenSpec line{100, 30, 4, {}};
    for (uint32_t i = 0; i < 16; ++i)
        line.spot.push_back(1.0f - std::abs(static_cast<float>(i / 4) - 1.5f));  // lines along x
    for (const ScreenSpec& screen : {ScreenSpec{60, 45, 0, {}}, line}) {
        const ThresholdTile tile = MakeThresholdTile(screen, 600, 600);
        const uint32_t n = tile.size;
        for (int level : {0, 1, 64, 128, 200, 255}) {
            SCOPED_TRACE(level);
            const std::vector<uint8_t> ink(n, static_cast<uint8_t>(level));
            uint64_t inked = 0;
            for (uint32_t y = 0; y < n; ++y) {
                const std::vector<uint8_t> bits = Screened(tile, y, ink, n, BestScreenPath());
                EXPECT_EQ(Screened(tile, y + n, ink, n, BestScreenPath()), bits);
                for (uint8_t b : bits)
                    inked += std::popcount(b);
            }
            const double share = double(inked) / (double(n) * n);
            // The tile's thresholds step by one pixel of the tile.
            EXPECT_GE(share, level / 255.0);
            EXPECT_LT(share, level / 255.0 + 1.0 / (double(n) * n) + 1e-9);
            if (level == 0 || level == 255) {
                EXPECT_EQ(share, level / 255.0);
            }
        }
    }
}

}  // namespace
}  // namespace vq::cpsi::test
