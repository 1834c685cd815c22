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
};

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
}

const char kErrorUnknown[] = "CCITT G4 decode, unknown code";
const char kErrorOrder[] = "decoded transition out of order";
const char kErrorPastEnd[] = "decoded run past the end of the line";
const char kErrorReference[] = "reference index past the end of the reference line";
const char kErrorOverrun[] = "number of runs must not overrun buffer";

constexpr int kEndEntries = 8;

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

LineResult decode_line(UNCOMP* u)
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
    int color = 0;
    const int32_t* rb = R + 1;  // b1 candidate; odd offset while a0 is white
    while (a0 < W) {
        in.refill();
        const int mode = tables.mode[in.peek(12)];
        if (mode == 0xFF) {
            in.sync();
            uncomp_fail(u, kErrorUnknown);
            return LineResult::failed;
        }
        in.consume(tables.mode_length[mode]);
        if (mode == kEol) {
            in.sync();
            return LineResult::end_of_data;
        }
        while (rb < reference_limit && *rb <= a0 && *rb < W)
            rb += 2;
        if (rb >= reference_limit || c >= list_limit) {
            in.sync();
            uncomp_fail(u, rb >= reference_limit ? kErrorReference : kErrorOverrun);
            return LineResult::failed;
        }
        if (mode == kPass) {
            a0 = rb[1];
            rb += 2;
        } else if (mode == kHorizontal) {
            const int64_t start = a0 < 0 ? 0 : a0;
            int64_t r1 = 0, r2 = 0;
            RunResult result = decode_run(in, color ? tables.black_run : tables.white_run, color ? 13 : 12,
                                          W - start, r1);
            if (result == RunResult::ok)
                result = decode_run(in, color ? tables.white_run : tables.black_run, color ? 12 : 13,
                                    W - start - r1, r2);
            if (result != RunResult::ok) {
                in.sync();
                uncomp_fail(u, result == RunResult::no_code ? kErrorUnknown : kErrorPastEnd);
                return LineResult::failed;
            }
            const int64_t a1 = start + r1;
            const int64_t a2 = a1 + r2;
            // Only the first run of a line may be empty, and the second only at the end.
            if (a1 <= a0 || (a2 == a1 && a1 < W)) {
                in.sync();
                uncomp_fail(u, kErrorOrder);
                return LineResult::failed;
            }
            c[0] = static_cast<int32_t>(a1);
            c[1] = static_cast<int32_t>(a2);
            c += 2;
            a0 = a2;
        } else {
            const int d = mode - kVertical0;
            const int64_t a1 = static_cast<int64_t>(*rb) + d;
            if (a1 <= a0 || a1 > W) {
                in.sync();
                uncomp_fail(u, a1 > W ? kErrorPastEnd : kErrorOrder);
                return LineResult::failed;
            }
            *c++ = static_cast<int32_t>(a1);
            a0 = a1;
            color ^= 1;
            rb += d >= 0 ? 1 : -1;
        }
    }
    in.sync();
    for (int e = 0; e < kEndEntries; ++e)
        c[e] = W;
    return LineResult::decoded;
}

size_t read_nothing(void*, size_t, size_t, void*)
{
    return 0;
}
int no_error(void*)
{
    return 0;
}
int at_end(void*)
{
    return 1;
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
    UNCOMP* u = open_decoder(cb, W, B, reference);
    if (u)
        uncomp_reset_bits(u);
    return u;
}

UNCOMP* Unccitt4_Open(FILE* f, int W, int B, const uint8_t* reference)
{
    callback_block* cb = make_unix_callback_block();
    if (!cb)
        return nullptr;
    if (!KZ_ASSERT(cb, f != nullptr, "f!=NULL", "a FILE must be supplied")) {
        dispose_callback_block(cb);
        return nullptr;
    }
    cb->handle = f;
    UNCOMP* u = open_decoder(cb, W, B, reference);
    if (!u) {
        dispose_callback_block(cb);
        return nullptr;
    }
    u->owns_block = 1;
    uncomp_reset_bits(u);
    return u;
}

UNCOMP* Unccitt4_Open_MMapped(const uint8_t* buffer, size_t length, int W, int B, const uint8_t* reference)
{
    callback_block* cb = make_unix_callback_block();
    if (!cb)
        return nullptr;
    cb->read = read_nothing;
    cb->error = no_error;
    cb->eof = at_end;
    cb->handle = nullptr;
    UNCOMP* u = open_decoder(cb, W, B, reference);
    if (!u) {
        dispose_callback_block(cb);
        return nullptr;
    }
    u->owns_block = 1;
    uncomp_use_mapped(u, buffer, length);
    uncomp_reset_bits(u);
    return u;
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
                uncomp_transitions_to_line(u->cb, line, u->current, u->current_end, row_bytes, u->width);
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
