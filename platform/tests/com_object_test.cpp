// Objects of the COM layer: identity and interface queries, counts, tear-offs, the module
// lock and apartments.
#include "platform/com.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace vq::platform;

namespace {

class IFirst : public IUnknown {
public:
    static constexpr IID iid = {0x11111111, 0, 0, {1, 0, 0, 0, 0, 0, 0, 1}};
    using Base = IUnknown;
    virtual int first() = 0;
};

// Adds an IID but no method. Base leads from it to IFirst, so one face answers for both IIDs.
class IFirstMore : public IFirst {
public:
    static constexpr IID iid = {0x11111111, 0, 0, {1, 0, 0, 0, 0, 0, 0, 2}};
    using Base = IFirst;
};

class ISecond : public IUnknown {
public:
    static constexpr IID iid = {0x22222222, 0, 0, {2, 0, 0, 0, 0, 0, 0, 1}};
    using Base = IUnknown;
    virtual int second() = 0;
};

class IThird : public IUnknown {
public:
    static constexpr IID iid = {0x33333333, 0, 0, {3, 0, 0, 0, 0, 0, 0, 1}};
    using Base = IUnknown;
    virtual int third() = 0;
};

class IHandler : public IUnknown {
public:
    static constexpr IID iid = {0x44444444, 0, 0, {4, 0, 0, 0, 0, 0, 0, 1}};
    using Base = IUnknown;
    virtual int handle() = 0;
};

// No class here implements this one, so a query for it must fail.
constexpr IID kUnknownIid = {0x55555555, 0, 0, {5, 0, 0, 0, 0, 0, 0, 1}};

// Three faces and a tear-off; counts its own deletion.
class Sample : public ObjectBase<Sample, IFirstMore, ISecond, IThird> {
public:
    explicit Sample(int* deleted) : deleted_(deleted) {}
    // Sample keeps only the pointer, so the counter must outlive the object. The tests expect it
    // to reach exactly 1.
    ~Sample() override { ++*deleted_; }

    // The tear-off is not in the list given to ObjectBase, so its IID is caught here and the
    // others are passed on. The pointer is returned without being counted; the reference is added
    // by the query.
    IUnknown* find_interface(const IID& iid)
    {
        if (iid == IHandler::iid)
            return static_cast<IHandler*>(&handler);
        return ObjectBase::find_interface(iid);
    }

    int first() override { return 1; }
    int second() override { return 2; }
    int third() override { return 3; }

    // Sample contains IUnknown three times, once per face, so the owner has to be named through
    // one of them. IFirstMore is the face that also answers for IUnknown.
    struct Handler : TearOff<IHandler> {
        using TearOff::TearOff;
        int handle() override { return 4; }
    } handler{static_cast<IFirstMore*>(this)};

private:
    int* deleted_;
};

}  // namespace

