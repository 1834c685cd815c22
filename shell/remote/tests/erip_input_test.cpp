// The job-input object and the configuration input channel over the real channel, RIP
// input session and block pools, with a fake interpreter host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/com_module.h"
#include "platform/registry.h"
#include "shell/base/registry_settings.h"
#include "shell/remote/config_input_channel.h"
#include "shell/remote/erip_channel.h"
#include "shell/remote/erip_input_obj.h"
#include "shell/remote/remote_slots.h"
#include "shell/remote/tests/job_input_fakes.h"

namespace vq::shell::test {
namespace {

using namespace vq::platform;

// Records the events it is told of.
class EventLog final : public ObjectBase<EventLog, IERipInputEvents> {
public:
    // The lock matters because events can arrive on the input reader's thread while the test polls
    // from its own; a session started behind another one is reported that way.
    HRESULT OnInputEvent(int32_t code, int32_t value) override
    {
        std::lock_guard lock(m_lock);
        events.emplace_back(code, value);
        return S_OK;
    }
    // Hands out a copy taken under the lock, so the caller can walk it or hold on to it while
    // further events arrive.
    std::vector<std::pair<int32_t, int32_t>> Events()
    {
        std::lock_guard lock(m_lock);
        return events;
    }
    // Counts on the copy from Events(). Do not take m_lock here as well: std::mutex is not
    // recursive, and Events() locks it itself.
    size_t Count(int32_t code)
    {
        size_t n = 0;
        for (const auto& e : Events())
            n += e.first == code;
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int32_t, int32_t>> events;
};

// The four-iterator form of std::equal also compares lengths, so a prefix does not match. The
// casts to unsigned char are needed because std::tolower is undefined for negative char values.
bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) ==
                                                  std::tolower(static_cast<unsigned char>(y)); });
}

// A sink in a process that is gone: every call finds the connection ended.
class GoneSink final : public ObjectBase<GoneSink, IERipInputEvents> {
public:
    HRESULT OnInputEvent(int32_t, int32_t) override { return RPC_E_DISCONNECTED; }
};

// An object that answers for another interface but not for the event one, so that Advise can be
// seen turning it down with S_FALSE rather than giving it a slot.
class NotASink final : public ObjectBase<NotASink, IStreamTemplate> {
public:
    HRESULT get_Form(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_DefaultParams(BSTR*) override { return E_NOTIMPL; }
};

// The handlers' timed waits: those of the test's own thread are recorded and answered
// by `fake`; the reader's wait slices are cut short so that an ending session is seen at once.
struct WaitScript {
    // Set in SetUp to the thread that runs the test body. Waits on other threads, such as the
    // reader's or a test's client threads, bypass `fake`.
    std::thread::id owner;
    // Keeps written blocks in the queue: the reader times out without touching the semaphore, so
    // the test can take a block itself through GetNextBlock.
    std::atomic<bool> starve{false};  // the reader's waits find nothing
    // With cut slices the reader would notice an ended session just by polling. Whole slices let a
    // test show that the reader was actually woken.
    std::atomic<bool> whole{false};   // the reader's waits last their whole slice
    // A reply is on its way: the next wait for it lasts its whole time, however slow the
    // reader is under load. Other waits for a reply are cut to 300 ms, since the test
    // expects silence there.
    std::atomic<bool> replyDue{false};
    // Filled only while `fake` is set, and only on the owner's thread, so it needs no lock.
    std::vector<uint32_t> asked;
    std::function<uint32_t(WaitableObject&, uint32_t)> fake;
};

// The real block pool, whose waits for a free block end at once: a response that finds no
// room (its client does not read) waits out its whole time-out, which a test need not sit
// through.
class PromptPool final : public ObjectBase<PromptPool, IMembufferManager> {
public:
    // All calls go straight to the real pool; GetBuffer is the one whose argument is altered.
    HRESULT GetProperties(MembufferProperties* properties) override { return m_pool->GetProperties(properties); }
    HRESULT SetProperties(const MembufferProperties* properties) override
    {
        return m_pool->SetProperties(properties);
    }
    HRESULT Commit() override { return m_pool->Commit(); }
    HRESULT Decommit() override { return m_pool->Decommit(); }
    HRESULT GetBuffer(uint32_t timeout, const IID& iid, void** block) override
    {
        // An infinite wait stays infinite; any finite one becomes 0, so a time-out of 100000 ms is
        // over at once when no block is free. A block that is free is still handed out as usual.
        return m_pool->GetBuffer(timeout == INFINITE_TIMEOUT ? timeout : 0, iid, block);
    }

private:
    ComPtr<CMembufferManager> m_pool = make_com<CMembufferManager>();
};
class PromptPoolFactory final : public ObjectBase<PromptPoolFactory, IClassFactory> {
public:
    // Builds a new wrapper, with a real pool of its own, for each request. The temporary reference
    // goes away at the end of the statement, which leaves the caller holding the one that
    // QueryInterface added.
    HRESULT CreateInstance(IUnknown*, const IID& iid, void** object) override
    {
        return make_com<PromptPool>()->QueryInterface(iid, object);
    }
    HRESULT LockServer(int32_t) override { return S_OK; }
};

// Runs the real channel against the fake frame and host. The tests reach the input through `obj`
// as a client would, or through `config` for configuration sessions; both compete for the one
// input that the channel's reader serves. Settings read in SetUp, such as promptPools and
// ioTimeout, have to be chosen in a derived fixture's constructor.
class ERipFixture : public JobInputFixture {
protected:
    void SetUp() override
    {
        JobInputFixture::SetUp();
        if (promptPools) {
            // The standard class object gives way to the factory before the channel is started, so
            // pools created from then on are PromptPools. m_cookie takes over the new registration
            // in place of the revoked one.
            co_revoke_class_object(m_cookie);
            ASSERT_EQ(co_register_class_object(CLSID_MembufferManager, make_com<PromptPoolFactory>().get(),
                                               CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie),
                      S_OK);
        }
        ::setenv("VQ_DATA_ROOT", (folder.path() / "data").c_str(), 1);
        // Several tests count on these sizes: a write of 3584 bytes reaches the host as three
        // blocks of 1024 and one of 512.
        frame.config["IOBufferSize"] = 1024;
        frame.config["IOMemorySize"] = 16 * 1024;
        frame.config["IOTimeout"] = ioTimeout;
        script.owner = std::this_thread::get_id();
        // The order of the cases matters. A fake on the test's thread comes first, then starve,
        // then whole, then a due reply; what is left of the 10000 ms waits is cut to 20 ms, and of
        // the reply waits to 300 ms. Waits of any other length run in full.
        SetBlockWait([this](WaitableObject& object, uint32_t ms) -> uint32_t {
            if (std::this_thread::get_id() == script.owner && script.fake) {
                script.asked.push_back(ms);
                return script.fake(object, ms);
            }
            if (ms == 10000 && script.starve) {
                // A short sleep keeps the starved reader from spinning, since its wait would
                // otherwise return immediately over and over.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return WAIT_TIMEOUT;
            }
            if (ms == 10000 && script.whole)
                return wait_for_single_object(object, ms);
            // The exchange uses the allowance up: the first reply wait runs its full time, and the
            // next one falls through to the 300 ms cut below.
            if (ms == kConfigReplySilenceMs && script.replyDue.exchange(false))
                return wait_for_single_object(object, ms);
            if (ms == 10000 || ms == kConfigReplySilenceMs)
                return wait_for_single_object(object, ms == 10000 ? 20 : 300);
            return wait_for_single_object(object, ms);
        });
        // The object and both factories must be in place before the channel starts, because the
        // channel obtains its handlers from them.
        obj = std::make_unique<ERipInputObj>();
        CERipChannel::SetERipHandlerFactory([this] { return ComPtr<IUnknown>(obj->GetHandler()); });
        CERipChannel::SetConfigHandlerFactory([this] {
            config = make_com<CConfigInputChannel>();
            return ComPtr<IUnknown>(static_cast<IInputStreamHandler*>(config.get()));
        });
        // Held as a raw pointer with a reference taken by hand, which TearDown releases. One test
        // replaces the channel halfway and has to keep this pairing.
        channel = new CERipChannel(&frame);
        channel->AddRef();
        ASSERT_EQ(channel->Start(frame.GetSessionParams()), S_OK);
        // Filled in by the factory above, so a null here means the channel did not ask for its
        // configuration handler.
        ASSERT_TRUE(config);
    }
    // Takes things down in dependency order: the configuration session ends first so that the
    // reader can become idle, then the channel closes, then the handlers go. The factories and the
    // wait hook capture this fixture, so they are cleared before it is destroyed.
    void TearDown() override
    {
        if (config)
            config->EndSession(configSession);
        ASSERT_TRUE(ReaderIdle());
        channel->CloseAll();
        channel->Release();
        CERipChannel::SetConfigHandlerFactory(nullptr);
        CERipChannel::SetERipHandlerFactory(nullptr);
        config.reset();
        obj.reset();
        SetBlockWait(nullptr);
        ::unsetenv("VQ_DATA_ROOT");
        JobInputFixture::TearDown();
    }

