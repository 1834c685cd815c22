// Binary PPM and PGM files for the preview's test driver and tests: the composite as
// the driver writes it, the layers as the numpy reference reads them.
#pragma once

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vq::tintscope::testing {

// RGB of an RGB32 image as P6; false when the file cannot be written.
bool write_ppm(const std::filesystem::path& path, const QImage& image);
// A P6 file's pixels as RGB32; a null image when it cannot be read.
QImage read_ppm(const std::filesystem::path& path);
// Levels (one byte a pixel, rows of `width`) as P5.
bool write_pgm(const std::filesystem::path& path, int width, int height, const std::vector<uint8_t>& levels);

}  // namespace vq::tintscope::testing
