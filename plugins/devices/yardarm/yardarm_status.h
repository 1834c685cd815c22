// The F9000's status page (mode page 0x27, its first 36 bytes) and what it answers: 0 to go
// on, else the class-0 code of the first condition or fault that stops the page.
#pragma once

#include <cstdint>
#include <span>

namespace vq::yardarm {

inline constexpr size_t RECORDER_STATUS_SIZE = 36;
inline constexpr uint8_t RECORDER_STATUS_LENGTH = 34;
inline constexpr uint32_t ERR_MODE_SENSE = 0x100005;

enum RecorderError : uint32_t {
    ERR_CONTAMINATION_CHECK = 368,
    ERR_OVER_TEMP = 371,
    ERR_CHAD_TRAY = 373,
    ERR_ENGINE_HALT = 374,
    ERR_SHUTDOWN = 375,
    ERR_TRANSPORT = 376,
    ERR_PROCESSOR = 377,
    ERR_OPTICS = 378,
    ERR_TRAVERSE = 379,
    ERR_SPINNER = 380,
    ERR_IN_PATH = 381,
    ERR_OUT_PATH = 382,
    ERR_ENVIRONMENT = 383,
    ERR_EXPOSURE_LOW = 1025,
    ERR_EXPOSURE_HIGH = 1026,
    ERR_GET_AHEAD = 1028,
};

// `status` is the page as read (at least RECORDER_STATUS_SIZE bytes count; a shorter one is
// read as zeros past its end). `typeName` the selected device type's name, may be null.
uint32_t CheckRecorderStatus(std::span<const uint8_t> status, const char* typeName);

// The recorder's queued jobs: byte 16 of inquiry page 0xE7.
inline constexpr uint32_t JOB_STATUS_REQUEST = 73;
inline constexpr size_t JOB_COUNT_BYTE = 16;

}  // namespace vq::yardarm
