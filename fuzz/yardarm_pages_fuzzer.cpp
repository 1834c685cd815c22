// What the F9000 answers yardarm, as the module reads it: the first byte picks the decoder
// (status page 0x27 or media list 0x21), the rest is the page as GetModePage returns it.
#include "plugins/devices/yardarm/yardarm_settings.h"
#include "plugins/devices/yardarm/yardarm_status.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

using namespace vq::yardarm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // A copy of exactly the page's length: a read past it is caught.
    const std::vector<uint8_t> page(data + 1, data + 1 + std::min<size_t>(size - 1, 1024));
    if (data[0] & 1) {
        const auto media = DecodeMediaPage(page);
        if (media.size() > MEDIA_MAX)
            __builtin_trap();
        for (const MediaEntry& entry : media)
            if (entry.name.size() > 20)
                __builtin_trap();
        SetMedia(media);
    } else {
        CheckRecorderStatus(page, "F9000");
    }
    return 0;
}
