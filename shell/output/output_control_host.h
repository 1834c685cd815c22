// The output monitor as the control part sees it (job status, removing jobs, emptying and
// counting queues, the server connection): its queues by index, its switches, and the
// window's timers, which the monitor's activity tick fires when they are due.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/remote/rop_control.h"

namespace vq::shell {

class COutputDlg;

class OutputControlHost final : public RopControlHost {
public:
    // Made on the monitor's own thread, where its window state may be changed.
    explicit OutputControlHost(COutputDlg& monitor) : monitor_(monitor), owner_(std::this_thread::get_id()) {}

    std::vector<uint32_t> CollectIds(int queue, const std::function<bool(const RemoteJobPage&)>& belongs) override;
    std::unique_ptr<RemoteJobPage> RemoveById(int queue, uint32_t id, int* position) override;
    std::unique_ptr<RemoteJobPage> RemoveAt(int queue, int position) override;
    void InsertAt(int queue, std::unique_ptr<RemoteJobPage> page, int position) override;
    void SaveList(int queue) override;
    int GetQueueCount(int queue) override;
    std::optional<std::pair<uint32_t, std::string>> PeekPage(int queue, int position) override;
    bool DeletePageFile(RemoteJobPage& page) override;

    void SetDisableOutput(bool disable) override;
    void SetMaxActivePages(uint32_t limit) override;
    void ShowServerState(int32_t state) override;
    void PurgeQueue() override;
    void ConfigureControls() override;
    uint32_t SetTimer(uint32_t id, uint32_t periodMs) override;
    void KillTimer(uint32_t id) override;
    uint32_t HandleCommand(uint32_t message, uintptr_t code, intptr_t record) override;
    platform::MessageTarget* GetMainWindow() override;
    RopMainFrame* GetMainFrame() override;
    void Beep() override;

    // The ids of the timers whose period ran out by `now` (each fires once per setting).
    std::vector<uint32_t> TakeDueTimers(std::chrono::steady_clock::time_point now);
    // A server state another thread asked to show, shown now on the monitor's thread.
    void ShowPendingState();

private:
    COutputDlg& monitor_;
    const std::thread::id owner_;
    std::atomic<int32_t> pendingState_{-1};
    std::mutex timerLock_;
    std::vector<std::pair<uint32_t, std::chrono::steady_clock::time_point>> timers_;
};

}  // namespace vq::shell
