// The QM arithmetic coder of the JBIG coder: its probability estimation table, the coder
// object that the JBIG encoder and decoder share, and the stripe coder.
#pragma once

#include "io-callback.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace vq::kz {

constexpr int JBIG_IO_BUFFER_SIZE = 4096;
// Coded bytes go out once the buffer holds this many, so that one coder step (a byte and
// its stuffing) always fits behind them.
constexpr int JBIG_IO_FLUSH_LEVEL = 3996;
constexpr int JBIG_BIH_BYTES = 20;
constexpr int JBIG_CONTEXTS = 1024;
// The largest stripe buffer (rows of a stripe plus the two rows above it) a coder takes.
// It bounds the memory and the work that the few bytes of a BIH can ask for; a 2400 dpi
// page 2.5 m wide needs under 4 MiB with 256-line stripes.
constexpr uint64_t JBIG_MAX_STRIPE_BUFFER = uint64_t(1) << 28;

// Probability estimation, indexed by the byte a context keeps: state * 2 + MPS.
struct QmStateTables {
    uint16_t qe[256];
    uint8_t next_mps[256];  // after an MPS renormalisation
    uint8_t next_lps[256];  // after an LPS, with the MPS switched where the state says so
};

namespace detail {

struct QmState {
    uint16_t qe;
    uint8_t nlps;
    uint8_t nmps;
    uint8_t switch_mps;
};

// The 113 states of the QM coder's probability estimation.
inline constexpr QmState qm_states[113] = {
    {0x5a1d, 1, 1, 1},     {0x2586, 14, 2, 0},    {0x1114, 16, 3, 0},    {0x080b, 18, 4, 0},
    {0x03d8, 20, 5, 0},    {0x01da, 23, 6, 0},    {0x00e5, 25, 7, 0},    {0x006f, 28, 8, 0},
    {0x0036, 30, 9, 0},    {0x001a, 33, 10, 0},   {0x000d, 35, 11, 0},   {0x0006, 9, 12, 0},
    {0x0003, 10, 13, 0},   {0x0001, 12, 13, 0},   {0x5a7f, 15, 15, 1},   {0x3f25, 36, 16, 0},
    {0x2cf2, 38, 17, 0},   {0x207c, 39, 18, 0},   {0x17b9, 40, 19, 0},   {0x1182, 42, 20, 0},
    {0x0cef, 43, 21, 0},   {0x09a1, 45, 22, 0},   {0x072f, 46, 23, 0},   {0x055c, 48, 24, 0},
    {0x0406, 49, 25, 0},   {0x0303, 51, 26, 0},   {0x0240, 52, 27, 0},   {0x01b1, 54, 28, 0},
    {0x0144, 56, 29, 0},   {0x00f5, 57, 30, 0},   {0x00b7, 59, 31, 0},   {0x008a, 60, 32, 0},
    {0x0068, 62, 33, 0},   {0x004e, 63, 34, 0},   {0x003b, 32, 35, 0},   {0x002c, 33, 9, 0},
    {0x5ae1, 37, 37, 1},   {0x484c, 64, 38, 0},   {0x3a0d, 65, 39, 0},   {0x2ef1, 67, 40, 0},
    {0x261f, 68, 41, 0},   {0x1f33, 69, 42, 0},   {0x19a8, 70, 43, 0},   {0x1518, 72, 44, 0},
    {0x1177, 73, 45, 0},   {0x0e74, 74, 46, 0},   {0x0bfb, 75, 47, 0},   {0x09f8, 77, 48, 0},
    {0x0861, 78, 49, 0},   {0x0706, 79, 50, 0},   {0x05cd, 48, 51, 0},   {0x04de, 50, 52, 0},
    {0x040f, 50, 53, 0},   {0x0363, 51, 54, 0},   {0x02d4, 52, 55, 0},   {0x025c, 53, 56, 0},
    {0x01f8, 54, 57, 0},   {0x01a4, 55, 58, 0},   {0x0160, 56, 59, 0},   {0x0125, 57, 60, 0},
    {0x00f6, 58, 61, 0},   {0x00cb, 59, 62, 0},   {0x00ab, 61, 63, 0},   {0x008f, 61, 32, 0},
    {0x5b12, 65, 65, 1},   {0x4d04, 80, 66, 0},   {0x412c, 81, 67, 0},   {0x37d8, 82, 68, 0},
    {0x2fe8, 83, 69, 0},   {0x293c, 84, 70, 0},   {0x2379, 86, 71, 0},   {0x1edf, 87, 72, 0},
    {0x1aa9, 87, 73, 0},   {0x174e, 72, 74, 0},   {0x1424, 72, 75, 0},   {0x119c, 74, 76, 0},
    {0x0f6b, 74, 77, 0},   {0x0d51, 75, 78, 0},   {0x0bb6, 77, 79, 0},   {0x0a40, 77, 48, 0},
    {0x5832, 80, 81, 1},   {0x4d1c, 88, 82, 0},   {0x438e, 89, 83, 0},   {0x3bdd, 90, 84, 0},
    {0x34ee, 91, 85, 0},   {0x2eae, 92, 86, 0},   {0x299a, 93, 87, 0},   {0x2516, 86, 71, 0},
    {0x5570, 88, 89, 1},   {0x4ca9, 95, 90, 0},   {0x44d9, 96, 91, 0},   {0x3e22, 97, 92, 0},
    {0x3824, 99, 93, 0},   {0x32b4, 99, 94, 0},   {0x2e17, 93, 86, 0},   {0x56a8, 95, 96, 1},
    {0x4f46, 101, 97, 0},  {0x47e5, 102, 98, 0},  {0x41cf, 103, 99, 0},  {0x3c3d, 104, 100, 0},
    {0x375e, 99, 93, 0},   {0x5231, 105, 102, 0}, {0x4c0f, 106, 103, 0}, {0x4639, 107, 104, 0},
    {0x415e, 103, 99, 0},  {0x5627, 105, 106, 1}, {0x50e7, 108, 107, 0}, {0x4b85, 109, 103, 0},
    {0x5597, 110, 109, 0}, {0x504f, 111, 107, 0}, {0x5a10, 110, 111, 1}, {0x5522, 112, 109, 0},
    {0x59eb, 112, 111, 1},
};

constexpr QmStateTables make_qm_tables()
{
    QmStateTables t{};
    for (int s = 0; s < 113; ++s) {
        for (int mps = 0; mps < 2; ++mps) {
            int index = s * 2 + mps;
            const QmState& q = qm_states[s];
            t.qe[index] = q.qe;
            t.next_mps[index] = static_cast<uint8_t>(q.nmps * 2 + mps);
            t.next_lps[index] = static_cast<uint8_t>(q.nlps * 2 + (q.switch_mps ? 1 - mps : mps));
        }
    }
    return t;
}

}  // namespace detail

