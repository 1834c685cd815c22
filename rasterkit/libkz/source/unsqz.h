// Sqz decoder.
#pragma once

#include "uncompress.h"

#include <cstdint>
#include <cstdio>

// B: bytes per raster line (the data width / 8); reference: the first reference line
// (B bytes) or null for white.
UNCOMP* Unsqz_Open_Callback(callback_block* cb, int W, int B, const uint8_t* reference);
// Over a block of its own on an open standard stream.
UNCOMP* Unsqz_Open(FILE* f, int W, int B, const uint8_t* reference);
// Reads the whole stream in place.
UNCOMP* Unsqz_Open_MMapped(const uint8_t* buffer, size_t length, int W, int B, const uint8_t* reference);
// Decodes n lines, stride bytes apart; n, or the lines decoded before the first that failed
// (its text then in Uncomp_Error_String).
int Unsqz_Decode(UNCOMP* u, int n, uint8_t* line, int stride);
