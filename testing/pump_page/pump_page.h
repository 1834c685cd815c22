// The page the test pumps image: a 1-bit TIFF read into rows of whole 32-bit words, black as
// 1, the bits past the width cleared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vq::testing {

struct Page {
    uint32_t width = 0, height = 0, dataWidth = 0;
    float xres = 0, yres = 0;
    std::vector<uint8_t> rows;  // dataWidth / 8 bytes each, 1 = black
};

// False with the reason in *why when the file is no readable 1-bit TIFF.
bool read_page(const char* path, Page* page, std::string* why);

}  // namespace vq::testing
