/*
 * Carries progress reports from any thread to one status window. A static reporting call fetches
 * the state of the single instance, stores what the window will read or packs it into the message,
 * then posts or sends that message. Start publishes the instance before the window is made, and
 * Stop withdraws it before the window is destroyed, so reports outside that span find nothing to
 * talk to. Aborts and ends of data come in through the interpreter host, with which the instance
 * registers itself.
 */
#include "shell/frame/rip_status_thread.h"

#include <atomic>

#include "shell/base/shell_messages.h"

namespace vq::shell {

// Held through a shared_ptr so that a reporting thread which has already fetched it can finish its
// call after Stop has deleted the instance.
struct CRipStatusThread::State {
    GuardedTarget window;
    CRipStatusShared shared;
    // These two flags are kept here, not only posted, because they may be reported before the
    // window is attached; Start posts their values then.
    std::atomic<bool> trappingAvailable{false};
    std::atomic<bool> bufferedDevice{false};
};

namespace {

// Guards the gInstance pointer only. It is released before a message is posted or sent, so a
// window handler may itself call a reporting function.
std::mutex gInstanceLock;
CRipStatusThread* gInstance = nullptr;

}  // namespace

RipStatusTexts CRipStatusShared::Get() const
{
    // The copy is made under the lock, so the caller gets a consistent set of texts and can use it
    // without holding anything.
    std::lock_guard lock(lock_);
    return texts_;
}

void CRipStatusShared::SetJobInterpreted(bool interpreted)
{
    std::lock_guard lock(lock_);
    texts_.jobInterpreted = interpreted;
}

CRipStatusWindowFace::~CRipStatusWindowFace() = default;

CRipStatusThread::CRipStatusThread() : m_state(std::make_shared<State>())
{
    m_pHost = CPSIHost::GetInstance();
    if (m_pHost)
        m_pHost->AddHandler(this);
}

CRipStatusThread::~CRipStatusThread()
{
    if (m_pHost) {
        // The handler is removed before the host reference is given up, so the host does not keep
        // a pointer to a deleted object.
        m_pHost->RemoveHandler(this);
        CPSIHost::ReleaseInstance();
    }
}

// Returns the existing instance if there is one, ignoring the factory. The check and the
// publishing take the lock separately, so this relies on being called from the GUI thread alone.
// An empty factory, or one that returns null, still leaves an instance, but without a window.
CRipStatusThread* CRipStatusThread::Start(int, const WindowFactory& create)
{
    {
        std::lock_guard lock(gInstanceLock);
        if (gInstance)
            return gInstance;
    }
    auto* thread = new CRipStatusThread;
    {
        std::lock_guard lock(gInstanceLock);
        gInstance = thread;
    }
    if (create)
        thread->m_pWindow = create(thread->m_state->shared);
    if (thread->m_pWindow) {
        State& state = *thread->m_state;
        // Attaching comes before the flags are read. A report that comes earlier has its flag
        // picked up by the loads below, and a later one posts to the attached window itself;
        // reading first would lose a report made in between.
        state.window.Attach(&thread->m_pWindow->GetTarget());
        state.window.Post(WM_RIPSTATUS_ENABLE_TRAPPING, state.trappingAvailable.load());
        state.window.Post(WM_RIPSTATUS_ENABLE_RENDERING, state.bufferedDevice.load());
    }
    return thread;
}

void CRipStatusThread::Stop()
{
    CRipStatusThread* thread;
    {
        std::lock_guard lock(gInstanceLock);
        thread = gInstance;
        // Clearing the pointer first makes new reports find no instance. The target is then
        // detached before the window goes, so threads still holding the state no longer reach it.
        gInstance = nullptr;
    }
    if (!thread)
        return;
    thread->m_state->window.Detach();
    thread->m_pWindow.reset();
    delete thread;
}

CRipStatusThread* CRipStatusThread::GetInstance()
{
    std::lock_guard lock(gInstanceLock);
    return gInstance;
}

bool CRipStatusThread::HasWindow() const
{
    return m_state->window.Attached();
}

// Null when there is no instance or no attached window, which is how most reports become no-ops.
// The window may still be detached after this returns; the state stays valid, and posting goes
// through its GuardedTarget.
std::shared_ptr<CRipStatusThread::State> CRipStatusThread::Current()
{
    std::lock_guard lock(gInstanceLock);
    if (!gInstance || !gInstance->m_state->window.Attached())
        return nullptr;
    return gInstance->m_state;
}

void CRipStatusThread::SetInterpreterActive()
{
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(gInstanceLock);
        if (!gInstance)
            return;
        state = gInstance->m_state;
    }
    // Given while the window is being made or after: the window learns it either way.
    state->trappingAvailable = true;
    state->window.Post(WM_RIPSTATUS_ENABLE_TRAPPING, 1);
}

void CRipStatusThread::SetBufferedDevice(bool present)
{
    std::shared_ptr<State> state;
    {
        std::lock_guard lock(gInstanceLock);
        if (!gInstance)
            return;
        state = gInstance->m_state;
    }
    // Stored before it is posted, and without asking for a window, so that a value given during
    // Start is not lost. This is why Current is not used here.
    state->bufferedDevice = present;
    state->window.Post(WM_RIPSTATUS_ENABLE_RENDERING, present);
}

