#include "shell/remote/object_state.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/com/rpc/com_rpc.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// How long a call to a client's sink may take once the notifier stops.
constexpr uint32_t kStoppingCallMs = 1000;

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

using EventPtr = std::shared_ptr<const CStateChangeEvent>;

// Reading a safe array locks it: each client's thread reads a copy of its own.
EventPtr Copied(const CStateChangeEvent& event)
{
    auto copy = std::make_shared<CStateChangeEvent>();
    copy->source = event.source;
    p::VariantCopy(&copy->names, &event.names);
    p::VariantCopy(&copy->values, &event.values);
    return copy;
}

// One event with the changes of both: every name of either, each with its newer value.
EventPtr Merged(const CStateChangeEvent& older, const CStateChangeEvent& newer)
{
    CVariantArray names(older.names);
    CVariantArray values(older.values);
    const CVariantArray newNames(newer.names);
    const CVariantArray newValues(newer.values);
    VARIANT value;
    p::VariantInit(&value);
    for (int i = 0; i < newNames.GetSize(); ++i) {
        std::string name;
        newNames.GetString(i, name);
        newValues.GetVariant(i, &value);
        const int at = names.FindString(name.c_str());
        if (at >= 0) {
            values.SetVariant(at, value);
        } else {
            names.AddString(name.c_str());
            values.AddVariant(value);
        }
    }
    p::VariantClear(&value);
    auto merged = std::make_shared<CStateChangeEvent>();
    merged->source = older.source;
    names.ToVariant(&merged->names);
    values.ToVariant(&merged->values);
    return merged;
}

// What one client's sinks are still to hear, and the thread that tells them. It lives
// while it has work, so a client that stalls holds up only its own queue.
struct CClientQueue {
    std::string client;
    std::deque<EventPtr> events;
    std::thread worker;
};

using Entries = std::vector<std::pair<size_t, std::shared_ptr<CStateSinkEntry>>>;

