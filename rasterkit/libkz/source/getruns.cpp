#include "getruns.h"

#include "bitio.h"

#include <algorithm>
#include <cstring>

namespace {

using kz_detail::load_be64;
using kz_detail::store_be64;

constexpr uint64_t kTopBit = 0x8000000000000000ull;

}  // namespace

namespace {

VQ_TWIN_LOOP(int, find_runs,
             (callback_block* cb, const uint8_t* line, int w, int32_t* runs, int32_t* endruns),
             (cb, line, w, runs, endruns))
{
    int32_t* r = runs;
    if (!KZ_ASSERT(cb, endruns - r >= 4, "rout<endruns", "number of runs must not overrun buffer allocated"))
        return 0;
    *r++ = 0;
    // Room for transitions, keeping three entries for the end.
    int32_t* const limit = endruns - 3;
    const int nbytes = w > 0 ? (w + 7) >> 3 : 0;
    uint64_t previous = 0;  // the last pixel of the previous word, in bit 0
    int i = 0;
    int base = 0;
    bool overrun = false;
    auto word_changes = [&](uint64_t word) {
        uint64_t changes = word ^ ((word >> 1) | (previous << 63));
        previous = word & 1;
        if (!changes)
            return;
        if (limit - r >= 64) {
            do {
                int lz = __builtin_clzll(changes);
                *r++ = base + lz;
                changes &= ~(kTopBit >> lz);
            } while (changes);
            return;
        }
        do {
            int lz = __builtin_clzll(changes);
            if (base + lz >= w)
                break;  // bits beyond w are dropped anyway
            if (r >= limit) {
                overrun = true;
                return;
            }
            *r++ = base + lz;
            changes &= ~(kTopBit >> lz);
        } while (changes);
    };
    for (; i + 8 <= nbytes && !overrun; i += 8, base += 64)
        word_changes(load_be64(line + i));
    if (i < nbytes && !overrun) {
        uint64_t word = 0;
        for (int b = 0; i + b < nbytes; ++b)
            word |= static_cast<uint64_t>(line[i + b]) << (56 - 8 * b);
        word_changes(word);
    }
    if (overrun)
        KZ_ASSERT(cb, false, "rout<endruns", "number of runs must not overrun buffer allocated");
    // Transitions from the bits of the last byte beyond w.
    while (r > runs + 1 && r[-1] >= w)
        --r;
    r[0] = w;
    r[1] = w;
    r[2] = w;
    return static_cast<int>(r - runs);
}

}  // namespace

int getruns(callback_block* cb, const uint8_t* line, int w, int32_t* runs, int32_t* endruns)
{
    return find_runs(cb, line, w, runs, endruns);
}

void uncomp_transitions_to_line(callback_block* cb, uint8_t* line, const int32_t* trans, const int32_t* endtrans,
                                int n, int W)
{
    if (n <= 0)
        return;
    std::memset(line, 0, static_cast<size_t>(n));
    const int64_t limit = std::min<int64_t>(W, 8 * static_cast<int64_t>(n));
    const int full_words = n / 8;  // words that may be written whole
    const int32_t* t = trans + 1;
    // Runs are painted into 64-bit words, most significant bit first; a word is stored
    // when the next run starts past it.
    int64_t word_index = -1;
    uint64_t acc = 0;
    auto flush = [&]() {
        if (word_index < 0 || !acc)
            return;
        if (word_index < full_words) {
            store_be64(line + 8 * word_index, acc);
        } else {
            for (int b = 0; 8 * word_index + b < n; ++b)
                line[8 * word_index + b] = static_cast<uint8_t>(acc >> (56 - 8 * b));
        }
    };
    for (;;) {
        if (t + 1 >= endtrans) {
            KZ_ASSERT(cb, false, "trans<endtrans", "number of transitions must not overrun buffer");
            break;
        }
        int64_t s = t[0];
        if (s >= limit)
            break;
        int64_t e = std::min<int64_t>(t[1], limit);
        t += 2;
        if (s < 0)
            s = 0;
        if (e <= s)
            continue;
        int64_t sw = s >> 6;
        int64_t ew = (e - 1) >> 6;
        if (sw != word_index) {
            flush();
            word_index = sw;
            acc = 0;
        }
        uint64_t head = ~0ull >> (s & 63);
        if (sw == ew) {
            acc |= head & (~0ull << (63 - ((e - 1) & 63)));
            continue;
        }
        acc |= head;
        flush();
        for (int64_t k = sw + 1; k < ew; ++k) {
            word_index = k;
            acc = ~0ull;
            flush();
        }
        word_index = ew;
        acc = ~0ull << (63 - ((e - 1) & 63));
    }
    flush();
}
