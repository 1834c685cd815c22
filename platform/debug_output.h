// The debugger output of the design (OutputDebugString): trace lines that carry no
// behaviour. They go to stderr when VQ_DEBUG is set, else nowhere.
#pragma once

#include <string>
#include <string_view>

namespace vq::platform {

bool debug_output_enabled();
void debug_output(std::string_view text);
// Formats at most 511 characters, as the system's trace lines are bounded.
void debug_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A named step of the program's work, traced as "step NAME: DETAIL". When VQ_STOP_AT holds
// the name, the process stops itself (SIGSTOP) the first time it gets there, so that a test
// can kill it at exactly that step; without the variable only the trace is written.
void debug_step(const char* name, std::string_view detail);

// The variables of the environment that make a program stop itself mid-work (VQ_STOP_AT here,
// VQ_WRITE_STEPS and VQ_STOP_AT_WRITE of platform/write_trace.h), as "NAME=VALUE" joined by
// ", "; empty when none is set. A program that reads them says so at its start: left over
// from a test, they would stop it with no word.
std::string self_stop_settings();

// What those variables make of the program: it stops itself (VQ_STOP_AT, or VQ_STOP_AT_WRITE
// with VQ_WRITE_STEPS), only counts its writes (VQ_WRITE_STEPS alone), or nothing.
enum class SelfStop { kNone, kCountsWrites, kStops };
SelfStop self_stop_effect();

}  // namespace vq::platform
