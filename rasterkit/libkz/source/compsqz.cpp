#include "compsqz.h"

#include "bitio.h"
#include "getruns.h"

#include <algorithm>
#include <cstring>

using kz_detail::BitWriter;

namespace {

constexpr int32_t kSentinel = 65535;
constexpr int kListMargin = 8;

// Vertical codes by a1 - b1 + 3, for table A (fewer than 3 horizontal codes in a row) and B.
struct Code {
    uint32_t bits;
    int length;
};
constexpr Code kVerticalA[7] = {{0b0011110, 7}, {0b0000, 4}, {0b010, 3}, {0b1, 1},
                                {0b011, 3},     {0b0001, 4}, {0b0011111, 7}};
constexpr Code kVerticalB[7] = {{0b10010, 5}, {0b10000, 5}, {0b1010, 4}, {0b11, 2},
                                {0b1011, 4},  {0b10001, 5}, {0b10011, 5}};

}  // namespace

struct SQZ {
    callback_block* cb;
    int width;               // W
    uint16_t bytes_per_line;  // B
    uint32_t bytes_written;
    uint8_t* stage;  // the coded line, B + 32 bytes; no seek back is needed for a raw line
    int32_t* current;
    int32_t* reference;
    int32_t* lists;
    int list_entries;
    int lines;
    int owns_block;
};

namespace {

// Groups of 3 bits, least significant first, each followed by a flag that is 1 on the last.
inline void put_number(BitWriter& w, uint32_t n)
{
    for (;;) {
        uint32_t group = n & 7;
        n >>= 3;
        if (n == 0) {
            w.put((group << 1) | 1, 4);
            return;
        }
        w.put(group << 1, 4);
    }
}

// Ends a list whose end entry is at k: P, then sentinels the coder can never match.
void end_coded_list(int32_t* list, int k, int P)
{
    list[k] = P;
    for (int e = 1; e <= 4; ++e)
        list[k + e] = kSentinel;
}

// A raw line's list covers all P pixels and keeps its three end entries P.
void end_raw_list(int32_t* list, int k)
{
    list[k + 3] = kSentinel;
    list[k + 4] = kSentinel;
}

bool write_all(callback_block* cb, const uint8_t* bytes, size_t n, const char* context)
{
    size_t done = 0;
    while (done < n) {
        size_t put = callback_fwrite(cb, 1, n - done, bytes + done);
        if (put == 0 || put > n - done) {
            callback_perror(cb, context);
            return false;
        }
        done += put;
    }
    return true;
}

// Codes one line into the stage; the coded length, or B + 1 when the line is stored raw.
size_t code_line(SQZ* s, const uint8_t* line)
{
    const int W = s->width;
    const int B = s->bytes_per_line;
    const int P = 8 * B;
    int32_t* C = s->current;
    const int32_t* R = s->reference;
    const int k = getruns(s->cb, line, W, C, C + s->list_entries - kListMargin + 4);
    end_coded_list(C, k, P);

    BitWriter w;
    w.out = s->stage;
    uint8_t* const stop = s->stage + B;  // a coded line longer than B bytes goes raw
    w.put(0, 1);
    int i = 0;
    int j = 0;
    int32_t a0 = -1;
    int h = 0;
    while (i < k) {
        const int32_t a1 = C[i + 1];
        const int32_t d = a1 - R[j + 1];
        if (d >= -3 && d <= 3) {
            const Code& c = h < 3 ? kVerticalA[d + 3] : kVerticalB[d + 3];
            w.put(c.bits, c.length);
            ++i;
            ++j;
            a0 = a1;
            h = 0;
        } else {
            const uint32_t r = static_cast<uint32_t>(a1 - a0 - 1);
            if (h < 3) {
                if (r <= 12) {
                    w.put(0b0010000 | r, 7);
                } else {
                    w.put(0b0011101, 7);
                    put_number(w, r - 13);
                }
            } else {
                if (r <= 14) {
                    w.put(r, 5);
                } else {
                    w.put(0b01111, 5);
                    put_number(w, r - 15);
                }
            }
            if (a1 >= W)
                break;
            const int32_t a2 = C[i + 2];
            const uint32_t sr = static_cast<uint32_t>(a2 - a1 - 1);
            if (sr < 3) {
                w.put(sr, 2);
            } else {
                w.put(0b11, 2);
                put_number(w, sr - 3);
            }
            i += 2;
            a0 = a2;
            if (h < 3)
                ++h;
        }
        while (a0 - R[j + 1] >= 3)
            j += 2;
        if (w.out > stop)
            return static_cast<size_t>(B) + 1;
    }
    w.flush_to_byte();
    size_t length = static_cast<size_t>(w.out - s->stage);
    return length > static_cast<size_t>(B) ? static_cast<size_t>(B) + 1 : length;
}

SQZ* open_encoder(callback_block* cb, int W, int datawidth, const uint8_t* reference)
{
    if (!KZ_ASSERT(cb, (datawidth & 0x7) == 0, "(datawidth&0x7)==0", "datawidth must be multiple of 8"))
        return nullptr;
    if (!KZ_ASSERT(cb, W >= 0 && W <= datawidth && datawidth <= 0xFFFF, "0<=width && width<=datawidth",
                   "width must not exceed the data width"))
        return nullptr;
    auto* s = static_cast<SQZ*>(callback_allocate(cb, sizeof(SQZ), "SQZ data block"));
    if (!s)
        return nullptr;
    std::memset(s, 0, sizeof *s);
    s->cb = cb;
    s->width = W;
    s->bytes_per_line = static_cast<uint16_t>(datawidth / 8);
    const int P = datawidth;
    s->list_entries = P + 4 + kListMargin;
    s->stage = static_cast<uint8_t*>(callback_allocate(cb, s->bytes_per_line + 32u, "sqz line buffer"));
    s->lists = static_cast<int32_t*>(
        callback_allocate(cb, sizeof(int32_t) * 2 * static_cast<size_t>(s->list_entries), "transition buffer"));
    if (!s->stage || !s->lists) {
        callback_deallocate(cb, s->lists, "transition buffer");
        callback_deallocate(cb, s->stage, "previous scanline buffer");
        callback_deallocate(cb, s, "SQZ block");
        return nullptr;
    }
    s->current = s->lists;
    s->reference = s->lists + s->list_entries;
    if (reference) {
        // Taken over all P pixels, as the decoder takes it, so both sides agree for any W.
        int k = getruns(cb, reference, P, s->reference, s->reference + s->list_entries - kListMargin + 4);
        end_raw_list(s->reference, k);
    } else {
        s->reference[0] = 0;
        s->reference[1] = P;
        s->reference[2] = P;
        s->reference[3] = P;
        end_raw_list(s->reference, 1);
    }
    return s;
}

}  // namespace

