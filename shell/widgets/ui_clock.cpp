/*
 * Supplies the running program's clock for the shell's windows: a steady millisecond tick,
 * repeating timers driven by Qt's event loop, and a sleep that a stop signal can cut short. The
 * stopping thread and the sleeping one share the signal's flag under its mutex. Nothing here
 * clears that flag, so a later sleep on a stopped signal returns false at once.
 */
#include "shell/widgets/ui_clock.h"

#include <QTimer>

#include <chrono>

namespace vq::shell::ui {

void StopSignal::Stop()
{
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
}

bool StopSignal::Stopped() const
{
    std::lock_guard lock(mutex_);
    return stopped_;
}

CUiTimer::~CUiTimer() = default;
CUiClock::~CUiClock() = default;

namespace {

class QtTimer : public CUiTimer {
public:
    explicit QtTimer(std::function<void()> tick)
    {
        QObject::connect(&timer_, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
    }
    void Start(uint32_t ms) override { timer_.start(static_cast<int>(ms)); }
    void Stop() override { timer_.stop(); }
    bool IsActive() const override { return timer_.isActive(); }
    uint32_t Interval() const override { return static_cast<uint32_t>(timer_.interval()); }

private:
    QTimer timer_;
};

}  // namespace

class SystemClock : public CUiClock {
public:
    uint32_t GetTickCount() override
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // The cast keeps the low 32 bits, so elapsed time needs unsigned subtraction: from
        // 0xFFFFFFF0 to 0x10 is 32 ms.
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    bool Sleep(uint32_t ms, StopSignal& stop) override
    {
        std::unique_lock lock(stop.mutex_);
        // The predicate is tested before waiting and after each wake-up, so an earlier stop is
        // noticed and a spurious wake-up does not shorten the sleep.
        return !stop.cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stop.stopped_; });
    }
    std::unique_ptr<CUiTimer> CreateTimer(std::function<void()> tick) override
    {
        return std::make_unique<QtTimer>(std::move(tick));
    }
};

CUiClock& CUiClock::System()
{
    static SystemClock clock;
    return clock;
}

}  // namespace vq::shell::ui
