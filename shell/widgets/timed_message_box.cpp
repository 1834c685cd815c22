#include "shell/widgets/timed_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QStyleHints>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/sync.h"
#include "shell/widgets/message_box.h"

namespace vq::shell::ui {

void TimedBoxClock::Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool TimedBoxClock::Wait(platform::Event& stop, int ms)
{
    return platform::wait_for_single_object(stop, static_cast<uint32_t>(std::max(ms, 0))) == platform::WAIT_OBJECT_0;
}

int TimedBoxClock::CaretBlinkTime()
{
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // The hint is a whole on-off cycle; 0 means no blinking, so flash twice a second.
    return flash > 0 ? flash / 2 : 500;
}

void TimedBoxClock::Flash(QWidget* box) { QApplication::alert(box, 0); }

TimedBoxClock& TimedBoxClock::System()
{
    static TimedBoxClock clock;
    return clock;
}

namespace {

// Runs `work` on the user-interface thread and waits for it; false when there is no
// application to run it.
template <class F>
bool on_ui_thread(F work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    return QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}

// The box the user-interface thread shows: the active modal message box, else the first
// message box open.
QWidget* find_box()
{
    if (auto* modal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); modal && modal->isVisible())
        return modal;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w) && w->isVisible())
            return w;
    return nullptr;
}

}  // namespace

// What the caller and the watcher share; the watcher holds it as long as it runs.
struct CTimedMessageBox::State {
    State(int timeoutMs, int flashMs, TimedBoxClock& clock) : clock(clock), remaining(timeoutMs), flash(flashMs) {}

    void Watch();

    TimedBoxClock& clock;
    platform::Event stop{true, false};
    platform::Event done{true, false};
    int remaining;
    int flash;
    std::atomic<bool> closed{false};
};

CTimedMessageBox::CTimedMessageBox(int timeoutMs, int flashMs, TimedBoxClock& clock)
    : m_state(std::make_shared<State>(timeoutMs, flashMs, clock))
{
    m_thread = std::thread([state = m_state] {
        state->Watch();
        state->done.set();
    });
}

CTimedMessageBox::~CTimedMessageBox() { Stop(); }

bool CTimedMessageBox::ClosedBox() const { return m_state->closed; }

void CTimedMessageBox::Stop()
{
    if (!m_thread.joinable())
        return;
    State& s = *m_state;
    s.stop.set();
    // The watcher may be waiting for the user-interface thread, which is this one: keep its
    // events moving while we wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (!s.done.is_set() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        platform::wait_for_single_object(s.done, 10);
    }
    if (s.done.is_set())
        m_thread.join();
    else
        m_thread.detach();  // still asleep in a stuck clock; it keeps the state alive
}

void CTimedMessageBox::State::Watch()
{
    if (remaining <= 1000)
        return;
    clock.Sleep(1000);
    // Stopped while asleep: the box is gone, or going on this object's user-interface thread.
    if (stop.is_set())
        return;
    remaining -= 1000;
    QPointer<QWidget> box;
    on_ui_thread([&] { box = find_box(); });
    if (!box)
        return;
    flash = std::min(flash, remaining);
    if (clock.Wait(stop, remaining - flash))
        return;
    if (flash > 0) {
        on_ui_thread([&] {
            if (box) {
                box->raise();
                box->activateWindow();
            }
        });
        const int blink = std::max(clock.CaretBlinkTime(), 1);
        for (int left = flash; left > 0;) {
            on_ui_thread([&] {
                if (box)
                    clock.Flash(box);
            });
            const int step = std::min(blink, left);
            if (clock.Wait(stop, step))
                return;
            left -= step;
        }
    }
    on_ui_thread([&] {
        if (box && box->isVisible() && !stop.is_set()) {
            closed = true;
            if (auto* dialog = qobject_cast<QDialog*>(box.data()))
                dialog->done(IDTIMEOUT_BOX);
            else
                box->close();
        }
    });
}

int TimedMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type, int timeoutMs,
                    int flashMs, TimedBoxClock& clock)
{
    CTimedMessageBox watcher(timeoutMs, flashMs, clock);
    const int result = ShellMessageBox(owner, text, type, caption);
    // Stopping waits for the watcher: an answer within the first second returns only when
    // that second is over.
    watcher.Stop();
    return watcher.ClosedBox() ? IDTIMEOUT_BOX : result;
}

}  // namespace vq::shell::ui
