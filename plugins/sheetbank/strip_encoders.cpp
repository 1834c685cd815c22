/*
 * Turns rows of bytes into Group 4 or PackBits strips and passes the coded bytes to the caller's
 * write function. The Group 4 coder compares each row with the one before it, finds colour changes
 * through table-driven scans, and collects variable-length codes in a buffer that is written
 * whenever it fills. A failed write there is remembered, so later rows and the close report it
 * too. Rows must arrive in order, and close comes last because it appends the end code and
 * flushes. PackBits keeps nothing from one row to the next.
 */
#include "plugins/sheetbank/strip_encoders.h"

#include "ccitt_codes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace vq::sheetbank {

using namespace kz_detail;

namespace {

// Leading zero bits of a byte, from the most significant.
constexpr std::array<uint8_t, 256> make_leading_zeros()
{
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int n = 0;
        while (n < 8 && !(b & (0x80 >> n)))
            ++n;
        table[static_cast<size_t>(b)] = static_cast<uint8_t>(n);
    }
    return table;
}
constexpr std::array<uint8_t, 256> kLeadingZeros = make_leading_zeros();

// Leading one bits of a byte.
constexpr std::array<uint8_t, 256> make_leading_ones()
{
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[static_cast<size_t>(b)] = kLeadingZeros[static_cast<size_t>(~b & 0xFF)];
    return table;
}
constexpr std::array<uint8_t, 256> kLeadingOnes = make_leading_ones();

int pixel(const uint8_t* row, int64_t x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// The number of pixels of `color` from bs on, at most be - bs. Long runs skip whole white
// or black 32-bit words.
int64_t span(const uint8_t* row, int64_t bs, int64_t be, int color)
{
    const auto& lead = color ? kLeadingOnes : kLeadingZeros;
    const uint8_t same = color ? 0xFF : 0x00;
    int64_t bits = be - bs;
    if (bits <= 0)
        return 0;
    const uint8_t* p = row + (bs >> 3);
    int64_t run = 0;
    const int n = static_cast<int>(bs & 7);
    if (n != 0) {
        // The shift drops the pixels before bs and fills the low end with the run's own colour, so
        // the count is capped at the 8 - n real pixels. With bs = 5 three remain; a count below
        // three means the run or the range ended in this byte.
        const uint8_t b = static_cast<uint8_t>(*p << n | (color ? (1 << n) - 1 : 0));
        const int64_t z = std::min<int64_t>(std::min<int64_t>(lead[b], 8 - n), bits);
        if (z < 8 - n)
            return z;
        run = z;
        bits -= z;
        ++p;
    }
    while (bits >= 8 && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        if (*p != same)
            return run + std::min<int64_t>(lead[*p], bits);
        run += 8;
        bits -= 8;
        ++p;
    }
    const uint32_t word = color ? 0xFFFFFFFFu : 0u;
    while (bits >= 32) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        if (w != word)
            break;
        run += 32;
        bits -= 32;
        p += 4;
    }
    while (bits >= 8) {
        if (*p != same)
            return run + lead[*p];
        run += 8;
        bits -= 8;
        ++p;
    }
    // Bits behind be may have the same colour, hence the cap at the pixels left.
    if (bits > 0)
        run += std::min<int64_t>(lead[*p], bits);
    return run;
}

// The first pixel from bs on that is not `color`; be when there is none.
int64_t find_change(const uint8_t* row, int64_t bs, int64_t be, int color)
{
    // An empty range gives be without reading the row, so encode_row can pass in a position that
    // has already reached the row's end.
    return bs < be ? bs + span(row, bs, be, color) : be;
}

}  // namespace

