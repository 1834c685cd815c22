// The output monitor as the remote-job part sees it: the page buffer's pages behind the
// remote job page interface, and the monitor's queues, settings and log behind the host
// interface the intake and the job threads use.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "shell/output/page.h"
#include "shell/remote/rop_job_host.h"

namespace vq::shell {

class COutputDlg;

// A page of the buffer as a remote job's page. It owns the page until the page goes into
// a queue (Release).
class PageJob : public RemoteJobPage {
public:
    PageJob(Page* page, uint32_t options) : page_(page), options_(options) {}

    Page& GetPage() { return *page_; }
    Page* Release() { return page_.release(); }

    bool IsValid() const override { return page_->IsReady(); }
    bool IsNotFound() const override;
    std::string GetErrorText() const override { return page_->GetErrorText(); }
    uint32_t GetLastSystemError() const override;
    std::string GetName() const override { return page_->GetName(); }
    void SetName(const std::string& name) override { page_->SetName(name); }
    void SetRemoteJobID(const std::string& id) override { page_->SetJobID(id); }
    void SetSetup(const std::string& setup) override { page_->SetSetup(setup); }
    void SetDevice(const std::string& device) override { page_->SetDevice(device); }
    void SetCopies(int32_t copies) override { page_->SetCopies(copies, 0); }
    platform::IUnknown* GetActivityToken() const override;
    void ReleaseToken() override { page_->DropActivityToken(); }
    std::string GetJobID() const override { return page_->GetJobID(); }
    uint32_t GetId() const override { return page_->GetId(); }
    bool HasFolder() const override { return page_->HasFolder(); }
    std::string GetPath() const override { return page_->GetPath(); }
    int MoveTo(const std::string& folder) override { return page_->MoveTo(folder) ? 0 : 1; }
    uint32_t GetOptions() const override { return options_; }
    std::string GetDevice() const override { return page_->GetDevice(); }
    std::string GetSetup() const override { return page_->GetSetup(); }
    std::string GetColorName() const override { return page_->GetColorName(); }
    int32_t GetImageWidth() const override { return page_->m_nImageWidth; }
    int32_t GetImageHeight() const override { return page_->m_nImageHeight; }
    double GetXResolution() const override { return page_->m_dXResolution; }
    double GetYResolution() const override { return page_->m_dYResolution; }
    int GetRotation() const override { return page_->GetRotation(); }
    bool GetWrongReading() const override { return page_->GetWrongReading() != 0; }
    bool HasStitchCommand() const override { return !page_->GetStitchCommand().empty(); }
    void SetStatus(int status) override { page_->SetStatus(status); }
    uint32_t CopyToFolder(const std::string& folder, const std::atomic<int>& cancel,
                          const std::function<void(uint64_t total, uint64_t done)>& progress) override;
    int StitchImages(const std::function<void(int percent, int step)>& progress) override;
    int Rotate(int angle, bool mirror, const std::atomic<int>& cancel,
               const std::function<void(int percent, int step)>& progress) override;

private:
    std::unique_ptr<Page> page_;
    uint32_t options_;
};

// Makes the job threads' progress windows: titled, with a text, at a corner (-1, -1: where
// the window places itself); `closed` hears the window's last corner when it has gone.
// The shell's windows install one; without it the threads work without windows.
using RopProgressWindowMaker = std::function<std::unique_ptr<RopProgressWindow>(
    const std::string& title, const std::string& text, int x, int y, std::function<void(int x, int y)> closed)>;
void SetRopProgressWindowMaker(RopProgressWindowMaker maker);

class OutputJobHost : public RemoteJobHost {
public:
    explicit OutputJobHost(COutputDlg& monitor) : monitor_(monitor) {}

    // The copy and rotate progress windows' last corners, "window" "Copy Progress" and
    // "Rotate Progress" in the registry.
    void LoadProgressCorners();
    void SaveProgressCorners();

    // Wakes the copy thread for what QueueForCopy appends (set once the threads exist).
    void SetCopyQueue(std::function<void(std::unique_ptr<RemoteJobPage>)> queue) { queue_ = std::move(queue); }

    bool IsOutputDisabled() override;
    bool IsRopMode() override;
    bool IsRipMode() override;
    bool IsConfigServerConnected() override;
    size_t GetPendingPageCount() override;
    uint32_t GetMaxActivePages() override;
    std::filesystem::path GetWorkingFolder() override;
    std::unique_ptr<RemoteJobPage> CreatePage(const std::string& fileName, const std::string& folder,
                                              uint32_t options, int32_t attributes, platform::IUnknown* token,
                                              bool recipe) override;
    std::optional<int32_t> GetSetupCopies(const std::string& device, const std::string& setup) override;
    void QueueForCopy(std::unique_ptr<RemoteJobPage> page) override;
    void Log(const std::string& line) override;
    bool IsKnownDevice(const std::string& name) override;
    std::optional<uint32_t> GetSetupOrientation(const std::string& device, const std::string& setup) override;
    std::optional<RopMediaSize> GetMediaSize(const std::string& device, const std::string& setup) override;
    std::string GetBufferQueueDirectory() override;
    std::unique_ptr<RopProgressWindow> OpenProgressWindow(bool copying, const std::string& title,
                                                          const std::string& text) override;
    void DeletePage(std::unique_ptr<RemoteJobPage> page, bool withFile) override;
    void FilePage(std::unique_ptr<RemoteJobPage> page, bool held) override;
    std::string GetErrorFolder() override;
    RemoteJobPage* TakePage(uint32_t id, int& queue, int& position) override;
    void PutPage(RemoteJobPage* page, int queue, int position) override;

private:
    // Shared with the windows, which may report their corner after the host has gone.
    struct Corners {
        std::atomic<int> x[2] = {-1, -1};  // [0] copy, [1] rotate
        std::atomic<int> y[2] = {-1, -1};
    };

    COutputDlg& monitor_;
    std::function<void(std::unique_ptr<RemoteJobPage>)> queue_;
    std::shared_ptr<Corners> corners_ = std::make_shared<Corners>();
};

}  // namespace vq::shell
