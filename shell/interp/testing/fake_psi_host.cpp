/*
 * Runs a scripted interpreter in place of the real one: a host thread takes tasks from a queue in
 * order, and jobs and the host's own "shellstart" and "shellstop" calls are such tasks. Handlers
 * are called from that thread with m_lock released, so they can call back into the host. m_lock
 * guards the queue, the flags and the recorded calls, and m_changed announces changes to them.
 * StartInterpreter has to come before anything that waits for a task; StopInterpreter lets the
 * queue run empty and joins the threads.
 */
#include "shell/interp/testing/fake_psi_host.h"

#include <algorithm>
#include <chrono>

#include "shell/psvalue/ps_value_tree.h"

namespace vq::shell::test {

namespace {

// The trap progress entry is a plain function without an object, so its value lives at file scope
// and is shared by all hosts. It is atomic because a test may set it while another thread reads
// it.
std::atomic<float> trapProgress{0.0f};

float ScriptedTrapProgress()
{
    return trapProgress.load();
}

}  // namespace

int FakePSIDevice::Initialize(CConfigDBSession* session, harness::CAPluginDevice* bufferedDevice, int renderers,
                              platform::MessageTarget* notifyWindow)
{
    m_nRenderers = renderers;
    return CPSIDevice::Initialize(session, bufferedDevice, renderers, notifyWindow);
}

int FakePSIDevice::OnEndPage()
{
    ++m_nEndPages;
    return 1;
}

// Posts the messages of one page in a fixed order: started, one per progress record, output done.
// Without a notify window the page leaves no trace.
void FakePSIDevice::PlayPage(const std::vector<ProgressRecord>& progress)
{
    if (!m_pNotifyWindow)
        return;
    const auto id = static_cast<intptr_t>(GetId());
    m_pNotifyWindow->post(WM_RIP_DEVICE_NOTIFY, NOTIFY_PAGE_STARTED, id);
    for (const ProgressRecord& p : progress)
        m_pNotifyWindow->post(WM_RIP_DEVICE_NOTIFY, NOTIFY_PROGRESS, id, platform::make_record<ProgressRecord>(p));
    m_pNotifyWindow->post(WM_RIP_DEVICE_NOTIFY, NOTIFY_OUTPUT_DONE, id);
}

FakePSIHost::FakePSIHost()
{
    // Both callbacks capture `this`, so the destructor has to take them out again. The count shows
    // a test whether every instance handed out was given back.
    CPSIHost::SetInstanceSource(
        [this]() -> CPSIHost* {
            ++m_nReferences;
            return this;
        },
        [this] { --m_nReferences; });
    SetAdobeTrapProgressEntry(&ScriptedTrapProgress);
}

FakePSIHost::~FakePSIHost()
{
    // Stopped first, so that no task is still using the host while the rest is taken down.
    StopInterpreter();
    CPSIHost::SetInstanceSource({}, {});
    SetAdobeTrapProgressEntry(nullptr);
    trapProgress = 0.0f;
}

void FakePSIHost::SetTrapProgress(float percent)
{
    trapProgress = percent;
}

// Returns a copy, so handlers can be added or removed during a round of callbacks. A handler
// removed in the middle of a round may still be called in it and must live that long.
std::vector<CPSIExtHandler*> FakePSIHost::Handlers()
{
    std::lock_guard lock(m_lock);
    return m_handlers;
}

template <class F>
void FakePSIHost::ForEachHandler(F f)
{
    for (CPSIExtHandler* handler : Handlers())
        f(*handler);
}

void FakePSIHost::AddHandler(CPSIExtHandler* handler)
{
    std::lock_guard lock(m_lock);
    m_handlers.push_back(handler);
}

void FakePSIHost::RemoveHandler(CPSIExtHandler* handler)
{
    std::lock_guard lock(m_lock);
    std::erase(m_handlers, handler);
}

void FakePSIHost::Run(Task task)
{
    std::lock_guard lock(m_lock);
    m_tasks.push_back(std::move(task));
    // Several kinds of waiters share m_changed (the task loop, the renderer, WaitIdle, the wait
    // for an abort), so waking just one could wake the wrong one.
    m_changed.notify_all();
}

// Must not be called from the host thread, where the task would queue behind the one that waits
// for it, nor without a running host thread.
void FakePSIHost::RunAndWait(Task task)
{
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    Run([&] {
        task();
        std::lock_guard lock(doneLock);
        done = true;
        // Notified with doneLock held: the waiter owns both objects on its stack and cannot leave
        // and destroy them before this call is over.
        doneChanged.notify_all();
    });
    std::unique_lock lock(doneLock);
    doneChanged.wait(lock, [&] { return done; });
}

int FakePSIHost::StartInterpreter(const PSIStartParams& params, PSIThreadStartRoutine start,
                                  ThreadPriorityOwner* frame)
{
    {
        std::lock_guard lock(m_lock);
        if (m_bRunning)
            return 0;
        m_bRunning = true;
        // Cleared before the threads start, or they would see the stop of an earlier run and end
        // at once.
        m_bStop = false;
        m_pDevice = params.outputDevice;
    }
    m_host = std::thread([this, start, frame] { HostThread(start, frame); });
    m_renderer = std::thread([this, start, frame] {
        if (start)
            start(frame, 1);
        // The renderer does no work after its start routine; it just stays alive until the stop.
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_bStop; });
    });
    // Returns after the boot call was answered, and therefore after the host thread's start
    // routine; the renderer's routine may still be running.
    RunAndWait([this] { HostJob("shellstart", PSI_JOB_BOOT); });
    return 1;
}

