// JBIG decoder for the bi-level image entities that jbigcode.h writes (ESC SDRST between
// stripes is accepted too).
#pragma once

#include "io-callback.h"

#include <cstddef>
#include <cstdio>

struct jbig_data;

// A decoder over cb, positioned at the start of the BIE; null when the BIE is refused.
jbig_data* Jbig_Open_Input_Callback(callback_block* cb);
// The same over an open standard stream, with a block of the decoder's own.
jbig_data* Jbig_Open_Input(FILE* stream);
// A decoder that reads the whole BIE in place from `buffer`; the buffer must outlive it.
jbig_data* Jbig_Open_Input_MMapped(const void* buffer, size_t length);
// Delivers up to n lines, `stride` bytes apart; the number delivered (0 once an error
// has occurred).
int Jbig_Decode(jbig_data* dat, int n, void* lines, int stride);
// Skips up to n lines; the number skipped.
int Jbig_Decode_Discard(jbig_data* dat, int n);
// Releases the decoder; 1.
int Jbig_Close_Input(jbig_data* dat);

// The text of the decoder's first error, or null when none occurred.
const char* Jbig_Error_String(jbig_data* dat);
