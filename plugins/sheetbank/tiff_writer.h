// The TIFF page-file writer: one little-endian header and IFD per image built in memory
// ahead of the data, strips streamed through the chosen compression, and the header
// rewritten with the real strip offsets and counts when the image is closed or finished.
// A page may carry its reduced view as a SubIFD, and the view a thumbnail; in file mode 2
// the TIFF becomes the preview section of an existing DOS EPS file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugins/sheetbank/encoder_sink.h"
#include "plugins/sheetbank/image_info.h"
#include "plugins/sheetbank/page_file_settings.h"

struct callback_block;
struct CCITT4;

namespace vq::sheetbank {

struct OutputFile;
class PackBitsEncoder;
class Scaler;
class WideG4Encoder;

inline constexpr const char* TIFF_SOFTWARE = "Veltrane Plugin - sheetbank 1.0 (KRT-Vav3)";
inline constexpr uint16_t TIFF_COMPRESSION_NONE = 1;
inline constexpr uint16_t TIFF_COMPRESSION_G4 = 4;
inline constexpr uint16_t TIFF_COMPRESSION_PACKBITS = 32773;
inline constexpr int TIFF_MAX_ENTRIES = 30;
// The writer's error for damaged outside data (an EPS header whose sections lie past the
// file) and for a page that ended short of its height.
inline constexpr uint32_t ERROR_INVALID_DATA = 13;

// The compression `/QZXCompress` names for an image of `bits` per sample.
uint16_t tiff_compression(const std::string& compress, int32_t bits);

class TiffWriter : EncoderSink {
public:
    // Whether the writer can store pages under `formatName`. Tiles are refused: the design
    // fed whole bands to tile slots, which no reader can take for tiles.
    static bool accepts(const char* formatName);

    TiffWriter();
    ~TiffWriter();
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    // Builds and writes the header of the image `formatName` names ("Embedded" for an
    // embedded view, "thumbnail" for its thumbnail) at its place in the open `file`.
    // 0, or the Win32 error (also in the file's status).
    uint32_t start(OutputFile& file, const ImageInfo& image, const char* formatName,
                   const PageFileSettings& settings);

    // A single-strip image takes its lines one by one. 1-bit lines are 32-bit words, first
    // pixel most significant; deeper lines are their bytes as they are.
    uint32_t write_line(const uint32_t* line);
    // A chunky band of `lines` lines, wordsPerLine words apart: one strip (or, for a single
    // strip, its lines).
    uint32_t write_band(const uint32_t* band, int32_t lines);
    // A planar band: four strips, one per plane, `stride` words between a plane's lines.
    uint32_t write_planes(int32_t lines, const uint32_t* const planes[4], int32_t stride);
    // Makes the file complete on disk while it stays open.
    uint32_t close();
    // Completes the image and, for an embedded view, writes its thumbnail; the last image
    // of an EPS preview completes the EPS header.
    uint32_t finish();

    // Layout of the strips: 0 one strip, 1 one strip per band (and plane).
    int layout() const { return layout_; }
    uint16_t compression() const { return compression_; }
    uint32_t headerSize() const { return headerSize_; }
    uint64_t imageOffset() const { return imageOffset_; }

private:
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t value;  // inline value or offset
    };

    uint32_t build_header();
    size_t entry_position(int index) const;
    void set_entry_value(int index, uint32_t value);
    void set_strip(uint32_t index, uint32_t offset, uint32_t count);
    uint32_t write_header();
    uint32_t begin_strip();
    uint32_t write_strip_line(const uint8_t* row);
    uint32_t end_strip(uint32_t index);
    uint32_t put_line(const uint32_t* line);
    uint32_t pad_to(uint64_t multiple);
    void feed_thumbnail(int plane, const uint32_t* line);
    uint32_t write_thumbnail();

    ImageInfo image_{};
    PageFileSettings settings_{};
    std::string formatName_;
    std::vector<uint8_t> header_;
    uint32_t headerSize_ = 0;
    uint64_t stripStart_ = 0;
    uint32_t stripRow_ = 0;
    uint32_t planes_ = 1;
    uint32_t stripsPerPlane_ = 1;
    uint32_t strips_ = 1;
    std::vector<Entry> entries_;
    int offsetsEntry_ = -1;
    int countsEntry_ = -1;
    int pageNumberEntry_ = -1;
    int subimageEntry_ = -1;
    bool hasSubimage_ = false;
    uint64_t imageOffset_ = 0;
    bool stripOpen_ = false;
    uint16_t compression_ = TIFF_COMPRESSION_NONE;
    bool pecom_ = false;
    int layout_ = 0;
    size_t rowBytes_ = 0;  // of one stored line (one plane's line when planar)
    std::vector<uint8_t> row_;
    int64_t linesWritten_ = 0;  // of plane 0
    callback_block* block_ = nullptr;
    CCITT4* g4_ = nullptr;
    std::unique_ptr<WideG4Encoder> wideG4_;
    std::unique_ptr<PackBitsEncoder> packBits_;
    // The thumbnail of an embedded view: one engine per plane, its rows kept here.
    std::vector<std::unique_ptr<Scaler>> thumbnailScalers_;
    ImageInfo thumbnail_{};
    std::vector<std::vector<uint8_t>> thumbnailPlanes_;
    struct ThumbnailSink;
    std::vector<std::unique_ptr<ThumbnailSink>> thumbnailSinks_;
};

// Completes the DOS EPS header of a file whose preview TIFF has been written: the TIFF
// section's length, the base back to the file's start and the header's 32 bytes. Nothing
// to do: 0.
uint32_t complete_eps_preview(OutputFile& file);

// Reads the leading bytes of the existing file of `file` (file mode 2): when they are a
// DOS EPS header, checks its sections against the file, keeps the header and moves the
// file's base past the EPS data. 0 (also when the file is no EPS file), or the error for
// a header whose sections lie beyond the file or a file too long for a 32-bit offset.
uint32_t begin_eps_preview(OutputFile& file);

// Closes the file and removes it: a page that failed leaves nothing half-written.
void remove_output_file(OutputFile& file);

}  // namespace vq::sheetbank
