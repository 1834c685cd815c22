// The main frame's input port: the handler of the input channel's built-in "Print File"
// stream. The channel attaches the port when it opens the stream; through it the channel's
// session fetches what the shell itself wants the interpreter to run (the second boot phase
// and Print File's paths, each a job with the stream's setup) and hands back the
// interpreter's output for the log. The blocks come from the session that runs the request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/com/unknown.h"
#include "shell/base/msg_queue.h"
#include "shell/remote/input_interfaces.h"

namespace vq::shell::ui {

using platform::HRESULT;
using platform::IID;
using platform::IUnknown;

// The job the port hands out first after a restart of input.
inline constexpr char kBootPhase2Job[] = "true 0 startjob {(sys/bootphase2) run} if\n";
inline constexpr uint32_t kBootPhase2Length = sizeof kBootPhase2Job - 1;
static_assert(kBootPhase2Length == 42);

class CMainFrameInput {
public:
    struct Owner {
        // A line for the log (the port's own complaints).
        std::function<void(const std::string&)> log;
        // Interpreter output the session returned: logged and relayed by the frame.
        std::function<void(const char*, size_t)> output;
        // With every standard output logged already, the returned output is not.
        bool logStandardOut = false;
    };

    explicit CMainFrameInput(Owner owner);
    ~CMainFrameInput();
    CMainFrameInput(const CMainFrameInput&) = delete;
    CMainFrameInput& operator=(const CMainFrameInput&) = delete;

    // One routine for every face. The count never destroys the port: the frame owns it.
    HRESULT QueryInterface(const IID& iid, void** object);
    uint32_t AddRef();
    uint32_t Release();
    // The stream handler the channel is given for "Print File".
    IInputStreamHandler* GetHandler() { return &m_handler; }

    // The channel opens the stream: its request face and the stream are kept.
    HRESULT Attach(const IID& iid, IUnknown* channel, IInputStream2* stream);
    HRESULT Detach();
    // The channel lends its session to the port's request; its blocks carry the input.
    HRESULT InputStarted(IUnknown* session);
    // The request could not be served: what waited for it is dropped, and said so.
    HRESULT InputEnded(HRESULT reason);
    HRESULT FlushInput();
    HRESULT GetInput(uint32_t timeoutMs, IMembuffer** buffer);
    HRESULT PutOutput(IMembuffer* buffer);

    // Restart: the boot-phase-2 job first, then what is queued.
    void RestartInput();
    // Paths or text for the interpreter; the channel is asked for input.
    void QueueInput(const std::string& line);
    // Empties the queue and lets the channel go.
    void StopInput();

    // A session is lent to the port's request.
    bool HasAllocator();
    bool IsBootPhase2() const { return m_nBootPhase2.load() != 0; }
    // The channel has attached the port.
    bool HasSource();
    size_t GetQueuedCount() { return m_input.GetCount(); }

private:
    struct HandlerFace final : IInputStreamHandler {
        CMainFrameInput* self;
        HRESULT QueryInterface(const IID& iid, void** object) override { return self->QueryInterface(iid, object); }
        uint32_t AddRef() override { return self->AddRef(); }
        uint32_t Release() override { return self->Release(); }
        HRESULT Reserved3() override { return platform::E_NOTIMPL; }
        HRESULT Attach(const IID& iid, IUnknown* channel, IInputStream2* stream) override
        {
            return self->Attach(iid, channel, stream);
        }
        HRESULT Detach(int32_t) override { return self->Detach(); }
        HRESULT InputStarted(uint32_t, const IID&, IUnknown* session) override { return self->InputStarted(session); }
        HRESULT InputEnded(uint32_t, HRESULT reason) override { return self->InputEnded(reason); }
    };
    struct PersistFace final : IPersistMemory {
        CMainFrameInput* self;
        HRESULT QueryInterface(const IID& iid, void** object) override { return self->QueryInterface(iid, object); }
        uint32_t AddRef() override { return self->AddRef(); }
        uint32_t Release() override { return self->Release(); }
        HRESULT GetClassID(CLSID*) override { return platform::E_NOTIMPL; }
        HRESULT IsDirty() override { return platform::S_FALSE; }
        HRESULT Load(const void*, uint32_t) override { return platform::S_OK; }
        HRESULT Save(void*, int32_t, uint32_t) override { return platform::E_NOTIMPL; }
        HRESULT GetSizeMax(uint64_t* size) override
        {
            if (size)
                *size = 0;
            return platform::S_OK;
        }
        HRESULT InitNew() override { return platform::S_OK; }
    };
    struct ResponseFace final : IJobResponseSink {
        CMainFrameInput* self;
        HRESULT QueryInterface(const IID& iid, void** object) override { return self->QueryInterface(iid, object); }
        uint32_t AddRef() override { return self->AddRef(); }
        uint32_t Release() override { return self->Release(); }
        HRESULT PutResponse(uint32_t, const IID&, IUnknown* block) override;
        HRESULT DiscardResponses() override { return platform::S_OK; }
    };
    struct SourceFace final : IJobDataSource {
        CMainFrameInput* self;
        HRESULT QueryInterface(const IID& iid, void** object) override { return self->QueryInterface(iid, object); }
        uint32_t AddRef() override { return self->AddRef(); }
        uint32_t Release() override { return self->Release(); }
        HRESULT GetNextBlock(uint32_t timeout, const IID& iid, void** block) override;
        // Every block is a job of its own: there is nothing to skip.
        HRESULT SkipToEndOfJob() override { return platform::S_OK; }
    };

    // What GetInput took, given back when it cannot be delivered.
    void PutBack(bool boot, const std::string& line, bool haveLine);
    void AskSource();

    Owner m_owner;
    std::atomic<uint32_t> m_nRefs{0};
    HandlerFace m_handler;
    PersistFace m_persist;
    ResponseFace m_output;
    SourceFace m_inputFace;

    std::mutex m_lock;  // channel, stream, session
    std::condition_variable m_allocatorReady;
    IInputStreamChannel* m_pSource = nullptr;
    IInputStream2* m_pStream = nullptr;
    IRipInputSession* m_pAllocator = nullptr;
    std::atomic<int> m_nBootPhase2{0};
    CMsgQueue m_input;
};

}  // namespace vq::shell::ui
