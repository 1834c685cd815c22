/*
 * Turns 8-bit ink values into 1-bit pixels by comparing them with a repeating tile of thresholds.
 * MakeThresholdTile ranks the tile's pixels by the spot function and spreads the ranks over the
 * thresholds; ScreenLine then walks one tile row along the line. The scalar, SSE2 and AVX2 loops
 * give the same bits and share the running tile offset, so one can finish what another began.
 */
#include "adapters/cpsi/halftone_screen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vq::cpsi {
namespace {

// A tile side beyond this gives a cell fitted without its angle.
constexpr uint32_t kMaxTile = 2048;

double SpotValue(const ScreenSpec& screen, double x, double y)
{
    // Without a sample table of the right size the spot is a round dot, highest at the cell's
    // centre.
    if (screen.spotSize == 0 || screen.spot.size() != uint64_t(screen.spotSize) * screen.spotSize)
        return 1.0 - (x * x + y * y);
    // Maps -1..1 to a table index: with spotSize 4, v = 0 gives 2, and the clamp brings v = 1 back
    // from 4 to 3.
    const auto at = [&](double v) {
        const auto i = static_cast<int64_t>(std::floor((v + 1.0) / 2.0 * screen.spotSize));
        return static_cast<uint32_t>(std::clamp<int64_t>(i, 0, screen.spotSize - 1));
    };
    return screen.spot[uint64_t(at(y)) * screen.spotSize + at(x)];
}

// The bits of each byte turned round: the compares give the first pixel in the low bit.
uint32_t FirstPixelHigh(uint32_t x)
{
    // Swaps single bits, then pairs, then nibbles, so each byte keeps its place: 0x01 becomes
    // 0x80.
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    return ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
}

void ScreenScalar(const uint8_t* ink, const uint8_t* row, uint32_t size, uint32_t& offset, uint32_t bytes, uint8_t* out)
{
    for (uint32_t i = 0; i < bytes; ++i) {
        uint8_t b = 0;
        // The comparison is strict, so ink 0 sets no pixel. Reading past the tile's end is covered
        // by the row padding, which repeats the row.
        for (int k = 0; k < 8; ++k)
            b |= static_cast<uint8_t>((ink[8 * i + k] > row[offset + k]) << (7 - k));
        out[i] = b;
        offset = (offset + 8) % size;
    }
}

#if defined(__x86_64__)
void ScreenSse2(const uint8_t* ink, const uint8_t* row, uint32_t size, uint32_t& offset, uint32_t bytes, uint8_t* out)
{
    // The byte compare is signed; flipping the top bit maps 0..255 to -128..127 and keeps the
    // order.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    uint32_t i = 0;
    for (; i + 2 <= bytes; i += 2) {
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ink + 8 * i)), bias);
        const __m128i t = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + offset)), bias);
        const uint32_t mask = FirstPixelHigh(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(a, t))));
        out[i] = static_cast<uint8_t>(mask);
        out[i + 1] = static_cast<uint8_t>(mask >> 8);
        offset = (offset + 16) % size;
    }
    // Finishes the odd byte and moves offset on for the pixels ScreenLine handles itself.
    ScreenScalar(ink + 8 * i, row, size, offset, bytes - i, out + i);
}

// The target attribute compiles only this function for AVX2, so it may be called only after Runs
// has confirmed the processor. Each load takes 32 thresholds from an offset below size, so kRowPad
// must be at least 31.
__attribute__((target("avx2"))) void ScreenAvx2(const uint8_t* ink, const uint8_t* row, uint32_t size,
                                                uint32_t& offset, uint32_t bytes, uint8_t* out)
{
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    uint32_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        const __m256i a = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ink + 8 * i)), bias);
        const __m256i t = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + offset)), bias);
        const uint32_t mask = FirstPixelHigh(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(a, t))));
        std::memcpy(out + i, &mask, 4);  // little-endian: the first pixels in the first byte
        offset = (offset + 32) % size;
    }
    ScreenScalar(ink + 8 * i, row, size, offset, bytes - i, out + i);
}
#endif

}  // namespace

