// What the platesetter monitor answers lanyard, as the plug-in reads it: the first byte
// picks the decoder (STATUS, GETRES, GETMEDIA or a controller reply), the rest is the
// answer, at most the 512 bytes a transaction brings.
#include "plugins/devices/lanyard/lanyard_monitor.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace vq::lanyard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // A copy of exactly the answer's length: a read past it is caught.
    const std::vector<uint8_t> answer(data + 1, data + 1 + std::min<size_t>(size - 1, MONITOR_ANSWER_MAX));
    switch (data[0] % 4) {
    case 0: {
        MonitorStatus status;
        if (DecodeStatus(answer.data(), answer.size(), &status) && status.text.size() > answer.size())
            __builtin_trap();
        break;
    }
    case 1:
        if (DecodeResolutions(answer.data(), answer.size()).size() > RESOLUTION_LIST_MAX)
            __builtin_trap();
        break;
    case 2:
        for (const MediaEntry& entry : DecodeMedia(answer.data(), answer.size()))
            if (entry.name.empty() || entry.name.size() > MEDIA_NAME_MAX)
                __builtin_trap();
        break;
    default: {
        const std::string reply = ReplyText(answer.data(), answer.size(), 128);
        if (reply.size() > 128)
            __builtin_trap();
        char prefix[16];
        for (int job = 1; job <= 9; ++job) {
            std::snprintf(prefix, sizeof prefix, "I%d E", job);
            ReplyBegins(reply, prefix);
            std::snprintf(prefix, sizeof prefix, "I%d M50", job);
            ReplyBegins(reply, prefix);
        }
        ReplyBegins(reply, "CB E");
        break;
    }
    }
    return 0;
}
