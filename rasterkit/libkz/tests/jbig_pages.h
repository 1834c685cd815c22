// Bi-level test pages for the JBIG coder tests, and jbigkit, the independent coder they are
// checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vq::kz::testing {

// One bit per pixel, 1 black, first pixel in the most significant bit, lines padded to
// whole bytes with 0 bits.
struct BilevelPage {
    uint32_t width = 0;
    uint32_t height = 0;
    size_t bytes_per_line = 0;
    std::vector<uint8_t> bits;

    uint8_t* line(uint32_t y) { return bits.data() + y * bytes_per_line; }
    const uint8_t* line(uint32_t y) const { return bits.data() + y * bytes_per_line; }
};

BilevelPage blank_page(uint32_t width, uint32_t height);
// Independent pixels, black with the given probability.
BilevelPage random_page(uint32_t width, uint32_t height, double black, uint32_t seed);
// A clustered-dot halftone of a diagonal gradient, `cell` pixels per screen period.
BilevelPage halftone_page(uint32_t width, uint32_t height, uint32_t cell);
// Lines of small glyph-like strokes on white, with rules between paragraphs.
BilevelPage text_page(uint32_t width, uint32_t height, uint32_t seed);

// jbigkit with our parameter set (DL 0, D 0, P 1, MX 0, MY 0, order 0) and the given
// options (0 in ours; JBG_SDRST only to make test data).
std::vector<uint8_t> jbigkit_encode(const BilevelPage& page, unsigned long l0, int options = 0);
// jbigkit's decoding of a whole BIE, or nothing when jbigkit refuses it.
std::optional<BilevelPage> jbigkit_decode(const std::vector<uint8_t>& bie);

// The PSCD of each stripe of a BIE (after the 20-byte BIH), without the markers, and the
// marker byte (0x02 or 0x03) that ended each.
struct Stripes {
    std::vector<std::vector<uint8_t>> pscd;
    std::vector<uint8_t> markers;
};
Stripes split_stripes(const std::vector<uint8_t>& bie);

}  // namespace vq::kz::testing
