/*
 * Reduces a bilevel page by a factor f. Each input row adds its set bits to one accumulator per
 * output column; after f rows the sums are scaled to 0..256, looked up in the grey map and handed
 * to the sink, and the next row starts a new band. An engine is made, fed row by row and then
 * finished, which frees it; view_reduced runs that whole sequence from a row source. The count
 * table and grey map are shared by all engines and hold one polarity at a time.
 */
#include "leafscope/scale_engine.h"

#include <cstdlib>
#include <cstring>

#include "utilities.h"

namespace {

// No caller passes this polarity, so the first request always builds the tables.
constexpr int32_t kUnbuiltPolarity = 123456;

// Set bits of each byte value, 0 to 8. Masking a byte before the lookup counts just some of its
// pixels, with no shift needed.
uint8_t count_table[256];
// It has 257 entries because a fully inked block can give the index 256.
uint8_t grey_map[257];
int32_t table_polarity = kUnbuiltPolarity;

int32_t round_up_4(int64_t n)
{
    return static_cast<int32_t>((n + 3) & ~int64_t{3});
}

// Eight per-byte bit counts of a little-endian word, each in its own byte.
inline uint64_t byte_counts(uint64_t x)
{
    // Counts grow in place: two-bit fields hold 0..2, then nibbles 0..4, then bytes 0..8. The last
    // sum can be masked after adding, since 4 + 4 still fits a nibble.
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
}

// Stores instead of adding, because a band of factor 1 is a single row.
void accumulate_f1(ScaleEngine* e, const uint8_t* row)
{
    uint8_t* out = e->byteBuffer;
    for (int32_t i = 0; i < e->rowBytes; ++i) {
        const uint8_t b = row[i];
        for (int bit = 0; bit < 8; ++bit)
            *out++ = (b >> (7 - bit)) & 1;
    }
}

// The byte 0xB0 (10 11 00 00) adds 1, 2, 0 and 0 to four columns. Padding bits in a row's last
// byte count like pixels when they share a block with the page's edge.
void accumulate_f2(ScaleEngine* e, const uint8_t* row)
{
    uint8_t* out = e->byteBuffer;
    for (int32_t i = 0; i < e->rowBytes; ++i) {
        const uint8_t b = row[i];
        *out++ += count_table[b & 0xC0];
        *out++ += count_table[b & 0x30];
        *out++ += count_table[b & 0x0C];
        *out++ += count_table[b & 0x03];
    }
}

void accumulate_f4(ScaleEngine* e, const uint8_t* row)
{
    uint8_t* out = e->byteBuffer;
    for (int32_t i = 0; i < e->rowBytes; ++i) {
        const uint8_t b = row[i];
        *out++ += count_table[b & 0xF0];
        *out++ += count_table[b & 0x0F];
    }
}

// One byte a value: eight values a word at once, no lane can carry (at most 64 a value).
void accumulate_f8(ScaleEngine* e, const uint8_t* row)
{
    uint8_t* out = e->byteBuffer;
    int32_t i = 0;
    for (; i + 8 <= e->rowBytes; i += 8) {
        uint64_t bits;
        uint64_t sums;
        // memcpy allows any alignment. Bits and sums are loaded and stored in the same byte order,
        // so each count lands in its own column.
        std::memcpy(&bits, row + i, 8);
        std::memcpy(&sums, out + i, 8);
        sums += byte_counts(bits);
        std::memcpy(out + i, &sums, 8);
    }
    for (; i < e->rowBytes; ++i)
        out[i] += count_table[row[i]];
}

void accumulate_f16(ScaleEngine* e, const uint8_t* row)
{
    uint8_t* out = e->byteBuffer;
    const int32_t pairs = e->rowBytes / 2;
    for (int32_t j = 0; j < pairs; ++j) {
        const int sum = out[j] + count_table[row[2 * j]] + count_table[row[2 * j + 1]];
        // Only a fully inked 16 x 16 block reaches 256, which would wrap to 0 in a byte. Capping
        // at 255 loses nothing, as the grey map gives 255 and 256 the same value.
        out[j] = static_cast<uint8_t>(sum == 256 ? 255 : sum);
    }
    if (e->rowBytes & 1)
        out[pairs] += count_table[row[e->rowBytes - 1]];
}

void accumulate_short(ScaleEngine* e, const uint8_t* row)
{
    const int32_t k = e->groupBytes;
    uint16_t* out = e->shortBuffer;
    const int32_t whole = e->rowBytes / k;
    for (int32_t j = 0; j < whole; ++j) {
        const uint8_t* group = row + static_cast<size_t>(j) * k;
        int sum = 0;
        int32_t b = 0;
        for (; b + 8 <= k; b += 8) {
            uint64_t bits;
            std::memcpy(&bits, group + b, 8);
            // The multiplication adds all eight byte counts into the top byte; their sum is at
            // most 64, so it fits.
            sum += static_cast<int>((byte_counts(bits) * 0x0101010101010101ull) >> 56);
        }
        for (; b < k; ++b)
            sum += count_table[group[b]];
        out[j] = static_cast<uint16_t>(out[j] + sum);
    }
    // The last group runs past the row: its missing bytes count as uninked.
    if (whole * k < e->rowBytes) {
        int sum = 0;
        for (int32_t b = whole * k; b < e->rowBytes; ++b)
            sum += count_table[row[b]];
        out[whole] = static_cast<uint16_t>(out[whole] + sum);
    }
}

// Turns the sums of a full band into grey values, written to the byte buffer. For factors up to 16
// this overwrites the accumulators in place, so it may run just once per band.
void convert_row(ScaleEngine* e)
{
    uint8_t* grey = e->byteBuffer;
    const int32_t k = e->groupBytes;
    if (k <= 1) {
        const int s = e->gainShift;
        // The shift stretches the f * f range to 256: at factor 2, 3 inked pixels of 4 give 3 << 6
        // = 192.
        for (int32_t j = 0; j < e->outWidth; ++j)
            grey[j] = grey_map[grey[j] << s];
    } else if (k == 2) {
        for (int32_t j = 0; j < e->outWidth; ++j)
            grey[j] = grey_map[grey[j]];
    } else if (e->dividerShift >= 0) {
        const int d = e->dividerShift;
        for (int32_t j = 0; j < e->outWidth; ++j)
            grey[j] = grey_map[e->shortBuffer[j] >> d];
    } else {
        // Rounding the divider up keeps the index within the map: factor 24 has 576 pixels and
        // divider 3, so the highest index is 192.
        const int divider = (e->blockPixels + 255) / 256;
        for (int32_t j = 0; j < e->outWidth; ++j)
            grey[j] = grey_map[e->shortBuffer[j] / divider];
    }
}

}  // namespace

