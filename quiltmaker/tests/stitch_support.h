// Test pages for the stitcher's tests, made and read back with libtiff alone: a 1-bit page
// is a vector of rows of 0/1 pixels (1 black).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vq::quiltmaker::test {

using Page = std::vector<std::vector<uint8_t>>;

// A page of w x h with a pattern that shows every turn and shift (no symmetry).
Page PatternPage(int w, int h, int seed = 1);
// Writes a 1-bit TIFF: compression (COMPRESSION_CCITTFAX4 etc.), photometric, resolution.
void WritePage(const std::filesystem::path& path, const Page& page, int compression, int photometric = 0,
               float xres = 300, float yres = 300, uint32_t rowsPerStrip = 0);
// Overwrites the strips of the second half of a TIFF file with bytes no decoder takes.
void DamageSecondHalf(const std::filesystem::path& path);
// Reads the first page of a 1-bit TIFF (1 black, whatever its photometric); empty on failure.
Page ReadPage(const std::filesystem::path& path, float* xres = nullptr, float* yres = nullptr,
              int* compression = nullptr);

Page Blank(int w, int h);
Page Rotate(const Page& page, int degrees);  // clockwise
Page Negative(const Page& page);
// Ors `src` into `dst` at (x, y), clipped.
void Paste(Page& dst, const Page& src, int x, int y);

// A fresh folder under the test temp folder.
std::filesystem::path TempFolder();
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& text);

}  // namespace vq::quiltmaker::test
