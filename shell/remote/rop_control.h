// The output monitor's control part: what the remote job server and management clients
// ask through the workstation (job status, removing jobs, emptying and counting queues),
// cancelling a remote job, and the state of the connection to the job server, which its
// pings, a watchdog, the "Pause RIP" button and the configuration server's entity of this
// workstation move.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/message_target.h"
#include "shell/output/job_status_history.h"
#include "shell/remote/bench_idl.h"
#include "shell/remote/outdlg_remote.h"
#include "shell/remote/rop_job_threads.h"

namespace vq::shell {

// Connection to the job server.
enum RopServerState : int32_t {
    kServerDisconnected = 0,
    kServerSilent = 1,  // connected, the server has not called lately
    kServerActive = 2,
};

inline constexpr uint32_t kWatchdogTimerId = 4;
inline constexpr uint32_t kWatchdogPeriodMs = 20000;

// Queue selection bits of FlushQueue and QueueCount.
inline constexpr int32_t kQueueBitActive = 0x01;
inline constexpr int32_t kQueueBitHeld = 0x02;
inline constexpr int32_t kQueueBitCompleted = 0x04;
inline constexpr int32_t kQueueBitImaging = 0x08;

// Event bits of the configuration server's notices that the monitor acts on.
inline constexpr uint32_t kConfigEventPageLimit = 0x40;
inline constexpr uint32_t kConfigEventState = 0x80;

// Workstation states of the configuration server's entity.
inline constexpr int32_t kEntityLeave = 0;
inline constexpr int32_t kEntityEnabled = 1;
inline constexpr int32_t kEntityDisabled = 2;

// The interpreter-side panel component that pauses the interpreter outside ROP mode.
inline constexpr platform::CLSID CLSID_RipPanel = {
    0x57564218, 0xE5F7, 0x11D2, {0x9A, 0x92, 0x00, 0x60, 0x97, 0x07, 0xF5, 0x2D}};
inline constexpr int32_t kPanelPauseCommand = 8;

class IRipPanel : public platform::IUnknown {
public:
    static constexpr platform::IID iid = {0x57564216, 0xE5F7, 0x11D2, {0x9A, 0x92, 0x00, 0x60, 0x97, 0x07, 0xF5, 0x2D}};
    using Base = platform::IUnknown;
    virtual platform::HRESULT Reserved3() = 0;
    virtual platform::HRESULT Reserved4() = 0;
    virtual platform::HRESULT Reserved5() = 0;
    virtual platform::HRESULT Reserved6() = 0;
    virtual platform::HRESULT Command(int32_t code, int32_t* result) = 0;  // 7

protected:
    ~IRipPanel() = default;
};

// Whether the panel component can be made here: it is outside the system and may be missing.
bool RipPanelAvailable();
// S_OK when it can; else why not.
platform::HRESULT RipPanelState();
// The panel component's creation failure as the log says it.
std::string RipPanelFailureText(platform::HRESULT error);

// The application's main frame as the monitor reaches it.
class RopMainFrame {
public:
    virtual ~RopMainFrame() = default;
    // This computer's entity on the configuration server; failures raised as ComError.
    virtual platform::ComPtr<DIEntityConfig> ConnectConfigServer() = 0;
    // The interpreter's input starts again on the settings just stored.
    virtual void RestartInterpreterInput() {}
};

// What the main frame's ConnectConfigServer does with its client: this computer's
// workstation entity, as DIEntityConfig. Failures are reported and raised.
platform::ComPtr<DIEntityConfig> FindWorkstationEntity(const std::string& computerName);

// What the control part needs of the output monitor beyond the job intake's needs
// (RemoteJobHost).
class RopControlHost {
public:
    virtual ~RopControlHost() = default;
    // The ids of the queue's pages `belongs` holds for, in queue order.
    virtual std::vector<uint32_t> CollectIds(int queue, const std::function<bool(const RemoteJobPage&)>& belongs) = 0;
    // Takes a page out (null when absent), telling its position.
    virtual std::unique_ptr<RemoteJobPage> RemoveById(int queue, uint32_t id, int* position) = 0;
    virtual std::unique_ptr<RemoteJobPage> RemoveAt(int queue, int position) = 0;
    // Puts a page back at its position; the list file is not written.
    virtual void InsertAt(int queue, std::unique_ptr<RemoteJobPage> page, int position) = 0;
    virtual void SaveList(int queue) = 0;
    // Pages in the queue, read under its lock.
    virtual int GetQueueCount(int queue) = 0;
    // Id and remote job of the page at a position, read under the queue's lock.
    virtual std::optional<std::pair<uint32_t, std::string>> PeekPage(int queue, int position) = 0;
    // Deletes the page's file when it lies in the buffer queue; false (logged) when that
    // failed. The page object stays the caller's.
    virtual bool DeletePageFile(RemoteJobPage& page) = 0;

