/*
 * Plays page scripts in place of a device, on a worker thread that lives as long as the handler.
 * OutputPage moves the next script into m_pending and wakes the worker, which posts the script's
 * notices to the owner and then records the final status that GetJobStatus answers. The aborts end
 * a page the script left open, or let it run on with another script. One mutex, m_scriptLock,
 * guards the queues, the flags of the page's state and the call record, and it is released before
 * notices are posted. A test gives its scripts with ScriptPage before the pages that use them.
 */
#include "shell/output/testing/scripted_engine_handler.h"

#include <chrono>

namespace vq::shell::test {

// The thread starts in the body, once the mutex, the queues and the flags it uses are constructed.
ScriptedEngineHandler::ScriptedEngineHandler(platform::MessageTarget* owner, const std::string& name)
    : CmdHandler(owner, name, "scripted engine")
{
    m_worker = std::thread([this] { Worker(); });
}

// The flag is set under the lock so that the worker cannot miss it between testing its condition
// and going to sleep. A script already playing is finished first, while those still in m_pending
// are dropped. The join must come before the members the worker uses are destroyed.
ScriptedEngineHandler::~ScriptedEngineHandler()
{
    {
        std::lock_guard lock(m_scriptLock);
        m_bStop = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

// Takes m_scriptLock, which is not recursive, so callers note the call before they lock.
void ScriptedEngineHandler::Note(const std::string& call)
{
    std::lock_guard lock(m_scriptLock);
    m_calls.push_back(call);
}

std::vector<std::string> ScriptedEngineHandler::TakeCalls()
{
    std::lock_guard lock(m_scriptLock);
    return std::exchange(m_calls, {});
}

void ScriptedEngineHandler::ScriptPage(PageScript script)
{
    std::lock_guard lock(m_scriptLock);
    m_scripts.push_back(std::move(script));
}

// An empty queue is not enough: the worker takes a script off m_pending before playing it, and
// m_bPlaying covers that time.
bool ScriptedEngineHandler::WaitIdle(int timeoutMs)
{
    std::unique_lock lock(m_scriptLock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_pending.empty() && !m_bPlaying; });
}

void ScriptedEngineHandler::Worker()
{
    std::unique_lock lock(m_scriptLock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bStop || !m_pending.empty(); });
        if (m_bStop)
            return;
        PageScript script = std::move(m_pending.front());
        m_pending.pop_front();
        m_bPlaying = true;
        // Play works on the script moved out of the queue, so other threads can add pages, note
        // calls or ask for the status meanwhile.
        lock.unlock();
        Play(script);
        lock.lock();
        m_bHaveFinal = true;
        m_nFinalStatus = script.finalStatus;
        m_strFinalText = script.errorText;
        // A script without NOTIFY_END_PAGE leaves the device busy, which is what gives
        // AbortDevicePage and EndPendingAbort a page to end. All of this is set before m_bPlaying
        // falls, so it can be read once WaitIdle returns true.
        for (const Step& step : script.steps)
            if (step.code == NOTIFY_END_PAGE)
                m_bDeviceBusy = false;
        m_bPlaying = false;
        m_changed.notify_all();
    }
}

// Runs on the worker thread without the lock. Queued texts go to QueueMessage even when there is
// no owner; the other steps are skipped then.
void ScriptedEngineHandler::Play(const PageScript& script)
{
    for (const Step& step : script.steps) {
        if (step.code == NOTIFY_TEXT_QUEUED) {
            QueueMessage(step.text);
            continue;
        }
        if (!m_pOwner)
            continue;
        if (step.code == NOTIFY_PROGRESS)
            m_pOwner->post(WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, static_cast<intptr_t>(GetId()),
                           platform::make_record<ProgressRecord>(step.progress));
        else
            m_pOwner->post(WM_DEVICE_NOTIFY, step.code, static_cast<intptr_t>(GetId()));
    }
}

// Posts nothing. The abort becomes pending only with m_bAbortWaits set and a page under way;
// otherwise the call is just noted.
int ScriptedEngineHandler::AbortOutput()
{
    Note("AbortOutput()");
    std::lock_guard lock(m_scriptLock);
    if (m_bAbortWaits && m_bDeviceBusy)
        m_bAbortPending = true;
    return 0;
}

bool ScriptedEngineHandler::IsAbortPending() const
{
    std::lock_guard lock(m_scriptLock);
    return m_bAbortPending;
}

// The final status is in place before the notices go out, so an owner that reads it on receiving
// one gets cancelled or aborted. With `pageEndFirst` the order is NOTIFY_END_PAGE,
// NOTIFY_OUTPUT_DONE, NOTIFY_ABORT_ENDED; without it NOTIFY_ABORT_ENDED comes first.
void ScriptedEngineHandler::EndPendingAbort(bool pageEndFirst)
{
    {
        std::lock_guard lock(m_scriptLock);
        m_bAbortPending = false;
        m_bDeviceBusy = false;
        m_bHaveFinal = true;
        m_nFinalStatus = m_bCancelRequested ? DEVICE_CANCELLED : DEVICE_ABORTED;
        m_strFinalText.clear();
    }
    if (!m_pOwner)
        return;
    const auto id = static_cast<intptr_t>(GetId());
    if (!pageEndFirst)
        m_pOwner->post(WM_DEVICE_NOTIFY, NOTIFY_ABORT_ENDED, id);
    for (uint32_t code : {NOTIFY_END_PAGE, NOTIFY_OUTPUT_DONE})
        m_pOwner->post(WM_DEVICE_NOTIFY, code, id);
    if (pageEndFirst)
        m_pOwner->post(WM_DEVICE_NOTIFY, NOTIFY_ABORT_ENDED, id);
}

