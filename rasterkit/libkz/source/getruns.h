// Transition lists: the run form of a bilevel line shared by the Sqz and CCITT G4 coders.
// Entry 0 is 0 and stands for nothing; entries 1.. are the positions where the colour
// changes, scanning from a white start (odd entries start black runs); then end entries.
#pragma once

#include "io-callback.h"

#include <cstdint>

// Fills entry 0 and the transitions of the first w pixels of line (1 = black, first pixel in
// the most significant bit), then three entries equal to w; returns the index of the first of
// those three. A list for w pixels needs at most w + 4 entries.
int getruns(callback_block* cb, const uint8_t* line, int w, int32_t* runs, int32_t* endruns);

// Clears the first n bytes of line and paints the black runs of the list (from entry 1),
// clipped at W, stopping at the first run that starts at W or later.
void uncomp_transitions_to_line(callback_block* cb, uint8_t* line, const int32_t* trans,
                                const int32_t* endtrans, int n, int W);
