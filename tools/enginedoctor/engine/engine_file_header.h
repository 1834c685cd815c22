// ENGINE_FILE_HEADER: the 512 bytes before the image in engine firmware and saved
// system-data files. Lengths and offsets are big-endian; texts keep their bytes as stored.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vq::enginedoctor {

inline constexpr size_t ENGINE_FILE_HEADER_SIZE = 512;
inline constexpr size_t ENGINE_HEADER_USED = 81;  // what a download reads of it
inline constexpr uint32_t ENGINE_IMAGE_MAX = 0xFFFFFF;

struct ENGINE_FILE_HEADER {
    uint32_t image_length = 0;  // 3 bytes
    uint8_t image_xor = 0;
    std::array<char, 8> version{};
    std::array<char, 32> explanation{};
    uint8_t buffer_id = 0;
    uint32_t buffer_offset = 0;  // 3 bytes
    std::array<uint8_t, 3> marker{0x00, 0x10, 0x00};
    std::array<char, 8> vendor{};
    std::array<char, 16> product{};
    std::array<char, 5> protect_code{};
};

// A text into a field, space-padded (cut at the field's size).
template <size_t N>
void set_header_text(std::array<char, N>& field, std::string_view text)
{
    for (size_t i = 0; i < N; ++i)
        field[i] = i < text.size() ? text[i] : ' ';
}

// The XOR of every byte.
uint8_t xor_bytes(std::span<const uint8_t> data);
std::array<uint8_t, ENGINE_FILE_HEADER_SIZE> write_engine_header(const ENGINE_FILE_HEADER& header);
// From the first ENGINE_HEADER_USED bytes (or more); false when fewer came.
bool read_engine_header(std::span<const uint8_t> bytes, ENGINE_FILE_HEADER* header);

// A whole engine file checked before any of it goes to an engine: its header, the length
// the header gives against the file's and the image's XOR. False with the log line why.
bool check_engine_file(std::span<const uint8_t> file, ENGINE_FILE_HEADER* header, std::string* why);

}  // namespace vq::enginedoctor
