// The page store's own strip encoders for the TIFF writer: CCITT Group 4 for rows of
// 65,536 bits and more (narrower rows go through the compression library's coder) and
// PackBits (TIFF compression 32773). Both take one row of bytes at a time (1-bit rows most
// significant bit first, 1 = black) and hand their output to a write function with the
// signature of the output file's write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vq::sheetbank {

// data, item size, item count, file → the item count written, anything else a failure.
using StripWriteFn = size_t (*)(const void* data, size_t size, size_t count, void* file);

inline constexpr size_t G4_BUFFER_SIZE = 4096;

class WideG4Encoder {
public:
    // rowBits: pixels per row rounded up to a multiple of 8. Null when memory runs out.
    static std::unique_ptr<WideG4Encoder> create(size_t bufferSize, uint32_t pixelsPerRow, uint32_t rowBits,
                                                 StripWriteFn write, void* file);
    // Codes `rows` rows of rowBits / 8 bytes each: 0, or -1 when a write failed.
    int encode(uint32_t rows, const uint8_t* data);
    // Ends the strip with EOFB and writes what is buffered: 0, or -1 when that write failed.
    int close();

private:
    WideG4Encoder() = default;
    void put(uint32_t code, int length);
    void put_run(uint32_t run, bool black);
    bool encode_row(const uint8_t* row);
    bool drain();

    uint32_t bytesPerRow_ = 0;
    uint32_t pixelsPerRow_ = 0;
    uint32_t pending_ = 0;  // the output byte being filled
    int freeBits_ = 8;
    std::vector<uint8_t> reference_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
    void* file_ = nullptr;
    StripWriteFn write_ = nullptr;
};

class PackBitsEncoder {
public:
    static std::unique_ptr<PackBitsEncoder> create(uint32_t rowBytes, StripWriteFn write, void* file);
    // Codes one row and writes it at once: 0, or -1 when the write failed.
    int encode(const uint8_t* row);
    // Writes the strip's closing byte 0x80: 0, or -1 when that write failed.
    int close();

    // The PackBits coding of n bytes into out (room for n + (n + 127) / 128 bytes).
    static size_t pack(const uint8_t* in, size_t n, uint8_t* out);

private:
    PackBitsEncoder() = default;
    std::vector<uint8_t> buffer_;
    uint32_t rowBytes_ = 0;
    void* file_ = nullptr;
    StripWriteFn write_ = nullptr;
};

}  // namespace vq::sheetbank
