#include "rotate.h"

#include "dib.h"
#include "global_memory.h"
#include "image_errors.h"
#include "image_settings.h"

#include "platform/cpu_level.h"
#include "platform/debug_output.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

static_assert(std::endian::native == std::endian::little, "the word layouts below assume a little-endian host");

using vq::platform::debug_printf;

namespace {

enum EngineId : int32_t { kBlockEngine = 1, kLineEngine = 2 };

// ---- words and bits ---------------------------------------------------------------------

inline uint32_t load_word(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store_word(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

// A word of a bitmap row with its leftmost pixel in bit 31.
inline uint32_t load_msb_first(const uint8_t* p)
{
    return __builtin_bswap32(load_word(p));
}

inline uint32_t reverse_bits(uint32_t v)
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(v);
}

// The pixels [0, valid) of a word whose leftmost pixel is bit 31.
inline uint32_t leading_mask(uint32_t valid)
{
    return valid >= 32 ? ~0u : ~(~0u >> valid);
}

// Sets pixels [start, end) of a row whose leftmost pixel is the top bit of byte 0.
void set_pixels(uint8_t* row, uint32_t start, uint32_t end)
{
    if (start >= end)
        return;
    const uint32_t first = start >> 3, last = (end - 1) >> 3;
    const auto head = static_cast<uint8_t>(0xFFu >> (start & 7));
    const auto tail = static_cast<uint8_t>(0xFFu << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] |= static_cast<uint8_t>(head & tail);
        return;
    }
    row[first] |= head;
    std::memset(row + first + 1, 0xFF, last - first - 1);
    row[last] |= tail;
}

// Calls f(start, end) for each run of a run list, clipped at the width; pairs whose start is
// beyond their end are passed over.
template <class F>
void for_each_run(const void* runs, uint32_t width, F f)
{
    const auto* p = static_cast<const uint8_t*>(runs);
    auto word = [p](size_t i) {
        uint16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        return v;
    };
    const size_t words = word(0) / 2;
    // Words 1 .. words - 2 are the pairs; the list's last word is not part of them.
    for (size_t i = 1; i + 2 < words; i += 2) {
        const uint32_t start = word(i);
        const uint32_t end = std::min<uint32_t>(word(i + 1), width);
        if (start < end)
            f(start, end);
    }
}

// ---- the 32 x 32 bit-matrix transpose ---------------------------------------------------

// One stage: in every pair of rows J apart, the high J-bit groups of the upper row trade
// places with the low groups of the lower row.
template <int J, class W>
[[gnu::always_inline]] inline void transpose_stage(W* a, uint32_t mask)
{
#pragma GCC unroll 16
    for (int k = 0; k < 32; k = (k + J + 1) & ~J) {
        const W t = ((a[k] >> J) ^ a[k + J]) & mask;
        a[k + J] ^= t;
        a[k] ^= t << J;
    }
}

// Afterwards bit s of word q is what bit q of word s was. W is one word or a vector of words,
// which turns as many independent blocks at once.
template <class W>
[[gnu::always_inline]] inline void transpose32(W* a)
{
    transpose_stage<16>(a, 0x0000FFFFu);
    transpose_stage<8>(a, 0x00FF00FFu);
    transpose_stage<4>(a, 0x0F0F0F0Fu);
    transpose_stage<2>(a, 0x33333333u);
    transpose_stage<1>(a, 0x55555555u);
}

// Eight blocks side by side: one row of eight neighbouring source words. The heavy loops
// are built twice, for AVX2 and for any x86-64, and the processor picks at load time.
using Octet = uint32_t __attribute__((vector_size(32)));
using Bytes32 = uint8_t __attribute__((vector_size(32)));
constexpr size_t kOctetWords = 8;

// Eight words of a bitmap row, each with its leftmost pixel in bit 31. (Vectors travel by
// pointer: passing them by value would depend on the instruction set.)
[[gnu::always_inline]] inline void load_octet_msb_first(Octet* v, const uint8_t* p)
{
    Bytes32 b;
    std::memcpy(&b, p, sizeof b);
    b = __builtin_shufflevector(b, b, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 19, 18, 17, 16, 23, 22,
                                21, 20, 27, 26, 25, 24, 31, 30, 29, 28);
    std::memcpy(v, &b, sizeof *v);
}

// ---- geometry ---------------------------------------------------------------------------

struct Geometry {
    uint32_t width = 0;   // source W
    uint32_t height = 0;  // source H
    int quadrant = 0;     // 1 (90), 2 (180), 3 (270)
    size_t source_stride = 0;
    size_t source_words = 0;
    uint32_t dest_width = 0;
    uint32_t dest_height = 0;
    size_t dest_stride = 0;
    size_t dest_words = 0;
    size_t row_offset[32] = {};  // (q ^ 7) destination rows, in bytes
};

Geometry make_geometry(uint32_t width, uint32_t height, int quadrant)
{
    Geometry g;
    g.width = width;
    g.height = height;
    g.quadrant = quadrant;
    g.source_words = (static_cast<size_t>(width) + 31) / 32;
    g.source_stride = g.source_words * 4;
    g.dest_width = quadrant == 2 ? width : height;
    g.dest_height = quadrant == 2 ? height : width;
    g.dest_words = (static_cast<size_t>(g.dest_width) + 31) / 32;
    g.dest_stride = g.dest_words * 4;
    for (size_t q = 0; q < 32; ++q)
        g.row_offset[q] = (q ^ 7) * g.dest_stride;
    return g;
}

int32_t get_i32(const void* dib, size_t offset)
{
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(dib) + offset, 4);
    return v;
}