    // Every job begun has ended, and no request holds the input: a reader just started has
    // not begun its job yet.
    bool ReaderIdle()
    {
        return WaitUntil([&] { return channel->IsInputActive() && host.Count("begin ") == host.Count("end job"); });
    }
    // The interpreter's output to every handler; null ends it.
    void Output(const char* text)
    {
        // Runs on the caller's thread, so events raised by the output can be checked as soon as
        // this returns. A null text is passed with length 0 as the end of the output.
        for (CPSIExtHandler* h : host.Handlers())
            h->OnOutput(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
    }
    // Keeps the order of the calls while dropping the others, such as begin and abort. Searching
    // with rfind from position 0 tests the prefix alone, so "end of data" needs its own
    // comparison.
    std::vector<std::string> DataCalls()
    {
        std::vector<std::string> data;
        for (const std::string& c : host.Calls())
            if (c.rfind("data ", 0) == 0 || c == "end of data")
                data.push_back(c);
        return data;
    }
    int32_t Open()
    {
        int32_t id = 0;
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. On failure the caller carries on with whatever id was stored.
        EXPECT_EQ(obj->OpenSession(0, &id), S_OK);
        return id;
    }

    // The block pools' waits for a free block end at once.
    bool promptPools = false;
    // In milliseconds, and copied into the frame's settings by SetUp; changing it in a test body
    // has no effect on the running channel.
    uint32_t ioTimeout = 100000;
    FakeJobHost host;
    FakeFrame frame;
    WaitScript script;
    // Owned here and not by reference count: clients dropping their last reference leave it alive
    // until TearDown.
    std::unique_ptr<ERipInputObj> obj;
    ComPtr<CConfigInputChannel> config;
    // Stays 0 in tests without a configuration session. A test that starts one stores its id here
    // so that TearDown can end it even after a failed assertion.
    int32_t configSession = 0;
    CERipChannel* channel = nullptr;
};

// ---- the job-input object

TEST_F(ERipFixture, FacesOfTheObjectAndItsTearOff)
{
    // Both interface ids must lead to the same pointer, and going through the handler and back
    // must arrive at that pointer too. A tear-off that broke this would make one object look like
    // two to its clients.
    IUnknown* unknown = obj->GetUnknown();
    ComPtr<IERipInput> first, second;
    ASSERT_EQ(unknown->QueryInterface(IERipInput::iid, first.put_void()), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IERipInput::iid_alt, second.put_void()), S_OK);
    EXPECT_EQ(first.get(), second.get());

    ComPtr<IInputStreamHandler> handler;
    ASSERT_EQ(unknown->QueryInterface(IInputStreamHandler::iid, handler.put_void()), S_OK);
    EXPECT_EQ(handler.get(), obj->GetHandler());
    ComPtr<IERipInput> back;
    ASSERT_EQ(handler->QueryInterface(IERipInput::iid, back.put_void()), S_OK);
    EXPECT_EQ(back.get(), first.get());
    EXPECT_EQ(handler->Reserved3(), E_NOTIMPL);

    ComPtr<IPersistMemory> memory;
    ASSERT_EQ(unknown->QueryInterface(IPersistMemory::iid, memory.put_void()), S_OK);
    EXPECT_EQ(memory->IsDirty(), S_FALSE);
    EXPECT_EQ(memory->InitNew(), S_OK);
    EXPECT_EQ(memory->Load("x", 1), E_NOTIMPL);
    // Preset to 7 so that the zero expected below shows the call really wrote its result.
    uint64_t size = 7;
    EXPECT_EQ(memory->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size, 0u);
    ComPtr<IPersistStreamInit> init;
    EXPECT_EQ(unknown->QueryInterface(IPersistStreamInit::iid, init.put_void()), S_OK);

    ComPtr<IStreamTemplate> stencil;
    ASSERT_EQ(unknown->QueryInterface(IStreamTemplate::iid, stencil.put_void()), S_OK);
    OLECHAR junk[] = u"x";
    // Points at a plain array so that the null expected below proves the call overwrote it. It is
    // not an allocated BSTR and must not be passed to SysFreeString.
    BSTR form = junk;
    EXPECT_EQ(stencil->get_Form(&form), S_OK);
    EXPECT_EQ(form, nullptr);

    // Sinks may connect at the connection point; they are never called.
    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(unknown->QueryInterface(IConnectionPointContainer::iid, container.put_void()), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IERipInputEvents::iid, point.put()), S_OK);
    ComPtr<EventLog> silent = make_com<EventLog>();
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IERipInputEvents*>(silent.get()), &cookie), S_OK);
    // One session opened and closed would give a sink registered through obj->Advise its closing
    // event; the sink at the connection point gets nothing.
    const int32_t id = Open();
    EXPECT_EQ(obj->CloseSession(id), S_OK);
    EXPECT_TRUE(silent->Events().empty());
    point->Unadvise(cookie);

    uint32_t count = 0;
    EXPECT_EQ(first->GetTypeInfoCount(&count), S_OK);
    // One type description is announced although loading it fails, as no type library is
    // registered here. The two answers are independent.
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    EXPECT_EQ(first->GetTypeInfo(0, 0, &info), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(first->GetIDsOfNames(IID{}, nullptr, 0, 0, nullptr), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(first->Reserved8(1, 2), E_NOTIMPL);
}

TEST_F(ERipFixture, SessionsAreNumberedAndOneIsOpenAtATime)
{
    ComPtr<EventLog> sink = make_com<EventLog>();
    // Preset to 99 so that cookie 0, the first slot, can be told from a value left untouched.
    uint32_t cookie = 99;
    ASSERT_EQ(obj->Advise(static_cast<IERipInputEvents*>(sink.get()), &cookie), S_OK);
    EXPECT_EQ(cookie, 0u);

    const int32_t first = Open();
    EXPECT_EQ(first, 1);
    int32_t again = 0;
    EXPECT_EQ(obj->OpenSession(0, &again), E_FAIL);
    EXPECT_EQ(again, -1);
    // Another session's id neither writes nor reads.
    EXPECT_EQ(obj->WriteData(first + 1, 3, reinterpret_cast<const uint8_t*>("abc")), E_FAIL);
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    int32_t end = 0;
    // Reading under a foreign id has its own error code, whereas writing and stopping under one
    // give plain E_FAIL.
    EXPECT_EQ(obj->ReadResponse(first + 1, &length, buffer, &end), E_RIPINPUT_NOSESSION);
    EXPECT_EQ(obj->StopSession(first + 1), E_FAIL);

    EXPECT_EQ(obj->StopSession(first), S_OK);
    // Counted without waiting: the abort has reached the host by the time StopSession returns.
    EXPECT_EQ(host.Count("abort"), 1u);
    EXPECT_EQ(obj->CloseSession(first), S_OK);
    EXPECT_EQ(sink->Count(kEventSessionClosed), 1u);
    // A second close is harmless and answers S_FALSE, but the id is spent: the write that follows
    // is refused.
    EXPECT_EQ(obj->CloseSession(first), S_FALSE);
    EXPECT_EQ(obj->WriteData(first, 3, reinterpret_cast<const uint8_t*>("abc")), E_FAIL);

    // Numbers are not reused, so a client still holding id 1 cannot reach session 2 by accident.
    EXPECT_EQ(Open(), first + 1);
    EXPECT_EQ(obj->CloseSession(first + 1), S_OK);
    // Both sessions ran a job, and both jobs ended, although no byte was written to either.
    EXPECT_TRUE(WaitUntil([&] { return host.Count("end job") == 2; }));
    EXPECT_EQ(host.Count("data "), 0u);
}

TEST_F(ERipFixture, WritesAreCutIntoBlocksAndEndWithAnEmptyEndBlock)
{
    const int32_t id = Open();
    std::string job(3 * 1024 + 512, 'j');
    // The alphabet does not divide the block size, so the blocks start with different letters:
    // offsets 0, 1024, 2048 and 3072 give a, k, u and e. A swapped or repeated block would
    // therefore show.
    for (size_t i = 0; i < job.size(); ++i)
        job[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(obj->WriteData(id, static_cast<uint32_t>(job.size()), reinterpret_cast<const uint8_t*>(job.data())),
              S_OK);
    ASSERT_EQ(obj->EndOfData(id), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return host.Count("end of data") == 1; }));
    const std::vector<std::string> expected = {"data " + job.substr(0, 1024), "data " + job.substr(1024, 1024),
                                               "data " + job.substr(2048, 1024), "data " + job.substr(3072),
                                               "end of data"};
    EXPECT_EQ(DataCalls(), expected);
    // The four blocks belong to one job, so the interpreter is set up once and not again for each
    // block.
    EXPECT_EQ(host.Count("init "), 1u);
    EXPECT_EQ(obj->CloseSession(id), S_OK);
}

