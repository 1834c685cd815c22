// Stand-ins for tests of job input: a main frame that records its log, an interpreter host
// that records the job calls (and can refuse data or print output), and a stream handler
// that serves scripted job-data blocks and collects its responses.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/com_module.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "shell/interp/interp_host.h"
#include "shell/remote/erip_channel.h"
#include "shell/remote/input_interfaces.h"
#include "shell/remote/membuffer_manager.h"
#include "shell/remote/rip_input_session.h"

namespace vq::shell::test {

using platform::ComPtr;
using platform::HRESULT;

// Waits, bounded, until the state holds.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    // The state is tested before the clock, so one that already holds gives true even with a limit
    // of zero. The predicate runs on the caller's thread with no lock held and has to take
    // whatever lock its data needs.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class FakeFrame : public CInputFrame {
public:
    void LogMessage(const char* text) override { Add(text); }
    void LogText(const char* text, size_t length) override { Add(std::string(text, length)); }
    void LogSystemError(const char* text, HRESULT code) override
    {
        char hex[16];
        // The cast keeps a negative HRESULT at eight hex digits, so E_INVALIDARG ends the line as
        // "[0x80070057]"; tests compare this text exactly.
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
        Add(std::string(text) + " [0x" + hex + "]");
    }
    int GetThreadPriority(int) override { return 0; }
    IUnknown* GetPrintFileHandler() override { return printFile; }
    // A name missing from the map answers 0 and is added by the lookup. The map has no lock, so
    // tests set their values before they start the channel.
    uint32_t GetConfigValue(const char* name) override { return config[name]; }
    bool IsEmbedded() override { return embedded; }
    void PostClose() override { ++closes; }

    // Returns a copy made under the lock, so a caller can walk the lines while other threads go on
    // logging.
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }
    bool Logged(const std::string& line)
    {
        // Compares whole lines, so a message logged with "\r\n" has to be asked for with it.
        for (const std::string& l : Lines())
            if (l == line)
                return true;
        return false;
    }

    // Not owned: the test keeps the handler alive for as long as the channel may ask for it.
    IUnknown* printFile = nullptr;
    // One MiB in blocks of 64 KiB is 16 blocks, which the session shares between reading and
    // writing. The time-out is in milliseconds.
    std::map<std::string, uint32_t> config{{"IOMemorySize", 1 << 20}, {"IOBufferSize", 64 << 10}, {"IOTimeout", 5}};
    bool embedded = false;
    std::atomic<int> closes{0};

private:
    void Add(std::string line)
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(std::move(line));
    }
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The host's job calls as text lines, in order.
class FakeJobHost : public CPSIHost {
public:
    FakeJobHost()
    {
        // From here on this object is the interpreter host the shell finds. Both callbacks capture
        // it, so the destructor clears them, and a channel has to be gone before the host is.
        CPSIHost::SetInstanceSource(
            [this]() -> CPSIHost* {
                ++references;
                return this;
            },
            [this] { --references; });
    }
    ~FakeJobHost() override { CPSIHost::SetInstanceSource(nullptr, nullptr); }

    void AddHandler(CPSIExtHandler* handler) override
    {
        std::lock_guard lock(m_lock);
        handlers.push_back(handler);
    }
    void RemoveHandler(CPSIExtHandler* handler) override
    {
        std::lock_guard lock(m_lock);
        std::erase(handlers, handler);
    }
    int StartInterpreter(const PSIStartParams&, PSIThreadStartRoutine, ThreadPriorityOwner*) override { return 1; }
    void RequestShutdown() override {}
    void AbortJob() override
    {
        // The call is recorded first, then the echo is printed, then the handlers hear of the
        // abort, so a line printed while aborting reaches them before OnAbort. Both loops walk a
        // copy of the handler list: a handler may remove itself in its callback without blocking
        // on the lock or upsetting the loop.
        Record("abort");
        if (!abortEcho.empty())
            for (CPSIExtHandler* h : Handlers())
                h->OnOutputTell(abortEcho.data(), static_cast<uint32_t>(abortEcho.size()), abortTell);
        for (CPSIExtHandler* h : Handlers())
            h->OnAbort();
    }
    void StopInterpreter() override {}
    CPSIColorProfile* GetColorProfile() override { return nullptr; }

