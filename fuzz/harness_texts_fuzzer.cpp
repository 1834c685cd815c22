// The translation catalogue parser on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness/harness_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    auto catalogue =
        vq::harness::TextCatalogue::parse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (catalogue)
        for (uint32_t id : {0u, 3u, 22u, 4113u, 65535u})
            catalogue->load_string(id);
    return 0;
}