TEST_F(ERipFixture, ResponsesAreReadInPiecesUpToTheEnd)
{
    ComPtr<EventLog> sink = make_com<EventLog>();
    uint32_t cookie = 0;
    obj->Advise(static_cast<IERipInputEvents*>(sink.get()), &cookie);
    const int32_t id = Open();
    Output("0123456789");
    Output(nullptr);
    EXPECT_EQ(sink->Count(kEventResponse), 2u);

    struct Step {
        uint32_t length;
        std::string bytes;
        int32_t end;
        HRESULT result;
    };
    // The length passed in includes room for a closing zero byte, so 5 yields four characters:
    // "0123", then "4567", then "89". The last of these also consumes the end block and reports
    // the end with it, which is why the fifth read finds nothing and reports no end.
    const Step steps[] = {
        {1, "", 0, E_FAIL},  // room for the zero byte only
        {5, "0123", 0, S_OK},
        {5, "4567", 0, S_OK},
        {5, "89", 1, S_OK},  // the empty end block follows
        {5, "", 0, E_FAIL},
    };
    for (const Step& s : steps) {
        char buffer[8];
        // The filler makes the closing zero visible; a buffer cleared beforehand would pass even
        // if no zero were written. `end` starts at -1 for the same reason.
        std::memset(buffer, '#', sizeof buffer);
        uint32_t length = s.length;
        int32_t end = -1;
        EXPECT_EQ(obj->ReadResponse(id, &length, reinterpret_cast<uint8_t*>(buffer), &end), s.result) << s.bytes;
        EXPECT_EQ(std::string(buffer, length), s.bytes);
        EXPECT_EQ(buffer[length], 0) << "terminated";
        EXPECT_EQ(end, s.end) << s.bytes;
    }
    // An empty end block alone: nothing, and the end.
    Output(nullptr);
    char buffer[4] = {'#', '#', '#', '#'};
    uint32_t length = 4;
    int32_t end = 0;
    EXPECT_EQ(obj->ReadResponse(id, &length, reinterpret_cast<uint8_t*>(buffer), &end), E_FAIL);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(end, 1);
    // No room at all: not even the zero byte is written.
    Output("x");
    length = 0;
    // The read before put its zero byte into buffer[0], so buffer[1] still holds the filler and
    // would reveal a write.
    EXPECT_EQ(obj->ReadResponse(id, &length, reinterpret_cast<uint8_t*>(buffer + 1), &end), E_FAIL);
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(obj->CloseSession(id), S_OK);
}

// A line whose sayer waits for its client: the tell is done once the client's reads have
// taken every response put before it (in this process the answer is the client's as the
// read returns), marked first; responses discarded drop their tells uncalled.
TEST_F(ERipFixture, ATellIsDoneOnceTheClientHasReadTheLinesBeforeIt)
{
    // Records the order of the two calls, since a count could not show that Sending precedes
    // Delivered.
    struct RecordingTell final : COutputTell {
        void Sending() override { seen.push_back("sending"); }
        void Delivered() override { seen.push_back("delivered"); }
        std::vector<std::string> seen;
    };
    // The call stands to the left of the || so that each handler gets the line; the other way
    // round, the first to take the tell would keep the rest from seeing it.
    auto say = [&](const std::string& line, const std::shared_ptr<COutputTell>& t) {
        bool taken = false;
        for (CPSIExtHandler* h : host.Handlers())
            taken = h->OnOutputTell(line.data(), static_cast<uint32_t>(line.size()), t) || taken;
        return taken;
    };
    auto read = [&](int32_t id, uint32_t room) {
        char buffer[64];
        uint32_t length = room;
        int32_t end = 0;
        obj->ReadResponse(id, &length, reinterpret_cast<uint8_t*>(buffer), &end);
        return std::string(buffer, length);
    };
    const int32_t id = Open();
    const auto told = std::make_shared<RecordingTell>();
    ASSERT_TRUE(say("%%[ Stored: 1. a(Gray) ]%%\n", told));
    Output("more");
    // Room for 9 gives 8 of the line's 27 bytes. The remaining 19 are still unread, so the tell
    // has to wait; the next read takes them together with "more".
    EXPECT_EQ(read(id, 9), "%%[ Stor");
    EXPECT_TRUE(told->seen.empty());
    EXPECT_EQ(read(id, 64), "ed: 1. a(Gray) ]%%\nmore");
    EXPECT_EQ(told->seen, (std::vector<std::string>{"sending", "delivered"}));

    const auto dropped = std::make_shared<RecordingTell>();
    ASSERT_TRUE(say("%%[ Stored: 2. b(Gray) ]%%\n", dropped));
    obj->DiscardResponses();
    EXPECT_TRUE(dropped->seen.empty());
    // A count of 1 means the test holds the last reference: discarding the responses has let go of
    // the tell as well as the bytes.
    EXPECT_EQ(dropped.use_count(), 1);
    EXPECT_EQ(obj->CloseSession(id), S_OK);
    // No session: no client to tell.
    EXPECT_FALSE(obj->TellWhenRead(std::make_shared<RecordingTell>(), 0));
}

// A client that does not read: once the responses fill their blocks, a line waits for room
// until the time-out (here at once) and is lost. Its tell is dropped uncalled, however many bytes of later
// output the client reads once it reads again: the line was never among them.
class ERipUnreadFixture : public ERipFixture {
protected:
    // Set in the constructor because SetUp, which runs after it, decides by this flag which pool
    // to register.
    ERipUnreadFixture() { promptPools = true; }
};

