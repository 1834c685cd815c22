// Separation files written by libtiff in a folder of the test's own, and the numpy
// reference composite of their layers.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "netpbm.h"
#include "page_files.h"
#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "tintscope/layer_reader.h"

namespace vq::tintscope::test {

namespace fs = std::filesystem;

// One plate: a level a pixel (0 or 1 for 1-bit plates, else 0 none to 255 full ink).
struct Plate {
    // Width and height are in pixels and must match the size of levels; At does not check either
    // of them.
    int width = 0;
    int height = 0;
    // GrayImage and Reference test this only against 1; any other depth is stored as one byte a
    // pixel.
    int bits = 8;
    // Row by row from the top with no padding, one byte a pixel even for a 1-bit plate.
    std::vector<uint8_t> levels;

    // The caller keeps x and y inside the plate. In a plate 10 wide, At(3, 2) reads levels[2 * 10
    // + 3], entry 23.
    uint8_t At(int x, int y) const { return levels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A plate of pseudo-random levels (blocks of ink so that bands and bytes differ).
inline Plate RandomPlate(int width, int height, int bits, uint32_t seed)
{
    Plate p{width, height, bits, std::vector<uint8_t>(size_t(width) * size_t(height))};
    // The seed alone fixes the sequence, so a test gets the same plate on every run. The added 1
    // gives seed 0 a non-zero start.
    uint32_t state = seed * 2654435761u + 1;
    for (auto& v : p.levels) {
        state = state * 1103515245u + 12345u;
        // The upper half is used because the low bits of such a generator repeat after a short
        // period.
        const uint32_t r = state >> 16;
        // A 1-bit pixel is inked when r divides by 3. Otherwise each multiple of 4 gives bare
        // paper and the rest their low byte, which is then never 0: r = 260 gives 0, r = 261 gives
        // 5.
        v = bits == 1 ? uint8_t(r % 3 == 0) : uint8_t(r % 4 == 0 ? 0 : r & 0xFF);
    }
    return p;
}

inline Plate SolidPlate(int width, int height, int bits, uint8_t level)
{
    // For a 1-bit plate the level must be 0 or 1, since GrayImage shifts it into place and a
    // larger value would spill into neighbouring pixels.
    return Plate{width, height, bits, std::vector<uint8_t>(size_t(width) * size_t(height), level)};
}

struct FileOptions {
    std::string colorName = "Black";
    std::string pageName = "1. Job(Black)";
    // Not part of the image that GrayImage builds: Write hands it to the file writer.
    bool bigEndian = false;
    uint32_t rowsPerStrip = 0;  // 0: one strip
    uint16_t compression = COMPRESSION_NONE;
};

// The plate as a white-is-zero image (ink is 1, or the level).
inline harness::testing::TiffImage GrayImage(const Plate& p, const FileOptions& o)
{
    harness::testing::TiffImage image;
    image.width = uint32_t(p.width);
    image.height = uint32_t(p.height);
    image.bitsPerSample = uint16_t(p.bits);
    image.photometric = PHOTOMETRIC_MINISWHITE;
    image.compression = o.compression;
    image.rowsPerStrip = o.rowsPerStrip;
    image.xResolution = 300;
    image.yResolution = 300;
    image.software = "Veltrane test";
    image.description = o.colorName;
    image.pageName = o.pageName;
    // Asked for only after width and depth are set, since the length of a row follows from them.
    const size_t row = image.RowBytes();
    // The zero fill matters for 1-bit rows, whose pixels are ORed in one at a time.
    image.rows.assign(row * size_t(p.height), 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            uint8_t* line = image.rows.data() + size_t(y) * row;
            // Eight pixels share a byte, the leftmost in the highest bit: x = 10 goes to byte 1,
            // shifted by 7 - 2 = 5, which is mask 0x20.
            if (p.bits == 1)
                line[x / 8] |= uint8_t(p.At(x, y) << (7 - x % 8));
            else
                line[x] = p.At(x, y);
        }
    return image;
}

class SeparationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, because mkdtemp puts the folder's real name over the X characters.
        char pattern[] = "/tmp/tintscope-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // The error code keeps a failed removal from throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Writes the plate as the main image and, when view is given, a second image made with the
    // same options, so both carry the same names and compression.
    fs::path Write(const std::string& name, const Plate& plate, const FileOptions& options = {},
                   const Plate* view = nullptr)
    {
        const fs::path path = dir / name;
        const harness::testing::TiffImage image = GrayImage(plate, options);
        harness::testing::TiffImage reduced;
        if (view)
            reduced = GrayImage(*view, options);
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        EXPECT_TRUE(harness::testing::write_tiff_file(path, image, options.bigEndian, view ? &reduced : nullptr));
        return path;
    }
    // Takes an image the caller has built, so that fields GrayImage fixes, such as the resolution,
    // can differ.
    fs::path WriteImage(const std::string& name, const harness::testing::TiffImage& image, bool bigEndian = false)
    {
        const fs::path path = dir / name;
        EXPECT_TRUE(harness::testing::write_tiff_file(path, image, bigEndian));
        return path;
    }

    WarningFn Collect()
    {
        // The callback writes into this fixture, so it must not be called once the test has ended.
        return [this](const std::string& text, const std::string& title) { warnings.push_back(title + ": " + text); };
    }

    // The numpy composite of (colour 0x00BBGGRR, plate) layers, shown at `size` when given.
    QImage Reference(const std::vector<std::pair<uint32_t, const Plate*>>& layers, QSize size = {})
    {
        std::vector<std::string> args = {"/usr/bin/python3", VQ_COMPOSITE_REFERENCE, (dir / "reference.ppm").string()};
        // A default QSize is not valid, so without a size the script gets no --size argument.
        if (size.isValid())
            args.insert(args.end(), {"--size", std::to_string(size.width()), std::to_string(size.height())});
        int n = 0;
        for (const auto& [color, plate] : layers) {
            const fs::path pgm = dir / ("layer" + std::to_string(n++) + ".pgm");
            // Worked on as a copy: the plate is const, and 1-bit levels of 0 and 1 must become 0
            // and 255 for the grey file.
            std::vector<uint8_t> levels = plate->levels;
            if (plate->bits == 1)
                for (auto& v : levels)
                    v = v ? 255 : 0;
            EXPECT_TRUE(testing::write_pgm(pgm, plate->width, plate->height, levels));
            // The colour's lowest byte is red, so 0x00FF8000 is passed as "0,128,255=" followed by
            // the layer's path.
            args.push_back(std::to_string(color & 0xFF) + "," + std::to_string((color >> 8) & 0xFF) + "," +
                           std::to_string((color >> 16) & 0xFF) + "=" + pgm.string());
        }
        const int code = platform::test::run_program(args, dir / "reference.log");
        EXPECT_EQ(code, 0) << platform::test::read_text(dir / "reference.log");
        return testing::read_ppm(dir / "reference.ppm");
    }

    // Whether Debian's python3 with numpy is there (the reference needs it).
    static bool HaveNumpy() { return std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0; }

    fs::path dir;
    std::vector<std::string> warnings;
};

// HaveNumpy is a member of SeparationTest, so this works only inside its tests. The do/while makes
// it one statement, also after an if without braces.
#define VQ_REQUIRE_NUMPY()                                    \
    do {                                                      \
        if (!HaveNumpy())                                     \
            VQ_PEER_MISSING("python3 with numpy");            \
    } while (false)

// The first pixel where two images differ, as text; "" when equal.
inline std::string FirstDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return "sizes differ";
    // Goes row by row, so the topmost difference is the one reported. The mask leaves alpha out,
    // and the colours are printed in decimal: pure red reads 16711680.
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF))
                return "(" + std::to_string(x) + ", " + std::to_string(y) + "): " +
                       std::to_string(a.pixel(x, y) & 0xFFFFFF) + " vs " + std::to_string(b.pixel(x, y) & 0xFFFFFF);
    return {};
}

}  // namespace vq::tintscope::test
