// A clock for tests: time moves only when the test advances it. Timers fire in time
// order on the advancing thread; sleeping threads wake when their time has come.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "shell/widgets/ui_clock.h"

namespace vq::shell::ui {

class ManualClock : public CUiClock {
public:
    uint32_t GetTickCount() override { return now_.load(); }
    bool Sleep(uint32_t ms, StopSignal& stop) override;
    std::unique_ptr<CUiTimer> CreateTimer(std::function<void()> tick) override;

    // Moves time on by `ms`, firing the timers that fall due on the way.
    void Advance(uint32_t ms);
    void SetTickCount(uint32_t now) { now_ = now; }
    // How many sleeps have begun so far; waits (real time, bounded) until at least `count`
    // have begun. False after the time-out.
    uint64_t SleepsBegun() const { return begun_.load(); }
    bool WaitForSleepsBegun(uint64_t count, int timeoutMs = 10000);

private:
    class Timer;
    void Wake();

    std::atomic<uint32_t> now_{1000};
    std::atomic<uint64_t> begun_{0};
    std::mutex mutex_;
    std::set<StopSignal*> sleepers_;
    std::set<Timer*> timers_;
    uint64_t started_ = 0;  // orders timers due at the same time
};

}  // namespace vq::shell::ui
