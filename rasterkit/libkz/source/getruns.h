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

namespace kz_detail {

// Decoded lists end with P repeated; more than the four the formats need, so a corrupt
// stream's reference index meets ends rather than stale entries.
inline constexpr int kEndEntries = 8;

// What a decoder says of a run list that the stream makes impossible.
inline constexpr char kErrorOrder[] = "decoded transition out of order";
inline constexpr char kErrorPastEnd[] = "decoded run past the end of the line";
inline constexpr char kErrorReference[] = "reference index past the end of the reference line";
inline constexpr char kErrorOverrun[] = "number of runs must not overrun buffer";

}  // namespace kz_detail
