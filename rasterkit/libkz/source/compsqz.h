// Sqz encoder: the library's own two-dimensional run coding of bilevel lines.
#pragma once

#include "io-callback.h"

#include <cstdint>
#include <cstdio>

struct SQZ;

// datawidth: bits per raster line, a multiple of 8 and at least W. reference: the first
// reference line (datawidth / 8 bytes) or null for white.
SQZ* Sqz_Open_Callback(callback_block* cb, int W, int datawidth, const uint8_t* reference);
// Over a block of its own on an open standard stream.
SQZ* Sqz_Open(FILE* f, int W, int datawidth, const uint8_t* reference);
// Codes n lines, stride bytes apart; the lines coded, or -1 after a write failure.
int Sqz_Encode(SQZ* sqz, int n, const uint8_t* line, int stride);
// Writes the end of the stream and releases the encoder; 1, or 0 when the end failed.
int sqz_close(SQZ* sqz);