uint16_t get_u16(const void* dib, size_t offset)
{
    uint16_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(dib) + offset, 2);
    return v;
}

// The checks every entry point makes, in the order of the error table.
int check_source(const void* dib, int angle, int* quadrant)
{
    switch (angle % 360) {
    case 90: *quadrant = 1; break;
    case 180: *quadrant = 2; break;
    case 270: *quadrant = 3; break;
    default: return QZERR_ANGLE;
    }
    if (!dib)
        return QZERR_HEADER;
    const int64_t width = std::abs(static_cast<int64_t>(qzGetDibWidth(dib)));
    const int64_t height = std::abs(static_cast<int64_t>(qzGetDibHeight(dib)));
    if (width < 1 || width > INT32_MAX)
        return QZERR_WIDTH;
    if (height < 1 || height > INT32_MAX)
        return QZERR_HEIGHT;
    const bool core = qzDibIsCore(dib);
    if (get_u16(dib, core ? 8 : 12) != 1)
        return QZERR_PLANES;
    if (qzGetDibBitCount(dib) != 1)
        return QZERR_BITS;
    if (!core && get_i32(dib, 16) != 0)
        return QZERR_COMPRESSED;
    return 0;
}

Geometry source_geometry(const void* dib, int quadrant)
{
    return make_geometry(static_cast<uint32_t>(std::abs(static_cast<int64_t>(qzGetDibWidth(dib)))),
                         static_cast<uint32_t>(std::abs(static_cast<int64_t>(qzGetDibHeight(dib)))), quadrant);
}

void set_error(int* error, int value)
{
    if (error)
        *error = value;
}

// ---- destinations -----------------------------------------------------------------------

// The block engine's destination: a library DIB with whole 32-row blocks of storage, the
// source's resolutions, colours important and colour table.
void* create_block_destination(const void* source, const Geometry& g, int* error)
{
    void* dib = qzCreateMonoImage(static_cast<int32_t>(g.dest_width), static_cast<int32_t>(g.dest_height), error, 1);
    if (!dib)
        return nullptr;
    if (!qzDibIsCore(source)) {
        qzSetDibRes(dib, qzGetDibXres(source), qzGetDibYres(source));
        if (qzGetDibInfoHeaderSize(source) >= 40)
            std::memcpy(static_cast<uint8_t*>(dib) + 36, static_cast<const uint8_t*>(source) + 36, 4);
    }
    for (uint32_t n = 0; n < 2; ++n) {
        const uint8_t* from = qzGetDibColorEntry(source, n);
        uint8_t* to = qzGetDibColorEntry(dib, n);
        if (from && to)
            std::memcpy(to, from, qzDibIsCore(source) ? 3 : 4);
    }
    return dib;
}

