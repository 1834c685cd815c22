#include "unccitt.h"

#include "bitio.h"
#include "ccitt_codes.h"
#include "getruns.h"

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace kz_detail;

namespace {

struct G4Tables {
    uint8_t mode[1 << 12];   // index of the mode code, 0xFF none
    uint8_t white[1 << 12];  // index of the run code, 0xFF none
    uint8_t black[1 << 13];
    uint8_t mode_length[10];
    // Derived: run length << 4 | code length; 0 for no code.
    uint16_t white_run[1 << 12];
    uint16_t black_run[1 << 13];
    // Derived: the mode codes by their first 7 bits, so a vertical code costs one look-up.
    struct Mode {
        int8_t delta;   // vertical: a1 - b1
        int8_t step;    // vertical: how b1's index moves
        uint8_t length;
        uint8_t kind;
    } mode7[128];
    // Derived: two vertical codes in the next 12 bits, decoded with one look-up (most codes of
    // a halftone are vertical). Packed in a word so it stays in registers: bits 0-7 the first
    // delta, 8-15 the second, 16-23 the first code's length, 24-31 both codes' length,
    // 32-39 how many (0 when the first code is not vertical).
    uint64_t pair12[1 << 12];
};

enum ModeKind : uint8_t { kKindVertical, kKindPass, kKindHorizontal, kKindLong };

G4Tables tables;
std::once_flag tables_built;

void to_left_aligned(const RunCode* codes, int n, uncomp_code* out)
{
    for (int i = 0; i < n; ++i)
        out[i] = {static_cast<uint16_t>(codes[i].length ? codes[i].code << (16 - codes[i].length) : 0),
                  codes[i].length};
}

void derive_runs(const uint8_t* index_table, int bits, const RunCode* codes, uint16_t* runs)
{
    for (int p = 0; p < (1 << bits); ++p) {
        int i = index_table[p];
        if (i == 0xFF) {
            runs[p] = 0;
            continue;
        }
        int run = i >= kTerminatingBase ? i - kTerminatingBase : 64 * (i - kMakeupBase);
        runs[p] = static_cast<uint16_t>(run << 4 | codes[i].length);
    }
}

void build_tables(callback_block* cb)
{
    uncomp_code codes[kRunCodes];
    to_left_aligned(kModeCodes, 10, codes);
    unccitt_build_decode_table(cb, codes, 10, tables.mode);
    for (int i = 0; i < 10; ++i)
        tables.mode_length[i] = kModeCodes[i].length;
    to_left_aligned(kWhiteCodes, kRunCodes, codes);
    unccitt_build_decode_table(cb, codes, kRunCodes, tables.white);
    to_left_aligned(kBlackCodes, kRunCodes, codes);
    unccitt_build_decode_table(cb, codes, kRunCodes, tables.black);
    derive_runs(tables.white, 12, kWhiteCodes, tables.white_run);
    derive_runs(tables.black, 13, kBlackCodes, tables.black_run);
    for (int p = 0; p < 128; ++p) {
        // Every mode code but the end of line is at most 7 bits long.
        const int m = tables.mode[p << 5];
        G4Tables::Mode& e = tables.mode7[p];
        if (m == 0xFF || m == kEol) {
            e = {0, 0, 0, kKindLong};
        } else if (m == kPass) {
            e = {0, 0, tables.mode_length[m], kKindPass};
        } else if (m == kHorizontal) {
            e = {0, 0, tables.mode_length[m], kKindHorizontal};
        } else {
            const int d = m - kVertical0;
            e = {static_cast<int8_t>(d), static_cast<int8_t>(d >= 0 ? 1 : -1), tables.mode_length[m], kKindVertical};
        }
    }
    for (int p = 0; p < (1 << 12); ++p) {
        tables.pair12[p] = 0;
        const G4Tables::Mode& first = tables.mode7[p >> 5];
        if (first.kind != kKindVertical)
            continue;
        uint64_t n = 1;
        uint64_t second_delta = 0;
        uint64_t both = first.length;
        const G4Tables::Mode& second = tables.mode7[((p << first.length) & 4095) >> 5];
        if (second.kind == kKindVertical && first.length + second.length <= 12) {
            n = 2;
            second_delta = static_cast<uint8_t>(second.delta);
            both += second.length;
        }
        tables.pair12[p] = static_cast<uint8_t>(first.delta) | second_delta << 8 |
                           static_cast<uint64_t>(first.length) << 16 | both << 24 | n << 32;
    }
}

const char kErrorUnknown[] = "CCITT G4 decode, unknown code";

enum class RunResult { ok, no_code, past_end };

// A run: make-up codes ended by a terminating code, at most limit pixels long.
inline RunResult decode_run(BitReader& in, const uint16_t* table, int bits, int64_t limit, int64_t& run)
{
    run = 0;
    for (;;) {
        in.refill();
        const uint16_t e = table[in.peek(bits)];
        if (!e)
            return RunResult::no_code;
        in.consume(e & 15);
        const int value = e >> 4;
        run += value;
        if (run > limit)
            return RunResult::past_end;
        if (value < 64)
            return RunResult::ok;
    }
}

enum class LineResult { decoded, end_of_data, failed };

VQ_TWIN_LOOP(LineResult, decode_line, (UNCOMP* u), (u))
{
    const int32_t W = u->width;
    int32_t* const C = u->current;
    const int32_t* const R = u->reference;
    int32_t* const list_limit = u->current_end - kEndEntries - 2;
    const int32_t* const reference_limit = u->reference_end - 2;

    BitReader in(u);
    C[0] = 0;  // the reference of the next line; a VL code at its start looks at entry 0
    int32_t* c = C + 1;
    int64_t a0 = -1;
    // b1's candidate, odd offset while a0 is white. Positions strictly increase, so a line has
    // at most W + 2 entries; every reference list ends with W repeated, and no code moves b1
    // more than one entry past its first W. The lists hold W + 24 entries, so neither walk
    // needs a bound of its own; these checks only guard that reasoning.
    const int32_t* rb = R + 1;
    uint64_t* const T = u->toggles;
    auto fail = [&](const char* text) {
        in.sync();
        uncomp_fail(u, text);
        return LineResult::failed;
    };
    while (a0 < W) {
        // b1 is the first change right of a0 of a0's opposite colour; a0 < W here, so the
        // end entries stop the walk.
        while (*rb <= a0)
            rb += 2;
        if (rb >= reference_limit || c >= list_limit)
            return fail(c >= list_limit ? kErrorOverrun : kErrorReference);
        if (in.bits < 16)
            in.refill();
        const uint64_t pair = tables.pair12[in.peek(12)];
        if (pair >> 32) {
            const int d0 = static_cast<int8_t>(pair);
            int64_t a1 = static_cast<int64_t>(*rb) + d0;
            if (a1 <= a0 || a1 > W)
                return fail(a1 > W ? kErrorPastEnd : kErrorOrder);
            *c++ = static_cast<int32_t>(a1);
            toggle(T, a1);
            a0 = a1;
            rb += d0 >= 0 ? 1 : -1;
            if ((pair >> 32) == 1 || a0 >= W) {
                in.consume(static_cast<int>((pair >> 16) & 0xFF));
                continue;
            }
            while (*rb <= a0)
                rb += 2;
            const int d1 = static_cast<int8_t>(pair >> 8);
            a1 = static_cast<int64_t>(*rb) + d1;
            if (a1 <= a0 || a1 > W)
                return fail(a1 > W ? kErrorPastEnd : kErrorOrder);
            *c++ = static_cast<int32_t>(a1);
            toggle(T, a1);
            a0 = a1;
            rb += d1 >= 0 ? 1 : -1;
            in.consume(static_cast<int>((pair >> 24) & 0xFF));
            continue;
        }
        const G4Tables::Mode e = tables.mode7[in.peek(7)];
        in.consume(e.length);
        if (e.kind == kKindVertical) {
            const int64_t a1 = static_cast<int64_t>(*rb) + e.delta;
            if (a1 <= a0 || a1 > W)
                return fail(a1 > W ? kErrorPastEnd : kErrorOrder);
            *c++ = static_cast<int32_t>(a1);
            toggle(T, a1);
            a0 = a1;
            rb += e.step;
        } else if (e.kind == kKindPass) {
            a0 = rb[1];
            rb += 2;
        } else if (e.kind == kKindHorizontal) {
            // The colour of a0 follows from the number of changes so far.
            const bool black = ((c - C) & 1) == 0;
            const int64_t start = a0 < 0 ? 0 : a0;
            int64_t r1 = 0, r2 = 0;
            RunResult result = decode_run(in, black ? tables.black_run : tables.white_run, black ? 13 : 12,
                                          W - start, r1);
            if (result == RunResult::ok)
                result = decode_run(in, black ? tables.white_run : tables.black_run, black ? 12 : 13,
                                    W - start - r1, r2);
            if (result != RunResult::ok)
                return fail(result == RunResult::no_code ? kErrorUnknown : kErrorPastEnd);
            const int64_t a1 = start + r1;
            const int64_t a2 = a1 + r2;
            // Only the first run of a line may be empty, and the second only at the end.
            if (a1 <= a0 || (a2 == a1 && a1 < W))
                return fail(kErrorOrder);
            c[0] = static_cast<int32_t>(a1);
            c[1] = static_cast<int32_t>(a2);
            c += 2;
            toggle(T, a1);
            toggle(T, a2);
            a0 = a2;
        } else {
            in.refill();
            if (tables.mode[in.peek(12)] != kEol)
                return fail(kErrorUnknown);
            in.consume(12);
            in.sync();
            uncomp_clear_toggles(u);
            return LineResult::end_of_data;
        }
    }
    in.sync();
    for (int e = 0; e < kEndEntries; ++e)
        c[e] = W;
    return LineResult::decoded;
}

UNCOMP* open_decoder(callback_block* cb, int W, int B, const uint8_t* reference)
{
    if (!KZ_ASSERT(cb, W >= 0 && B >= 0, "width>=0 && bytes>=0", "width and bytes per line must not be negative"))
        return nullptr;
    std::call_once(tables_built, build_tables, cb);
    UNCOMP* u = uncomp_create(cb, W, B);
    if (!u)
        return nullptr;
    unccitt_reference_line(u, reference);
    return u;
}

}  // namespace

