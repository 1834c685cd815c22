/*
 * Supplies the do-nothing defaults that let a handler, device, status link or host override just
 * the calls it cares about, and the process-wide lookups for the host and the status thread.
 * PSIExtCall walks the caller's handler array and relies on the default Execute declining, so a
 * listener that does not override it lets the call pass on. The host lookup forwards to an
 * installed source or, without one, to CPSILibraryHost. The status link and the trap progress
 * entry are bare atomic pointers, so whoever registers one must clear it before its target goes
 * away.
 */
#include "shell/interp/interp_host.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "shell/interp/psi_host.h"

namespace vq::shell {

CPSIExtHandler::~CPSIExtHandler() = default;

int CPSIExtHandler::IsInterruptPending()
{
    return m_bInterruptPending;
}

void CPSIExtHandler::AcknowledgeInterrupt()
{
    m_bInterruptPending = 0;
}

const char* CPSIExtHandler::GetStatusText()
{
    return nullptr;
}

void CPSIExtHandler::OnJobParameter(const char*, const PSValue*) {}

int CPSIExtHandler::Execute(const PSIExtCallContext&, const PSValue*, char*, uint32_t&)
{
    return PSI_NOT_HANDLED;
}

void CPSIExtHandler::OnOutput(const char*, uint32_t) {}
bool CPSIExtHandler::OnOutputTell(const char* text, uint32_t length, const std::shared_ptr<COutputTell>&)
{
    // Goes through the virtual OnOutput, so a subclass that overrides just that one still receives
    // lines that come with a tell.
    OnOutput(text, length);
    return false;
}
void CPSIExtHandler::OnInterrupt(const char*, uint32_t) {}
void CPSIExtHandler::OnJobStarting(const char*) {}
void CPSIExtHandler::OnEndOfData() {}
void CPSIExtHandler::OnAbort() {}
void CPSIExtHandler::OnThreadExit() {}
void CPSIExtHandler::OnLogMessage(const char*, uint32_t) {}
void CPSIExtHandler::OnJobBegin(uint32_t) {}
void CPSIExtHandler::OnJobEnd() {}
void CPSIExtHandler::OnShutdownFailed() {}

int PSIExtCall(CPSIExtHandler* const* handlers, size_t count, const PSIExtCallContext& context,
               const PSValue* argument, char* reply, uint32_t& replyLength)
{
    static constexpr char kOkNull[] = "/ok null";
    // replyLength is the capacity coming in and the length going out, so the capacity is saved
    // before it is overwritten.
    const uint32_t capacity = replyLength;
    if (reply && capacity > 0) {
        // sizeof counts the terminator, so the text is 8 characters. With a capacity of 5, n is
        // min(8, 4) = 4 and the reply holds "/ok " plus its terminator.
        const uint32_t n = std::min<uint32_t>(sizeof kOkNull - 1, capacity - 1);
        std::memcpy(reply, kOkNull, n);
        reply[n] = '\0';
        replyLength = n;
    } else {
        replyLength = 0;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!handlers[i])
            continue;
        // Each handler gets the full capacity again, and a length set by one that declines is
        // dropped. The default text is not written again, so a declining handler must leave the
        // buffer as it found it.
        uint32_t length = capacity;
        const int result = handlers[i]->Execute(context, argument, reply, length);
        if (result != PSI_NOT_HANDLED) {
            replyLength = length;
            return result;
        }
    }
    return PSI_NOT_HANDLED;
}

CPSIDevice::CPSIDevice() : m_id(NewHandlerId()) {}

CPSIDevice::~CPSIDevice() = default;

int CPSIDevice::Initialize(CConfigDBSession*, harness::CAPluginDevice*, int, platform::MessageTarget* notifyWindow)
{
    m_pNotifyWindow = notifyWindow;
    return 1;
}

uint64_t CPSIDevice::GetMemoryRequirement()
{
    return 0;
}

int CPSIDevice::GetPluginLogMessage(std::string& text)
{
    text.clear();
    return 0;
}

int CPSIDevice::OnEndPage()
{
    return 1;
}

DeviceParams* CPSIDevice::GetDeviceParams()
{
    return nullptr;
}

const PSValue* CPSIDevice::GetPageDeviceKeys()
{
    return nullptr;
}

int CPSIDevice::SetPageDevice(intptr_t, intptr_t, intptr_t, intptr_t)
{
    return 0;
}

int CPSIDevice::DeviceCall3(intptr_t, intptr_t, intptr_t)
{
    return 1;
}

void CPSIDevice::DeviceCall4(intptr_t, intptr_t, intptr_t, intptr_t) {}

int CPSIDevice::OutputBand(DeviceParams*, RenderedBand*, int32_t*)
{
    return 0;
}

CRipStatusLink::~CRipStatusLink() = default;
void CRipStatusLink::InputBegin(const char*, const char*, bool) {}
void CRipStatusLink::InputProgress(uint64_t, uint64_t) {}
void CRipStatusLink::InputPercent(uint32_t) {}
void CRipStatusLink::InputEnd() {}
void CRipStatusLink::SetJobTrapping(bool) {}
void CRipStatusLink::SetTrapping(bool) {}
void CRipStatusLink::SetInputJobName(const char*) {}

namespace {

struct InstanceSource {
    std::mutex lock;
    std::function<CPSIHost*()> acquire;
    std::function<void()> release;
};

InstanceSource& Source()
{
    static InstanceSource source;
    return source;
}

std::atomic<float (*)()> trapProgressEntry{nullptr};
std::atomic<CRipStatusLink*> statusThread{nullptr};

}  // namespace

CPSIHost* CPSIHost::GetInstance()
{
    std::function<CPSIHost*()> acquire;
    {
        std::lock_guard lock(Source().lock);
        // Copied under the lock but called after it is released: the mutex is not recursive, so a
        // source that called SetInstanceSource from inside would otherwise deadlock.
        acquire = Source().acquire;
    }
    return acquire ? acquire() : CPSILibraryHost::Acquire();
}

void CPSIHost::ReleaseInstance()
{
    std::function<void()> release;
    {
        std::lock_guard lock(Source().lock);
        release = Source().release;
    }
    if (release)
        release();
    else
        CPSILibraryHost::Release();
}

void CPSIHost::SetInstanceSource(std::function<CPSIHost*()> acquire, std::function<void()> release)
{
    // One lock covers both functions, so they change as a pair. Swap them while no reference is
    // out, or a host from the old source is released through the new one.
    std::lock_guard lock(Source().lock);
    Source().acquire = std::move(acquire);
    Source().release = std::move(release);
}

CPSIHost::~CPSIHost() = default;
void CPSIHost::BeginJob(uint32_t) {}
void CPSIHost::EndJob() {}
int CPSIHost::StartJobInit(const char*, const char*) { return 0; }
int CPSIHost::SubmitFile(const char*) { return 0; }
int CPSIHost::WriteJobData(const void*, uint32_t) { return 0; }

float AdobeTrapProgress()
{
    // Loaded once, so the null test and the call see the same pointer even when another thread
    // rebinds it in between.
    float (*entry)() = trapProgressEntry.load();
    return entry ? entry() : 0.0f;
}

void SetAdobeTrapProgressEntry(float (*entry)())
{
    trapProgressEntry.store(entry);
}

void SetRipStatusThread(CRipStatusLink* thread)
{
    statusThread.store(thread);
}

CRipStatusLink* GetRipStatusThread()
{
    return statusThread.load();
}

}  // namespace vq::shell
