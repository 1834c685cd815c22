#include "test_pages.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace vq::kz::testing {

namespace {

TestPage blank(int width, int height, int stride)
{
    TestPage page;
    page.width = width;
    page.height = height;
    page.stride = stride > 0 ? stride : (width + 7) / 8;
    page.bits.assign(static_cast<size_t>(page.stride) * static_cast<size_t>(height), 0);
    return page;
}

void fill_run(uint8_t* row, int from, int to)
{
    for (int x = from; x < to; ++x)
        row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

// Clustered-dot threshold ranks of a cell x cell screen, row by row: positions ranked by a
// round spot function, so a grey level g (0 .. cell * cell) blackens the g positions with
// the highest spot values.
std::vector<int> threshold_ranks(int cell)
{
    const int n = cell * cell;
    std::vector<std::pair<double, int>> spots(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double x = std::cos(2 * M_PI * ((i % cell) + 0.5) / cell);
        double y = std::cos(2 * M_PI * ((i / cell) + 0.5) / cell);
        spots[static_cast<size_t>(i)] = {x + y, i};
    }
    std::stable_sort(spots.begin(), spots.end(), [](auto& a, auto& b) { return a.first > b.first; });
    std::vector<int> ranks(static_cast<size_t>(n));
    for (int rank = 0; rank < n; ++rank)
        ranks[static_cast<size_t>(spots[static_cast<size_t>(rank)].second)] = rank;
    return ranks;
}

// The two bytes of one cell row for each grey level 0..256.
const std::vector<std::array<std::array<uint8_t, 2>, 16>>& cell_patterns()
{
    static const auto patterns = [] {
        const std::vector<int> ranks = threshold_ranks(16);
        std::vector<std::array<std::array<uint8_t, 2>, 16>> p(257);
        for (int g = 0; g <= 256; ++g)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    if (g > ranks[static_cast<size_t>(16 * y + x)])
                        p[static_cast<size_t>(g)][static_cast<size_t>(y)][static_cast<size_t>(x / 8)] |=
                            static_cast<uint8_t>(0x80 >> (x % 8));
        return p;
    }();
    return patterns;
}

}  // namespace

void TestPage::clear_padding()
{
    if (width % 8 == 0 && stride == width / 8)
        return;
    for (int y = 0; y < height; ++y) {
        uint8_t* r = row(y);
        for (int x = width; x < 8 * stride; ++x)
            r[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
}

TestPage make_blank_page(int width, int height, int stride)
{
    return blank(width, height, stride);
}

TestPage make_random_page(int width, int height, uint32_t seed, int black_percent, int stride)
{
    TestPage page = blank(width, height, stride);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> percent(0, 99);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (percent(rng) < black_percent)
                page.set(x, y);
    return page;
}

TestPage make_halftone_page(int width, int height, int stride)
{
    TestPage page = blank(width, height, stride);
    const auto& patterns = cell_patterns();
    const int margin = std::min(width, height) / 40;
    std::mt19937 rng(20240611);
    std::vector<uint8_t> bars(static_cast<size_t>(page.stride));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = page.row(y);
        if (y < margin || y >= height - margin)
            continue;
        // Every tenth of the page, a band of text-like bars.
        const bool text_band = (static_cast<int64_t>(y) * 10 / height) % 4 == 1;
        if (text_band) {
            const int line_pitch = 64, glyph_height = 40;
            const int in_line = y % line_pitch;
            if (in_line == 0) {
                std::fill(bars.begin(), bars.end(), 0);
                int x = margin;
                while (x < width - margin) {
                    int bar = 6 + static_cast<int>(rng() % 90);
                    int gap = 8 + static_cast<int>(rng() % 30);
                    if (rng() % 7 == 0)
                        gap += 60;  // a word space
                    fill_run(bars.data(), x, std::min(x + bar, width - margin));
                    x += bar + gap;
                }
            }
            if (in_line < glyph_height)
                std::copy(bars.begin(), bars.end(), row);
            continue;
        }
        const auto cell_row = static_cast<size_t>(y % 16);
        const int first = (margin + 7) / 8, last = (width - margin) / 8;
        for (int b = first; b < last; ++b) {
            const int x = 8 * b;
            // A smooth diagonal gradient from white to black.
            const int64_t level = (static_cast<int64_t>(x) * 256 / width + static_cast<int64_t>(y) * 256 / height) / 2;
            row[b] = patterns[static_cast<size_t>(std::clamp<int64_t>(level, 0, 256))][cell_row][static_cast<size_t>(b & 1)];
        }
    }
    page.clear_padding();
    return page;
}

TestPage make_screen_page(int width, int height, int cell, int stride)
{
    TestPage page = blank(width, height, stride);
    const std::vector<int> ranks = threshold_ranks(cell);
    const int64_t levels = static_cast<int64_t>(cell) * cell;
    const int64_t span = static_cast<int64_t>(width) + height;
    for (int y = 0; y < height; ++y) {
        const int* cell_row = &ranks[static_cast<size_t>((y % cell) * cell)];
        for (int x = 0; x < width; ++x) {
            // From white at the top left corner to black at the bottom right one.
            const int64_t level = (static_cast<int64_t>(x) + y) * (levels + 1) / span;
            if (level > cell_row[x % cell])
                page.set(x, y);
        }
    }
    return page;
}

TestPage make_text_page(int width, int height, uint32_t seed, int stride)
{
    TestPage page = blank(width, height, stride);
    std::mt19937 rng(seed);
    int y = 10;
    while (y < height) {
        const int glyph_height = 8 + static_cast<int>(rng() % 30);
        int x = static_cast<int>(rng() % 20);
        while (x < width) {
            const int glyph_width = 3 + static_cast<int>(rng() % 25);
            const int stroke = 1 + static_cast<int>(rng() % 4);
            const int shape = static_cast<int>(rng() % 4);
            for (int gy = 0; gy < glyph_height && y + gy < height; ++gy) {
                uint8_t* row = page.row(y + gy);
                const int right = std::min(x + glyph_width, width);
                switch (shape) {
                case 0:  // a vertical stem
                    fill_run(row, x, std::min(x + stroke, width));
                    break;
                case 1:  // a box outline
                    if (gy < stroke || gy >= glyph_height - stroke)
                        fill_run(row, x, right);
                    else {
                        fill_run(row, x, std::min(x + stroke, width));
                        fill_run(row, std::max(x, right - stroke), right);
                    }
                    break;
                case 2:  // a diagonal
                    fill_run(row, std::min(x + gy * glyph_width / glyph_height, width),
                             std::min(x + gy * glyph_width / glyph_height + stroke, width));
                    break;
                default:  // a bar
                    if (gy > glyph_height / 3 && gy < glyph_height / 3 + stroke)
                        fill_run(row, x, right);
                }
            }
            x += glyph_width + 2 + static_cast<int>(rng() % 6);
            if (rng() % 9 == 0)
                x += 10 + static_cast<int>(rng() % 20);
        }
        y += glyph_height + 4 + static_cast<int>(rng() % 12);
    }
    page.clear_padding();
    return page;
}

TestPage make_long_runs_page(int width, int height, uint32_t seed, int stride)
{
    TestPage page = blank(width, height, stride);
    std::mt19937 rng(seed);
    const int lengths[] = {1, 63, 64, 65, 2559, 2560, 2561, 2623, 2624, 2625, 5120, 5200, 7000};
    for (int y = 0; y < height; ++y) {
        uint8_t* row = page.row(y);
        int x = static_cast<int>(rng() % 3) == 0 ? 0 : static_cast<int>(rng() % 5);
        bool black = rng() % 2 == 0;
        while (x < width) {
            int length = lengths[rng() % (sizeof lengths / sizeof lengths[0])];
            if (black)
                fill_run(row, x, std::min(x + length, width));
            x += length;
            black = !black;
        }
    }
    page.clear_padding();
    return page;
}

TestPage make_a4_2400dpi_page()
{
    return make_halftone_page(kA4Width2400, kA4Height2400);
}

}  // namespace vq::kz::testing
