/*
 * Gives each output test a folder of its own and builds, alters, reads back and compares the page
 * files it works on. Setup makes the temporary folder first, as the registry store and the
 * rotation folder lie inside it, and teardown lets go of both before deleting it. The page helpers
 * meet in one form, a 1-bit page with 1 as black: a marked page can be written as a TIFF, read
 * back through libtiff and compared pixel by pixel with a turned copy of its source.
 */
#include "output_fixture.h"

#include <tiffio.h>

#include <cstdlib>
#include <random>

#include "platform/registry.h"
#include "shell/output/page.h"

namespace vq::shell::test {

void OutputTest::SetUp()
{
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string, and it
    // holds the real path only after the call.
    std::string pattern = (fs::temp_directory_path() / "vq-output-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    registry = dir / "registry.db";
    platform::registry_close_store();
    std::string error;
    ASSERT_EQ(platform::registry_open_store(registry, &error), 0u) << error;
    rotateFolder = mkdir("Rotate");
    SetRotationFolder(rotateFolder.string());
}

void OutputTest::TearDown()
{
    SetRotationFolder({});
    platform::registry_close_store();
    std::error_code ec;
    // Gives the owner access to the top folder again in case a test took it away, since remove_all
    // could not empty it otherwise. Errors go to ec, so cleaning up does not throw.
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(dir, ec);
}

fs::path OutputTest::write(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path path = dir / name;
    harness::testing::write_file(path, bytes);
    return path;
}

fs::path OutputTest::mkdir(const std::string& name)
{
    const fs::path path = dir / name;
    fs::create_directories(path);
    return path;
}

TestPage make_marked_page(int width, int height, uint32_t seed)
{
    TestPage page = kz::testing::make_random_page(width, height, seed, 30);
    // A black block at the top left and a stripe down the right edge.
    for (int y = 0; y < height / 4; ++y)
        for (int x = 0; x < width / 3; ++x)
            page.set(x, y);
    for (int y = 0; y < height; ++y)
        page.set(width - 1, y);
    page.clear_padding();
    return page;
}

std::vector<uint8_t> make_tiff_file(const TestPage& page, const std::string& jobName)
{
    harness::testing::TiffImage image = harness::testing::tiff_image_from_page(page, 0);
    image.pageName = jobName;
    const fs::path temp = fs::temp_directory_path() /
                          ("vq-output-tiff-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and can't
    // be used in a function that returns one.
    EXPECT_TRUE(harness::testing::write_tiff_file(temp, image, false));
    auto bytes = harness::testing::read_file(temp);
    fs::remove(temp);
    return bytes;
}

// The file must hold at least the 4096 bytes of the header block. Only that block is rewritten, so
// the data after it keeps its offset.
void set_fax_size(std::vector<uint8_t>& file, uint32_t size)
{
    std::string text(file.begin(), file.begin() + 4096);
    const size_t at = text.find(" /Size ");
    ASSERT_NE(at, std::string::npos);
    const size_t end = text.find('\n', at);
    text.replace(at, end - at, " /Size " + std::to_string(size));
    // The blanks that pad the header block take up the difference.
    if (text.size() > 4096) {
        // Turning " /Size 900" into " /Size 123456" makes the text 4099 long; the three characters
        // cut off must be blanks, or header content would be lost.
        ASSERT_EQ(text.find_last_not_of(' ') < 4096, true);
        text.resize(4096);
    } else {
        text.append(4096 - text.size(), ' ');
    }
    std::copy(text.begin(), text.end(), file.begin());
}

bool read_tiff_page(const fs::path& path, TestPage& page)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    // This tag has no default in libtiff, so the value set here stands when the file lacks it.
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    bool ok = bits == 1 && width > 0 && height > 0;
    if (ok) {
        page = kz::testing::make_blank_page(static_cast<int>(width), static_cast<int>(height));
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; ok && y < height; ++y) {
            ok = TIFFReadScanline(tif, line.data(), y, 0) == 1;
            for (int i = 0; ok && i < page.stride; ++i)
                page.row(static_cast<int>(y))[i] =
                    photometric == PHOTOMETRIC_MINISBLACK ? static_cast<uint8_t>(~line[i]) : line[i];
        }
        // Inverting whole bytes of a black-is-zero file also flips the unused bits past the width.
        page.clear_padding();
    }
    TIFFClose(tif);
    return ok;
}

TestPage turn_page(const TestPage& page, int angle, bool mirror)
{
    const int w = page.width;
    const int h = page.height;
    const bool sideways = angle == 90 || angle == 270;
    TestPage out = kz::testing::make_blank_page(sideways ? h : w, sideways ? w : h);
    // The image is turned clockwise by `clockwise` degrees, then mirrored.
    int clockwise = angle;
    // Turning 90 then mirroring becomes 270 then mirroring: on a 64x40 page, pixel (0,0) goes to
    // (0,63), then to (39,63). Unmirrored, 90 takes it to (39,0).
    if (mirror && sideways)
        clockwise = 360 - angle;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!page.pixel(x, y))
                continue;
            int nx = x;
            int ny = y;
            if (clockwise == 90) {
                nx = h - 1 - y;
                ny = x;
            } else if (clockwise == 180) {
                nx = w - 1 - x;
                ny = h - 1 - y;
            } else if (clockwise == 270) {
                nx = y;
                ny = w - 1 - x;
            }
            if (mirror)
                nx = out.width - 1 - nx;
            out.set(nx, ny);
        }
    return out;
}

bool same_pixels(const TestPage& a, const TestPage& b)
{
    // Equal sizes keep the reads of b within its bounds. Comparing pixels instead of bytes leaves
    // row padding out of the result.
    if (a.width != b.width || a.height != b.height)
        return false;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
    return true;
}

void grow_fax_file(const fs::path& path, uint32_t size)
{
    std::vector<uint8_t> file = harness::testing::read_file(path);
    set_fax_size(file, size);
    harness::testing::write_file(path, file);
    // The added tail reads as zeros and is never held in memory. A size below the current length
    // would cut the file instead.
    fs::resize_file(path, size);
}

}  // namespace vq::shell::test
