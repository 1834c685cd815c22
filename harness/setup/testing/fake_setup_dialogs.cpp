/*
 * Puts a lambda in place of the process-wide chooser or runner while the object lives, and hands
 * the former one back at the end. Fakes of one kind that overlap must end in reverse order, or the
 * lambda of a dead object is put back.
 */
#include "fake_setup_dialogs.h"

namespace vq::harness::testing {

FakeDirectoryBrowser::FakeDirectoryBrowser()
{
    previous_ = CADirectoryBrowser::SetChooser([this](const CADirectoryBrowser& browser, std::string& chosen) {
        // Recorded before the script is consulted, so a run without a scripted answer is listed
        // too.
        runs_.push_back({browser.GetInitialFolder(), browser.GetParent()});
        if (answers_.empty())
            return IDCANCEL;
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        chosen = answer.folder;
        return answer.result;
    });
}

FakeDirectoryBrowser::~FakeDirectoryBrowser()
{
    CADirectoryBrowser::SetChooser(std::move(previous_));
}

FakeDeviceSetupDialog::FakeDeviceSetupDialog()
{
    previous_ = CADeviceSetupDialog::SetRunner([this](CADeviceSetupDialog& dialog) {
        runs_.push_back({dialog.GetConfigDB(), dialog.GetParent(), dialog.GetCategories(), dialog.GetFlags()});
        if (answers_.empty())
            return IDCANCEL;
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        // The edit is applied for a cancelled run as well, before the answer is returned.
        if (answer.edit && dialog.GetConfigDB())
            answer.edit(*dialog.GetConfigDB());
        return answer.ok ? IDOK : IDCANCEL;
    });
}

FakeDeviceSetupDialog::~FakeDeviceSetupDialog()
{
    CADeviceSetupDialog::SetRunner(std::move(previous_));
}

}  // namespace vq::harness::testing