// Answers 1 in each case, so the outcome shows in the notices and the job status. It waits for the
// worker without a time-out, and so must not be called on the worker's own thread. For a page
// scripted with progress only, the wait ends with the device still busy, and the abort then posts
// the two end notices itself.
int ScriptedEngineHandler::AbortDevicePage(const std::string&)
{
    Note("AbortDevicePage()");
    std::unique_lock lock(m_scriptLock);
    // What the device plays comes first: a page it has ended is not aborted.
    m_changed.wait(lock, [this] { return m_pending.empty() && !m_bPlaying; });
    if (!m_bDeviceBusy)
        return 1;
    // The device cannot abort, so the page goes on with the next script, or with the default one
    // that ends it. This uses up a script that would otherwise serve the next page.
    if (!m_bAbortTakes) {
        PageScript rest = NextScript();
        // Known before its end notices are posted.
        m_bHaveFinal = true;
        m_nFinalStatus = rest.finalStatus;
        m_strFinalText = rest.errorText;
        m_pending.push_back(std::move(rest));
        m_changed.notify_all();
        return 1;
    }
    m_bDeviceBusy = false;
    m_bAbortRequested = 1;
    m_bHaveFinal = true;
    m_nFinalStatus = DEVICE_ABORTED;
    m_strFinalText.clear();
    lock.unlock();
    if (m_pOwner)
        for (uint32_t code : {NOTIFY_END_PAGE, NOTIFY_OUTPUT_DONE})
            m_pOwner->post(WM_DEVICE_NOTIFY, code, static_cast<intptr_t>(GetId()));
    return 1;
}

// The five device commands do nothing, answer 0 and are not noted in the call record.
int ScriptedEngineHandler::DeviceCommand300(void*)
{
    return 0;
}
int ScriptedEngineHandler::DeviceCommand301(void*)
{
    return 0;
}
int ScriptedEngineHandler::DeviceCommand302(void*)
{
    return 0;
}
int ScriptedEngineHandler::DeviceCommand368(void*)
{
    return 0;
}
int ScriptedEngineHandler::DeviceCommand363(void*)
{
    return 0;
}

// A non-zero m_nOutputPageStatus refuses the page through record->status while the call still
// returns 1; no script is used up then. For an accepted page the final status is withdrawn, so
// GetJobStatus answers from the base class until the worker has played the script.
int ScriptedEngineHandler::OutputPage(OutputPageRecord* record)
{
    Note(std::string("OutputPage(") + (record ? record->path : "") + ")");
    if (!record)
        return 0;
    record->status = m_nOutputPageStatus;
    if (m_nOutputPageStatus != 0)
        return 1;
    std::lock_guard lock(m_scriptLock);
    m_bBusy = 1;
    m_bDeviceBusy = true;
    m_bHaveFinal = false;
    m_pending.push_back(NextScript());
    m_changed.notify_all();
    return 1;
}

ScriptedEngineHandler::PageScript ScriptedEngineHandler::NextScript()
{
    PageScript script;
    if (!m_scripts.empty()) {
        script = std::move(m_scripts.front());
        m_scripts.pop_front();
    } else {
        script.steps = {{NOTIFY_PROGRESS, {1, 1, 0}, {}}, {NOTIFY_END_PAGE, {}, {}}};
    }
    return script;
}

// The inner block releases the lock before the base class is called. A null record goes to the
// base class as well.
int ScriptedEngineHandler::GetJobStatus(JobStatusRecord* record)
{
    {
        std::lock_guard lock(m_scriptLock);
        if (m_bHaveFinal && record) {
            record->code = m_nFinalStatus;
            CopyRecordText(record->text, m_strFinalText);
            return 1;
        }
    }
    return CmdHandler::GetJobStatus(record);
}

// With m_nStartJobResult at 0 the job is refused with an error set, and the base class does not
// learn of it. The call is noted either way, a null record as "SetJob()".
int ScriptedEngineHandler::SetJob(const JobStartRecord* record)
{
    Note("SetJob(" + (record ? record->jobText + ", " + std::to_string(record->jobNumber) : std::string()) + ")");
    if (!m_nStartJobResult) {
        SetError(DEVICE_STATUS_20006, "job refused");
        return 0;
    }
    return CmdHandler::SetJob(record);
}

int ScriptedEngineHandler::ClearJob(int flag, const char* text)
{
    Note("ClearJob(" + std::to_string(flag) + ", " + (text ? text : "") + ")");
    return CmdHandler::ClearJob(flag, text);
}

// Clears the m_bBusy that OutputPage set; the worker does not, so the handler stays busy after the
// page's end notice until this call. m_bDeviceBusy is left alone.
int ScriptedEngineHandler::EndPage(int flag)
{
    Note("EndPage(" + std::to_string(flag) + ")");
    m_bBusy = 0;
    return 1;
}

int ScriptedEngineHandler::Reset()
{
    CmdHandler::Reset();
    // Set after the base class's reset, so that the handler ends up ready whatever state that
    // left.
    SetState(DEVICE_READY);
    return 1;
}

int ScriptedEngineHandler::IsReady()
{
    return m_nReady;
}

}  // namespace vq::shell::test
