// The client's reading of what a server sends: a reply arriving in pieces with empty reads
// between them, into a buffer of the caller's or the client's own; and the "servers" file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "shell/netsvc/rezedi/zqn_client.h"

using namespace vq;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the caller's buffer (0: none, else 1 to 255 bytes, exactly allocated so
    // that a write past it shows); second: how the bytes are cut.
    const size_t bufferSize = data[0];
    uint32_t split = 0x9E3779B9u ^ data[1];
    const uint8_t* bytes = data + 2;
    const size_t count = size - 2;

    size_t at = 0;
    auto receive = [&](void* into, size_t room) -> ssize_t {
        split ^= split << 13;
        split ^= split >> 17;
        split ^= split << 5;
        if (split % 7 == 0 || at == count)
            return split % 31 == 0 ? -1 : 0;
        size_t n = std::min({room, count - at, static_cast<size_t>(1 + split % 61)});
        std::memcpy(into, bytes + at, n);
        at += n;
        return static_cast<ssize_t>(n);
    };
    std::unique_ptr<char[]> buffer(bufferSize ? new char[bufferSize] : nullptr);
    auto reply = rezedi::ReceiveReply(receive, buffer.get(), static_cast<int32_t>(bufferSize));
    if (reply.error != rezedi::kErrNone && (reply.length != 0 || !reply.owned.empty() || reply.status != -1))
        __builtin_trap();
    if (reply.error == rezedi::kErrNone) {
        if (reply.length < 0 || reply.length > rezedi::kLargestReply)
            __builtin_trap();
        if (reply.length > 0 && reply.length != reply.total - 24)
            __builtin_trap();
        if (buffer && static_cast<size_t>(reply.length) > bufferSize)
            __builtin_trap();
        if (!buffer && reply.length > 0 &&
            (reply.owned.size() != static_cast<size_t>(reply.length) + 2 || reply.owned[size_t(reply.length)] ||
             reply.owned[size_t(reply.length) + 1]))
            __builtin_trap();
    }

    // The same bytes as a "servers" file.
    FILE* file = ::fmemopen(const_cast<uint8_t*>(bytes), count ? count : 1, "r");
    if (!file)
        return 0;
    rezedi::ServersFile servers(file);
    rezedi::ServersLine line;
    for (int lines = 0; servers.Next(line); ++lines)
        if (line.host.size() > 199 || line.service.size() > 199 || lines > 100000)
            __builtin_trap();
    return 0;
}
