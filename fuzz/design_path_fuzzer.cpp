// Paths from configuration files and page headers go through resolve_design_path.
#include "platform/paths.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto p = vq::platform::resolve_design_path(text, "/opt/vq/bin");
    // A drive-rooted design path never leaves the data root's tree by its prefix.
    if (!text.empty() && text.front() == '\\' && p.empty())
        __builtin_trap();
    return 0;
}