// The line engine's destination: the source's header and colour table, the dimensions
// exchanged for 90 and 270, zero-filled rows.
void* create_line_destination(const void* source, const Geometry& g, const char* who, int* error)
{
    const uint8_t* bits = qzGetDibBitsAddr(source);
    const size_t head = static_cast<size_t>(bits - static_cast<const uint8_t*>(source));
    const uint64_t image = static_cast<uint64_t>(g.dest_stride) * g.dest_height;
    const uint64_t size = head + image;
    void* dib = nullptr;
    if (image <= UINT32_MAX && qzCheckAvailDibMemory(static_cast<size_t>(size)))
        dib = vq::rasterkit::global_alloc(static_cast<size_t>(size));
    if (!dib) {
        set_error(error, QZERR_MEMORY);
        return nullptr;
    }
    debug_printf("%s: GlobalAlloc %llu bytes @ %p\n", who, static_cast<unsigned long long>(size), dib);
    std::memcpy(dib, source, head);
    const bool negative = qzGetDibHeight(source) < 0;
    const auto h = static_cast<int32_t>(g.dest_height);
    qzSetDibDim(dib, static_cast<int32_t>(g.dest_width), negative ? -h : h);
    if (!qzDibIsCore(dib) && qzGetDibInfoHeaderSize(dib) >= 24) {
        const auto image_size = static_cast<uint32_t>(image);
        std::memcpy(static_cast<uint8_t*>(dib) + 20, &image_size, 4);
    }
    return dib;
}

// ---- block engine -----------------------------------------------------------------------
//
// A destination word of the 90 and 270 turns holds 32 neighbouring destination columns,
// that is 32 neighbouring source rows: the source rows are grouped into blocks that end on
// destination word boundaries (from the last row upwards for 90, from row 0 for 270), so
// every destination word is written once, whole, and no fill beyond the image ever lands in
// it. Words are loaded as they lie in memory: bit k of a loaded word is pixel k ^ 7 of its
// four bytes, so block row y goes to transpose row (destination column within the word) ^ 7
// and transposed word q holds source column (q ^ 7) of the block.

struct BlockRows {
    const uint8_t* row[32];  // per transpose row; null reads as zeros
};

// The transpose row of block row y (0 to 31, in stored order).
inline int slot_of(int quadrant, int y)
{
    return quadrant == 1 ? (31 - y) ^ 7 : y ^ 7;
}

// Loads source column words [c, c + words) of the block's rows (at most eight) and
// transposes them: afterwards word q of lane l is source column 32 (c + l) + (q ^ 7).
[[gnu::always_inline]] inline void load_and_transpose(Octet (&a)[32], const BlockRows& rows, size_t c, size_t words)
{
    const size_t offset = 4 * c;
    for (int s = 0; s < 32; ++s) {
        if (!rows.row[s]) {
            a[s] = Octet{};
        } else if (words == kOctetWords) {
            std::memcpy(&a[s], rows.row[s] + offset, sizeof(Octet));
        } else {
            a[s] = Octet{};
            std::memcpy(&a[s], rows.row[s] + offset, 4 * words);
        }
    }
    transpose32(a);
}

// The destination row of source column x.
inline size_t dest_row_of(const Geometry& g, uint32_t x)
{
    return g.quadrant == 1 ? x : g.width - 1 - x;
}

// Turns every block of the rows given into destination word `column_word` of the
// destination rows.
[[gnu::always_inline]] inline void turn_blocks(const Geometry& g, const BlockRows& rows, size_t column_word,
                                               uint8_t* dest_bits)
{
    // One word in each of W destination rows: their cache lines are fetched 64 rows ahead.
    constexpr uint32_t kAhead = 64;
    Octet a[32];
    for (size_t c = 0; c < g.source_words; c += kOctetWords) {
        const size_t words = std::min(kOctetWords, g.source_words - c);
        load_and_transpose(a, rows, c, words);
        for (size_t lane = 0; lane < words; ++lane) {
            const auto x0 = static_cast<uint32_t>(32 * (c + lane));
            for (uint32_t x = x0 + kAhead; x < x0 + kAhead + 32 && x < g.width; ++x)
                __builtin_prefetch(dest_bits + dest_row_of(g, x) * g.dest_stride + 4 * column_word, 1);
            for (int q = 0; q < 32; ++q) {
                const uint32_t x = x0 + static_cast<uint32_t>(q ^ 7);
                if (x < g.width)
                    store_word(dest_bits + dest_row_of(g, x) * g.dest_stride + 4 * column_word, a[q][lane]);
            }
        }
    }
}

