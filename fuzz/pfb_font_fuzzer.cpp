// A PFB font file of any bytes through the font file filter: lengths are bounded by the
// file, and the font job is sent only for a file that ends with its end segment.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/interp/cpsi_font_filter.h"

namespace {

using namespace vq::shell;

class Sink : public CPSIFilter {
public:
    Sink() : CPSIFilter(nullptr, nullptr) {}
    int Write(const char* data, uint32_t) override
    {
        if (data)
            ++jobs;
        return 0;
    }
    int jobs = 0;
};

int Quiet(const char*, ...)
{
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path dir = "/tmp/vq_fuzz_pfb_" + std::to_string(getpid());
    static const std::string font = (std::filesystem::create_directories(dir), (dir / "font.pfb").string());
    FILE* f = std::fopen(font.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    Sink* sink = new Sink;
    CPSIFontFilter filter(sink, Quiet);
    filter.SetWorkingDirectory(dir);
    const int result = filter.Write(font.data(), static_cast<uint32_t>(font.size()));
    if ((result == 0) != (sink->jobs == 1))
        std::abort();
    return 0;
}