void FakePSIHost::HostThread(PSIThreadStartRoutine start, ThreadPriorityOwner* frame)
{
    if (start)
        start(frame, 0);
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bStop || !m_tasks.empty(); });
        // Woken with an empty queue means stop. Tasks queued before the stop are still run, since
        // the loop ends only when none is left.
        if (m_tasks.empty())
            break;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // The task has left the queue but is not finished; without this flag WaitIdle would report
        // idle while it runs.
        m_bBusy = true;
        lock.unlock();
        task();
        lock.lock();
        m_bBusy = false;
        m_changed.notify_all();
    }
    lock.unlock();
    ForEachHandler([](CPSIExtHandler& h) { h.OnThreadExit(); });
}

void FakePSIHost::HostJob(const char* name, PSIJobOrigin origin)
{
    CPSIExtHandler* const* list = nullptr;
    std::vector<CPSIExtHandler*> handlers = Handlers();
    list = handlers.data();
    char reply[256];
    // Goes in as the size of the buffer and is read afterwards as the length of the reply.
    uint32_t length = sizeof reply;
    const PSIExtCallContext context{name, origin};
    const int result = PSIExtCall(list, handlers.size(), context, nullptr, reply, length);
    std::lock_guard lock(m_lock);
    m_calls.push_back({name, origin, result, std::string(reply, length)});
}

void FakePSIHost::SubmitJob(Job job)
{
    Run([this, job = std::move(job)] { PlayJob(job); });
}

