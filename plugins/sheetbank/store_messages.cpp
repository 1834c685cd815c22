/*
 * Formats printf-style messages through a fixed 1024-byte buffer, so longer text is cut to 1023
 * characters.
 */
#include "plugins/sheetbank/store_messages.h"

#include <cstdarg>
#include <cstdio>

namespace vq::sheetbank {

std::string format_message(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace vq::sheetbank
