// The PGB page-file reader: a text header of key entries, two strip tables and the strips,
// each stored raw, run-coded or white (pgb_format.h holds the file contract, and
// pgb_strip_coder.h the run coding). Every strip is a segment; reader threads decode the
// strips straight into the sink's bands, a band holding the lines of one or more strips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness/page_file.h"
#include "pgb_format.h"

namespace vq::harness {

// The parsed header of one PGB page file and its strip tables.
class IPgb2Header {
public:
    IPgb2Header();

    // Forgets the header and the tables.
    void Reset();
    // Reads the header block (its "/HeaderSize" decides how many bytes) and the strip tables
    // of the open file `fd` of `fileSize` bytes: 0, the system error of a failed read, or
    // ERROR_INVALID_DATA for a header that is not valid, a "/MaxBand" other than the strips
    // the page needs, or tables that do not lie within the file.
    uint32_t Read(int fd, uint64_t fileSize);
    // Fills the page record from the header's keys that the record has, "/PageHeaderVersion"
    // excepted: the record keeps its own version. Keys the header does not hold keep the
    // values of a new page.
    void MapPageHeader(CAPageImage& page) const;

    const rasterkit::pgb::PgbKeyTable& Keys() const { return keys_; }
    const rasterkit::pgb::PgbLayout& Layout() const { return layout_; }
    uint32_t StripCount() const { return static_cast<uint32_t>(byteCounts_.size()); }
    uint32_t StripByteCount(uint32_t strip) const { return byteCounts_.at(strip); }
    uint32_t StripOffset(uint32_t strip) const { return offsets_.at(strip); }

    int HeaderSize() const { return keys_.integer(rasterkit::pgb::kHeaderSize); }
    int HighByteFirst() const { return keys_.integer(rasterkit::pgb::kHighByteFirst); }
    int BandHeight() const { return keys_.integer(rasterkit::pgb::kBandHeight); }
    int BytesInLine() const { return keys_.integer(rasterkit::pgb::kBytesInLine); }
    int BytesInBand() const { return keys_.integer(rasterkit::pgb::kBytesInBand); }
    int ColorFactor() const { return keys_.integer(rasterkit::pgb::kColorFactor); }
    int TrimStart() const { return keys_.integer(rasterkit::pgb::kTrimStart); }
    int TrimEnd() const { return keys_.integer(rasterkit::pgb::kTrimEnd); }
    int MaxBand() const { return keys_.integer(rasterkit::pgb::kMaxBand); }
    int Compressed() const { return keys_.integer(rasterkit::pgb::kCompressed); }
    const std::string& DeviceName() const { return keys_[rasterkit::pgb::kDeviceName].text; }

private:
    rasterkit::pgb::PgbKeyTable keys_;
    rasterkit::pgb::PgbLayout layout_;
    std::vector<uint32_t> byteCounts_;
    std::vector<uint32_t> offsets_;
};

class CAPageFilePgb : public CAPageFile {
public:
    CAPageFilePgb();
    ~CAPageFilePgb() override;

    using CAPageFile::Create;
    // Reads the header and the strip tables, fills the page record and lists every strip as
    // a segment (its offset, and its byte count with bit 0 as the coded flag). Refuses (0,
    // reason in GetLastError) a header that is not valid, a page line narrower than the
    // stored line, and a strip that lies past the end of the file, a raw strip that is not
    // exactly its lines, or a coded strip too short to hold them.
    int Create(const char* path) override;
    // The lines of one strip ("/BandHeight", at most the page).
    int GetLinesPerBand() override;
    unsigned ReaderThread() override;

    const IPgb2Header& Header() const { return header_; }

private:
    // A strip decoded whole for bands that hold only part of it.
    struct Scratch {
        int64_t strip = -1;
        std::vector<uint8_t> lines;
    };

    // Where strip `index` of `segment` lies in a file of `fileSize` bytes: 0, or the reason
    // the strip cannot be read.
    uint32_t CheckStrip(uint32_t index, const CAPageFileSegment& segment, uint64_t fileSize,
                        rasterkit::pgb::PgbStrip* strip) const;
    unsigned Fill(const uint8_t* file, uint64_t fileSize);
    // Puts the lines of strip `index` that lie in the band's lines [bandFirst, bandEnd) of the
    // page into the band: 0, or the error.
    uint32_t FillFromStrip(uint32_t index, const uint8_t* file, uint64_t fileSize, uint8_t* band, uint64_t bandFirst,
                           uint64_t bandEnd, size_t stride, bool swap, Scratch& scratch);

    IPgb2Header header_;
};

}  // namespace vq::harness
