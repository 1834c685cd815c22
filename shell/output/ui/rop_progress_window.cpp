/*
 * Each call on a progress window becomes a closure posted to the application object's event loop,
 * so a worker can call from its own thread and return at once. The closures share one State
 * holding the dialog; the dialog pointer is touched only inside them, on that one thread, so it
 * needs no lock. ShowRopProgressWindows installs the factory that makes these windows.
 */
#include "shell/output/ui/rop_progress_window.h"

#include <QCoreApplication>

#include <functional>
#include <memory>
#include <string>

#include "shell/output/output_job_host.h"
#include "shell/widgets/progress_thread.h"

namespace vq::shell::ui {

namespace {

// What the worker asked for, in order, done on the application's thread.
class QueuedProgressWindow : public RopProgressWindow {
public:
    QueuedProgressWindow(QCoreApplication* app, const std::string& title, const std::string& text, int x, int y,
                         std::function<void(int, int)> closed)
        : app_(app), closed_(std::move(closed))
    {
        Run([title, text, x, y](State& state) {
            // On the application's own thread Start makes the dialog at once.
            state.thread = CProgressThread::Start(title, text, x, y, 0, 0);
        });
    }
    ~QueuedProgressWindow() override
    {
        // Queued behind the earlier steps, so the last updates are applied before the dialog
        // closes. The callback is moved into the step because this object does not outlive its
        // destructor. The corner is read first, while the dialog is still there to ask.
        Run([closed = std::move(closed_)](State& state) {
            if (!state.thread)
                return;
            const QPoint corner = state.thread->GetPosition();
            state.thread->Stop();
            state.thread.reset();
            if (closed)
                closed(corner.x(), corner.y());
        });
    }
    void SetPos(int percent) override
    {
        Run([percent](State& state) {
            if (state.thread)
                state.thread->SetPercent(percent);
        });
    }
    void SetText(const std::string& text) override
    {
        Run([text](State& state) {
            if (state.thread)
                state.thread->SetText(text);
        });
    }

private:
    struct State {
        std::shared_ptr<CProgressThread> thread;
    };
    template <class Step>
    void Run(Step step)
    {
        // The step captures a copy of the shared pointer and not this, so one still waiting after
        // the window object is gone finds its State alive.
        QMetaObject::invokeMethod(app_, [state = state_, step = std::move(step)] { step(*state); },
                                  Qt::QueuedConnection);
    }

    QCoreApplication* app_;
    std::function<void(int, int)> closed_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

void ShowRopProgressWindows()
{
    SetRopProgressWindowMaker([](const std::string& title, const std::string& text, int x, int y,
                                 std::function<void(int, int)> closed) -> std::unique_ptr<RopProgressWindow> {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return nullptr;
        return std::make_unique<QueuedProgressWindow>(app, title, text, x, y, std::move(closed));
    });
}

}  // namespace vq::shell::ui
