// What the PostScript engine sends the interpreter module: packets read by the module's
// checked reader, and the engine's output cut into frames (the engine runs job code, so
// both see whatever a job makes of them). The first byte splits the input: packet, then
// output fed in pieces: two bytes give the packet's length (little-endian), the third the
// size of the pieces.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/cpsi/frame_cutter.h"
#include "adapters/cpsi/wire.h"

using namespace vq::cpsi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const size_t split = std::min<size_t>(size - 3, data[0] | static_cast<size_t>(data[1]) << 8);
    const size_t step = static_cast<size_t>(data[2]) + 1;
    const uint8_t* packet = data + 3;
    if (const auto message = ReadHelperMessage(packet, split)) {
        // What was accepted lies within the packet and re-encodes to the same bytes.
        if (message->text.size() + message->category.size() > split)
            __builtin_trap();
        if (message->type == MessageType::kColorants &&
            EncodeMessage(message->type, message->sequence, EncodeColorants(message->colorants)) !=
                std::string(reinterpret_cast<const char*>(packet), split))
            __builtin_trap();
        if (message->type == MessageType::kOutput &&
            EncodeMessage(message->type, message->sequence, message->text) !=
                std::string(reinterpret_cast<const char*>(packet), split))
            __builtin_trap();
    }
    size_t text = 0;
    size_t frames = 0;
    FrameCutter cutter([&](std::string_view t) { text += t.size(); },
                       [&](char, std::string_view body, bool) {
                           if (body.size() > FrameCutter::kMaxFrame)
                               __builtin_trap();
                           ++frames;
                       });
    const std::string_view output(reinterpret_cast<const char*>(packet + split), size - 3 - split);
    for (size_t at = 0; at < output.size(); at += step)
        cutter.Feed(output.substr(at, step));
    cutter.Flush();
    if (text > output.size())
        __builtin_trap();
    return 0;
}