TEST_F(ERipUnreadFixture, ALineLostForWantOfRoomIsNeverTold)
{
    struct RecordingTell final : COutputTell {
        void Sending() override { seen.push_back("sending"); }
        void Delivered() override { seen.push_back("delivered"); }
        std::vector<std::string> seen;
    };
    // Ignores what the handlers return, since this test judges by what the tells have seen and by
    // who still holds them.
    auto say = [&](const std::string& line, const std::shared_ptr<COutputTell>& t) {
        for (CPSIExtHandler* h : host.Handlers())
            h->OnOutputTell(line.data(), static_cast<uint32_t>(line.size()), t);
    };
    // Gathers pieces until a read is refused, which happens once nothing is left to read. An open
    // session with an empty answer therefore ends the loop rather than blocking it.
    auto readAll = [&](int32_t id) {
        std::string text;
        for (;;) {
            char buffer[256];
            uint32_t length = sizeof buffer;
            int32_t end = 0;
            if (obj->ReadResponse(id, &length, reinterpret_cast<uint8_t*>(buffer), &end) != S_OK)
                return text;
            text.append(buffer, length);
        }
    };
    const int32_t id = Open();
    const auto told = std::make_shared<RecordingTell>();
    // This line and the next output fill the answer's two blocks. The third line then finds no
    // free block, and PromptPool turns its wait into an immediate failure.
    say("%%[ Stored: 1. a(Gray) ]%%\n", told);
    Output("%%[ the second block ]%%\n");
    const auto lost = std::make_shared<RecordingTell>();
    say("%%[ Stored: 2. b(Gray) ]%%\n", lost);

    EXPECT_EQ(readAll(id), "%%[ Stored: 1. a(Gray) ]%%\n%%[ the second block ]%%\n");
    EXPECT_EQ(told->seen, (std::vector<std::string>{"sending", "delivered"}));
    // At 57 bytes this is longer than the 27 of the lost line. Had the lost line's tell been kept
    // at its byte position, reading this output would have passed that point and fired it.
    Output("%%[ later output, longer than the line that was lost ]%%\n");
    EXPECT_EQ(readAll(id), "%%[ later output, longer than the line that was lost ]%%\n");
    EXPECT_TRUE(lost->seen.empty());
    EXPECT_EQ(lost.use_count(), 1);
    EXPECT_EQ(obj->CloseSession(id), S_OK);
}

// A client's session closed while its job prints and the answer's two blocks are taken,
// unread, with an input time-out of ten minutes: the job prints on (as it reads its data,
// and as it aborts, on the closing thread itself) into an answer nobody will read.
class ERipClosedAnswerFixture : public ERipFixture {
protected:
    // Ten minutes in milliseconds, far beyond what the test waits for. An output that waits for
    // room after the close therefore shows up as a failure and not just as a delay.
    ERipClosedAnswerFixture() { ioTimeout = 600000; }
};

TEST_F(ERipClosedAnswerFixture, AClosedSessionsJobNeverWaitsForRoomAndTheInputIsFreeAtOnce)
{
    const int32_t id = Open();
    Output("%%[ one ]%%\n");
    Output("%%[ two ]%%\n");
    // The job's reader prints as it reads the job's data and waits for room.
    host.echo = "%%[ page ]%%\n";
    // Printed by the host when the job is aborted, which happens inside CloseSession on the
    // closing thread. If that output waited for room, the close itself would hang.
    host.abortEcho = "%%[ Stored: 1. a(Gray) ]%%\n";
    struct RecordingTell final : COutputTell {
        void Sending() override { ++seen; }
        void Delivered() override { ++seen; }
        std::atomic<int> seen{0};
    };
    const auto told = std::make_shared<RecordingTell>();
    host.abortTell = told;
    ASSERT_EQ(obj->WriteData(id, 3, reinterpret_cast<const uint8_t*>("job")), S_OK);
    // The close must come after the reader has handed the data to the host, so that the echo is
    // already being printed into a full answer.
    ASSERT_TRUE(WaitUntil([&] { return host.Count("data job") == 1; }));

    std::atomic<bool> closed{false};
    std::atomic<int> put{0};
    // The close runs on its own thread, so that the test can time it and free the blocks if it
    // hangs.
    std::thread client([&] {
        EXPECT_EQ(obj->CloseSession(id), S_OK);
        closed = true;
    });
    // Prints four more pieces once the session is closed, more than the two blocks could hold. Its
    // limit of 15 minutes exceeds the ten-minute time-out, so in a failing run it still outlasts a
    // close that waits that long.
    std::thread printing([&] {
        WaitUntil([&] { return closed.load(); }, std::chrono::minutes(15));
        for (const char* piece : {"%%[ three ]%%\n", "%%[ four ]%%\n", "%%[ five ]%%\n", "%%[ six ]%%\n"}) {
            Output(piece);
            ++put;
        }
    });
    // The state is captured here, before the loop below frees any blocks, so that a failure
    // message tells how far things got on their own.
    const bool inTime = WaitUntil([&] { return closed.load() && put.load() == 4; });
    const int putInTime = put.load();
    const bool closedInTime = closed.load();
    // Let every wait go, so that the threads end also when the output waits for room.
    if (!inTime)
        WaitUntil(
            [&] {
                // Discarding frees the blocks and lets a stuck output go on. It is repeated
                // because the freed blocks may fill up again.
                obj->DiscardResponses();
                return closed.load() && put.load() == 4;
            },
            std::chrono::minutes(15));
    client.join();
    printing.join();
    EXPECT_TRUE(inTime) << (closedInTime ? "closed" : "not closed") << ", " << putInTime
                        << " of 4 pieces put within 10 s of the close";

    // The input serves the next client: its job runs and its answer is its own alone.
    const bool freed = ReaderIdle();
    if (!freed)
        WaitUntil(
            [&] {
                obj->DiscardResponses();
                return ReaderIdle();
            },
            std::chrono::minutes(15));
    EXPECT_TRUE(freed) << "the input still held 10 s after the close";
    // The echoes are cleared before the next client opens; otherwise its answer would mix with
    // text the host prints by itself.
    host.echo.clear();
    host.abortEcho.clear();
    // The host holds a reference of its own, which has to go before the count of 1 is checked
    // below.
    host.abortTell.reset();
    // Its client reads no more: the line's tell is dropped uncalled, not kept for the next.
    EXPECT_EQ(told->seen.load(), 0);
    EXPECT_EQ(told.use_count(), 1);
    const int32_t next = Open();
    ASSERT_EQ(next, id + 1);
    ASSERT_EQ(obj->WriteData(next, 4, reinterpret_cast<const uint8_t*>("next")), S_OK);
    ASSERT_EQ(obj->EndOfData(next), S_OK);
    // The second end of data is this job's. The first came from the closed session, whose client
    // had not called EndOfData.
    ASSERT_TRUE(WaitUntil([&] { return host.Count("end of data") == 2; }));
    Output("%%[ next ]%%\n");
    char buffer[256];
    uint32_t length = sizeof buffer;
    int32_t end = 0;
    EXPECT_EQ(obj->ReadResponse(next, &length, reinterpret_cast<uint8_t*>(buffer), &end), S_OK);
    EXPECT_EQ(std::string(buffer, length), "%%[ next ]%%\n");
    EXPECT_EQ(host.Count("data next"), 1u);
    EXPECT_EQ(obj->CloseSession(next), S_OK);
}

TEST_F(ERipFixture, NextBlockWaitsInTenSecondSlices)
{
    const int32_t id = Open();
    // Times out without waiting, so the test can read off which waits were asked for without
    // spending the time.
    script.fake = [](WaitableObject&, uint32_t) { return WAIT_TIMEOUT; };
    struct Case {
        uint32_t timeout;
        std::vector<uint32_t> waits;
    };
    // Time-outs are served in whole slices of 10000 ms: 25000 gives two, and the remaining 5000 is
    // not waited for. A time-out below one slice therefore asks for no wait at all.
    const Case cases[] = {{25000, {10000, 10000}}, {5000, {}}, {0, {}}};
    for (const Case& c : cases) {
        script.asked.clear();
        void* block = nullptr;
        EXPECT_EQ(obj->GetNextBlock(c.timeout, IMembuffer::iid, &block), E_RIPINPUT_TIMEOUT) << c.timeout;
        EXPECT_EQ(script.asked, c.waits) << c.timeout;
    }
    // The client closes during a wait: that wait ends the call.
    script.asked.clear();
    // Closes from inside the wait, the one moment when the call is sure to be under way. The
    // result must then be that the session is gone, not that time ran out, and no second slice may
    // follow.
    script.fake = [&](WaitableObject&, uint32_t) {
        obj->CloseSession(id);
        return WAIT_TIMEOUT;
    };
    void* block = nullptr;
    EXPECT_EQ(obj->GetNextBlock(25000, IMembuffer::iid, &block), E_RIPINPUT_NOSESSION);
    EXPECT_EQ(script.asked, std::vector<uint32_t>{10000});
    // The fake captures the local `id` by reference and would also answer the waits in TearDown,
    // so it must be removed before the test returns.
    script.fake = nullptr;
}