void CRipStatusThread::SetOutputDisabled(bool disabled)
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_OUTPUT_DISABLED, disabled);
}

void CRipStatusThread::SetStopping(RipStopping stopping)
{
    auto state = Current();
    if (!state)
        return;
    {
        std::lock_guard lock(state->shared.lock_);
        state->shared.texts_.stopping = stopping;
    }
    // Posted after the lock is released; the message carries no value, and the window gets it from
    // the shared texts.
    state->window.Post(WM_RIPSTATUS_STOPPING);
}

void CRipStatusThread::SetTrapping(bool on)
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_TRAPPING, on);
}

void CRipStatusThread::SetInputJobName(const std::string& name)
{
    auto state = Current();
    if (!state)
        return;
    {
        std::lock_guard lock(state->shared.lock_);
        // An unchanged name skips only the assignment; the message is posted either way. If "A"
        // and then "B" are set before the window handles the first message, both messages find
        // "B".
        if (state->shared.texts_.inputJobName != name)
            state->shared.texts_.inputJobName = name;
    }
    state->window.Post(WM_RIPSTATUS_INPUT_NAME);
}

void CRipStatusThread::InputBegin(const std::string& jobName, const std::string& setupName, bool sizeKnown)
{
    auto state = Current();
    if (!state)
        return;
    {
        std::lock_guard lock(state->shared.lock_);
        RipStatusTexts& t = state->shared.texts_;
        t.inputJobName = jobName;
        t.setupName = setupName;
        t.inputSizeGiven = sizeKnown;
        // An empty setup name marks the input as not active, even though the begin message is
        // still posted.
        t.inputActive = !setupName.empty();
    }
    state->window.Post(WM_RIPSTATUS_INPUT_BEGIN);
}

void CRipStatusThread::InputProgress(uint32_t bytes, uint32_t total)
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_INPUT_PROGRESS, bytes, static_cast<intptr_t>(total));
}

void CRipStatusThread::InputPercent(uint32_t percent)
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_INPUT_PERCENT, percent);
}

void CRipStatusThread::InputEnd()
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_INPUT_END);
}

void CRipStatusThread::SetJobTrapping(bool interpreted)
{
    // No message goes out: the value is seen when the window next reads the shared texts.
    if (auto state = Current())
        state->shared.SetJobInterpreted(interpreted);
}

// The names travel as raw pointers into the caller's strings instead of through the shared texts,
// so this must stay a send; a post could arrive after the strings are gone.
void CRipStatusThread::RenderBegin(const std::string& pageName, const std::string& separationName)
{
    // The texts live until the send has been handled.
    if (auto state = Current())
        state->window.Send(WM_RIPSTATUS_RENDER_BEGIN, reinterpret_cast<uintptr_t>(pageName.c_str()),
                           reinterpret_cast<intptr_t>(separationName.c_str()));
}

void CRipStatusThread::RenderProgress(uint32_t done, uint32_t total)
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_RENDER_PROGRESS, done, static_cast<intptr_t>(total));
}

void CRipStatusThread::RenderEnd()
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_RENDER_END);
}

void CRipStatusThread::OutputBegin(const std::string& pageName, const std::string& deviceName)
{
    auto state = Current();
    if (!state)
        return;
    {
        // Both names change under one lock, so a reader cannot pair the new page with the previous
        // device.
        std::lock_guard lock(state->shared.lock_);
        state->shared.texts_.outputPageName = pageName;
        state->shared.texts_.outputDeviceName = deviceName;
    }
    state->window.Post(WM_RIPSTATUS_OUTPUT_BEGIN);
}

void CRipStatusThread::OutputProgress(uint32_t done, uint32_t total)
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_OUTPUT_PROGRESS, done, static_cast<intptr_t>(total));
}

void CRipStatusThread::OutputEnd()
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_OUTPUT_END);
}

void CRipStatusThread::ToggleWindow()
{
    if (auto state = Current())
        state->window.Post(WM_RIPSTATUS_TOGGLE);
}

void CRipStatusThread::UpdateShowStatusCmd(QAction* command)
{
    // Sent, not posted, so the command has been updated by the time the caller goes on, and the
    // pointer is not kept in a queue.
    if (auto state = Current())
        state->window.Send(WM_RIPSTATUS_UPDATE_CMD, 0, reinterpret_cast<intptr_t>(command));
}

void CRipStatusThread::OnAbort()
{
    // An engine that fails tells this from the interpreter's thread while the window's
    // thread may wait for that thread, in the boot or the shutdown job.
    m_state->window.SendOrPost(WM_RIPSTATUS_RESET);
}

void CRipStatusThread::OnEndOfData()
{
    // Uses the instance's own state, not Current, so the host's callback does not take
    // gInstanceLock.
    m_state->window.Post(WM_RIPSTATUS_JOB_END);
}

}  // namespace vq::shell
