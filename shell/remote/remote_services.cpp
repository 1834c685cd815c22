/*
 * Gives the shell one access point to its remote side: the two class objects that servers and
 * clients connect through, the state notifier thread and the publication of the controller and its
 * configuration. The free functions at the end forward to whatever GetRemoteServices returns,
 * which is a process-wide default unless a replacement has been set. Each class object makes its
 * single COM object when a factory is first asked for and reports that object's clients. Requests
 * to the main frame take a separate way, through a registered frame pointer and its window.
 */
#include "shell/remote/remote_services.h"

#include <mutex>

#include "platform/com/com_module.h"
#include "platform/com/unknown.h"
#include "shell/remote/erip_input_obj.h"
#include "shell/remote/object_state.h"
#include "shell/remote/rip_publication.h"
#include "shell/remote/rop_remoting.h"
#include "shell/remote/rop_workstation.h"

namespace vq::shell {

namespace p = vq::platform;

ShellClassObject::~ShellClassObject() = default;
void CRipOutputListener::OnOutputProgress(uint32_t, uint32_t, uint32_t) {}
void CRipOutputListener::OnOutputPageStart(const char*, const char*, const char*) {}
void CRipOutputListener::OnOutputDone() {}
void CRipOutputListener::OnShellStop() {}
void CRipOutputListener::OnOutputMode(int) {}
void CRipOutputListener::OnOutputReserved() {}
void CRipOutputListener::OnQueueState(const QueueStateEvent&) {}
RemoteServices::~RemoteServices() = default;
RipMainFrame::~RipMainFrame() = default;

namespace {
// Atomic, so one thread may set the frame while another reads it. It does not own the frame or
// keep it alive.
std::atomic<RipMainFrame*> g_ripFrame{nullptr};
}  // namespace

void SetRipMainFrame(RipMainFrame* frame) { g_ripFrame.store(frame); }
RipMainFrame* GetRipMainFrame() { return g_ripFrame.load(); }

// Answers -1 when there is no frame, no request window or no result from the send; a handler that
// itself returns -1 looks the same to the caller. The record travels as a bare pointer, so both
// sides must agree on its type for the given code.
intptr_t SendRipRequest(uint32_t code, void* record)
{
    RipMainFrame* frame = GetRipMainFrame();
    p::MessageTarget* window = frame ? frame->GetRequestWindow() : nullptr;
    if (!window)
        return -1;
    const std::optional<intptr_t> result = window->send(WM_SHELL_REQUEST, code, reinterpret_cast<intptr_t>(record));
    return result ? *result : -1;
}

namespace {

// The same class id is defined in two places; the build stops if they ever differ.
static_assert(SHELL_CLSID_ERIP_INPUT_OBJ == CLSID_ERipInputObj);

// The job-input class: one ERipInputObj for the services' lifetime, made with the first
// class object; every client is handed that object, each of its references a client.
class JobInputClassObject final : public ShellClassObject {
public:
    const p::CLSID& GetClassId() const override { return SHELL_CLSID_ERIP_INPUT_OBJ; }
    p::IClassFactory* GetFactory() override
    {
        {
            // The object must exist before a factory goes out, and the lock keeps two first
            // callers from making two. The factory itself is made outside the lock.
            std::lock_guard guard(lock_);
            if (!object_)
                object_ = std::make_unique<ERipInputObj>();
        }
        // detach passes the factory's only reference to the caller, who must release it.
        return p::make_com<ERipInputClassFactory>().detach();
    }
    long GetClientCount() const override
    {
        std::lock_guard guard(lock_);
        // Zero until a factory has been asked for, because asking for the count does not make the
        // object.
        return object_ ? static_cast<long>(object_->GetClientCount()) : 0;
    }

private:
    mutable std::mutex lock_;
    std::unique_ptr<ERipInputObj> object_;
};

static_assert(SHELL_CLSID_ROP_WORKSTATION == CLSID_CoROPWorkstation);

// Hands out the one workstation without holding it: a reference of the factory would take
// the object's extra module lock before any server came.
class WorkstationFactory final : public p::ObjectBase<WorkstationFactory, p::IClassFactory> {
public:
    // Only a plain C++ reference is kept, so the workstation must outlive the factories that were
    // handed out.
    explicit WorkstationFactory(CoROPWorkstation& object) : object_(object) {}
    p::HRESULT CreateInstance(p::IUnknown* outer, const p::IID& iid, void** object) override
    {
        if (!object)
            return p::E_POINTER;
        *object = nullptr;
        if (outer)
            return p::CLASS_E_NOAGGREGATION;
        // Nothing is created: repeated calls return interfaces of the same object, each successful
        // one adding a reference that its client must release.
        return object_.QueryInterface(iid, object);
    }
    p::HRESULT LockServer(int32_t lock) override
    {
        // Each lock must be matched by an unlock, since both only move the module's count.
        lock ? p::module_lock() : p::module_unlock();
        return p::S_OK;
    }

private:
    CoROPWorkstation& object_;
};

// The workstation class: the process's one CoROPWorkstation, made with the first class
// object. Its references are its clients; it outlives them (Release never deletes it).
class WorkstationClassObject final : public ShellClassObject {
public:
    const p::CLSID& GetClassId() const override { return SHELL_CLSID_ROP_WORKSTATION; }
    p::IClassFactory* GetFactory() override
    {
        // Servers call it through its own table, and it calls their tokens so.
        RegisterRopInterfaces();
        std::lock_guard guard(lock_);
        if (!object_)
            object_ = std::make_unique<CoROPWorkstation>();
        return p::make_com<WorkstationFactory>(*object_).detach();
    }
    long GetClientCount() const override
    {
        std::lock_guard guard(lock_);
        // Factories still in circulation are not counted, because they take no reference on the
        // workstation.
        return object_ ? object_->GetReferenceCount() : 0;
    }

private:
    mutable std::mutex lock_;
    std::unique_ptr<CoROPWorkstation> object_;
};

std::mutex g_lock;
RemoteServices* g_services = nullptr;

}  // namespace

// Only the two small class objects are made here; the COM objects behind them wait for the first
// GetFactory.
ShellRemoteServices::ShellRemoteServices()
    : jobInput_(std::make_unique<JobInputClassObject>()),
      workstation_(std::make_unique<WorkstationClassObject>())
{
}

ShellRemoteServices::~ShellRemoteServices() = default;

void ShellRemoteServices::StartNotifierThread(int priority) { StartStateNotifier(priority); }
void ShellRemoteServices::StopNotifierThread() { StopStateNotifier(); }
bool ShellRemoteServices::IsNotifierRunning() const { return IsStateNotifierRunning(); }

p::HRESULT ShellRemoteServices::RegisterRipControllerShell()
{
    publication::RegisterRipControllerShell(nullptr, nullptr, nullptr, nullptr);
    return p::S_OK;
}

p::HRESULT ShellRemoteServices::RegisterRipConfig()
{
    publication::RegisterRipConfig(nullptr, nullptr, nullptr, nullptr);
    return p::S_OK;
}

void ShellRemoteServices::RevokeRipConfig() { publication::RevokeRipConfig(); }
void ShellRemoteServices::RevokeRipControllerShell() { publication::RevokeRipControllerShell(); }
bool ShellRemoteServices::IsRipConfigPublished() const { return publication::IsRipConfigRegistered(); }
bool ShellRemoteServices::IsRipControllerPublished() const { return publication::IsRipControllerRegistered(); }

RemoteServices& GetRemoteServices()
{
    // They live as long as the process: class objects may be released late.
    static auto* services = new ShellRemoteServices;
    // The lock covers reading the pointer, not the use of what it points to, so a replacement must
    // stay alive until calls already made through it have returned.
    std::lock_guard guard(g_lock);
    return g_services ? *g_services : *services;
}

// Null brings the default services back. The pointer is not owned, so the caller keeps and deletes
// the replacement.
void SetRemoteServices(RemoteServices* services)
{
    std::lock_guard guard(g_lock);
    g_services = services;
}

// The services are looked up anew on each call. If the replacement changes between a start and its
// stop, the stop goes to a different object than the start did.
void StartNotifierThread(int priority) { GetRemoteServices().StartNotifierThread(priority); }
void StopNotifierThread() { GetRemoteServices().StopNotifierThread(); }
p::HRESULT RegisterRipControllerShell() { return GetRemoteServices().RegisterRipControllerShell(); }
p::HRESULT RegisterRipConfig() { return GetRemoteServices().RegisterRipConfig(); }
void RevokeRipConfig() { GetRemoteServices().RevokeRipConfig(); }
void RevokeRipControllerShell() { GetRemoteServices().RevokeRipControllerShell(); }

}  // namespace vq::shell