ThresholdTile MakeThresholdTile(const ScreenSpec& screen, double xResolution, double)
{
    const double frequency = screen.frequency > 0 ? screen.frequency : 60.0;
    // The cell's side in pixels: 600 dpi at frequency 60 gives 10.
    const double cell = std::clamp(xResolution / frequency, 1.0, double{kMaxTile});
    const double radians = screen.angle * M_PI / 180.0;
    auto a = static_cast<int64_t>(std::lround(cell * std::cos(radians)));
    auto b = static_cast<int64_t>(std::lround(cell * std::sin(radians)));
    if (a == 0 && b == 0)
        a = 1;
    int64_t area = a * a + b * b;
    // The cell's edge vectors are (a, b) and (-b, a), and this is the smallest side at which their
    // grid repeats both across and down. A cell of 10 at 45 degrees rounds to a = b = 7, so area
    // is 98 and side 98 / 7 = 14, which holds two cells.
    int64_t side = area / std::gcd(std::llabs(a), std::llabs(b));
    if (side > kMaxTile) {
        a = std::max<int64_t>(1, std::lround(cell));
        b = 0;
        area = a * a;
        side = a;
    }
    const auto size = static_cast<uint32_t>(side);
    const uint64_t count = uint64_t(size) * size;
    // Each pixel's place in its cell, the spot function's value there; the pixels are
    // inked in falling order of that value.
    std::vector<double> value(count);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // The pixel's centre in cell units along the cell's two edges; the fraction is its
            // place within the cell, scaled to -1..1 below. With a = 10 and b = 0, pixel 0 gives u
            // = 0.05 and so -0.9.
            const double u = (px * a + py * b) / area, v = (py * a - px * b) / area;
            value[uint64_t(y) * size + x] = SpotValue(screen, 2.0 * (u - std::floor(u)) - 1.0,
                                                      2.0 * (v - std::floor(v)) - 1.0);
        }
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    // Equal spot values keep their row-by-row order, so the same screen gives the same tile each
    // time.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t l, uint32_t r) { return value[l] > value[r]; });
    ThresholdTile tile;
    tile.size = size;
    const uint32_t stride = size + ThresholdTile::kRowPad;
    tile.rows.assign(uint64_t(stride) * size, 0);
    for (uint64_t rank = 0; rank < count; ++rank) {
        const uint32_t at = order[rank];
        // Thresholds run from 0 to at most 254, so ink 255 sets every pixel. Four pixels get 0,
        // 63, 127 and 191, and ink 100 sets two of them.
        tile.rows[uint64_t(at / size) * stride + at % size] = static_cast<uint8_t>(rank * 255 / count);
    }
    for (uint32_t y = 0; y < size; ++y) {
        uint8_t* row = tile.rows.data() + uint64_t(y) * stride;
        // The modulo repeats the row several times when the tile is narrower than the padding.
        for (uint32_t k = 0; k < ThresholdTile::kRowPad; ++k)
            row[size + k] = row[k % size];
    }
    return tile;
}

bool Runs(ScreenPath path)
{
#if defined(__x86_64__)
    if (path == ScreenPath::kAvx2)
        return __builtin_cpu_supports("avx2");
    // SSE2 is part of every x86-64 processor.
    return true;
#else
    return path == ScreenPath::kScalar;
#endif
}

ScreenPath BestScreenPath()
{
    static const ScreenPath best = Runs(ScreenPath::kAvx2)   ? ScreenPath::kAvx2
                                   : Runs(ScreenPath::kSse2) ? ScreenPath::kSse2
                                                             : ScreenPath::kScalar;
    return best;
}

void ScreenLine(const ThresholdTile& tile, uint32_t y, const uint8_t* ink, uint32_t width, uint8_t* out,
                ScreenPath path)
{
    if (tile.size == 0 || width == 0)
        return;
    const uint8_t* row = tile.Row(y);
    uint32_t offset = 0;
    const uint32_t whole = width / 8;
    // A path the processor lacks would stop on an illegal instruction, so it falls back to the
    // scalar loop.
    if (!Runs(path))
        path = ScreenPath::kScalar;
    switch (path) {
#if defined(__x86_64__)
    case ScreenPath::kAvx2:
        ScreenAvx2(ink, row, tile.size, offset, whole, out);
        break;
    case ScreenPath::kSse2:
        ScreenSse2(ink, row, tile.size, offset, whole, out);
        break;
#endif
    default:
        ScreenScalar(ink, row, tile.size, offset, whole, out);
        break;
    }
    // The last pixels fill their byte from the high bit and leave the rest 0: width 13 gives one
    // whole byte and five pixels, so out needs width / 8 rounded up.
    if (width % 8) {
        uint8_t b = 0;
        for (uint32_t k = 0; k < width % 8; ++k)
            b |= static_cast<uint8_t>((ink[8 * whole + k] > row[offset + k]) << (7 - k));
        out[whole] = b;
    }
}

}  // namespace vq::cpsi
