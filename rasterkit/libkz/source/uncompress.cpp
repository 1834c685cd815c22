#include "uncompress.h"

#include "bitio.h"
#include "getruns.h"

#include <algorithm>
#include <cstring>

namespace {

int list_entries(int W, int B)
{
    // Room for a transition at every pixel, the end position, a repeated end and the end
    // entries the decoders add.
    return std::max(W, 8 * B) + 24;
}

int build_table(callback_block* cb, const uncomp_code* codes, int ncodes, uint8_t* table, bool ccitt)
{
    int length = 0;
    for (int i = 0; i < ncodes; ++i)
        length = std::max<int>(length, codes[i].length);
    bool ok = ccitt ? KZ_ASSERT(cb, !((length == 15) || (ncodes > 255)), "!((length == 15) || (ncodes > 255))",
                                "code too long")
                    : KZ_ASSERT(cb, !(length == 15 || ncodes > 255), "!(length == 15 || ncodes > 255)",
                                "ncodes too long");
    if (!ok || length > 15)
        return 0;
    const int size = 1 << length;
    std::memset(table, 0xFF, static_cast<size_t>(size));
    for (int i = 0; i < ncodes; ++i) {
        int l = codes[i].length;
        if (l == 0)
            continue;
        int first = codes[i].code >> (16 - length);
        int span = 1 << (length - l);
        first &= ~(span - 1);
        std::memset(table + first, i, static_cast<size_t>(span));
    }
    return length;
}

}  // namespace

UNCOMP* uncomp_create(callback_block* cb, int W, int B)
{
    constexpr int kWidest = (1 << 28) - 64;  // keeps 8 B and the list sizes within int
    if (!KZ_ASSERT(cb, W >= 0 && B >= 0 && W <= kWidest && B <= kWidest / 8, "0<=width<=max && 0<=bytes<=max/8",
                   "line width out of range"))
        return nullptr;
    auto* u = static_cast<UNCOMP*>(callback_allocate(cb, sizeof(UNCOMP), "UNCOMP struct"));
    if (!u)
        return nullptr;
    std::memset(u, 0, sizeof *u);
    u->cb = cb;
    u->width = W;
    u->bytes_per_line = B;
    const int entries = list_entries(W, B);
    u->list_base = static_cast<int32_t*>(
        callback_allocate(cb, sizeof(int32_t) * 2 * static_cast<size_t>(entries), "transition buffer"));
    if (!u->list_base) {
        callback_deallocate(cb, u, "UNCOMP struct");
        return nullptr;
    }
    u->toggle_words = std::max(W, 8 * B) / 64 + 2;
    u->toggles = static_cast<uint64_t*>(
        callback_allocate(cb, sizeof(uint64_t) * static_cast<size_t>(u->toggle_words), "line toggles"));
    if (!u->toggles) {
        callback_deallocate(cb, u->list_base, "transition buffer");
        callback_deallocate(cb, u, "UNCOMP struct");
        return nullptr;
    }
    std::memset(u->toggles, 0, sizeof(uint64_t) * static_cast<size_t>(u->toggle_words));
    u->current = u->list_base;
    u->current_end = u->current + entries;
    u->reference = u->current_end;
    u->reference_end = u->reference + entries;
    u->block_start = u->block;
    u->read_pos = u->block;
    u->read_end = u->block;
    return u;
}

namespace {

void white_reference(UNCOMP* u, int end)
{
    int32_t* r = u->reference;
    r[0] = 0;
    for (int32_t* p = r + 1; p < u->reference_end; ++p)
        *p = end;
    std::memset(u->block, 0, sizeof u->block);
}

void line_reference(UNCOMP* u, const uint8_t* line, int pixels)
{
    int k = getruns(u->cb, line, pixels, u->reference, u->reference_end);
    // Decoded lists end with four end entries; getruns writes three.
    for (int32_t* p = u->reference + k + 3; p < u->reference_end; ++p)
        *p = pixels;
}

}  // namespace

void uncomp_reference_line(UNCOMP* u, const uint8_t* line)
{
    if (!line)
        white_reference(u, 8 * u->bytes_per_line);
    else
        line_reference(u, line, 8 * u->bytes_per_line);
}

void unccitt_reference_line(UNCOMP* u, const uint8_t* line)
{
    if (!line)
        white_reference(u, u->width);
    else
        line_reference(u, line, u->width);
}

void uncomp_read_block(UNCOMP* u)
{
    u->input_offset += u->read_pos - u->block_start;
    callback_block* cb = u->cb;
    size_t got = 0;
    while (got < sizeof u->block) {
        size_t n = callback_fread(cb, 1, sizeof u->block - got, u->block + got);
        if (n == 0 || n > sizeof u->block - got)
            break;
        got += n;
    }
    if (got < sizeof u->block && callback_ferror(cb)) {
        u->error = "Error reading file";
        callback_perror(cb, "Error reading file");
    }
    std::memset(u->block + got, 0x81, sizeof u->block - got);
    u->block_start = u->block;
    u->read_pos = u->block;
    u->read_end = u->block + sizeof u->block;
}

