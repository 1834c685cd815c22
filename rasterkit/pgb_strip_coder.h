// The run coding of PGB strips (the file contract is in pgb_format.h). Plain functions over
// caller buffers, shared by the image-file class and the harness's page-file reader.
//
// A coded strip is the byte 7, codes, the byte 255, and one byte 163 when that makes the
// coded length odd (every coded strip is even in length). Before coding the strip is made
// differential: from the last line back to the second, each line is XORed with the line
// above it; decoding XORs each line from the second on with the decoded line above it.
// Codes, each a byte c and its operands:
//   0..37     c + 3 zero bytes, then 1 literal byte
//   38..75    c - 35 zero bytes, then 2 literal bytes
//   76..113   c - 73 zero bytes, then 3 literal bytes
//   114..151  c - 111 bytes 0xFF, then 1 literal byte
//   152..200  c - 151 bytes in sparse form: per group of 8 bytes (the last may be shorter) a
//             mask byte, then one literal byte per set bit, least significant bit first;
//             bytes whose bit is clear are 0
//   201..250  c - 200 literal bytes
//   251 n     n zero bytes            252 n n   n zero bytes (two-byte count)
//   253 n     n bytes 0xFF            254 n n   n bytes 0xFF (two-byte count)
//   255       end of strip
// The two-byte counts are high byte first when the file's "HighByteFirst" is true, else low
// byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vq::rasterkit::pgb {

inline constexpr uint8_t kStripStart = 7;
inline constexpr uint8_t kStripEnd = 255;
inline constexpr uint8_t kStripPad = 163;

// Why a strip did not decode. 1 to 3 are the reasons every reader knows; a strip that ends
// before its end byte, or decodes to more bytes than the buffer holds, is refused as well.
enum StripError : int {
    kStripDecoded = 0,
    kStripBadStart = 1,     // the first byte is not 7
    kStripMissingPad = 2,   // odd up to the end byte and no 163 after it
    kStripPartialLine = 3,  // the decoded length is not a whole number of lines
    kStripTruncated = 4,    // the data ends inside a code or before the end byte
    kStripOverflow = 5,     // more bytes than the buffer holds
};

struct StripDecoded {
    int error = kStripDecoded;
    size_t lines = 0;     // lines decoded
    size_t consumed = 0;  // coded bytes used, the pad byte included
};

// The coder's output budget for a strip descriptor of strip_bytes raw bytes:
// (2 x strip_bytes - 20) / 3 - 1, and 0 when that is not positive.
size_t strip_coder_budget(size_t strip_bytes);

// Codes `lines` lines of `bytes_per_line` bytes into `out`. The coded length (even, at most
// `budget`), or 0 when the coding would not fit the budget: the strip is then stored raw.
// The strip is left as it was in either case.
size_t encode_strip(uint8_t* strip, size_t lines, size_t bytes_per_line, uint8_t* out, size_t budget,
                    bool high_byte_first);

// Decodes the coded strip of `length` bytes into at most `capacity` bytes of `out` and undoes
// the differential form. Nothing is read beyond `length` or written beyond `capacity`.
StripDecoded decode_strip(const uint8_t* coded, size_t length, uint8_t* out, size_t capacity, size_t bytes_per_line,
                          bool high_byte_first);

}  // namespace vq::rasterkit::pgb
