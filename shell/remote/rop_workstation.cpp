/*
 * Implements the COM object through which job servers hand jobs to the output monitor and control
 * its queues. Monitor and object may appear in either order: an offered monitor is remembered and
 * paired with the object under one lock. Calls hold monitor_lock_ shared while they use the
 * monitor, so several may run in it at once, and attaching or detaching takes it exclusively.
 * Locks are taken in the order g_offer_lock, monitor_lock_, attach_lock_. Exceptions from the
 * monitor are turned into result codes or a default answer. Reference counts steer the module's
 * lifetime, not the object's.
 */
#include "shell/remote/rop_workstation.h"

#include "platform/com/bstr.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/access_list.h"
#include "platform/debug_output.h"
#include "platform/registry.h"
#include "shell/base/shell_messages.h"
#include "shell/remote/safe_array_variant.h"

namespace vq::shell {

using platform::HRESULT;
using platform::REG_NONE;
using platform::REG_SZ;

// The two program ids and the class key refer to each other: the versionless id names the current
// version through CurVer, the versioned one leads to the class id, and the class key leads back to
// both. The AppID value ties the class to the settings of ShellAppIdRegistration.
platform::RegistrationScript ROPWorkstationRegistration()
{
    const std::string clsid = kROPWorkstationClsid;
    const std::string key = "CLSID\\" + clsid;
    const std::string versioned = std::string(kROPWorkstationProgId) + ".1";
    const char* name = "qzx ROPWorkstation Class";
    return platform::RegistrationScript({
        {versioned, "", name, REG_SZ, true},
        {versioned + "\\CLSID", "", clsid, REG_SZ, true},
        {kROPWorkstationProgId, "", name, REG_SZ, true},
        {std::string(kROPWorkstationProgId) + "\\CurVer", "", versioned, REG_SZ, true},
        {key, "", name, REG_SZ, true},
        {key, "AppID", kShellAppId, REG_SZ, true},
        {key + "\\ProgID", "", versioned, REG_SZ, true},
        {key + "\\VersionIndependentProgID", "", kROPWorkstationProgId, REG_SZ, true},
        {key + "\\Programmable", "", "", REG_NONE, true},
        {key + "\\LocalServer32", "", "%MODULE%", REG_SZ, true},
    });
}

// RunAs with Interactive User makes COM start the server in the session of the logged-on user
// instead of under the caller's account. The two entries named after executables lead from the
// program file to the same AppID.
platform::RegistrationScript ShellAppIdRegistration()
{
    const std::string key = std::string("AppID\\") + kShellAppId;
    return platform::RegistrationScript({
        {key, "", "qzx Rastrel", REG_SZ, true},
        {key, "RunAs", "Interactive User", REG_SZ, true},
        {"AppID\\QJ.EXE", "AppID", kShellAppId, REG_SZ, true},
        {"AppID\\shell.EXE", "AppID", kShellAppId, REG_SZ, true},
    });
}

namespace {

std::atomic<CoROPWorkstation*> g_instance{nullptr};
std::atomic<bool> g_exiting{false};

// The monitor that asked to be attached, kept for a workstation made after it. Held
// around the object's birth and death too, so that neither order loses the pairing.
std::mutex g_offer_lock;
RopOutputMonitor* g_offered = nullptr;

}  // namespace

CoROPWorkstation::CoROPWorkstation(std::chrono::milliseconds wait, std::chrono::milliseconds step)
    : wait_(wait), step_(step)
{
    // With the lock held, an offer comes either before this, and is picked up from g_offered, or
    // after it, and finds the object through g_instance.
    std::lock_guard<std::mutex> offer(g_offer_lock);
    monitor_ = g_offered;
    g_instance.store(this);
}

CoROPWorkstation::~CoROPWorkstation()
{
    std::lock_guard<std::mutex> offer(g_offer_lock);
    // The pointer is cleared only if it still names this object, so a newer instance stays
    // registered. The exchange needs a local copy because it overwrites its first argument on
    // failure.
    CoROPWorkstation* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

void CoROPWorkstation::OfferMonitor(RopOutputMonitor* monitor)
{
    std::lock_guard<std::mutex> offer(g_offer_lock);
    g_offered = monitor;
    if (CoROPWorkstation* object = g_instance.load())
        object->AttachMonitor(monitor);
}

// Returns only when the running calls have left the monitor, so the owner can destroy it
// afterwards. It must not be called from inside a monitor call made by this object, as it would
// wait for itself. A monitor that has since been replaced does not disturb its successor.
void CoROPWorkstation::WithdrawMonitor(RopOutputMonitor* monitor)
{
    std::lock_guard<std::mutex> offer(g_offer_lock);
    if (g_offered == monitor)
        g_offered = nullptr;
    if (CoROPWorkstation* object = g_instance.load())
        object->DetachMonitor(monitor);
}

CoROPWorkstation* CoROPWorkstation::GetInstance() { return g_instance.load(); }

void CoROPWorkstation::SetExiting(bool exiting)
{
    g_exiting.store(exiting);
    if (CoROPWorkstation* object = g_instance.load()) {
        // Taking the lock between the store and the wake-up closes a gap: a waiter in Process that
        // has just read the flag as false is asleep by the time the lock is free, and so gets the
        // notification.
        std::lock_guard<std::mutex> held(object->attach_lock_);
        object->attached_.notify_all();
    }
}

void CoROPWorkstation::AttachMonitor(RopOutputMonitor* monitor)
{
    // Writers of monitor_ hold both locks because it is read under either: Process waits for it
    // under attach_lock_, and the calls use it under monitor_lock_.
    std::unique_lock<std::shared_mutex> calls(monitor_lock_);
    std::lock_guard<std::mutex> held(attach_lock_);
    monitor_ = monitor;
    attached_.notify_all();
}

void CoROPWorkstation::DetachMonitor(RopOutputMonitor* monitor)
{
    std::unique_lock<std::shared_mutex> calls(monitor_lock_);
    std::lock_guard<std::mutex> held(attach_lock_);
    if (monitor_ == monitor)
        monitor_ = nullptr;
}

bool CoROPWorkstation::HoldsExtraLock()
{
    std::lock_guard<std::mutex> held(lock_);
    return extra_lock_;
}

HRESULT CoROPWorkstation::QueryInterface(const platform::IID& iid, void** object)
{
    if (!object)
        return platform::E_POINTER;
    // IUnknown always gets the IActivityWorkstation pointer, since COM compares IUnknown pointers
    // to tell whether two interfaces belong to one object. The casts matter: the two bases have
    // different addresses.
    if (iid == platform::IID_IUnknown || iid == IActivityWorkstation::iid)
        *object = static_cast<IActivityWorkstation*>(this);
    else if (iid == IROPWorkstationControl::iid)
        *object = static_cast<IROPWorkstationControl*>(this);
    else {
        *object = nullptr;
        return platform::E_NOINTERFACE;
    }
    AddRef();
    return platform::S_OK;
}

uint32_t CoROPWorkstation::AddRef()
{
    {
        std::lock_guard<std::mutex> held(lock_);
        // The first reference takes two module locks, its own and an extra one that Release does
        // not give back. The module thus stays up after the last client has gone, until Shutdown.
        // A reference taken after Shutdown brings the extra lock back.
        if (!extra_lock_) {
            platform::module_lock();
            extra_lock_ = true;
            shut_down_ = false;
        }
    }
    platform::module_lock();
    return static_cast<uint32_t>(++references_);
}

uint32_t CoROPWorkstation::Release()
{
    platform::module_unlock();
    // The object lives until the module ends, whatever the count.
    return static_cast<uint32_t>(--references_);
}

HRESULT CoROPWorkstation::Shutdown()
{
    bool release = false;
    {
        std::lock_guard<std::mutex> held(lock_);
        // Repeated calls are harmless: only the one that finds the extra lock set gives it back,
        // so the module count is never lowered twice.
        if (extra_lock_) {
            extra_lock_ = false;
            shut_down_ = true;
            release = true;
        }
    }
    // Outside the lock: at zero the module's hook may close the program.
    if (release)
        platform::module_unlock();
    return platform::S_OK;
}

HRESULT CoROPWorkstation::GetVersion(int32_t* version)
{
    if (!version)
        return platform::E_POINTER;
    *version = kROPWorkstationVersion;
    return platform::S_OK;
}

HRESULT CoROPWorkstation::ProcessOnMonitor(RopOutputMonitor& monitor, platform::IUnknown* token)
{
    try {
        // The ping comes before the job is queued, and its result is not looked at. A failure to
        // queue is thrown so that it is logged in the handler below and returned with its own
        // code; other success codes become S_OK.
        monitor.OnServerPing();
        const HRESULT hr = monitor.AddToCopyQueue(token);
        if (hr < 0)
            platform::throw_com_error(hr, "ROPWorkstation", __LINE__);
        return platform::S_OK;
    } catch (const platform::ComError& error) {
        platform::debug_printf("Process: Exception _com_error caught %s[0x%lx]\r\n",
                               platform::hresult_text(error.Error()).c_str(),
                               static_cast<unsigned long>(static_cast<uint32_t>(error.Error())));
        return error.Error();
    } catch (...) {
        platform::debug_output("Process: Bad exception caught\r\n");
        return platform::RPC_E_SERVERFAULT;
    }
}

HRESULT CoROPWorkstation::Process(platform::IUnknown* token)
{
    if (!token)
        return platform::E_INVALIDARG;
    // The lock is deferred on purpose. Held during the wait below, it would keep AttachMonitor
    // from getting its exclusive lock, and the awaited monitor could never arrive.
    std::shared_lock<std::shared_mutex> calls(monitor_lock_, std::defer_lock);
    {
        std::unique_lock<std::mutex> held(attach_lock_);
        const auto deadline = std::chrono::steady_clock::now() + wait_;
        // Waits for a monitor in pieces of at most step_, shortened at the end: with 300 ms left
        // and a step of 1000, it waits 300. A notification or the exit flag ends the wait early.
        while (!monitor_ && !g_exiting.load() && std::chrono::steady_clock::now() < deadline)
            attached_.wait_for(held, std::min<std::chrono::steady_clock::duration>(
                                         step_, deadline - std::chrono::steady_clock::now()));
    }
    calls.lock();
    // Looked at again because the monitor may have been detached between the two locks. S_FALSE
    // tells the caller that the job was not taken.
    if (!monitor_)
        return platform::S_FALSE;
    return ProcessOnMonitor(*monitor_, token);
}

HRESULT CoROPWorkstation::CancelJob(platform::BSTR jobId, platform::VARIANT_BOOL* cancelled)
{
    if (!cancelled)
        return platform::E_POINTER;
    std::shared_lock<std::shared_mutex> calls(monitor_lock_);
    if (!monitor_) {
        *cancelled = platform::VARIANT_FALSE;
        return platform::S_FALSE;
    }
    try {
        const bool done = monitor_->CancelRemoteJob(platform::wide_to_ansi(platform::bstr_view(jobId)));
        *cancelled = done ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
    } catch (...) {
        *cancelled = platform::VARIANT_FALSE;
        return platform::RPC_E_SERVERFAULT;
    }
    return platform::S_OK;
}

// S_FALSE stands both for no monitor and for one that threw; otherwise the monitor's own answer is
// returned.
HRESULT CoROPWorkstation::Ping()
{
    std::shared_lock<std::shared_mutex> calls(monitor_lock_);
    if (!monitor_)
        return platform::S_FALSE;
    try {
        return monitor_->OnServerPing();
    } catch (...) {
        return platform::S_FALSE;
    }
}

platform::HRESULT GrantWorkstationRights(const std::string& principal)
{
    return platform::rpc::set_access_rights(CLSID_CoROPWorkstation, principal, platform::rpc::kRightsAll);
}

namespace {

// Deleting pages and history is kept for those who control the workstation.
bool MayControl() { return platform::rpc::caller_has_right(CLSID_CoROPWorkstation, platform::rpc::kRightControl); }

std::string JobText(platform::BSTR jobId) { return platform::wide_to_ansi(platform::bstr_view(jobId)); }

// The queues FlushQueue empties, by bit.
constexpr std::pair<int32_t, int> kFlushedQueues[] = {{0x01, 0}, {0x02, 3}, {0x04, 1}};

}  // namespace

HRESULT CoROPWorkstation::GetEnable(platform::VARIANT_BOOL* enabled)
{
    if (!enabled)
        return platform::E_POINTER;
    FlagRecord reply;
    // Starts as 1, meaning disabled, so a missing monitor or an unanswered request reports FALSE.
    // Only an answer of 0 with status 0 reports TRUE; the return value is S_OK either way.
    reply.value = 1;
    {
        std::shared_lock<std::shared_mutex> calls(monitor_lock_);
        if (monitor_) {
            try {
                monitor_->HandleCommand(WM_SHELL_REQUEST, REQ_GET_DISABLE_OUTPUT, reinterpret_cast<intptr_t>(&reply));
            } catch (...) {
            }
        }
    }
    *enabled = reply.value == 0 && reply.status == 0 ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
    return platform::S_OK;
}

HRESULT CoROPWorkstation::JobStatus(platform::BSTR jobId, platform::IDispatch** map)
{
    std::shared_lock<std::shared_mutex> calls(monitor_lock_);
    if (!monitor_)
        return platform::S_FALSE;
    try {
        return monitor_->GetRemoteJobStatus(JobText(jobId), map);
    } catch (...) {
        return platform::S_FALSE;
    }
}

HRESULT CoROPWorkstation::FlushJobStatusHistory()
{
    // Checked before the lock, so a caller without the right is refused at once and does not wait
    // behind an attach.
    if (!MayControl())
        return platform::E_ACCESSDENIED;
    std::shared_lock<std::shared_mutex> calls(monitor_lock_);
    if (!monitor_)
        return platform::S_FALSE;
    try {
        monitor_->FlushJobStatusHistory();
        return platform::S_OK;
    } catch (...) {
        return platform::S_FALSE;
    }
}

HRESULT CoROPWorkstation::RemoveJob(platform::BSTR jobId)
{
    if (!MayControl())
        return platform::E_ACCESSDENIED;
    std::shared_lock<std::shared_mutex> calls(monitor_lock_);
    if (!monitor_)
        return platform::S_FALSE;
    try {
        // S_OK means only that the monitor did not throw; it does not tell whether the job was
        // found.
        monitor_->RemoveJob(JobText(jobId));
        return platform::S_OK;
    } catch (...) {
        return platform::S_FALSE;
    }
}

HRESULT CoROPWorkstation::RemoveJobs(const platform::VARIANT& jobIds)
{
    if (!MayControl())
        return platform::E_ACCESSDENIED;
    std::shared_lock<std::shared_mutex> calls(monitor_lock_);
    if (!monitor_)
        return platform::S_FALSE;
    try {
        // Jobs are removed one at a time with no way back: if the third id cannot be converted,
        // the first two are already gone and the conversion's error is returned.
        CSafeArrayVariant ids(jobIds);
        const int32_t count = ids.GetCount();
        // Read from index 0 whatever the array's lower bound.
        for (int32_t i = 0; i < count; ++i) {
            platform::VARIANT element;
            platform::VariantInit(&element);
            ids.GetElement(&i, &element);
            platform::VARIANT text;
            platform::VariantInit(&text);
            // Ids need not be strings: a VT_I4 of 17 becomes "17". The element is cleared before
            // the result is checked, so a failed conversion does not leak it.
            const HRESULT hr = platform::VariantChangeType(&text, &element, 0, platform::VT_BSTR);
            platform::VariantClear(&element);
            if (platform::failed(hr))
                platform::throw_com_error(hr, "ROPWorkstation", __LINE__);
            const std::string id = JobText(text.bstrVal);
            platform::VariantClear(&text);
            monitor_->RemoveJob(id);
        }
        return platform::S_OK;
    } catch (const platform::ComError& error) {
        return error.Error();
    } catch (...) {
        return platform::S_FALSE;
    }
}

HRESULT CoROPWorkstation::FlushQueue(int32_t queue)
{
    if (!MayControl())
        return platform::E_ACCESSDENIED;
    std::shared_lock<std::shared_mutex> calls(monitor_lock_);
    if (!monitor_)
        return platform::S_FALSE;
    try {
        // The argument is a mask: 0x05 empties queue 0 and then queue 1, and 0x02 empties queue 3.
        // Bits outside the table are ignored.
        for (const auto& [bit, index] : kFlushedQueues)
            if (queue & bit)
                monitor_->FlushQueue(index);
        return platform::S_OK;
    } catch (...) {
        return platform::S_FALSE;
    }
}

// Takes one queue number, passed on unchanged, not FlushQueue's mask. It only reads, so no control
// right is asked for, and the count is 0 whenever the monitor gives none.
HRESULT CoROPWorkstation::QueueCount(int32_t queue, int32_t* count)
{
    if (!count)
        return platform::E_POINTER;
    *count = 0;
    std::shared_lock<std::shared_mutex> calls(monitor_lock_);
    if (!monitor_)
        return platform::S_FALSE;
    try {
        *count = monitor_->QueueCount(queue);
        return platform::S_OK;
    } catch (...) {
        return platform::S_FALSE;
    }
}

}  // namespace vq::shell
