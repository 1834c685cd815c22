// What the page intake asks of the output monitor: the monitor's side of the buffer
// directory's loading and of the intake's routing (output_intake.cpp).
#pragma once

#include <memory>
#include <string>

#include "shell/output/buffer_directory.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page_intake.h"
#include "shell/output/recipe_lookup.h"

namespace vq::shell {

class COutputDlg::IntakeHost : public BufferDirectoryHost, public PageIntakeHost {
public:
    explicit IntakeHost(COutputDlg& monitor) : monitor_(monitor) {}

    // BufferDirectoryHost
    void ShowMessage(const std::string& text) override;
    Page* CreatePage(const std::string& fileName, const std::string& folder, const PageRecord& record) override;
    bool AppendPage(int queueIndex, Page* page) override;
    void SetQueueNotify(int queueIndex, bool on) override;
    void QueueLoaded(int queueIndex) override;
    void SaveQueueList(int queueIndex) override;
    bool HasWindow() override;
    bool ConfirmActivePages(int activeCount) override;

    // PageIntakeHost
    size_t GetPendingPageCount() override;
    uint32_t GetMaxActivePages() override;
    bool IsFileQueued(uint32_t id, const std::string& fileName) override;
    int32_t GetSetupCopies(const std::string& device, const std::string& setup) override;
    bool IsRipMode() override;
    int FileHeld(Page* page) override;
    void QueueForRotation(std::unique_ptr<Page> page) override;
    void ReportError(const std::string& text) override;
    void Log(const std::string& line) override;
    RecipePageLookup GetRecipeLookup() override;
    void* GetRecipeLookupContext() override;

    // A page found in Rotate at start goes back to the rotate worker when the worker would
    // file it as it is; false leaves it with the caller.
    bool RequeueUnturned(Page* page);

private:
    // A page whose file names no device is imaged on the first imager.
    void GiveDefaultDevice(Page& page);

    COutputDlg& monitor_;
};

}  // namespace vq::shell
