// The comment filter on any stream: the first byte picks the names (one, several, match
// all, none) and the block size the same stream is split into; the split output must
// equal the output of the stream in one block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/interp/cpsi_comment_filter.h"

namespace {

using namespace vq::shell;

class Sink : public CPSIFilter {
public:
    Sink() : CPSIFilter(nullptr, nullptr) {}
    int Write(const char* data, uint32_t length) override
    {
        if (data)
            bytes.append(data, length);
        else
            ++ends;
        return 0;
    }
    std::string bytes;
    int ends = 0;
};

const char* const kCalls[] = {
    "/filtercomment << /Enable true /Names [(%%Title:)] >>",
    "/filtercomment << /Enable true /Names [(%%) (%!)] >>",
    "/filtercomment << /Enable true /Names [(*)] >>",
    "/filtercomment << /Enable true /Names [] >>",
};

std::string Run(int call, const std::string& input, size_t block)
{
    Sink* sink = new Sink;
    CPSICommentFilter filter(sink, nullptr);
    CPSValueTree tree(kCalls[call]);
    uint32_t none = 0;
    filter.Execute(tree.GetRoot(), nullptr, none);
    for (size_t at = 0; at < input.size(); at += block)
        filter.Write(input.data() + at, static_cast<uint32_t>(std::min(block, input.size() - at)));
    filter.Write(nullptr, 0);
    if (sink->ends != 1)
        std::abort();
    return sink->bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int call = data[0] & 3;
    const size_t block = 1 + (data[0] >> 2);
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (Run(call, input, block) != Run(call, input, input.size() + 1))
        std::abort();
    return 0;
}
