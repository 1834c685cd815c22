// A page as print shops send it, for the benchmarks: Ghostscript's own 1-bit render at
// 2400 dpi (A4) of PostScript carried here — halftoned tints and a vignette on a 150 lpi
// screen, a photo-like image, text and rules.
#pragma once

#include "test_pages.h"

namespace vq::bench {

// The page (kA4Width2400 x kA4Height2400, 1 = black), rendered by `gs` on the first call
// into a temporary folder and loaded; call it in a benchmark's set-up, never in its timed
// loop. Ends the run with a message when Ghostscript cannot render it.
const vq::kz::testing::TestPage& prepress_page();

}  // namespace vq::bench
