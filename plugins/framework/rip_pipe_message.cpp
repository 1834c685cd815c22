/*
 * Converts between RipPipeMessage and the bytes on the pipe. MakeRipPipeMessage fills the struct
 * and works out its length, EncodeRipPipeMessage lays it out as five 32-bit words followed by the
 * text, and DecodeRipPipeMessage reverses that and checks it. Words are moved byte by byte, so the
 * layout depends neither on the host's byte order nor on struct padding.
 */
#include "plugins/framework/rip_pipe_message.h"

#include <cstring>

namespace vq::plugin {

namespace {

// Lowest byte first: 0x00000105 goes out as 05 01 00 00.
void Put32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t Get32(const uint8_t* in)
{
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

RipPipeMessage MakeRipPipeMessage(uint32_t messageClass, uint32_t code, uint32_t f1, uint32_t f2, const char* text)
{
    RipPipeMessage message{};
    // The classes use bits above the codes, so both survive the OR: 0x100 | 5 gives 0x105.
    message.code = messageClass | code;
    message.version = RIP_MESSAGE_VERSION;
    message.f1 = f1;
    message.f2 = f2;
    message.length = RIP_MESSAGE_HEAD;
    if (text && *text) {
        // At most 255 characters are copied into the zeroed array, so a terminator always remains.
        // "Hi" gives a length of 20 + 2 + 1 = 23; the longest text gives 276, exactly
        // RIP_MESSAGE_MAX.
        const size_t n = strnlen(text, RIP_MESSAGE_TEXT - 1);
        std::memcpy(message.text, text, n);
        message.length = static_cast<uint32_t>(RIP_MESSAGE_HEAD + n + 1);
    }
    return message;
}

size_t EncodeRipPipeMessage(const RipPipeMessage& message, uint8_t* out)
{
    // Forces the length into 20 to 276 so the copy below stays inside both buffers; the length
    // word carries this value, not the one in the struct.
    const size_t length = message.length < RIP_MESSAGE_HEAD ? RIP_MESSAGE_HEAD
                          : message.length > RIP_MESSAGE_MAX ? RIP_MESSAGE_MAX
                                                             : message.length;
    Put32(out, message.code);
    Put32(out + 4, static_cast<uint32_t>(length));
    Put32(out + 8, message.version);
    Put32(out + 12, message.f1);
    Put32(out + 16, message.f2);
    if (length > RIP_MESSAGE_HEAD) {
        const size_t text = length - RIP_MESSAGE_HEAD;
        // The last byte is written as zero rather than copied, so the text goes out terminated
        // whatever the struct holds.
        std::memcpy(out + RIP_MESSAGE_HEAD, message.text, text - 1);
        out[length - 1] = 0;
    }
    return length;
}

bool DecodeRipPipeMessage(const uint8_t* bytes, size_t size, RipPipeMessage* message)
{
    // The upper bound also keeps the text copy below within message->text.
    if (size < RIP_MESSAGE_HEAD || size > RIP_MESSAGE_MAX)
        return false;
    *message = RipPipeMessage{};
    message->code = Get32(bytes);
    message->length = Get32(bytes + 4);
    message->version = Get32(bytes + 8);
    message->f1 = Get32(bytes + 12);
    message->f2 = Get32(bytes + 16);
    // A refusal from here on leaves the head fields filled in, so `message` counts only when the
    // result is true.
    if (message->length != size)
        return false;
    if (size > RIP_MESSAGE_HEAD) {
        const size_t text = size - RIP_MESSAGE_HEAD;
        if (bytes[size - 1] != 0)
            return false;
        std::memcpy(message->text, bytes + RIP_MESSAGE_HEAD, text);
    }
    return true;
}

}  // namespace vq::plugin
