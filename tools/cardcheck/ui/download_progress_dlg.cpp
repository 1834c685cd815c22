/*
 * Runs a download on a worker thread and carries its output to the GUI thread through queued
 * calls. The worker never touches a widget: it stores positions in atomics, polls the abort flag
 * and posts the rest. The last call posted joins the thread, runs the finish callback and deletes
 * the window, so the window has to be created with new.
 */
#include "tools/cardcheck/ui/download_progress_dlg.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vq::cardcheck::ui {

CDownloadProgressDlg::CDownloadProgressDlg(bool abort_button, const QString& text, QWidget* parent) : QDialog(parent)
{
    setObjectName("110");
    setWindowTitle("Download firmware");
    auto* layout = new QVBoxLayout(this);
    if (!text.isEmpty()) {
        auto* note = new QLabel(text, this);
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    if (abort_button) {
        abort_button_ = new QPushButton("Abort download", this);
        connect(abort_button_, &QPushButton::clicked, this, [this] { abort_ = true; });
        layout->addWidget(abort_button_);
    }
}

CDownloadProgressDlg::~CDownloadProgressDlg()
{
    // A window closed under a running download stops it as its button would.
    abort_ = true;
    // Joining blocks the GUI thread until the work returns. The hooks only queue and never wait
    // for this thread, so they cannot hold it up.
    if (worker_.joinable())
        worker_.join();
}

void CDownloadProgressDlg::show_progress()
{
    // Cleared before the position is read: a report arriving after this queues another update and
    // is not lost.
    update_queued_ = false;
    // A range of 0 to 0 would turn the bar into a busy indicator, hence at least 1.
    bar_->setRange(0, std::max(range_.load(), 1));
    // Position and range are stored separately and may come from different reports, so position 12
    // with range 10 shows 10.
    bar_->setValue(std::min(pos_.load(), bar_->maximum()));
    if (!isVisible())
        show();
}

void CDownloadProgressDlg::run(std::function<void(const FirmwareDownloadHooks&)> work, FirmwareDownloadHooks gui,
                               std::function<void()> finished)
{
    // Posted to this window: dropped, not run, once it is gone.
    auto post = [this](std::function<void()> f) { QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection); };
    FirmwareDownloadHooks hooks;
    hooks.log = [post, gui](const std::string& line) { post([gui, line] { gui.line(line); }); };
    hooks.log_error = [post, gui](const std::string& line) { post([gui, line] { gui.error(line); }); };
    hooks.message_box = [post, gui](const std::string& text) { post([gui, text] { gui.box(text); }); };
    hooks.progress = [this, post](int pos, int range) {
        pos_ = pos;
        range_ = range;
        // Only the report that finds the flag clear posts an update; later ones just replace the
        // numbers.
        if (!update_queued_.exchange(true))
            post([this] { show_progress(); });
    };
    hooks.progress_done = [post, this] { post([this] { hide(); }); };
    hooks.aborted = [this] { return abort_.load(); };
    // Assigning to a thread that is still joinable ends the program, so run() must not be called
    // again while a download is going.
    worker_ = std::thread([this, work = std::move(work), hooks, post, finished = std::move(finished)] {
        work(hooks);
        // Queued after all the worker's other calls, so its log lines and boxes come before
        // finished().
        post([this, finished] {
            worker_.join();
            if (finished)
                finished();
            hide();
            deleteLater();
        });
    });
}

}  // namespace vq::cardcheck::ui