namespace vq::leafscope {

bool is_scale_factor(int factor)
{
    // The upper limit follows from the 16-bit sums: 248 * 248 is 61504, while 256 * 256 would be
    // 65536.
    return factor == 1 || factor == 2 || factor == 4 || (factor >= 8 && factor <= 248 && factor % 8 == 0);
}

// Returns the live table, so its contents change when a later build switches polarity.
const uint8_t* scale_grey_map()
{
    return grey_map;
}

}  // namespace vq::leafscope

extern "C" {

uint8_t* init_countones(int invert)
{
    // Only the grey map depends on the polarity; the counts come out the same in each build.
    if (invert == table_polarity)
        return count_table;
    for (int i = 0; i < 256; ++i)
        count_table[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(i)));
    for (int i = 0; i < 256; ++i)
        grey_map[i] = static_cast<uint8_t>(invert ? 255 - i : i);
    grey_map[256] = invert ? 0 : 255;
    table_polarity = invert;
    return count_table;
}

ScaleEngine* make_scale_engine(int factor, int width, int height, int invert, void* context)
{
    // Other factors would mis-size the rows or overflow the 16-bit accumulators.
    if (!vq::leafscope::is_scale_factor(factor) || width <= 0 || height < 0)
        return nullptr;
    // Rounded up, so a partial block at the right edge gets a column of its own: width 100 at
    // factor 8 gives 13.
    const int64_t outWidth = (int64_t{width} + factor - 1) / factor;
    const int64_t rowBytes = (int64_t{width} + 7) / 8;
    int64_t byteValues = outWidth;
    // Below 8 the accumulators are filled for whole input bytes, which can pass the output width:
    // width 9 at factor 2 has 5 columns but writes 2 * 4 = 8 values.
    if (factor < 8)
        byteValues = rowBytes * (8 / factor);

    // An allocation that fails is reported and no engine is made: the viewer stays up.
    int failed = 0;
    auto* engine = static_cast<ScaleEngine*>(safe_malloc(sizeof(ScaleEngine), "Making scaling engine", &failed));
    if (!engine)
        return nullptr;
    auto* bytes = static_cast<uint8_t*>(safe_malloc(static_cast<size_t>(round_up_4(byteValues)),
                                                    "byte buffer for scaling", &failed));
    auto* shorts = bytes ? static_cast<uint16_t*>(safe_malloc(2 * static_cast<size_t>(round_up_4(outWidth)),
                                                               "short buffer for scaling", &failed))
                         : nullptr;
    // Either buffer may be null here, which free accepts. The buffers are not cleared now; the
    // first row of each band does that.
    if (failed) {
        std::free(shorts);
        std::free(bytes);
        std::free(engine);
        return nullptr;
    }

    engine->factor = factor;
    engine->byteBuffer = bytes;
    engine->shortBuffer = shorts;
    engine->width = width;
    engine->height = height;
    engine->invert = invert;
    engine->context = context;
    engine->groupBytes = factor / 8;
    engine->gainShift = factor == 1 ? 8 : factor == 2 ? 6 : factor == 4 ? 4 : factor == 8 ? 2 : 0;
    engine->dividerShift = -1;
    // Factor 32 gives 1024 / 256 = 4 and so a shift of 2; factor 48 gives 9, no power of two, and
    // keeps -1 for the division path.
    const int blocks = factor * factor / 256;
    if (factor * factor % 256 == 0 && blocks >= 1 && (blocks & (blocks - 1)) == 0)
        engine->dividerShift = __builtin_ctz(static_cast<unsigned>(blocks));
    engine->outWidth = static_cast<int32_t>(outWidth);
    engine->rowBytes = static_cast<int32_t>(rowBytes);
    engine->blockPixels = factor * factor;
    engine->rowsConsumed = 0;
    engine->bandRows = 0;
    init_countones(invert);
    return engine;
}

