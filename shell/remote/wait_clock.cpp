/*
 * Blocks a thread on a condition variable until a predicate holds or a millisecond deadline
 * passes, measured on steady time or on a counter moved by hand. Predicates run with the shared
 * mutex held, so one that calls NowMs or Waiters on the manual clock would lock it twice.
 */
#include "shell/remote/wait_clock.h"

#include <chrono>

namespace vq::shell {

int64_t SteadyWaitClock::NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool SteadyWaitClock::WaitUntil(int64_t deadlineMs, const std::function<bool()>& done)
{
    const std::chrono::steady_clock::time_point deadline{std::chrono::milliseconds(deadlineMs)};
    std::unique_lock hold(lock_);
    return changed_.wait_until(hold, deadline, done);
}

WaitClock& DefaultWaitClock()
{
    static SteadyWaitClock clock;
    return clock;
}

int64_t ManualWaitClock::NowMs()
{
    std::lock_guard guard(lock_);
    return now_;
}

bool ManualWaitClock::WaitUntil(int64_t deadlineMs, const std::function<bool()>& done)
{
    std::unique_lock hold(lock_);
    ++waiters_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return done() || now_ >= deadlineMs; });
    --waiters_;
    // Reaching the deadline doesn't make the predicate true, so its own answer is returned.
    return done();
}

void ManualWaitClock::Advance(int64_t ms)
{
    {
        std::lock_guard guard(lock_);
        now_ += ms;
    }
    changed_.notify_all();
}

int ManualWaitClock::Waiters()
{
    std::lock_guard guard(lock_);
    return waiters_;
}

}  // namespace vq::shell
