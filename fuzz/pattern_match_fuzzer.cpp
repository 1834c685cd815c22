// The pattern matcher on any pattern and text: input is the pattern, a NUL, the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness/pattern_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string pattern = input.substr(0, split);
    const std::string text = split == std::string::npos ? std::string() : input.substr(split + 1);
    if (pattern.size() > 256)
        return 0;  // patterns are the program's own, and short

    vq::harness::MatchCapturesPtr table(vq::harness::newMatchCaptures(8));
    const char* p = pattern.c_str();
    const char* t = text.c_str();
    if (vq::harness::matchPattern(table.get(), &p, &t)) {
        if (p < pattern.c_str() || p > pattern.c_str() + pattern.size() || t < text.c_str() ||
            t > text.c_str() + text.size())
            __builtin_trap();
        char name[8];
        char value[8];
        int number = 0;
        for (int i = 0; i < table->count; ++i) {
            vq::harness::getMatchCapture(name, sizeof name, value, sizeof value, table.get(), i);
            vq::harness::getMatchCaptureInt(nullptr, 0, &number, table.get(), i);
            std::string whole;
            vq::harness::getMatchCapture(nullptr, &whole, table.get(), i);
        }
    }
    return 0;
}
