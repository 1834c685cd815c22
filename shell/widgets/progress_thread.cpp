/*
 * Makes a progress dialog on the GUI thread for whichever thread asks, then passes text,
 * percentage and close requests to it through target_. Start either calls MakeDialog directly or
 * queues it and waits on made_cv_; made_ and abandoned_, both under lock_, settle whether the
 * dialog or the time-out came first. The dialog's destroyed connection keeps the object alive, so
 * the owner slot inside it stays valid.
 */
#include "shell/widgets/progress_thread.h"

#include <QCoreApplication>
#include <QThread>

#include "shell/base/shell_messages.h"
#include "shell/widgets/progress_dlg.h"

namespace vq::shell::ui {

std::shared_ptr<CProgressThread> CProgressThread::Start(const std::string& title, const std::string& text, int x,
                                                        int y, int showCancel, int, std::chrono::milliseconds wait)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    std::shared_ptr<CProgressThread> thread(new CProgressThread);
    thread->title_ = title;
    thread->text_ = text;
    thread->x_ = x;
    thread->y_ = y;
    thread->showCancel_ = showCancel;
    // On the GUI thread a queued call could not run while Start waited for it, so the dialog is
    // made directly.
    if (app->thread() == QThread::currentThread()) {
        thread->MakeDialog();
    } else {
        QMetaObject::invokeMethod(app, [thread] { thread->MakeDialog(); }, Qt::QueuedConnection);
        std::unique_lock lock(thread->lock_);
        if (!thread->made_cv_.wait_for(lock, wait, [&] { return thread->made_; })) {
            // A dialog made later is not made at all.
            thread->abandoned_ = true;
            return nullptr;
        }
    }
    std::lock_guard lock(thread->lock_);
    return thread->made_ && thread->target_.Attached() ? thread : nullptr;
}

void CProgressThread::MakeDialog()
{
    std::lock_guard lock(lock_);
    if (abandoned_)
        return;
    auto* dialog = new CProgressDlg();
    dialog->SetTitle(QString::fromStdString(title_));
    dialog->SetText(QString::fromStdString(text_));
    dialog->SetPosition(x_, y_);
    dialog->ShowCancel(showCancel_);
    if (dialog->Create(1)) {
        dialog_ = dialog;
        dialog->SetOwnerSlot(&dialog_);
        target_.Attach(&dialog->GetTarget());
        // The dialog keeps this object, whose field is its owner slot, while it lives.
        QObject::connect(dialog, &QObject::destroyed, [self = shared_from_this()] {});
    } else {
        delete dialog;
    }
    // Set even when Create failed, so that Start wakes at once; Attached then tells it that there
    // is no dialog.
    made_ = true;
    made_cv_.notify_all();
}

void CProgressThread::Stop()
{
    // The close is posted before Detach, since a detached target takes no more messages.
    target_.Post(platform::WM_CLOSE);
    target_.Detach();
}

void CProgressThread::SetText(const std::string& text)
{
    {
        std::lock_guard lock(lock_);
        text_ = text;
    }
    target_.Send(WM_PROGRESS_SETTEXT, 0, reinterpret_cast<intptr_t>(text.c_str()));
}

void CProgressThread::SetPercent(int percent)
{
    target_.Send(WM_PROGRESS_SETPOS, static_cast<uintptr_t>(static_cast<intptr_t>(percent)), 100);
}

QPoint CProgressThread::GetPosition()
{
    // A reply refreshes x_ and y_; without one the last corner read is returned, or Start's if
    // none was.
    if (const auto result = target_.Send(WM_PROGRESS_GETPOS)) {
        const QPoint corner = UnpackPoint(*result);
        std::lock_guard lock(lock_);
        x_ = corner.x();
        y_ = corner.y();
    }
    std::lock_guard lock(lock_);
    return QPoint(x_, y_);
}

}  // namespace vq::shell::ui
