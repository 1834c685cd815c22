// JBIG encoder: bi-level image entities (BIE) with one parameter set (one layer, one plane,
// three-line template, no prediction), coded with the QM coder, written through a callback
// block.
#pragma once

#include "io-callback.h"

#include <cstdint>
#include <cstdio>

struct jbig_data;

// Writes the BIH and returns the encoder; null when the BIH could not be written or the
// geometry is refused (a width, height or stripe height of 0, or a stripe too large).
jbig_data* Jbig_Open_Output_Callback(callback_block* cb, uint32_t xd, uint32_t yd, uint32_t l0);
// The same over an open standard stream, with a block of the encoder's own.
jbig_data* Jbig_Open_Output(FILE* stream, uint32_t xd, uint32_t yd, uint32_t l0);
// Takes n lines, the first at `lines`, `stride` bytes apart (first pixel in the most
// significant bit); the number taken, or -1 once writing has failed.
int Jbig_Encode(jbig_data* dat, int n, const void* lines, int stride);
// Codes the last stripe and releases the encoder; 1, or 0 when coding failed.
int Jbig_Close_Output(jbig_data* dat);

// The text of the coder's first error, or null when none occurred (encoder or decoder).
const char* Jbig_Error_String(jbig_data* dat);
