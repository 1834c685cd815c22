// The frame's input port with a session lending the shell's own block pool: its faces,
// what GetInput hands out and in which order, what a time-out keeps, a line longer than a
// block, a request the channel could not serve, and the output the session returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/tests/test_support.h"
#include "shell/frame/main_frame_input.h"
#include "shell/frame/tests/lent_session.h"
#include "shell/remote/membuffer_manager.h"

namespace vq::shell::ui {
namespace {

namespace p = vq::platform;

// The input channel's request face: counts its requests.
class FakeSource final : public p::ObjectBase<FakeSource, IInputStreamChannel> {
public:
    HRESULT RequestInput(const IID& iid, IInputStreamHandler* handler, IInputStream2* stream,
                         uint32_t cookie) override
    {
        requests.push_back({iid == IInputStreamHandler::iid, handler, stream, cookie});
        return p::S_OK;
    }
    HRESULT CancelRequest(const IID&, IInputStreamHandler*, IInputStream2*, uint32_t) override { return p::S_OK; }
    HRESULT GetStatusText(p::OLECHAR**) override { return p::E_NOTIMPL; }
    HRESULT LogText(const p::OLECHAR*) override { return p::S_OK; }
    HRESULT Reserved7() override { return p::E_NOTIMPL; }
    HRESULT AbortJob(uint8_t*) override { return p::S_OK; }
    struct Request {
        bool handlerIid;
        IInputStreamHandler* handler;
        IInputStream2* stream;
        uint32_t cookie;
    };
    std::vector<Request> requests;
};

struct Delivered {
    std::string data;
    MembufferInfo info;
};

class InputPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CMainFrameInput::Owner owner;
        owner.log = [this](const std::string& text) { logged.push_back(text); };
        owner.output = [this](const char* text, size_t length) { output.emplace_back(text, length); };
        port = std::make_unique<CMainFrameInput>(std::move(owner));
        pool = p::make_com<CMembufferManager>();
        const MembufferProperties props{4, 64, 1};
        ASSERT_EQ(pool->SetProperties(&props), p::S_OK);
        ASSERT_EQ(pool->Commit(), p::S_OK);
        source = p::make_com<FakeSource>();
        session = p::make_com<shell::test::LentSession>(pool.get());
    }

    void Attach() { ASSERT_EQ(port->Attach(IInputStreamChannel::iid, source.get(), nullptr), p::S_OK); }

    // One GetInput that must deliver.
    Delivered Get()
    {
        IMembuffer* buffer = nullptr;
        EXPECT_EQ(port->GetInput(1000, &buffer), p::S_OK);
        Delivered out{};
        if (!buffer)
            return out;
        MembufferData data{};
        buffer->GetData(&data);
        buffer->GetInfo(&out.info);
        out.data.assign(reinterpret_cast<const char*>(data.address), out.info.length);
        buffer->Release();
        return out;
    }

    std::vector<std::string> logged;
    std::vector<std::string> output;
    std::unique_ptr<CMainFrameInput> port;
    p::ComPtr<CMembufferManager> pool;
    p::ComPtr<FakeSource> source;
    p::ComPtr<shell::test::LentSession> session;
};

