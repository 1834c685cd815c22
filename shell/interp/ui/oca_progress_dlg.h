// The output colour adjustment's progress dialog: the shell's progress dialog titled
// "Output Color Adjustment", with its Cancel button, kept on top at the corner stored under
// window\OCA. The colour-profile object drives it from the interpreter's thread: each call
// posts to the dialog's thread, which never waits for the interpreter.
#pragma once

#include <memory>
#include <string>

#include "platform/message_target.h"
#include "shell/widgets/progress_dlg.h"
#include "shell/widgets/ui_clock.h"
#include "shell/interp/interp_host.h"

namespace vq::shell::ui {

class COcaProgressDialog final : public CColorProgressFace {
public:
    // GUI thread. `owner` receives WM_PROGRESS_CANCEL with the dialog as its word.
    explicit COcaProgressDialog(platform::MessageTarget* owner, CUiClock& clock = CUiClock::System());
    // GUI thread. Stores the dialog's corner under window\OCA.
    ~COcaProgressDialog() override;

    // Any thread.
    void Show(const std::string& text) override;
    void SetPercent(int percent) override;
    void Hide() override;
    bool IsDialog(const void* dialog) const override;

    CProgressDlg& Dialog() { return *dialog_; }

private:
    intptr_t OnMessage(platform::Message& message);

    std::unique_ptr<CProgressDlg> dialog_;
    std::unique_ptr<platform::MessageTarget> target_;
};

// The colour-profile object's dialog factory (CPSIColorProfile::SetProgressDialogFactory).
std::unique_ptr<CColorProgressFace> CreateOcaProgressDialog(platform::MessageTarget* owner);

}  // namespace vq::shell::ui
