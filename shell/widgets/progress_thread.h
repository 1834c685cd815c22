// CProgressThread: a progress dialog that long work on a worker thread starts, updates
// and stops. The dialog lives on the GUI thread; the worker reaches it only by posting
// and sending to it. Start returns once the dialog exists (or gives up after a bound);
// after Stop every update does nothing.
#pragma once

#include <QPoint>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "shell/base/guarded_target.h"

namespace vq::shell::ui {

class CProgressDlg;

class CProgressThread : public std::enable_shared_from_this<CProgressThread> {
public:
    static constexpr std::chrono::milliseconds kDialogWait{10000};

    // Any thread but the GUI thread's own calls wait for the GUI thread to make the dialog
    // (at most `wait`); null when it was not made by then or cannot be made (no
    // application). `priority` is the caller's role's; the dialog runs at the GUI thread's.
    static std::shared_ptr<CProgressThread> Start(const std::string& title, const std::string& text, int x, int y,
                                                  int showCancel, int priority,
                                                  std::chrono::milliseconds wait = kDialogWait);

    // Forgets the dialog and has the GUI thread close it; does not wait.
    void Stop();
    void SetText(const std::string& text);
    void SetPercent(int percent);
    // The dialog's corner; the one given to Start once the dialog is gone.
    QPoint GetPosition();

    // GUI thread: the dialog while it exists.
    CProgressDlg* GetDialog() const { return dialog_; }

private:
    CProgressThread() = default;
    // GUI thread.
    void MakeDialog();

    std::string title_;
    std::string text_;
    int x_ = -1;
    int y_ = -1;
    int showCancel_ = 0;

    std::mutex lock_;
    std::condition_variable made_cv_;  // Start waits on it for the GUI thread
    bool made_ = false;
    bool abandoned_ = false;
    GuardedTarget target_;
    CProgressDlg* dialog_ = nullptr;  // the dialog's owner slot
};

}  // namespace vq::shell::ui
