// The stream edits of the PDF filter on any converted PostScript: the first byte picks the
// file type and the starting state, the next bytes the block sizes the rest is split into.
// Whatever the split, the EPS file must hold exactly what went down the chain.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/interp/cpsi_pdf_filter.h"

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

const std::filesystem::path& Folder()
{
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pdf_stream_fuzz_" + std::to_string(getpid()));
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t mode = data[0];
    const size_t blocks[3] = {size_t{1} + data[1] % 64, size_t{1} + data[2] * 7u, size_t{1} + data[3] % 3};
    const std::string input(reinterpret_cast<const char*>(data) + 4, size - 4);

    Sink* sink = new Sink;
    CPSIPdfFilter filter(sink, nullptr);
    filter.SetWorkingDirectory(Folder());
    filter.SetPageGeometry(static_cast<float>(mode), 842);
    filter.SetEpsFileType(mode & 1 ? 2 : 1);
    std::string error;
    const bool file = (mode & 2) == 0;
    if (file && !filter.OpenEpsFile("fuzz.eps", error))
        std::abort();
    static const PdfStreamState kStates[] = {PdfStreamState::EpsPageStart, PdfStreamState::SeekSetupEnd,
                                             PdfStreamState::DropLines, PdfStreamState::Strip,
                                             PdfStreamState::Pass};
    filter.SetStreamState(file ? kStates[(mode >> 2) % 4] : PdfStreamState::Pass);
    for (size_t at = 0, i = 0; at < input.size(); ++i) {
        const size_t n = std::min(blocks[i % 3], input.size() - at);
        filter.OnConvertedData(input.data() + at, static_cast<uint32_t>(n));
        at += n;
    }
    if (!file) {
        if (sink->bytes != input)
            std::abort();
        return 0;
    }
    if (!filter.CloseEpsFile())
        std::abort();
    std::ifstream in(Folder() / "rip/eps/fuzz.eps", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    if (written.size() < 32 || written.compare(32, std::string::npos, sink->bytes) != 0)
        std::abort();
    return 0;
}