    virtual void SetDisableOutput(bool disable) = 0;
    virtual void SetMaxActivePages(uint32_t limit) = 0;
    // Shows the server state (icon 229 silent, 228 active, none disconnected).
    virtual void ShowServerState(int32_t state) = 0;
    // The switch between local and remote operation after the server state changed.
    virtual void PurgeQueue() = 0;
    virtual void ConfigureControls() = 0;
    // Window timers of the monitor: the id set (a set id restarts), and killing one.
    virtual uint32_t SetTimer(uint32_t id, uint32_t periodMs) = 0;
    virtual void KillTimer(uint32_t id) = 0;
    // The monitor's own request handler.
    virtual uint32_t HandleCommand(uint32_t message, uintptr_t code, intptr_t record) = 0;
    // The main window requests are sent to; null when there is none.
    virtual platform::MessageTarget* GetMainWindow() = 0;
    // Null unless the monitor's frame is the application's main frame.
    virtual RopMainFrame* GetMainFrame() = 0;
    virtual void Beep() = 0;
};

// Whether the page belongs to the remote job (identifiers without regard to case).
bool PageBelongsToJob(const RemoteJobPage* page, const std::string& jobId);

class COutputDlgControl final : public RopOutputMonitor {
public:
    COutputDlgControl(RemoteJobHost& jobs, RopControlHost& host, COutputDlgRemote& remote, CJobStatusHistory& history,
                      CRopJobThreads& threads)
        : jobs_(jobs), host_(host), remote_(remote), history_(history), threads_(threads)
    {
    }

    // RopOutputMonitor
    platform::HRESULT OnServerPing() override;
    platform::HRESULT AddToCopyQueue(platform::IUnknown* token) override { return remote_.AddToCopyQueue(token); }
    bool CancelRemoteJob(const std::string& jobId) override;
    uint32_t HandleCommand(uint32_t message, uintptr_t code, intptr_t record) override
    {
        return host_.HandleCommand(message, code, record);
    }
    platform::HRESULT GetRemoteJobStatus(const std::string& jobId, platform::IDispatch** map) override;
    platform::HRESULT FlushJobStatusHistory() override;
    platform::HRESULT RemoveJob(const std::string& jobId) override;
    void FlushQueue(int queue) override;
    int32_t QueueCount(int32_t bits) override;

    // Takes the job's pages out of the queue, reports them cancelled and deletes those
    // their policy lets go; whether any was found.
    bool RemoveJobPages(int queue, const std::string& jobId);

    // The monitor's timer handler for the watchdog.
    void OnTimer(uint32_t id);
    // The "Pause RIP" button.
    void OnPauseRip();
    // This workstation's entity on the configuration server (one reference), or null.
    platform::ComPtr<DIEntityConfig> GetServerConfig();
    // WM_CONFIG_CHANGED; always 0.
    int OnConfigChanged(uint32_t mask);
    // Tells the entity the workstation state the mode switch chose; false when there is no
    // entity or it refused.
    bool SetEntityState(int32_t state);

    int32_t GetServerState() const { return state_.load(); }
    void SetServerState(int32_t state);
    // ROP mode with a server state other than disconnected.
    bool IsRemoteMode();
    uint32_t GetWatchdogTimer() const { return watchdog_.load(); }

private:
    // Marks the job's requests of one job queue; whether any was found.
    bool CancelInQueue(CRopJobQueue& queue, const std::string& jobId, bool copying);
    bool JobIsQueued(const std::string& jobId);

    RemoteJobHost& jobs_;
    RopControlHost& host_;
    COutputDlgRemote& remote_;
    CJobStatusHistory& history_;
    CRopJobThreads& threads_;
    std::atomic<int32_t> state_{kServerDisconnected};
    std::mutex timerLock_;
    std::atomic<uint32_t> watchdog_{0};
};

}  // namespace vq::shell
