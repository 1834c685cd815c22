// Any text as ps2write's output through the PDF library's PostScript normaliser, with the
// page a hostile PDF gives (boxes of any size, infinite or not numbers at all): the text
// cut into pieces of any size comes out the same as fed whole, and a sink that refuses a
// block stops it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "adapters/pdf40/ps_convert.h"

namespace {

using vq::pdf40::PageAttributes;
using vq::pdf40::PsNormalizer;

float Take(const uint8_t*& data, size_t& size)
{
    float value = 0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}

std::string Normalized(const PageAttributes& page, std::string_view text, size_t piece)
{
    std::string out;
    PsNormalizer normalizer(page, [&](std::string_view block) {
        out.append(block);
        return true;
    });
    while (!text.empty()) {
        const size_t n = piece < text.size() ? piece : text.size();
        if (!normalizer.Feed(text.substr(0, n)))
            __builtin_trap();
        text.remove_prefix(n);
    }
    if (!normalizer.Finish())
        __builtin_trap();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    PageAttributes page;
    page.width = Take(data, size);
    page.height = Take(data, size);
    const size_t piece = size ? 1 + data[0] % 64 : 1;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string whole = Normalized(page, text, text.size() + 1);
    if (Normalized(page, text, piece) != whole)
        __builtin_trap();

    // A sink that refuses its first block: the normaliser says so and sends no more.
    int blocks = 0;
    PsNormalizer refused(page, [&](std::string_view) { return ++blocks, false; });
    bool ok = refused.Feed(text);
    ok = refused.Finish() && ok;
    if (ok ? blocks != 0 : blocks != 1)
        __builtin_trap();
    return 0;
}
