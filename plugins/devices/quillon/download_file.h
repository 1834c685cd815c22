// The quillon 630's download file "QUILLON630.DLD": pauses and records of hex digit pairs,
// read and checked whole before anything of it is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vq::quillon {

inline constexpr const char* DOWNLOAD_FILE_NAME = "QUILLON630.DLD";
// The card takes at most 252 bytes in one engine command.
inline constexpr size_t MAX_RECORD_BYTES = 252;

// A pause of whole seconds, or a record of bytes.
struct DownloadLine {
    int32_t pauseSeconds = 0;
    std::vector<uint8_t> record;
};

// Reads a download file whole. A "WAIT:" line pauses (0 and 1 count as 2 seconds; a
// negative number ends the file); any other line is a record of hex digit pairs of either
// case. False with "line N: ..." when a line is not a number after "WAIT:", or a record has
// a character that is no hex digit, an odd number of digits or more than 252 bytes: a file
// the recorder would get only in part is not sent at all.
bool ParseDownloadFile(std::string_view text, std::vector<DownloadLine>* lines, std::string* error);

// The engine command that sends a record: 10, its byte count, 4, its bytes.
std::vector<uint8_t> DownloadRecordCommand(std::span<const uint8_t> record);

}  // namespace vq::quillon
