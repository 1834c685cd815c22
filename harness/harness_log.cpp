#include "harness/harness_log.h"

#include <mutex>
#include <string>

#include "platform/debug_output.h"

namespace vq::harness {

namespace {

std::mutex& sink_lock()
{
    static std::mutex lock;
    return lock;
}

HarnessLogSink& sink()
{
    static HarnessLogSink current;
    return current;
}

}  // namespace

HarnessLogSink set_harness_log_sink(HarnessLogSink new_sink)
{
    std::lock_guard lock(sink_lock());
    HarnessLogSink old = std::move(sink());
    sink() = std::move(new_sink);
    return old;
}

void harness_log(std::string_view line)
{
    HarnessLogSink current;
    {
        std::lock_guard lock(sink_lock());
        current = sink();
    }
    if (current) {
        current(line);
        return;
    }
    std::string text(line);
    text += '\n';
    platform::debug_output(text);
}

}  // namespace vq::harness
