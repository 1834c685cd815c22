/*
 * Reports the process's devices and their events to a status server over COM, from a single worker
 * thread. Callers get the agent from Create, add devices with NewDev and hand events to QEvent;
 * Run connects and takes the events in order, and Deliver turns them into server calls. A device
 * must be registered and have its token before its job, state and schedule events are sent. A
 * failed call ends the connection and empties the queue, and a later event makes the worker try
 * again. Deleting the agent stops the worker and cuts a call that hangs too long.
 */
#include "harness/stat_agent.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <system_error>

#include "harness/gauge_idl.h"
#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/debug_output.h"
#include "platform/system_info.h"

namespace vq::harness {

using namespace platform;

namespace {

// What the process shares: at most one agent, and the one connection its worker owns.
std::mutex g_create_lock;
// Read and changed under g_create_lock.
StatAgent* g_agent = nullptr;
// -1 means that no priority was asked for, and the thread is left as it is.
std::atomic<int> g_priority{-1};
// Zero while no worker has announced itself, and again after the agent is deleted.
std::atomic<pid_t> g_worker_tid{0};
// Outlives the agent: a later Create without a host uses the last one given.
std::u16string g_host = u".";
std::u16string g_computer;

// Guards the connection between the worker and a deleting thread, which may have to cut
// a call the server never answers.
std::mutex g_connection_lock;
// A caller on its way to the server holds its own reference, so clearing this does not pull the
// interface from under a running call.
ComPtr<DIStatSink> g_connection;
bool g_call_pending = false;
uint64_t g_call_started = 0;  // tick of the pending call
// Limits the cut to one for a connection; Connect and Disconnect clear it.
bool g_cut = false;

std::string narrow(const std::u16string& text) { return wide_to_ansi(text); }
std::u16string wide(const char* text) { return text ? ansi_to_wide(text) : std::u16string(); }

// A BSTR for the length of one call.
class Text {
public:
    // Allocated by length, so a null character inside the text does not end it early.
    explicit Text(const std::u16string& text) : b_(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size())))
    {
    }
    ~Text() { SysFreeString(b_); }
    // A copy would free the same string twice.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return b_; }

private:
    BSTR b_;
};

void apply_priority(int priority)
{
    // Without a worker there is nothing to set, but the wish stays in g_priority and the worker
    // applies it when it starts.
    const pid_t tid = g_worker_tid.load();
    if (priority == -1 || tid == 0)
        return;
    // Best effort: raising a thread needs a privilege the user may not have.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_for_thread_priority(priority));
}

// One call on the connection, visible to the deleting thread while it is pending.
template <class Call>
HRESULT call_server(Call call)
{
    // The lock covers only the bookkeeping on both sides, not the call. Holding it through the
    // call would shut out the destructor, which needs it to see how long the call has been pending
    // and to cut it.
    ComPtr<DIStatSink> sink;
    {
        std::lock_guard hold(g_connection_lock);
        sink = g_connection;
        g_call_pending = true;
        g_call_started = tick_count64();
    }
    // Without a connection the call counts as failed, so callers need no check of their own.
    HRESULT hr = sink ? call(sink.get()) : RPC_E_DISCONNECTED;
    std::lock_guard hold(g_connection_lock);
    g_call_pending = false;
    return hr;
}

}  // namespace

DevRec::DevRec(std::u16string name, std::u16string type, std::u16string category)
    : name_(std::move(name)), type_(std::move(type)), category_(std::move(category))
{
}

void DevRec::Init()
{
    // Token 0 marks a device that the server has not registered.
    token_ = 0;
    state_ = 0;
}

StatAgent* StatAgent::Create(const char* host)
{
    // The cast picks the wide overload, which takes null as keeping the present host.
    if (!host)
        return Create(static_cast<const char16_t*>(nullptr));
    const std::u16string text = ansi_to_wide(host);
    return Create(text.c_str());
}