void uncomp_use_mapped(UNCOMP* u, const uint8_t* data, size_t length)
{
    u->block_start = data;
    u->read_pos = data;
    u->read_end = data + length;
}

uint64_t uncomp_consumed_bits(const UNCOMP* u)
{
    const uint64_t loaded = static_cast<uint64_t>(u->input_offset) + static_cast<uint64_t>(u->read_pos - u->block_start);
    return loaded * 8 - static_cast<uint64_t>(u->bits);
}

void uncomp_fill_bits(UNCOMP* u)
{
    while (u->bits <= 56) {
        if (u->read_pos >= u->read_end)
            uncomp_read_block(u);
        u->window |= static_cast<uint64_t>(*u->read_pos++) << (56 - u->bits);
        u->bits += 8;
    }
}

void uncomp_reset_bits(UNCOMP* u)
{
    u->window = 0;
    u->bits = 0;
    u->lines = 0;
    uncomp_fill_bits(u);
}

UNCOMP* uncomp_open_callback(uncomp_open_fn open, callback_block* cb, int W, int B, const uint8_t* reference)
{
    UNCOMP* u = open(cb, W, B, reference);
    if (u)
        uncomp_reset_bits(u);
    return u;
}

UNCOMP* uncomp_open_file(uncomp_open_fn open, callback_block* file_block, int W, int B, const uint8_t* reference)
{
    UNCOMP* u = open_owning_block(file_block, [&](callback_block* cb) { return open(cb, W, B, reference); });
    if (u)
        uncomp_reset_bits(u);
    return u;
}

UNCOMP* uncomp_open_mapped(uncomp_open_fn open, const uint8_t* buffer, size_t length, int W, int B,
                           const uint8_t* reference)
{
    UNCOMP* u = open_owning_block(make_mapped_input_callback_block(),
                                  [&](callback_block* cb) { return open(cb, W, B, reference); });
    if (u) {
        uncomp_use_mapped(u, buffer, length);
        uncomp_reset_bits(u);
    }
    return u;
}

void Uncomp_Free(UNCOMP* u)
{
    if (!u)
        return;
    callback_block* cb = u->cb;
    int owns = u->owns_block;
    if (u->raw_line)
        callback_deallocate(cb, u->raw_line, "raw line buffer");
    callback_deallocate(cb, u->toggles, "line toggles");
    callback_deallocate(cb, u->list_base, "transition buffer");
    callback_deallocate(cb, u, "UNCOMP struct");
    if (owns)
        dispose_callback_block(cb);
}

const char* Uncomp_Error_String(UNCOMP* u)
{
    return u ? u->error : nullptr;
}

bool uncomp_fail(UNCOMP* u, const char* text)
{
    u->error = text;
    uncomp_clear_toggles(u);
    return false;
}

void uncomp_clear_toggles(UNCOMP* u)
{
    std::memset(u->toggles, 0, sizeof(uint64_t) * static_cast<size_t>(u->toggle_words));
}

namespace {

// The pixels of toggle word x given the colour entering it (carry, all ones for black); the
// carry becomes the colour leaving it. A word without a change is its entering colour, so
// the long runs of text pages and margins skip the prefix XOR.
inline uint64_t toggles_to_pixels(uint64_t x, uint64_t& carry)
{
    if (!x)
        return carry;
    x ^= x >> 1;
    x ^= x >> 2;
    x ^= x >> 4;
    x ^= x >> 8;
    x ^= x >> 16;
    x ^= x >> 32;
    x ^= carry;
    carry = 0 - (x & 1);
    return x;
}

inline void store_pixels(uint8_t* p, uint64_t x)
{
    const uint64_t be = __builtin_bswap64(x);
    std::memcpy(p, &be, 8);
}

}  // namespace

