// The fax-header page-file reader: a text header (the fax page header of the compression
// library) followed by one body coded in Sqz, CCITT G4 or JBIG, or stored raw. One reader
// thread decodes the mapped body straight into the sink's bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/types.h>

#include "faxhdr.h"
#include "harness/page_file.h"

namespace vq::harness {

// Body codings of the fax header's Compression field.
inline constexpr int32_t FAX_COMPRESSION_RAW = -1;
inline constexpr int32_t FAX_COMPRESSION_SQZ = 1000;
inline constexpr int32_t FAX_COMPRESSION_G4 = 2000;
inline constexpr int32_t FAX_COMPRESSION_JBIG = 2001;

// The status of a header that does not parse, or that formatting could not place.
inline constexpr uint32_t FAX_HEADER_FORMAT_ERROR = 0x20000057;
// The status of a formatted header larger than its HeaderSize.
inline constexpr uint32_t FAX_HEADER_TOO_LARGE = 0x2000007A;

// The parsed fax header of one page file.
class IFax2Header {
public:
    static constexpr uint32_t DEFAULT_HEADER_SIZE = 4096;

    IFax2Header();
    // Copies the record; the copy starts with no error.
    IFax2Header(const IFax2Header& other);
    IFax2Header& operator=(const IFax2Header& other) = default;

    // Clears the text and status, zeroes the record: version 3, HeaderSize 4096.
    void Reset();
    // Parses a header text: 0, or FAX_HEADER_FORMAT_ERROR with the parser's message.
    uint32_t Extract(const char* buffer, size_t length);
    // Reads and parses the header at the start of the open file `fd`: 0, the system
    // error of a failed read, or FAX_HEADER_FORMAT_ERROR.
    uint32_t Read(int fd);
    // Destination n; "" when n is outside 0 to NumDestinations - 1.
    const char* Destination(int n) const;

    // Destinations: names one after another, each terminated, ended by an empty name
    // (null: none); at most 64 are kept, each cut to 15 characters. 1.
    int SetDestinations(const char* names);
    // The list in the same form; 0 (the buffer terminated where it stopped) when it does not fit.
    int GetDestinations(char* buffer, size_t size) const;
    // Destination i; "" when i is negative or not below NumDestinations.
    std::string GetDestinationName(int i) const;
    // Empties the list: the number of entries it held.
    int ClearDestinations();
    // 1 for index 0 to 63 (the count raised to cover it), else 0.
    int SetDestination(int index, const char* name);
    // 1, or 0 when all 64 entries are used.
    int AddDestination(const char* name);
    // The text cut to 31, 15 and 32 characters.
    void SetJobName(const char* text);
    void SetCreator(const char* text);
    void SetMux(const char* text);
    std::string GetJobName() const;

    // The header text into buffer (pad: blanks up to HeaderSize): 0, FAX_HEADER_FORMAT_ERROR
    // or FAX_HEADER_TOO_LARGE with the library's text.
    uint32_t Format(char* buffer, size_t size, int pad);
    // Writes the formatted header to `fd`, at *offset when given, else at the file's
    // position; a failed write gives its system code and "Header write error [code]".
    uint32_t Write(int fd, const off_t* offset, int pad);
    // Writes the formatted header to the open stream; a failed write throws std::system_error.
    uint32_t WriteToCFile(FILE* file, int pad);
    // Rewrites the header at the start of `path` in place (the body stays), or makes the file;
    // a failure gives its system code and "File write error: <path> [code]".
    uint32_t WriteToFile(const char* path, int pad);
    // Reads and parses the header at the stream's position, HeaderSize bytes when that is
    // above 4096 and the first 4096 do not parse; a HeaderSize larger than the file is refused.
    uint32_t ReadFromCFile(FILE* file);
    // Opens the file, reads and parses its header: 0, the system code of a failed open or
    // read (text "Fax header read error: <path> [<code>]"), 8 when memory runs out, or the
    // parser's code for a malformed header (with the parser's text).
    uint32_t ReadFromFile(const char* path);
    // "black", "cyan", "magenta", "yellow" for Layer 0 to 3, else "spot n" (Layer - 4).
    std::string ColorName() const;

    const FaxHeader& Header() const { return header_; }
    FaxHeader& Header() { return header_; }
    const std::string& ErrorText() const { return errorText_; }
    uint32_t Status() const { return status_; }

private:
    // Empties the error text and the status before a member that reports one.
    void ClearStatus();
    uint32_t SetStatus(uint32_t status, std::string text);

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
