// A PostScript or DOS EPS file of any bytes through the PostScript file filter: it must
// end (never wait for a section past the end) and send only bytes of the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/interp/cpsi_ps_filter.h"

namespace {

using namespace vq::shell;

class Sink : public CPSIFilter {
public:
    Sink() : CPSIFilter(nullptr, nullptr) {}
    int Write(const char* data, uint32_t length) override
    {
        if (data)
            bytes.append(data, length);
        return 0;
    }
    std::string bytes;
};

int Quiet(const char*, ...)
{
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/vq_fuzz_eps_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    Sink* sink = new Sink;
    CPSIPostScriptFilter filter(sink, Quiet, std::chrono::milliseconds(0));
    filter.Write(path.data(), static_cast<uint32_t>(path.size()));
    filter.Write(nullptr, 0);
    const std::string file(reinterpret_cast<const char*>(data), size);
    if (sink->bytes.size() > size || file.find(sink->bytes) == std::string::npos)
        std::abort();
    return 0;
}
