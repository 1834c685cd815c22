/*
 * Filters and formats log lines and hands them to the function set_log last took; log_system_error
 * puts the system's text for an error code through the same filter.
 */
#include "devaccess/cardport/card_log.h"

#include "platform/system_error.h"

#include <cstdarg>
#include <cstdio>

namespace vq::cardport {

namespace {
devaccess::DriverLogFunction g_log = nullptr;
uint32_t g_threshold = 0;
}  // namespace

void set_log(devaccess::DriverLogFunction log, uint32_t threshold)
{
    g_log = log;
    g_threshold = threshold;
}

void card_log(int level, const char* format, ...)
{
    // Level 0 passes at any threshold, so only a missing log function silences it.
    if (!g_log || level < 0 || static_cast<uint32_t>(level) > g_threshold)
        return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_log(line);
}

void log_system_error(int level, const char* step, uint32_t error)
{
    if (auto text = platform::system_message(error))
        card_log(level, "[cardport; %s]: %s", step, text->c_str());
    else
        card_log(level, "On Error(0x%08x), FormatMessage() failed with code 0x%08x", error,
                 platform::ERROR_INVALID_PARAMETER);
}

}  // namespace vq::cardport
