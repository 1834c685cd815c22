// The primitives of the remote-call wire: big-endian integers, IEEE reals and texts in
// modified UTF-8 behind a byte count, as a Java DataOutput writes them and a DataInput
// reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"

namespace vq::platform::rpc {

// The bytes a text takes in modified UTF-8: U+0000 as C0 80, every UTF-16 code unit on its
// own (a character above U+FFFF is two 3-byte surrogates).
size_t modified_utf8_length(std::u16string_view text);
void append_modified_utf8(std::vector<uint8_t>& out, std::u16string_view text);
// False for bytes a DataInput would refuse (a lead byte 10xxxxxx or 1111xxxx, a
// continuation byte that is not 10xxxxxx, a sequence cut short).
bool decode_modified_utf8(const uint8_t* bytes, size_t length, std::u16string* text);

// Appends to a buffer whose capacity grows by whole steps of 1024 bytes.
class DataWriter {
public:
    explicit DataWriter(std::vector<uint8_t>& out) : out_(out) {}

    void write_u8(uint8_t value);
    void write_i16(int16_t value);
    void write_i32(int32_t value);
    void write_i64(int64_t value);
    void write_f32(float value);
    void write_f64(double value);
    void write_bytes(const uint8_t* bytes, size_t length);
    // A 16-bit count and the text: E_INVALIDARG when it encodes to more than 65535 bytes.
    HRESULT write_utf(std::u16string_view text);
    HRESULT write_utf(std::string_view ansi);
    // A 32-bit count and the text, for texts too long for write_utf.
    HRESULT write_long_utf(std::u16string_view text);

private:
    void reserve_more(size_t count);

    std::vector<uint8_t>& out_;
};

// Reads from a fixed buffer. Reading past the end yields zeros for the missing bytes and
// leaves the position at the end, so a frame cut short reads as if zero-filled.
class DataReader {
public:
    DataReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    uint8_t read_u8();
    int16_t read_i16();
    uint16_t read_u16();
    int32_t read_i32();
    int64_t read_i64();
    float read_f32();
    double read_f64();
    void read_bytes(uint8_t* out, size_t count);
    // A 16-bit count and a text in modified UTF-8; false when the bytes are malformed.
    bool read_utf(std::u16string* text);
    bool read_utf(std::string* ansi);
    // A 32-bit count and the text; false for a negative count or malformed bytes.
    bool read_long_utf(std::u16string* text);

    size_t position() const { return position_; }
    size_t remaining() const { return length_ - position_; }

private:
    bool read_utf_bytes(size_t count, std::u16string* text);

    const uint8_t* data_;
    size_t length_;
    size_t position_ = 0;
};

}  // namespace vq::platform::rpc
