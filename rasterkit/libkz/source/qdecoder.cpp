// The QM decoder (INITDEC, DECODE, BYTEIN) and the three-line template over a stripe.
#include "qcoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vq::kz {

namespace {

// Reads the next block of the stream into the I/O buffer; false after a JBIG error.
bool refill(jbig_data* dat)
{
    if (dat->mapped || dat->bytes_to_read <= 0) {
        JBIG_ERROR(dat, "Ran out of JBIG data");
        return false;
    }
    dat->in_before += static_cast<long>(dat->in_limit - dat->in_base);
    size_t want = static_cast<size_t>(std::min<long>(JBIG_IO_BUFFER_SIZE, dat->bytes_to_read));
    errno = 0;
    size_t got = callback_fread(dat->cb, 1, want, dat->io_buffer);
    if (got > want)
        got = 0;
    dat->in_base = dat->in_ptr = dat->io_buffer;
    dat->in_limit = dat->in_end = dat->io_buffer + got;
    dat->bytes_to_read -= static_cast<long>(got);
    if (got == 0) {
        JBIG_ERROR(dat, "Ran out of JBIG data");
        return false;
    }
    if (got < want) {
        JBIG_ERROR(dat, callback_system_error_string(dat->cb, errno));
        return false;
    }
    return true;
}

// The marker byte after an 0xFF: stuffing (0xFF data), the end of the stripe, or an error.
enum class AfterFF { data, marker, error };

AfterFF read_after_ff(jbig_data* dat)
{
    if (dat->in_ptr == dat->in_limit && !refill(dat))
        return AfterFF::error;
    uint8_t m = *dat->in_ptr++;
    if (m == 0x00)
        return AfterFF::data;
    if (m == 0x02 || m == 0x03) {
        dat->at_marker = true;
        dat->reset_pending = m == 0x03;
        dat->in_end = dat->in_ptr;  // the fast path stops at the marker
        return AfterFF::marker;
    }
    --dat->in_ptr;
    JBIG_ERROR(dat, "Non-stuffed FF found in PSCD\n");
    return AfterFF::error;
}

}  // namespace

uint32_t jbig_byte_in(jbig_data* dat, long column)
{
    if (dat->errors || dat->at_marker)
        return 0;
    dat->column = column;
    if (dat->in_ptr == dat->in_limit && !refill(dat))
        return 0;
    uint8_t b = *dat->in_ptr++;
    if (b != 0xFF)
        return b;
    return read_after_ff(dat) == AfterFF::data ? 0xFF : 0;
}

bool jbig_skip_to_marker(jbig_data* dat)
{
    while (!dat->at_marker) {
        if (dat->errors)
            return false;
        if (dat->in_ptr == dat->in_limit && !refill(dat))
            return false;
        if (*dat->in_ptr++ == 0xFF && read_after_ff(dat) == AfterFF::error)
            return false;
    }
    dat->at_marker = false;
    dat->in_end = dat->in_limit;
    return dat->errors == 0;
}