TEST_F(ERipFixture, ABlockTakenAsTheSessionEndsNeverReachesTheNext)
{
    const int32_t id = Open();
    // Set before the write; otherwise the reader would take the block first and GetNextBlock would
    // have nothing to race for.
    script.starve = true;
    ASSERT_EQ(obj->WriteData(id, 5, reinterpret_cast<const uint8_t*>("stale")), S_OK);
    // The wait takes the block's count just as the client closes.
    script.fake = [&](WaitableObject& counter, uint32_t) {
        // A zero wait takes the semaphore's count if there is one. The wait thus succeeds, but the
        // session is closed by the time GetNextBlock looks again, so it must not hand out the
        // block.
        const uint32_t result = wait_for_single_object(counter, 0);
        obj->CloseSession(id);
        return result;
    };
    void* block = nullptr;
    EXPECT_EQ(obj->GetNextBlock(25000, IMembuffer::iid, &block), E_RIPINPUT_NOSESSION);
    EXPECT_EQ(block, nullptr);
    script.fake = nullptr;
    script.starve = false;
    ASSERT_TRUE(ReaderIdle());

    const int32_t next = Open();
    ASSERT_EQ(obj->WriteData(next, 5, reinterpret_cast<const uint8_t*>("fresh")), S_OK);
    ASSERT_EQ(obj->EndOfData(next), S_OK);
    // The first session closed with no job begun: the fresh job's is the only end.
    ASSERT_TRUE(WaitUntil([&] { return host.Count("end of data") >= 1; }));
    // The wait above accepts one or more, and the exact number is checked here, so a surplus end
    // is reported as a count and not as a time-out.
    EXPECT_EQ(host.Count("end of data"), 1u);
    EXPECT_EQ(host.Count("data stale"), 0u);
    EXPECT_EQ(host.Count("data fresh"), 1u);
    EXPECT_EQ(obj->CloseSession(next), S_OK);
}

TEST_F(ERipFixture, AHundredSinksAndNoMore)
{
    std::vector<ComPtr<EventLog>> sinks;
    for (uint32_t i = 0; i < kMaxEventSinks; ++i) {
        sinks.push_back(make_com<EventLog>());
        uint32_t cookie = 1000;
        ASSERT_EQ(obj->Advise(static_cast<IERipInputEvents*>(sinks.back().get()), &cookie), S_OK);
        // The cookie is the index of the slot, handed out from 0 upwards.
        EXPECT_EQ(cookie, i);
    }
    ComPtr<EventLog> extra = make_com<EventLog>();
    uint32_t cookie = 1000;
    EXPECT_EQ(obj->Advise(static_cast<IERipInputEvents*>(extra.get()), &cookie), E_OUTOFMEMORY);
    ComPtr<NotASink> stranger = make_com<NotASink>();
    EXPECT_EQ(obj->Advise(static_cast<IStreamTemplate*>(stranger.get()), &cookie), S_FALSE);

    EXPECT_EQ(obj->Unadvise(0), S_OK);
    EXPECT_EQ(obj->Unadvise(0), S_OK);  // already empty
    // 100 is the first index past the last slot, and the other is the largest value a cookie can
    // have. Both are accepted without effect.
    for (uint32_t outside : {100u, 0xFFFFFFFFu})
        EXPECT_EQ(obj->Unadvise(outside), S_OK);
    // The freed slot is given out again, with the same cookie. Below, the sink that used to hold
    // it hears nothing of the close, while its successor does.
    ASSERT_EQ(obj->Advise(static_cast<IERipInputEvents*>(extra.get()), &cookie), S_OK);
    EXPECT_EQ(cookie, 0u);

    const int32_t id = Open();
    EXPECT_EQ(obj->CloseSession(id), S_OK);
    EXPECT_EQ(sinks[0]->Count(kEventSessionClosed), 0u);
    EXPECT_EQ(sinks[99]->Count(kEventSessionClosed), 1u);
    EXPECT_EQ(extra->Count(kEventSessionClosed), 1u);
}

TEST_F(ERipFixture, SinksWhosePeerIsGoneFreeTheirSlots)
{
    std::vector<ComPtr<IERipInputEvents>> sinks;
    for (uint32_t i = 0; i < kMaxEventSinks; ++i) {
        // The odd slots get sinks that fail, the even ones sinks that record, so the freed slots
        // lie scattered between occupied ones.
        if (i % 2)
            sinks.push_back(ComPtr<IERipInputEvents>(make_com<GoneSink>().get()));
        else
            sinks.push_back(ComPtr<IERipInputEvents>(make_com<EventLog>().get()));
        uint32_t cookie = 0;
        ASSERT_EQ(obj->Advise(sinks.back().get(), &cookie), S_OK);
    }
    ComPtr<EventLog> late = make_com<EventLog>();
    uint32_t cookie = 1000;
    ASSERT_EQ(obj->Advise(static_cast<IERipInputEvents*>(late.get()), &cookie), E_OUTOFMEMORY);

    // The first event that fails to reach them frees their slots; the others stay.
    EXPECT_EQ(obj->CloseSession(Open()), S_OK);
    // The lowest free slot is taken first, so the cookies run 1, 3, 5 up to 99. The same sink may
    // be registered repeatedly and takes a slot each time.
    for (uint32_t i = 0; i < kMaxEventSinks / 2; ++i) {
        ASSERT_EQ(obj->Advise(static_cast<IERipInputEvents*>(late.get()), &cookie), S_OK);
        EXPECT_EQ(cookie, 2 * i + 1);
    }
    EXPECT_EQ(obj->Advise(static_cast<IERipInputEvents*>(late.get()), &cookie), E_OUTOFMEMORY);
    // Slot 0 is even, so it holds an EventLog and the cast is valid; for an odd index it would not
    // be.
    EXPECT_EQ(static_cast<EventLog*>(sinks[0].get())->Count(kEventSessionClosed), 1u);
}

TEST_F(ERipFixture, OpeningWhileTheInputIsBusyIsRefusedAtOnce)
{
    // A configuration session holds the input: one client waits for it, every other is refused.
    ASSERT_TRUE(config->StartSession(0, &configSession));
    // `done` is set last, after the result and the id. A test that sees it true may then read
    // both, although they are not atomic themselves.
    struct Client {
        std::atomic<bool> done{false};
        HRESULT hr = S_OK;
        int32_t id = 0;
    };
    Client opens[2];
    std::vector<std::thread> clients;
    for (Client& open : opens)
        clients.emplace_back([&] {
            open.hr = obj->OpenSession(0, &open.id);
            open.done = true;
        });
    ASSERT_TRUE(WaitUntil([&] { return opens[0].done || opens[1].done; }));
    // Which of the two threads comes second is left to the scheduler, so the roles are assigned by
    // who has finished.
    Client& refused = opens[0].done ? opens[0] : opens[1];
    Client& waiting = opens[0].done ? opens[1] : opens[0];
    EXPECT_EQ(refused.hr, E_FAIL);
    EXPECT_EQ(refused.id, -1);
    EXPECT_FALSE(waiting.done);
    int32_t id = 0;
    ComPtr<EventLog> sink = make_com<EventLog>();
    EXPECT_EQ(obj->OpenSessionAsync(0, IERipInputEvents::iid, static_cast<IERipInputEvents*>(sink.get()), &id), E_FAIL);
    EXPECT_EQ(id, -1);

    // Ending the configuration session frees the input, and the waiting open goes through.
    config->EndSession(configSession);
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(waiting.hr, S_OK);
    // The refused opens used up no number: three requests were made beside the configuration
    // session, yet this one is 1 and the next 2.
    EXPECT_EQ(waiting.id, 1);
    EXPECT_EQ(obj->WriteData(waiting.id, 3, reinterpret_cast<const uint8_t*>("job")), S_OK);
    EXPECT_EQ(obj->EndOfData(waiting.id), S_OK);
    EXPECT_EQ(obj->CloseSession(waiting.id), S_OK);
    EXPECT_EQ(Open(), 2);
    EXPECT_EQ(obj->CloseSession(2), S_OK);
}

