/*
 * Lets another thread drive a progress window by turning each call into a message that the
 * window's own thread handles. Show, SetPercent and Hide only post to target_, and OnMessage is
 * where the text, the bar and the visibility change. The constructor restores the stored corner
 * and ties target_ to the message loop of its own thread, so it has to run where that loop runs.
 * The destructor drops target_ first, then stores the corner for the next dialog.
 */
#include "shell/interp/ui/oca_progress_dlg.h"

#include <QString>

#include "shell/base/registry_settings.h"
#include "shell/base/shell_strings.h"

namespace vq::shell::ui {

namespace {

constexpr const char* kPlacementSection = "window";
constexpr const char* kPlacementName = "OCA";

// The dialog's own messages from the interpreter's thread.
constexpr uint32_t MSG_SHOW = platform::WM_USER + 1;  // record: the text
constexpr uint32_t MSG_PERCENT = platform::WM_USER + 2;
constexpr uint32_t MSG_HIDE = platform::WM_USER + 3;

}  // namespace

COcaProgressDialog::COcaProgressDialog(platform::MessageTarget* owner, CUiClock& clock)
    : dialog_(std::make_unique<CProgressDlg>(owner, clock))
{
    dialog_->SetTitle(QString::fromStdString(LoadShellText(IDS_OCA_TITLE)));
    // The corner counts only when both halves were stored; with the left alone the mask differs
    // and the dialog keeps its default place.
    int32_t left = 0, top = 0;
    if (ShellRegLoadPlacement(kPlacementSection, kPlacementName, &left, &top, nullptr, nullptr) ==
        (PLACEMENT_LEFT | PLACEMENT_TOP))
        dialog_->SetPosition(left, top);
    dialog_->ShowCancel(1);
    dialog_->Create(0);
    // Without a loop on this thread target_ stays null, and Show, SetPercent and Hide then do
    // nothing.
    if (platform::MessageLoop* loop = platform::MessageLoop::current())
        target_ = std::make_unique<platform::MessageTarget>(*loop, [this](platform::Message& m) { return OnMessage(m); });
}

COcaProgressDialog::~COcaProgressDialog()
{
    // What is still queued for the dialog goes first.
    target_.reset();
    if (dialog_->Exists()) {
        const QPoint corner = dialog_->GetPosition();
        const int32_t left = corner.x(), top = corner.y();
        ShellRegSaveRect(kPlacementSection, kPlacementName, &left, &top, nullptr, nullptr);
    }
}

void COcaProgressDialog::Show(const std::string& text)
{
    if (target_)
        target_->post(MSG_SHOW, 0, 0, platform::make_record<std::string>(text));
}

void COcaProgressDialog::SetPercent(int percent)
{
    if (target_)
        target_->post(MSG_PERCENT, static_cast<uintptr_t>(percent));
}

void COcaProgressDialog::Hide()
{
    if (target_)
        target_->post(MSG_HIDE);
}

bool COcaProgressDialog::IsDialog(const void* dialog) const
{
    // Compares addresses only and never reads through the pointer; null is no dialog.
    return dialog && dialog == static_cast<const void*>(dialog_.get());
}

intptr_t COcaProgressDialog::OnMessage(platform::Message& message)
{
    switch (message.id) {
    case MSG_SHOW:
        if (const std::string* text = message.record_as<std::string>())
            dialog_->SetText(QString::fromStdString(*text));
        // A new text starts a new step, so the bar must not keep the last step's percent.
        dialog_->SetPercent(0);
        dialog_->show();
        dialog_->raise();
        return 0;
    case MSG_PERCENT:
        dialog_->SetPercent(static_cast<int>(message.wparam));
        return 0;
    case MSG_HIDE:
        dialog_->hide();
        return 0;
    default:
        return 0;
    }
}

std::unique_ptr<CColorProgressFace> CreateOcaProgressDialog(platform::MessageTarget* owner)
{
    return std::make_unique<COcaProgressDialog>(owner);
}

}  // namespace vq::shell::ui
