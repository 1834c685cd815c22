// A 64 MiB job through the input channel in 64 KiB blocks (the handler fills each block
// of the session's pool, the reader hands it to a host that discards it), beside memcpy
// of the same bytes; and the same job written by a client process with 64 KiB WriteData
// calls into the test host erip_host, beside a pipe moving the bytes between two processes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/com_module.h"
#include "platform/tests/test_support.h"
#include "platform/com/activation.h"
#include "platform/com/rpc/com_rpc.h"
#include "shell/remote/erip_channel.h"
#include "shell/remote/erip_input_client.h"
#include "shell/remote/erip_input_obj.h"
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

extern "C" char** environ;

// The client is this process; the host runs the channel over a discarding interpreter.
void BM_CrossProcessJob(benchmark::State& state)
{
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    static vq::platform::test::TempDir folder;
    std::filesystem::create_directories(folder.path() / "run");
    std::filesystem::permissions(folder.path() / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("VQ_RUNTIME_DIR", (folder.path() / "run").c_str(), 1);
    ::setenv("VQ_REGISTRY", (folder.path() / "registry.db").c_str(), 1);
    const std::string out = (folder.path() / "host.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const char* argv[] = {VQ_ERIP_HOST, "--serve", "--discard", "--timeout", "600000", nullptr};
    pid_t host = -1;
    if (posix_spawn(&host, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        state.SkipWithError("erip_host does not start");
        return;
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find("ready") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    vq::platform::co_initialize_ex(nullptr, vq::platform::COINIT_MULTITHREADED);
    ComPtr<IUnknown> object;
    int32_t id = 0;
    if (vq::platform::co_create_instance(CLSID_ERipInputObj, nullptr, vq::platform::CLSCTX_LOCAL_SERVER,
                                         vq::platform::IID_IUnknown, object.put_void()) < 0) {
        state.SkipWithError("no job-input object");
    } else {
        CERipInputClient input(object);
        input.OpenSession(&id);
        const std::vector<char> job = Job();
        const std::string expected = "bytes: " + std::to_string(kJob) + " ";
        for (auto _ : state) {
            for (size_t at = 0; at < kJob; at += kBlock)
                input.WriteData(id, job.data() + at, kBlock);
            input.EndOfData(id);
            std::string response;
            bool end = false;
            while (!end) {
                if (input.ReadResponse(id, 4096, response, &end) < 0 && !end)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (response.find(expected) == std::string::npos) {
                state.SkipWithError("the host did not get the whole job");
                break;
            }
        }
        input.CloseSession(id);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJob));
    object.reset();
    vq::platform::rpc::shutdown();
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
}
BENCHMARK(BM_CrossProcessJob)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes through a pipe into another process that reads them in 64 KiB reads.
void BM_PipeJob(benchmark::State& state)
{
    const std::vector<char> job = Job();
    for (auto _ : state) {
        int data[2], done[2];
        if (::pipe(data) != 0 || ::pipe(done) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(data[1]);
            ::close(done[0]);
            std::vector<char> buffer(kBlock);
            uint64_t total = 0;
            ssize_t n;
            while ((n = ::read(data[0], buffer.data(), buffer.size())) > 0)
                total += static_cast<uint64_t>(n);
            const char ack = total == kJob ? 'y' : 'n';
            (void)!::write(done[1], &ack, 1);
            ::_exit(0);
        }
        ::close(data[0]);
        ::close(done[1]);
        for (size_t at = 0; at < kJob;) {
            const ssize_t n = ::write(data[1], job.data() + at, kBlock - (at % kBlock));
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        ::close(data[1]);
        char ack = 0;
        (void)!::read(done[0], &ack, 1);
        ::close(done[0]);
        ::waitpid(child, nullptr, 0);
        if (ack != 'y') {
            state.SkipWithError("the reader did not get the whole job");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kJob));
}
BENCHMARK(BM_PipeJob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
