// One page's output file: the 2048-byte header, then the page's lines (left margin, the
// image words turned to most significant byte first, right margin) with the top and bottom
// margin lines, written band by band from the harness's ring, and the ink coverage of
// each zone counted on the way.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devaccess/output_driver.h"
#include "plugins/devices/oriel/oriel_job.h"
#include "plugins/framework/plugin_protocol.h"

namespace vq::oriel {

inline constexpr int OUTPUT_HEADER_SIZE = 2048;

// Class 25 error numbers.
inline constexpr int CREATE_ERROR = 1;
inline constexpr int WRITE_ERROR = 2;
inline constexpr int CLOSE_ERROR = 3;
inline constexpr int MARGIN_ERROR = 4;

std::array<char, OUTPUT_HEADER_SIZE> OutputHeader(int64_t width, int64_t lines, int32_t xResolution,
                                                  int32_t yResolution);

// Thumbnail pixels cover f x f page pixels (f a multiple of 8, the thumbnail at most 600
// pixels across); columns = width / 8 / f, rows = lines / f.
struct ThumbnailScale {
    int64_t factor;
    double columns;
    int64_t rows;
};
ThumbnailScale ScaleFor(int64_t width, int64_t lines);

// The zone geometry: Z lines a zone, W pixels of a line counted.
struct ZoneGeometry {
    int64_t zoneLines;
    int64_t countedWidth;
};
ZoneGeometry ZonesFor(uint32_t type, int zones, int32_t xResolution, int32_t yResolution);

class OutputPage {
public:
    // Creates `path` (never over an existing file) and writes its header. 0, or
    // CREATE_ERROR, MARGIN_ERROR, WRITE_ERROR.
    int Open(const std::string& path, const plugin::PageRecord& page, devaccess::PageImageParams* params,
             int32_t linesPerBand, const ZoneGeometry& zones);
    // Writes what the ring holds; 0 or WRITE_ERROR (the file is then closed and removed).
    int WriteBands(plugin::PluginContext* context);
    // Closes the file: the zones' coverage, or false when closing failed.
    bool Close(std::array<float, MAX_ZONES>* coverage);
    // Gives the page up: an open file is closed and removed.
    void Abandon();
    bool IsOpen() const { return fd_ >= 0; }
    int32_t RemainingLines() const { return params_ ? params_->ph : 0; }
    int32_t RemainingBottom() const { return params_ ? params_->bottomMargin : 0; }

private:
    bool Flush(const char* what);
    void Fill(uint32_t colour, int64_t lines);
    void Count(const uint8_t* line);

    int fd_ = -1;
    bool failed_ = false;  // the file was given up; a closed one has simply ended
    std::string path_;
    devaccess::PageImageParams* params_ = nullptr;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    int64_t lineBytes_ = 0;
    int64_t bufferLines_ = 0;
    int32_t sourceBytes_ = 0;
    int32_t imageHeight_ = 0;
    int32_t leftWords_ = 0, imageWords_ = 0, rightWords_ = 0, skipWords_ = 0;
    int32_t topLeft_ = 0, dropLeft_ = 0, bottomLeft_ = 0;
    ZoneGeometry zones_{};
    int64_t countedWords_ = 0;
    int zone_ = 0;
    int64_t zoneLine_ = 0;
    std::array<int64_t, MAX_ZONES> setBits_{};
    std::array<int64_t, MAX_ZONES> counted_{};
};

}  // namespace vq::oriel
