// CCITT Group 4 (T.6) encoder.
#pragma once

#include "io-callback.h"

#include <cstdint>
#include <cstdio>

struct CCITT4;

// buffer/size: the output buffer; null with a positive size makes the encoder allocate one
// of that size, null with 0 writes every byte through the block as it comes. data_width:
// bits per raster line, a multiple of 8; reference: the first reference line or null for
// white.
CCITT4* CCitt4_Open_Callback(callback_block* cb, uint8_t* buffer, int size, int W, int data_width,
                             const uint8_t* reference);
// Over a block of its own on an open standard stream, with a 4096-byte buffer of its own.
CCITT4* CCitt4_Open(FILE* f, int W, int data_width, const uint8_t* reference);
// Codes n lines, stride bytes apart; n, or -1 when writing failed.
int CCitt4_Encode(CCITT4* c, int n, const uint8_t* line, int stride);
// Writes the end of the block (EOFB) and releases the encoder; 1, or 0 when a final write failed.
int CCitt4_Close(CCITT4* c);