namespace {

VQ_TWIN_LOOP(void, toggles_to_row, (UNCOMP* u, uint8_t* row, int n), (u, row, n))
{
    uint64_t* const t = u->toggles;
    const int words = n > 0 ? (n + 7) / 8 : 0;
    const int64_t limit = std::min<int64_t>(u->width, 8 * static_cast<int64_t>(n));
    uint64_t carry = 0;  // all ones while the colour entering the word is black
    // Whole words inside both the width and the row, then the last ones with their masks.
    const int whole = static_cast<int>(std::min<int64_t>(n / 8, limit / 64));
    int k = 0;
    // Four words at a time: the changes of a line come in clusters (a glyph, a screen dot), so
    // one test per four words mispredicts far less often than one per word; among changes the
    // prefix XOR runs on two words at once.
    for (; k + 4 <= whole; k += 4) {
        const uint64_t* w = t + k;
        uint8_t* out = row + 8 * k;
        if (!(w[0] | w[1] | w[2] | w[3])) {
            for (int j = 0; j < 4; ++j)
                std::memcpy(out + 8 * j, &carry, 8);
            continue;
        }
        using Pair = uint64_t __attribute__((vector_size(16)));
        Pair lo = {w[0], w[1]}, hi = {w[2], w[3]};
        for (int s = 1; s < 64; s <<= 1) {
            lo ^= lo >> s;
            hi ^= hi >> s;
        }
        const uint64_t p[4] = {lo[0], lo[1], hi[0], hi[1]};
        for (int j = 0; j < 4; ++j) {
            const uint64_t x = p[j] ^ carry;
            carry = 0 - (x & 1);
            store_pixels(out + 8 * j, x);
        }
    }
    for (; k < whole; ++k)
        store_pixels(row + 8 * k, toggles_to_pixels(t[k], carry));
    for (; k < words; ++k) {
        uint64_t x = toggles_to_pixels(t[k], carry);
        const int64_t first = 64 * static_cast<int64_t>(k);
        if (first + 64 > limit)
            x &= first >= limit ? 0 : ~0ull << (64 - (limit - first));
        if (8 * k + 8 <= n) {
            store_pixels(row + 8 * k, x);
        } else {
            for (int b = 0; 8 * k + b < n; ++b)
                row[8 * k + b] = static_cast<uint8_t>(x >> (56 - 8 * b));
        }
    }
    // Every toggle word of the line is cleared for the next, those past the row included.
    std::memset(t, 0, sizeof(uint64_t) * static_cast<size_t>(u->toggle_words));
}

}  // namespace

void uncomp_toggles_to_line(UNCOMP* u, uint8_t* row, int n)
{
    toggles_to_row(u, row, n);
}

int unccitt_build_decode_table(callback_block* cb, const uncomp_code* codes, int ncodes, uint8_t* table)
{
    return build_table(cb, codes, ncodes, table, true);
}

int unsqz_build_decode_table(callback_block* cb, const uncomp_code* codes, int ncodes, uint8_t* table)
{
    return build_table(cb, codes, ncodes, table, false);
}

// --- sink ---------------------------------------------------------------------------------

uncomp_sink* sink_open(callback_block* cb, uint8_t* buffer, int size)
{
    auto* sink = static_cast<uncomp_sink*>(callback_allocate(cb, sizeof(uncomp_sink), "Sink block"));
    if (!sink)
        return nullptr;
    sink->buffer = size > 0 ? buffer : nullptr;
    sink->count = 0;
    sink->size = size > 0 ? size : 0;
    sink->cb = cb;
    return sink;
}

namespace {

// A short write is a failure only when the error slot then says so.
int sink_emit(uncomp_sink* sink, const uint8_t* bytes, int n)
{
    if (n <= 0)
        return 0;
    size_t put = callback_fwrite(sink->cb, 1, static_cast<size_t>(n), bytes);
    if (put != static_cast<size_t>(n) && callback_ferror(sink->cb))
        return -1;
    return 0;
}

}  // namespace

int sink_put(uncomp_sink* sink, uint8_t byte)
{
    if (!sink->buffer)
        return sink_emit(sink, &byte, 1);
    sink->buffer[sink->count++] = byte;
    if (sink->count == sink->size) {
        sink->count = 0;
        return sink_emit(sink, sink->buffer, sink->size);
    }
    return 0;
}

int sink_write(uncomp_sink* sink, const uint8_t* bytes, int n)
{
    int result = 0;
    if (!sink->buffer) {
        for (int i = 0; i < n; ++i)
            if (sink_emit(sink, bytes + i, 1) < 0)
                result = -1;
        return result;
    }
    while (n > 0) {
        int room = sink->size - sink->count;
        int take = std::min(room, n);
        std::memcpy(sink->buffer + sink->count, bytes, static_cast<size_t>(take));
        sink->count += take;
        bytes += take;
        n -= take;
        if (sink->count == sink->size) {
            sink->count = 0;
            if (sink_emit(sink, sink->buffer, sink->size) < 0)
                result = -1;
        }
    }
    return result;
}

int sink_flush(uncomp_sink* sink)
{
    if (!sink->buffer)
        return callback_fflush(sink->cb) == 0 ? 0 : -1;
    int n = sink->count;
    sink->count = 0;
    return sink_emit(sink, sink->buffer, n);
}

int sink_close(uncomp_sink* sink)
{
    if (!sink)
        return 0;
    int result = sink_flush(sink);
    callback_deallocate(sink->cb, sink, "Sink block");
    return result;
}