// One block row of a strip rotation: every block of the rows given.
VQ_TWIN_LOOP(void, turn_block_row, (const Geometry& g, const BlockRows& rows, size_t column_word, uint8_t* dest_bits),
             (g, rows, column_word, dest_bits))
{
    turn_blocks(g, rows, column_word, dest_bits);
}

// The first stored source row of the block that makes destination word j, and the block of
// a stored row (90: blocks end at the last row; 270: they start at row 0).
inline int64_t block_first_row(const Geometry& g, size_t j)
{
    return g.quadrant == 1 ? static_cast<int64_t>(g.height) - 32 - 32 * static_cast<int64_t>(j)
                           : 32 * static_cast<int64_t>(j);
}

inline size_t block_of_row(const Geometry& g, uint32_t r)
{
    return g.quadrant == 1 ? (g.height - 1 - r) / 32 : r / 32;
}

// One row turned by 180: destination pixel i is source pixel W - 1 - i.
VQ_TWIN_LOOP(void, mirror_row, (const Geometry& g, const uint8_t* source_row, uint8_t* dest_row), (g, source_row, dest_row))
{
    // Destination word j is the source's 32 pixels that end at pixel W - 1 - 32 j, in reverse:
    // with s = W mod 32, source words k and k + 1 for k = (W - 32) / 32 - j, shifted by s.
    const uint32_t shift = g.width % 32;
    size_t j = 0;
    if (g.width >= 32) {
        const size_t top = (g.width - 32) / 32;  // k of word 0
        // Eight destination words at a time, from source words top - j - 7 to top - j (+ 1).
        for (; j + kOctetWords <= top + 1; j += kOctetWords) {
            const size_t k = top - j - (kOctetWords - 1);
            Octet v;
            load_octet_msb_first(&v, source_row + 4 * k);
            if (shift != 0) {
                Octet next;
                load_octet_msb_first(&next, source_row + 4 * (k + 1));
                v = (v << shift) | (next >> (32 - shift));
            }
            // Reverse the bits of each byte (the word's bytes then lie in memory order
            // reversed), then the order of the words.
            v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
            v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
            v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
            v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
            std::memcpy(dest_row + 4 * j, &v, sizeof v);
        }
    }
    auto word = [source_row](int64_t k) { return k < 0 ? 0u : load_msb_first(source_row + 4 * k); };
    for (; j < g.dest_words; ++j) {
        // The first source pixel may lie left of pixel 0.
        const int64_t first = static_cast<int64_t>(g.width) - 32 - 32 * static_cast<int64_t>(j);
        const int64_t k = first >= 0 ? first / 32 : -1;
        const auto at = static_cast<uint32_t>(first - 32 * k);
        const uint32_t high = word(k);
        const uint32_t window = at == 0 ? high : (high << at) | (word(k + 1) >> (32 - at));
        store_word(dest_row + 4 * j, __builtin_bswap32(reverse_bits(window)));
    }
}

// The rows of the block that makes destination word j (rows outside the image read as 0).
BlockRows block_rows(const Geometry& g, const uint8_t* source_bits, size_t j)
{
    BlockRows rows;
    const int64_t first_row = block_first_row(g, j);
    for (int y = 0; y < 32; ++y) {
        const int64_t r = first_row + y;
        rows.row[slot_of(g.quadrant, y)] =
            r >= 0 && r < g.height ? source_bits + static_cast<size_t>(r) * g.source_stride : nullptr;
    }
    return rows;
}

