// An existing file given to the page store in file mode 2: arbitrary leading bytes (a DOS
// EPS header or not) and lengths. A header whose sections lie past the file is refused and
// the file left as it was; an accepted one gets the preview appended and only its TIFF
// section fields changed: never a write outside the file's own end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "plugins/sheetbank/output_file.h"
#include "plugins/sheetbank/tiff_writer.h"

namespace {

using namespace vq::sheetbank;

const std::string& scratch_path()
{
    static const std::string path = [] {
        char name[] = "/tmp/vq-eps-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            std::abort();
        ::close(fd);
        return std::string(name);
    }();
    static const bool cleaned = [] {
        std::atexit([] { ::unlink(scratch_path().c_str()); });
        return true;
    }();
    (void)cleaned;
    return path;
}

std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes: how many zero bytes follow the given ones.
    const size_t extra = (size_t{data[0]} | size_t{data[1]} << 8) % 4096;
    std::vector<uint8_t> original(data + 2, data + size);
    original.resize(original.size() + extra, 0);
    const std::string& path = scratch_path();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
    }

    static std::vector<uint8_t> buffer(OUTPUT_BUFFER_SIZE);
    OutputFile file;
    file.fileMode = 2;
    if (file.open(path.c_str(), buffer.data(), buffer.size()) != 0)
        std::abort();
    ImageInfo image;
    image.width = 37;
    image.height = 5;
    image.xResolution = image.yResolution = 300;
    image.wordsPerLine = 2;
    image.rowsPerBand = 5;
    PageFileSettings settings;
    settings.compress = "Packbits";
    settings.jobName = "fuzz";
    const uint32_t lines[10] = {0xFFFFFFFF, 0x12345678, 0, 0xFFFFFFFF, 0x0F0F0F0F, 0xF0F0F0F0, 1, 2, 3, 4};
    TiffWriter writer;
    const uint32_t started = writer.start(file, image, "TIF file", settings);
    const bool eps = file.epsPending;
    if (started == 0) {
        if (writer.write_band(lines, 5) != 0 || writer.finish() != 0)
            std::abort();
    }
    file.close();
    const std::vector<uint8_t> after = read_all(path);

    const bool isEps = original.size() >= 4 && original[0] == 0xC5 && original[1] == 0xD0 && original[2] == 0xD3 &&
                       original[3] == 0xC6;
    if (started != 0) {
        // Refused: the file is as it was.
        if (after != original)
            std::abort();
        return 0;
    }
    if (isEps) {
        // Accepted as EPS: the old bytes stand, but for the TIFF section's offset and length.
        if (!eps || after.size() <= original.size())
            std::abort();
        for (size_t i = 0; i < original.size(); ++i)
            if ((i < 20 || i >= 28) && after[i] != original[i])
                std::abort();
        if (le32(after, 20) != original.size() || le32(after, 24) != after.size() - original.size())
            std::abort();
    }
    return 0;
}
