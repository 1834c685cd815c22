/*
 * Writes trace text to stderr when the environment asks for it, and can stop the process at a
 * named step. The formatting and step functions hand their text to debug_output, which adds no
 * newline. The variables are read again at each call; only the fact that the stop has happened is
 * remembered.
 */
#include "platform/debug_output.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace vq::platform {

bool debug_output_enabled()
{
    const char* value = std::getenv("VQ_DEBUG");
    return value && *value;
}

void debug_output(std::string_view text)
{
    if (!debug_output_enabled())
        return;
    // One write per text, so lines of several threads do not interleave.
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void debug_printf(const char* format, ...)
{
    if (!debug_output_enabled())
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length of the whole text, not of what fitted: for 600 characters n is
    // 600 while the buffer holds 511 and the NUL, so the view is cut to 511.
    debug_output(std::string_view(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1));
}

void debug_step(const char* name, std::string_view detail)
{
    if (debug_output_enabled())
        debug_output(std::string("step ") + name + ": " + std::string(detail) + "\n");
    const char* stop = std::getenv("VQ_STOP_AT");
    if (!stop || std::strcmp(stop, name) != 0)
        return;
    // One flag serves all threads: exchange returns the old value, so a single caller raises the
    // signal and a process continued with SIGCONT does not stop at this step again.
    static std::atomic<bool> stopped{false};
    if (!stopped.exchange(true))
        std::raise(SIGSTOP);
}

std::string self_stop_settings()
{
    std::string settings;
    for (const char* name : {"VQ_STOP_AT", "VQ_WRITE_STEPS", "VQ_STOP_AT_WRITE"})
        if (const char* value = std::getenv(name); value && *value)
            settings += (settings.empty() ? "" : ", ") + std::string(name) + "=" + value;
    return settings;
}

SelfStop self_stop_effect()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    // The write count reads VQ_STOP_AT_WRITE only with the folders it counts in.
    if (set("VQ_STOP_AT") || (set("VQ_WRITE_STEPS") && set("VQ_STOP_AT_WRITE")))
        return SelfStop::kStops;
    return set("VQ_WRITE_STEPS") ? SelfStop::kCountsWrites : SelfStop::kNone;
}

}  // namespace vq::platform