// Returns the one agent, starting it and its worker if there is none. While an agent exists the
// host argument is ignored; to change hosts, the agent has to be deleted first.
StatAgent* StatAgent::Create(const char16_t* host)
{
    std::lock_guard hold(g_create_lock);
    if (g_agent)
        return g_agent;
    if (host)
        g_host = host;
    if (g_computer.empty())
        g_computer = ansi_to_wide(computer_name().substr(0, MAX_COMPUTERNAME_LENGTH));
    static std::once_flag registered;
    // Needed once for the process, even when agents are deleted and created again.
    std::call_once(registered, [] { register_gauge_interfaces(); });

    debug_printf("StatAgent: Create worker thread on %s\n", narrow(g_host).c_str());
    auto* agent = new StatAgent;
    try {
        agent->worker_ = std::thread([agent] { agent->Run(); });
    } catch (const std::system_error& e) {
        const int error = e.code().value();
        debug_printf("StatAgent: Failed to create worker thread, error: %d, 0x%x\n", error,
                     static_cast<unsigned>(error));
        delete agent;
        return nullptr;
    }
    g_agent = agent;
    // Gives the worker a moment to announce its thread id. Nothing hangs on this being long
    // enough, because Run applies the same priority itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    apply_priority(g_priority.load());
    return agent;
}

void StatAgent::SetThreadPriority(int priority)
{
    // Stored before it is applied, so a worker just starting reads the new value.
    g_priority = priority;
    apply_priority(priority);
}

StatAgent::StatAgent() = default;

