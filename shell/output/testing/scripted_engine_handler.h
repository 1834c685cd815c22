// A scripted engine for tests of the main frame: the real CmdHandler base, whose device
// side is a script. Each page given with DEVCMD_OUTPUT_PAGE plays the next page script on
// the handler's own thread: progress records, queued texts and the notices of the page's
// end are posted to the owner as a plug-in device would post them, and the job status
// read afterwards is the script's. A page whose script has no NOTIFY_END_PAGE goes on until
// it is aborted.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/base/cmd_handler.h"

namespace vq::shell::test {

class ScriptedEngineHandler : public CmdHandler {
public:
    // One notice of a page script: NOTIFY_PROGRESS posts the progress record,
    // NOTIFY_TEXT_QUEUED queues the text, any other code is posted with the handler's id.
    struct Step {
        uint32_t code;
        ProgressRecord progress{};
        std::string text;
    };
    struct PageScript {
        std::vector<Step> steps;
        uint32_t finalStatus = DEVICE_COMPLETED;  // what DEVCMD_GET_JOB_STATUS answers after
        std::string errorText;
    };

    ScriptedEngineHandler(platform::MessageTarget* owner, const std::string& name = "Plugin");
    ~ScriptedEngineHandler() override;

    // Scripts of the next pages in order; a page without a script reports progress 1 of
    // 1 and its end (NOTIFY_END_PAGE).
    void ScriptPage(PageScript script);
    // Waits until every page given so far has played its script; false after the time-out.
    bool WaitIdle(int timeoutMs = 10000);
    std::vector<std::string> TakeCalls();

    int m_nStartJobResult = 1;
    uint32_t m_nOutputPageStatus = 0;  // the status OutputPage answers in the record
    int m_nReady = 1;
    // Whether AbortDevicePage stops a page the device still outputs: its end notices follow
    // and the job status reads aborted. A device that cannot abort goes on to the page's
    // end instead, played from the next page script.
    int m_bAbortTakes = 1;
    // Whether the operator's abort of a page the device outputs is left pending, as a
    // recorder busy with the page leaves it, until EndPendingAbort.
    int m_bAbortWaits = 0;

    // The device has ended the page of the pending abort: the page's end notices and
    // NOTIFY_ABORT_ENDED are posted, the end notices first when `pageEndFirst`.
    void EndPendingAbort(bool pageEndFirst);
    bool IsAbortPending() const override;

    int AbortOutput() override;
    int AbortDevicePage(const std::string& reason) override;
    int DeviceCommand300(void* record) override;
    int DeviceCommand301(void* record) override;
    int DeviceCommand302(void* record) override;
    int DeviceCommand368(void* record) override;
    int DeviceCommand363(void* record) override;
    int OutputPage(OutputPageRecord* record) override;
    int GetJobStatus(JobStatusRecord* record) override;
    int SetJob(const JobStartRecord* record) override;
    int ClearJob(int flag, const char* text) override;
    int EndPage(int flag) override;
    int Reset() override;
    int IsReady() override;

private:
    void Note(const std::string& call);
    void Worker();
    void Play(const PageScript& script);
    // The next page script, or the default page's when none is given; under the lock.
    PageScript NextScript();

    mutable std::mutex m_scriptLock;
    std::condition_variable m_changed;
    std::deque<PageScript> m_scripts;
    std::deque<PageScript> m_pending;  // pages given, not yet played
    bool m_bPlaying = false;
    bool m_bDeviceBusy = false;  // a page was output and has not ended
    bool m_bAbortPending = false;
    bool m_bStop = false;
    bool m_bHaveFinal = false;
    uint32_t m_nFinalStatus = 0;
    std::string m_strFinalText;
    std::vector<std::string> m_calls;
    std::thread m_worker;
};

}  // namespace vq::shell::test
