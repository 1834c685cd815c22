// Generated bilevel test pages (1 = black, first pixel in the most significant bit), shared
// by the tests and benchmarks of the codecs, rotation and page readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vq::kz::testing {

struct TestPage {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per line
    std::vector<uint8_t> bits;

    uint8_t* row(int y) { return bits.data() + static_cast<size_t>(y) * static_cast<size_t>(stride); }
    const uint8_t* row(int y) const { return bits.data() + static_cast<size_t>(y) * static_cast<size_t>(stride); }
    bool pixel(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void set(int x, int y) { row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); }
    // Clears the pixels beyond the width in every line.
    void clear_padding();
};

// An all-white page; stride 0 means ceil(width / 8).
TestPage make_blank_page(int width, int height, int stride = 0);

// Independent random pixels, black with the given probability in percent.
TestPage make_random_page(int width, int height, uint32_t seed, int black_percent = 50, int stride = 0);

// A 150 lpi clustered-dot halftone at 2400 dpi (16-pixel cells) of a smooth diagonal
// gradient, with bands of text-like bars (rows of bars of varied widths on white).
TestPage make_halftone_page(int width, int height, int stride = 0);

// A clustered-dot screen of cell x cell pixels over a diagonal gradient, edge to edge: no
// margins and no text; cell is at least 1.
TestPage make_screen_page(int width, int height, int cell, int stride = 0);

// Lines of glyph-like bars and strokes on white, like a page of text.
TestPage make_text_page(int width, int height, uint32_t seed, int stride = 0);

// Lines whose black and white runs are longer than 2560 pixels (make-up runs), mixed with
// short ones; width should be at least 8000.
TestPage make_long_runs_page(int width, int height, uint32_t seed, int stride = 0);

// The benchmark page: A4 at 2400 dpi (19843 x 28063), make_halftone_page.
TestPage make_a4_2400dpi_page();
inline constexpr int kA4Width2400 = 19843;
inline constexpr int kA4Height2400 = 28063;

}  // namespace vq::kz::testing
