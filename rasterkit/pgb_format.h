// PGB page files: the file contract that QzPgbImage (pgb_image.h) writes and every reader
// follows, the harness's page-file reader included, and the pieces they share.
//
// One bilevel page, stored as horizontal strips of lines behind a text header:
//
//   offset                     size                contents
//   0                          HeaderSize          the key text from offset 0, then spaces; the
//                                                  last 9 bytes are "pgbimage\n"
//   HeaderSize                 4 x strips          strip byte counts, 32-bit
//   HeaderSize + 4 x strips    4 x strips          strip offsets (absolute), 32-bit
//   after the tables           ...                 strip data, strip after strip
//
// HeaderSize is 2048 as written; readers accept 256 to 9012.
//
// Byte order: "HighByteFirst" decides it everywhere. When true, the 32-bit words of the lines,
// the table entries and the two-byte run counts of the strip coding are stored most
// significant byte first; when false (as this library writes), least significant byte first.
//
// Lines: "/BytesInLine" bytes, a multiple of 4 and at least ((ImageWidth + 31) / 32) x 4
// (the library writes exactly that): 32-bit words of 32 pixels each, the leftmost pixel in the
// most significant bit, 1 = black. Strips: "/BandHeight" lines each, the last strip the
// remaining lines; the number of strips is (ImageHeight - 1) / BandHeight + 1.
//
// Strip byte count: bit 0 set means run-coded (pgb_strip_coder.h), the coded length being the
// count with bit 0 cleared; bit 0 clear means raw, and the count is then exactly the strip's
// lines x BytesInLine; a count of 0 is a strip of white (all zero) lines. A coded strip must
// decode to exactly the strip's lines. The library writes strips run-coded, and raw when the
// coding does not pay.
//
// Header text: lines separated by "\n". The first line is "<<", then one line per key in the
// table order of Key below, then ">>". A key line is the key, one space and the value:
//   type          written                                  read
//   marker        "%s\n"                                   ignored
//   integer       "%s %d\n"                                decimal, as atol reads it
//   boolean       "%s %s\n", "true" or "false"             "TRUE" 1, "FALSE" 0 (any case), else 0
//   text          "%s (%s)\n", absent: one space           after the first "(" up to the last ")",
//                                                          "/(" and "/)" stand for "(" and ")";
//                                                          without "(" the whole value
//   number        "%s %f\n", absent: 0.000000              as atof reads it
//   integer list  key, " [ ", " %d" per element, " ] \n"   the elements between the first "["
//                                                          and the last "]", separated by spaces;
//                                                          missing elements are 0
// Reading: the text ends at its first 0 byte (the last byte of the block counts as 0); it is
// split at every "\n" or "\r" and parsing ends at the first empty piece (so "\r\n" ends it
// after the first line). Each line loses trailing white space and leading white space, is
// split at its first space into key and value, and the key is looked up without regard to
// case; unknown keys (such as the "pgbimage" line) are ignored. When "/HeaderSize" is larger
// than the bytes read and within 256 to 9012, the block is read again with that size.
//
// A header is valid when "/PageHeaderVersion" >= 5, "/HeaderSize" is 256 to 9012, "/MaxBand"
// > 0, "/Compressed" is -1 or 7, "/ImageWidth" and "/ImageHeight" > 0, "/BandHeight" > 0,
// "/BytesInLine" is as above, "/BytesInBand" = BandHeight x BytesInLine, and the strip tables
// lie within the file. Every strip's offset and byte count are checked against the file and
// the strip before the strip is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq::rasterkit::pgb {

inline constexpr uint32_t kHeaderSizeWritten = 2048;
inline constexpr uint32_t kHeaderSizeMin = 256;
inline constexpr uint32_t kHeaderSizeMax = 9012;
inline constexpr char kTrailer[] = "pgbimage\n";
inline constexpr size_t kTrailerBytes = sizeof kTrailer - 1;
inline constexpr int32_t kHeaderVersionWritten = 9;
inline constexpr int32_t kHeaderVersionMin = 5;
// Raw bytes per strip as the library writes them.
inline constexpr uint32_t kStripBytes = 131072;
// "/Compressed": run-coded strips, or none.
inline constexpr int32_t kCompressionCoded = 7;
inline constexpr int32_t kCompressionNone = -1;
// Default device and job texts of written files.
inline constexpr char kDeviceNameWritten[] = "VEREDIvur";
inline constexpr char kJobNameWritten[] = "QZXI No JobName";

