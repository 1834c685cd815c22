// The named state of a published object and how its changes reach advised sinks: the
// property table (CObjectStateTable), one entry per advised sink, and the process-wide
// notifier that carries each fired batch of changes to the sinks: while it runs, through
// a queue and a thread of each client's own, so that a client that is slow to answer
// holds up nobody else; otherwise on the firing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "shell/base/variant_array.h"
#include "shell/remote/rip_interfaces.h"

namespace vq::shell {

// The advise flags: names only, names and values.
inline constexpr int32_t kAdviseNames = 0;
inline constexpr int32_t kAdviseNamesAndValues = 1;
// The most sinks advised at once on one object, and by one client over all objects: every
// event calls each of its object's sinks in turn, and one client's thousands must not hold
// up everyone else's events.
inline constexpr size_t kMaxSinksPerObject = 256;
inline constexpr size_t kMaxSinksPerClient = 64;

// One advised sink: what it asked for and how.
class CStateSinkEntry {
public:
    // `client` names the connection it came by (and through a broker the principal and the
    // client of it that the broker calls for); empty for a sink of this process.
    CStateSinkEntry(IObjectStateSink* sink, const VARIANT& names, int32_t flags, std::string client = {});
    virtual ~CStateSinkEntry();
    CStateSinkEntry(const CStateSinkEntry&) = delete;
    CStateSinkEntry& operator=(const CStateSinkEntry&) = delete;

    // Calls the sink with the part of the event it asked for; S_OK without a call when it
    // asked for none of it, or (other flags) for all of it.
    HRESULT Deliver(const VARIANT& eventNames, const VARIANT& eventValues);
    const std::string& Client() const { return client_; }
    // As the notifier stops (the shell closes), a sink of another process that stopped
    // answering would hold the stop for as long as its connection lives: a call to it, under
    // way or later, ends within a second. Undone by a start.
    void SetStopping(bool stopping);

private:
    platform::ComPtr<IObjectStateSink> sink_;
    std::string client_;
    CVariantArray names_;
    int32_t flags_;
};

// Every operation holds the notifier lock for its run; sinks are called without it.
class CObjectStateTable {
public:
    CObjectStateTable();
    virtual ~CObjectStateTable();
    CObjectStateTable(const CObjectStateTable&) = delete;
    CObjectStateTable& operator=(const CObjectStateTable&) = delete;

    // Replaces the value of the name, or appends name and value; marks it changed either way.
    void SetBool(const char* name, bool value);
    void SetLong(const char* name, int32_t value);
    // A null text is stored as VT_EMPTY.
    void SetString(const char* name, const char* text);
    // A null name sets every flag so; a name not in the table changes nothing.
    void SetChanged(const char* name, int flag);
    // Queues one event with every changed property (even none) and clears the flags.
    void FireChanges();

    virtual HRESULT GetPropertyNames(VARIANT* pNames);
    // The values of the properties named in aNames, in table order.
    virtual HRESULT GetProperties(const VARIANT& aNames, VARIANT* pValues);
    // Without IObjectStateSink on the sink: S_OK, no token, nothing registered. Past the
    // object's or the client's cap: CONNECT_E_ADVISELIMIT.
    virtual HRESULT Advise(IUnknown* pSink, const VARIANT& aNames, int32_t nAdviseFlags, int32_t* pnAdviseToken);
    virtual HRESULT Unadvise(int32_t nAdviseToken);

private:
    friend class Notifier;
    int Slot(const char* name);

    CVariantArray names_;
    CVariantArray values_;
    CVariantArray changed_;
    std::vector<std::shared_ptr<CStateSinkEntry>> sinks_;
    uint64_t id_;
};

// The lock that guards every table, the event queue and the notifier thread (recursive,
// so that an object's own state may be guarded by it around its property changes).
std::unique_lock<std::recursive_mutex> LockNotifier();

// From now on fired changes go through the clients' queues (the priority is the role's,
// unused here).
void StartStateNotifier(int priority);
// Lets every client's thread deliver what is queued and waits for it to end; changes
// fired from now on are delivered by the firing thread.
void StopStateNotifier();
bool IsStateNotifierRunning();
// How many clients have events waiting or under way: a queue ends when it is empty, and
// with its client's connection.
size_t StateDeliveryQueueCount();

}  // namespace vq::shell