int scale_one_row(ScaleEngine* e, const uint8_t* row, ScaleRowSink sink)
{
    const int32_t k = e->groupBytes;
    // Clears only the accumulators this factor uses, at the full length that whole input bytes
    // will write.
    if (e->bandRows == 0) {
        if (k <= 2)
            std::memset(e->byteBuffer, 0, static_cast<size_t>(e->factor < 8 ? round_up_4(e->rowBytes * int64_t{8 / e->factor})
                                                                               : e->outWidth));
        else
            std::memset(e->shortBuffer, 0, sizeof(uint16_t) * static_cast<size_t>(e->outWidth));
    }
    switch (e->factor) {
    case 1: accumulate_f1(e, row); break;
    case 2: accumulate_f2(e, row); break;
    case 4: accumulate_f4(e, row); break;
    case 8: accumulate_f8(e, row); break;
    case 16: accumulate_f16(e, row); break;
    default: accumulate_short(e, row); break;
    }

    int result = 1;
    if (++e->bandRows == e->factor) {
        // Taken before the row is counted: at factor 8 the eighth row sees 7 / 8 = 0 and the
        // sixteenth 15 / 8 = 1.
        const int outRow = e->rowsConsumed / e->factor;
        convert_row(e);
        // The grey row lives in the engine's buffer and is overwritten by the next band, so a sink
        // that needs it later must copy it.
        result = sink(outRow, e->outWidth, e->byteBuffer, e->context);
        e->bandRows = 0;
    }
    ++e->rowsConsumed;
    return result;
}

int finish_scaling(ScaleEngine* e, uint8_t* rowBuffer, ScaleRowSink sink)
{
    if (!e)
        return 0;
    int result = 1;
    // The buffer must hold rowBytes bytes. With height 20 at factor 8, four blank rows follow the
    // twentieth to complete the third output row.
    if (rowBuffer && (e->bandRows > 0 || e->rowsConsumed < e->height)) {
        std::memset(rowBuffer, 0, static_cast<size_t>(e->rowBytes));
        while ((e->bandRows > 0 || e->rowsConsumed < e->height) && result != 0)
            result = scale_one_row(e, rowBuffer, sink);
    }
    // The engine is freed even when the sink stopped the run, so the caller must not use it again.
    std::free(e->shortBuffer);
    std::free(e->byteBuffer);
    std::free(e);
    return result;
}

int view_reduced(int factor, int width, int height, int invert, void* context, uint8_t* rowBuffer,
                 ScaleRowSource source, ScaleRowSink sink)
{
    ScaleEngine* engine = make_scale_engine(factor, width, height, invert, context);
    if (!engine)
        return 0;
    int result = 1;
    uint8_t* current = rowBuffer;
    while (engine->rowsConsumed < engine->height) {
        current = source(context, current);
        if (!current) {
            result = 0;
            break;
        }
        result = scale_one_row(engine, current, sink);
        if (result == 0)
            break;
    }
    // After a failure no buffer is passed, so the engine is freed without sending another row to
    // the sink.
    const int finished = finish_scaling(engine, result != 0 ? current : nullptr, sink);
    return result != 0 ? finished : 0;
}

}  // extern "C"