    void BeginJob(uint32_t number) override { Record("begin " + std::to_string(number)); }
    void EndJob() override { Record("end job"); }
    int StartJobInit(const char* setup, const char* job) override
    {
        // Each refusal uses up one count: with 1, the first start returns 0 and the next one is
        // taken.
        if (refuseStarts.load() > 0) {
            --refuseStarts;
            Record(std::string("init ") + setup + " / " + job + " refused");
            // As the real host: its reason logged to every handler.
            for (CPSIExtHandler* h : Handlers())
                h->OnLogMessage(refusal.data(), static_cast<uint32_t>(refusal.size()));
            return 0;
        }
        Record(std::string("init ") + setup + " / " + job);
        return 1;
    }
    int SubmitFile(const char* path) override
    {
        // Recorded before the answer, so a refused file still shows among the calls.
        Record(std::string("file ") + path);
        return refuse ? 0 : 1;
    }
    int WriteJobData(const void* data, uint32_t length) override
    {
        // No data and no length marks the end of a job's data. It succeeds even while refuse is
        // set, and is neither counted nor echoed.
        if (!data && length == 0) {
            Record("end of data");
            return 1;
        }
        // Bytes are counted even when discard keeps the data itself out of the call log, which
        // suits large jobs.
        bytes += length;
        if (!discard)
            Record("data " + std::string(static_cast<const char*>(data), length));
        // Printed before this call returns, on the thread that writes the data, so the output
        // arrives while its job is still running.
        if (!echo.empty())
            Print(echo);
        return refuse ? 0 : 1;
    }

    // The interpreter printing to every handler.
    void Print(const std::string& text)
    {
        for (CPSIExtHandler* h : Handlers())
            h->OnOutput(text.data(), static_cast<uint32_t>(text.size()));
    }

    std::vector<std::string> Calls()
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    // Matches the start of a call, so "data y" also counts "data yes", and "file " counts every
    // submitted path.
    size_t Count(const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& c : Calls())
            n += c.rfind(prefix, 0) == 0;
        return n;
    }
    std::vector<CPSIExtHandler*> Handlers()
    {
        std::lock_guard lock(m_lock);
        return handlers;
    }

    std::atomic<bool> refuse{false};
    // The next StartJobInit calls refused, with the host's words.
    std::atomic<int> refuseStarts{0};
    std::string refusal = "Shutdown requested!  StartJobInit failed\n";
    std::atomic<bool> discard{false};
    std::atomic<uint64_t> bytes{0};
    std::string echo;
    // What the interpreter prints as a job aborts, on the thread that aborts it, and the
    // tell of that line (a page stored just then), if any.
    std::string abortEcho;
    std::shared_ptr<COutputTell> abortTell;
    std::atomic<int> references{0};
    // Changed under the lock by the shell's calls; Handlers() gives a copy for use from another
    // thread.
    std::vector<CPSIExtHandler*> handlers;

private:
    void Record(std::string call)
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// One scripted block of job data.
struct ScriptBlock {
    // endOfData ends one job, close ends the whole request, and text makes the data a job file's
    // path instead of job data. So {"x", 1, 1} is a complete job that also ends its request.
    std::string data;
    uint32_t endOfData = 0;
    uint32_t close = 0;
    uint32_t text = 0;
};

