// The decoder core shared by the Sqz and CCITT G4 decoders: the UNCOMP record with its
// 512-byte block reader and bit window, the direct decode tables, and the byte sink through
// which the G4 encoder writes.
#pragma once

#include "io-callback.h"

#include <cstdint>

// Decoder state; callers hold it only as a handle.
struct UNCOMP {
    callback_block* cb;
    int width;           // W
    int bytes_per_line;  // B
    int32_t* current;    // list being decoded
    int32_t* reference;
    int32_t* current_end;
    int32_t* reference_end;
    uint64_t window;  // next input bits, most significant first
    int bits;         // valid bits at the top of the window
    int lines;
    int32_t* list_base;
    long input_offset;            // stream offset of block_start
    const uint8_t* block_start;   // current input block (own buffer or the mapped data)
    uint8_t block[512];
    const uint8_t* read_pos;
    const uint8_t* read_end;
    const char* error;  // null when none
    int error_flag;
    int end_of_data;    // CCITT G4: EOFB met
    int owns_block;
    uint8_t* raw_line;  // Sqz raw lines, allocated at the first
    // The line being decoded as toggles: bit x (most significant first) flips the colour from
    // pixel x on. Decoders mark each position as they decode it, off their critical path, and
    // a prefix XOR turns the words into pixels; all zero between lines.
    uint64_t* toggles;
    int toggle_words;
};

// A new decoder over cb with empty input; lists of max(W, 8 B) + 24 entries each.
UNCOMP* uncomp_create(callback_block* cb, int W, int B);
// Null: the reference becomes 0, 8B, 8B, ... (Sqz) or 0, W, W, ... (G4) and the input block
// is cleared; else the list of the given line over 8 B (Sqz) or W (G4) pixels.
void uncomp_reference_line(UNCOMP* u, const uint8_t* line);
void unccitt_reference_line(UNCOMP* u, const uint8_t* line);
// Starts reading: empties the window, zeroes the line count and refills.
void uncomp_reset_bits(UNCOMP* u);
// The input bits the decoder has used since it started reading (the fill read past the end
// of short input counts too).
uint64_t uncomp_consumed_bits(const UNCOMP* u);
// Loads whole bytes until the window holds at least 57 bits.
void uncomp_fill_bits(UNCOMP* u);
// Refills the input block through the read slot; the rest of a short block is 0x81.
void uncomp_read_block(UNCOMP* u);
// Reads input to mapped data in place (its end is followed by 0x81 fill).
void uncomp_use_mapped(UNCOMP* u, const uint8_t* data, size_t length);

// The public openings of a decoder, given its own opening over a block: on the caller's
// block, on a FILE's block (made by KZ_FILE_BLOCK, null when there is none) and on mapped
// data. The decoder owns a block made for it; each starts reading.
using uncomp_open_fn = UNCOMP* (*)(callback_block* cb, int W, int B, const uint8_t* reference);
UNCOMP* uncomp_open_callback(uncomp_open_fn open, callback_block* cb, int W, int B, const uint8_t* reference);
UNCOMP* uncomp_open_file(uncomp_open_fn open, callback_block* file_block, int W, int B, const uint8_t* reference);
UNCOMP* uncomp_open_mapped(uncomp_open_fn open, const uint8_t* buffer, size_t length, int W, int B,
                           const uint8_t* reference);

void Uncomp_Free(UNCOMP* u);
const char* Uncomp_Error_String(UNCOMP* u);

// Writes the decoded line from the toggles: the first n bytes of row, black clipped at W;
// clears the toggles for the next line.
void uncomp_toggles_to_line(UNCOMP* u, uint8_t* row, int n);
void uncomp_clear_toggles(UNCOMP* u);

// Stops the current line with an error text; returns false for the caller to pass on.
bool uncomp_fail(UNCOMP* u, const char* text);

// Direct decode tables. Codes are (code left-aligned in 16 bits, length) pairs; the table of
// 2^m bytes (m the longest length) holds each code's index at every position that begins
// with the code and 0xFF elsewhere; codes of length 0 are skipped.
struct uncomp_code {
    uint16_t code;
    uint8_t length;
};
int unccitt_build_decode_table(callback_block* cb, const uncomp_code* codes, int ncodes, uint8_t* table);
int unsqz_build_decode_table(callback_block* cb, const uncomp_code* codes, int ncodes, uint8_t* table);

// Byte sink of the G4 encoder.
struct uncomp_sink {
    uint8_t* buffer;  // null: every byte is written alone
    int count;
    int size;
    callback_block* cb;
};
uncomp_sink* sink_open(callback_block* cb, uint8_t* buffer, int size);
int sink_put(uncomp_sink* sink, uint8_t byte);
int sink_write(uncomp_sink* sink, const uint8_t* bytes, int n);
int sink_flush(uncomp_sink* sink);
int sink_close(uncomp_sink* sink);

// Line counts and strides are the callers'; a row receives min(bytes, stride) bytes.
inline int uncomp_row_bytes(int bytes, int stride)
{
    return stride < bytes ? (stride > 0 ? stride : 0) : bytes;
}
