#include "ccitt.h"

#include "bitio.h"
#include "ccitt_codes.h"
#include "getruns.h"
#include "uncompress.h"

#include <algorithm>
#include <cstring>

using namespace kz_detail;

struct CCITT4 {
    uncomp_sink* sink;
    int width;
    int bytes_per_line;
    int32_t* runs;
    int32_t* prev_runs;
    int list_entries;
    int ref_length;
    uint64_t acc;  // pending bits, most significant first
    int nbits;
    uint8_t* own_buffer;
    int own_buffer_size;
    callback_block* cb;
    int owns_block;
    int failed;  // a sink write failed
};

namespace {

inline void emit_bytes(CCITT4* c, const uint8_t* bytes, int n)
{
    uncomp_sink* sink = c->sink;
    if (sink->buffer && sink->size - sink->count > n) {
        std::memcpy(sink->buffer + sink->count, bytes, static_cast<size_t>(n));
        sink->count += n;
        return;
    }
    if (sink_write(sink, bytes, n) < 0)
        c->failed = 1;
}

// Codes are at most 13 bits; whole 32-bit groups go to the sink.
inline void put(CCITT4* c, uint32_t code, int length)
{
    c->acc |= static_cast<uint64_t>(code) << (64 - c->nbits - length);
    c->nbits += length;
    if (c->nbits >= 32) {
        uint8_t bytes[4];
        store_be32(bytes, static_cast<uint32_t>(c->acc >> 32));
        emit_bytes(c, bytes, 4);
        c->acc <<= 32;
        c->nbits -= 32;
    }
}

inline void put_code(CCITT4* c, const RunCode& code)
{
    put(c, code.code, code.length);
}

void put_run(CCITT4* c, int32_t run, const RunCode* codes)
{
    while (run > 2560) {
        put_code(c, codes[kMakeupBase + 40]);
        run -= 2560;
    }
    if (run >= 64) {
        put_code(c, codes[kMakeupBase + run / 64]);
        run %= 64;
    }
    put_code(c, codes[kTerminatingBase + run]);
}

VQ_TWIN_LOOP(void, code_line, (CCITT4* c, const uint8_t* line), (c, line))
{
    const int32_t W = c->width;
    int32_t* C = c->runs;
    const int32_t* R = c->prev_runs;
    c->ref_length = getruns(c->cb, line, W, C, C + c->list_entries);

    int32_t a0 = -1;  // before the first pixel
    int color = 0;    // of a0: 0 white, 1 black
    int i = 0;        // C[i] is a0 once a0 is a transition
    int k = 1;        // candidate index of b1 in R; odd while a0 is white
    for (;;) {
        const int32_t a1 = C[i + 1];
        while (R[k] <= a0 && R[k] < W)
            k += 2;
        const int32_t b1 = R[k];
        const int32_t b2 = R[k + 1];
        if (b2 < a1) {
            put_code(c, kModeCodes[kPass]);
            a0 = b2;
            k += 2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            put_code(c, kModeCodes[kVertical0 + (a1 - b1)]);
            k += a1 >= b1 ? 1 : -1;
            a0 = a1;
            ++i;
            color ^= 1;
        } else {
            const int32_t a2 = C[i + 2];
            put_code(c, kModeCodes[kHorizontal]);
            const int32_t start = a0 < 0 ? 0 : a0;
            put_run(c, a1 - start, color ? kBlackCodes : kWhiteCodes);
            put_run(c, a2 - a1, color ? kWhiteCodes : kBlackCodes);
            a0 = a2;
            i += 2;
        }
        if (a0 >= W)
            break;
    }
}

CCITT4* open_encoder(callback_block* cb, uint8_t* buffer, int size, int W, int data_width, const uint8_t* reference)
{
    if (!KZ_ASSERT(cb, (data_width & 7) == 0, "(data_width&7)==0", "Data width must be a multiple of 8"))
        return nullptr;
    if (!KZ_ASSERT(cb, W >= 0 && W <= data_width && data_width <= (1 << 28), "0<=width && width<=data_width",
                   "width must not exceed the data width"))
        return nullptr;
    auto* c = static_cast<CCITT4*>(callback_allocate(cb, sizeof(CCITT4), "CCITT structure"));
    if (!c)
        return nullptr;
    std::memset(c, 0, sizeof *c);
    c->cb = cb;
    c->width = W;
    c->bytes_per_line = data_width / 8;
    c->list_entries = W + 8;
    const size_t list_bytes = sizeof(int32_t) * static_cast<size_t>(c->list_entries);
    c->runs = static_cast<int32_t*>(callback_allocate(cb, list_bytes, "run buffer"));
    c->prev_runs = static_cast<int32_t*>(callback_allocate(cb, list_bytes, "prev run buffer"));
    if (!buffer && size > 0) {
        buffer = static_cast<uint8_t*>(callback_allocate(cb, static_cast<size_t>(size), "Temp buffer for CCITT"));
        c->own_buffer = buffer;
        c->own_buffer_size = size;
    }
    c->sink = (buffer || size <= 0) ? sink_open(cb, buffer, size) : nullptr;
    if (!c->runs || !c->prev_runs || !c->sink) {
        sink_close(c->sink);
        callback_deallocate(cb, c->own_buffer, "ccitt4_close");
        callback_deallocate(cb, c->prev_runs, "ccitt4_close prevruns");
        callback_deallocate(cb, c->runs, "ccitt4_close runs");
        callback_deallocate(cb, c, "ccitt4 itself");
        return nullptr;
    }
    if (reference) {
        getruns(cb, reference, W, c->prev_runs, c->prev_runs + c->list_entries);
    } else {
        c->prev_runs[0] = 0;
        for (int e = 1; e <= 4; ++e)
            c->prev_runs[e] = W;
    }
    return c;
}

}  // namespace