enum KeyType : int { kMarker = 0, kInteger = 1, kBoolean = 2, kText = 3, kNumber = 4, kIntegerList = 5 };

// The key table in its order (the order of the written text).
enum Key : size_t {
    kOpenMarker,
    kPageHeaderVersion,
    kHeaderSize,
    kHighByteFirst,
    kBandHeight,
    kBytesInLine,
    kBytesInBand,
    kColorFactor,
    kTrimStart,
    kTrimEnd,
    kMaxBand,
    kCompressed,
    kDeviceSpecifier,
    kDeviceName,
    kXResolution,
    kYResolution,
    kPrintQuality,
    kImageNegate,
    kMarginNegate,
    kExposure,
    kXNegEnhance,
    kYNegEnhance,
    kMediaSelect,
    kMediaOffset,
    kMediaWidth,
    kFFFF,
    kLeftMargin,
    kRightMargin,
    kTopMargin,
    kBottomMargin,
    kImageWidth,
    kImageHeight,
    kDataWidth,
    kCutAfterPage,
    kPrePageFeed,
    kPostPageFeed,
    kNoCopies,
    kCtCopies,
    kQueueType,
    kJobNumber,
    kPageNumber,
    kJobName,
    kLocked,
    kMediaCenterPageWidth,
    kColorType,
    kColorBits,
    kColorValues,
    kColorName,
    kTrimThePage,
    kXResFrac,
    kYResFrac,
    kRunLength,
    kScreenDataCount,
    kPluginDecompression,
    kInsertSheet,
    kPaintNo,
    kMediaCenterPageLength,
    kMediaHeight,
    kCloseMarker,
    kKeyCount
};

struct PgbKey {
    KeyType type = kMarker;
    int count = 0;  // elements of a number or an integer list
    const char* name = nullptr;
    int32_t value = 0;             // integer, boolean (0 or 1)
    bool has_text = false;         // text: absent until set
    std::string text;
    std::vector<double> numbers;   // number: count elements
    std::vector<int32_t> list;     // integer list: count elements
};

// The key table with its values. A new table is the master: every value 0, false, absent
// or zeros; copies are deep.
class PgbKeyTable {
public:
    PgbKeyTable();

    const PgbKey& operator[](Key key) const { return keys_[key]; }
    int32_t integer(Key key) const { return keys_[key].value; }
    void set_integer(Key key, int32_t value) { keys_[key].value = value; }
    void set_text(Key key, std::string_view text);
    void set_list(Key key, const std::vector<int32_t>& values);

    // The entry of a key name without regard to case; null for an unknown name.
    PgbKey* find(std::string_view name);
    // Stores the value of one header line.
    void parse_line(std::string_view line);
    // Parses a header text up to its first 0 byte.
    void parse_text(const char* text);
    // The key text as written, from "<<" to ">>\n".
    std::string format() const;

private:
    std::vector<PgbKey> keys_;
};

// What a valid header says about the file's layout.
struct PgbLayout {
    uint32_t header_size = 0;
    bool high_byte_first = false;
    int32_t version = 0;
    int32_t compression = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytes_in_line = 0;
    uint32_t band_height = 0;
    uint32_t strips = 0;  // (height - 1) / band_height + 1

    uint32_t strip_lines(uint32_t strip) const;
    uint64_t tables_end() const { return header_size + 8 * uint64_t{strips}; }
};

// The layout of a parsed header; false when the header is not valid or its strip tables do
// not lie within the file's `file_size` bytes.
bool read_layout(const PgbKeyTable& keys, uint64_t file_size, PgbLayout* layout);

// One strip as its table entries place it.
struct PgbStrip {
    uint64_t offset = 0;
    uint32_t bytes = 0;  // coded or raw bytes to read; 0 for a white strip
    bool coded = false;
    uint32_t lines = 0;  // lines the strip holds
};

// Strip `index` of the layout from its byte count and offset; false when it does not lie
// within the file or a raw strip is not exactly its lines.
bool locate_strip(const PgbLayout& layout, uint32_t index, uint32_t byte_count, uint32_t offset, uint64_t file_size,
                  PgbStrip* strip);

// A 32-bit table entry in the file's byte order.
uint32_t table_word(const uint8_t* p, bool high_byte_first);

}  // namespace vq::rasterkit::pgb
