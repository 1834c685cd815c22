// Any bytes as a program or library file whose version note is read: the note's version is
// found or nothing is, never by reading outside the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/version_note.h"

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
    vq::platform::FileVersion version;
    const bool found = vq::platform::read_version_note(file.c_str(), &version);
    std::filesystem::remove(file);
    // The note sits inside the file: an input too short to hold an ELF header and a note
    // cannot carry one.
    if (found && size < 52 + 20)
        __builtin_trap();
    return 0;
}
