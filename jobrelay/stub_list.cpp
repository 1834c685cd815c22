/*
 * Finds or makes the stub for a client's object. The connection id is kept in the stub and not in
 * the list entry: find_or_make points a known stub at the newest connection, and
 * release_connection asks the stubs for their ids. A stub moved from connection 3 to 7 therefore
 * stays when 3 closes and goes when 7 does.
 */
#include "jobrelay/stub_list.h"

#include <algorithm>

#include "jobrelay/object_state_sink.h"
#include "platform/com/bstr.h"

namespace vq::jobrelay {

using namespace vq::platform;

StubList& StubList::instance()
{
    static StubList* list = new StubList;  // stubs may still be called at exit
    return *list;
}

HRESULT StubList::find_or_make(const std::string& class_name, const std::string& object_name,
                               const std::string& principal, int32_t connection_id, IRemoteStub** stub)
{
    if (!stub)
        return E_POINTER;
    *stub = nullptr;
    std::lock_guard hold(lock_);
    for (Entry& e : entries_) {
        if (e.class_name == class_name && e.object_name == object_name && e.principal == principal) {
            e.stub->SetSessionID(connection_id);
            *stub = ComPtr<IRemoteStub>(e.stub).detach();
            return S_OK;
        }
    }
    if (class_name != "CObjectStateSink")
        return STG_E_FILENOTFOUND;
    ComPtr<IRemoteStub> made(make_com<CObjectStateSink>().get());
    BSTR text = bstr_from_ansi(class_name);
    made->SetRemoteClassName(text);
    SysFreeString(text);
    text = bstr_from_ansi(object_name);
    made->SetRemoteObjectName(text);
    SysFreeString(text);
    made->SetSessionID(connection_id);
    // The list takes a reference of its own; the detach below passes the first one to the caller.
    entries_.push_back(Entry{made, class_name, object_name, principal});
    *stub = made.detach();
    return S_OK;
}

void StubList::release_connection(int32_t connection_id)
{
    std::vector<Entry> released;
    {
        std::lock_guard hold(lock_);
        auto gone = std::stable_partition(entries_.begin(), entries_.end(), [&](const Entry& e) {
            int32_t id = -1;
            e.stub->GetSessionID(&id);
            return id != connection_id;
        });
        // Moved out before the erase, so the stubs live on in `released` until the lock is gone.
        released.assign(std::make_move_iterator(gone), std::make_move_iterator(entries_.end()));
        entries_.erase(gone, entries_.end());
    }
    // Released outside the lock: the last reference may call out.
}

void StubList::release_all()
{
    // Declared before the guard and so destroyed after it: the stubs are released with the mutex
    // free.
    std::vector<Entry> released;
    std::lock_guard hold(lock_);
    released.swap(entries_);
}

size_t StubList::size() const
{
    std::lock_guard hold(lock_);
    return entries_.size();
}

}  // namespace vq::jobrelay
