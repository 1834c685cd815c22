/*
 * Runs the real channel, streams, request queue and session between a fake frame, a fake
 * interpreter host and scripted handlers. A test feeds blocks to a handler and requests input for
 * its stream; the channel starts the request when its turn comes, the session turns the blocks
 * into calls on the host, and the host's output returns through the same handler as responses.
 * Reading runs beside the test's thread, so tests wait for a recorded call or count before they
 * compare. A channel is started before streams are added to it, and closed before the fixture
 * revokes the pool class.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "shell/psvalue/ps_value_tree.h"

#include "platform/tests/syslog_capture.h"
#include "shell/base/registry_settings.h"
#include "shell/remote/input_stream.h"
#include "shell/remote/tests/job_input_fakes.h"

namespace vq::shell::test {
namespace {

using namespace vq::platform;

// The caller owns the result and frees it with SysFreeString.
BSTR Wide(const char* text) { return bstr_from_ansi(text); }

HRESULT Dirty(IInputStream2* stream)
{
    ComPtr<IPersistStorage> persist;
    if (stream->QueryInterface(IPersistStorage::iid, persist.put_void()) < 0)
        return E_NOINTERFACE;
    // S_OK means changed and S_FALSE unchanged, so a plain test for success would take both for
    // the same.
    return persist->IsDirty();
}

// Takes over the string: it is converted first and then freed, so the caller may not use or free
// it afterwards.
std::string Text(BSTR text)
{
    std::string out = wide_to_ansi(bstr_view(text));
    SysFreeString(text);
    return out;
}

// A channel of a fake frame over a fake host; the session's Config and ERip streams are
// served by script handlers the test keeps.
class ChannelTest : public JobInputFixture {
protected:
    void SetUp() override
    {
        JobInputFixture::SetUp();
        config = make_com<ScriptHandler>();
        erip = make_com<ScriptHandler>();
        // Start asks these factories for the handlers of the built-in streams, so they are set
        // first. They capture the fixture, and TearDown clears them.
        CERipChannel::SetConfigHandlerFactory([this] { return ComPtr<IUnknown>(Unknown(config.get())); });
        CERipChannel::SetERipHandlerFactory([this] { return ComPtr<IUnknown>(Unknown(erip.get())); });
        channel = new CERipChannel(&frame);
        // The test's own reference, given back in TearDown or wherever a test replaces the
        // channel.
        channel->AddRef();
    }
    void TearDown() override
    {
        if (channel) {
            // Closing comes before the release: an open stream holds a reference to itself, and
            // only closing it lets that go.
            channel->CloseAll();
            channel->Release();
        }
        CERipChannel::SetConfigHandlerFactory(nullptr);
        CERipChannel::SetERipHandlerFactory(nullptr);
        JobInputFixture::TearDown();
    }
    // The handler derives from three interfaces, each with its own IUnknown, so a direct
    // conversion would be ambiguous; this picks one of them consistently.
    static IUnknown* Unknown(ScriptHandler* h) { return static_cast<IInputStreamHandler*>(h); }

    void StartChannel() { ASSERT_EQ(channel->Start(frame.GetSessionParams()), S_OK); }
    IRipInputSession* Session() { return channel->GetSession(); }

    // A stream of its own handler, opened.
    ComPtr<IInputStream2> AddStream(const char* name, ComPtr<ScriptHandler>& handler)
    {
        handler = make_com<ScriptHandler>();
        // Set before the stream is added, so the handler can take blocks from the session as soon
        // as a request runs.
        handler->session = Session();
        ComPtr<IInputStreamHandler> face;
        EXPECT_EQ(channel->AddStream(Unknown(handler.get()), name, nullptr, "Setup A", face), S_OK);
        std::u16string wide = ansi_to_wide(name);
        // FindByName hands over a reference, which attach adopts without adding another.
        return ComPtr<IInputStream2>::attach(channel->Streams().FindByName(wide.c_str()));
    }
    // The cookie names the request in the handler's started and ended lists, which is how a test
    // tells several requests apart.
    HRESULT Request(ScriptHandler* handler, IInputStream2* stream, uint32_t cookie)
    {
        return channel->RequestInput(IInputStreamHandler::iid, handler, stream, cookie);
    }
    bool Idle()
    {
        // True stands for input that is open with no request running: it holds after a start and
        // again after the last job, and turns false with CloseAll.
        return WaitUntil([this] { return channel->IsInputActive(); });
    }

    // Built with the fixture, so the host is already in place as the interpreter when SetUp makes
    // the channel and Start looks for one.
    FakeJobHost host;
    FakeFrame frame;
    ComPtr<ScriptHandler> config, erip;
    CERipChannel* channel = nullptr;
};

// ---- the stream object

TEST_F(ChannelTest, StreamStateOpensOnlyWithOneAndClosesOnce)
{
    ComPtr<ScriptHandler> handler = make_com<ScriptHandler>();
    ComPtr<IInputStream2> stream;
    // The new object starts without a reference; the one from QueryInterface is the pointer's and
    // ends with it.
    ASSERT_EQ((new CInputStream(handler.get(), channel))->QueryInterface(IInputStream2::iid, stream.put_void()),
              S_OK);
    EXPECT_EQ(Dirty(stream.get()), S_FALSE);

    // Neither answer IsEnabled can give here, so the 1 below shows that it was written.
    int16_t enabled = -5;
    EXPECT_EQ(stream->SetState(1), S_OK);
    // Opening an open stream succeeds but does not attach the handler again.
    EXPECT_EQ(stream->SetState(1), S_OK);
    EXPECT_EQ(handler->attaches, 1);
    EXPECT_EQ(stream->IsEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(Dirty(stream.get()), S_OK);

    // Any state but 1 closes; -1 tells the handler the stream is being destroyed.
    EXPECT_EQ(stream->SetState(2), S_OK);
    // The stream is closed already, so this adds no second Detach.
    EXPECT_EQ(stream->SetState(0), S_OK);
    EXPECT_EQ(handler->detaches, std::vector<int32_t>{0});
    EXPECT_EQ(stream->SetState(1), S_OK);
    EXPECT_EQ(stream->SetState(-1), S_OK);
    // The reopened stream was closed with -1, which the handler sees as 1; the earlier close with
    // 2 reached it as 0.
    EXPECT_EQ(handler->detaches, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(stream->IsEnabled(&enabled), S_OK);
    EXPECT_EQ(enabled, 0);
    EXPECT_EQ(stream->IsEnabled(nullptr), E_POINTER);
}

TEST_F(ChannelTest, StreamTextsMarkChangesOnlyWhenTheyChange)
{
    ComPtr<ScriptHandler> handler = make_com<ScriptHandler>();
    ComPtr<IInputStream2> stream;
    (new CInputStream(handler.get(), channel))->QueryInterface(IInputStream2::iid, stream.put_void());
    BSTR sentinel = Wide("x");
    // Preset so that the null below must come from the getter. The string stays in its own
    // variable because the getter overwrites this one.
    BSTR out = sentinel;
    EXPECT_EQ(stream->get_Setup(&out), S_OK);
    EXPECT_EQ(out, nullptr);
    SysFreeString(sentinel);
    // Null over a text that was not set changes nothing, so the stream stays unmodified.
    EXPECT_EQ(stream->put_Setup(nullptr), S_OK);
    EXPECT_EQ(Dirty(stream.get()), S_FALSE);

    BSTR setup = Wide("Plates");
    EXPECT_EQ(stream->put_Setup(setup), S_OK);
    ASSERT_EQ(stream->get_Setup(&out), S_OK);
    EXPECT_EQ(Text(out), "Plates");
    EXPECT_EQ(Dirty(stream.get()), S_OK);
    SysFreeString(setup);

    // An empty text is a change from none.
    ComPtr<IInputStream2> other;
    (new CInputStream(handler.get(), channel))->QueryInterface(IInputStream2::iid, other.put_void());
    BSTR same = Wide("");
    other->put_HandlerName(same);
    EXPECT_EQ(Dirty(other.get()), S_OK);
    SysFreeString(same);
    EXPECT_EQ(stream->get_Name(nullptr), E_POINTER);
}

TEST_F(ChannelTest, StreamIdentitiesAndHandler)
{
    ComPtr<ScriptHandler> handler = make_com<ScriptHandler>();
    ComPtr<IInputStream2> stream;
    (new CInputStream(handler.get(), channel))->QueryInterface(IInputStream2::iid, stream.put_void());
    void* unknown = nullptr;
    void* second = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_EQ(stream->QueryInterface(IInputStream2::iid, &second), S_OK);
    // Both interfaces share one address. Each successful query added a reference, hence the two
    // releases that follow.
    EXPECT_EQ(unknown, second);
    stream->Release();
    stream->Release();
    // Preset to a non-null address to show that a failed query clears it.
    void* none = &none;
    EXPECT_EQ(stream->QueryInterface(IRipInputSession::iid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    IInputStreamHandler* got = nullptr;
    ASSERT_EQ(stream->GetHandler(&got), S_OK);
    EXPECT_EQ(got, static_cast<IInputStreamHandler*>(handler.get()));
    got->Release();

    // An open stream holds a reference to itself until it is closed (the handler lets
    // its own go at Detach).
    stream->SetState(1);
    // Takes the reference out of the smart pointer without releasing it, so the counts below are
    // not changed behind the test's back and the last Release is the test's own.
    IInputStream2* raw = stream.detach();
    // AddRef returns the new count, so adding and releasing reads it without changing it.
    const uint32_t open = raw->AddRef();
    raw->Release();
    EXPECT_EQ(raw->SetState(0), S_OK);
    const uint32_t closed = raw->AddRef();
    raw->Release();
    // Two references went with the close: the stream's to itself and the one the handler took in
    // Attach. With the test's pointer and the probing AddRef, the counts are 4 open and 2 closed.
    EXPECT_EQ(open - closed, 2u);
    EXPECT_EQ(handler->detaches, std::vector<int32_t>{0});
    raw->Release();
}

// ---- the channel

TEST_F(ChannelTest, StartAddsTheBuiltInStreamsOpen)
{
    ComPtr<ScriptHandler> printFile = make_com<ScriptHandler>();
    // Set before the start, which takes the print-file handler from the frame and adds it as the
    // third stream beside Config and ERip.
    frame.printFile = Unknown(printFile.get());
    EXPECT_EQ(channel->GetPrintFileSetup(), "");
    StartChannel();
    int32_t count = 0;
    EXPECT_EQ(channel->Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(config->attaches, 1);
    EXPECT_EQ(erip->attaches, 1);
    EXPECT_EQ(printFile->attaches, 1);
    EXPECT_EQ(channel->GetPrintFileSetup(), "Default");
    channel->SetPrintFileSetup("Film");
    EXPECT_EQ(channel->GetPrintFileSetup(), "Film");
    EXPECT_TRUE(channel->IsInputActive());

    IInputStream2* item = nullptr;
    // An index inside the count answers "not implemented", index 3 of three streams is out of
    // range, and a null result pointer is refused although the index is good.
    EXPECT_EQ(channel->Item(0, &item), E_NOTIMPL);
    EXPECT_EQ(channel->Item(3, &item), E_INVALIDARG);
    EXPECT_EQ(channel->Item(0, nullptr), E_POINTER);

    // A second start finds everything there.
    StartChannel();
    EXPECT_EQ(channel->Count(&count), S_OK);
    EXPECT_EQ(count, 3);

    void* face = nullptr;
    // The interface answers to a second identifier with the same pointer; the query's reference is
    // released below.
    ASSERT_EQ(channel->QueryInterface(IInputStreamChannel::iid_alt, &face), S_OK);
    EXPECT_EQ(face, static_cast<IInputStreamChannel*>(channel));
    channel->Release();
}

TEST_F(ChannelTest, ConfigFirstThenArrivalOrder)
{
    StartChannel();
    ComPtr<ScriptHandler> a, b, c;
    ComPtr<IInputStream2> sa = AddStream("A", a), sb = AddStream("B", b), sc = AddStream("C", c);
    // The Config handler was not made by AddStream, so its session has to be set here before it
    // serves a block.
    config->session = Session();

    // A's job holds the session while the others queue.
    ASSERT_EQ(Request(a.get(), sa.get(), 1), S_OK);
    // A must really hold the session before the others ask; otherwise the Config request could
    // overtake it and the expected order would not hold.
    ASSERT_TRUE(WaitUntil([&] { return a->With([&] { return a->started.size(); }) == 1; }));
    ASSERT_EQ(Request(b.get(), sb.get(), 2), S_OK);
    ASSERT_EQ(Request(c.get(), sc.get(), 3), S_OK);
    ComPtr<IInputStream2> configStream =
        ComPtr<IInputStream2>::attach(channel->Streams().FindByName(u"Config"));
    // Requested last, after B and C, yet expected to run first of the three.
    ASSERT_EQ(Request(config.get(), configStream.get(), 4), S_OK);
    EXPECT_EQ(b->started.size() + c->started.size() + config->started.size(), 0u);

    // Each job ends with a close block; the next request starts then.
    std::vector<std::string> order;
    // One block that ends both the job and the request, which frees the session for the next in
    // the queue.
    a->Feed({{"a", 1, 1}});
    const std::pair<ScriptHandler*, const char*> waiting[] = {{config.get(), "config"}, {b.get(), "b"}, {c.get(), "c"}};
    for (int turn = 0; turn < 3; ++turn) {
        // Each turn looks for a handler that has started but is not in the list yet, notes it, and
        // feeds its closing block. The next request can start only then, so the list is the order
        // of the starts.
        ASSERT_TRUE(WaitUntil([&] {
            // No structured binding: clang 14, which checks the sources alone, captures none.
            for (const auto& entry : waiting) {
                ScriptHandler* h = entry.first;
                const char* n = entry.second;
                if (h->With([h] { return h->started.size(); }) == 1 &&
                    std::find(order.begin(), order.end(), n) == order.end()) {
                    order.push_back(n);
                    h->Feed({{n, 1, 1}});
                    return true;
                }
            }
            return false;
        })) << turn;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"config", "b", "c"}));
    EXPECT_TRUE(Idle());
}

TEST(InputRequestQueue, PriorityClassesAndPutBack)
{
    CInputRequestQueue queue;
    // The queue takes the raw pointer over. A request needs neither handler nor stream here, since
    // only its priority and cookie are used.
    auto make = [](uint32_t cookie, int priority) {
        return new InputRequest{IInputStreamHandler::iid, nullptr, nullptr, cookie, priority};
    };
    queue.Insert(make(1, 50), false);
    queue.Insert(make(2, 50), false);
    queue.Insert(make(3, 100), false);
    queue.Insert(make(4, 100), false);
    queue.Insert(make(5, 50), true);   // put back: ahead of its equals
    queue.Insert(make(6, 100), true);
    std::vector<uint32_t> order;
    while (InputRequest* r = queue.PopFront()) {
        order.push_back(r->cookie);
        // PopFront passes the request to its caller, who drops it.
        CInputRequestQueue::Drop(r);
    }
    // The higher priority comes first, and arrival order holds within one. A request put back goes
    // ahead of its equals only: 6 before 3 and 4, but 5 before 1 and 2 and still behind every
    // request of priority 100.
    EXPECT_EQ(order, (std::vector<uint32_t>{6, 3, 4, 5, 1, 2}));
}

TEST_F(ChannelTest, RequestsThatCannotRun)
{
    StartChannel();
    ComPtr<ScriptHandler> a, b;
    ComPtr<IInputStream2> sa = AddStream("A", a), sb = AddStream("B", b);

    // A stream of no channel of ours: aborted at once.
    ComPtr<IInputStream2> stray;
    (new CInputStream(b.get(), channel))->QueryInterface(IInputStream2::iid, stray.put_void());
    // The call itself succeeds; the refusal comes through InputEnded with the request's cookie,
    // before the call returns, so no wait is needed.
    EXPECT_EQ(Request(b.get(), stray.get(), 7), S_OK);
    EXPECT_EQ(b->ended, (std::vector<std::pair<uint32_t, HRESULT>>{{7, E_ABORT}}));
    // A wrong interface or a missing handler is refused by the return value instead, and the
    // handler's ended list does not grow.
    EXPECT_EQ(channel->RequestInput(IRipInputSession::iid, b.get(), sb.get(), 1), E_INVALIDARG);
    EXPECT_EQ(channel->RequestInput(IInputStreamHandler::iid, nullptr, sb.get(), 1), E_INVALIDARG);

    // B's stream is disabled while its request waits.
    ASSERT_EQ(Request(a.get(), sa.get(), 1), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return a->With([&] { return a->started.size(); }) == 1; }));
    ASSERT_EQ(Request(b.get(), sb.get(), 8), S_OK);
    const char* reason = nullptr;
    // B's request is waiting behind A's at this point, so disabling the stream has to stop a
    // request that was already accepted.
    EXPECT_EQ(channel->EnableStream("B", false, &reason), S_OK);
    a->Feed({{"x", 1, 1}});
    // Two, because the stray stream's request above already left one entry. B's waiting request
    // ends without having been started.
    ASSERT_TRUE(WaitUntil([&] { return b->With([&] { return b->ended.size(); }) == 2; }));
    EXPECT_EQ(b->ended.back(), (std::pair<uint32_t, HRESULT>{8, E_RIPINPUT_NOSESSION}));
    EXPECT_TRUE(b->started.empty());

    // A request cancelled before it ran, and one that already ran.
    EXPECT_TRUE(Idle());
    // The request has run and left the queue, so there is nothing to cancel, which S_FALSE tells
    // apart from a failure.
    EXPECT_EQ(channel->CancelRequest(IInputStreamHandler::iid, a.get(), sa.get(), 1), S_FALSE);

    EXPECT_EQ(channel->EnableStream("nope", true, &reason), E_INVALIDARG);
    EXPECT_STREQ(reason, "unknown stream device");
}

TEST_F(ChannelTest, CloseAllEndsQueuedRequestsAndRefusesLaterOnes)
{
    StartChannel();
    ComPtr<ScriptHandler> a, b;
    ComPtr<IInputStream2> sa = AddStream("A", a), sb = AddStream("B", b);
    ASSERT_EQ(Request(a.get(), sa.get(), 1), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return a->With([&] { return a->started.size(); }) == 1; }));
    ASSERT_EQ(Request(b.get(), sb.get(), 2), S_OK);
    a->Stop();  // the reader sees its client go
    // A's reader is no longer held in the handler's wait of up to ten seconds, so the close can
    // finish. B's request was still queued: it ends with E_FAIL, and B's stream is detached as
    // closed, not destroyed.
    EXPECT_EQ(channel->CloseAll(), 0);
    EXPECT_EQ(b->With([&] { return b->ended; }), (std::vector<std::pair<uint32_t, HRESULT>>{{2, E_FAIL}}));
    EXPECT_EQ(b->detaches, std::vector<int32_t>{0});
    // After the close the channel still accepts the call, even without a stream, and ends the
    // request at once with E_ABORT in place of the E_FAIL a queued one got.
    EXPECT_EQ(Request(b.get(), nullptr, 3), S_OK);
    EXPECT_EQ(b->ended.back(), (std::pair<uint32_t, HRESULT>{3, E_ABORT}));
    EXPECT_FALSE(channel->IsInputActive());
}

TEST_F(ChannelTest, OnlyTheLastERipClientOfAComStartedShellCloses)
{
    StartChannel();
    ComPtr<IInputStream2> eripStream = ComPtr<IInputStream2>::attach(channel->Streams().FindByName(u"ERip"));
    ComPtr<IInputStream2> configStream = ComPtr<IInputStream2>::attach(channel->Streams().FindByName(u"Config"));
    // The number is how many users the stream has left, so 0 reports that the last one has gone.
    EXPECT_EQ(channel->OnStreamUse(eripStream.get(), 0), S_OK);
    EXPECT_EQ(frame.closes, 0);  // started by the user
    frame.embedded = true;
    // Neither of these two may close the shell: Config has no users left but is not the ERip
    // stream, and ERip still has one.
    channel->OnStreamUse(configStream.get(), 0);
    channel->OnStreamUse(eripStream.get(), 1);
    EXPECT_EQ(frame.closes, 0);
    channel->OnStreamUse(eripStream.get(), 0);
    EXPECT_EQ(frame.closes, 1);
}

TEST_F(ChannelTest, AbortAndStatusReachTheHost)
{
    OLECHAR* text = nullptr;
    // Before the start there is no session to ask, which is an error here and not an "offline"
    // text.
    EXPECT_EQ(channel->GetStatusText(&text), E_UNEXPECTED);
    StartChannel();
    ASSERT_EQ(channel->GetStatusText(&text), S_OK);
    EXPECT_EQ(wide_to_ansi(text), "status: idle");
    // The text is allocated for the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(text);
    // Preset to 0 so that the 1 must come from the call, which also reports success while no job
    // is running.
    uint8_t aborted = 0;
    EXPECT_EQ(channel->AbortJob(&aborted), S_OK);
    EXPECT_EQ(aborted, 1);
    EXPECT_EQ(channel->LogText(u"hello"), S_OK);
    EXPECT_TRUE(frame.Logged("hello"));
}

// ---- the session

TEST_F(ChannelTest, PoolSizesFollowTheMemory)
{
    struct Case {
        uint32_t total;
        uint32_t blocks;
    };
    // Two blocks of the memory go to the write pool and the rest to reading, with at least two for
    // reading. At 64 KiB a block, 1 MiB gives 16 - 2 = 14, 320 KiB gives 5 - 2 = 3 and 256 KiB
    // gives 4 - 2 = 2; 64 KiB and 0 would leave nothing and get the two.
    for (Case c : {Case{1 << 20, 14}, Case{256 << 10, 2}, Case{320 << 10, 3}, Case{64 << 10, 2}, Case{0, 2}}) {
        frame.config["IOMemorySize"] = c.total;
        StartChannel();
        // Declared inside the loop, so the blocks of one case are released before the next start
        // sets up the pools again.
        std::vector<ComPtr<IMembuffer>> taken;
        for (;;) {
            ComPtr<IMembuffer> block;
            // With no time to wait, this fails as soon as the pool is empty. The blocks taken stay
            // held, or the pool would hand them out again without end.
            if (Session()->GetBuffer(0, IMembuffer::iid, block.put_void()) < 0)
                break;
            // Filled with ones, so that a sum of 0 shows GetInfo wrote all five fields of a fresh
            // block.
            MembufferInfo info{1, 1, 1, 1, 1};
            block->GetInfo(&info);
            EXPECT_EQ(info.length + info.readOffset + info.endOfData + info.close + info.text, 0u);
            taken.push_back(block);
        }
        EXPECT_EQ(taken.size(), c.blocks) << c.total;
    }
}

// A pool that fails at one step; which pool (1 read, 2 write, by order of creation) is
// the case's.
enum class Fault { kCreate, kSetProperties, kCommit };
// Globals, because the pools are made inside Start by way of the class factory, where the test can
// pass nothing. Each case sets all three before it starts a channel.
Fault g_fault;
int g_failAt = 0;
int g_made = 0;
class FaultyManager final : public ObjectBase<FaultyManager, IMembufferManager> {
public:
    explicit FaultyManager(bool faulty) : m_faulty(faulty) {}
    HRESULT GetProperties(MembufferProperties*) override { return E_FAIL; }
    HRESULT SetProperties(const MembufferProperties*) override
    {
        // A faulty pool fails at the chosen step alone and succeeds at the others, so the logged
        // line names that step.
        return m_faulty && g_fault == Fault::kSetProperties ? E_INVALIDARG : S_OK;
    }
    HRESULT Commit() override { return m_faulty && g_fault == Fault::kCommit ? E_OUTOFMEMORY : S_OK; }
    HRESULT Decommit() override { return S_OK; }
    HRESULT GetBuffer(uint32_t, const IID&, void**) override { return E_FAIL; }

private:
    bool m_faulty;
};
class FaultyFactory final : public ObjectBase<FaultyFactory, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown*, const IID& iid, void** object) override
    {
        *object = nullptr;
        // Counts every creation, including one that fails, so with g_failAt at 2 the first pool is
        // sound and the second is faulty.
        const bool faulty = ++g_made == g_failAt;
        if (faulty && g_fault == Fault::kCreate)
            return REGDB_E_CLASSNOTREG;
        // The temporary holds one reference and the query adds the caller's, so the object
        // outlives this line only if the query succeeds.
        return make_com<FaultyManager>(faulty)->QueryInterface(iid, object);
    }
    HRESULT LockServer(int32_t) override { return S_OK; }
};

TEST_F(ChannelTest, PoolFailuresAreLoggedAndReturned)
{
    // The real class has to go first, so that its identifier leads to the faulty factory. It is
    // registered again at the end because TearDown revokes m_cookie.
    platform::co_revoke_class_object(m_cookie);
    struct Case {
        Fault fault;
        int failAt;
        const char* line;
    };
    // The number in each line is the failing step's own result: 0x80040154 for the class not
    // registered, 0x80070057 for the invalid argument, 0x8007000E for no memory. The lines are
    // compared letter by letter, and the read and write pools spell the interface differently.
    const Case cases[] = {
        {Fault::kCreate, 1, "IMembufferManager (read) error [0x80040154]"},
        {Fault::kCreate, 2, "IMemBufferManager (write) error [0x80040154]"},
        {Fault::kSetProperties, 1, "IMembufferManager (read) SetProperties failed [0x80070057]"},
        {Fault::kCommit, 1, "IMembufferManager (read) commit failed [0x8007000E]"},
        {Fault::kSetProperties, 2, "IMemBufferManager (write) SetProperties failed [0x80070057]"},
        {Fault::kCommit, 2, "IMemBufferManager (write) commit failed [0x8007000E]"},
    };
    for (const Case& c : cases) {
        g_fault = c.fault;
        g_failAt = c.failAt;
        g_made = 0;
        // All cases share one frame, so only the lines logged after this point belong to the case.
        const size_t logged = frame.Lines().size();
        ComPtr<FaultyFactory> factory = make_com<FaultyFactory>();
        uint32_t cookie = 0;
        ASSERT_EQ(co_register_class_object(CLSID_MembufferManager, factory.get(), CLSCTX_INPROC_SERVER,
                                           REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        // A channel of its own for each case; the fixture's is not started here. Even after a
        // failed start it is closed before it is released.
        CERipChannel* other = new CERipChannel(&frame);
        other->AddRef();
        EXPECT_LT(other->Start(frame.GetSessionParams()), 0);
        // That line alone: the other pool logs nothing.
        const std::vector<std::string> lines = frame.Lines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + logged, lines.end()), std::vector<std::string>{c.line});
        other->CloseAll();
        other->Release();
        co_revoke_class_object(cookie);
    }
    ASSERT_EQ(CMembufferManager::RegisterClass(&m_cookie), S_OK);
}

class SessionTest : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        StartChannel();
        stream = AddStream("Plate 1", handler);
    }
    // Runs one request with the blocks; waits for its end.
    void Run(std::vector<ScriptBlock> blocks)
    {
        // Fed before the request, so the reader finds its data waiting. The blocks must end with a
        // close, or the handler must be stopped; otherwise the wait below runs out.
        handler->Feed(std::move(blocks));
        ASSERT_EQ(Request(handler.get(), stream.get(), 1), S_OK);
        ++runs;
        // The host's log grows through the whole test, so the ends are compared with the number of
        // runs. The end of the job alone is not enough: the session must also be free again before
        // a test looks at its state or asks for more.
        ASSERT_TRUE(WaitUntil([&] { return host.Count("end job") == runs && channel->IsInputActive(); }));
    }
    std::vector<std::string> Calls() { return host.Calls(); }

    ComPtr<ScriptHandler> handler;
    ComPtr<IInputStream2> stream;
    size_t runs = 0;
};

TEST_F(SessionTest, TwoJobsInOneRequest)
{
    // The new session counts on from the stored number: 41 gives job 42, which is also what the
    // registry holds afterwards.
    ShellRegSetDWord(nullptr, "SessionID", 41);
    // The id is read when the session is made.
    channel->CloseAll();
    channel->Release();
    channel = new CERipChannel(&frame);
    channel->AddRef();
    StartChannel();
    // AddStream makes a new handler too, since the old one points at the session of the released
    // channel.
    stream = AddStream("Plate 1", handler);

    platform::test::SyslogCapture events;
    // "one" and "two" form the first job, because only "two" ends the data; "three" is a job of
    // its own. The empty closing block follows a finished job and so begins no third one.
    Run({{"one", 0, 0}, {"two", 1, 0}, {"three", 1, 0}, {"", 1, 1}});
    for (const char* kind : {"Start", "End"}) {
        auto entry = events.next();
        ASSERT_TRUE(entry);
        EXPECT_NE(entry->find(std::string("Job ") + kind + ": SessionID (42), Source/Name (Plate 1)"), std::string::npos)
            << *entry;
    }
    // Begin and end bracket the whole request, while the set-up and the end of data come once for
    // each job in it.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"begin 42", "init Setup A / Plate 1", "data one", "data two",
                                                 "end of data", "init Setup A / Plate 1", "data three",
                                                 "end of data", "end job"}));
    EXPECT_EQ(handler->With([&] { return handler->closes; }), 1);
    uint32_t stored = 0;
    ShellRegGetDWord(nullptr, "SessionID", stored, 0);
    EXPECT_EQ(stored, 42u);
}

TEST_F(SessionTest, CloseBlocksByTheirFlags)
{
    struct Case {
        std::vector<ScriptBlock> blocks;
        std::vector<std::string> calls;
    };
    // The same flags can give different calls: a closing block without an end of data still gets
    // one when the job began in an earlier block, but not when it is the job's single block.
    const Case cases[] = {
        // An empty closing block: nothing begun.
        {{{"", 1, 1}}, {"end job"}},
        {{{"all", 1, 1}}, {"init Setup A / Plate 1", "data all", "end of data", "end job"}},
        {{{"head", 0, 0}, {"tail", 1, 1}}, {"init Setup A / Plate 1", "data head", "data tail", "end of data", "end job"}},
        {{{"head", 0, 0}, {"tail", 0, 1}}, {"init Setup A / Plate 1", "data head", "data tail", "end of data", "end job"}},
        {{{"only", 0, 1}}, {"init Setup A / Plate 1", "data only", "end job"}},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        Run(c.blocks);
        std::vector<std::string> calls = Calls();
        // The one added skips "begin", whose number rises with each run; the line below checks its
        // start alone.
        std::vector<std::string> mine(calls.begin() + static_cast<long>(seen) + 1, calls.end());
        EXPECT_EQ(calls[seen].rfind("begin ", 0), 0u);
        EXPECT_EQ(mine, c.calls);
        seen = calls.size();
    }
}

TEST_F(SessionTest, JobFilesByPath)
{
    // Paths as long as the system takes are submitted whole; a longer one would be cut to
    // another file's name.
    std::string deepPath = "/jobs";
    // Each round adds 41 characters to the initial 5, so the loop stops at 333 after eight rounds.
    while (deepPath.size() < 300)
        deepPath += "/" + std::string(40, 'd');
    // The prefix takes 6 characters and the rest fills up to exactly kMaxJobPath, the longest path
    // taken; one more character makes the first that is refused.
    const std::string longestPath = "/jobs/" + std::string(kMaxJobPath - 6, 'p');
    const std::string tooLongPath = longestPath + "p";
    // The third flag marks the data as a path, so the session submits a file instead of writing
    // job data.
    Run({{"/jobs/in/ticket.ps", 1, 0, 1}, {deepPath, 1, 0, 1}, {longestPath, 1, 0, 1}, {tooLongPath, 1, 0, 1},
         {"", 1, 1}});
    auto calls = Calls();
    for (const std::string& taken : {std::string("/jobs/in/ticket.ps"), deepPath, longestPath})
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "file " + taken), 1) << taken.size();
    // Three of the four paths reached the host, so the long one was not submitted in a shortened
    // form either. It is logged and its job skipped instead.
    EXPECT_EQ(host.Count("file "), 3u);
    EXPECT_TRUE(frame.Logged("Rip input session: job file path too long\r\n"));
    EXPECT_EQ(handler->With([&] { return handler->skips; }), 1);
}

TEST_F(SessionTest, RefusedDataSkipsToTheEndOfTheJob)
{
    // The host answers 0 to the data, and the session reacts by asking the source once to skip the
    // rest of that job.
    host.refuse = true;
    Run({{"bad", 1, 1}});
    EXPECT_EQ(handler->With([&] { return handler->skips; }), 1);
}

TEST_F(SessionTest, AJobTheHostRefusesToStartNeverReachesIt)
{
    // The host refuses a job from the shutdown's request on (or with its interpreter gone):
    // none of that job's data, nor its end, may reach the interpreter, which runs the
    // shutdown job by then. Its client is told why, in the host's words, and its answer ends.
    const std::string shutdown = "Shutdown requested!  StartJobInit failed";
    const std::string notRunning = "StartJobInit failed! Interpreter not running";
    const struct {
        const char* name;
        std::string refusal;
        std::vector<ScriptBlock> blocks;
        // S_OK stands for a script that ends with its own closing block, so no read fails.
        HRESULT failure;  // what a read answers past the blocks
        std::vector<std::string> calls;
    } cases[] = {
        {"refused, then a job taken",
         shutdown,
         {{"one", 0, 0}, {"two", 1, 0}, {"three", 1, 0}, {"", 1, 1}},
         S_OK,
         {"init Setup A / Plate 1 refused", "init Setup A / Plate 1", "data three", "end of data", "end job"}},
        {"refused, ended by the close", shutdown, {{"head", 0, 0}, {"tail", 1, 1}}, S_OK,
         {"init Setup A / Plate 1 refused", "end job"}},
        // An empty first block: the rest of the job is still the refused one's.
        {"refused at an empty block", shutdown, {{"", 0, 0}, {"more", 1, 0}, {"", 1, 1}}, S_OK,
         {"init Setup A / Plate 1 refused", "end job"}},
        // Nothing of the refused job runs: there is no job of the client's to abort (the
        // abort would hit the shutdown job).
        {"refused, then the client gone mid-job", notRunning, {{"partial", 0, 0}}, E_RIPINPUT_NOSESSION,
         {"init Setup A / Plate 1 refused", "end job"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Enough for the first start of the case. In the first case the second job is then taken,
        // which shows that a refusal covers one job and not the whole request.
        host.refuseStarts = 1;
        // The host's line ends with a newline. The session is expected to strip it before it puts
        // the words into its own log line and into the client's error message.
        host.refusal = c.refusal + "\n";
        // The handler serves all cases, so its counters and collected output are cleared, and a
        // stop left by one case may not reach the next.
        handler->With([&] {
            handler->stop = c.failure != S_OK;
            handler->stopResult = c.failure;
            handler->closes = handler->skips = handler->endsOfOutput = 0;
            handler->output.clear();
            return 0;
        });
        const size_t before = Calls().size();
        const size_t linesBefore = frame.Lines().size();
        Run(c.blocks);
        const std::vector<std::string> calls = Calls();
        // Skips the "begin" of this run. In the first case "two" does not appear although the
        // handler still served it: the session dropped it as part of the refused job.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before) + 1, calls.end()), c.calls);
        const std::vector<std::string> lines = frame.Lines();
        EXPECT_EQ(std::count(lines.begin() + static_cast<long>(linesBefore), lines.end(),
                             "Rip input session: Job (Plate 1) not run: " + c.refusal + "\r\n"),
                  1);
        // The refusal was used up, so the start really was refused once and not left for the next
        // case.
        EXPECT_EQ(host.refuseStarts.load(), 0);
        EXPECT_EQ(handler->With([&] { return handler->skips; }), 1);
        // The client gets the host's reason once and nothing else, since a job that was taken
        // prints nothing here.
        EXPECT_EQ(handler->With([&] { return handler->output; }), "%%[ Error: " + c.refusal + " ]%%\n");
        EXPECT_EQ(handler->With([&] { return handler->endsOfOutput; }), 1);
        EXPECT_EQ(handler->With([&] { return handler->closes; }), 1);
    }
}

TEST_F(SessionTest, ReadFailuresEndTheRequestCleanly)
{
    // A job whose data stops before its end is aborted before its data is ended; a read
    // that fails between jobs (the client closed after a whole job) ends nothing more.
    const struct {
        const char* name;
        ScriptBlock block;
        HRESULT failure;
        std::vector<std::string> tail;
        // The one second in the expected texts comes from a time-out of 5 ms: the message rounds a
        // part of a second up, so it does not speak of 0 s.
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
        std::string told;  // the client's responses
    } cases[] = {
        {"disconnect mid-job",
         {"partial", 0, 0},
         E_RIPINPUT_NOSESSION,
         {"data partial", "abort", "end of data", "end job"},
         {"Read terminated due to client disconnect [Plate 1]: session closed by the client [0x80040201]\r\n",
          "Rip input session: Job (Plate 1) cut short, aborted\r\n"},
         {},
         ""},
        // A client silent past the time-out ("IOTimeout" 5 ms here) hears why before its
        // session closes.
        {"time-out mid-job",
         {"partial", 0, 0},
         E_RIPINPUT_TIMEOUT,
         {"data partial", "abort", "end of data", "end job"},
         {"Session Read error [Plate 1]: timeout\r\n",
          "Rip input session: Job (Plate 1) cut short, aborted: no data from the client for 1 s\r\n"},
         {},
         "%%[ Error: no data from the client for 1 s ]%%\n"},
        {"closed after a whole job",
         {"whole", 1, 0},
         E_RIPINPUT_NOSESSION,
         {"data whole", "end of data", "end job"},
         {},
         {"Read terminated due to client disconnect [Plate 1]: session closed by the client [0x80040201]\r\n",
          "Rip input session: Job (Plate 1) cut short, aborted\r\n"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t linesBefore = frame.Lines().size();
        auto logged = [&](const std::string& line) {
            const std::vector<std::string> lines = frame.Lines();
            return std::find(lines.begin() + static_cast<long>(linesBefore), lines.end(), line) != lines.end();
        };
        handler->With([&] {
            // Stopping before the block is fed is no loss: the handler serves what is in the
            // script first and gives the failure at the read after it.
            handler->stop = true;
            handler->stopResult = c.failure;
            handler->closes = 0;
            handler->output.clear();
            return 0;
        });
        const size_t before = Calls().size();
        Run({c.block});
        const std::vector<std::string> calls = Calls();
        // Skips two calls, the request's "begin" and the job's "init". For the block "partial" the
        // rest must show the abort before the end of data, or the interpreter would take the half
        // job for a whole one.
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before) + 2, calls.end()), c.tail);
        for (const std::string& line : c.logged)
            EXPECT_TRUE(logged(line)) << line;
        for (const std::string& line : c.notLogged)
            EXPECT_FALSE(logged(line)) << line;
        // The close block goes out even when reading failed, so the client's side sees its request
        // end.
        EXPECT_EQ(handler->With([&] { return handler->closes; }), 1);
        EXPECT_EQ(handler->With([&] { return handler->output; }), c.told);
    }
}

TEST_F(SessionTest, OutputAndMessagesBecomeResponses)
{
    // Printed while the data is written, so it has to come back through the handler as part of
    // this job's answer.
    host.echo = "%%[ Error: undefined ]%%";
    Run({{"x", 1, 1}});
    EXPECT_EQ(handler->With([&] { return handler->output; }), "%%[ Error: undefined ]%%");

    // Bracketed messages travel with the output; others do not. Output larger than a
    // block is split.
    host.echo.clear();
    // A block that ends nothing keeps the job open. The session stays busy with a client attached,
    // and its output methods can be called from here.
    handler->Feed({{"y", 0, 0}});
    ASSERT_EQ(Request(handler.get(), stream.get(), 2), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return host.Count("data y") == 1; }));
    auto* session = static_cast<CRipInputSession*>(Session());
    // The length is passed separately and covers the 16 characters without the terminating zero.
    session->OnInterrupt("%%[ flushing ]%%", 16);
    session->OnInterrupt("plain", 5);
    // 150 KiB needs more than two blocks of 64 KiB, so the output has to be split and written
    // blocks have to be used again.
    std::string big(150 << 10, 'z');
    session->OnOutput(big.data(), static_cast<uint32_t>(big.size()));
    // No text and no length adds nothing to the answer.
    session->OnOutput(nullptr, 0);

    OLECHAR* text = nullptr;
    ASSERT_EQ(channel->GetStatusText(&text), S_OK);
    // Without a name from the job itself, the stream's name stands for both the printer and the
    // job.
    EXPECT_EQ(wide_to_ansi(text), "printer: Plate 1; status: busy; jobname: Plate 1");
    CoTaskMemFree(text);

    handler->Feed({{"", 1, 1}});
    ASSERT_TRUE(WaitUntil([&] { return host.Count("end job") == 2 && channel->IsInputActive(); }));
    // Holds the answers of both requests, since the handler was not cleared between them. "plain"
    // is missing from it, and the split output comes back whole and in order.
    EXPECT_EQ(handler->With([&] { return handler->output; }),
              "%%[ Error: undefined ]%%%%[ flushing ]%%" + big);
    EXPECT_EQ(handler->With([&] { return handler->endsOfOutput; }), 1);
}

// A client that reads none of its answer, and an input time-out of ten minutes.
class UnreadAnswerTest : public ChannelTest {
protected:
    void SetUp() override
    {
        ChannelTest::SetUp();
        // Set before the start, when the session takes its settings. The wait for a free block
        // could last this long, so an end within seconds can be put down to the close.
        frame.config["IOTimeout"] = 600000;
        StartChannel();
        stream = AddStream("Plate 1", handler);
        handler->keepResponses = true;
    }

    ComPtr<ScriptHandler> handler;
    ComPtr<IInputStream2> stream;
};

TEST_F(UnreadAnswerTest, TheShellsCloseEndsTheOutputsWaitForRoom)
{
    // The job stays open, so the session has a client to send output to for the whole test.
    handler->Feed({{"y", 0, 0}});
    ASSERT_EQ(Request(handler.get(), stream.get(), 1), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return host.Count("data y") == 1; }));
    auto* session = static_cast<CRipInputSession*>(Session());
    auto say = [&](const std::string& text) { session->OnOutput(text.data(), static_cast<uint32_t>(text.size())); };
    // Both blocks of the answer taken and unread: the next piece waits for room.
    say("%%[ one ]%%");
    // With the blocks of both pieces held by the handler, the write pool of two is empty.
    say("%%[ two ]%%");
    std::atomic<int> put{0};
    // On a thread of its own, because each call may block until a block is free or the close ends
    // the wait.
    std::thread printing([&] {
        for (const char* piece : {"%%[ three ]%%", "%%[ four ]%%", "%%[ five ]%%", "%%[ six ]%%"}) {
            say(piece);
            ++put;
        }
    });
    EXPECT_EQ(put.load(), 0);
    // The waiting output alone has not made the session throw away what the client left unread.
    EXPECT_EQ(handler->With([&] { return handler->discards; }), 0);

    // Every piece from the close on is put, or dropped, at once.
    channel->EndInput();
    const bool ended = WaitUntil([&] { return put.load() == 4; }, std::chrono::seconds(5));
    // Read before the way out below can raise the count, so the message tells how far the close
    // alone got.
    const int putInTime = put.load();
    // If the close did not end the wait, the thread would stay blocked and the join with it.
    // Giving blocks back lets it finish; this is repeated because the pieces put meanwhile are
    // kept again.
    if (!ended)
        WaitUntil([&] {
            handler->DiscardResponses();
            return put.load() == 4;
        });
    printing.join();
    EXPECT_TRUE(ended) << putInTime << " of 4 pieces put within 5 s of the close";

    // The request still ends with its close block.
    handler->Feed({{"", 1, 1}});
    ASSERT_TRUE(WaitUntil([&] { return host.Count("end job") == 1; }));
    // A close block is counted even though this handler keeps its other responses.
    EXPECT_TRUE(WaitUntil([&] { return handler->With([&] { return handler->closes; }) == 1; }));
}

TEST_F(SessionTest, JobNameFromTheJobAndBusyStarts)
{
    auto* session = static_cast<CRipInputSession*>(Session());
    handler->Feed({{"y", 0, 0}});
    ASSERT_EQ(Request(handler.get(), stream.get(), 1), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return host.Count("data y") == 1; }));
    // The session runs one request at a time, and a direct start while it is busy answers
    // E_PENDING instead of waiting.
    EXPECT_EQ(session->Start(static_cast<IInputStreamHandler*>(handler.get()), stream.get()), E_PENDING);

    CPSValueTree tree("/JobName (Brochure)");
    // The name in the job's own parameters takes the place of the stream's name in the status; the
    // printer part stays the same.
    session->OnJobParameter("user", tree.GetRoot());
    OLECHAR* text = nullptr;
    ASSERT_EQ(session->GetStatusText(&text), S_OK);
    EXPECT_EQ(wide_to_ansi(text), "printer: Plate 1; status: busy; jobname: Brochure");
    CoTaskMemFree(text);

    // An abort drops the rest of the job's data.
    EXPECT_EQ(session->AbortJob(), S_OK);
    EXPECT_EQ(handler->With([&] { return handler->skips; }), 1);
    // The handler counts the skip without ending anything, so the request still needs its closing
    // block.
    handler->Feed({{"", 1, 1}});
    ASSERT_TRUE(WaitUntil([&] { return host.Count("end job") == 1 && channel->IsInputActive(); }));
}

TEST_F(SessionTest, SessionIdWrapsToOne)
{
    // The largest signed 32-bit number. The one after it must be 1, not 0 or a negative number.
    ShellRegSetDWord(nullptr, "SessionID", 2147483647u);
    // The number was read when the session was made, so a changed registry value needs a new
    // channel.
    channel->CloseAll();
    channel->Release();
    channel = new CERipChannel(&frame);
    channel->AddRef();
    StartChannel();
    stream = AddStream("Plate 1", handler);
    // Even a request with no job in it begins and ends with the host, which is enough to show its
    // number.
    Run({{"", 1, 1}});
    EXPECT_EQ(Calls().front(), "begin 1");
}

TEST_F(ChannelTest, NoInterpreterNoSession)
{
    // Takes the place of the fixture's host, so a start finds no interpreter. The host's
    // destructor clears this source as it would its own.
    CPSIHost::SetInstanceSource([]() -> CPSIHost* { return nullptr; }, [] {});
    CERipChannel* offline = new CERipChannel(&frame);
    offline->AddRef();
    EXPECT_EQ(offline->Start(frame.GetSessionParams()), E_FAIL);
    EXPECT_TRUE(frame.Logged("Rip input session: No interpreter found\r\n"));
    OLECHAR* text = nullptr;
    // Unlike a channel that was not started, one whose start failed has a text to give: "offline".
    ASSERT_EQ(offline->GetStatusText(&text), S_OK);
    EXPECT_EQ(wide_to_ansi(text), "status: offline");
    CoTaskMemFree(text);
    // Preset to 1 so that the 0 must come from the call, which answers S_FALSE because there is no
    // interpreter to abort a job on.
    uint8_t aborted = 1;
    EXPECT_EQ(offline->AbortJob(&aborted), S_FALSE);
    EXPECT_EQ(aborted, 0);
    // A failed start is closed like any other before the test gives up its reference; the
    // fixture's own channel is left to TearDown.
    offline->CloseAll();
    offline->Release();
}

}  // namespace
}  // namespace vq::shell::test
