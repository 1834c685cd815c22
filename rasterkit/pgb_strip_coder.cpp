#include "pgb_strip_coder.h"

#include <algorithm>
#include <cstring>

namespace vq::rasterkit::pgb {

namespace {

constexpr size_t kLookAhead = 47;
constexpr size_t kLongestRun = 65535;
constexpr size_t kShortRun = 40;

// Each line XORed with the line above it, from the last line back to the second.
void make_differential(uint8_t* strip, size_t lines, size_t bytes_per_line)
{
    for (size_t k = lines; k-- > 1;) {
        uint8_t* line = strip + k * bytes_per_line;
        const uint8_t* above = line - bytes_per_line;
        for (size_t i = 0; i < bytes_per_line; ++i)
            line[i] ^= above[i];
    }
}

// The inverse: each line from the second on XORed with the restored line above it.
void undo_differential(uint8_t* data, size_t bytes, size_t bytes_per_line)
{
    size_t i = bytes_per_line;
    // Eight bytes at a time only where they cannot overlap the line above.
    for (; bytes_per_line >= 8 && i + 8 <= bytes; i += 8) {
        uint64_t v, above;
        std::memcpy(&v, data + i, 8);
        std::memcpy(&above, data + i - bytes_per_line, 8);
        v ^= above;
        std::memcpy(data + i, &v, 8);
    }
    for (; i < bytes; ++i)
        data[i] ^= data[i - bytes_per_line];
}

class Output {
public:
    Output(uint8_t* out, size_t budget, bool high_byte_first) : out_(out), budget_(budget), high_(high_byte_first) {}

