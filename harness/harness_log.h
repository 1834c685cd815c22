// The harness's own log lines (a plug-in refused, a plug-in replaced). The owner of the
// process chooses where they go; without a sink they go to the debug output.
#pragma once

#include <functional>
#include <string_view>

namespace vq::harness {

using HarnessLogSink = std::function<void(std::string_view line)>;

// Replaces the sink for the whole process; an empty sink restores the default. Returns
// the sink that was set before.
HarnessLogSink set_harness_log_sink(HarnessLogSink sink);

void harness_log(std::string_view line);

}  // namespace vq::harness
