// The quillon 630 download's progress window, a library of its own that the plug-in loads
// only in a process with a Qt application: a dialog on the application's GUI thread, fed
// from the download thread by queued calls, whose button aborts the download.
#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "plugins/devices/quillon/download_progress.h"

namespace vq::quillon {

namespace {

// The window lives on the GUI thread; the download thread only queues calls to it, which
// share the window's state, so a call still queued outlives nothing it uses.
struct WindowState {
    std::mutex mutex;
    QPointer<QProgressDialog> dialog;

    QPointer<QProgressDialog> Take()
    {
        std::lock_guard lock(mutex);
        QPointer<QProgressDialog> taken = dialog;
        dialog = nullptr;
        return taken;
    }
};

void CloseWindow(QPointer<QProgressDialog> dialog)
{
    if (!dialog)
        return;
    dialog->blockSignals(true);  // closing is no abort
    dialog->close();
    dialog->deleteLater();
}

class WindowProgress final : public DownloadProgress {
public:
    WindowProgress(void (*abort)(void*), void* data) : abort_(abort), data_(data) {}
    ~WindowProgress() override
    {
        if (qApp)
            QMetaObject::invokeMethod(qApp, [state = state_] { CloseWindow(state->Take()); }, Qt::QueuedConnection);
    }

    void Opened(size_t steps) override
    {
        QMetaObject::invokeMethod(
            qApp,
            [state = state_, abort = abort_, data = data_, steps] {
                auto* dialog = new QProgressDialog("Downloading the recorder's software", "Abort", 0,
                                                   static_cast<int>(steps));
                dialog->setWindowTitle("Download quillon 630");
                dialog->setAutoClose(false);
                dialog->setAutoReset(false);
                dialog->setMinimumDuration(0);
                QObject::connect(dialog, &QProgressDialog::canceled, [abort, data] { abort(data); });
                dialog->show();
                std::lock_guard lock(state->mutex);
                CloseWindow(state->dialog);
                state->dialog = dialog;
            },
            Qt::QueuedConnection);
    }
    void Stepped() override
    {
        QMetaObject::invokeMethod(
            qApp,
            [state = state_] {
                std::lock_guard lock(state->mutex);
                if (state->dialog)
                    state->dialog->setValue(state->dialog->value() + 1);
            },
            Qt::QueuedConnection);
    }
    void Closed() override
    {
        QMetaObject::invokeMethod(qApp, [state = state_] { CloseWindow(state->Take()); }, Qt::QueuedConnection);
    }
    // A download from the device menu is waited for on the GUI thread: the window is shown
    // and its button works meanwhile.
    void WaitFor(const std::function<bool()>& ended) override
    {
        const bool guiThread = qApp && QThread::currentThread() == qApp->thread();
        while (!ended()) {
            if (guiThread)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }

private:
    void (*abort_)(void*);
    void* data_;
    std::shared_ptr<WindowState> state_ = std::make_shared<WindowState>();
};

}  // namespace

}  // namespace vq::quillon

extern "C" __attribute__((visibility("default"))) vq::quillon::DownloadProgress* QuillonDownloadWindow(
    void (*abort)(void*), void* data)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    return new vq::quillon::WindowProgress(abort, data);
}

static_assert(std::is_same_v<decltype(&QuillonDownloadWindow), vq::quillon::DownloadWindowEntry>);