TEST_F(ERipFixture, TheShellsCloseEndsAWaitForTheInputAndRefusesEveryOpenSayingWhy)
{
    // A configuration session holds the input and a client waits for it.
    ASSERT_TRUE(config->StartSession(0, &configSession));
    struct Client {
        std::atomic<bool> done{false};
        HRESULT hr = S_OK;
        int32_t id = 0;
        std::optional<ErrorInfo> info;
    };
    Client opens[2];
    std::vector<std::thread> clients;
    for (Client& open : opens)
        clients.emplace_back([&] {
            open.hr = obj->OpenSession(0, &open.id);
            // Taken on the client's own thread, because COM error information belongs to the
            // thread on which the call failed.
            open.info = take_error_info();
            open.done = true;
        });
    ASSERT_TRUE(WaitUntil([&] { return opens[0].done || opens[1].done; }));
    Client& waiting = opens[0].done ? opens[1] : opens[0];
    EXPECT_FALSE(waiting.done);

    // What the channel does when the shell ends: the wait ends well within its 10 s, and the
    // client learns why.
    obj->SetShellClosing(true);
    // The closing flag is set before the detach, so that the client woken by it already finds the
    // reason to report.
    obj->GetHandler()->Detach(0);
    EXPECT_TRUE(WaitUntil([&] { return waiting.done.load(); }, std::chrono::seconds(5)));
    for (std::thread& client : clients)
        client.join();
    // ASSERT_TRUE returns from this lambda alone. That is enough to guard the access to `info`
    // below it, and the test carries on with its other checks.
    auto expectClosing = [](HRESULT hr, int32_t id, const std::optional<ErrorInfo>& info) {
        EXPECT_EQ(hr, E_RIPINPUT_NOSESSION);
        EXPECT_EQ(id, -1);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->description, "no session: the shell is closing");
    };
    expectClosing(waiting.hr, waiting.id, waiting.info);

    // A client asking afterwards, either way, is not left to ask again as for a busy input.
    int32_t id = 0;
    HRESULT hr = obj->OpenSession(0, &id);
    // The result is stored first and the error information fetched afterwards. With both calls
    // written as arguments, their order would be unspecified.
    expectClosing(hr, id, take_error_info());
    ComPtr<EventLog> sink = make_com<EventLog>();
    hr = obj->OpenSessionAsync(0, IERipInputEvents::iid, static_cast<IERipInputEvents*>(sink.get()), &id);
    expectClosing(hr, id, take_error_info());
}

TEST_F(ERipFixture, AnOpenWaitingTooLongIsRefusedAndLeavesTheInputFree)
{
    // The input stays taken past the open's bound: the client is refused, its request gone.
    ASSERT_TRUE(config->StartSession(0, &configSession));
    ASSERT_TRUE(config->IsSessionStarted(configSession));
    int32_t id = 0;
    const auto start = std::chrono::steady_clock::now();
    // This open runs on the test's thread while nothing ends the configuration session, so it has
    // to come back by its own time limit.
    EXPECT_EQ(obj->OpenSession(0, &id), E_FAIL);
    EXPECT_EQ(id, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // The abandoned request had been given number 1. Its id must not work as a session, even
    // though the client might have guessed it.
    EXPECT_EQ(obj->WriteData(1, 3, reinterpret_cast<const uint8_t*>("job")), E_FAIL);

    // No job is begun for the client that gave up, and the next one is served.
    const size_t begun = host.Count("begin ");
    config->EndSession(configSession);
    ASSERT_TRUE(ReaderIdle());
    // The reader has been idle since the input became free, so a job for the abandoned request
    // would have been counted by now.
    EXPECT_EQ(host.Count("begin "), begun);
    id = Open();
    // A request that waited and gave up has used its number, unlike one refused at once, so the
    // next session is 2.
    EXPECT_EQ(id, 2);
    EXPECT_EQ(obj->WriteData(id, 3, reinterpret_cast<const uint8_t*>("job")), S_OK);
    EXPECT_EQ(obj->EndOfData(id), S_OK);
    EXPECT_EQ(obj->CloseSession(id), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return host.Count("end job") == begun + 1; }));
}

// The reader's slice lasts 10 s but the job has to end within 5 s, so noticing the close at the
// end of a slice would be too late. The begin is awaited first, so that the close meets a running
// job.
TEST_F(ERipFixture, ClosingWakesTheReaderWaitingForData)
{
    script.whole = true;  // one wait slice outlasts the check below
    const int32_t id = Open();
    ASSERT_TRUE(WaitUntil([&] { return host.Count("begin ") == 1; }));
    EXPECT_EQ(obj->CloseSession(id), S_OK);
    EXPECT_TRUE(WaitUntil([&] { return host.Count("end job") == 1; }, std::chrono::seconds(5)));
    script.whole = false;
}

TEST_F(ERipFixture, ClosingTheStreamEndsTheSessionWaitingForData)
{
    script.whole = true;
    const int32_t id = Open();
    ASSERT_TRUE(WaitUntil([&] { return host.Count("begin ") == 1; }));
    // Another session's calls fail without a reason of the close.
    take_error_info();
    // The call before this one emptied the thread's error information, so the check below speaks
    // for this write alone.
    EXPECT_EQ(obj->WriteData(id + 1, 3, reinterpret_cast<const uint8_t*>("abc")), E_FAIL);
    EXPECT_FALSE(take_error_info());
    // What the channel does when the shell ends.
    obj->GetHandler()->Detach(0);
    EXPECT_TRUE(WaitUntil([&] { return host.Count("end job") == 1; }, std::chrono::seconds(5)));
    script.whole = false;
    // The client of the cut session learns why each of its calls fails, as the log says it.
    uint8_t buffer[8];
    uint32_t length = sizeof buffer;
    int32_t end = 0;
    // Held as functions so that each call runs inside the loop, right before its own error
    // information is taken; a reason left over from one call cannot then pass for the next one's.
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"WriteData", [&] { return obj->WriteData(id, 3, reinterpret_cast<const uint8_t*>("abc")); }},
        {"EndOfData", [&] { return obj->EndOfData(id); }},
        {"ReadResponse", [&] { return obj->ReadResponse(id, &length, buffer, &end); }},
        {"StopSession", [&] { return obj->StopSession(id); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(failed(call()));
        const std::optional<ErrorInfo> info = take_error_info();
        ASSERT_TRUE(info);
        // Only the part that names the cause is compared, and the full text is shown on failure.
        EXPECT_NE(info->description.find("shell closing"), std::string::npos) << info->description;
    }
}

TEST_F(ERipFixture, InputEndedIsReportedOncePerSession)
{
    ComPtr<EventLog> sink = make_com<EventLog>();
    uint32_t cookie = 0;
    obj->Advise(static_cast<IERipInputEvents*>(sink.get()), &cookie);
    // The second round shows that the next session reports its end of input again: the count is 1
    // after the first and 2 after the second.
    for (int session = 1; session <= 2; ++session) {
        const int32_t id = Open();
        obj->SkipToEndOfJob();
        obj->DiscardResponses();
        obj->SkipToEndOfJob();
        EXPECT_EQ(sink->Count(kEventInputEnded), static_cast<size_t>(session));
        EXPECT_EQ(obj->CloseSession(id), S_OK);
        ASSERT_TRUE(WaitUntil([&] { return host.Count("end job") == static_cast<size_t>(session); }));
    }
}

