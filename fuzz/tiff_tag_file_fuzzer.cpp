// Arbitrary bytes as a file for the TIFF header reader: Open gives a result code, and
// every tag of the first directory (and a few that are absent) is matched against texts
// of each kind. Nothing may read past the end of the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/base/tiff_tag_file.h"

namespace {

int tiff_file()
{
    static const int fd = ::memfd_create("tiff", MFD_CLOEXEC);
    return fd;
}

const char* const kTexts[] = {nullptr, "", "1", "300 1", "-1", "0.5", "ab", "  7  ", "1 2 3 4 5 6 7 8", "1e308"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = tiff_file();
    if (fd < 0 || ::ftruncate(fd, 0) != 0)
        return 0;
    if (size && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    vq::shell::CTiffTagFile file;
    const uint32_t result = file.Open(path.c_str());
    if (result != 0 && !file.GetEntries().empty()) {
        std::fprintf(stderr, "result %u with entries kept\n", result);
        std::abort();
    }
    (void)file.IsTiff();
    for (const auto& entry : file.GetEntries())
        for (const char* text : kTexts)
            (void)file.MatchTag(entry.tag, text);
    for (const char* text : kTexts)
        (void)file.MatchTag(0xFFFF, text);
    return 0;
}
