#include "unsqz.h"

#include "bitio.h"
#include "getruns.h"

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace kz_detail;

namespace {

// Code indices: 0..6 vertical -3..+3, then horizontal first runs, then the escape.
constexpr int kVertical = 0;
constexpr int kHorizontalA = 7;   // r = 0..12
constexpr int kEscapeA = 20;
constexpr int kHorizontalB = 7;   // r = 0..14
constexpr int kEscapeB = 22;

constexpr uint16_t left(uint32_t code, int length)
{
    return static_cast<uint16_t>(code << (16 - length));
}

struct SqzTables {
    uint8_t a[128];  // 7 bits
    uint8_t b[32];   // 5 bits
    uint8_t a_length[21];
    uint8_t b_length[23];
    // Derived: two vertical codes of table A in the next 10 bits (after a vertical code the
    // table is A again), packed: bits 0-7 the first delta, 8-15 the second, 16-23 the first
    // code's length, 24-31 both lengths, 32-39 how many (0: the first code is not vertical).
    uint64_t pair_a[1024];
};

SqzTables sqz_tables;
std::once_flag sqz_tables_built;

void build_sqz_tables(callback_block* cb)
{
    uncomp_code a[21];
    const uncomp_code vertical_a[7] = {{left(0b0011110, 7), 7}, {left(0b0000, 4), 4}, {left(0b010, 3), 3},
                                       {left(0b1, 1), 1},       {left(0b011, 3), 3},  {left(0b0001, 4), 4},
                                       {left(0b0011111, 7), 7}};
    std::copy(vertical_a, vertical_a + 7, a);
    for (int r = 0; r <= 12; ++r)
        a[kHorizontalA + r] = {left(0b0010000u | static_cast<uint32_t>(r), 7), 7};
    a[kEscapeA] = {left(0b0011101, 7), 7};

    uncomp_code b[23];
    const uncomp_code vertical_b[7] = {{left(0b10010, 5), 5}, {left(0b10000, 5), 5}, {left(0b1010, 4), 4},
                                       {left(0b11, 2), 2},    {left(0b1011, 4), 4},  {left(0b10001, 5), 5},
                                       {left(0b10011, 5), 5}};
    std::copy(vertical_b, vertical_b + 7, b);
    for (int r = 0; r <= 14; ++r)
        b[kHorizontalB + r] = {left(static_cast<uint32_t>(r), 5), 5};
    b[kEscapeB] = {left(0b01111, 5), 5};

    unsqz_build_decode_table(cb, a, 21, sqz_tables.a);
    unsqz_build_decode_table(cb, b, 23, sqz_tables.b);
    for (int i = 0; i < 21; ++i)
        sqz_tables.a_length[i] = a[i].length;
    for (int i = 0; i < 23; ++i)
        sqz_tables.b_length[i] = b[i].length;
    for (int p = 0; p < 1024; ++p) {
        sqz_tables.pair_a[p] = 0;
        const int first = sqz_tables.a[p >> 3];
        if (first >= kHorizontalA)
            continue;
        const int first_length = sqz_tables.a_length[first];
        const int second = sqz_tables.a[((p << first_length) & 1023) >> 3];
        uint64_t n = 1, second_delta = 0, both = static_cast<uint64_t>(first_length);
        if (second < kHorizontalA && first_length + sqz_tables.a_length[second] <= 10) {
            n = 2;
            second_delta = static_cast<uint8_t>(second - kVertical - 3);
            both += sqz_tables.a_length[second];
        }
        sqz_tables.pair_a[p] = static_cast<uint8_t>(first - kVertical - 3) | second_delta << 8 |
                           static_cast<uint64_t>(first_length) << 16 | both << 24 | n << 32;
    }
}

const char kErrorEof[] = "eof code not zero";
const char kErrorUnknownA[] = "Huffman decode, numberOfAdds<3, unknown code";
const char kErrorUnknownB[] = "Huffman decode, numberOfAdds>=3, unknown code";

// A number: groups of 3 bits, least significant first, each followed by a last-group flag.
// Values over limit fail (they could only place a run past the line).
inline bool read_number(BitReader& in, int64_t limit, int64_t& value)
{
    value = 0;
    int shift = 0;
    for (;;) {
        in.refill();
        uint32_t group = in.peek(4);
        in.consume(4);
        value |= static_cast<int64_t>(group >> 1) << shift;
        if (group & 1)
            return value <= limit;
        shift += 3;
        if (value > limit || shift > 40)
            return false;
    }
}

bool decode_line(UNCOMP* u, uint8_t* row, int stride)
{
    const int W = u->width;
    const int B = u->bytes_per_line;
    const int64_t P = 8 * static_cast<int64_t>(B);
    int32_t* const C = u->current;
    const int32_t* const R = u->reference;
    int32_t* const list_limit = u->current_end - kEndEntries - 2;
    const int32_t* const reference_limit = u->reference_end - 1;

    BitReader in(u);
    in.refill();
    const uint32_t first = in.peek(8);
    if (first & 0x80) {
        if (first != 0x80) {
            in.sync();
            return uncomp_fail(u, kErrorEof);
        }
        in.consume(8);
        // The raw bytes are needed whole for the line's list, though the row may be narrower.
        if (!u->raw_line) {
            u->raw_line = static_cast<uint8_t*>(callback_allocate(u->cb, static_cast<size_t>(B), "raw line buffer"));
            if (!u->raw_line) {
                in.sync();
                return uncomp_fail(u, kErrorOverrun);
            }
        }
        in.read_bytes(u->raw_line, static_cast<size_t>(B));
        in.sync();
        std::memcpy(row, u->raw_line, static_cast<size_t>(uncomp_row_bytes(B, stride)));
        int k = getruns(u->cb, u->raw_line, static_cast<int>(P), C, u->current_end);
        for (int e = 3; e < kEndEntries; ++e)
            C[k + e] = static_cast<int32_t>(P);
        return true;
    }
    in.consume(1);

    C[0] = 0;
    int32_t* c = C + 1;
    int64_t a0 = -1;
    // R[j + 1]. Positions strictly increase and every reference list ends with P repeated
    // eight times, so the walks stop within it; the check below only guards that reasoning.
    const int32_t* rb = R + 1;
    uint64_t* const T = u->toggles;
    int h = 0;
    auto fail = [&in, u](const char* text) {
        in.sync();
        return uncomp_fail(u, text);
    };
    // A vertical code with offset d; fails the line when its position is impossible.
#define KZ_SQZ_VERTICAL(d)                                         \
    do {                                                           \
        const int64_t a1 = static_cast<int64_t>(*rb) + (d);        \
        if (a1 <= a0 || a1 > P)                                    \
            return fail(a1 > P ? kErrorPastEnd : kErrorOrder);     \
        *c++ = static_cast<int32_t>(a1);                           \
        toggle(T, a1);                                             \
        ++rb;                                                      \
        a0 = a1;                                                   \
        h = 0;                                                     \
        while (a0 - *rb >= 3)                                      \
            rb += 2;                                               \
    } while (0)
    while (a0 < P) {
        if (c >= list_limit || rb + 2 > reference_limit)
            return fail(c >= list_limit ? kErrorOverrun : kErrorReference);
        if (in.bits < 16)
            in.refill();
        const bool table_a = h < 3;
        if (table_a) {
            const uint64_t pair = sqz_tables.pair_a[in.peek(10)];
            if (pair >> 32) {
                KZ_SQZ_VERTICAL(static_cast<int8_t>(pair));
                if ((pair >> 32) == 1 || a0 >= P) {
                    in.consume(static_cast<int>((pair >> 16) & 0xFF));
                    continue;
                }
                KZ_SQZ_VERTICAL(static_cast<int8_t>(pair >> 8));
                in.consume(static_cast<int>((pair >> 24) & 0xFF));
                continue;
            }
        }
        int index;
        if (table_a) {
            index = sqz_tables.a[in.peek(7)];
            if (index == 0xFF)
                return fail(kErrorUnknownA);
            in.consume(sqz_tables.a_length[index]);
        } else {
            index = sqz_tables.b[in.peek(5)];
            if (index == 0xFF)
                return fail(kErrorUnknownB);
            in.consume(sqz_tables.b_length[index]);
        }
        if (index < kHorizontalA) {
            KZ_SQZ_VERTICAL(index - kVertical - 3);
            continue;
        }
        int64_t r;
        const int escape = table_a ? kEscapeA : kEscapeB;
        if (index == escape) {
            int64_t extra;
            if (!read_number(in, P, extra))
                return fail(kErrorPastEnd);
            r = extra + (table_a ? 13 : 15);
        } else {
            r = index - kHorizontalA;
        }
        const int64_t a1 = a0 + 1 + r;
        if (a1 > P)
            return fail(kErrorPastEnd);
        *c++ = static_cast<int32_t>(a1);
        toggle(T, a1);
        if (a1 >= P)
            break;
        in.refill();
        int64_t s = in.peek(2);
        in.consume(2);
        if (s == 3) {
            int64_t extra;
            if (!read_number(in, P, extra))
                return fail(kErrorPastEnd);
            s = 3 + extra;
        }
        const int64_t a2 = a1 + 1 + s;
        if (a2 > P)
            return fail(kErrorPastEnd);
        *c++ = static_cast<int32_t>(a2);
        toggle(T, a2);
        a0 = a2;
        if (table_a)
            ++h;
        while (a0 - *rb >= 3)
            rb += 2;
    }
#undef KZ_SQZ_VERTICAL
    in.align_to_byte();
    in.sync();
    for (int e = 0; e < kEndEntries; ++e)
        c[e] = static_cast<int32_t>(P);
    uncomp_toggles_to_line(u, row, uncomp_row_bytes((W + 7) / 8, stride));
    return true;
}

UNCOMP* open_sqz_decoder(callback_block* cb, int W, int B, const uint8_t* reference)
{
    if (!KZ_ASSERT(cb, B >= 0 && W >= 0 && W <= 8 * static_cast<int64_t>(B), "0<=width && width<=8*bytes",
                   "width must not exceed the bytes per line"))
        return nullptr;
    std::call_once(sqz_tables_built, build_sqz_tables, cb);
    UNCOMP* u = uncomp_create(cb, W, B);
    if (!u)
        return nullptr;
    uncomp_reference_line(u, reference);
    return u;
}

}  // namespace

UNCOMP* Unsqz_Open_Callback(callback_block* cb, int W, int B, const uint8_t* reference)
{
    return uncomp_open_callback(open_sqz_decoder, cb, W, B, reference);
}

UNCOMP* Unsqz_Open(FILE* f, int W, int B, const uint8_t* reference)
{
    return uncomp_open_file(open_sqz_decoder, KZ_FILE_BLOCK(f, "f"), W, B, reference);
}

UNCOMP* Unsqz_Open_MMapped(const uint8_t* buffer, size_t length, int W, int B, const uint8_t* reference)
{
    return uncomp_open_mapped(open_sqz_decoder, buffer, length, W, B, reference);
}

int Unsqz_Decode(UNCOMP* u, int n, uint8_t* line, int stride)
{
    for (int y = 0; y < n; ++y, line += stride) {
        if (!decode_line(u, line, stride))
            return y;
        std::swap(u->current, u->reference);
        std::swap(u->current_end, u->reference_end);
        ++u->lines;
    }
    return n;
}