TEST_F(ERipFixture, AsyncRequestBehindABusySessionIsCancelledByClose)
{
    ASSERT_TRUE(config->StartSession(0, &configSession));
    ASSERT_TRUE(config->IsSessionStarted(configSession));

    ComPtr<EventLog> pending = make_com<EventLog>();
    ComPtr<EventLog> all = make_com<EventLog>();
    uint32_t cookie = 0;
    obj->Advise(static_cast<IERipInputEvents*>(all.get()), &cookie);
    int32_t id = 0;
    // Refused for the interface id, although the sink passed is the same one that the next call
    // accepts.
    EXPECT_EQ(obj->OpenSessionAsync(0, IID_IUnknown, static_cast<IERipInputEvents*>(pending.get()), &id), E_FAIL);
    ASSERT_EQ(obj->OpenSessionAsync(0, IERipInputEvents::iid, static_cast<IERipInputEvents*>(pending.get()), &id),
              S_OK);
    EXPECT_EQ(id, -1);
    int32_t started = 0;
    // A session number, zero and a request not yet made: none names a pending request. `started`
    // is set to -1 in each case, so a stale number cannot be mistaken for a session.
    for (int32_t other : {1, 0, -2}) {
        EXPECT_EQ(obj->CompleteOpen(other, &started), S_FALSE) << other;
        EXPECT_EQ(started, -1);
    }
    EXPECT_EQ(obj->CompleteOpen(id, &started), S_FALSE);  // still waiting

    // A request's id is its future session number negated, so closing session 1 cancels request
    // -1. The requester's sink is told with -1 and the advised sink with 1; the answer is S_FALSE
    // as no session was running.
    EXPECT_EQ(obj->CloseSession(-id), S_FALSE);
    EXPECT_EQ(pending->Events(), (std::vector<std::pair<int32_t, int32_t>>{{kEventRequestEnded, id}}));
    EXPECT_EQ(all->Events(), (std::vector<std::pair<int32_t, int32_t>>{{kEventSessionClosed, -id}}));

    // Once the configuration session ends, a new request is started and reported.
    config->EndSession(configSession);
    ComPtr<EventLog> next = make_com<EventLog>();
    ASSERT_EQ(obj->OpenSessionAsync(0, IERipInputEvents::iid, static_cast<IERipInputEvents*>(next.get()), &id),
              S_OK);
    EXPECT_EQ(id, -2);
    ASSERT_TRUE(WaitUntil([&] { return next->Count(kEventSessionStarted) == 1; }));
    // The start is reported with the session number 2, while the request is still completed under
    // its own id, -2.
    EXPECT_EQ(next->Events().front().second, 2);
    EXPECT_EQ(obj->CompleteOpen(id, &started), S_OK);
    EXPECT_EQ(started, 2);
    EXPECT_EQ(obj->CloseSession(2), S_OK);
}

TEST_F(ERipFixture, JobFilePathsMustLieInTheJobFolders)
{
    const std::filesystem::path jobs = folder.path() / "jobs";
    std::filesystem::create_directories(jobs);
    // The allowed folders come from the shell's registry settings, and must be written before the
    // paths are tried.
    ASSERT_TRUE(ShellRegSetStringList(nullptr, "RemoteJobFolders", {jobs.string()}));
    const int32_t id = Open();
    struct Case {
        std::string path;
        HRESULT result;
    };
    // The second path begins inside the job folder and leaves it through "..", so comparing the
    // bare prefix would let it in. The third names a file that the test has not created: the check
    // concerns the place, not the file.
    const Case cases[] = {
        {(folder.path() / "registry.db").string(), E_ACCESSDENIED},
        {(jobs / ".." / "registry.db").string(), E_ACCESSDENIED},
        {(jobs / "plate.ps").string(), S_OK},
    };
    for (const Case& c : cases) {
        BSTR text = bstr_from_ansi(c.path);
        EXPECT_EQ(obj->WriteText(id, text), c.result) << c.path;
        SysFreeString(text);
    }
    obj->EndOfData(id);
    ASSERT_TRUE(WaitUntil([&] { return host.Count("end of data") == 1; }));
    // The refused paths did not reach the host; the one file call is the accepted path's.
    EXPECT_EQ(host.Count("file "), 1u);
    EXPECT_EQ(host.Count("file " + (jobs / "plate.ps").string()), 1u);
    EXPECT_EQ(obj->CloseSession(id), S_OK);
}

TEST_F(ERipFixture, LastClientReferenceTellsTheChannel)
{
    frame.embedded = true;
    // Both counters are compared with their starting values, as the fixture may already have moved
    // them.
    const int closes = frame.closes.load();
    const uint32_t locks = module_lock_count();
    {
        ComPtr<IERipInput> client;
        ASSERT_EQ(obj->GetUnknown()->QueryInterface(IERipInput::iid, client.put_void()), S_OK);
        // The first client reference locks the module once; copying it adds no further lock, and
        // dropping the copy does not count as the last client leaving.
        EXPECT_EQ(module_lock_count(), locks + 1);
        ComPtr<IERipInput> second = client;
        second.reset();
        EXPECT_EQ(frame.closes.load(), closes) << "another client reference is still held";
    }
    EXPECT_EQ(module_lock_count(), locks);
    EXPECT_EQ(frame.closes.load(), closes + 1);

    // The channel's own references (through the tear-off) are no clients.
    ComPtr<IInputStreamHandler> handler(obj->GetHandler());
    handler.reset();
    EXPECT_EQ(frame.closes.load(), closes + 1);
}

TEST_F(ERipFixture, RegistrationRows)
{
    // The rows the shell's own registration script holds for the class.
    struct Row {
        const char* key;
        const char* name;
        const char* data;
        uint32_t type;
    };
    const Row expected[] = {
        {"ERipInputObj.ERipInputObj.1", "", "ERipInputObj Class", REG_SZ},
        {"ERipInputObj.ERipInputObj.1\\CLSID", "", "{0ADAC4B0-3863-11D2-AD58-00A024C8B4B4}", REG_SZ},
        {"ERipInputObj.ERipInputObj", "", "ERipInputObj Class", REG_SZ},
        {"ERipInputObj.ERipInputObj\\CurVer", "", "ERipInputObj.ERipInputObj.1", REG_SZ},
        {"CLSID\\{0ADAC4B0-3863-11D2-AD58-00A024C8B4B4}", "", "ERipInputObj Class", REG_SZ},
        {"CLSID\\{0ADAC4B0-3863-11D2-AD58-00A024C8B4B4}", "AppID", "{A3F77340-3863-11d2-AD58-00A024C8B4B4}", REG_SZ},
        {"CLSID\\{0ADAC4B0-3863-11D2-AD58-00A024C8B4B4}\\ProgID", "", "ERipInputObj.ERipInputObj.1", REG_SZ},
        {"CLSID\\{0ADAC4B0-3863-11D2-AD58-00A024C8B4B4}\\VersionIndependentProgID", "", "ERipInputObj.ERipInputObj",
         REG_SZ},
        {"CLSID\\{0ADAC4B0-3863-11D2-AD58-00A024C8B4B4}\\Programmable", "", "", REG_NONE},
        {"CLSID\\{0ADAC4B0-3863-11D2-AD58-00A024C8B4B4}\\LocalServer32", "", "%MODULE%", REG_SZ},
    };
    const auto rows = ERipInputRegistration().rows();
    // Must stop the test on a mismatch, because the loop below indexes the expected rows by the
    // position of the actual ones.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (size_t i = 0; i < rows.size(); ++i) {
        // Keys and data are compared without regard to case, since the hexadecimal letters of the
        // class ids may be written either way. Value names and types must match exactly.
        EXPECT_TRUE(EqualsIgnoringCase(rows[i].key, expected[i].key)) << rows[i].key;
        EXPECT_EQ(rows[i].value_name, expected[i].name) << rows[i].key;
        EXPECT_TRUE(EqualsIgnoringCase(rows[i].data, expected[i].data)) << rows[i].data;
        EXPECT_EQ(rows[i].type, expected[i].type) << rows[i].key;
    }

    // Goes through the registry itself: the class id is found again only if the rows for the
    // ProgID have actually been written.
    ASSERT_EQ(ERipInputRegistration().register_rows("/opt/shell/bin/shell"), S_OK);
    CLSID clsid{};
    ASSERT_EQ(clsid_from_progid(kERipInputProgId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ERipInputObj);
}

// ---- the configuration input channel

