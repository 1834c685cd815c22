// The time the shell's windows run on: tick counts, timers on the GUI thread and the
// sleeps of their helper threads. Windows take a clock so that tests can move time
// themselves (ManualClock in tests/).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vq::shell::ui {

// Wakes a sleeping helper thread for good.
class StopSignal {
public:
    void Stop();
    bool Stopped() const;

private:
    friend class SystemClock;
    friend class ManualClock;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

// A repeating timer; its tick runs on the thread that created it (the GUI thread).
class CUiTimer {
public:
    virtual ~CUiTimer();
    // (Re)starts with that interval.
    virtual void Start(uint32_t ms) = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    virtual uint32_t Interval() const = 0;
};

class CUiClock {
public:
    virtual ~CUiClock();
    // Milliseconds, wrapping at 2^32.
    virtual uint32_t GetTickCount() = 0;
    // Any thread: sleeps `ms` unless stopped first; false when stopped.
    virtual bool Sleep(uint32_t ms, StopSignal& stop) = 0;
    virtual std::unique_ptr<CUiTimer> CreateTimer(std::function<void()> tick) = 0;

    // The real clock: steady time and Qt timers.
    static CUiClock& System();
};

}  // namespace vq::shell::ui
