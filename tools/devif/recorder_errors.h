// The recorder status tools' error texts: each 24-bit recorder result (a sense packed as
// 0xKKAAQQ, or a driver failure of class 0x10, 0x20 or 0x30) with its string id and text,
// searched from the first row; an unknown result reads "Unknown Error # 0x<result>".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vq::devif {

struct RecorderErrorText {
    uint32_t code;
    uint16_t string_id;
    const char* text;
};

// scsiprobe's 83 rows; enginereport's 81 (without 0x098083 and 0x098093).
std::span<const RecorderErrorText> scsiprobe_errors();
std::span<const RecorderErrorText> enginereport_errors();

// The row's text, or "Unknown Error # 0x%x" with the result.
std::string recorder_error_text(std::span<const RecorderErrorText> table, uint32_t result);

}  // namespace vq::devif
