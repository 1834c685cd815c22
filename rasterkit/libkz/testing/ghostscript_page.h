// Pages rendered by Ghostscript from PostScript, for the cross-checks and benchmarks of the
// codecs: its own 1-bit halftoning (pbmraw) of real page content.
#pragma once

#include "test_pages.h"

#include <filesystem>
#include <string>

namespace vq::kz::testing {

// The pixels of an A4 page (210 x 297 mm) at dpi: ceil(210 mm * dpi) x ceil(297 mm * dpi).
int a4_width(int dpi);
int a4_height(int dpi);

// Renders job (a PostScript file) with `gs` as a raw PBM file at out: A4 at dpi, 1 = black.
// False with the reason in error when gs is missing or fails.
bool render_with_ghostscript(const std::filesystem::path& job, int dpi, const std::filesystem::path& out,
                             std::string& error);

// Reads a raw PBM file ("P4"); false with the reason in error when it is not one or is short.
bool load_pbm(const std::filesystem::path& file, TestPage& page, std::string& error);

}  // namespace vq::kz::testing
