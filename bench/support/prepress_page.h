// Pages as print shops send them, for the benchmarks: Ghostscript's own 1-bit render at
// 2400 dpi (A4) of PostScript carried here. Rendered once into the build folder and read
// from there while the PostScript is unchanged.
#pragma once

#include "test_pages.h"

namespace vq::bench {

// Halftoned tints and a vignette on a 150 lpi screen, a photo-like image, text and rules
// (prepress_page.ps). kA4Width2400 x kA4Height2400, 1 = black.
const vq::kz::testing::TestPage& prepress_page();

// Mostly halftone on a 175 lpi screen: a tint ladder, vignettes, two photo-like pictures,
// text over a tint and reversed out of a solid, and bars of text in four fonts from 5 to
// 12 pt (halftone_page.ps).
const vq::kz::testing::TestPage& halftone_page();

// One smooth vignette from edge to edge on a 150 lpi round-dot screen, crossed by solid bars
// (vignette_page.ps).
const vq::kz::testing::TestPage& vignette_page();

// Columns of 6 to 8 pt type in three faces between hairlines, and a grid of fine rules
// (text_page.ps).
const vq::kz::testing::TestPage& text_page();

// Both load on the first call (rendering first when needed) and end the run with a message
// when Ghostscript cannot render the page: call them in a benchmark's set-up, never in its
// timed loop.

}  // namespace vq::bench
