#include "plugins/devices/quillon/ui/download_window.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <mutex>

#include "plugins/framework/debug_log.h"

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
    explicit WindowProgress(Downloader& download) : download_(download) {}
    ~WindowProgress() override
    {
        if (qApp)
            QMetaObject::invokeMethod(qApp, [state = state_] { CloseWindow(state->Take()); }, Qt::QueuedConnection);
    }

    void Opened(size_t steps) override
    {
        Downloader* download = &download_;
        QMetaObject::invokeMethod(
            qApp,
            [state = state_, download, steps] {
                auto* dialog = new QProgressDialog("Downloading the recorder's software", "Abort", 0,
                                                   static_cast<int>(steps));
                dialog->setWindowTitle("Download quillon 630");
                dialog->setAutoClose(false);
                dialog->setAutoReset(false);
                dialog->setMinimumDuration(0);
                QObject::connect(dialog, &QProgressDialog::canceled, [download] { download->Abort(); });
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

private:
    Downloader& download_;
    std::shared_ptr<WindowState> state_ = std::make_shared<WindowState>();
};

class LoggedProgress final : public DownloadProgress {
public:
    void Opened(size_t steps) override
    {
        steps_ = steps;
        done_ = 0;
        plugin::DebugPrint(3, "quillon 630 download: %d steps\r\n", static_cast<int>(steps));
    }
    void Stepped() override
    {
        plugin::DebugPrint(4, "quillon 630 download: step %d of %d\r\n", static_cast<int>(++done_),
                           static_cast<int>(steps_));
    }
    void Closed() override { plugin::DebugPrint(3, "quillon 630 download: done\r\n"); }

private:
    size_t steps_ = 0, done_ = 0;
};

}  // namespace

std::unique_ptr<DownloadProgress> MakeDownloadProgress(Downloader& download)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        return std::make_unique<WindowProgress>(download);
    return std::make_unique<LoggedProgress>();
}

}  // namespace vq::quillon