inline constexpr QmStateTables qm_tables = detail::make_qm_tables();

// Template bits of pixel k (0..7) of byte j, from windows that hold bytes j-1, j and j+1 of
// the two lines above in bits 23..0: line y-2 gives x-1..x+1, line y-1 gives x-2..x+2.
inline constexpr uint32_t ABOVE2_BYTE_MASK = 0x1FF80;  // bits that pixels 0..7 read from y-2
inline constexpr uint32_t ABOVE1_BYTE_MASK = 0x3FFC0;  // and from y-1

inline uint32_t context_above(uint32_t above2, uint32_t above1, int k)
{
    return ((above2 >> (14 - k)) & 7) << 7 | ((above1 >> (13 - k)) & 31) << 2;
}

}  // namespace vq::kz

// The coder object, one type for both directions. Callers see it only through the
// functions of jbigcode.h and jbigdecode.h.
struct jbig_data {
    callback_block* cb;
    long bytes_to_read;  // decoder: bytes of the stream not yet read into the I/O buffer
    uint32_t xd;
    uint32_t yd;
    uint32_t l0;
    uint32_t bytes_per_line;
    uint32_t row_length;  // bytes_per_line + 2: one zero byte on each side
    uint8_t* stripe;      // the two rows above the stripe, then its rows
    uint32_t stripe_rows;
    uint8_t* current_row;
    uint32_t lines_done;     // lines taken (encoder) or handed out (decoder)
    uint32_t stripe_lines;   // lines in the current stripe
    uint32_t stripe_served;  // decoder: lines of the current stripe handed out
    uint8_t* contexts;       // JBIG_CONTEXTS bytes: state * 2 + MPS
    uint8_t* io_buffer;
    int io_position;
    int io_end;
    // QM registers between calls (the stripe coders keep them in locals while they run).
    uint32_t a;
    uint32_t c;
    int ct;
    uint64_t sc;
    int buffer;
    bool drop_first;
    uint64_t pending_zeros;  // encoder: 0x00 bytes held back until a non-zero byte follows
    // Decoder input: the window being read (the I/O buffer or the mapped bytes).
    const uint8_t* in_base;
    const uint8_t* in_ptr;
    const uint8_t* in_end;    // in_limit, or in_ptr once the stripe's marker has been read
    const uint8_t* in_limit;
    long in_before;           // stream bytes that came before the window
    bool at_marker;
    // Errors: the count and the first one.
    int errors;
    int error_line;
    const char* error_file;
    const char* error_text;
    bool reset_pending;  // decoder: the last stripe ended with ESC SDRST
    long stripe_number;
    long line;
    long line_in_stripe;
    long column;
    long bytes_out;  // encoder: bytes handed to the block
    bool own_block;
    bool mapped;
};

