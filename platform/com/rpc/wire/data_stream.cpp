/*
 * Turns numbers and texts into big-endian wire bytes and back. On the writing side, multi-byte
 * integers and raw bytes pass through write_bytes, and reals go out as the integers that share
 * their bits. On the reading side, every read ends in read_bytes, which fills in zeros past the
 * end, so numeric reads never report failure. Only texts can fail: when too long to write, or when
 * malformed or wrongly counted on reading. Reads must follow the order and widths of the writes,
 * because nothing in the bytes marks their type.
 */
#include "platform/com/rpc/wire/data_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/com/bstr.h"

namespace vq::platform::rpc {

namespace {

constexpr size_t kMaxShortText = 0xFFFF;
constexpr size_t kGrowStep = 1024;

}  // namespace

// Must follow the same ranges as append_modified_utf8, since the writers send this number as the
// count ahead of the text. U+0000 falls to the two-byte case.
size_t modified_utf8_length(std::u16string_view text)
{
    size_t length = 0;
    for (char16_t unit : text)
        length += (unit != 0 && unit < 0x80) ? 1 : unit < 0x800 ? 2 : 3;
    return length;
}

void append_modified_utf8(std::vector<uint8_t>& out, std::u16string_view text)
{
    for (char16_t unit : text) {
        if (unit != 0 && unit < 0x80) {
            out.push_back(static_cast<uint8_t>(unit));
        } else if (unit < 0x800) {
            // The upper bits go in the lead byte and the low six in the next: U+00E9 becomes C3
            // A9.
            out.push_back(static_cast<uint8_t>(0xC0 | (unit >> 6)));
            out.push_back(static_cast<uint8_t>(0x80 | (unit & 0x3F)));
        } else {
            // Four, six and six bits: U+20AC becomes E2 82 AC. Surrogates take this branch one by
            // one.
            out.push_back(static_cast<uint8_t>(0xE0 | (unit >> 12)));
            out.push_back(static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F)));
            out.push_back(static_cast<uint8_t>(0x80 | (unit & 0x3F)));
        }
    }
}

