// Page files written the way the page store and the image library write them, for the
// tests, benchmarks and fuzz seeds of the page-file readers: fax-header files through
// the compression library's header writer and coders, TIFF files through libtiff, PGB
// files through the image library's PGB writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pgb_format.h"
#include "test_pages.h"

namespace vq::harness::testing {

struct FaxFileOptions {
    int32_t compression = -1;  // -1 raw, 1000 Sqz, 2000 G4, 2001 JBIG
    uint32_t dataWidth = 0;    // 0: the width rounded up to 32
    uint32_t headerSize = 4096;
    int32_t version = 3;
    std::string jobName = "Job";
    int32_t pageNumber = 1;
    int32_t numberOfPages = 1;
    int32_t layer = 0;
    int32_t pset = 0;
    int32_t imageNegate = 0;
    uint32_t xResolution = 2400;
    uint32_t yResolution = 2400;
    uint32_t margins[4] = {0, 0, 0, 0};  // left, right, top, bottom
    std::vector<std::string> destinations;
};

// The whole file: header (its Size the file's length), then the page's lines coded. The
// page's rows are taken as lines of ((dataWidth + 15) / 16 * 16) / 8 bytes (zero beyond the
// row); coded bodies hold lines of the page's width, as the page store and the image
// library write them.
std::vector<uint8_t> make_fax_file(const kz::testing::TestPage& page, const FaxFileOptions& options = {});

// One image of a TIFF file: its rows are `bytesPerRow` bytes a plane (planes follow one
// another when separate).
struct TiffImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = 0;  // 0 white is zero
    uint16_t planar = 1;       // 1 contiguous, 2 separate
    uint16_t compression = 4;  // libtiff's numbers: 1 none, 4 G4, 5 LZW
    uint32_t rowsPerStrip = 0; // 0: the whole image in one strip
    uint32_t g4Options = 0;    // T6Options of a G4 image, written when not 0
    int32_t missingStrip = -1; // a strip left unwritten, which libtiff reads as damaged (one plane)
    bool tiled = false;
    float xResolution = 2400;
    float yResolution = 2400;
    uint16_t resolutionUnit = 2;
    float xPosition = 0;
    float yPosition = 0;
    int page = -1;  // PageNumber tag when >= 0
    int pages = 0;
    std::string software;
    std::string description;
    std::string pageName;
    std::string documentName;
    std::string targetPrinter;
    std::vector<uint8_t> rows;  // height x row bytes (x samples for separate planes)

    size_t RowBytes() const;  // of one plane's row
};

// A 1-bit image from a page (1 = black): stored as is for white-is-zero, inverted for
// black-is-zero.
TiffImage tiff_image_from_page(const kz::testing::TestPage& page, uint16_t photometric = 0);

// Writes the image (and, when given, a reduced view as its one SubIFD) to `path` in the
// byte order asked; false when libtiff refuses.
bool write_tiff_file(const std::filesystem::path& path, const TiffImage& image, bool bigEndian,
                     const TiffImage* subImage = nullptr);

struct PgbFileOptions {
    bool highByteFirst = false;  // words, tables and run counts most significant byte first
    bool raw = false;            // every strip raw; else as the library stores them
    uint32_t bandHeight = 0;     // lines a strip; 0: as the library cuts them
    int32_t xResolution = 2400;
    int32_t yResolution = 2400;
};

// The page (1 = black) as the image library writes it into a PGB file; with options other
// than the library's own, its strips laid out again as asked, through the library's strip
// coder. Empty when the library refuses the page.
std::vector<uint8_t> make_pgb_file(const kz::testing::TestPage& page, const PgbFileOptions& options = {});

// The header's keys, and the strip tables, of a PGB file in memory.
struct PgbFileInfo {
    rasterkit::pgb::PgbKeyTable keys;
    rasterkit::pgb::PgbLayout layout;
    std::vector<uint32_t> byteCounts;
    std::vector<uint32_t> offsets;
};
// False when the header is not valid or the tables lie outside the file.
bool read_pgb_info(const std::vector<uint8_t>& file, PgbFileInfo* info);
// Rewrites the header text with one line ("/Key value") taken as the header reads it; the
// header block keeps its size.
void set_pgb_key(std::vector<uint8_t>& file, const std::string& line);
// Rewrites the table entries of strip `index`, in the file's byte order.
void set_pgb_strip(std::vector<uint8_t>& file, uint32_t index, uint32_t byteCount, uint32_t offset);

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace vq::harness::testing
