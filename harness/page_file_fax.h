// The fax-header page-file reader: a text header (the fax page header of the compression
// library) followed by one body coded in Sqz, CCITT G4 or JBIG, or stored raw. One reader
// thread decodes the mapped body straight into the sink's bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "faxhdr.h"
#include "harness/page_file.h"

namespace vq::harness {

// Body codings of the fax header's Compression field.
inline constexpr int32_t FAX_COMPRESSION_RAW = -1;
inline constexpr int32_t FAX_COMPRESSION_SQZ = 1000;
inline constexpr int32_t FAX_COMPRESSION_G4 = 2000;
inline constexpr int32_t FAX_COMPRESSION_JBIG = 2001;

// The status of a header that does not parse.
inline constexpr uint32_t FAX_HEADER_FORMAT_ERROR = 0x20000057;

// The parsed fax header of one page file.
class IFax2Header {
public:
    static constexpr uint32_t DEFAULT_HEADER_SIZE = 4096;

    IFax2Header();

    // Clears the text and status, zeroes the record: version 3, HeaderSize 4096.
    void Reset();
    // Parses a header text: 0, or FAX_HEADER_FORMAT_ERROR with the parser's message.
    uint32_t Extract(const char* buffer, size_t length);
    // Reads and parses the header at the start of the open file `fd`: 0, the system
    // error of a failed read, or FAX_HEADER_FORMAT_ERROR.
    uint32_t Read(int fd);
    // Destination n; "" when n is outside 0 to NumDestinations - 1.
    const char* Destination(int n) const;
    // "black", "cyan", "magenta", "yellow" for Layer 0 to 3, else "spot n" (Layer - 4).
    std::string ColorName() const;

    const FaxHeader& Header() const { return header_; }
    FaxHeader& Header() { return header_; }
    const std::string& ErrorText() const { return errorText_; }
    uint32_t Status() const { return status_; }

private:
    FaxHeader header_;
    std::string errorText_;
    uint32_t status_ = 0;
};

class CAPageFileFax : public CAPageFile {
public:
    CAPageFileFax();
    ~CAPageFileFax() override;

    using CAPageFile::Create;
    // Reads the header, fills the page record and lists the body as one segment. Refuses
    // (0, reason in GetLastError) a header that does not parse, a body that starts past
    // the end of the file, a raw body shorter than its lines, a stored line wider than
    // the page's line and a coding this reader does not decode.
    int Create(const char* path) override;
    int MapPageHeader(const IFax2Header& header);
    unsigned PSetNumber() override;
    const char* PSetName() override;
    const char* Destination() override;
    int IsLastPage() override;
    unsigned ReaderThread() override;

    const IFax2Header& Header() const { return header_; }

private:
    // Bytes of one stored line of the body.
    size_t SourceLineBytes() const;
    // Bytes of one line of the page in a band.
    size_t PageLineBytes() const;
    unsigned Decode(const uint8_t* body, size_t length);

    IFax2Header header_;
    std::string psetName_;
};

}  // namespace vq::harness