TEST(ComObject, QueryInterfaceOverThreeFacesAndATearOff)
{
    int deleted = 0;
    ComPtr<Sample> object = make_com<Sample>(&deleted);
    ASSERT_EQ(object->ref_count(), 1u);
    // COM requires a query for IUnknown to give the same pointer from every face. Here that is the
    // first interface in the list.
    IUnknown* identity = static_cast<IFirstMore*>(object.get());

    struct Case {
        const char* name;
        IID iid;
        HRESULT expected;
        int answer;  // which face: 1..4
    } cases[] = {
        {"IUnknown", IID_IUnknown, S_OK, 1},   {"IFirst", IFirst::iid, S_OK, 1},
        {"IFirstMore", IFirstMore::iid, S_OK, 1}, {"ISecond", ISecond::iid, S_OK, 2},
        {"IThird", IThird::iid, S_OK, 3},      {"IHandler", IHandler::iid, S_OK, 4},
        {"unknown", kUnknownIid, E_NOINTERFACE, 0},
    };
    // Asked of every face, each query gives the same answer.
    IUnknown* faces[] = {identity, static_cast<ISecond*>(object.get()), static_cast<IThird*>(object.get()),
                         static_cast<IHandler*>(&object->handler)};
    for (IUnknown* face : faces) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Starts as a non-null value so that the failing query passes only if it stores null
            // itself.
            void* out = reinterpret_cast<void*>(1);
            uint32_t before = object->ref_count();
            ASSERT_EQ(face->QueryInterface(c.iid, &out), c.expected);
            // The faces lie at different addresses within the object, so comparing pointers proves
            // that the right one was returned.
            switch (c.answer) {
            case 0: EXPECT_EQ(out, nullptr); break;
            case 1: EXPECT_EQ(out, static_cast<IFirstMore*>(object.get())); break;
            case 2: EXPECT_EQ(out, static_cast<ISecond*>(object.get())); break;
            case 3: EXPECT_EQ(out, static_cast<IThird*>(object.get())); break;
            case 4: EXPECT_EQ(out, static_cast<IHandler*>(&object->handler)); break;
            }
            if (out) {
                EXPECT_EQ(object->ref_count(), before + 1);
                // Each interface here has IUnknown as its first and only root, so the void pointer
                // can be released without knowing which face it is.
                static_cast<IUnknown*>(out)->Release();
            }
            EXPECT_EQ(object->ref_count(), before);
        }
        EXPECT_EQ(face->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    }

    // The tear-off counts on itself and on its owner.
    ComPtr<IHandler> handler;
    ASSERT_EQ(object.query(&handler), S_OK);
    EXPECT_EQ(object->handler.ref_count(), 1u);
    // One reference comes from make_com and one from the tear-off, which holds its owner for as
    // long as it is itself held.
    EXPECT_EQ(object->ref_count(), 2u);
    EXPECT_EQ(handler->handle(), 4);

    // The object ends with the last reference, whichever face holds it.
    object.reset();
    EXPECT_EQ(deleted, 0);
    // The tear-off is a member of Sample, so this release ends the object that contains it.
    handler.reset();
    EXPECT_EQ(deleted, 1);
}

TEST(ComObject, CountsFromManyThreads)
{
    int deleted = 0;
    Sample* object = new Sample(&deleted);
    // A new object starts at 0. Without this reference the first temporary ComPtr to go would
    // delete it while the other threads still use it.
    object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 10000; ++i) {
                ComPtr<ISecond> second;
                // Each turn adds two references, the temporary's and the query's, and drops both.
                // Over 8 threads and 10000 turns a single lost update would leave a count other
                // than 1.
                ComPtr<IUnknown>(static_cast<IThird*>(object)).query(&second);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(object->ref_count(), 1u);
    object->Release();
    EXPECT_EQ(deleted, 1);
}

TEST(ComModule, TheZeroHookRunsOnceFromEightThreads)
{
    // Atomic because the hook runs on whichever thread drops the last lock.
    std::atomic<int> fired{0};
    set_module_zero_hook([&] { ++fired; });
    // The lock count belongs to the whole process, so this test relies on earlier ones having
    // released their objects and locks.
    ASSERT_EQ(module_lock_count(), 0u);
    // While this lock is held the threads' pairs move the count between 1 and 9 and never reach 0,
    // so the hook must stay silent until the last unlock.
    EXPECT_EQ(module_lock(), 1u);  // the program's own lock
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i) {
                module_lock();
                module_unlock();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(fired.load(), 0);
    EXPECT_EQ(module_unlock(), 0u);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(module_unlock(), 0u);  // never below 0, and no second hook
    EXPECT_EQ(fired.load(), 1);
    // The hook refers to the local variable fired and has to be removed before the test returns.
    set_module_zero_hook({});
}

