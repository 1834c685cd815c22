// CDownloadProgressDlg: the firmware downloads' progress window (template 110), modeless.
// It runs the download on a thread of its own, so that the window stays live while blocks
// go out, and brings the download's log lines, boxes and progress back to the GUI thread.
// cardcheck's has an "Abort download" button; enginedoctor's shows its note instead.
#pragma once

#include "tools/cardcheck/firmware_download_hooks.h"

#include <QDialog>
#include <atomic>
#include <functional>
#include <thread>

class QProgressBar;
class QPushButton;

namespace vq::cardcheck::ui {

class CDownloadProgressDlg : public QDialog {
public:
    // `text` empty: no note. The window shows when the download opens its progress.
    CDownloadProgressDlg(bool abort_button, const QString& text, QWidget* parent);
    ~CDownloadProgressDlg() override;

    // Runs `work` on the download thread with hooks that hand everything to `gui` on this
    // thread; `finished` runs here once the work has ended, then the window goes.
    void run(std::function<void(const FirmwareDownloadHooks&)> work, FirmwareDownloadHooks gui,
             std::function<void()> finished);

    bool aborted() const { return abort_; }
    QProgressBar* bar() const { return bar_; }
    QPushButton* abort_button() const { return abort_button_; }

private:
    void show_progress();

    QProgressBar* bar_ = nullptr;
    QPushButton* abort_button_ = nullptr;
    std::atomic<bool> abort_{false};
    // The newest position; one update at a time waits in the event queue.
    std::atomic<int> pos_{0}, range_{0};
    std::atomic<bool> update_queued_{false};
    std::thread worker_;
};

}  // namespace vq::cardcheck::ui
