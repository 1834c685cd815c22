// The messages a plug-in writes to the RIP's pipe: a 20-byte little-endian head and an
// optional terminated text; only `length` bytes go out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vq::plugin {

inline constexpr uint32_t RIP_MESSAGE_VERSION = 3;
inline constexpr size_t RIP_MESSAGE_HEAD = 20;
inline constexpr size_t RIP_MESSAGE_TEXT = 256;
inline constexpr size_t RIP_MESSAGE_MAX = RIP_MESSAGE_HEAD + RIP_MESSAGE_TEXT;

// Message classes and the codes of class RIP_CLASS_JOB.
inline constexpr uint32_t RIP_CLASS_JOB = 0x100;
inline constexpr uint32_t RIP_CLASS_ERROR = 0x200;
inline constexpr uint32_t RIP_CLASS_PROGRESS = 0x400;
inline constexpr uint32_t RIP_PAGE_START = 1;
inline constexpr uint32_t RIP_IMAGE_SIZE = 2;
inline constexpr uint32_t RIP_RESOLUTION = 3;
inline constexpr uint32_t RIP_PAGE_ABORTED = 4;
inline constexpr uint32_t RIP_PAGE_DONE = 5;
inline constexpr uint32_t RIP_COLOUR = 6;
inline constexpr uint32_t RIP_PLUGIN = 7;
inline constexpr uint32_t RIP_JOB_START = 8;
inline constexpr uint32_t RIP_JOB_END = 9;
inline constexpr uint32_t RIP_ERROR = 1;
inline constexpr uint32_t RIP_IMAGING_PROGRESS = 1;

struct RipPipeMessage {
    uint32_t code;                  // class | code
    uint32_t length;                // 20, or 20 + text length + 1
    uint32_t version;
    uint32_t f1;
    uint32_t f2;
    char text[RIP_MESSAGE_TEXT];    // terminated; sent only when length says so
};

// A message of `messageClass` | `code`; a text that is null or empty is not sent, a
// longer one is cut to 255 characters.
RipPipeMessage MakeRipPipeMessage(uint32_t messageClass, uint32_t code, uint32_t f1, uint32_t f2,
                                  const char* text);
// Writes the message's bytes into `out` (RIP_MESSAGE_MAX bytes) field by field; the
// number of bytes to send.
size_t EncodeRipPipeMessage(const RipPipeMessage& message, uint8_t* out);
// Reads a message as received; false unless its length word matches the bytes and a
// text is terminated.
bool DecodeRipPipeMessage(const uint8_t* bytes, size_t size, RipPipeMessage* message);

}  // namespace vq::plugin
