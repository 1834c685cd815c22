// CCITT Group 4 (T.6) decoder.
#pragma once

#include "uncompress.h"

#include <cstdint>
#include <cstdio>

// B: bytes per raster line; reference: the first reference line or null for white.
UNCOMP* Unccitt4_Open_Callback(callback_block* cb, int W, int B, const uint8_t* reference);
// Over a block of its own on an open standard stream.
UNCOMP* Unccitt4_Open(FILE* f, int W, int B, const uint8_t* reference);
// Reads the whole stream in place.
UNCOMP* Unccitt4_Open_MMapped(const uint8_t* buffer, size_t length, int W, int B, const uint8_t* reference);
// Decodes n lines, stride bytes apart: the lines delivered. After the end of the block
// (EOFB) every line is delivered white; an invalid code ends the call before its line.
int Unccitt4_Decode(UNCOMP* u, int n, uint8_t* line, int stride);
