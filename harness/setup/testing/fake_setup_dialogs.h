// Scriptable stand-ins for the device setup dialogs, for tests: while one lives it is the
// process's folder chooser or device setup dialog. Each answers what the test scripted
// (in order; IDCANCEL once the script is used up) and records what it was asked.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "harness/setup/device_setup_dialog.h"
#include "harness/setup/dialog_result.h"
#include "harness/setup/directory_browser.h"

class QWidget;

namespace vq::harness::testing {

class FakeDirectoryBrowser {
public:
    FakeDirectoryBrowser();
    ~FakeDirectoryBrowser();
    FakeDirectoryBrowser(const FakeDirectoryBrowser&) = delete;
    FakeDirectoryBrowser& operator=(const FakeDirectoryBrowser&) = delete;

    // The next run answers IDOK with `folder`.
    void Choose(std::string folder) { answers_.push_back({IDOK, std::move(folder)}); }
    // The next run is cancelled.
    void Cancel() { answers_.push_back({IDCANCEL, {}}); }

    struct Run {
        std::string initialFolder;
        QWidget* parent = nullptr;
    };
    const std::vector<Run>& Runs() const { return runs_; }

private:
    struct Answer {
        int result;
        std::string folder;
    };
    std::deque<Answer> answers_;
    std::vector<Run> runs_;
    CADirectoryBrowser::Chooser previous_;
};

class FakeDeviceSetupDialog {
public:
    FakeDeviceSetupDialog();
    ~FakeDeviceSetupDialog();
    FakeDeviceSetupDialog(const FakeDeviceSetupDialog&) = delete;
    FakeDeviceSetupDialog& operator=(const FakeDeviceSetupDialog&) = delete;

    // What the operator does in the next run: `edit` (may be empty) changes the database
    // as the dialog would, then OK or Cancel.
    using Edit = std::function<void(CAPluginConfigDB& configDB)>;
    void PressOK(Edit edit = {}) { answers_.push_back({true, std::move(edit)}); }
    void PressCancel(Edit edit = {}) { answers_.push_back({false, std::move(edit)}); }

    struct Run {
        CAPluginConfigDB* configDB = nullptr;
        QWidget* parent = nullptr;
        std::vector<std::string> categories;
        uint32_t flags = 0;
    };
    const std::vector<Run>& Runs() const { return runs_; }

private:
    struct Answer {
        bool ok;
        Edit edit;
    };
    std::deque<Answer> answers_;
    std::vector<Run> runs_;
    CADeviceSetupDialog::Runner previous_;
};

}  // namespace vq::harness::testing