TEST_F(InputPortTest, EveryFaceAnswersThroughOneRoutineAndReleaseNeverDestroys)
{
    void* unknown = nullptr;
    void* sink = nullptr;
    ASSERT_EQ(port->QueryInterface(p::IID_IUnknown, &unknown), p::S_OK);
    ASSERT_EQ(port->QueryInterface(IInputStreamHandler::iid, &sink), p::S_OK);
    EXPECT_EQ(unknown, sink);
    for (const IID& iid : {IPersistMemory::iid, IJobResponseSink::iid, IJobDataSource::iid}) {
        void* face = nullptr;
        ASSERT_EQ(port->QueryInterface(iid, &face), p::S_OK);
        ASSERT_NE(face, nullptr);
        // Each face leads back to the same object.
        void* again = nullptr;
        ASSERT_EQ(static_cast<IUnknown*>(face)->QueryInterface(p::IID_IUnknown, &again), p::S_OK);
        EXPECT_EQ(again, sink);
        static_cast<IUnknown*>(again)->Release();
        static_cast<IUnknown*>(face)->Release();
    }
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(port->QueryInterface(IInputStreamChannel::iid, &none), p::E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    static_cast<IUnknown*>(unknown)->Release();
    EXPECT_EQ(static_cast<IUnknown*>(sink)->Release(), 0u);
    // More releases than references leave the port alone.
    EXPECT_EQ(port->Release(), 0u);

    IPersistMemory* persist = nullptr;
    ASSERT_EQ(port->QueryInterface(IPersistMemory::iid, reinterpret_cast<void**>(&persist)), p::S_OK);
    uint64_t size = 99;
    EXPECT_EQ(persist->GetSizeMax(&size), p::S_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(persist->IsDirty(), p::S_FALSE);
    EXPECT_EQ(persist->Save(nullptr, 0, 0), p::E_NOTIMPL);
    persist->Release();
}

TEST_F(InputPortTest, AttachTakesOnlyTheChannelsRequestFace)
{
    EXPECT_EQ(port->Attach(IInputStreamHandler::iid, source.get(), nullptr), p::E_INVALIDARG);
    EXPECT_EQ(port->Attach(IInputStreamChannel::iid, nullptr, nullptr), p::E_INVALIDARG);
    EXPECT_FALSE(port->HasSource());
    // Restart without a source does nothing.
    port->RestartInput();
    EXPECT_FALSE(port->IsBootPhase2());

    Attach();
    port->RestartInput();
    EXPECT_TRUE(port->IsBootPhase2());
    ASSERT_EQ(source->requests.size(), 1u);
    EXPECT_TRUE(source->requests[0].handlerIid);
    EXPECT_EQ(source->requests[0].handler, port->GetHandler());
    EXPECT_EQ(source->requests[0].cookie, 1u);
    ASSERT_EQ(port->Detach(), p::S_OK);
    EXPECT_FALSE(port->HasSource());
}

// The boot-phase-2 job before the queued paths, which follow in order with their zero;
// the last carries the end flag; then an empty block with the end flag.
TEST_F(InputPortTest, GetInputHandsOutBootPhaseTwoThenTheQueuedLinesInOrder)
{
    Attach();
    port->QueueInput("/data/a.ps");
    port->QueueInput("/data/b.ps");
    port->RestartInput();
    // Print File asks as restart does, without the boot flag.
    EXPECT_EQ(source->requests.size(), 3u);
    ASSERT_EQ(port->InputStarted(session.get()), p::S_OK);

    const Delivered boot = Get();
    EXPECT_EQ(boot.data, std::string(kBootPhase2Job));
    EXPECT_EQ(boot.info.length, 42u);
    EXPECT_EQ(boot.info.readOffset, 0u);
    EXPECT_EQ(boot.info.endOfData, 1u);
    EXPECT_EQ(boot.info.close, 0u);
    EXPECT_EQ(boot.info.text, 0u);
    EXPECT_FALSE(port->IsBootPhase2());

    const Delivered first = Get();
    EXPECT_EQ(first.data, std::string("/data/a.ps", 11));
    EXPECT_EQ(first.info.endOfData, 1u);
    EXPECT_EQ(first.info.close, 0u);
    EXPECT_EQ(first.info.text, 1u);
    const Delivered second = Get();
    EXPECT_EQ(second.data, std::string("/data/b.ps", 11));
    EXPECT_EQ(second.info.close, 1u);

    // Nothing: the session begins no job.
    const Delivered none = Get();
    EXPECT_EQ(none.info.length, 0u);
    EXPECT_EQ(none.info.endOfData, 1u);
    EXPECT_EQ(none.info.close, 1u);
    EXPECT_EQ(pool->GetBlocksInUse(), 0u);
}

// Without an allocator the wait ends at the time-out; what was taken goes back, in
// front of the rest.
TEST_F(InputPortTest, ATimeOutPutsWhatWasTakenBack)
{
    Attach();
    port->QueueInput("first");
    port->QueueInput("second");
    IMembuffer* buffer = reinterpret_cast<IMembuffer*>(1);
    EXPECT_EQ(port->GetInput(20, &buffer), E_RIPINPUT_TIMEOUT);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(port->GetQueuedCount(), 2u);
    port->RestartInput();
    EXPECT_EQ(port->GetInput(20, &buffer), E_RIPINPUT_TIMEOUT);
    EXPECT_TRUE(port->IsBootPhase2());

    ASSERT_EQ(port->InputStarted(session.get()), p::S_OK);
    EXPECT_EQ(Get().data, std::string(kBootPhase2Job));
    EXPECT_EQ(Get().data, std::string("first", 6));
    EXPECT_EQ(Get().data, std::string("second", 7));
}

TEST_F(InputPortTest, TheLentSessionEndsAWaitingGetInput)
{
    port->QueueInput("line");
    auto waiting = std::async(std::launch::async, [this] {
        IMembuffer* buffer = nullptr;
        const HRESULT hr = port->GetInput(10000, &buffer);
        if (buffer)
            buffer->Release();
        return hr;
    });
    // It has taken the line and, without a session, has nothing to put it in.
    ASSERT_TRUE(p::test::wait_until([&] { return port->GetQueuedCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ASSERT_EQ(port->InputStarted(session.get()), p::S_OK);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), p::S_OK);
    EXPECT_EQ(port->GetQueuedCount(), 0u);
}

// A block holds 64 bytes: a longer line is logged and dropped, the next one still goes.
TEST_F(InputPortTest, ALineLongerThanTheBlockIsLoggedAndDropped)
{
    ASSERT_EQ(port->InputStarted(session.get()), p::S_OK);
    port->QueueInput(std::string(64, 'x'));
    port->QueueInput("next");
    const Delivered dropped = Get();
    EXPECT_EQ(dropped.info.length, 0u);
    EXPECT_EQ(dropped.info.endOfData, 0u);
    EXPECT_EQ(dropped.info.close, 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("dropped"), std::string::npos);
    EXPECT_EQ(Get().data, std::string("next", 5));
    // 63 characters and the zero fit exactly.
    port->QueueInput(std::string(63, 'y'));
    EXPECT_EQ(Get().info.length, 64u);
}

// The channel could not start the request: the paths waiting for it are dropped and logged.
TEST_F(InputPortTest, ARequestTheChannelEndsDropsWhatWaitedForIt)
{
    Attach();
    port->QueueInput("/data/a.ps");
    port->RestartInput();
    EXPECT_EQ(port->InputEnded(p::make_hresult(0x80040201)), p::S_OK);
    EXPECT_EQ(port->GetQueuedCount(), 0u);
    EXPECT_FALSE(port->IsBootPhase2());
    EXPECT_EQ(logged, std::vector<std::string>{"Print File: /data/a.ps not interpreted [0x80040201]\r\n"});
}

TEST_F(InputPortTest, PutOutputLogsTheTextAndAnEndFlagDropsTheAllocator)
{
    ASSERT_EQ(port->InputStarted(session.get()), p::S_OK);
    EXPECT_EQ(port->PutOutput(nullptr), p::E_INVALIDARG);
    auto put = [&](const std::string& text, bool end) {
        IMembuffer* buffer = nullptr;
        ASSERT_EQ(pool->GetBuffer(1, IMembuffer::iid, reinterpret_cast<void**>(&buffer)), p::S_OK);
        MembufferData data{};
        buffer->GetData(&data);
        std::memcpy(data.address, text.data(), text.size());
        MembufferInfo info{static_cast<uint32_t>(text.size()), 0, 0, end ? 1u : 0u, 0};
        buffer->SetInfo(&info);
        EXPECT_EQ(port->PutOutput(buffer), p::S_OK);
        buffer->Release();
    };
    put("%%[ ok ]%%", false);
    EXPECT_EQ(output, std::vector<std::string>{"%%[ ok ]%%"});
    EXPECT_TRUE(port->HasAllocator());
    // Nothing to log, but the end of the client's output.
    put("", true);
    EXPECT_EQ(output.size(), 1u);
    EXPECT_FALSE(port->HasAllocator());
}

TEST_F(InputPortTest, WithEveryOutputLoggedAlreadyReturnedOutputIsNotLoggedTwice)
{
    CMainFrameInput::Owner owner;
    owner.output = [this](const char* text, size_t length) { output.emplace_back(text, length); };
    owner.logStandardOut = true;
    CMainFrameInput logging(std::move(owner));
    ASSERT_EQ(logging.InputStarted(session.get()), p::S_OK);
    IMembuffer* buffer = nullptr;
    ASSERT_EQ(pool->GetBuffer(1, IMembuffer::iid, reinterpret_cast<void**>(&buffer)), p::S_OK);
    MembufferData data{};
    buffer->GetData(&data);
    std::memcpy(data.address, "text", 4);
    MembufferInfo info{4, 0, 0, 1, 0};
    buffer->SetInfo(&info);
    EXPECT_EQ(logging.PutOutput(buffer), p::S_OK);
    buffer->Release();
    EXPECT_TRUE(output.empty());
    EXPECT_FALSE(logging.HasAllocator());
}

}  // namespace
}  // namespace vq::shell::ui
