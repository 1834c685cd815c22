// A 64 MiB job through the input channel in 64 KiB blocks (the handler fills each block
// of the session's pool, the reader hands it to a host that discards it), beside memcpy
// of the same bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/com_module.h"
#include "platform/tests/test_support.h"
#include "shell/remote/erip_channel.h"
#include "platform/com/classes.h"
#include "shell/remote/membuffer_manager.h"
#include "shell/remote/rip_input_session.h"

namespace {

using namespace vq::shell;
using vq::platform::ComPtr;
using vq::platform::S_OK;

constexpr size_t kJob = 64u << 20;
constexpr uint32_t kBlock = 64u << 10;

class DiscardingHost : public CPSIHost {
public:
    void AddHandler(CPSIExtHandler*) override {}
    void RemoveHandler(CPSIExtHandler*) override {}
    int StartInterpreter(const PSIStartParams&, PSIThreadStartRoutine, ThreadPriorityOwner*) override { return 1; }
    void RequestShutdown() override {}
    void AbortJob() override {}
    void StopInterpreter() override {}
    CPSIColorProfile* GetColorProfile() override { return nullptr; }
    std::atomic<uint64_t> bytes{0};
    int StartJobInit(const char*, const char*) override { return 1; }
    int WriteJobData(const void* data, uint32_t length) override
    {
        if (data) {
            benchmark::DoNotOptimize(static_cast<const char*>(data)[length - 1]);
            bytes += length;
        }
        return 1;
    }
};

class QuietFrame : public CInputFrame {
public:
    void LogMessage(const char*) override {}
    void LogText(const char*, size_t) override {}
    void LogSystemError(const char*, HRESULT) override {}
    int GetThreadPriority(int) override { return 0; }
    IUnknown* GetPrintFileHandler() override { return nullptr; }
    uint32_t GetConfigValue(const char* name) override
    {
        return std::strcmp(name, "IOMemorySize") == 0 ? 1u << 20 : std::strcmp(name, "IOBufferSize") == 0 ? kBlock : 5;
    }
    bool IsEmbedded() override { return false; }
    void PostClose() override {}
};

// Serves the job from memory, one pool block at a time, then a close block.
class MemoryHandler final
    : public vq::platform::ObjectBase<MemoryHandler, IInputStreamHandler, IJobDataSource, IJobResponseSink> {
public:
    HRESULT Reserved3() override { return vq::platform::E_NOTIMPL; }
    HRESULT Attach(const IID&, IUnknown*, IInputStream2*) override { return S_OK; }
    HRESULT Detach(int32_t) override { return S_OK; }
    HRESULT InputStarted(uint32_t, const IID&, IUnknown*) override { return S_OK; }
    HRESULT InputEnded(uint32_t, HRESULT) override { return S_OK; }
    HRESULT GetNextBlock(uint32_t, const IID& iid, void** block) override
    {
        ComPtr<IMembuffer> buffer;
        HRESULT hr = session->GetBuffer(INFINITE_TIMEOUT, IMembuffer::iid, buffer.put_void());
        if (hr < 0)
            return hr;
        vq::shell::MembufferData area{};
        buffer->GetDataArea(&area);
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(area.size, source->size() - offset));
        std::memcpy(area.address, source->data() + offset, n);
        offset += n;
        MembufferInfo info{n, 0, offset == source->size() ? 1u : 0u, n == 0 ? 1u : 0u, 0};
        if (n == 0)
            info.endOfData = 1;
        buffer->SetInfo(&info);
        return buffer->QueryInterface(iid, block);
    }
    HRESULT SkipToEndOfJob() override { return S_OK; }
    HRESULT PutResponse(uint32_t, const IID&, IUnknown*) override
    {
        std::lock_guard lock(m_lock);
        done = true;
        m_done.notify_all();
        return S_OK;
    }
    HRESULT DiscardResponses() override { return S_OK; }
    void Wait()
    {
        std::unique_lock lock(m_lock);
        m_done.wait(lock, [this] { return done; });
    }

    IRipInputSession* session = nullptr;
    const std::vector<char>* source = nullptr;
    size_t offset = 0;
    bool done = false;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
};

std::vector<char> Job()
{
    std::vector<char> job(kJob);
    for (size_t i = 0; i < job.size(); ++i)
        job[i] = static_cast<char>(i * 131 + (i >> 12));
    return job;
}

void BM_ChannelJob(benchmark::State& state)
{
    static vq::platform::test::TempDir folder;
    ::setenv("VQ_REGISTRY", (folder.path() / "registry.db").c_str(), 1);
    vq::platform::co_initialize_ex(nullptr, vq::platform::COINIT_MULTITHREADED);
    uint32_t cookie = 0;
    CMembufferManager::RegisterClass(&cookie);
    static DiscardingHost host;
    CPSIHost::SetInstanceSource([]() -> CPSIHost* { return &host; }, [] {});
    QuietFrame frame;
    auto* channel = new CERipChannel(&frame);
    channel->AddRef();
    channel->Start(frame.GetSessionParams());
    const std::vector<char> job = Job();
    for (auto _ : state) {
        ComPtr<MemoryHandler> handler = vq::platform::make_com<MemoryHandler>();
        handler->session = channel->GetSession();
        handler->source = &job;
        ComPtr<IInputStreamHandler> face;
        channel->AddStream(static_cast<IInputStreamHandler*>(handler.get()), "Bench", nullptr, nullptr, face);
        ComPtr<IInputStream2> stream = ComPtr<IInputStream2>::attach(channel->Streams().FindByName(u"Bench"));
        host.bytes = 0;
        channel->RequestInput(IInputStreamHandler::iid, face.get(), stream.get(), 1);
        handler->Wait();
        if (host.bytes != kJob) {
            state.SkipWithError("the host did not get the whole job");
            break;
        }
        while (!channel->IsInputActive())
            std::this_thread::yield();
        channel->Streams().RemoveByName(u"Bench", true);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJob));
    channel->CloseAll();
    channel->Release();
    CPSIHost::SetInstanceSource(nullptr, nullptr);
    vq::platform::co_revoke_class_object(cookie);
}
BENCHMARK(BM_ChannelJob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyJob(benchmark::State& state)
{
    const std::vector<char> job = Job();
    std::vector<char> target(kJob);
    for (auto _ : state) {
        for (size_t at = 0; at < kJob; at += kBlock)
            std::memcpy(target.data() + at, job.data() + at, kBlock);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJob));
}
BENCHMARK(BM_MemcpyJob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