CCITT4* CCitt4_Open_Callback(callback_block* cb, uint8_t* buffer, int size, int W, int data_width,
                             const uint8_t* reference)
{
    return open_encoder(cb, buffer, size, W, data_width, reference);
}

CCITT4* CCitt4_Open(FILE* f, int W, int data_width, const uint8_t* reference)
{
    return open_owning_block(KZ_FILE_BLOCK(f, "f"), [&](callback_block* cb) {
        return open_encoder(cb, nullptr, 4096, W, data_width, reference);
    });
}

int CCitt4_Encode(CCITT4* c, int n, const uint8_t* line, int stride)
{
    c->failed = 0;
    for (int y = 0; y < n; ++y, line += stride) {
        code_line(c, line);
        std::swap(c->runs, c->prev_runs);
        if (c->failed)
            return -1;
    }
    return n;
}

int CCitt4_Close(CCITT4* c)
{
    if (!c)
        return 0;
    c->failed = 0;
    put_code(c, kModeCodes[kEol]);
    put_code(c, kModeCodes[kEol]);
    uint8_t tail[4];
    int n = 0;
    while (c->nbits > 0) {
        tail[n++] = static_cast<uint8_t>(c->acc >> 56);
        c->acc <<= 8;
        c->nbits -= 8;
    }
    emit_bytes(c, tail, n);
    int result = c->failed ? 0 : 1;
    if (sink_close(c->sink) < 0)
        result = 0;
    callback_block* cb = c->cb;
    callback_deallocate(cb, c->runs, "ccitt4_close runs");
    callback_deallocate(cb, c->prev_runs, "ccitt4_close prevruns");
    if (c->own_buffer)
        callback_deallocate(cb, c->own_buffer, "ccitt4_close");
    int owns = c->owns_block;
    callback_deallocate(cb, c, "ccitt4 itself");
    if (owns)
        dispose_callback_block(cb);
    return result;
}