SQZ* Sqz_Open_Callback(callback_block* cb, int W, int datawidth, const uint8_t* reference)
{
    return open_encoder(cb, W, datawidth, reference);
}

SQZ* Sqz_Open(FILE* f, int W, int datawidth, const uint8_t* reference)
{
    return open_owning_block(KZ_FILE_BLOCK(f, "f"),
                             [&](callback_block* cb) { return open_encoder(cb, W, datawidth, reference); });
}

int Sqz_Encode(SQZ* s, int n, const uint8_t* line, int stride)
{
    const int B = s->bytes_per_line;
    const int P = 8 * B;
    for (int y = 0; y < n; ++y, line += stride) {
        size_t length = code_line(s, line);
        if (length <= static_cast<size_t>(B)) {
            if (!write_all(s->cb, s->stage, length, "flushing buffer"))
                return -1;
        } else {
            static const uint8_t marker = 0x80;
            if (!write_all(s->cb, &marker, 1, "preparing to write uncompressable line"))
                return -1;
            if (!write_all(s->cb, line, static_cast<size_t>(B), "writing uncompressable line"))
                return -1;
            int k = getruns(s->cb, line, P, s->current, s->current + s->list_entries - kListMargin + 4);
            end_raw_list(s->current, k);
        }
        s->bytes_written += static_cast<uint32_t>(length);
        std::swap(s->current, s->reference);
        ++s->lines;
    }
    return n;
}

int sqz_close(SQZ* s)
{
    if (!s)
        return 0;
    callback_block* cb = s->cb;
    static const uint8_t zeros[3] = {0, 0, 0};
    size_t n = (s->bytes_written & 1) ? 3 : 2;
    int result = write_all(cb, zeros, n, "finishing output") ? 1 : 0;
    callback_deallocate(cb, s->lists, "transition buffer");
    callback_deallocate(cb, s->stage, "previous scanline buffer");
    int owns = s->owns_block;
    callback_deallocate(cb, s, "SQZ block");
    if (owns)
        dispose_callback_block(cb);
    return result;
}