// Whose sinks a call's are, for the cap and for the end: the connection; through a broker
// the principal it calls for, and the one client of that principal when the broker names it
// (a principal is never more than a line).
std::string ClientKey(const p::rpc::CallContext& call)
{
    std::string key = std::to_string(call.connection);
    if (call.forwarded) {
        key += "/" + call.principal;
        if (!call.client.empty())
            key += "\n" + call.client;
    }
    return key;
}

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
        for (auto& [client, queue] : queues_)
            std::erase_if(queue->events, [id](const EventPtr& e) { return e->source == id; });
    }

    // While the notifier runs, each client of the table's sinks gets the event in its own
    // queue; otherwise every sink hears it here and now.
    void Queue(std::unique_ptr<CStateChangeEvent> made)
    {
        const EventPtr event = std::move(made);
        std::vector<std::thread> ended;
        bool here = false;
        {
            std::lock_guard guard(lock);
            ended.swap(ended_);
            here = !running_;
            auto table = tables_.find(event->source);
            if (!here && table != tables_.end()) {
                std::set<std::string> clients;
                for (const auto& sink : table->second->sinks_)
                    if (sink)
                        clients.insert(sink->Client());
                for (const std::string& client : clients)
                    Push(client, client == *clients.begin() ? event : Copied(*event));
            }
        }
        JoinAll(ended);
        if (here)
            Deliver(*event, EntriesOf(event->source, nullptr));
    }

    void Start()
    {
        std::lock_guard guard(lock);
        running_ = true;
        SetStopping(false);
    }

    // What is queued is still delivered, and what is fired from now on goes at once, to each
    // client that still answers.
    void Stop()
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard guard(lock);
            running_ = false;
            SetStopping(true);
            workers.swap(ended_);
            for (auto& [client, queue] : queues_)
                workers.push_back(std::move(queue->worker));
        }
        JoinAll(workers);
    }

    bool Running()
    {
        std::lock_guard guard(lock);
        return running_;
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

    size_t QueueCount()
    {
        std::lock_guard guard(lock);
        return queues_.size();
    }

    // A connection's end takes its sinks and what they were still to hear: nobody is
    // there to answer or to unadvise.
    void ConnectionEnded(uint64_t connection)
    {
        const std::string id = std::to_string(connection);
        Forget([&id](const std::string& client) {
            return client.starts_with(id) && (client.size() == id.size() || client[id.size()] == '/');
        });
    }

    // So does the end of one client a broker's connection called for.
    void ClientEnded(uint64_t connection, const std::string& gone)
    {
        const std::string head = std::to_string(connection) + "/", tail = "\n" + gone;
        Forget([&](const std::string& client) { return client.starts_with(head) && client.ends_with(tail); });
    }

private:
    // Caller holds the lock.
    void SetStopping(bool stopping)
    {
        for (auto& [id, table] : tables_)
            for (const auto& sink : table->sinks_)
                if (sink)
                    sink->SetStopping(stopping);
    }

    template <class Of>
    void Forget(const Of& ofIt)
    {
        std::vector<std::shared_ptr<CStateSinkEntry>> gone;  // released without the lock
        std::lock_guard guard(lock);
        for (auto& [tableId, table] : tables_)
            for (auto& sink : table->sinks_)
                if (sink && ofIt(sink->Client()))
                    gone.push_back(std::move(sink));
        for (auto& [client, queue] : queues_)
            if (ofIt(client))
                queue->events.clear();
    }

    Notifier()
    {
        p::rpc::add_connection_end_listener([this](uint64_t connection) { ConnectionEnded(connection); });
        p::rpc::add_client_end_listener(
            [this](uint64_t connection, const std::string& client) { ClientEnded(connection, client); });
    }

    // Beyond this many waiting events a client hears each object's latest state instead of
    // every step: a state event replaces what came before it.
    static constexpr size_t kMaxQueuedEvents = 64;

    // Caller holds the lock.
    void Push(const std::string& client, const EventPtr& event)
    {
        std::shared_ptr<CClientQueue>& queue = queues_[client];
        if (!queue) {
            queue = std::make_shared<CClientQueue>();
            queue->client = client;
            queue->worker = std::thread([this, queue] { Work(queue); });
        }
        auto& events = queue->events;
        if (events.size() >= kMaxQueuedEvents) {
            auto same = std::find_if(events.rbegin(), events.rend(),
                                     [&event](const EventPtr& e) { return e->source == event->source; });
            if (same != events.rend()) {
                *same = Merged(**same, *event);
                return;
            }
        }
        events.push_back(event);
    }

    void Work(const std::shared_ptr<CClientQueue>& queue)
    {
        std::unique_lock guard(lock);
        while (!queue->events.empty()) {
            EventPtr event = std::move(queue->events.front());
            queue->events.pop_front();
            Entries entries = EntriesOf(event->source, &queue->client);
            guard.unlock();
            Deliver(*event, entries);
            entries.clear();
            event.reset();
            guard.lock();
        }
        auto mine = queues_.find(queue->client);
        if (mine != queues_.end() && mine->second == queue)
            queues_.erase(mine);
        // Joined by the next event or the stop; nothing of ours needs the lock after this.
        ended_.push_back(std::move(queue->worker));
    }

    static void JoinAll(std::vector<std::thread>& threads)
    {
        for (std::thread& thread : threads) {
            if (!thread.joinable())
                continue;
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();  // stopped from a sink's call: it ends when that returns
            else
                thread.join();
        }
    }

    // The table's live sinks (of one client, or all), with references, in table order.
    Entries EntriesOf(uint64_t source, const std::string* client)
    {
        Entries entries;
        std::lock_guard guard(lock);
        auto table = tables_.find(source);
        if (table == tables_.end())
            return entries;
        const auto& sinks = table->second->sinks_;
        for (size_t i = 0; i < sinks.size(); ++i)
            if (sinks[i] && (!client || sinks[i]->Client() == *client))
                entries.emplace_back(i, sinks[i]);
        return entries;
    }

    // Called without the lock; a failed entry is dropped only if its slot still holds it.
    void Deliver(const CStateChangeEvent& event, const Entries& entries)
    {
        for (const auto& [index, entry] : entries) {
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
    std::map<std::string, std::shared_ptr<CClientQueue>> queues_;
    std::vector<std::thread> ended_;
    bool running_ = false;
};

std::unique_lock<std::recursive_mutex> LockNotifier()
{
    return std::unique_lock(Notifier::Get().lock);
}

void StartStateNotifier(int) { Notifier::Get().Start(); }
void StopStateNotifier() { Notifier::Get().Stop(); }
bool IsStateNotifierRunning() { return Notifier::Get().Running(); }
size_t StateDeliveryQueueCount() { return Notifier::Get().QueueCount(); }

CStateSinkEntry::CStateSinkEntry(IObjectStateSink* sink, const VARIANT& names, int32_t flags, std::string client)
    : sink_(sink), client_(std::move(client)), names_(names), flags_(flags)
{
}

CStateSinkEntry::~CStateSinkEntry() = default;

// A call under way is given the stop's bound too, so a client about to answer still does.
void CStateSinkEntry::SetStopping(bool stopping)
{
    if (p::rpc::is_proxy(sink_.get()))
        p::rpc::set_call_timeout(sink_.get(), stopping ? kStoppingCallMs : p::rpc::kWaitForever);
}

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
    std::string client;
    if (const p::rpc::CallContext* call = p::rpc::current_call_context())
        client = ClientKey(*call);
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