// 8 x 8 words: afterwards word l of r[i] is what word i of r[l] was.
[[gnu::always_inline]] inline void transpose8(Octet (&r)[8])
{
    Octet a[8], b[8];
    for (int i = 0; i < 8; i += 2) {
        a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4) {
        b[i] = __builtin_shufflevector(a[i], a[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        b[i + 1] = __builtin_shufflevector(a[i], a[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        b[i + 2] = __builtin_shufflevector(a[i + 1], a[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        b[i + 3] = __builtin_shufflevector(a[i + 1], a[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = __builtin_shufflevector(b[i], b[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[i + 4] = __builtin_shufflevector(b[i], b[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

VQ_TWIN_LOOP(void, turn_strips, (const Geometry& g, const uint8_t* source_bits, uint8_t* dest_bits), (g, source_bits, dest_bits))
{
    // The source is taken in strips of one cache line of each row (16 words, 512 destination
    // rows), from the first stored row to the last, so each strip is read as one stream. The
    // blocks of 16 destination words gather in a tile, turned eight at a time so that each
    // transposed word of eight blocks goes into the tile as eight neighbouring words of one
    // destination row; each destination row then receives 16 words at once, its cache lines
    // fetched ahead, as rows far apart defeat the processor's own prefetching.
    constexpr size_t kStripWords = 16;
    constexpr size_t kTileWords = 16;
    constexpr size_t kTileRowBytes = 4 * kTileWords;
    alignas(64) uint8_t tile[32 * kStripWords * kTileRowBytes];
    Octet group[kOctetWords][32];
    for (size_t first = 0; first < g.source_words; first += kStripWords) {
        const size_t end = std::min(first + kStripWords, g.source_words);
        const size_t columns = std::min<size_t>(32 * (end - first), g.width - 32 * first);
        for (size_t n0 = 0; n0 < g.dest_words; n0 += kTileWords) {
            const size_t n1 = std::min(n0 + kTileWords, g.dest_words);
            // Tiles in the order of their rows: for 90 the last destination words come first.
            const size_t j_low = g.quadrant == 1 ? g.dest_words - n1 : n0;
            const size_t count = n1 - n0;
            // The next tile's rows are fetched while this one is turned.
            const bool ahead = n1 < g.dest_words;
            const size_t next_low =
                g.quadrant == 1 ? (ahead ? g.dest_words - std::min(n1 + kTileWords, g.dest_words) : 0) : n1;
            for (size_t c = first; c < end; c += kOctetWords) {
                const size_t words = std::min(kOctetWords, end - c);
                for (size_t jg = 0; jg < count; jg += kOctetWords) {
                    const size_t blocks = std::min(kOctetWords, count - jg);
                    for (size_t k = 0; k < kOctetWords; ++k) {
                        if (k >= blocks) {
                            for (Octet& v : group[k])
                                v = Octet{};
                            continue;
                        }
                        const size_t j = j_low + jg + k;
                        if (ahead && c == first) {
                            const int64_t next_row = block_first_row(g, next_low + jg + k);
                            for (int y = 0; y < 32; ++y)
                                if (next_row + y >= 0 && next_row + y < g.height) {
                                    const uint8_t* p =
                                        source_bits + static_cast<size_t>(next_row + y) * g.source_stride + 4 * first;
                                    __builtin_prefetch(p);
                                    __builtin_prefetch(p + 4 * (end - first) - 1);
                                }
                        }
                        load_and_transpose(group[k], block_rows(g, source_bits, j), c, words);
                    }
                    for (size_t q = 0; q < 32; ++q) {
                        Octet v[8];
                        for (size_t k = 0; k < 8; ++k)
                            v[k] = group[k][q];
                        transpose8(v);
                        uint8_t* t = tile + ((32 * (c - first)) + (q ^ 7)) * kTileRowBytes + 4 * jg;
                        for (size_t l = 0; l < words; ++l)
                            std::memcpy(t + 32 * l * kTileRowBytes, &v[l], sizeof(Octet));
                    }
                }
            }
            const size_t bytes = 4 * count;
            constexpr size_t kAhead = 48;
            for (size_t t = 0; t < columns; ++t) {
                if (t + kAhead < columns) {
                    uint8_t* a = dest_bits +
                                 dest_row_of(g, static_cast<uint32_t>(32 * first + t + kAhead)) * g.dest_stride +
                                 4 * j_low;
                    __builtin_prefetch(a, 1);
                    __builtin_prefetch(a + bytes - 1, 1);
                }
                uint8_t* d =
                    dest_bits + dest_row_of(g, static_cast<uint32_t>(32 * first + t)) * g.dest_stride + 4 * j_low;
                if (bytes == kTileRowBytes)
                    std::memcpy(d, tile + t * kTileRowBytes, kTileRowBytes);
                else
                    std::memcpy(d, tile + t * kTileRowBytes, bytes);
            }
        }
    }
}

void block_rotate_whole(const Geometry& g, const uint8_t* source_bits, uint8_t* dest_bits)
{
    if (g.quadrant == 2) {
        for (uint32_t r = 0; r < g.height; ++r)
            mirror_row(g, source_bits + r * g.source_stride, dest_bits + (g.height - 1 - r) * g.dest_stride);
        return;
    }
    turn_strips(g, source_bits, dest_bits);
}

struct BlockState : QzRotateState {
    Geometry g;
    uint8_t* dest_bits = nullptr;
    std::vector<uint8_t> buffer;  // 32 source rows of the current block
    std::vector<uint8_t> line;    // the fed line as a bitmap row
    uint32_t filled = 0;          // rows of the current block that were fed
    int64_t block = -1;           // the current block (destination word), -1 none
    uint32_t fed = 0;
};

void flush_block(BlockState* s)
{
    if (s->block < 0)
        return;
    const auto j = static_cast<size_t>(s->block);
    BlockRows rows;
    for (int y = 0; y < 32; ++y)
        rows.row[slot_of(s->g.quadrant, y)] =
            (s->filled >> y & 1) ? s->buffer.data() + static_cast<size_t>(y) * s->g.source_stride : nullptr;
    turn_block_row(s->g, rows, j, s->dest_bits);
    s->block = -1;
    s->filled = 0;
}

// The fed line as a bitmap row of set bits: a raw line complemented, a run list painted.
void take_line(const Geometry& g, const void* data, int kind, uint8_t* row)
{
    if (kind == 0) {
        const auto* from = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < g.source_stride; ++i)
            row[i] = static_cast<uint8_t>(~from[i]);
    } else {
        std::memset(row, 0, g.source_stride);
        qzRunsToDib(data, row, static_cast<int>(g.width));
    }
}

// The stored row of the next feed, or false past the height.
bool next_row(QzRotateState* state, const Geometry& g, uint32_t* fed, uint32_t* row)
{
    if (*fed >= g.height)
        return false;
    *row = state->reverse ? g.height - 1 - *fed : *fed;
    ++*fed;
    return true;
}

int block_feed(QzRotateState* state, const void* data, int kind)
{
    auto* s = static_cast<BlockState*>(state);
    uint32_t r = 0;
    if (!data || !next_row(s, s->g, &s->fed, &r))
        return -1;
    if (s->g.quadrant == 2) {
        take_line(s->g, data, kind, s->line.data());
        mirror_row(s->g, s->line.data(), s->dest_bits + (s->g.height - 1 - r) * s->g.dest_stride);
        return 0;
    }
    const size_t j = block_of_row(s->g, r);
    if (s->block != static_cast<int64_t>(j)) {
        flush_block(s);
        s->block = static_cast<int64_t>(j);
    }
    const auto y = static_cast<int>(r - block_first_row(s->g, j));
    take_line(s->g, data, kind, s->buffer.data() + static_cast<size_t>(y) * s->g.source_stride);
    s->filled |= 1u << y;
    return 0;
}

// ---- line engine ------------------------------------------------------------------------
//
// Destination words are kept in native order with bit 31 the leftmost pixel of the word.

struct LinePainter {
    const Geometry& g;
    uint8_t* dest_bits;

    void set(uint32_t column, uint32_t row) const
    {
        uint8_t* p = dest_bits + row * g.dest_stride + 4 * (column / 32);
        store_word(p, load_word(p) | (0x80000000u >> (column & 31)));
    }
    // Source pixel x of stored row r.
    void pixel(uint32_t x, uint32_t r) const
    {
        switch (g.quadrant) {
        case 1: set(g.height - 1 - r, x); break;
        case 2: set(g.width - 1 - x, g.height - 1 - r); break;
        default: set(r, g.width - 1 - x); break;
        }
    }
    // The set bits of a source row (complemented first when asked); white words are passed over.
    void row(const uint8_t* source_row, uint32_t r, bool complement) const
    {
        for (size_t k = 0; k < g.source_words; ++k) {
            uint32_t w = load_msb_first(source_row + 4 * k);
            if (complement)
                w = ~w;
            if (k + 1 == g.source_words)
                w &= leading_mask(g.width - static_cast<uint32_t>(32 * k));
            const auto x0 = static_cast<uint32_t>(32 * k);
            while (w) {
                const int b = std::countl_zero(w);
                pixel(x0 + static_cast<uint32_t>(b), r);
                w &= ~(0x80000000u >> b);
            }
        }
    }
};

struct LineState : QzRotateState {
    Geometry g;
    uint8_t* dest_bits = nullptr;
    uint32_t fed = 0;
};

int line_feed(QzRotateState* state, const void* data, int kind)
{
    auto* s = static_cast<LineState*>(state);
    uint32_t r = 0;
    if (!data || !next_row(s, s->g, &s->fed, &r))
        return -1;
    const LinePainter paint{s->g, s->dest_bits};
    if (kind == 0) {
        paint.row(static_cast<const uint8_t*>(data), r, true);
    } else {
        uint16_t length;
        std::memcpy(&length, data, 2);
        if (length != 0)
            for_each_run(data, s->g.width, [&](uint32_t start, uint32_t end) {
                for (uint32_t x = start; x < end; ++x)
                    paint.pixel(x, r);
            });
    }
    return 0;
}

bool use_block_engine()
{
    using namespace vq::rasterkit;
    return image_setting(kUseVeltraneROT, kUseVeltraneROTDefault) != 0;
}

}  // namespace

// ---- entry points -----------------------------------------------------------------------

void* qzRotate(const void* dib, int angle, int* error)
{
    if (!use_block_engine()) {
        void* dest = RotateDibLines(dib, angle, error);
        if (dest)
            qzFlipBytesImage(dest);
        return dest;
    }
    int quadrant = 0;
    const int check = check_source(dib, angle, &quadrant);
    set_error(error, check);
    if (check)
        return nullptr;
    const Geometry g = source_geometry(dib, quadrant);
    void* dest = create_block_destination(dib, g, error);
    if (!dest)
        return nullptr;
    try {
        block_rotate_whole(g, qzGetDibBitsAddr(dib), qzGetDibBitsAddr(dest));
    } catch (const std::bad_alloc&) {
        vq::rasterkit::global_free(dest);
        set_error(error, QZERR_MEMORY);
        return nullptr;
    }
    return dest;
}

QzRotateFeed qzRotateSetup(const void* dib, int angle, QzRotateState** state, int reverse, int* error)
{
    if (state)
        *state = nullptr;
    if (!use_block_engine())
        return RotateSetupLines(dib, angle, state, reverse, error);
    int quadrant = 0;
    const int check = check_source(dib, angle, &quadrant);
    set_error(error, check);
    if (check || !state)
        return nullptr;
    const Geometry g = source_geometry(dib, quadrant);
    void* dest = create_block_destination(dib, g, error);
    if (!dest)
        return nullptr;
    auto* s = new (std::nothrow) BlockState;
    try {
        if (!s)
            throw std::bad_alloc();
        s->buffer.resize(quadrant == 2 ? 0 : 32 * g.source_stride);
        s->line.resize(g.source_stride);
    } catch (const std::bad_alloc&) {
        delete s;
        vq::rasterkit::global_free(dest);
        set_error(error, QZERR_MEMORY);
        return nullptr;
    }
    s->destination = dest;
    s->quadrant = quadrant;
    s->reverse = reverse;
    s->engine = kBlockEngine;
    s->g = g;
    s->dest_bits = qzGetDibBitsAddr(dest);
    *state = s;
    return block_feed;
}

void* qzRotateCleanup(QzRotateState* state, int* error)
{
    if (!state) {
        set_error(error, QZERR_HEADER);
        return nullptr;
    }
    set_error(error, 0);
    void* dest = state->destination;
    if (state->engine == kBlockEngine) {
        auto* s = static_cast<BlockState*>(state);
        flush_block(s);
        delete s;
    } else {
        qzFlipBytesImage(dest);
        delete static_cast<LineState*>(state);
    }
    return dest;
}

int qzRunsToDib(const void* runs, uint8_t* line, int width)
{
    uint16_t length;
    std::memcpy(&length, runs, 2);
    if (length == 0)
        return -1;
    if (width <= 0)
        return 0;
    std::memset(line, 0, (static_cast<size_t>(width) + 7) / 8);
    for_each_run(runs, static_cast<uint32_t>(width), [line](uint32_t start, uint32_t end) { set_pixels(line, start, end); });
    return 0;
}

void* RotateDibLines(const void* dib, int angle, int* error)
{
    int quadrant = 0;
    const int check = check_source(dib, angle, &quadrant);
    set_error(error, check);
    if (check)
        return nullptr;
    const Geometry g = source_geometry(dib, quadrant);
    void* dest = create_line_destination(dib, g, "RotateDibLines", error);
    if (!dest)
        return nullptr;
    const uint8_t* source_bits = qzGetDibBitsAddr(dib);
    const LinePainter paint{g, qzGetDibBitsAddr(dest)};
    for (uint32_t r = 0; r < g.height; ++r)
        paint.row(source_bits + r * g.source_stride, r, false);
    return dest;
}

QzRotateFeed RotateSetupLines(const void* dib, int angle, QzRotateState** state, int reverse, int* error)
{
    if (state)
        *state = nullptr;
    int quadrant = 0;
    const int check = check_source(dib, angle, &quadrant);
    set_error(error, check);
    if (check || !state)
        return nullptr;
    const Geometry g = source_geometry(dib, quadrant);
    void* dest = create_line_destination(dib, g, "RotateSetupLines", error);
    if (!dest)
        return nullptr;
    auto* s = new (std::nothrow) LineState;
    if (!s) {
        vq::rasterkit::global_free(dest);
        set_error(error, QZERR_MEMORY);
        return nullptr;
    }
    s->destination = dest;
    s->quadrant = quadrant;
    s->reverse = reverse;
    s->engine = kLineEngine;
    s->g = g;
    s->dest_bits = qzGetDibBitsAddr(dest);
    *state = s;
    return line_feed;
}

// ---- kernels ----------------------------------------------------------------------------

namespace {

void read_block(uint32_t (&a)[32], const uint32_t* source, int row_bytes, const uint32_t* end, bool upside_down)
{
    const auto* base = reinterpret_cast<const uint8_t*>(source);
    const auto* limit = reinterpret_cast<const uint8_t*>(end);
    for (int y = 0; y < 32; ++y) {
        const uint8_t* p = base + static_cast<ptrdiff_t>(y) * row_bytes;
        a[upside_down ? 31 - y : y] = p < limit ? load_word(p) : 0;
    }
}

void write_block(const uint32_t (&a)[32], uint32_t* destination, int row_bytes, uint32_t* end, bool upside_down)
{
    auto* base = reinterpret_cast<uint8_t*>(destination);
    const auto* limit = reinterpret_cast<const uint8_t*>(end);
    for (int w = 0; w < 32; ++w) {
        uint8_t* p = base + static_cast<ptrdiff_t>(w) * row_bytes;
        if (p < limit)
            store_word(p, a[upside_down ? 31 - w : w]);
    }
}

}  // namespace

void copy_and_rotate_0(const uint32_t* source, int source_row_bytes, const uint32_t* source_end, uint32_t* destination,
                       int destination_row_bytes, uint32_t* destination_end)
{
    uint32_t a[32];
    read_block(a, source, source_row_bytes, source_end, true);
    write_block(a, destination, destination_row_bytes, destination_end, false);
}

void copy_and_rotate_90(const uint32_t* source, int source_row_bytes, const uint32_t* source_end,
                        uint32_t* destination, int destination_row_bytes, uint32_t* destination_end)
{
    // Transpose row s is source word 31 - s, so bit b of word y ends as bit 31 - y of word b.
    uint32_t a[32];
    read_block(a, source, source_row_bytes, source_end, true);
    transpose32(a);
    write_block(a, destination, destination_row_bytes, destination_end, false);
}

void copy_and_rotate_180(const uint32_t* source, int source_row_bytes, const uint32_t* source_end,
                         uint32_t* destination, int destination_row_bytes, uint32_t* destination_end)
{
    uint32_t a[32];
    read_block(a, source, source_row_bytes, source_end, true);
    for (uint32_t& w : a)
        w = reverse_bits(w);
    write_block(a, destination, destination_row_bytes, destination_end, false);
}

void copy_and_rotate_270(const uint32_t* source, int source_row_bytes, const uint32_t* source_end,
                         uint32_t* destination, int destination_row_bytes, uint32_t* destination_end)
{
    // Bit b of word y becomes bit y of transposed word b, which is written as word 31 - b.
    uint32_t a[32];
    read_block(a, source, source_row_bytes, source_end, false);
    transpose32(a);
    write_block(a, destination, destination_row_bytes, destination_end, true);
}
