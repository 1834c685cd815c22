/*
 * Formats into a fixed stack buffer and passes the text to the platform's debug output.
 */
#include "shell/base/debug_printf.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/debug_output.h"

namespace vq::shell {

void DebugPrintf(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // A negative count means that formatting failed, so the buffer is not used.
    if (n < 0)
        return;
    // vsnprintf returns the length the whole text would have had: for 5000 characters n is 5000,
    // and the limit keeps the view to the 4095 stored.
    platform::debug_output(std::string_view(text, std::min<size_t>(static_cast<size_t>(n), sizeof text - 1)));
}

}  // namespace vq::shell
