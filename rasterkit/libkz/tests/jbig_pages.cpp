#include "jbig_pages.h"

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cmath>
#include <random>

namespace vq::kz::testing {

BilevelPage blank_page(uint32_t width, uint32_t height)
{
    BilevelPage page;
    page.width = width;
    page.height = height;
    page.bytes_per_line = (width + 7) / 8;
    page.bits.assign(page.bytes_per_line * height, 0);
    return page;
}

namespace {

void set_pixel(BilevelPage& page, uint32_t x, uint32_t y)
{
    page.line(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

void fill_rect(BilevelPage& page, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h)
{
    for (uint32_t y = y0; y < std::min(y0 + h, page.height); ++y)
        for (uint32_t x = x0; x < std::min(x0 + w, page.width); ++x)
            set_pixel(page, x, y);
}

}  // namespace

BilevelPage random_page(uint32_t width, uint32_t height, double black, uint32_t seed)
{
    BilevelPage page = blank_page(width, height);
    std::mt19937 rng(seed);
    std::bernoulli_distribution pixel(black);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (pixel(rng))
                set_pixel(page, x, y);
    return page;
}

BilevelPage halftone_page(uint32_t width, uint32_t height, uint32_t cell)
{
    BilevelPage page = blank_page(width, height);
    const double pi = std::acos(-1.0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            double level = double(x + y) / double(width + height);  // 0 white .. 1 black
            double u = 2.0 * pi * x / cell;
            double v = 2.0 * pi * y / cell;
            double spot = (std::cos(u) + std::cos(v)) / 4.0 + 0.5;  // 0..1, dot centres high
            if (spot > 1.0 - level)
                set_pixel(page, x, y);
        }
    }
    return page;
}

BilevelPage text_page(uint32_t width, uint32_t height, uint32_t seed)
{
    BilevelPage page = blank_page(width, height);
    std::mt19937 rng(seed);
    const uint32_t line_pitch = 14;
    const uint32_t margin = std::min<uint32_t>(10, width / 8);
    for (uint32_t top = margin, n = 0; top + line_pitch < height; top += line_pitch, ++n) {
        if (n % 7 == 6) {  // a rule between paragraphs
            fill_rect(page, margin, top + 5, width - 2 * margin, 2);
            continue;
        }
        uint32_t x = margin;
        while (x + 8 < width - margin) {
            uint32_t glyph = 3 + rng() % 6;
            switch (rng() % 4) {
            case 0: fill_rect(page, x, top, 2, 10); break;                          // stem
            case 1: fill_rect(page, x, top + 3, glyph, 2); fill_rect(page, x, top + 8, glyph, 2); break;
            case 2: fill_rect(page, x, top + 3, 2, 7); fill_rect(page, x + glyph - 2, top + 3, 2, 7);
                    fill_rect(page, x, top + 3, glyph, 2); break;
            default: x += 4; break;                                               // space
            }
            x += glyph + 2;
        }
    }
    return page;
}

std::vector<uint8_t> jbigkit_encode(const BilevelPage& page, unsigned long l0, int options)
{
    std::vector<uint8_t> out;
    // jbigkit takes a non-const plane. With one-line stripes jbigkit 2.1 reads the line
    // above the image for the second stripe's template: give it white lines there.
    std::vector<uint8_t> copy(2 * page.bytes_per_line, 0);
    copy.insert(copy.end(), page.bits.begin(), page.bits.end());
    unsigned char* planes[1] = {copy.data() + 2 * page.bytes_per_line};
    jbg_enc_state state;
    jbg_enc_init(
        &state, page.width, page.height, 1, planes,
        [](unsigned char* start, size_t length, void* file) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(file);
            bytes->insert(bytes->end(), start, start + length);
        },
        &out);
    jbg_enc_options(&state, 0, options, l0, 0, 0);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    return out;
}

std::optional<BilevelPage> jbigkit_decode(const std::vector<uint8_t>& bie)
{
    jbg_dec_state state;
    jbg_dec_init(&state);
    std::vector<uint8_t> data = bie;
    size_t used = 0;
    int result = jbg_dec_in(&state, data.data(), data.size(), &used);
    std::optional<BilevelPage> page;
    if (result == JBG_EOK) {
        page = blank_page(static_cast<uint32_t>(jbg_dec_getwidth(&state)),
                          static_cast<uint32_t>(jbg_dec_getheight(&state)));
        const unsigned char* image = jbg_dec_getimage(&state, 0);
        std::copy(image, image + jbg_dec_getsize(&state), page->bits.begin());
    }
    jbg_dec_free(&state);
    return page;
}

Stripes split_stripes(const std::vector<uint8_t>& bie)
{
    Stripes stripes;
    std::vector<uint8_t> current;
    for (size_t i = 20; i < bie.size(); ++i) {
        if (bie[i] == 0xFF && i + 1 < bie.size() && (bie[i + 1] == 0x02 || bie[i + 1] == 0x03)) {
            stripes.pscd.push_back(current);
            stripes.markers.push_back(bie[i + 1]);
            current.clear();
            ++i;
            continue;
        }
        current.push_back(bie[i]);
        if (bie[i] == 0xFF && i + 1 < bie.size())
            current.push_back(bie[++i]);  // the stuffed byte
    }
    return stripes;
}

}  // namespace vq::kz::testing
