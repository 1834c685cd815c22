// A filter log function that keeps the formatted lines for the test to read.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace vq::shell::test {

// Formats each filter message into a line of one process-wide list, which a test reads and empties
// with TakeFilterLog; a single mutex guards both adding and taking.
inline std::mutex& FilterLogLock()
{
    static std::mutex lock;
    return lock;
}

inline std::vector<std::string>& FilterLogLines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline int KeepFilterLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline int KeepFilterLog(const char* format, ...)
{
    // Longer messages are cut to 1023 characters and the terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(FilterLogLock());
    FilterLogLines().emplace_back(text);
    return 0;
}

inline std::vector<std::string> TakeFilterLog()
{
    std::lock_guard lock(FilterLogLock());
    std::vector<std::string> lines;
    lines.swap(FilterLogLines());
    return lines;
}

}  // namespace vq::shell::test
