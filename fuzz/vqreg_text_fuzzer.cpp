// The vqreg text parser on any text: text it accepts, written out again, reads back to the
// same keys and values.
#include "platform/tools/vqreg/reg_text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace vq::platform;

namespace {

bool same(const RegText& a, const RegText& b)
{
    if (a.keys.size() != b.keys.size())
        return false;
    for (size_t i = 0; i < a.keys.size(); ++i) {
        const auto& x = a.keys[i];
        const auto& y = b.keys[i];
        if (x.path != y.path || x.remove != y.remove || x.values.size() != y.values.size())
            return false;
        for (size_t j = 0; j < x.values.size(); ++j) {
            const auto& v = x.values[j];
            const auto& w = y.values[j];
            if (v.name != w.name || v.remove != w.remove || (!v.remove && (v.type != w.type || v.data != w.data)))
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto parsed = parse_reg_text(text, &error);
    if (!parsed) {
        if (error.rfind("line ", 0) != 0)
            __builtin_trap();
        return 0;
    }
    std::string written = format_reg_text(*parsed);
    auto again = parse_reg_text(written, &error);
    if (!again || !same(*parsed, *again) || format_reg_text(*again) != written)
        __builtin_trap();
    return 0;
}