bool jbig_decode_stripe(jbig_data* dat, uint32_t lines)
{
    const QmStateTables& T = qm_tables;
    uint8_t* const st = dat->contexts;
    if (dat->reset_pending) {
        // ESC SDRST: the stripe was coded as a page's first stripe is, so that it can be
        // decoded on its own: fresh states and white lines above it.
        std::memset(st, 0, JBIG_CONTEXTS);
        std::memset(dat->stripe, 0, 2 * size_t(dat->row_length));
        dat->reset_pending = false;
    }

    dat->line = dat->lines_done;
    dat->line_in_stripe = 0;
    dat->column = 0;
    const uint8_t* p = dat->in_ptr;
    const uint8_t* end = dat->in_end;
    auto byte_in = [&](long column) -> uint32_t {
        if (p < end && *p != 0xFF)
            return *p++;
        dat->in_ptr = p;
        uint32_t b = jbig_byte_in(dat, column);
        p = dat->in_ptr;
        end = dat->in_end;
        return b;
    };

    // INITDEC
    uint32_t a = 0x10000;
    uint32_t c = byte_in(0) << 24;
    c |= byte_in(0) << 16;
    int ct = 0;

    auto renorm = [&](long column) {
        int shift = __builtin_clz(a) - 16;
        if (shift <= ct) {
            a <<= shift;
            c <<= shift;
            ct -= shift;
            return;
        }
        do {
            if (ct == 0) {
                c += byte_in(column) << 8;
                ct = 8;
            }
            a <<= 1;
            c <<= 1;
            --ct;
        } while (a < 0x8000);
    };
    auto decode = [&](uint32_t cx, long column) -> uint32_t {
        uint32_t s = st[cx];
        uint32_t qe = T.qe[s];
        a -= qe;
        uint32_t pix;
        if ((c >> 16) < a) {
            if (a >= 0x8000)
                return s & 1;
            if (a < qe) {
                pix = (s & 1) ^ 1;
                st[cx] = T.next_lps[s];
            } else {
                pix = s & 1;
                st[cx] = T.next_mps[s];
            }
        } else {
            c -= a << 16;
            if (a < qe) {
                pix = s & 1;
                st[cx] = T.next_mps[s];
            } else {
                pix = (s & 1) ^ 1;
                st[cx] = T.next_lps[s];
            }
            a = qe;
        }
        renorm(column);
        return pix;
    };
    // Eight pixels in one unchanging context that all decode as MPS without
    // renormalisation: the code value lies below A after all eight subtractions.
    auto decode_run8 = [&](uint32_t cx, uint32_t pix) -> bool {
        uint32_t s = st[cx];
        if ((s & 1) != pix)
            return false;
        uint32_t q8 = uint32_t(T.qe[s]) * 8;
        if (a < 0x8000 + q8 || (c >> 16) >= a - q8)
            return false;
        a -= q8;
        return true;
    };

    const uint32_t bpl = dat->bytes_per_line;
    const size_t rl = dat->row_length;
    const int last_bits = static_cast<int>(dat->xd - 8 * (bpl - 1));
    bool ok = true;
    for (uint32_t i = 0; i < lines && ok; ++i) {
        dat->line = dat->lines_done + i;
        dat->line_in_stripe = i;
        uint8_t* r0 = dat->stripe + (i + 2) * rl + 1;
        const uint8_t* r1 = r0 - rl;
        const uint8_t* r2 = r1 - rl;
        uint32_t w1 = r1[0];
        uint32_t w2 = r2[0];
        uint32_t h = 0;  // the pixels decoded so far on this line, the last in bit 0
        for (uint32_t j = 0; j < bpl; ++j) {
            if (dat->errors) {
                ok = false;
                break;
            }
            w1 = (w1 << 8) | r1[j + 1];
            w2 = (w2 << 8) | r2[j + 1];
            const long x = long(j) * 8;
            if (j + 1 < bpl) {
                uint32_t m1 = w1 & ABOVE1_BYTE_MASK;
                uint32_t m2 = w2 & ABOVE2_BYTE_MASK;
                uint32_t m0 = h & 3;
                if ((m1 | m2 | m0) == 0) {
                    if (decode_run8(0, 0)) {
                        h <<= 8;
                        r0[j] = 0;
                        continue;
                    }
                } else if (m1 == ABOVE1_BYTE_MASK && m2 == ABOVE2_BYTE_MASK && m0 == 3) {
                    if (decode_run8(0x3FF, 1)) {
                        h = (h << 8) | 0xFF;
                        r0[j] = 0xFF;
                        continue;
                    }
                }
#pragma GCC unroll 8
                for (int k = 0; k < 8; ++k)
                    h = (h << 1) | decode(context_above(w2, w1, k) | (h & 3), x + k);
                r0[j] = static_cast<uint8_t>(h);
            } else {
                for (int k = 0; k < last_bits; ++k)
                    h = (h << 1) | decode(context_above(w2, w1, k) | (h & 3), x + k);
                r0[j] = static_cast<uint8_t>(h << (8 - last_bits));
            }
        }
    }
    dat->in_ptr = p;
    if (!ok || dat->errors)
        return false;
    return jbig_skip_to_marker(dat);
}

}  // namespace vq::kz