std::unique_ptr<WideG4Encoder> WideG4Encoder::create(size_t bufferSize, uint32_t pixelsPerRow, uint32_t rowBits,
                                                     StripWriteFn write, void* file)
{
    if (!write || bufferSize == 0 || rowBits < pixelsPerRow || rowBits % 8 != 0)
        return nullptr;
    std::unique_ptr<WideG4Encoder> encoder(new (std::nothrow) WideG4Encoder);
    if (!encoder)
        return nullptr;
    try {
        encoder->reference_.assign(rowBits / 8, 0);  // the row above the first is white
        encoder->buffer_.resize(bufferSize);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    encoder->bytesPerRow_ = rowBits / 8;
    encoder->pixelsPerRow_ = pixelsPerRow;
    encoder->write_ = write;
    encoder->file_ = file;
    return encoder;
}

bool WideG4Encoder::drain()
{
    // The buffer is emptied even after a short write, so put can go on storing without running
    // past its end; failed_ stays set.
    if (used_ > 0 && write_(buffer_.data(), 1, used_, file_) != used_)
        failed_ = true;
    used_ = 0;
    return !failed_;
}

void WideG4Encoder::put(uint32_t code, int length)
{
    // Bits leave from the high end of the code. The 7-bit code 0000001 with 3 bits free puts 000
    // into the current byte and 0001 at the top of the next, which then holds 0x10 with 4 bits
    // free.
    while (length > 0) {
        const int take = std::min(length, freeBits_);
        const uint32_t bits = (code >> (length - take)) & ((1u << take) - 1);
        pending_ |= bits << (freeBits_ - take);
        freeBits_ -= take;
        length -= take;
        if (freeBits_ == 0) {
            buffer_[used_++] = static_cast<uint8_t>(pending_);
            pending_ = 0;
            freeBits_ = 8;
            if (used_ == buffer_.size())
                drain();
        }
    }
}

void WideG4Encoder::put_run(uint32_t run, bool black)
{
    const RunCode* codes = black ? kBlackCodes : kWhiteCodes;
    // Below 2624, which is 2560 + 64, one make-up code is enough, as run / 64 is at most 40. A run
    // of 5000 becomes 2560, then 2432 (index 38), then the terminating code for 8.
    while (run >= 2624) {
        put(codes[kMakeupBase + 40].code, codes[kMakeupBase + 40].length);  // 2560
        run -= 2560;
    }
    if (run >= 64) {
        const RunCode& makeup = codes[kMakeupBase + run / 64];
        put(makeup.code, makeup.length);
        run %= 64;
    }
    // Sent even when nothing is left, since a run ends only with a terminating code.
    const RunCode& terminating = codes[kTerminatingBase + run];
    put(terminating.code, terminating.length);
}

// a0 is the position coded so far, a1 and a2 are the next changes in this row, b1 and b2 those in
// the row above. With 100 pixels, a white row above and black at 10 to 19, a1 = 10 and b1 = 100
// give horizontal mode with white 10, black 10. Then a0 = 20 and a1 = b1 = 100 give vertical mode
// with distance 0, which ends the row.
bool WideG4Encoder::encode_row(const uint8_t* row)
{
    const uint8_t* ref = reference_.data();
    const int64_t bits = pixelsPerRow_;
    int64_t a0 = 0;
    int64_t a1 = pixel(row, 0) ? 0 : find_change(row, 0, bits, 0);
    int64_t b1 = pixel(ref, 0) ? 0 : find_change(ref, 0, bits, 0);
    for (;;) {
        const int64_t b2 = b1 < bits ? find_change(ref, b1, bits, pixel(ref, b1)) : bits;
        if (b2 >= a1) {
            const int64_t d = a1 - b1;
            if (d < -3 || d > 3) {
                const int64_t a2 = a1 < bits ? find_change(row, a1, bits, pixel(row, a1)) : bits;
                put(kModeCodes[kHorizontal].code, kModeCodes[kHorizontal].length);
                // A row that starts black has a0 = a1 = 0 and must open with a white run of length
                // 0.
                const bool blackFirst = !(a0 + a1 == 0 || pixel(row, a0) == 0);
                put_run(static_cast<uint32_t>(a1 - a0), blackFirst);
                put_run(static_cast<uint32_t>(a2 - a1), !blackFirst);
                a0 = a2;
            } else {
                // The signed distance is the index, so the seven vertical codes must lie in order
                // around kVertical0.
                const RunCode& v = kModeCodes[kVertical0 + d];
                put(v.code, v.length);
                a0 = a1;
            }
        } else {
            // The run above ends before a1, so a0 moves to its end and the colour stays the same.
            put(kModeCodes[kPass].code, kModeCodes[kPass].length);
            a0 = b2;
        }
        if (a0 >= bits)
            break;
        const int color = pixel(row, a0);
        a1 = find_change(row, a0, bits, color);
        // b1 must be a change away from a0's colour, to the right of a0. The first search steps
        // over pixels of the other colour, the second over those of a0's colour.
        b1 = find_change(ref, a0, bits, !color);
        b1 = find_change(ref, b1, bits, color);
    }
    std::memcpy(reference_.data(), row, bytesPerRow_);
    return !failed_;
}

int WideG4Encoder::encode(uint32_t rows, const uint8_t* data)
{
    for (uint32_t r = 0; r < rows; ++r)
        if (!encode_row(data + static_cast<size_t>(r) * bytesPerRow_))
            return -1;
    return 0;
}

int WideG4Encoder::close()
{
    // EOFB: two end-of-line codes, then the last byte padded with zero bits.
    put(kModeCodes[kEol].code, kModeCodes[kEol].length);
    put(kModeCodes[kEol].code, kModeCodes[kEol].length);
    if (freeBits_ != 8)
        put(0, freeBits_);
    return drain() ? 0 : -1;
}

std::unique_ptr<PackBitsEncoder> PackBitsEncoder::create(uint32_t rowBytes, StripWriteFn write, void* file)
{
    if (!write)
        return nullptr;
    std::unique_ptr<PackBitsEncoder> encoder(new (std::nothrow) PackBitsEncoder);
    if (!encoder)
        return nullptr;
    try {
        // The worst case is all literals with one control byte per 128: 300 bytes need 303. A run
        // saves at least the control byte of the literal before it.
        encoder->buffer_.resize(static_cast<size_t>(rowBytes) + (static_cast<size_t>(rowBytes) + 127) / 128);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    encoder->rowBytes_ = rowBytes;
    encoder->write_ = write;
    encoder->file_ = file;
    return encoder;
}

namespace {

inline uint64_t load_le64(const uint8_t* p)
{
    // Callers take the lowest set bit as the first byte in memory, which holds when the machine is
    // little-endian.
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// How many bytes from in[i] on equal it, at most 128 (a run's longest code).
size_t run_length(const uint8_t* in, size_t i, size_t n)
{
    const size_t limit = std::min<size_t>(128, n - i);
    const uint64_t spread = in[i] * 0x0101010101010101ull;
    size_t r = 1;
    for (; r + 8 <= limit; r += 8)
        if (const uint64_t x = load_le64(in + i + r) ^ spread)
            return r + (static_cast<size_t>(__builtin_ctzll(x)) >> 3);
    while (r < limit && in[i + r] == in[i])
        ++r;
    return r;
}

// The first position from i, below end, where three equal bytes begin; else end. Seven
// positions a step: a byte of x is zero where a byte equals the next, two such bytes side by
// side begin a run of three.
size_t next_run_of_three(const uint8_t* in, size_t i, size_t end, size_t n)
{
    constexpr uint64_t k7f = 0x7F7F7F7F7F7F7F7Full;
    for (; i < end && i + 9 <= n; i += 7) {
        // For 5 6 7 7 7, bytes 2 and 3 of x are zero; the shifted AND keeps only byte 2, where the
        // three sevens begin.
        const uint64_t x = load_le64(in + i) ^ load_le64(in + i + 1);
        const uint64_t equal = ~(((x & k7f) + k7f) | x | k7f);  // 0x80 in each zero byte
        if (const uint64_t three = equal & (equal >> 8))
            return std::min(end, i + (static_cast<size_t>(__builtin_ctzll(three)) >> 3));
    }
    for (; i < end; ++i)
        if (i + 2 < n && in[i] == in[i + 1] && in[i] == in[i + 2])
            return i;
    return end;
}

}  // namespace

// A A A B C C D becomes FE A 03 B C C D: a run of three, then a literal of four.
size_t PackBitsEncoder::pack(const uint8_t* in, size_t n, uint8_t* out)
{
    size_t o = 0;
    size_t i = 0;
    while (i < n) {
        const size_t run = run_length(in, i, n);
        if (run >= 3) {
            out[o++] = static_cast<uint8_t>(257 - run);  // 1 - run as a signed byte
            out[o++] = in[i];
            i += run;
            continue;
        }
        // A literal stretch up to the next run of three (a pair stays literal).
        const size_t start = i;
        // No run of three starts at i here, so the stretch has at least one byte and the loop
        // advances.
        i = next_run_of_three(in, i, std::min(n, start + 128), n);
        const size_t length = i - start;
        out[o++] = static_cast<uint8_t>(length - 1);
        std::memcpy(out + o, in + start, length);
        o += length;
    }
    return o;
}

int PackBitsEncoder::encode(const uint8_t* row)
{
    const size_t n = pack(row, rowBytes_, buffer_.data());
    return write_(buffer_.data(), 1, n, file_) == n ? 0 : -1;
}

int PackBitsEncoder::close()
{
    // pack does not emit this as a control byte: literals give 0 to 127, runs 129 to 254.
    static const uint8_t kEnd = 0x80;
    return write_(&kEnd, 1, 1, file_) == 1 ? 0 : -1;
}

}  // namespace vq::sheetbank
