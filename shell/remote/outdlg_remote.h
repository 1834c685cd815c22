// The output monitor's remote-job part: the intake of a job handed over by a remote job
// server, and the status and completion reports that go back to it through the job's
// activity token.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/com/dispatch.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "shell/output/job_status_history.h"
#include "shell/remote/property_map_client.h"
#include "shell/remote/rop_job_host.h"

namespace vq::shell {

// Status codes sent to the server.
inline constexpr int32_t kRopStatusCompleted = 100;
inline constexpr int32_t kRopStatusUnusable = 101;
inline constexpr int32_t kRopStatusRejected = 102;
inline constexpr int32_t kRopStatusDeviceError = 103;
inline constexpr int32_t kRopStatusJobError = 104;
inline constexpr int32_t kRopStatusImaging = 105;
inline constexpr int32_t kRopStatusCancelled = 106;
inline constexpr int32_t kRopStatusCopyImaged = 107;
inline constexpr int32_t kRopStatusNotFound = 108;
inline constexpr int32_t kRopStatusAborted = 200;
inline constexpr int32_t kRopStatusDeviceCondition = 201;

// What an error policy made of a page.
enum RopPolicyResult : int {
    kPolicyNewDevice = 0,  // given a new device: process it again
    kPolicyKept = 1,
    kPolicyEnded = 2,  // the job is completed; the page may be deleted
    kPolicyNoJob = 3,  // the page carries no remote job
};

// How often a new device that the configuration does not know is asked for before the
// job is ended.
inline constexpr int kMaxPolicyEvaluations = 3;

// What the workstation object asks of the output monitor it is attached to. A monitor
// without the control operations answers them as a detached one would (S_FALSE, nothing).
class RopOutputMonitor {
public:
    virtual ~RopOutputMonitor() = default;
    virtual platform::HRESULT OnServerPing() = 0;
    virtual platform::HRESULT AddToCopyQueue(platform::IUnknown* token) = 0;
    virtual bool CancelRemoteJob(const std::string& jobId) = 0;

    // The monitor's request handler (WM_SHELL_REQUEST codes); nonzero when it took one.
    virtual uint32_t HandleCommand(uint32_t, uintptr_t, intptr_t) { return 0; }
    virtual platform::HRESULT GetRemoteJobStatus(const std::string&, platform::IDispatch**)
    {
        return platform::S_FALSE;
    }
    virtual platform::HRESULT FlushJobStatusHistory() { return platform::S_FALSE; }
    virtual platform::HRESULT RemoveJob(const std::string&) { return platform::S_FALSE; }
    // Empties one page queue (0 to 4, never the Imaging queue).
    virtual void FlushQueue(int) {}
    // The requests and pages of the queues the bits select.
    virtual int32_t QueueCount(int32_t) { return 0; }
};

class COutputDlgRemote {
public:
    COutputDlgRemote(RemoteJobHost& host, CJobStatusHistory& history) : host_(host), history_(history) {}

    // S_OK: queued, or refused with a status and a completion sent; S_FALSE: refused
    // before the file was looked at; E_INVALIDARG: the job cannot be read.
    platform::HRESULT AddToCopyQueue(platform::IUnknown* token);

    // Both report through the token (S_FALSE without one) and record in the history.
    platform::HRESULT RopSetStatus(platform::IUnknown* token, const std::string& jobId, int32_t code,
                                   const std::string& text);
    platform::HRESULT RopSetComplete(platform::IUnknown* token, const std::string& jobId, platform::HRESULT code);

    // After a failure: what the job's error policy makes of the page.
    RopPolicyResult ReadRopJobPropertyMap(RemoteJobPage* page);
    // 1 when the page may be deleted, 0 when it must stay.
    int ReportJobCancelled(RemoteJobPage* page);

    // The main frame's reach to the remote job of a page, by page id.
    bool IsRemotePage(uint32_t id);
    bool SetPageJobStatus(uint32_t id, int32_t code, const std::string& text);
    platform::HRESULT CompleteRemotePage(uint32_t id, platform::HRESULT code);

    // A failed local page: its file goes into the Error folder when it has a folder of its
    // own; the page object goes in any case. Always 1.
    int MovePageToErrorQueue(std::unique_ptr<RemoteJobPage> page);

private:
    platform::HRESULT EndJob(platform::IUnknown* token, RemoteJobPage& page, platform::HRESULT code);
    platform::HRESULT Refuse(platform::IUnknown* token, CPropertyMapClient& map, const char* why);
    void LogProcessError(const std::string& name, const std::string& text, std::time_t start);

    RemoteJobHost& host_;
    CJobStatusHistory& history_;
};

// "%X %x" of a time, as the log lines show it.
std::string RopLogTime(std::time_t time);

}  // namespace vq::shell
