// libtiff's Group 4 codec as the independent peer of our G4 coder: one strip, FillOrder
// MSB2LSB, PhotometricInterpretation MinIsWhite (0 white, 1 black, as our lines are).
#pragma once

#include "test_pages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vq::kz::testing {

// The raw strip bytes of libtiff's G4 coding of the page (lines of ceil(width / 8) bytes
// taken from the page's rows); empty on failure.
std::vector<uint8_t> tiff_g4_encode(const TestPage& page);

// A whole TIFF file in memory holding the page as one G4 strip (libtiff codes it).
std::vector<uint8_t> tiff_g4_write_file(const TestPage& page);

// Decodes the first strip of a TIFF file in memory into out (ceil(width / 8) bytes a line).
bool tiff_g4_read_file(const std::vector<uint8_t>& file, TestPage& out, std::string* error = nullptr);

// Decodes a raw G4 strip with libtiff into a page of ceil(width / 8) bytes per line; false
// (with libtiff's message in error, when given) when libtiff refuses it.
bool tiff_g4_decode(const std::vector<uint8_t>& strip, int width, int height, TestPage& out,
                    std::string* error = nullptr);

}  // namespace vq::kz::testing