UNCOMP* Unccitt4_Open_Callback(callback_block* cb, int W, int B, const uint8_t* reference)
{
    return uncomp_open_callback(open_decoder, cb, W, B, reference);
}

UNCOMP* Unccitt4_Open(FILE* f, int W, int B, const uint8_t* reference)
{
    return uncomp_open_file(open_decoder, KZ_FILE_BLOCK(f, "f!=NULL"), W, B, reference);
}

UNCOMP* Unccitt4_Open_MMapped(const uint8_t* buffer, size_t length, int W, int B, const uint8_t* reference)
{
    return uncomp_open_mapped(open_decoder, buffer, length, W, B, reference);
}

int Unccitt4_Decode(UNCOMP* u, int n, uint8_t* line, int stride)
{
    const int row_bytes = uncomp_row_bytes((u->width + 7) / 8, stride);
    for (int y = 0; y < n; ++y, line += stride) {
        if (!u->end_of_data) {
            LineResult result = decode_line(u);
            if (result == LineResult::failed)
                return y;
            if (result == LineResult::decoded) {
                uncomp_toggles_to_line(u, line, row_bytes);
                std::swap(u->current, u->reference);
                std::swap(u->current_end, u->reference_end);
                ++u->lines;
                continue;
            }
            u->end_of_data = 1;
        }
        if (row_bytes > 0)
            std::memset(line, 0, static_cast<size_t>(row_bytes));
    }
    return n;
}
