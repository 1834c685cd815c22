// The two job threads between the intake of a remote job and its output: the copy thread
// copies the job's file into the buffer queue when the job asks for it, and the
// rotate/stitch thread stitches and turns pages before filing them into the Active (or
// Held) queue. Failures go to the log, the status manager and the remote job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/remote/outdlg_remote.h"
#include "shell/remote/rop_job_queue.h"
#include "shell/remote/rop_rotation.h"
#include "shell/remote/stat_agent_job.h"

namespace vq::shell {

struct RopJobThreadTimes {
    std::chrono::milliseconds stopWait{30000};   // before a stop signals the cancel flags
    std::chrono::milliseconds retryPause{10000};  // between attempts of a kept failure
};

// Attempts of a request whose error policy keeps it before the job is ended.
inline constexpr int kMaxKeptFailures = 5;

class CRopJobThreads {
public:
    // Either status-manager record may be null.
    CRopJobThreads(RemoteJobHost& host, COutputDlgRemote& remote, CStatAgentJob* copyRecord,
                   CStatAgentJob* rotateRecord, RopJobThreadTimes times = {});
    ~CRopJobThreads();
    CRopJobThreads(const CRopJobThreads&) = delete;
    CRopJobThreads& operator=(const CRopJobThreads&) = delete;

    void StartJobThreads();
    // Waits for both threads; one that does not end in time has its cancel flags set and
    // is waited for further (with a log line each time), never abandoned while it runs.
    void StopJobThreads();

    CRopJobQueue& GetCopyQueue() { return copyQueue_; }
    CRopJobQueue& GetRotateQueue() { return rotateQueue_; }
    void SignalCopyWork();
    void SignalRotateWork();
    // A cancellation was marked: aborts the running copy and rotation, ends retry pauses.
    void CancelRunning();
    // The same for one of them.
    void CancelCopy();
    void CancelRotate();

private:
    struct Worker {
        std::thread thread;
        bool work = false;  // auto-reset work event
        bool finished = true;
    };

    void Run(Worker& worker, bool copying);
    void HandleCopy(RemoteJobPage* page, bool cancelled);
    void HandleRotate(RemoteJobPage* page, bool cancelled);
    // Cancelled request: false when it was left alone.
    void FinishCancelled(CRopJobQueue& queue, RemoteJobPage* page, const char* errorLine, bool deleteFile,
                         std::time_t end);
    // A failure the job's policy keeps: pause, and end the job after too many attempts.
    void KeepFailed(CRopJobQueue& queue, RemoteJobPage* page, bool deleteFile);
    bool Stopping();
    std::string JobFileName(RemoteJobPage& page);
    void Log(const char* format, const std::string& name, const std::string& text, std::time_t time);

    RemoteJobHost& host_;
    COutputDlgRemote& remote_;
    CStatAgentJob* copyRecord_;
    CStatAgentJob* rotateRecord_;
    const RopJobThreadTimes times_;

    CRopJobQueue copyQueue_;
    CRopJobQueue rotateQueue_;
    std::atomic<int> copyCancel_{0};
    std::atomic<int> rotateCancel_{0};
    RopProgressInfo rotateProgress_;  // the rotate/stitch thread's own

    std::mutex lock_;  // events and the workers' states
    std::condition_variable changed_;
    bool stop_ = false;  // manual-reset stop event
    uint64_t cancellations_ = 0;
    Worker copy_;
    Worker rotate_;
    // The failures of the request at each queue's head, by the thread that works on it.
    RemoteJobPage* failedCopy_ = nullptr;
    int copyFailures_ = 0;
    RemoteJobPage* failedRotate_ = nullptr;
    int rotateFailures_ = 0;
};

}  // namespace vq::shell