// Plays the client on both sides of a session: it is the source the job is read from and the sink
// its answer goes to. The session pointer has to be set before a scripted block is read, because
// blocks come from the session's pool.
class ScriptHandler final
    : public platform::ObjectBase<ScriptHandler, IInputStreamHandler, IJobDataSource, IJobResponseSink> {
public:
    HRESULT Reserved3() override { return platform::E_NOTIMPL; }
    HRESULT Attach(const IID&, IUnknown*, IInputStream2* stream) override
    {
        std::lock_guard lock(m_lock);
        // Keeps a reference to the stream until Detach; the stream's reference counts in the tests
        // include it.
        attached = stream;
        ++attaches;
        return attachResult;
    }
    HRESULT Detach(int32_t destroyed) override
    {
        std::lock_guard lock(m_lock);
        attached.reset();
        detaches.push_back(destroyed);
        return platform::S_OK;
    }
    HRESULT InputStarted(uint32_t cookie, const IID&, IUnknown*) override
    {
        std::lock_guard lock(m_lock);
        started.push_back(cookie);
        return platform::S_OK;
    }
    HRESULT InputEnded(uint32_t cookie, HRESULT reason) override
    {
        std::lock_guard lock(m_lock);
        ended.emplace_back(cookie, reason);
        return platform::S_OK;
    }

    HRESULT GetNextBlock(uint32_t, const IID& iid, void** block) override
    {
        *block = nullptr;
        ScriptBlock next;
        {
            // Blocks left in the script go out before a stop is heeded. With one block fed and
            // stop set, the first read gets the block and the next gets stopResult; with neither,
            // the read gives up after ten seconds.
            std::unique_lock lock(m_lock);
            if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !script.empty() || stop; }))
                return E_RIPINPUT_TIMEOUT;
            if (script.empty())
                return stopResult;
            next = script.front();
            script.pop_front();
        }
        // The lock is released by now, since waiting for a free block may take long and the other
        // methods must stay callable meanwhile.
        ComPtr<IMembuffer> buffer;
        HRESULT hr = session->GetBuffer(INFINITE_TIMEOUT, IMembuffer::iid, buffer.put_void());
        if (hr < 0)
            return hr;
        MembufferData area{};
        buffer->GetDataArea(&area);
        // Data beyond the block's size is cut off, not carried into the next block, so each
        // scripted piece has to fit into one.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(next.data.size(), area.size));
        std::memcpy(area.address, next.data.data(), n);
        MembufferInfo info{n, 0, next.endOfData, next.close, next.text};
        buffer->SetInfo(&info);
        // QueryInterface gives the caller a reference of its own; the local one goes at the
        // return.
        return buffer->QueryInterface(iid, block);
    }
    HRESULT SkipToEndOfJob() override
    {
        // Counts the call but leaves the script alone: the remaining blocks of a skipped job are
        // still served, and the session itself has to drop them.
        std::lock_guard lock(m_lock);
        ++skips;
        m_changed.notify_all();
        return platform::S_OK;
    }
    HRESULT PutResponse(uint32_t, const IID&, IUnknown* block) override
    {
        ComPtr<IMembuffer> buffer;
        block->QueryInterface(IMembuffer::iid, buffer.put_void());
        MembufferData data{};
        MembufferInfo info{};
        buffer->GetData(&data);
        buffer->GetInfo(&info);
        std::lock_guard lock(m_lock);
        // A close block is counted and taken even when responses are kept. Other kept blocks add
        // nothing to output or endsOfOutput, and holding them keeps them from returning to the
        // pool, which is how a test runs it dry.
        if (info.close)
            ++closes;
        else if (keepResponses) {
            kept.push_back(std::move(buffer));
            return platform::S_OK;
        }
        output.append(reinterpret_cast<const char*>(data.address), info.length);
        if (info.endOfData)
            ++endsOfOutput;
        return platform::S_OK;
    }
    HRESULT DiscardResponses() override
    {
        // Declared before the lock and so destroyed after it: the blocks return to their pool with
        // the handler's lock already released.
        std::vector<ComPtr<IMembuffer>> dropped;
        std::lock_guard lock(m_lock);
        ++discards;
        dropped.swap(kept);
        return platform::S_OK;
    }

    void Feed(std::vector<ScriptBlock> blocks)
    {
        std::lock_guard lock(m_lock);
        for (auto& b : blocks)
            script.push_back(std::move(b));
        m_changed.notify_all();
    }
    void Stop()
    {
        std::lock_guard lock(m_lock);
        stop = true;
        m_changed.notify_all();
    }
    // Runs f under the handler's lock and returns its result by value. The lock is not recursive,
    // so f may not call Feed, Stop or another method that takes it.
    template <class F>
    auto With(F f)
    {
        std::lock_guard lock(m_lock);
        return f();
    }

    // Not owned; valid while the channel keeps its session.
    IRipInputSession* session = nullptr;
    std::deque<ScriptBlock> script;
    bool stop = false;
    // What a read answers once the script is done and the handler stopped.
    HRESULT stopResult = E_RIPINPUT_NOSESSION;
    ComPtr<IInputStream2> attached;
    HRESULT attachResult = platform::S_OK;
    int attaches = 0;
    // One entry for each Detach: 0 for a plain close, 1 when the stream is being destroyed.
    std::vector<int32_t> detaches;
    std::vector<uint32_t> started;
    std::vector<std::pair<uint32_t, HRESULT>> ended;
    int skips = 0;
    std::string output;
    // A client that reads none of its answer: the responses keep their blocks until
    // discarded.
    bool keepResponses = false;
    std::vector<ComPtr<IMembuffer>> kept;
    int discards = 0;
    int closes = 0;
    int endsOfOutput = 0;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// A private registry, COM on the thread, the block-pool class registered.
class JobInputFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (folder.path() / "registry.db").c_str(), 1);
        platform::registry_close_store();
        ASSERT_GE(platform::co_initialize_ex(nullptr, platform::COINIT_MULTITHREADED), 0);
        // Has to come before a channel is started, since the session makes its read and write
        // pools through this class. Derived fixtures therefore call this SetUp first and the
        // matching TearDown last.
        ASSERT_EQ(CMembufferManager::RegisterClass(&m_cookie), platform::S_OK);
    }
    void TearDown() override
    {
        // Undone in reverse order: the class object is revoked while COM is still initialised on
        // this thread.
        platform::co_revoke_class_object(m_cookie);
        platform::co_uninitialize();
        platform::registry_close_store();
        ::unsetenv("VQ_REGISTRY");
    }

    platform::test::TempDir folder;
    uint32_t m_cookie = 0;
};

}  // namespace vq::shell::test
