// Job data as the host recognises it: the file type of a file holding the bytes, the
// stream type of the bytes, and the file name a stream's first line announces, which
// must come out as a plain name or not at all.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/interp/psi_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using vq::shell::CPSILibraryHost;
    static CPSILibraryHost host;
    static const std::string path = "/tmp/vq_fuzz_detect_" + std::to_string(getpid());
    const char* bytes = reinterpret_cast<const char*>(data);

    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(bytes, 1, size, f);
        std::fclose(f);
        const int type = CPSILibraryHost::DetectFileType(path.c_str());
        if (type < 1 || type > 7 || (size == 0 && type != 1))
            std::abort();
    }
    const int stream = CPSILibraryHost::SniffStreamType(bytes, static_cast<uint32_t>(size));
    if (stream != 0 && stream != 2 && stream != 4)
        std::abort();
    host.ScanJobFileName(bytes, static_cast<uint32_t>(size));
    const std::string name = host.GetJobFileName();
    if (name.size() > 260 || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        std::abort();
    return 0;
}
