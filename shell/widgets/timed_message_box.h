// TimedMessageBox: a message box that closes itself after a time-out, flashing for the last
// part of it. A watcher thread keeps the time; the box itself runs on the calling
// (user-interface) thread, and the watcher reaches it only through that thread's event loop.
#pragma once

#include <QString>

#include <memory>
#include <thread>

#include "platform/sync.h"


class QWidget;

namespace vq::shell::ui {

// The result of a box the watcher closed.
inline constexpr int IDTIMEOUT_BOX = 50;

// Where the watcher's time and flashing come from; tests give their own.
class TimedBoxClock {
public:
    virtual ~TimedBoxClock() = default;
    // A plain sleep: the stop event does not cut it short.
    virtual void Sleep(int ms);
    // True when `stop` was set within `ms`.
    virtual bool Wait(platform::Event& stop, int ms);
    // The system's caret blink interval.
    virtual int CaretBlinkTime();
    // Flashes the box's caption once (user-interface thread).
    virtual void Flash(QWidget* box);

    // The clock of the running program.
    static TimedBoxClock& System();
};

// Watches the box the calling thread is about to show: see TimedMessageBox.
class CTimedMessageBox {
public:
    // `clock` must outlive a watcher that Stop() leaves behind.
    CTimedMessageBox(int timeoutMs, int flashMs, TimedBoxClock& clock);
    // Sets the stop event and waits up to 5000 ms for the watcher.
    ~CTimedMessageBox();
    CTimedMessageBox(const CTimedMessageBox&) = delete;
    CTimedMessageBox& operator=(const CTimedMessageBox&) = delete;

    // Sets the stop event and waits up to 5000 ms for the watcher (once). A watcher still
    // busy then is left behind with the state it shares, so it never touches this object.
    void Stop();
    // Whether the watcher ended the box; settled once stopped.
    bool ClosedBox() const;

private:
    struct State;

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// Shows the box (ShellMessageBox) and gives its result, or IDTIMEOUT_BOX when the time-out
// closed it. Time-outs of 1000 ms or less never close it.
int TimedMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type, int timeoutMs,
                    int flashMs, TimedBoxClock& clock = TimedBoxClock::System());

}  // namespace vq::shell::ui
