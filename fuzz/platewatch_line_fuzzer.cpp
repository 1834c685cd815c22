// Device lines through platewatch's line parser, in whatever query state the input's first
// bytes choose, with the plug-in's job commands mixed in (lines beginning "PASS"): no read
// or write outside a buffer, indexes within the catalogue, texts within their limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/platewatch/comms_thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vq::platewatch;
    if (size < 4)
        return 0;
    CCommsThread comms;
    comms.set_query_state(data[0] % (kMediaSlots + 1), data[1] % (kResolutionSlots + 1),
                          static_cast<int8_t>(data[2]), static_cast<int>(data[3] % 8) - 1);
    const std::string_view input(reinterpret_cast<const char*>(data + 4), size - 4);
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\r', start);
        if (end == std::string_view::npos)
            end = input.size();
        // As the receiver takes it: at most 255 bytes, ended by a zero byte.
        std::string line(input.substr(start, std::min<size_t>(end - start, 255)));
        line.resize(std::string_view(line.c_str()).size());
        if (line.rfind("PASS", 0) == 0)
            comms.dispatch(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        else
            comms.take_line(line);
        start = end + 1;
    }
    if (comms.message_text().size() > 383 || comms.job_summary_text().size() > 255)
        std::abort();
    for (int slot = 0; slot < kMediaSlots; ++slot)
        if (comms.media_name(slot).size() > 127)
            std::abort();
    return 0;
}
