// The framework's millisecond clock: every hold-off and rate limit (error clearing,
// progress messages) reads it, so tests can step time instead of sleeping.
#pragma once

#include <cstdint>

namespace vq::plugin {

class SteadyClock {
public:
    virtual ~SteadyClock() = default;
    // Milliseconds since an arbitrary start; never goes back.
    virtual uint64_t NowMs() const = 0;
};

// The clock in use (the system's steady clock unless one was set).
const SteadyClock& FrameworkClock();
// Replaces the clock; null restores the system's. The clock must outlive its use.
void SetFrameworkClock(const SteadyClock* clock);
inline uint64_t NowMs() { return FrameworkClock().NowMs(); }

}  // namespace vq::plugin
