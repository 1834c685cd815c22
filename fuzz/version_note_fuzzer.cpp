// Any bytes as a program or library file whose version note is read: the note's version is
// found or nothing is, never by reading outside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/base/shell_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("version_note_fuzz_" + std::to_string(getpid()));
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::string version = vq::shell::GetFileVersionText(file.c_str());
    std::filesystem::remove(file);
    // Four numbers of 16 bits: "65535.65535.65535.65535" at most.
    if (version.size() > 23 || version.find_first_not_of("0123456789.") != std::string::npos)
        __builtin_trap();
    return 0;
}
