/*
 * Turns result codes into readable text and keeps error details per thread. When a failure is
 * thrown, the line is built from hresult_text and written to the debug output before ComError is
 * raised. The error details live in a separate thread-local slot, which throwing neither fills nor
 * clears.
 */
#include "platform/com/hresult.h"

#include <cstdio>

#include "platform/debug_output.h"
#include "platform/system_error.h"

namespace vq::platform {

namespace {

thread_local std::optional<ErrorInfo> t_error_info;

}  // namespace

std::string hresult_text(HRESULT hr)
{
    auto code = static_cast<uint32_t>(hr);
    if (std::optional<std::string> message = system_message(code)) {
        std::string text = *message;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // Reached only without a system message: 0x80040201 gives "#1", while 0x80040200 falls through
    // to the hexadecimal form.
    if (code >= 0x80040201u && code <= 0x8004FFFFu)
        return "IDispatch error #" + std::to_string(code - 0x80040200u);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0X", code);
    return buffer;
}

std::string com_error_line(HRESULT hr, const char* file, int line)
{
    std::string text = hresult_text(hr);
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    char head[64];
    std::snprintf(head, sizeof head, "(%d) : COM Error 0x%08X (", line, static_cast<uint32_t>(hr));
    return std::string(file ? file : "") + head + text + ") Exception _com_error thrown.\n";
}

void throw_com_error(HRESULT hr, const char* file, int line)
{
    debug_output(com_error_line(hr, file, line));
    throw ComError(hr);
}

void set_error_info(std::optional<ErrorInfo> info)
{
    t_error_info = std::move(info);
}

std::optional<ErrorInfo> take_error_info()
{
    std::optional<ErrorInfo> info = std::move(t_error_info);
    // A moved-from optional still holds a value, so without this reset the next call would find an
    // emptied ErrorInfo.
    t_error_info.reset();
    return info;
}

}  // namespace vq::platform
