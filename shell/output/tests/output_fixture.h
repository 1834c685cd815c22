// Test helpers of the output control: a temporary folder with its own registry store and
// rotation folder, page files of every kind, and 1-bit pages read back through libtiff.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "page_files.h"
#include "test_pages.h"

namespace vq::shell::test {

namespace fs = std::filesystem;
using kz::testing::TestPage;

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes bytes into the temporary folder (or a sub-folder of it) and returns the path.
    fs::path write(const std::string& name, const std::vector<uint8_t>& bytes);
    fs::path mkdir(const std::string& name);

    fs::path dir;
    fs::path registry;
    fs::path rotateFolder;
};

// A small page with structure in both directions (corners tell every turn apart).
TestPage make_marked_page(int width, int height, uint32_t seed);

// A TIFF page file of the page (G4, white is zero) whose page name is the job name.
std::vector<uint8_t> make_tiff_file(const TestPage& page, const std::string& jobName = "Tiff job");

// Sets the fax header's Size (the file size the header announces) in a fax file made by
// the test writers; the header block keeps its size.
void set_fax_size(std::vector<uint8_t>& file, uint32_t size);
// Grows a fax page file to `size` bytes with a sparse tail, its header's Size following.
void grow_fax_file(const fs::path& path, uint32_t size);

// Any 1-bit TIFF read through libtiff into a page (1 = black); false when libtiff refuses.
bool read_tiff_page(const fs::path& path, TestPage& page);

// The page turned as the page buffer turns a page for (angle, mirror): angle 90 unmirrored
// turns it clockwise; a mirrored page is turned the other way and flipped left to right.
TestPage turn_page(const TestPage& page, int angle, bool mirror);

bool same_pixels(const TestPage& a, const TestPage& b);

}  // namespace vq::shell::test
