// Arbitrary text as a distribution file and as monitor-point lines: the parsers never
// read out of bounds, every point they keep has a usable tag list, and a monitor point
// written back and read again is the same point.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/output/monitor_folder.h"
#include "shell/output/multi_pset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const vq::shell::TargetPoint& point : vq::shell::ParseMultiPSetText(text))
        for (const vq::shell::TagValue& pair : point.pairs)
            if (pair.value.find_first_of("\r\n") != std::string::npos)
                std::abort();

    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const vq::shell::CMonitorFolder point = vq::shell::ParseMonitorFolderLine(text.substr(start, end - start));
        const std::string line = vq::shell::FormatMonitorFolderLine(point);
        if (!(vq::shell::ParseMonitorFolderLine(line) == point))
            std::abort();
        start = end + 1;
    }
    return 0;
}
