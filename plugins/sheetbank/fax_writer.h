// The fax-header page-file writer: a 4096-byte text header from a `FAXHeader` record,
// then the page's lines raw or coded with Sqz, CCITT Group 4 or JBIG through the
// compression library's callback-block coders; the header is rewritten with the data size
// and page count when the page is finished.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxhdr.h"
#include "plugins/sheetbank/encoder_sink.h"
#include "plugins/sheetbank/image_info.h"
#include "plugins/sheetbank/page_file_settings.h"

struct callback_block;
struct CCITT4;
struct SQZ;
struct jbig_data;

namespace vq::sheetbank {

struct OutputFile;

inline constexpr int32_t FAX_CODE_RAW = -1;
inline constexpr int32_t FAX_CODE_SQZ = 1000;
inline constexpr int32_t FAX_CODE_G4 = 2000;
inline constexpr int32_t FAX_CODE_JBIG = 2001;
inline constexpr uint32_t FAX_HEADER_BYTES = 4096;

// The header's Layer for a separation letter.
int32_t fax_layer(char separationLetter);
// The PSet number in a `/QZXMinorDevice` text: the number after its first run of
// non-digits, 0 when there is none.
int32_t fax_pset(const std::string& minorDevice);
// The JobID: the number `/QZXHostJobID` starts with, else the job number.
uint32_t fax_job_id(const std::string& hostJobId, int32_t jobNumber);

class FaxWriter : EncoderSink {
public:
    // Only one sample per pixel goes into a fax page file.
    static bool accepts(const ImageInfo& image) { return image.samples == 1; }

    FaxWriter();
    ~FaxWriter();
    FaxWriter(const FaxWriter&) = delete;
    FaxWriter& operator=(const FaxWriter&) = delete;

    // Fills and writes the header and opens the coder. 0, or the Win32 error (also in the
    // file's status).
    uint32_t start(OutputFile& file, const ImageInfo& image, const PageFileSettings& settings);
    // One line: 1-bit lines are 32-bit words, first pixel most significant.
    uint32_t write_line(const uint32_t* line);
    // At the end of the page's data, when the file's finishing waits for later: ends the
    // body and puts it on disk, the header rewritten with its Size.
    uint32_t close();
    // Ends the body (unless close did) and rewrites the header with Size and NumberOfPages.
    uint32_t finish();

    const FaxHeader& header() const { return header_; }
    int32_t compression() const { return compression_; }

private:
    uint32_t write_header();
    // Closes the coder and writes out everything buffered: 0, or the error.
    uint32_t end_body();
    ImageInfo image_{};
    PageFileSettings settings_{};
    FaxHeader header_{};
    int32_t compression_ = FAX_CODE_RAW;
    callback_block* block_ = nullptr;
    CCITT4* g4_ = nullptr;
    SQZ* sqz_ = nullptr;
    jbig_data* jbig_ = nullptr;
    std::vector<uint8_t> line_;
    size_t lineBytes_ = 0;  // stored (raw) or coded bytes of a line
    int64_t lines_ = 0;
};

}  // namespace vq::sheetbank
