/*
 * Turns the header of an engine file into bytes and back, and checks a whole file against its
 * header. Writing and reading use the same fixed offsets, so a change to one must be made in the
 * other or saved files will no longer load. The check reads the header, compares lengths and only
 * then computes the XOR over the image.
 */
#include "tools/enginedoctor/engine/engine_file_header.h"

#include <algorithm>
#include <cstdio>

namespace vq::enginedoctor {

namespace {

// Only the low 24 bits are stored: 0x012345 becomes 01 23 45. Larger values lose their top byte.
void put24(uint8_t* at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v >> 16);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v);
}

uint32_t get24(const uint8_t* at)
{
    return (uint32_t(at[0]) << 16) | (uint32_t(at[1]) << 8) | at[2];
}

// The width comes from the field's own type, so the caller must leave N bytes free at the offset.
template <size_t N>
void put_field(uint8_t* at, const std::array<char, N>& field)
{
    std::copy(field.begin(), field.end(), at);
}

template <size_t N>
void get_field(const uint8_t* at, std::array<char, N>* field)
{
    std::copy(at, at + N, field->begin());
}

}  // namespace

uint8_t xor_bytes(std::span<const uint8_t> data)
{
    // Starting from 0 makes the result for an empty range 0.
    uint8_t x = 0;
    for (uint8_t b : data)
        x ^= b;
    return x;
}

std::array<uint8_t, ENGINE_FILE_HEADER_SIZE> write_engine_header(const ENGINE_FILE_HEADER& h)
{
    // The block starts zeroed and the last field ends at byte 81, so bytes 81 to 511 are written
    // as zeros.
    std::array<uint8_t, ENGINE_FILE_HEADER_SIZE> out{};
    put24(&out[0], h.image_length);
    out[3] = h.image_xor;
    put_field(&out[4], h.version);
    put_field(&out[12], h.explanation);
    out[44] = 0;
    out[45] = h.buffer_id;
    put24(&out[46], h.buffer_offset);
    std::copy(h.marker.begin(), h.marker.end(), &out[49]);
    put_field(&out[52], h.vendor);
    put_field(&out[60], h.product);
    put_field(&out[76], h.protect_code);
    return out;
}

bool read_engine_header(std::span<const uint8_t> bytes, ENGINE_FILE_HEADER* h)
{
    // A short input returns before the header is touched, so it keeps its earlier contents.
    if (bytes.size() < ENGINE_HEADER_USED)
        return false;
    const uint8_t* b = bytes.data();
    h->image_length = get24(b);
    h->image_xor = b[3];
    get_field(b + 4, &h->version);
    get_field(b + 12, &h->explanation);
    h->buffer_id = b[45];
    h->buffer_offset = get24(b + 46);
    std::copy(b + 49, b + 52, h->marker.begin());
    get_field(b + 52, &h->vendor);
    get_field(b + 60, &h->product);
    get_field(b + 76, &h->protect_code);
    return true;
}

bool check_engine_file(std::span<const uint8_t> file, ENGINE_FILE_HEADER* header, std::string* why)
{
    char line[128];
    if (!read_engine_header(file, header)) {
        *why = "Mismatch reading image header!\n";
        return false;
    }
    // The size is tested before subtracting because the unsigned result would wrap for a file
    // shorter than the header. The message subtracts in signed numbers instead, so a file of 100
    // bytes is reported as File(-412).
    const size_t image = file.size() < ENGINE_FILE_HEADER_SIZE ? 0 : file.size() - ENGINE_FILE_HEADER_SIZE;
    if (file.size() < ENGINE_FILE_HEADER_SIZE || image != header->image_length) {
        std::snprintf(line, sizeof line, "Image lengths don't match; File(%lld) Header(%d)",
                      static_cast<long long>(file.size()) - static_cast<long long>(ENGINE_FILE_HEADER_SIZE),
                      static_cast<int>(header->image_length));
        *why = line;
        return false;
    }
    const uint8_t x = xor_bytes(file.subspan(ENGINE_FILE_HEADER_SIZE));
    if (x != header->image_xor) {
        std::snprintf(line, sizeof line, "Image checksum doesn't match; File(0x%02x) Header(0x%02x)", x,
                      header->image_xor);
        *why = line;
        return false;
    }
    return true;
}

}  // namespace vq::enginedoctor
