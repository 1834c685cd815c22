// rippipe: a stand-in for the RIP's end of a plug-in's pipe, for tests. It serves the
// pipe NAME (message mode), says "listening" once the pipe exists, then prints every
// message it receives on one line, decoded and as its bytes in hex, until COUNT
// messages have come or SECONDS have passed without one.
//
//   rippipe NAME [COUNT] [SECONDS]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/pipe.h"
#include "platform/system_error.h"
#include "plugins/framework/rip_pipe_message.h"

namespace {

using vq::plugin::RipPipeMessage;

void PrintMessage(const uint8_t* bytes, uint32_t size)
{
    std::string hex;
    char two[3];
    for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    RipPipeMessage message;
    if (!vq::plugin::DecodeRipPipeMessage(bytes, size, &message)) {
        std::printf("bad bytes=%u hex=%s\n", size, hex.c_str());
    } else {
        std::printf("code=0x%03x length=%u version=%u f1=%u f2=%u text=\"%s\" bytes=%u hex=%s\n", message.code,
                    message.length, message.version, message.f1, message.f2, message.text, size, hex.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: rippipe NAME [COUNT] [SECONDS]\n");
        return 2;
    }
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : -1;
    const long seconds = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 10;
    const uint32_t timeout = static_cast<uint32_t>(seconds > 0 ? seconds * 1000 : 10000);

    uint32_t error = 0;
    auto server = vq::platform::PipeServer::create(argv[1], vq::platform::PipeMode::Message, &error);
    if (!server) {
        std::fprintf(stderr, "rippipe: cannot serve %s (error %u)\n", argv[1], error);
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);

    // The plug-in closes the pipe after a page abort or the job's end and opens it
    // again for the next page: serve one client after another.
    long received = 0;
    while (count < 0 || received < count) {
        auto connection = server->accept(timeout, &error);
        if (!connection)
            break;
        uint8_t bytes[vq::plugin::RIP_MESSAGE_MAX + 64];
        for (;;) {
            uint32_t size = 0;
            error = connection->read(bytes, sizeof bytes, &size, timeout);
            if (error == vq::platform::ERROR_MORE_DATA) {
                std::printf("bad bytes=%u (message too long)\n", size);
                continue;
            }
            if (error != vq::platform::ERROR_SUCCESS)
                break;
            PrintMessage(bytes, size);
            if (count >= 0 && ++received >= count)
                break;
        }
        if (error == vq::platform::ERROR_TIMEOUT)
            break;
    }
    return 0;
}