void FakePSIHost::PlayJob(const Job& job)
{
    {
        std::lock_guard lock(m_lock);
        m_bJobRunning = true;
        // An abort counts for one job only, so a request left from before is dropped here.
        m_bAbortRequested = false;
    }
    ForEachHandler([&](CPSIExtHandler& h) { h.OnJobStarting(job.name.c_str()); });
    ForEachHandler([&](CPSIExtHandler& h) { h.OnJobBegin(job.number); });
    bool aborted = false;
    for (const Event& event : job.events) {
        {
            std::unique_lock lock(m_lock);
            if (event.kind == Event::WAIT_FOR_ABORT)
                m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_bAbortRequested; });
            // Looked at before each event. In a job of OUTPUT and PAGE, an abort during OUTPUT
            // drops the page and leads to OnAbort; one that comes during PAGE, the last event,
            // does not.
            aborted = m_bAbortRequested;
        }
        if (aborted)
            break;
        switch (event.kind) {
        case Event::EXT_CALL: {
            CPSValueTree argument(event.text.c_str());
            std::vector<CPSIExtHandler*> handlers = Handlers();
            char reply[1024];
            uint32_t length = sizeof reply;
            const PSIExtCallContext context{event.name.c_str(), PSI_JOB_USER};
            const int result = PSIExtCall(handlers.data(), handlers.size(), context, argument.GetRoot(), reply, length);
            std::lock_guard lock(m_lock);
            m_calls.push_back({event.name, PSI_JOB_USER, result, std::string(reply, length)});
            break;
        }
        case Event::OUTPUT:
            ForEachHandler([&](CPSIExtHandler& h) {
                h.OnOutput(event.text.c_str(), static_cast<uint32_t>(event.text.size()));
            });
            break;
        case Event::LOG_MESSAGE:
            ForEachHandler([&](CPSIExtHandler& h) {
                h.OnLogMessage(event.text.c_str(), static_cast<uint32_t>(event.text.size()));
            });
            break;
        case Event::PAGE:
            // A device of another type, or none, plays nothing.
            if (auto* device = dynamic_cast<FakePSIDevice*>(m_pDevice))
                device->PlayPage(event.progress);
            break;
        case Event::WAIT_FOR_ABORT:
            break;
        }
    }
    if (aborted)
        ForEachHandler([](CPSIExtHandler& h) { h.OnAbort(); });
    // Sent after an abort too, so handlers see the job closed either way.
    ForEachHandler([](CPSIExtHandler& h) { h.OnEndOfData(); });
    ForEachHandler([](CPSIExtHandler& h) { h.OnJobEnd(); });
    bool shutdown = false;
    {
        std::lock_guard lock(m_lock);
        m_bJobRunning = false;
        m_bAbortRequested = false;
        // Taken under the same lock that clears m_bJobRunning: a shutdown request either finds the
        // job running and is picked up here, or queues a task of its own.
        shutdown = std::exchange(m_bShutdownAfterJob, false);
    }
    if (shutdown)
        HostJob("shellstop", PSI_JOB_SHUTDOWN);
}

bool FakePSIHost::WaitIdle(int timeoutMs)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_tasks.empty() && !m_bBusy; });
}

std::vector<FakePSIHost::Call> FakePSIHost::TakeCalls()
{
    std::lock_guard lock(m_lock);
    // Empties the record, so the next call gives only what came later.
    return std::exchange(m_calls, {});
}

void FakePSIHost::RequestShutdown()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_bRunning)
            return;
        // During a job the request is only noted, so a handler can make it on the host thread
        // without waiting for itself. A job that is still queued does not count as running; the
        // shutdown then queues behind it and the caller waits for both.
        if (m_bJobRunning) {
            m_bShutdownAfterJob = true;
            return;
        }
    }
    RunAndWait([this] { HostJob("shellstop", PSI_JOB_SHUTDOWN); });
}

void FakePSIHost::AbortJob()
{
    std::lock_guard lock(m_lock);
    // Without a running job the request is dropped; it does not carry over to a queued one.
    if (m_bJobRunning)
        m_bAbortRequested = true;
    m_changed.notify_all();
}

int FakePSIHost::StartJobInit(const char* setupName, const char* jobName)
{
    std::lock_guard lock(m_lock);
    // Only recorded, nothing is run. Null counts as empty: a null setup with job "a" gives "job",
    // two spaces and "a".
    m_jobInput.push_back(std::string("job ") + (setupName ? setupName : "") + " " + (jobName ? jobName : ""));
    return 1;
}

int FakePSIHost::SubmitFile(const char* path)
{
    std::lock_guard lock(m_lock);
    m_jobInput.push_back(std::string("file ") + (path ? path : ""));
    return 1;
}

std::vector<std::string> FakePSIHost::JobInput()
{
    std::lock_guard lock(m_lock);
    return m_jobInput;
}

// Can be called again, as finished threads are no longer joinable, but not from the host thread,
// which cannot join itself. The lock is released before the joins because both threads need it to
// end.
void FakePSIHost::StopInterpreter()
{
    {
        std::lock_guard lock(m_lock);
        m_bStop = true;
        m_bRunning = false;
        m_changed.notify_all();
    }
    if (m_host.joinable())
        m_host.join();
    if (m_renderer.joinable())
        m_renderer.join();
}

}  // namespace vq::shell::test
