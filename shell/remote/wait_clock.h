// The clock a worker waits on between its cycles: the steady clock in the program, a
// hand-moved one in tests. Whatever a waiter's predicate reads is changed under Lock().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vq::shell {

class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual int64_t NowMs() = 0;
    // Waits until `done` holds or the clock reaches `deadlineMs`; what `done` says then.
    virtual bool WaitUntil(int64_t deadlineMs, const std::function<bool()>& done) = 0;
    // Wakes the waiters to look at their predicates again.
    void Notify()
    {
        { std::lock_guard guard(lock_); }
        changed_.notify_all();
    }
    std::mutex& Lock() { return lock_; }

protected:
    std::mutex lock_;
    std::condition_variable changed_;
};

class SteadyWaitClock final : public WaitClock {
public:
    int64_t NowMs() override;
    bool WaitUntil(int64_t deadlineMs, const std::function<bool()>& done) override;
};

// The process's steady clock.
WaitClock& DefaultWaitClock();

// Moves only when told to.
class ManualWaitClock final : public WaitClock {
public:
    int64_t NowMs() override;
    bool WaitUntil(int64_t deadlineMs, const std::function<bool()>& done) override;
    void Advance(int64_t ms);
    // The waiters now blocked on this clock.
    int Waiters();

private:
    int64_t now_ = 0;
    int waiters_ = 0;
};

}  // namespace vq::shell