TEST(ComModule, ApartmentsPerThread)
{
    // Apartments belong to threads, so a new thread gives a known start and leaves the test
    // runner's own thread as it was.
    std::thread([] {
        EXPECT_FALSE(current_apartment().has_value());
        EXPECT_EQ(co_initialize_ex(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // The extra bit leaves the threading model unchanged. S_FALSE still counts as an
        // initialisation and needs its own co_uninitialize.
        EXPECT_EQ(co_initialize_ex(nullptr, COINIT_APARTMENTTHREADED | 0x4), S_FALSE);
        // A refused call does not count: the two co_uninitialize calls below are enough to leave
        // the apartment.
        EXPECT_EQ(co_initialize_ex(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(current_apartment(), COINIT_APARTMENTTHREADED);
        // Started while the outer thread is initialised, to show that a new thread inherits no
        // apartment and may choose the other model.
        std::thread([] {
            EXPECT_FALSE(current_apartment().has_value());
            EXPECT_EQ(co_initialize_ex(nullptr, COINIT_MULTITHREADED), S_OK);
            EXPECT_EQ(current_apartment(), COINIT_MULTITHREADED);
            co_uninitialize();
        }).join();
        co_uninitialize();
        EXPECT_TRUE(current_apartment().has_value());  // still one initialisation
        co_uninitialize();
        EXPECT_FALSE(current_apartment().has_value());
    }).join();

    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    // Growing may move the block, so the old pointer is replaced by the result.
    block = CoTaskMemRealloc(block, 64);
    ASSERT_NE(block, nullptr);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

namespace {

class IEvents : public IUnknown {
public:
    static constexpr IID iid = {0x66666666, 0, 0, {6, 0, 0, 0, 0, 0, 0, 1}};
    using Base = IUnknown;
    virtual void on_event(int code) = 0;
};

class Sink final : public ObjectBase<Sink, IEvents> {
public:
    void on_event(int code) override { codes.push_back(code); }
    std::vector<int> codes;
};

// A valid object without IEvents, for the case in which Advise has to refuse a sink.
class NotASink final : public ObjectBase<NotASink, IThird> {
public:
    int third() override { return 3; }
};

// Offers one connection point, for IEvents. Clients find it by IID and advise their sinks; fire()
// then calls each sink that is still connected.
class Source final : public ObjectBase<Source, IConnectionPointContainer> {
public:
    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override
    {
        // The search covers just the points listed here, so another event interface would need its
        // point added to this array.
        ConnectionPoint* points[] = {&events};
        return find_connection_point(points, iid, point);
    }
    void fire(int code)
    {
        events.for_each<IEvents>([code](IEvents* sink) { sink->on_event(code); });
    }
    // Is given its container through the face that GetConnectionPointContainer hands back, and the
    // IID that a sink must support.
    ConnectionPoint events{static_cast<IConnectionPointContainer*>(this), IEvents::iid};
};

}  // namespace

TEST(ComConnectionPoint, SinksAreCalledUntilTheyLeave)
{
    ComPtr<Source> source = make_com<Source>();
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(source->FindConnectionPoint(ISecond::iid, point.put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(source->FindConnectionPoint(IEvents::iid, point.put()), S_OK);
    EXPECT_EQ(source->ref_count(), 2u);  // the point counts on its container
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(container.put()), S_OK);
    EXPECT_EQ(container.get(), static_cast<IConnectionPointContainer*>(source.get()));

    ComPtr<Sink> first = make_com<Sink>(), second = make_com<Sink>();
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(point->Advise(static_cast<IEvents*>(first.get()), &a), S_OK);
    ASSERT_EQ(point->Advise(static_cast<IEvents*>(second.get()), &b), S_OK);
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(first->ref_count(), 2u);
    ComPtr<NotASink> stranger = make_com<NotASink>();
    // A refused sink must leave the cookie at 0, the value that no connection uses.
    EXPECT_EQ(point->Advise(static_cast<IThird*>(stranger.get()), &c), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(c, 0u);

    source->fire(1);
    EXPECT_EQ(point->Unadvise(a), S_OK);
    // A cookie is spent after one use.
    EXPECT_EQ(point->Unadvise(a), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(first->ref_count(), 1u);
    source->fire(2);
    EXPECT_EQ(first->codes, (std::vector<int>{1}));
    EXPECT_EQ(second->codes, (std::vector<int>{1, 2}));
    // Lets go of the sinks that never called Unadvise; second still held its connection from b.
    source->events.disconnect_all();
    EXPECT_EQ(second->ref_count(), 1u);
}
