/*
 * Keeps a test's time in now_ and moves it on in Advance, which runs due timer ticks on the
 * calling thread and wakes threads blocked in Sleep. Timers enter themselves in timers_ when built
 * and leave it when destroyed; a sleeper enters its StopSignal in sleepers_. mutex_ guards both
 * sets but not a timer's own fields, so timers are to be started and stopped on the advancing
 * thread.
 */
#include "manual_clock.h"

#include <chrono>
#include <thread>
#include <vector>

namespace vq::shell::ui {

class ManualClock::Timer : public CUiTimer {
public:
    Timer(ManualClock& clock, std::function<void()> tick) : clock_(clock), tick_(std::move(tick))
    {
        std::lock_guard lock(clock_.mutex_);
        clock_.timers_.insert(this);
    }
    ~Timer() override
    {
        std::lock_guard lock(clock_.mutex_);
        clock_.timers_.erase(this);
    }
    void Start(uint32_t ms) override
    {
        interval_ = ms;
        due_ = uint64_t(clock_.now_.load()) + ms;
        order_ = ++clock_.started_;
        active_ = true;
    }
    void Stop() override { active_ = false; }
    bool IsActive() const override { return active_; }
    uint32_t Interval() const override { return interval_; }

    ManualClock& clock_;
    std::function<void()> tick_;
    uint32_t interval_ = 0;
    uint64_t due_ = 0;
    uint64_t order_ = 0;
    bool active_ = false;
};

std::unique_ptr<CUiTimer> ManualClock::CreateTimer(std::function<void()> tick)
{
    return std::make_unique<Timer>(*this, std::move(tick));
}

bool ManualClock::Sleep(uint32_t ms, StopSignal& stop)
{
    const uint64_t deadline = uint64_t(now_.load()) + ms;
    {
        std::lock_guard lock(mutex_);
        sleepers_.insert(&stop);
    }
    // Counted after the deadline is fixed and the sleeper entered, so a test that saw the count
    // can advance and reach this sleep.
    ++begun_;
    bool stopped;
    {
        std::unique_lock lock(stop.mutex_);
        stop.cv_.wait(lock, [&] { return stop.stopped_ || uint64_t(now_.load()) >= deadline; });
        stopped = stop.stopped_;
    }
    std::lock_guard lock(mutex_);
    sleepers_.erase(&stop);
    return !stopped;
}

void ManualClock::Wake()
{
    std::lock_guard lock(mutex_);
    for (StopSignal* s : sleepers_) {
        // Taking the sleeper's mutex keeps the wake-up from falling between its check of now_ and
        // its wait.
        std::lock_guard inner(s->mutex_);
        s->cv_.notify_all();
    }
}

void ManualClock::Advance(uint32_t ms)
{
    const uint64_t target = uint64_t(now_.load()) + ms;
    for (;;) {
        Timer* next = nullptr;
        {
            std::lock_guard lock(mutex_);
            // From 1000, Advance(60) with a 20 ms timer started before a 30 ms one ticks at 1020,
            // 1030, 1040 and twice at 1060, the 20 ms one first.
            for (Timer* t : timers_)
                if (t->active_ && t->due_ <= target &&
                    (!next || t->due_ < next->due_ || (t->due_ == next->due_ && t->order_ < next->order_)))
                    next = t;
        }
        if (!next)
            break;
        now_ = static_cast<uint32_t>(next->due_);
        Wake();
        // Moved on before the tick, whose own Start or Stop then has the last word; an interval of
        // 0 counts as 1 so that the loop ends.
        next->due_ += next->interval_ ? next->interval_ : 1;
        next->tick_();  // may stop, restart or destroy the timer
    }
    now_ = static_cast<uint32_t>(target);
    Wake();
}

bool ManualClock::WaitForSleepsBegun(uint64_t count, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (begun_.load() < count) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vq::shell::ui
