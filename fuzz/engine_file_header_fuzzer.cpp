// Engine firmware and saved system-data files as enginedoctor reads them: the header, the
// whole-file check a download makes before it sends anything, and the header written back.
#include "tools/enginedoctor/engine/engine_file_header.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

using namespace vq::enginedoctor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    ENGINE_FILE_HEADER header;
    std::string why;
    const bool ok = check_engine_file(file, &header, &why);
    if (ok != why.empty())
        std::abort();
    if (ok && (size != ENGINE_FILE_HEADER_SIZE + header.image_length ||
               xor_bytes(file.subspan(ENGINE_FILE_HEADER_SIZE)) != header.image_xor))
        std::abort();
    if (size >= ENGINE_HEADER_USED) {
        // What was read writes back as it stood (byte 44 is always written 0).
        const auto written = write_engine_header(header);
        for (size_t i = 0; i < ENGINE_HEADER_USED; ++i)
            if (i != 44 && written[i] != data[i])
                std::abort();
        for (size_t i = ENGINE_HEADER_USED; i < written.size(); ++i)
            if (written[i] != 0)
                std::abort();
    }
    return 0;
}
