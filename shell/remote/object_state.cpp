#include "shell/remote/object_state.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/com/rpc/com_rpc.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

struct CStateChangeEvent {
    uint64_t source = 0;
    VARIANT names;
    VARIANT values;
    CStateChangeEvent()
    {
        p::VariantInit(&names);
        p::VariantInit(&values);
    }
    ~CStateChangeEvent()
    {
        p::VariantClear(&names);
        p::VariantClear(&values);
    }
    CStateChangeEvent(const CStateChangeEvent&) = delete;
    CStateChangeEvent& operator=(const CStateChangeEvent&) = delete;
};

}  // namespace

// The process's one notifier. Tables are known by id, so that an event or a delivery that
// outlives its table finds nothing rather than freed memory.
class Notifier {
public:
    static Notifier& Get()
    {
        static auto* notifier = new Notifier;  // sinks may be released late at exit
        return *notifier;
    }

    std::recursive_mutex lock;

    uint64_t Add(CObjectStateTable* table)
    {
        std::lock_guard guard(lock);
        tables_[++lastId_] = table;
        return lastId_;
    }
    void Remove(uint64_t id)
    {
        std::lock_guard guard(lock);
        tables_.erase(id);
        std::erase_if(queue_, [id](const std::unique_ptr<CStateChangeEvent>& e) { return e->source == id; });
    }

    void Queue(std::unique_ptr<CStateChangeEvent> event)
    {
        bool wake;
        {
            std::lock_guard guard(lock);
            queue_.push_back(std::move(event));
            wake = hasWake_;
            if (wake)
                signalled_ = true;
        }
        if (wake)
            wakeUp_.notify_one();
        else
            DeliverQueuedEvents();
    }

    void Start()
    {
        std::lock_guard guard(lock);
        stop_ = false;
        if (thread_.joinable())
            return;
        // Its wake-up is there from its start: what is fired from now on is the thread's.
        hasWake_ = true;
        thread_ = std::thread([this] { Run(); });
    }

    void Stop()
    {
        std::thread thread;
        {
            std::lock_guard guard(lock);
            thread.swap(thread_);
            stop_ = true;
        }
        wakeUp_.notify_one();
        if (!thread.joinable())
            return;
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();  // stopped from a sink's call: it ends when that returns
        else
            thread.join();
    }

    bool Running()
    {
        std::lock_guard guard(lock);
        return thread_.joinable();
    }

    // The sinks the client holds over every table. Caller holds the lock.
    size_t SinksOf(const std::string& client) const
    {
        size_t count = 0;
        for (const auto& [id, table] : tables_)
            for (const auto& sink : table->sinks_)
                count += sink && sink->Client() == client ? 1 : 0;
        return count;
    }

private:
    void Run()
    {
        std::unique_lock guard(lock);
        while (!stop_) {
            wakeUp_.wait(guard, [this] { return signalled_ || stop_; });
            signalled_ = false;
            guard.unlock();
            DeliverQueuedEvents();
            guard.lock();
        }
        hasWake_ = false;
        guard.unlock();
        // What was queued while the last drain ran was signalled to nobody.
        DeliverQueuedEvents();
    }

    void DeliverQueuedEvents()
    {
        for (;;) {
            std::unique_ptr<CStateChangeEvent> event;
            {
                std::lock_guard guard(lock);
                if (queue_.empty())
                    return;
                event = std::move(queue_.front());
                queue_.pop_front();
            }
            DeliverEvent(*event);
        }
    }

    // The entries are taken with references under the lock and called without it; a
    // failed one is dropped only if its slot still holds it.
    void DeliverEvent(const CStateChangeEvent& event)
    {
        std::vector<std::pair<size_t, std::shared_ptr<CStateSinkEntry>>> entries;
        {
            std::lock_guard guard(lock);
            auto table = tables_.find(event.source);
            if (table == tables_.end())
                return;
            const auto& sinks = table->second->sinks_;
            for (size_t i = 0; i < sinks.size(); ++i)
                if (sinks[i])
                    entries.emplace_back(i, sinks[i]);
        }
        for (auto& [index, entry] : entries) {
            if (p::succeeded(entry->Deliver(event.names, event.values)))
                continue;
            std::lock_guard guard(lock);
            auto table = tables_.find(event.source);
            if (table != tables_.end() && table->second->sinks_[index] == entry)
                table->second->sinks_[index].reset();
        }
    }

    std::unordered_map<uint64_t, CObjectStateTable*> tables_;
    uint64_t lastId_ = 0;
    std::deque<std::unique_ptr<CStateChangeEvent>> queue_;
    std::thread thread_;
    std::condition_variable_any wakeUp_;
    bool hasWake_ = false;
    bool signalled_ = false;
    bool stop_ = false;
};

std::unique_lock<std::recursive_mutex> LockNotifier()
{
    return std::unique_lock(Notifier::Get().lock);
}

void StartStateNotifier(int) { Notifier::Get().Start(); }
void StopStateNotifier() { Notifier::Get().Stop(); }
bool IsStateNotifierRunning() { return Notifier::Get().Running(); }

CStateSinkEntry::CStateSinkEntry(IObjectStateSink* sink, const VARIANT& names, int32_t flags, std::string client)
    : sink_(sink), client_(std::move(client)), names_(names), flags_(flags)
{
}

CStateSinkEntry::~CStateSinkEntry() = default;