class ConfigFixture : public ERipFixture {
protected:
    // Each test starts with a configuration session that already holds the input, so DoConfig can
    // be called at once.
    void SetUp() override
    {
        ERipFixture::SetUp();
        ASSERT_TRUE(config->StartSession(0, &configSession));
        ASSERT_TRUE(config->IsSessionStarted(configSession));
    }
    // `replied`: the host answers the command, so the first wait for its reply is not cut short.
    std::optional<std::string> Do(const std::string& command, uint32_t flags, uint32_t max = 4096,
                                  bool replied = true)
    {
        // Both strings belong to this function: the command is freed after the call, and the
        // response whatever the outcome. SysFreeString accepts null, so a response that was not
        // set is no problem.
        BSTR text = bstr_from_ansi(command);
        BSTR response = nullptr;
        script.replyDue = replied;
        const bool done = config->DoConfig(configSession, text, max, &response, flags);
        // An allowance the command did not use must not lengthen a later command's wait for
        // silence.
        script.replyDue = false;
        SysFreeString(text);
        std::optional<std::string> answer;
        if (done)
            answer = wide_to_ansi(bstr_view(response));
        SysFreeString(response);
        return answer;
    }
};

TEST_F(ConfigFixture, CommandsGetOneSpaceAndTheProcedureSetWhenAsked)
{
    host.echo = "ok\n%%qzxEnd\n";
    struct Step {
        const char* command;
        uint32_t flags;
        std::vector<std::string> sent;
    };
    // The procedure-set texts arrive with their closing zero byte, which the commands do not have.
    const std::string open = std::string("data ") + std::string(kConfigOpenProcSet) + '\0';
    const std::string end = std::string("data ") + std::string(kConfigEndProcSet) + '\0';
    // The steps depend on each other. "a" opens the procedure set, so "b" does not need it again.
    // "c" ends the job, so "d" has to open it anew. "e" closes it, and "f" finds nothing to close.
    // A space is added to "a" but not to "b\n" or "c ", which already end in white space.
    const Step steps[] = {
        {"a", 0x4001, {open, "data a "}},
        {"b\n", 0x4001, {"data b\n"}},
        {"c ", 0x8001, {"data c ", "end of data"}},
        {"d", 0x4001, {open, "data d "}},
        {"e", 0x0101, {end, "data e "}},
        {"f", 0x0101, {"data f "}},
    };
    for (const Step& s : steps) {
        // The list of calls grows over the whole test, so each step compares just the calls made
        // after this point.
        const size_t before = DataCalls().size();
        EXPECT_EQ(Do(s.command, s.flags), "ok\n%%qzxEnd\n") << s.command;
        // The reply can be back before the reader has passed on everything, such as the end of
        // data that follows "c ".
        ASSERT_TRUE(WaitUntil([&] { return DataCalls().size() >= before + s.sent.size(); }));
        const std::vector<std::string> calls = DataCalls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()), s.sent)
            << s.command;
    }
}

TEST_F(ConfigFixture, AMarkerSplitAcrossTwoReadsIsFound)
{
    std::string reply(90, 'r');
    reply += kConfigReplyEnd;
    ASSERT_EQ(reply.size(), 100u);
    host.echo = reply;
    // Room for 64 includes the closing zero, so the first read returns 63 characters. The second
    // returns the other 37: 27 filler letters and the 10 of the marker.
    EXPECT_EQ(Do("status", 0, 64), reply.substr(0, 63));
    host.echo.clear();
    // An empty command sends nothing and goes on reading the reply under way. The echo is cleared
    // first, so what comes back can only be left over from the command before.
    EXPECT_EQ(Do("", 0, 64), reply.substr(63));
    // The read ended on the marker: nothing else was sent.
    EXPECT_EQ(host.Count("end of data"), 0u);
    EXPECT_EQ(script.asked, std::vector<uint32_t>{});
}

TEST_F(ConfigFixture, FlushingAndSilenceEndTheJobOnce)
{
    struct Case {
        std::string echo;
        std::string reply;
    };
    const std::string flushing = std::string(kConfigFlushing) + "\n";
    const Case cases[] = {
        {flushing, flushing},
        {"", kConfigNoResponse},
    };
    size_t ends = 0;
    for (const Case& c : cases) {
        host.echo = c.echo;
        // With an empty echo no reply will come, so its wait is left to be cut to 300 ms instead
        // of running in full.
        EXPECT_EQ(Do("junk", 0, 4096, !c.echo.empty()), c.reply);
        ++ends;
        // One end of data for the command, not one per silent stretch: the next command's
        // data comes after anything the first one sent.
        host.echo = "ok\n%%qzxEnd\n";
        EXPECT_EQ(Do("next", 0), "ok\n%%qzxEnd\n");
        // `ends` serves both counts: each round adds one end of data and one "next", so both are 1
        // after the first case and 2 after the second.
        ASSERT_TRUE(WaitUntil([&] { return host.Count("data next ") == ends; })) << c.echo;
        EXPECT_EQ(host.Count("end of data"), ends) << c.echo;
    }
}

TEST_F(ConfigFixture, EmptyCommandsAndOtherSessions)
{
    BSTR empty = bstr_from_ansi("");
    BSTR response = nullptr;
    EXPECT_FALSE(config->DoConfig(configSession, empty, 100, &response, 0));
    ASSERT_NE(response, nullptr);
    // A failed call in one's own session still returns a string, one zero character long, which
    // the caller has to free. Under a foreign id the response is left null.
    EXPECT_EQ(SysStringLen(response), 1u);
    EXPECT_EQ(response[0], 0);
    SysFreeString(response);
    response = nullptr;
    EXPECT_FALSE(config->DoConfig(configSession + 1, empty, 100, &response, 0));
    EXPECT_EQ(response, nullptr);
    EXPECT_FALSE(config->IsSessionStarted(configSession + 1));

    host.echo = "1\n%%qzxEnd\n";
    EXPECT_EQ(Do("x", 0), "1\n%%qzxEnd\n");
    host.echo.clear();
    const size_t before = host.Count("end of data");
    // The end of data, then silence (which would end the data again).
    EXPECT_EQ(Do("", kConfigEndsJob, 4096, false), kConfigNoResponse);
    EXPECT_GE(host.Count("end of data"), before + 1);
    SysFreeString(empty);

    int32_t second = 0;
    // The running session keeps the input, so a second start fails at once with -1. It uses up no
    // number either: the session started later gets the one directly after the first.
    EXPECT_FALSE(config->StartSession(0, &second));
    EXPECT_EQ(second, -1);
    config->EndSession(configSession);
    ASSERT_TRUE(config->StartSessionEx(0, &second));
    EXPECT_EQ(second, configSession + 1);
    EXPECT_TRUE(WaitUntil([&] { return config->IsSessionStarted(second); }));
    // Handed to the fixture so that TearDown ends this session, not the one already over.
    configSession = second;
    EXPECT_TRUE(config->AbortCurrentJob());
    EXPECT_EQ(host.Count("abort"), 1u);
}

TEST_F(ConfigFixture, ATextBlockThatDoesNotFitIsNotSent)
{
    config->EndSession(configSession);
    // The old channel may be closed only when its reader has finished the job of the session just
    // ended.
    ASSERT_TRUE(ReaderIdle());
    channel->CloseAll();
    channel->Release();
    frame.config["IOBufferSize"] = 32;  // the procedure-set text needs 45 bytes
    // The factories from SetUp are still in place, so `config` now stands for the new channel's
    // handler and `obj` is shared with it. TearDown will release this channel instead of the
    // first.
    channel = new CERipChannel(&frame);
    channel->AddRef();
    ASSERT_EQ(channel->Start(frame.GetSessionParams()), S_OK);
    ASSERT_TRUE(config->StartSession(0, &configSession));
    const size_t before = DataCalls().size();
    // The command alone would have fitted, but it is held back together with the procedure-set
    // text it depends on.
    EXPECT_EQ(Do("x", kConfigNeedsProcSet), std::nullopt);
    // The next command's data is the first to arrive.
    host.echo = "ok\n%%qzxEnd\n";
    EXPECT_EQ(Do("y", 0), "ok\n%%qzxEnd\n");
    ASSERT_TRUE(WaitUntil([&] { return DataCalls().size() > before; }));
    // The first call after the restart is "y" with its added space, so neither "x" nor a part of
    // the procedure-set text was left in a block.
    EXPECT_EQ(DataCalls()[before], "data y ");
}

}  // namespace
}  // namespace vq::shell::test
