// The QM encoder (INITENC, ENCODE, BYTEOUT, FLUSH) and the three-line template over a stripe.
#include "qcoder.h"

namespace vq::kz {

bool jbig_code_stripe(jbig_data* dat)
{
    const QmStateTables& T = qm_tables;
    uint8_t* const st = dat->contexts;

    // INITENC
    uint32_t a = 0x10000;
    uint32_t c = 0;
    int ct = 11;
    uint64_t sc = 0;       // stacked 0xFF bytes that a carry may still turn into 0x00
    int buffer = -1;       // no byte yet: the first byte the coder makes is dropped
    uint64_t zeros = 0;    // 0x00 bytes not yet written (trailing ones are dropped)
    bool ok = true;

    auto out = [&](uint32_t byte) {
        if (byte == 0) {
            ++zeros;
            return;
        }
        ok = jbig_put_bytes(dat, zeros, static_cast<int>(byte)) && ok;
        zeros = 0;
    };
    auto byte_out = [&]() {
        uint32_t t = c >> 19;
        if (t > 0xFF) {
            if (buffer >= 0)
                out(static_cast<uint32_t>(buffer) + 1);
            zeros += sc;  // the carry ran through the stacked 0xFF bytes
            sc = 0;
            buffer = static_cast<int>(t & 0xFF);
        } else if (t == 0xFF) {
            ++sc;
        } else {
            if (buffer >= 0)
                out(static_cast<uint32_t>(buffer));
            for (; sc > 0; --sc)
                out(0xFF);
            buffer = static_cast<int>(t);
        }
        c &= 0x7FFFF;
    };
    auto renorm = [&]() {
        int shift = __builtin_clz(a) - 16;
        if (shift < ct) {
            a <<= shift;
            c <<= shift;
            ct -= shift;
            return;
        }
        do {
            a <<= 1;
            c <<= 1;
            if (--ct == 0) {
                byte_out();
                ct = 8;
            }
        } while (a < 0x8000);
    };
    auto encode = [&](uint32_t cx, uint32_t pix) {
        uint32_t s = st[cx];
        uint32_t qe = T.qe[s];
        a -= qe;
        if (((s ^ pix) & 1) == 0) {
            if (a >= 0x8000)
                return;
            if (a < qe) {
                c += a;
                a = qe;
            }
            st[cx] = T.next_mps[s];
        } else {
            if (a >= qe) {
                c += a;
                a = qe;
            }
            st[cx] = T.next_lps[s];
        }
        renorm();
    };
    // Eight equal pixels in one unchanging context that stay MPS without renormalisation
    // only shrink A: code them in one step.
    auto encode_run8 = [&](uint32_t cx, uint32_t pix) -> bool {
        uint32_t s = st[cx];
        if ((s & 1) != pix)
            return false;
        uint32_t q8 = uint32_t(T.qe[s]) * 8;
        if (a < 0x8000 + q8)
            return false;
        a -= q8;
        return true;
    };

    const uint32_t bpl = dat->bytes_per_line;
    const size_t rl = dat->row_length;
    const int last_bits = static_cast<int>(dat->xd - 8 * (bpl - 1));
    const uint32_t first_line = dat->lines_done - dat->stripe_lines;
    for (uint32_t i = 0; i < dat->stripe_lines && ok; ++i) {
        dat->line = first_line + i;
        dat->line_in_stripe = i;
        const uint8_t* r0 = dat->stripe + (i + 2) * rl + 1;
        const uint8_t* r1 = r0 - rl;
        const uint8_t* r2 = r1 - rl;
        uint32_t w1 = r1[0];
        uint32_t w2 = r2[0];
        uint32_t h = 0;  // this line: byte j-1 in bits 15..8, byte j in bits 7..0
        for (uint32_t j = 0; j < bpl; ++j) {
            w1 = (w1 << 8) | r1[j + 1];
            w2 = (w2 << 8) | r2[j + 1];
            h = (h << 8) | r0[j];
            if (j + 1 < bpl) {
                uint32_t m1 = w1 & ABOVE1_BYTE_MASK;
                uint32_t m2 = w2 & ABOVE2_BYTE_MASK;
                uint32_t m0 = h & 0x3FF;
                if ((m1 | m2 | m0) == 0) {
                    if (encode_run8(0, 0))
                        continue;
                } else if (m1 == ABOVE1_BYTE_MASK && m2 == ABOVE2_BYTE_MASK && m0 == 0x3FF) {
                    if (encode_run8(0x3FF, 1))
                        continue;
                }
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k)
                    encode(context_above(w2, w1, k) | ((h >> (8 - k)) & 3), (h >> (7 - k)) & 1);
            } else {
                for (int k = 0; k < last_bits; ++k)
                    encode(context_above(w2, w1, k) | ((h >> (8 - k)) & 3), (h >> (7 - k)) & 1);
            }
        }
    }

    // FLUSH: the code value with the most trailing zero bits, then the last bytes.
    uint32_t t = (a - 1 + c) & 0xFFFF0000u;
    c = t < c ? t + 0x8000 : t;
    c <<= ct;
    byte_out();
    c <<= 8;
    byte_out();
    if (buffer >= 0)
        out(static_cast<uint32_t>(buffer));
    for (; sc > 0; --sc)
        out(0xFF);
    // Whatever is left in `zeros` trails the stripe's data and is dropped.
    return ok && dat->errors == 0;
}

}  // namespace vq::kz
