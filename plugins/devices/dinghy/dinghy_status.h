// The recorder's scanner status (the 25-byte record of mode page 0x27) and what it answers:
// 0 to go on, else the class-0 code of the first condition that stops the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vq::dinghy {

inline constexpr size_t SCANNER_STATUS_SIZE = 25;
inline constexpr uint8_t SCANNER_STATUS_LENGTH = 25;

// Beside yardarm's exposure range and get-ahead codes (yardarm_status.h).
enum DinghyError : uint32_t {
    ERR_SLOT_A = 256,
    ERR_NOT_LOADED = 257,
    ERR_CASSETTE_INVALID = 260,
    ERR_SUPPLY_UNKNOWN = 263,
    ERR_LEFT_PANEL = 272,
    ERR_DOWNLOAD_ACTIVE = 283,
    ERR_MEDIA_STATUS = 0x200,
    ERR_TRAVERSE = 0x110,
    ERR_PAGE_SHORT = 1027,
    ERR_TAKEUP_INVALID = 1029,
    ERR_TAKEUP_NOT_SELECTED = 1030,
};

// `status` is the record as GetScannerStatus fills it (bytes past its end read as zero);
// `typeName` the selected device type's name (may be null: none of the four).
uint32_t CheckScannerStatus(std::span<const uint8_t> status, const char* typeName);

}  // namespace vq::dinghy