HRESULT CStateSinkEntry::Deliver(const VARIANT& eventNames, const VARIANT& eventValues)
{
    const CVariantArray names(eventNames);
    if (names.GetSize() == 0)
        return p::S_OK;
    CVariantArray wanted;
    bool all = true, any = false;
    for (int i = 0; i < names.GetSize(); ++i) {
        std::string name;
        const bool want = names.GetString(i, name) && names_.FindString(name.c_str()) >= 0;
        wanted.AddBool(want);
        all = all && want;
        any = any || want;
    }
    if (!any)
        return p::S_OK;
    VARIANT empty;
    p::VariantInit(&empty);
    if (all) {
        if (flags_ == kAdviseNames)
            return sink_->OnStateChange(eventNames, empty);
        if (flags_ == kAdviseNamesAndValues)
            return sink_->OnStateChange(eventNames, eventValues);
        return p::S_OK;
    }
    VARIANT someNames, someValues;
    p::VariantInit(&someNames);
    p::VariantInit(&someValues);
    names.ToVariant(&someNames, &wanted);
    if (flags_ == kAdviseNamesAndValues)
        CVariantArray(eventValues).ToVariant(&someValues, &wanted);
    const HRESULT hr = sink_->OnStateChange(someNames, someValues);
    p::VariantClear(&someNames);
    p::VariantClear(&someValues);
    return hr;
}

CObjectStateTable::CObjectStateTable() : id_(Notifier::Get().Add(this)) {}

CObjectStateTable::~CObjectStateTable()
{
    Notifier::Get().Remove(id_);
    std::vector<std::shared_ptr<CStateSinkEntry>> sinks;
    {
        auto guard = LockNotifier();
        sinks.swap(sinks_);
    }
}

int CObjectStateTable::Slot(const char* name)
{
    int index = names_.FindString(name);
    if (index < 0) {
        names_.AddString(name);
        values_.AddLong(0);
        changed_.AddBool(false);
        index = names_.GetSize() - 1;
    }
    changed_.SetBool(index, true);
    return index;
}

void CObjectStateTable::SetBool(const char* name, bool value)
{
    auto guard = LockNotifier();
    values_.SetBool(Slot(name), value);
}

void CObjectStateTable::SetLong(const char* name, int32_t value)
{
    auto guard = LockNotifier();
    values_.SetLong(Slot(name), value);
}

void CObjectStateTable::SetString(const char* name, const char* text)
{
    auto guard = LockNotifier();
    values_.SetString(Slot(name), text);
}

void CObjectStateTable::SetChanged(const char* name, int flag)
{
    auto guard = LockNotifier();
    if (!name) {
        for (int i = 0; i < changed_.GetSize(); ++i)
            changed_.SetBool(i, flag != 0);
        return;
    }
    const int index = names_.FindString(name);
    if (index >= 0)
        changed_.SetBool(index, flag != 0);
}

void CObjectStateTable::FireChanges()
{
    auto event = std::make_unique<CStateChangeEvent>();
    {
        auto guard = LockNotifier();
        event->source = id_;
        names_.ToVariant(&event->names, &changed_);
        values_.ToVariant(&event->values, &changed_);
        for (int i = 0; i < changed_.GetSize(); ++i)
            changed_.SetBool(i, false);
    }
    Notifier::Get().Queue(std::move(event));
}

HRESULT CObjectStateTable::GetPropertyNames(VARIANT* pNames)
{
    if (!pNames)
        return p::E_POINTER;
    auto guard = LockNotifier();
    p::VariantInit(pNames);
    names_.ToVariant(pNames);
    return p::S_OK;
}

HRESULT CObjectStateTable::GetProperties(const VARIANT& aNames, VARIANT* pValues)
{
    if (!pValues)
        return p::E_POINTER;
    const CVariantArray asked(aNames);
    auto guard = LockNotifier();
    CVariantArray selection;
    for (int i = 0; i < names_.GetSize(); ++i) {
        std::string name;
        selection.AddBool(names_.GetString(i, name) && asked.FindString(name.c_str()) >= 0);
    }
    p::VariantInit(pValues);
    values_.ToVariant(pValues, &selection);
    return p::S_OK;
}

HRESULT CObjectStateTable::Advise(IUnknown* pSink, const VARIANT& aNames, int32_t nAdviseFlags, int32_t* pnAdviseToken)
{
    if (!pSink)
        return p::E_POINTER;
    platform::ComPtr<IObjectStateSink> sink;
    if (p::failed(pSink->QueryInterface(IObjectStateSink::iid, sink.put_void())) || !sink)
        return p::S_OK;
    // A broker's connection carries many clients: each principal it calls for is one.
    std::string client;
    if (const p::rpc::CallContext* call = p::rpc::current_call_context())
        client = std::to_string(call->connection) + (call->forwarded ? "/" + call->principal : std::string());
    auto entry = std::make_shared<CStateSinkEntry>(sink.get(), aNames, nAdviseFlags, client);
    auto guard = LockNotifier();
    const auto live = static_cast<size_t>(std::count_if(sinks_.begin(), sinks_.end(), [](const auto& s) { return s; }));
    if (live >= kMaxSinksPerObject || (!client.empty() && Notifier::Get().SinksOf(client) >= kMaxSinksPerClient))
        return p::CONNECT_E_ADVISELIMIT;
    sinks_.push_back(std::move(entry));
    if (pnAdviseToken)
        *pnAdviseToken = static_cast<int32_t>(sinks_.size() - 1);
    return p::S_OK;
}

HRESULT CObjectStateTable::Unadvise(int32_t nAdviseToken)
{
    std::shared_ptr<CStateSinkEntry> gone;
    auto guard = LockNotifier();
    if (nAdviseToken >= 0 && static_cast<size_t>(nAdviseToken) < sinks_.size())
        gone.swap(sinks_[static_cast<size_t>(nAdviseToken)]);
    guard.unlock();
    return p::S_OK;
}

}  // namespace vq::shell
