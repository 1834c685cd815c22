// Helpers of the image-library tests: a private registry store for the whole program, the
// image switches in it, and conversions between the codec tests' pages and packed DIBs.
#pragma once

#include "dib.h"
#include "global_memory.h"
#include "test_pages.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vq::rasterkit::test {

using vq::kz::testing::TestPage;

struct DibFree {
    void operator()(void* dib) const { vq::rasterkit::global_free(dib); }
};
using DibPtr = std::unique_ptr<void, DibFree>;

// A folder of this test program's own, removed at exit.
const std::filesystem::path& scratch_dir();
std::string scratch_file(const std::string& name);
// The data root the program runs with ($VQ_DATA_ROOT), inside the scratch folder.
std::filesystem::path data_root_dir();

// The image settings key of the program's private registry store.
void set_switch(const char* name, uint32_t value);
void set_switch_text(const char* name, const char* text);
void clear_switches();

// A record's C string as text: "<null>" for none.
inline std::string text(const char* s)
{
    return s ? s : "<null>";
}

// A library DIB (colour 0 black, so a set page pixel is a clear DIB bit) of the page.
DibPtr dib_from_page(const TestPage& page, int xres = 0, int yres = 0);
// The picture of a DIB as a page (1 = black, top line first), whatever its colour 0.
TestPage page_from_dib(const void* dib);
// Whether the first `width` pixels of every line agree.
bool same_pixels(const TestPage& a, const TestPage& b, int width);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& data);

}  // namespace vq::rasterkit::test
