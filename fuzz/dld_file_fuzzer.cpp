// The quillon 630's download file reader on any bytes: it refuses with a message naming the
// line, or accepts only pauses of at least two seconds and records the card takes whole.
#include "plugins/devices/quillon/download_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace vq::quillon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<DownloadLine> lines;
    std::string error;
    if (!ParseDownloadFile(text, &lines, &error)) {
        if (!error.starts_with("line ") || !lines.empty())
            __builtin_trap();
        return 0;
    }
    for (const DownloadLine& line : lines) {
        if (line.record.empty() ? line.pauseSeconds < 2 : line.record.size() > MAX_RECORD_BYTES)
            __builtin_trap();
        if (!line.record.empty() && DownloadRecordCommand(line.record).size() != line.record.size() + 3)
            __builtin_trap();
    }
    return 0;
}
