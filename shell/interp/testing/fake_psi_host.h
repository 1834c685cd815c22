// A stand-in interpreter host in RIP mode for tests of the shell: while it lives,
// CPSIHost::GetInstance finds it. StartInterpreter runs the boot job ("shellstart") on the
// host's thread and waits for it; RequestShutdown runs the shutdown job ("shellstop") the
// same way, or after the running job; scripted jobs play their events on the host's
// thread through the handlers in list order, and pages through the output device, which
// posts WM_RIP_DEVICE_NOTIFY as the real one does. The trapping progress is scripted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/interp/interp_host.h"

namespace vq::shell::test {

// The output device: posts a page's start, progress and end to its notify window.
class FakePSIDevice : public CPSIDevice {
public:
    int Initialize(CConfigDBSession* session, harness::CAPluginDevice* bufferedDevice, int renderers,
                   platform::MessageTarget* notifyWindow) override;
    uint64_t GetMemoryRequirement() override { return m_nMemory; }
    int OnEndPage() override;

    // NOTIFY_PAGE_STARTED, one NOTIFY_PROGRESS per record, then NOTIFY_OUTPUT_DONE.
    void PlayPage(const std::vector<ProgressRecord>& progress);

    uint64_t m_nMemory = 64 << 20;
    int m_nRenderers = 0;
    std::atomic<int> m_nEndPages{0};
};

class FakePSIHost : public CPSIHost {
public:
    struct Event {
        enum Kind { EXT_CALL, OUTPUT, LOG_MESSAGE, PAGE, WAIT_FOR_ABORT } kind;
        std::string name;      // EXT_CALL: the extension
        std::string text;      // EXT_CALL: the argument as PostScript text; OUTPUT, LOG_MESSAGE: the text
        std::vector<ProgressRecord> progress;  // PAGE
    };
    struct Job {
        std::string name;
        uint32_t number = 0;
        std::vector<Event> events;
    };
    // An extension call as it was answered.
    struct Call {
        std::string name;
        PSIJobOrigin origin;
        int result;
        std::string reply;
    };

    FakePSIHost();
    ~FakePSIHost() override;

    // Runs the job on the host's thread after those before it.
    void SubmitJob(Job job);
    // Waits until no job runs or waits; false after the time-out.
    bool WaitIdle(int timeoutMs = 10000);
    std::vector<Call> TakeCalls();
    void SetTrapProgress(float percent);
    int GetReferences() const { return m_nReferences.load(); }
    bool IsRunning() const { return m_bRunning; }

    void AddHandler(CPSIExtHandler* handler) override;
    void RemoveHandler(CPSIExtHandler* handler) override;
    int StartInterpreter(const PSIStartParams& params, PSIThreadStartRoutine start, ThreadPriorityOwner* frame) override;
    void RequestShutdown() override;
    void AbortJob() override;
    void StopInterpreter() override;
    CPSIColorProfile* GetColorProfile() override { return &m_colorProfile; }
    // Job input of the input channel's sessions, taken and kept: "job <setup> <name>" for
    // each job started, "file <path>" for each file given.
    int StartJobInit(const char* setupName, const char* jobName) override;
    int SubmitFile(const char* path) override;
    std::vector<std::string> JobInput();

private:
    using Task = std::function<void()>;

    void Run(Task task);                // queues a task for the host's thread
    void RunAndWait(Task task);         // and waits until it ran
    void HostThread(PSIThreadStartRoutine start, ThreadPriorityOwner* frame);
    void PlayJob(const Job& job);
    void HostJob(const char* name, PSIJobOrigin origin);
    std::vector<CPSIExtHandler*> Handlers();
    template <class F>
    void ForEachHandler(F f);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Task> m_tasks;
    bool m_bBusy = false;
    bool m_bStop = false;
    bool m_bRunning = false;
    bool m_bJobRunning = false;
    bool m_bShutdownAfterJob = false;
    bool m_bAbortRequested = false;
    std::vector<CPSIExtHandler*> m_handlers;
    std::vector<Call> m_calls;
    std::vector<std::string> m_jobInput;
    CPSIDevice* m_pDevice = nullptr;
    CPSIColorProfile m_colorProfile;
    std::atomic<int> m_nReferences{0};
    std::thread m_host;
    std::thread m_renderer;
};

}  // namespace vq::shell::test