// Asks the worker to stop, waits until it has, and then frees the events and device records.
// DevRec pointers handed out earlier are dead after this.
StatAgent::~StatAgent()
{
    debug_step("stat agent stop", narrow(g_host));
    stopping_ = true;
    if (worker_.joinable()) {
        while (!stopped_) {
            // Set again on each round, because DropQueue may reset the event after stopping_ was
            // set, and the worker would then wait without end.
            wake_.set();
            {
                // A server that took the call and never answers would keep the worker,
                // and with it whoever deletes the agent, forever.
                std::lock_guard hold(g_connection_lock);
                if (g_connection && g_call_pending && !g_cut && tick_count64() - g_call_started >= kStopGraceMs) {
                    rpc::disconnect(g_connection.get());
                    g_cut = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        worker_.join();
    }
    debug_printf("StatAgent: Stopping\n");
    {
        std::lock_guard hold(lock_);
        queue_.clear();
        devices_.clear();
    }
    std::lock_guard hold(g_create_lock);
    // Lets the next Create start a new agent.
    if (g_agent == this)
        g_agent = nullptr;
    g_worker_tid = 0;
}

bool StatAgent::IsConnected() const
{
    std::lock_guard hold(g_connection_lock);
    return static_cast<bool>(g_connection);
}

// Takes over the record. If the name is already known, the given record is deleted and the known
// one returned, so the caller must go on with the result and not with its argument. A registration
// is queued in both cases.
DevRec* StatAgent::NewDev(DevRec* record)
{
    if (!record)
        return nullptr;
    DevRec* result;
    {
        std::lock_guard hold(lock_);
        auto [it, added] = devices_.try_emplace(record->GetName());
        if (added)
            it->second.reset(record);
        else
            delete record;
        result = it->second.get();
    }
    QEvtDevReg(result);
    return result;
}

// A known name returns its record unchanged: another type or category is only traced, and no new
// registration is queued.
DevRec* StatAgent::NewDev(const std::u16string& name, const std::u16string& type, const std::u16string& category)
{
    DevRec* result;
    {
        std::lock_guard hold(lock_);
        auto it = devices_.find(name);
        if (it != devices_.end()) {
            DevRec* known = it->second.get();
            if (known->GetType() != type || known->GetCat() != category)
                debug_printf("StatAgent: NewDev name=%s type=%s cat=%s exists with different type or category "
                             "(type=%s cat=%s)\n",
                             narrow(name).c_str(), narrow(type).c_str(), narrow(category).c_str(),
                             narrow(known->GetType()).c_str(), narrow(known->GetCat()).c_str());
            return known;
        }
        auto record = std::make_unique<DevRec>(name, type, category);
        result = record.get();
        devices_.emplace(name, std::move(record));
    }
    QEvtDevReg(result);
    return result;
}

DevRec* StatAgent::NewDev(const char* name, const char* type, const char* category)
{
    // wide turns a null text into an empty one.
    return NewDev(wide(name), wide(type), wide(category));
}

// The agent keeps the record; the caller gets a pointer that lasts as long as the agent.
DevRec* StatAgent::GetDevRec(const std::u16string& name)
{
    std::lock_guard hold(lock_);
    auto it = devices_.find(name);
    return it == devices_.end() ? nullptr : it->second.get();
}

StatEvent* StatAgent::GetEvent(const std::u16string& name) { return GetEvent(GetDevRec(name)); }

// The new event belongs to the caller until QEvent takes it over.
StatEvent* StatAgent::GetEvent(DevRec* device) { return device ? new StatEvent(device) : nullptr; }

// Takes ownership in every case; an event that comes while the agent is stopping is deleted here.
void StatAgent::QEvent(StatEvent* event)
{
    if (!event)
        return;
    std::unique_ptr<StatEvent> owned(event);
    std::lock_guard hold(lock_);
    if (stopping_)
        return;
    if (owned->device)
        TraceQueued(*owned);
    // Queued and signalled under the same lock under which DropQueue resets the event, so the
    // wake-up for a new event cannot be wiped out.
    queue_.push_back(std::move(owned));
    wake_.set();
}

void StatAgent::TraceQueued(const StatEvent& e)
{
    debug_printf("StatAgent::AddQ Device=%s tok=%ld type=%ld action=%ld parm=%ld text=%s text2=%s text3=%s\n",
                 narrow(e.device->GetName()).c_str(), e.device->GetToken(), e.type, e.action, e.parameter,
                 narrow(e.text).c_str(), narrow(e.text2).c_str(), narrow(e.text3).c_str());
}

// Carries no texts: Deliver reads name, type and category from the record when the event's turn
// comes.
void StatAgent::QEvtDevReg(DevRec* device) { QEvent(new StatEvent(device, StatEvent::kDeviceRegistration)); }

void StatAgent::QEvtJob(const std::u16string& job_name, DevRec* device, const std::u16string& text2,
                        unsigned long value, const std::u16string& text3)
{
    auto* event = new StatEvent(device, StatEvent::kJob);
    event->text = job_name;
    event->text2 = text2;
    event->parameter = static_cast<long>(value);
    event->text3 = text3;
    QEvent(event);
}

void StatAgent::QEvtJob(const char* job_name, DevRec* device, const char* text2, long value, const char* text3)
{
    QEvtJob(wide(job_name), device, wide(text2), static_cast<unsigned long>(value), wide(text3));
}

void StatAgent::QEvtFx(long action, long parameter, DevRec* device)
{
    auto* event = new StatEvent(device, StatEvent::kDeviceState);
    event->action = action;
    event->parameter = parameter;
    QEvent(event);
}

void StatAgent::QEvtFxMsg(long action, long parameter, const std::u16string& text, DevRec* device)
{
    auto* event = new StatEvent(device, StatEvent::kDeviceState);
    event->action = action;
    event->parameter = parameter;
    event->text = text;
    QEvent(event);
}

void StatAgent::QEvtFxMsg(long action, long parameter, const char* text, DevRec* device)
{
    QEvtFxMsg(action, parameter, wide(text), device);
}

void StatAgent::QEvtSched(long mode, DevRec* device)
{
    // The mode travels in action, and Deliver passes it to SetScheduleMode.
    auto* event = new StatEvent(device, StatEvent::kScheduleMode);
    event->action = mode;
    QEvent(event);
}

// The worker's loop: connect if needed, deliver until the queue is empty or a call fails, then
// sleep until woken. The first connection is tried at once, before any event.
void StatAgent::Run()
{
    // setpriority wants the kernel's thread id, which is not the pthread_t of this thread.
    g_worker_tid = static_cast<pid_t>(::syscall(SYS_gettid));
    apply_priority(g_priority.load());
    ::pthread_setname_np(::pthread_self(), "StatAgent");
    co_initialize_ex(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        // Checked after each wake-up. The server is told goodbye first; events still queued are
        // not sent but left for the destructor to clear.
        if (stopping_) {
            if (IsConnected()) {
                const int32_t cookie = cookie_;
                call_server([&](DIStatSink* sink) { return sink->UnregisterClient(cookie); });
                Disconnect();
            }
            break;
        }
        if (!IsConnected()) {
            // One try for each wake-up. If it fails, the waiting events are given up, and the next
            // one queued brings the next try.
            Connect();
            if (!IsConnected())
                DropQueue();
        }
        while (IsConnected()) {
            std::unique_ptr<StatEvent> event;
            {
                // The lock is held just long enough to take one event, so callers can go on
                // queuing during a slow server call.
                std::lock_guard hold(lock_);
                if (queue_.empty())
                    break;
                event = std::move(queue_.front());
                queue_.pop_front();
            }
            // After a failure IsConnected turns false and ends the inner loop, and the worker
            // sleeps before it connects again.
            if (!Deliver(*event)) {
                Disconnect();
                DropQueue();
            }
        }
        wait_for_single_object(wake_, INFINITE);
    }
    co_uninitialize();
    stopped_ = true;  // the last touch of the agent
}

void StatAgent::Connect()
{
    const std::string host = narrow(g_host);
    debug_printf("StatAgent: Attempt to connect to host %s\n", host.c_str());
    COSERVERINFO server{0, g_host.c_str(), nullptr, 0};
    MULTI_QI asked{&DIStatSink::iid, nullptr, S_OK};
    const HRESULT hr = co_create_instance_ex(
        harness::CLSID_StatusManager, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
        &server, 1, &asked);
    if (failed(hr) || !asked.pItf) {
        debug_printf("StatAgent: Connection to host: %s FAILED for error: 0x%x\n", host.c_str(),
                     static_cast<unsigned>(hr));
        return;
    }
    debug_printf("StatAgent: Connection to host: %s SUCCESSFUL\n", host.c_str());
    {
        std::lock_guard hold(g_connection_lock);
        // attach takes over the reference the activation returned without adding another.
        g_connection = ComPtr<DIStatSink>::attach(static_cast<DIStatSink*>(asked.pItf));
        g_cut = false;
    }
    int32_t cookie = 0;
    const Text computer(g_computer);
    // The cookie identifies this client in later device registrations and in the final
    // unregistration; it stays 0 if the server gives none.
    call_server([&](DIStatSink* sink) { return sink->RegisterClient(computer, 0, &cookie); });
    cookie_ = cookie;
    // QEvtDevReg comes to QEvent, which locks lock_ again on the same thread, so lock_ has to be
    // of a recursive kind.
    std::lock_guard hold(lock_);
    for (auto& [name, device] : devices_) {
        // Tokens belong to the connection that gave them. Each known device goes back to 0 and is
        // registered anew with this server.
        device->SetToken(0);
        QEvtDevReg(device.get());
    }
}

void StatAgent::Disconnect()
{
    // Declared before the lock, so it is destroyed after it: the last release of the interface,
    // which may reach the server, runs with g_connection_lock free.
    ComPtr<DIStatSink> released;
    std::lock_guard hold(g_connection_lock);
    released = std::move(g_connection);
    g_cut = false;
}

void StatAgent::DropQueue()
{
    std::lock_guard hold(lock_);
    // With nothing dropped no event waits for the worker: a wake-up left over from events it
    // took without waiting must not connect again before the next event comes.
    if (queue_.empty())
        wake_.reset();
    queue_.clear();
}

// Returns false only when a server call failed, which makes Run give up the connection. Events
// without a device, of an unknown type or with nothing to send return true and are simply used up.
bool StatAgent::Deliver(const StatEvent& e)
{
    DevRec* device = e.device;
    if (!device) {
        debug_printf("StatAgent: Event %ld %ld %ld %s %s %s: no device record\n", e.type, e.action, e.parameter,
                     narrow(e.text).c_str(), narrow(e.text2).c_str(), narrow(e.text3).c_str());
        return true;
    }
    const std::string name = narrow(device->GetName());
    const long token = device->GetToken();
    // Job, state and schedule reports need the device's token; without it nothing is sent.
    HRESULT hr = S_OK;
    // Tells a call not made from one that succeeded, as hr is S_OK in both. A job for a device
    // with token 0 is traced as FAILED[0x00000000], yet the function returns true and the
    // connection stays.
    bool sent = false;
    auto report = [&](auto call) {
        if (token == 0)
            return;
        hr = call_server(call);
        sent = true;
    };
    const char* outcome = "FAILED";
    switch (e.type) {
    case StatEvent::kNone:
        return true;
    case StatEvent::kDeviceRegistration: {
        const int32_t cookie = cookie_;
        // The strings live to the end of this block, and so past the call that uses them.
        const Text dev_name(device->GetName()), type(device->GetType()), category(device->GetCat());
        int32_t given = 0;
        hr = call_server(
            [&](DIStatSink* sink) { return sink->RegisterDevice(cookie, dev_name, type, category, &given); });
        // The token is stored on success alone; after a failure the old one stays until the next
        // connection resets it.
        if (succeeded(hr))
            device->SetToken(given);
        debug_printf("StatAgent: Event for %s, %s, %s: DevReg[%ld] %s[0x%08x]: token=%ld\n", name.c_str(),
                     narrow(device->GetType()).c_str(), narrow(device->GetCat()).c_str(), e.type,
                     succeeded(hr) ? "SUCCEED" : "FAILED", static_cast<unsigned>(hr), device->GetToken());
        return succeeded(hr);
    }
    case StatEvent::kJob: {
        const Text job(e.text), text2(e.text2), text3(e.text3);
        report([&](DIStatSink* sink) {
            return sink->ReportJob(static_cast<int32_t>(token), job, text2, static_cast<int32_t>(e.parameter), text3);
        });
        if (sent && succeeded(hr))
            outcome = "SUCCEEDED";
        debug_printf("StatAgent: Event for %s token=%ld: Job[%ld] %s %s %ld %s %s[0x%08x]\n", name.c_str(), token,
                     e.type, narrow(e.text).c_str(), narrow(e.text2).c_str(), e.parameter, narrow(e.text3).c_str(),
                     outcome, static_cast<unsigned>(hr));
        break;
    }
    case StatEvent::kDeviceState: {
        const Text text(e.text);
        report([&](DIStatSink* sink) {
            return sink->ReportFxStat(static_cast<int32_t>(token), static_cast<int32_t>(e.action),
                                      static_cast<int32_t>(e.parameter), text);
        });
        if (sent && succeeded(hr))
            outcome = "SUCCEEDED";
        debug_printf("StatAgent: Event for %s token=%ld: FxStat[%ld] %ld %ld %s %s[0x%08x]\n", name.c_str(), token,
                     e.type, e.action, e.parameter, narrow(e.text).c_str(), outcome, static_cast<unsigned>(hr));
        break;
    }
    // Progress is traced here but not sent to the server.
    case StatEvent::kProgress:
        debug_printf("StatAgent: Event for %s token=%ld: Progress[%ld]\n", name.c_str(), token, e.type);
        return true;
    case StatEvent::kScheduleMode:
        report([&](DIStatSink* sink) {
            return sink->SetScheduleMode(static_cast<int32_t>(token), static_cast<int32_t>(e.action));
        });
        if (sent && succeeded(hr))
            outcome = "SUCCEEDED";
        debug_printf("StatAgent: Event for %s token=%ld: Schedule Mode[%ld] %ld %s[0x%08x]\n", name.c_str(), token,
                     e.type, e.action, outcome, static_cast<unsigned>(hr));
        break;
    default:
        debug_printf("StatAgent: Event for %s token=%ld: unknown type[%ld]\n", name.c_str(), token, e.type);
        return true;
    }
    return succeeded(hr);
}

}  // namespace vq::harness
