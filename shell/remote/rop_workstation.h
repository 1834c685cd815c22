// CoROPWorkstation: the object a remote job server hands its jobs to. One per process;
// the output monitor attaches itself while it runs remote operation, and calls that come
// while none is attached wait for one (Process) or answer S_FALSE.
//
// The object keeps the program alive while a server holds it: its first AddRef takes a
// module lock of its own that only Shutdown gives up, and Release never deletes it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/com/registration.h"
#include "shell/remote/outdlg_remote.h"
#include "shell/remote/rop_interfaces.h"
#include "shell/remote/shell_app_id.h"

namespace vq::shell {

inline constexpr int32_t kROPWorkstationVersion = 210;

inline constexpr char kROPWorkstationProgId[] = "qzx.ROPWorkstation";
// CLSID_CoROPWorkstation as its registry rows spell it.
inline constexpr char kROPWorkstationClsid[] = "{DFBFCA7A-6AEA-11d3-AABF-00A0C9AB18AC}";

// The class's registry rows (its ProgIDs and class key, registered with the program), and
// the rows of the application identity it runs under.
platform::RegistrationScript ROPWorkstationRegistration();
platform::RegistrationScript ShellAppIdRegistration();

// The installer's grant to the job server's certificate subject: every right on the class,
// control included (removing jobs, emptying queues and the history).
platform::HRESULT GrantWorkstationRights(const std::string& principal);

class CoROPWorkstation final : public IActivityWorkstation, public IROPWorkstationControl {
public:
    // How long Process waits for an output monitor, and in which steps it looks again.
    explicit CoROPWorkstation(std::chrono::milliseconds wait = std::chrono::milliseconds(10000),
                              std::chrono::milliseconds step = std::chrono::milliseconds(500));
    ~CoROPWorkstation();
    CoROPWorkstation(const CoROPWorkstation&) = delete;
    CoROPWorkstation& operator=(const CoROPWorkstation&) = delete;

    // The process's object while it lives; null otherwise.
    static CoROPWorkstation* GetInstance();
    // Set when the application exits: ends the waits of Process.
    static void SetExiting(bool exiting);

    // The monitor stays attached until Detach, which waits for the calls running on it.
    void AttachMonitor(RopOutputMonitor* monitor);
    void DetachMonitor(RopOutputMonitor* monitor);
    // The process's monitor, attached to the object that exists now or to the one made
    // later, whichever comes; withdrawing detaches it (waiting for its running calls).
    static void OfferMonitor(RopOutputMonitor* monitor);
    static void WithdrawMonitor(RopOutputMonitor* monitor);

    platform::IUnknown* GetUnknown() { return static_cast<IActivityWorkstation*>(this); }
    int32_t GetReferenceCount() const { return references_.load(); }
    bool HoldsExtraLock();

    platform::HRESULT QueryInterface(const platform::IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IActivityWorkstation
    platform::HRESULT Process(platform::IUnknown* token) override;
    platform::HRESULT CancelJob(platform::BSTR jobId, platform::VARIANT_BOOL* cancelled) override;
    platform::HRESULT Ping() override;
    platform::HRESULT Shutdown() override;
    platform::HRESULT GetVersion(int32_t* version) override;

    // IROPWorkstationControl, carried out by the attached output monitor. Removing jobs,
    // emptying queues and the history need the caller's control right (E_ACCESSDENIED).
    platform::HRESULT GetEnable(platform::VARIANT_BOOL* enabled) override;
    platform::HRESULT JobStatus(platform::BSTR jobId, platform::IDispatch** map) override;
    platform::HRESULT FlushJobStatusHistory() override;
    platform::HRESULT RemoveJob(platform::BSTR jobId) override;
    platform::HRESULT RemoveJobs(const platform::VARIANT& jobIds) override;
    platform::HRESULT FlushQueue(int32_t queue) override;
    platform::HRESULT QueueCount(int32_t queue, int32_t* count) override;

private:
    platform::HRESULT ProcessOnMonitor(RopOutputMonitor& monitor, platform::IUnknown* token);

    const std::chrono::milliseconds wait_;
    const std::chrono::milliseconds step_;
    std::atomic<int32_t> references_{0};
    std::mutex lock_;  // the extra lock's flags
    bool extra_lock_ = false;
    bool shut_down_ = false;

    // Calls on the monitor hold `monitor_lock_` shared; attaching and detaching hold it alone.
    std::shared_mutex monitor_lock_;
    std::mutex attach_lock_;
    std::condition_variable_any attached_;
    RopOutputMonitor* monitor_ = nullptr;
};

}  // namespace vq::shell