    bool room(size_t n) const { return n <= budget_ - used_; }
    bool byte(uint8_t b)
    {
        if (!room(1))
            return false;
        out_[used_++] = b;
        return true;
    }
    bool bytes(const uint8_t* p, size_t n)
    {
        if (!room(n))
            return false;
        std::memcpy(out_ + used_, p, n);
        used_ += n;
        return true;
    }
    bool count16(size_t n)
    {
        const auto low = static_cast<uint8_t>(n), high = static_cast<uint8_t>(n >> 8);
        return byte(high_ ? high : low) && byte(high_ ? low : high);
    }
    size_t used() const { return used_; }

private:
    uint8_t* out_;
    size_t budget_;
    bool high_;
    size_t used_ = 0;
};

// One stretch of literal bytes: plain when it holds few zero bytes (or when asked), else
// sparse.
bool put_literals(Output& out, const uint8_t* p, size_t n, bool plain = false)
{
    const auto zeros = static_cast<size_t>(std::count(p, p + n, uint8_t{0}));
    if (plain || zeros <= (n + 7) / 8)
        return out.byte(static_cast<uint8_t>(200 + n)) && out.bytes(p, n);
    if (!out.byte(static_cast<uint8_t>(151 + n)))
        return false;
    for (size_t g = 0; g < n; g += 8) {
        const size_t end = std::min(n, g + 8);
        uint8_t mask = 0;
        for (size_t i = g; i < end; ++i)
            if (p[i])
                mask |= static_cast<uint8_t>(1u << (i - g));
        if (!out.byte(mask))
            return false;
        for (size_t i = g; i < end; ++i)
            if (p[i] && !out.byte(p[i]))
                return false;
    }
    return true;
}

bool code(const uint8_t* b, size_t n, Output& out)
{
    if (!out.byte(kStripStart))
        return false;
    size_t p = 0;
    while (p < n) {
        if (n - p < 3) {
            if (!put_literals(out, b + p, n - p, true))
                return false;
            break;
        }
        // The first run of three equal bytes 0x00 or 0xFF that starts in the look-ahead.
        const size_t limit = std::min(p + kLookAhead, n);
        size_t k = p;
        for (; k < limit && k + 2 < n; ++k)
            if ((b[k] == 0 || b[k] == 0xFF) && b[k + 1] == b[k] && b[k + 2] == b[k])
                break;
        if (k >= limit || k + 2 >= n) {
            // No run: all but the last byte of the look-ahead, which starts the next one.
            const size_t stretch = limit - p - 1;
            if (!put_literals(out, b + p, stretch))
                return false;
            p += stretch;
            continue;
        }
        if (k > p) {
            if (!put_literals(out, b + p, k - p))
                return false;
            p = k;
        }
        const uint8_t v = b[p];
        size_t run = 1;
        while (p + run < n && run < kLongestRun && b[p + run] == v)
            ++run;
        const size_t after = n - (p + run);
        if (run <= kShortRun && after >= 4) {
            const uint8_t* next = b + p + run;
            if (v == 0xFF) {
                if (!out.byte(static_cast<uint8_t>(111 + run)) || !out.byte(next[0]))
                    return false;
                p += run + 1;
            } else if (next[2] != 0) {
                if (!out.byte(static_cast<uint8_t>(73 + run)) || !out.bytes(next, 3))
                    return false;
                p += run + 3;
            } else if (next[1] != 0) {
                if (!out.byte(static_cast<uint8_t>(35 + run)) || !out.bytes(next, 2))
                    return false;
                p += run + 2;
            } else {
                if (!out.byte(static_cast<uint8_t>(run - 3)) || !out.byte(next[0]))
                    return false;
                p += run + 1;
            }
            continue;
        }
        const bool ones = v == 0xFF;
        if (run < 256) {
            if (!out.byte(ones ? 253 : 251) || !out.byte(static_cast<uint8_t>(run)))
                return false;
        } else if (!out.byte(ones ? 254 : 252) || !out.count16(run)) {
            return false;
        }
        p += run;
    }
    if (!out.byte(kStripEnd))
        return false;
    return out.used() % 2 == 0 || out.byte(kStripPad);
}

}  // namespace

size_t strip_coder_budget(size_t strip_bytes)
{
    if (strip_bytes > SIZE_MAX / 2)
        return SIZE_MAX;
    const size_t twice = 2 * strip_bytes;
    if (twice < 20)
        return 0;
    const size_t third = (twice - 20) / 3;
    return third >= 1 ? third - 1 : 0;
}

size_t encode_strip(uint8_t* strip, size_t lines, size_t bytes_per_line, uint8_t* out, size_t budget,
                    bool high_byte_first)
{
    const size_t n = lines * bytes_per_line;
    make_differential(strip, lines, bytes_per_line);
    Output coded(out, budget, high_byte_first);
    const bool done = code(strip, n, coded);
    undo_differential(strip, n, bytes_per_line);
    return done ? coded.used() : 0;
}

StripDecoded decode_strip(const uint8_t* coded, size_t length, uint8_t* out, size_t capacity, size_t bytes_per_line,
                          bool high_byte_first)
{
    StripDecoded result;
    if (length < 1 || coded[0] != kStripStart) {
        result.error = kStripBadStart;
        return result;
    }
    size_t i = 1, o = 0;
    auto fail = [&result](int error) {
        result.error = error;
        return result;
    };
    for (;;) {
        if (i >= length)
            return fail(kStripTruncated);
        const unsigned c = coded[i++];
        if (c == kStripEnd)
            break;
        size_t fill = 0, literals = 0;
        uint8_t fill_byte = 0;
        if (c <= 37) {
            fill = c + 3, literals = 1;
        } else if (c <= 75) {
            fill = c - 35, literals = 2;
        } else if (c <= 113) {
            fill = c - 73, literals = 3;
        } else if (c <= 151) {
            fill = c - 111, literals = 1, fill_byte = 0xFF;
        } else if (c <= 200) {
            const size_t n = c - 151;
            if (n > capacity - o)
                return fail(kStripOverflow);
            for (size_t g = 0; g < n; g += 8) {
                if (i >= length)
                    return fail(kStripTruncated);
                const unsigned mask = coded[i++];
                const size_t end = std::min(n, g + 8);
                for (size_t k = g; k < end; ++k) {
                    uint8_t v = 0;
                    if (mask >> (k - g) & 1) {
                        if (i >= length)
                            return fail(kStripTruncated);
                        v = coded[i++];
                    }
                    out[o++] = v;
                }
            }
            continue;
        } else if (c <= 250) {
            literals = c - 200;
        } else {
            const bool two = c == 252 || c == 254;
            if (length - i < (two ? 2u : 1u))
                return fail(kStripTruncated);
            if (two) {
                const uint8_t first = coded[i], second = coded[i + 1];
                fill = high_byte_first ? (size_t{first} << 8 | second) : (size_t{second} << 8 | first);
                i += 2;
            } else {
                fill = coded[i++];
            }
            fill_byte = c >= 253 ? 0xFF : 0;
        }
        if (literals > length - i)
            return fail(kStripTruncated);
        if (fill > capacity - o || literals > capacity - o - fill)
            return fail(kStripOverflow);
        std::memset(out + o, fill_byte, fill);
        o += fill;
        std::memcpy(out + o, coded + i, literals);
        o += literals;
        i += literals;
    }
    if (i % 2 == 1) {
        if (i >= length || coded[i] != kStripPad)
            return fail(kStripMissingPad);
        ++i;
    }
    if (bytes_per_line == 0 || o % bytes_per_line != 0)
        return fail(kStripPartialLine);
    undo_differential(out, o, bytes_per_line);
    result.lines = o / bytes_per_line;
    result.consumed = i;
    return result;
}

}  // namespace vq::rasterkit::pgb
