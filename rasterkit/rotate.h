// Rotation of 1-bit packed DIBs (dib.h) by 90, 180 or 270 degrees, whole or strip by strip
// while a decoder delivers the source line by line, with two interchangeable engines: the
// block engine turns 32 x 32-pixel blocks with word-wide bit-matrix transposes, the line
// engine writes each source line as a destination column or row. The registry switch
// "UseVeltraneROT" (image_settings.h, default 1) chooses the block engine when non-zero; it
// is read at every qzRotate and qzRotateSetup.
//
// Geometry, in stored coordinates (stored row r counts rows in the order they are stored,
// column x from the left; W and H are the source's absolute width and height):
//   90:  destination H x W, source pixel (x, r) goes to (H - 1 - r, x)
//   180: destination W x H, (x, r) goes to (W - 1 - x, H - 1 - r)
//   270: destination H x W, (x, r) goes to (r, W - 1 - x)
// The angle is taken modulo 360; only 90, 180 and 270 are accepted. The destination keeps the
// source's resolutions (not exchanged) and colour table. The source is never changed.
//
// Errors (the result is then null and nothing stays allocated): 7101 angle, 7110 no source,
// 7103 width below 1, 7104 height below 1, 7106 planes not 1, 7107 not 1 bit per pixel,
// 7111 compressed, 7109 not enough memory.
#pragma once

#include <cstdint>

// Run list: 16-bit words. The first is the list's length in bytes, itself included; the words
// after it, except the list's last word, are pairs (start, end): pixels start to end - 1 are
// set. Runs are clipped at the line's width; a pair whose start is beyond its end is ignored.

// Strip rotation state. The destination is there right after setup; the reverse flag is read
// at every feed: 0 when source lines come in stored order, non-zero when they come last
// stored row first (feed n is then stored row H - 1 - n).
struct QzRotateState {
    void* destination = nullptr;  // the destination DIB
    int32_t quadrant = 0;         // 1, 2 or 3 (90, 180, 270)
    int32_t reverse = 0;
    int32_t engine = 0;           // the engine that must finish this state
};

// Feeds one source line: data kind 0 a raw line of at least ceil(W / 32) x 4 bytes, taken
// inverted (its 0 bits become set bits of the destination); non-zero a run list, whose runs
// become set bits. Lines beyond the height are ignored. 0, or -1 for a line not taken.
using QzRotateFeed = int (*)(QzRotateState* state, const void* data, int kind);

// A new destination DIB (a global_memory block owned by the caller), or null with *error.
void* qzRotate(const void* dib, int angle, int* error);

// Sets up a strip rotation of a W x H source of which only the header is read; the feed
// function of the chosen engine, or null with *error and *state null.
QzRotateFeed qzRotateSetup(const void* dib, int angle, QzRotateState** state, int reverse, int* error);
// Finishes a strip rotation and releases the state; the destination, owned by the caller.
// Source lines never fed stay 0 in the destination.
void* qzRotateCleanup(QzRotateState* state, int* error);

// Clears ceil(width / 8) bytes of the line and paints the runs, most significant bit first.
// 0; -1 when the length word is 0 (the line is left untouched).
int qzRunsToDib(const void* runs, uint8_t* line, int width);

// The line engine on its own. RotateDibLines leaves every 32-bit word of the destination's
// rows in native order with bit 31 the leftmost pixel: the caller reverses the bytes of each
// word (qzFlipBytesImage) to make it a DIB, as qzRotate does. RotateSetupLines is finished by
// qzRotateCleanup, which does that reversal itself.
void* RotateDibLines(const void* dib, int angle, int* error);
QzRotateFeed RotateSetupLines(const void* dib, int angle, QzRotateState** state, int reverse, int* error);

// The block kernels: each moves one block of 32 words of 32 bits, word y read from
// source + y x source_row_bytes and word w written to destination + w x destination_row_bytes.
// A source word at or beyond source_end reads as 0; a destination word at or beyond
// destination_end is not written. Bit b of source word y goes to
//   copy_and_rotate_0:   bit b of word 31 - y
//   copy_and_rotate_90:  bit 31 - y of word b
//   copy_and_rotate_180: bit 31 - b of word 31 - y
//   copy_and_rotate_270: bit y of word 31 - b
// (with bit k of a word being pixel k of the row, a block turned by 0 (flipped), 90, 180 and
// 270 degrees).
void copy_and_rotate_0(const uint32_t* source, int source_row_bytes, const uint32_t* source_end, uint32_t* destination,
                       int destination_row_bytes, uint32_t* destination_end);
void copy_and_rotate_90(const uint32_t* source, int source_row_bytes, const uint32_t* source_end,
                        uint32_t* destination, int destination_row_bytes, uint32_t* destination_end);
void copy_and_rotate_180(const uint32_t* source, int source_row_bytes, const uint32_t* source_end,
                         uint32_t* destination, int destination_row_bytes, uint32_t* destination_end);
void copy_and_rotate_270(const uint32_t* source, int source_row_bytes, const uint32_t* source_end,
                         uint32_t* destination, int destination_row_bytes, uint32_t* destination_end);
