// The property table and the notifier: what an advised sink receives of each fired batch,
// on which thread, and what becomes of sinks that fail or go.
#include "shell/remote/object_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr.h"

namespace vq::shell {
namespace {

namespace p = vq::platform;

// The texts and values of a VT_ARRAY | VT_VARIANT, as text ("" for an element not text,
// a number for VT_I4, "true"/"false" for VT_BOOL); "empty" for VT_EMPTY.
std::vector<std::string> Texts(const VARIANT& v)
{
    // VT_EMPTY gets a word of its own so that a call without values, {"empty"}, can't be mistaken
    // for an array with no elements, which gives an empty vector.
    if (v.vt == p::VT_EMPTY)
        return {"empty"};
    const CVariantArray list(v);
    std::vector<std::string> out;
    for (int i = 0; i < list.GetSize(); ++i) {
        std::string text;
        bool flag = false;
        if (list.GetType(i) == p::VT_I4) {
            // A number is read through the raw array: the list is exported to a VARIANT and
            // element i is fetched from its SAFEARRAY. Only the exported VARIANT needs clearing,
            // as a VT_I4 element owns nothing.
            VARIANT all;
            p::VariantInit(&all);
            list.ToVariant(&all);
            int32_t index = i;
            VARIANT element;
            p::VariantInit(&element);
            p::SafeArrayGetElement(all.parray, &index, &element);
            out.push_back(std::to_string(element.lVal));
            p::VariantClear(&all);
        } else if (list.GetBool(i, flag)) {
            out.push_back(flag ? "true" : "false");
        } else {
            list.GetString(i, text);
            out.push_back(text);
        }
    }
    return out;
}

// The caller owns the returned VARIANT and has to clear it.
VARIANT Names(std::initializer_list<const char*> names)
{
    CVariantArray list;
    for (const char* name : names)
        list.AddString(name);
    VARIANT v;
    p::VariantInit(&v);
    list.ToVariant(&v);
    return v;
}

// One OnStateChange call, turned into text while it runs, so that nothing here refers to the
// caller's VARIANTs after it returns.
struct Call {
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::thread::id thread;
};

// Notes each call and can hold it open or answer it with a failure. Its fields are shared with the
// thread that delivers, so tests take the lock or read them only when no notifier thread can be
// calling.
class RecordingSink final : public p::ObjectBase<RecordingSink, IObjectStateSink> {
public:
    HRESULT OnStateChange(const VARIANT& aNames, const VARIANT& aValues) override
    {
        std::unique_lock guard(lock);
        // The call is noted and announced before the wait below, so WaitFor(1) returns while the
        // call is still being held. Waiting releases the lock, which lets Hold and WaitFor in
        // meanwhile.
        calls.push_back({Texts(aNames), Texts(aValues), std::this_thread::get_id()});
        changed.notify_all();
        changed.wait(guard, [&] { return !held; });
        return result;
    }
    bool WaitFor(size_t count)
    {
        // The count is a minimum. An event that never arrives gives false after 30 seconds instead
        // of hanging the test.
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return calls.size() >= count; });
    }
    // Every call waits while it is set.
    void Hold(bool hold)
    {
        std::lock_guard guard(lock);
        held = hold;
        // WaitFor and held calls wait on the same condition variable for different things, so all
        // of them are woken and each checks its own condition.
        changed.notify_all();
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;
    HRESULT result = p::S_OK;
    bool held = false;
};

// An object that is no sink.
class NotASink final : public p::ObjectBase<NotASink, p::IDispatch> {
public:
    // IObjectStateSink is not among the bases, which is all the Advise test needs; the methods
    // only make the class complete.
    HRESULT GetTypeInfoCount(uint32_t*) override { return p::E_NOTIMPL; }
    HRESULT GetTypeInfo(uint32_t, p::LCID, p::ITypeInfo**) override { return p::E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, p::OLECHAR**, uint32_t, p::LCID, p::DISPID*) override { return p::E_NOTIMPL; }
    HRESULT Invoke(p::DISPID, const IID&, p::LCID, uint16_t, p::DISPPARAMS*, VARIANT*, p::EXCEPINFO*,
                   uint32_t*) override
    {
        return p::E_NOTIMPL;
    }
};

// The notifier belongs to the process and not to a table, so it is stopped before and after each
// test. While it is stopped FireChanges delivers on the calling thread, which is why many tests
// read a sink's calls right after it without waiting.
class ObjectState : public testing::Test {
protected:
    void SetUp() override { StopStateNotifier(); }
    void TearDown() override { StopStateNotifier(); }

