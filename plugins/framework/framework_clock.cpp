/*
 * Keeps one clock pointer for the whole process, starting at the system's steady clock; the
 * pointer is swapped without a lock, so set it before other threads read the time.
 */
#include "plugins/framework/framework_clock.h"

#include <chrono>

namespace vq::plugin {

namespace {

class SystemClock final : public SteadyClock {
public:
    uint64_t NowMs() const override
    {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
};

const SystemClock kSystemClock;
const SteadyClock* gClock = &kSystemClock;

}  // namespace

const SteadyClock& FrameworkClock()
{
    return *gClock;
}

void SetFrameworkClock(const SteadyClock* clock)
{
    gClock = clock ? clock : &kSystemClock;
}

}  // namespace vq::plugin