namespace vq::kz {

// Reports a JBIG error: counts it, keeps the first text, and writes the error and the
// coder's position to the block's message stream.
void jbig_error(jbig_data* dat, const char* text, const char* file, int line);
#define JBIG_ERROR(dat, text) ::vq::kz::jbig_error((dat), (text), __FILE_NAME__, __LINE__)

// Allocates the parts of a coder for the given geometry (context table, stripe buffer);
// false after a JBIG error or a failed allocation.
bool jbig_allocate_stripe(jbig_data* dat);
// Makes a coder object with its I/O buffer over cb; null when allocation failed.
jbig_data* jbig_new(callback_block* cb, bool own_block);
// Releases a coder and everything it holds (and its block when it owns it).
void jbig_release(jbig_data* dat);

// Moves the last two rows of the stripe just done to the top of the stripe buffer.
void jbig_keep_last_rows(jbig_data* dat);

// Encoder: codes the dat->stripe_lines rows of the stripe buffer as one stripe (INITENC,
// the pixels, FLUSH) into the I/O buffer; false after a write error.
bool jbig_code_stripe(jbig_data* dat);
// Encoder: appends coded bytes to the I/O buffer, writing it out at JBIG_IO_FLUSH_LEVEL.
bool jbig_put_bytes(jbig_data* dat, uint64_t zeros, int byte);
// Encoder: writes what the I/O buffer holds through the block.
bool jbig_write_out(jbig_data* dat);

// Decoder: decodes the next stripe of `lines` lines into the stripe buffer (INITDEC, the
// pixels, the marker); false after a JBIG error.
bool jbig_decode_stripe(jbig_data* dat, uint32_t lines);
// Decoder: the next byte of the PSCD when the fast path cannot give it (window empty, 0xFF,
// marker read); 0 after the marker and after an error.
uint32_t jbig_byte_in(jbig_data* dat, long column);
// Decoder: reads on to the stripe's marker; false after a JBIG error.
bool jbig_skip_to_marker(jbig_data* dat);

}  // namespace vq::kz