    int32_t Advise(CObjectStateTable& table, RecordingSink* sink, std::initializer_list<const char*> names,
                   int32_t flags)
    {
        VARIANT asked = Names(names);
        // -99 is a mark for "not written": tokens count up from 0, so an untouched value shows.
        int32_t token = -99;
        EXPECT_EQ(table.Advise(static_cast<IObjectStateSink*>(sink), asked, flags, &token), p::S_OK);
        // The names are cleared as soon as Advise returns, so a table must not rely on the
        // caller's array afterwards.
        p::VariantClear(&asked);
        return token;
    }

    // A table with Name, Status and ItemList, nothing flagged.
    static void Fill(CObjectStateTable& table)
    {
        // The order of these first sets becomes the table's order, which later results are
        // compared with: Name, StatusCode, Status, ItemList.
        table.SetString("Name", "Active");
        table.SetLong("StatusCode", 0);
        table.SetString("Status", "");
        table.SetString("ItemList", "");
        // A null name means every property. Without this the first batch of a test would also
        // report these starting values.
        table.SetChanged(nullptr, 0);
    }
};

TEST_F(ObjectState, WhatEachSinkReceivesOfOneBatch)
{
    struct Case {
        const char* what;
        std::initializer_list<const char*> asked;
        int32_t flags;
        std::vector<std::string> names;   // empty: no call
        std::vector<std::string> values;
    };
    // The batch changes StatusCode, Status and ItemList, never Name. Flag 1 brings names and
    // values. For a sink that asked for all the changed ones, 0 brings names alone and 2 brings no
    // call; for one that asked for only some, 5 still brings the names. Names that did not change
    // or do not exist are left out.
    const Case cases[] = {
        {"all, names and values", {"StatusCode", "Status", "ItemList"}, 1,
         {"StatusCode", "Status", "ItemList"}, {"7", "Busy", "1\tp\n"}},
        {"all, names only", {"StatusCode", "Status", "ItemList"}, 0, {"StatusCode", "Status", "ItemList"}, {"empty"}},
        {"all, other flags", {"StatusCode", "Status", "ItemList", "Name"}, 2, {}, {}},
        {"some, names and values", {"Status"}, 1, {"Status"}, {"Busy"}},
        {"some, other flags", {"Status", "Missing"}, 5, {"Status"}, {"empty"}},
        {"none of them", {"Name"}, 1, {}, {}},
        {"an empty list", {}, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CObjectStateTable table;
        Fill(table);
        auto sink = p::make_com<RecordingSink>();
        Advise(table, sink.get(), c.asked, c.flags);
        // Three sets and one FireChanges make one batch, so a sink gets at most one call with all
        // its names in it.
        table.SetLong("StatusCode", 7);
        table.SetString("Status", "Busy");
        table.SetString("ItemList", "1\tp\n");
        table.FireChanges();
        if (c.names.empty()) {
            EXPECT_TRUE(sink->calls.empty());
            continue;
        }
        ASSERT_EQ(sink->calls.size(), 1u);
        EXPECT_EQ(sink->calls[0].names, c.names);
        EXPECT_EQ(sink->calls[0].values, c.values);
    }
}

TEST_F(ObjectState, EverySetMarksChangedAndAnEmptyBatchCallsNobody)
{
    CObjectStateTable table;
    Fill(table);
    auto sink = p::make_com<RecordingSink>();
    Advise(table, sink.get(), {"Name", "Status"}, 1);
    table.FireChanges();  // nothing changed: queued, but no sink is called
    EXPECT_TRUE(sink->calls.empty());
    table.SetString("Status", "");  // the same value still counts
    // Marking a name the table lacks is harmless and adds nothing to the batch.
    table.SetChanged("Missing", 1);
    table.FireChanges();
    ASSERT_EQ(sink->calls.size(), 1u);
    EXPECT_EQ(sink->calls[0].names, std::vector<std::string>{"Status"});
    // All four properties are marked and Name is then taken back. The sink asked for Name and
    // Status, so Status alone is left for it.
    table.SetChanged(nullptr, 1);
    table.SetChanged("Name", 0);
    table.FireChanges();
    ASSERT_EQ(sink->calls.size(), 2u);
    EXPECT_EQ(sink->calls[1].names, std::vector<std::string>{"Status"});
}

TEST_F(ObjectState, PropertiesComeInTableOrderWhateverTheOrderAsked)
{
    CObjectStateTable table;
    Fill(table);
    table.SetString("ItemList", "5\tpage\n");
    // Asked for last, Name still comes first in the answer, and the unknown name takes up no place
    // in it. A caller can't match values to its own list by position.
    VARIANT asked = Names({"ItemList", "Nothing", "Name"});
    VARIANT values;
    p::VariantInit(&values);
    ASSERT_EQ(table.GetProperties(asked, &values), p::S_OK);
    EXPECT_EQ(Texts(values), (std::vector<std::string>{"Active", "5\tpage\n"}));
    p::VariantClear(&values);
    p::VariantClear(&asked);

    VARIANT text;
    p::VariantInit(&text);
    text.vt = p::VT_BSTR;
    text.bstrVal = p::bstr_from_ansi("Name");
    ASSERT_EQ(table.GetProperties(text, &values), p::S_OK);  // not an array: an empty list
    EXPECT_EQ(values.vt, p::VT_ARRAY | p::VT_VARIANT);
    EXPECT_TRUE(Texts(values).empty());
    p::VariantClear(&values);
    p::VariantClear(&text);

    ASSERT_EQ(table.GetPropertyNames(&values), p::S_OK);
    EXPECT_EQ(Texts(values), (std::vector<std::string>{"Name", "StatusCode", "Status", "ItemList"}));
    p::VariantClear(&values);
    EXPECT_EQ(table.GetPropertyNames(nullptr), p::E_POINTER);
    // The null result pointer is what is refused here; text was cleared above and is a plain
    // VT_EMPTY.
    EXPECT_EQ(table.GetProperties(text, nullptr), p::E_POINTER);
}

TEST_F(ObjectState, TokensGrowAndAreNeverReused)
{
    CObjectStateTable table;
    Fill(table);
    auto a = p::make_com<RecordingSink>();
    auto b = p::make_com<RecordingSink>();
    EXPECT_EQ(Advise(table, a.get(), {"Status"}, 1), 0);
    EXPECT_EQ(Advise(table, b.get(), {"Status"}, 1), 1);
    EXPECT_EQ(table.Unadvise(0), p::S_OK);
    EXPECT_EQ(table.Unadvise(0), p::S_OK);   // twice
    EXPECT_EQ(table.Unadvise(17), p::S_OK);  // never issued
    EXPECT_EQ(table.Unadvise(-1), p::S_OK);
    // The freed token 0 is not given out again, so a late second Unadvise(0) can't remove somebody
    // else's sink.
    EXPECT_EQ(Advise(table, a.get(), {"Status"}, 1), 2);
    EXPECT_EQ(a->ref_count(), 2u);  // ours and the table's: the first entry's is gone

    // Not a sink: answered, but no token and nothing registered.
    auto other = p::make_com<NotASink>();
    VARIANT asked = Names({"Status"});
    int32_t token = -99;
    EXPECT_EQ(table.Advise(other.get(), asked, 1, &token), p::S_OK);
    EXPECT_EQ(token, -99);
    EXPECT_EQ(table.Advise(nullptr, asked, 1, &token), p::E_POINTER);
    p::VariantClear(&asked);
    // The next token is 3, straight after 2: neither refused Advise used up a number.
    EXPECT_EQ(Advise(table, b.get(), {"Status"}, 1), 3);

    table.SetString("Status", "x");
    table.FireChanges();
    EXPECT_EQ(a->calls.size(), 1u);
    EXPECT_EQ(b->calls.size(), 2u);  // advised twice
}

// One object holds a bounded number of sinks: past it Advise is refused with the advise
// limit and nothing is registered; a place given back is taken again, under a new token.
TEST_F(ObjectState, SinksPastTheObjectsCapAreRefused)
{
    CObjectStateTable table;
    Fill(table);
    auto sink = p::make_com<RecordingSink>();
    // The cap counts registrations, not distinct sinks: the same object takes a place and a token
    // each time.
    for (size_t i = 0; i < kMaxSinksPerObject; ++i)
        ASSERT_EQ(Advise(table, sink.get(), {"Status"}, 1), static_cast<int32_t>(i));
    VARIANT asked = Names({"Status"});
    int32_t token = -99;
    EXPECT_EQ(table.Advise(static_cast<IObjectStateSink*>(sink.get()), asked, 1, &token), p::CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(token, -99);
    // One reference for each registration and one for this test; the refused Advise kept none.
    EXPECT_EQ(sink->ref_count(), kMaxSinksPerObject + 1);
    EXPECT_EQ(table.Unadvise(5), p::S_OK);
    EXPECT_EQ(table.Advise(static_cast<IObjectStateSink*>(sink.get()), asked, 1, &token), p::S_OK);
    // The place of token 5 is filled again, but its number is not: the new token is the next
    // unused one.
    EXPECT_EQ(token, static_cast<int32_t>(kMaxSinksPerObject));
    p::VariantClear(&asked);
    table.SetString("Status", "x");
    table.FireChanges();
    EXPECT_EQ(sink->calls.size(), kMaxSinksPerObject);
}

TEST_F(ObjectState, AFailingSinkIsDroppedAndTheOthersStillHear)
{
    CObjectStateTable table;
    Fill(table);
    auto failing = p::make_com<RecordingSink>();
    auto steady = p::make_com<RecordingSink>();
    // The failing sink is registered first, so it is removed with another entry behind it.
    failing->result = p::RPC_E_DISCONNECTED;
    Advise(table, failing.get(), {"Status"}, 1);
    Advise(table, steady.get(), {"Status"}, 1);
    for (const char* status : {"one", "two"}) {
        table.SetString("Status", status);
        table.FireChanges();
    }
    // It was called for "one", failed and was dropped, so "two" reached only the steady sink.
    EXPECT_EQ(failing->calls.size(), 1u);
    EXPECT_EQ(failing->ref_count(), 1u);  // the table let it go
    EXPECT_EQ(steady->calls.size(), 2u);
}

TEST_F(ObjectState, TheNotifierThreadDeliversWhileItRunsAndTheFiringThreadOtherwise)
{
    CObjectStateTable table;
    Fill(table);
    auto sink = p::make_com<RecordingSink>();
    Advise(table, sink.get(), {"Status"}, 1);

    StartStateNotifier(0);
    // The second start changes nothing, and the single stop below is enough to end the notifier.
    StartStateNotifier(0);  // once
    EXPECT_TRUE(IsStateNotifierRunning());
    for (int i = 0; i < 20; ++i) {
        table.SetString("Status", std::to_string(i).c_str());
        table.FireChanges();
    }
    ASSERT_TRUE(sink->WaitFor(20));
    StopStateNotifier();
    EXPECT_FALSE(IsStateNotifierRunning());
    {
        std::lock_guard guard(sink->lock);
        for (int i = 0; i < 20; ++i) {
            // Each batch arrives by itself and in the order fired: call i carries the value i.
            EXPECT_EQ(sink->calls[static_cast<size_t>(i)].values, std::vector<std::string>{std::to_string(i)});
            EXPECT_NE(sink->calls[static_cast<size_t>(i)].thread, std::this_thread::get_id());
        }
    }
    table.SetString("Status", "after");
    table.FireChanges();
    ASSERT_EQ(sink->calls.size(), 21u);  // at once, here
    EXPECT_EQ(sink->calls[20].thread, std::this_thread::get_id());
}

// A client that falls behind hears each object's latest state: its waiting events of one
// object are merged past a bound, every name in them with its newest value, in order.
TEST_F(ObjectState, ABacklogPastTheBoundIsMergedIntoTheLatestState)
{
    CObjectStateTable table;
    Fill(table);
    auto sink = p::make_com<RecordingSink>();
    Advise(table, sink.get(), {"StatusCode", "Status"}, 1);
    StartStateNotifier(0);
    // Set before the first event, so that the delivery is stuck in that call and the thousand
    // events after it have to pile up.
    sink->Hold(true);
    table.SetLong("StatusCode", 0);
    table.FireChanges();
    ASSERT_TRUE(sink->WaitFor(1));  // held in that call
    EXPECT_EQ(StateDeliveryQueueCount(), 1u);
    const int last = 1000;
    for (int i = 1; i <= last; ++i) {
        // Status changes once, at i = 900, in an event that gets merged. The last call must carry
        // it all the same, beside StatusCode 1000.
        if (i == last - 100)
            table.SetString("Status", "late");
        table.SetLong("StatusCode", i);
        table.FireChanges();
    }
    // The sink has to be let go before the stop, which delivers what is queued and would wait on
    // the held call.
    sink->Hold(false);
    StopStateNotifier();  // what was queued is delivered first
    EXPECT_EQ(StateDeliveryQueueCount(), 0u);

    std::lock_guard guard(sink->lock);
    ASSERT_GT(sink->calls.size(), 2u);
    // 1001 batches were fired; fewer than 100 calls shows that they were merged.
    EXPECT_LT(sink->calls.size(), 100u);
    EXPECT_EQ(sink->calls.back().names, (std::vector<std::string>{"StatusCode", "Status"}));
    EXPECT_EQ(sink->calls.back().values, (std::vector<std::string>{std::to_string(last), "late"}));
    int previous = -1;
    for (const Call& call : sink->calls) {
        // StatusCode is in each batch and stands before Status in the table, so it is the first
        // value. Codes may skip but must rise, from the 0 of the held call to 1000; a repeat or a
        // step back would mean stale state delivered late.
        const int code = std::stoi(call.values.front());
        EXPECT_GT(code, previous);
        previous = code;
    }
}

TEST_F(ObjectState, ATableGoneBeforeItsEventsTakesThemAlong)
{
    auto sink = p::make_com<RecordingSink>();
    StartStateNotifier(0);
    {
        // Declared before the table, the guard is released after the table is destroyed, so the
        // lock covers the table's whole life.
        auto guard = LockNotifier();  // the thread cannot take the event before the table goes
        CObjectStateTable table;
        Fill(table);
        Advise(table, sink.get(), {"Status"}, 1);
        table.SetString("Status", "lost");
        table.FireChanges();
    }
    // The stop delivers whatever is still queued, so a sink without calls shows that the event
    // went with its table. The count of 1 below shows that neither of them kept a reference.
    StopStateNotifier();
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_EQ(sink->ref_count(), 1u);
}

}  // namespace
}  // namespace vq::shell