// On failure, text keeps the units decoded before the bad byte, so callers must go by the result.
// A plain zero byte is accepted as U+0000, just like C0 80.
bool decode_modified_utf8(const uint8_t* bytes, size_t length, std::u16string* text)
{
    text->clear();
    // Each unit takes at least one byte, so the byte count is enough room.
    text->reserve(length);
    size_t i = 0;
    while (i < length) {
        uint8_t b = bytes[i];
        if (b < 0x80) {
            text->push_back(b);
            ++i;
        } else if ((b & 0xE0) == 0xC0) {
            // The length is tested first, so a sequence cut short is refused without reading
            // beyond the buffer.
            if (i + 1 >= length || (bytes[i + 1] & 0xC0) != 0x80)
                return false;
            text->push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (bytes[i + 1] & 0x3F)));
            i += 2;
        } else if ((b & 0xF0) == 0xE0) {
            if (i + 2 >= length || (bytes[i + 1] & 0xC0) != 0x80 || (bytes[i + 2] & 0xC0) != 0x80)
                return false;
            text->push_back(
                static_cast<char16_t>(((b & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F)));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

void DataWriter::reserve_more(size_t count)
{
    size_t needed = out_.size() + count;
    // Rounds up to the next whole step: 1000 bytes held plus 30 more need 1030, so 2048 are
    // reserved. A need of exactly 1024 also reserves 2048.
    if (needed > out_.capacity())
        out_.reserve((needed / kGrowStep + 1) * kGrowStep);
}

void DataWriter::write_u8(uint8_t value)
{
    reserve_more(1);
    out_.push_back(value);
}

void DataWriter::write_i16(int16_t value)
{
    // Shifting the unsigned form gives the two's complement bytes on any host: -2 goes out as FF
    // FE.
    auto u = static_cast<uint16_t>(value);
    uint8_t bytes[2] = {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
    write_bytes(bytes, 2);
}

void DataWriter::write_i32(int32_t value)
{
    auto u = static_cast<uint32_t>(value);
    uint8_t bytes[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 8),
                        static_cast<uint8_t>(u)};
    write_bytes(bytes, 4);
}

void DataWriter::write_i64(int64_t value)
{
    auto u = static_cast<uint64_t>(value);
    // The high half goes first, which keeps all eight bytes big-endian.
    write_i32(static_cast<int32_t>(u >> 32));
    write_i32(static_cast<int32_t>(u & 0xFFFFFFFFu));
}

void DataWriter::write_f32(float value)
{
    // Copies the bit pattern rather than converting the number, so -0.0 keeps its sign.
    write_i32(std::bit_cast<int32_t>(value));
}

void DataWriter::write_f64(double value)
{
    write_i64(std::bit_cast<int64_t>(value));
}

void DataWriter::write_bytes(const uint8_t* bytes, size_t length)
{
    if (length == 0)
        return;
    reserve_more(length);
    out_.insert(out_.end(), bytes, bytes + length);
}

HRESULT DataWriter::write_utf(std::u16string_view text)
{
    size_t length = modified_utf8_length(text);
    // Checked before anything is appended, so a refused text leaves the buffer unchanged. The
    // limit is on encoded bytes: 21845 three-byte units just fit, one more does not.
    if (length > kMaxShortText)
        return E_INVALIDARG;
    reserve_more(2 + length);
    out_.push_back(static_cast<uint8_t>(length >> 8));
    out_.push_back(static_cast<uint8_t>(length));
    append_modified_utf8(out_, text);
    return S_OK;
}

HRESULT DataWriter::write_utf(std::string_view ansi)
{
    return write_utf(ansi_to_wide(ansi));
}

HRESULT DataWriter::write_long_utf(std::u16string_view text)
{
    size_t length = modified_utf8_length(text);
    // The count travels as a signed 32-bit number, and read_long_utf refuses negative ones.
    if (length > 0x7FFFFFFF)
        return E_INVALIDARG;
    reserve_more(4 + length);
    write_i32(static_cast<int32_t>(length));
    append_modified_utf8(out_, text);
    return S_OK;
}

void DataReader::read_bytes(uint8_t* out, size_t count)
{
    size_t available = std::min(count, remaining());
    if (available)
        std::memcpy(out, data_ + position_, available);
    if (available < count)
        std::memset(out + available, 0, count - available);
    // Moves only over bytes that exist, so position_ never passes length_ and remaining() cannot
    // wrap around.
    position_ += available;
}

uint8_t DataReader::read_u8()
{
    uint8_t b = 0;
    read_bytes(&b, 1);
    return b;
}

uint16_t DataReader::read_u16()
{
    uint8_t b[2];
    read_bytes(b, 2);
    // With a single byte 12 left, the missing one reads as zero and the result is 0x1200.
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

int16_t DataReader::read_i16()
{
    return static_cast<int16_t>(read_u16());
}

int32_t DataReader::read_i32()
{
    uint8_t b[4];
    read_bytes(b, 4);
    // The bytes are widened to unsigned before shifting, as a top byte of 80 or more would not fit
    // a signed int.
    return static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

int64_t DataReader::read_i64()
{
    uint64_t high = static_cast<uint32_t>(read_i32());
    // Going through uint32_t stops a low half with its top bit set from being sign-extended over
    // the high half. The two reads are separate statements because their order matters.
    uint64_t low = static_cast<uint32_t>(read_i32());
    return static_cast<int64_t>((high << 32) | low);
}

float DataReader::read_f32()
{
    return std::bit_cast<float>(read_i32());
}

double DataReader::read_f64()
{
    return std::bit_cast<double>(read_i64());
}

bool DataReader::read_utf_bytes(size_t count, std::u16string* text)
{
    // Bytes beyond the end read as zeros: each is a U+0000 to a DataInput too.
    std::vector<uint8_t> bytes(count);
    // The bytes are consumed before decoding, so after malformed text the position is already past
    // it.
    read_bytes(bytes.data(), count);
    return decode_modified_utf8(bytes.data(), count, text);
}

bool DataReader::read_utf(std::u16string* text)
{
    // A cut-off text may still succeed: count 5 with three ASCII bytes left gives those and two
    // U+0000. If the cut splits a character, the zero is no continuation byte and decoding fails.
    return read_utf_bytes(read_u16(), text);
}

bool DataReader::read_utf(std::string* ansi)
{
    std::u16string text;
    // On failure the caller's string is left untouched.
    if (!read_utf(&text))
        return false;
    *ansi = wide_to_ansi(text);
    return true;
}

bool DataReader::read_long_utf(std::u16string* text)
{
    int32_t count = read_i32();
    // A count beyond the frame cannot be honest; it would only make us allocate.
    if (count < 0 || static_cast<size_t>(count) > remaining())
        return false;
    // The count fits in what remains, so unlike read_utf this never pads a text with zeros.
    return read_utf_bytes(static_cast<size_t>(count), text);
}

}  // namespace vq::platform::rpc
