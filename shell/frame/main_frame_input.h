// The main frame's input port: the small COM object the input channel talks to. Through it
// the channel fetches what the shell itself wants the interpreter to run (the second boot
// phase and Print File's paths) and hands back the interpreter's output for the log. The
// buffers come from the client's block pool, which the channel passes in.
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

// What the input channel offers: asking for the sink's input again.
class IInputChannelSource : public IUnknown {
public:
    static constexpr IID iid = {0x2105F402, 0xFDFF, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    virtual HRESULT RequestInput(const IID& iid, IUnknown* sink, uint32_t cookie, uint32_t flag) = 0;

protected:
    ~IInputChannelSource() = default;
};

class IInputChannelSink : public IUnknown {
public:
    static constexpr IID iid = {0x2105F400, 0xFDFF, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    virtual HRESULT Reserved(uint32_t word) = 0;
    virtual HRESULT AttachSource(const IID& iid, IUnknown* source, uint32_t cookie) = 0;
    virtual HRESULT DetachSource(uint32_t unused) = 0;
    virtual HRESULT SetAllocator(uint32_t unused1, uint32_t unused2, IMembufferManager* allocator) = 0;
    virtual HRESULT FlushInput(uint32_t unused1, uint32_t unused2) = 0;

protected:
    ~IInputChannelSink() = default;
};

class IInterpreterOutputSink : public IUnknown {
public:
    static constexpr IID iid = {0x45EF21C1, 0xF977, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    virtual HRESULT PutOutput(uint32_t unused1, uint32_t unused2, IMembuffer* buffer) = 0;
    virtual HRESULT FlushInput() = 0;

protected:
    ~IInterpreterOutputSink() = default;
};

class IInterpreterInputSource : public IUnknown {
public:
    static constexpr IID iid = {0x45EF21C2, 0xF977, 0x11D0, {0x87, 0x52, 0x00, 0x60, 0x97, 0x3A, 0xEA, 0x19}};
    using Base = IUnknown;
    virtual HRESULT GetInput(uint32_t timeoutMs, uint32_t unused, IMembuffer** buffer) = 0;
    virtual HRESULT FlushInput() = 0;

protected:
    ~IInterpreterInputSource() = default;
};

// The job the port hands out first after a restart of input.
inline constexpr char kBootPhase2Job[] = "true 0 startjob {(sys/bootphase2) run} if\n";
inline constexpr uint32_t kBootPhase2Length = sizeof kBootPhase2Job - 1;
static_assert(kBootPhase2Length == 42);

class CMainFrameInput {
public:
    struct Owner {
        // A line for the log (the port's own complaints).
        std::function<void(const std::string&)> log;
        // Interpreter output the client returned: logged and relayed by the frame.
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
    IInputChannelSink* GetSink() { return &m_sink; }

    HRESULT AttachSource(const IID& iid, IUnknown* source, uint32_t cookie);
    HRESULT DetachSource();
    HRESULT SetAllocator(IMembufferManager* allocator);
    HRESULT FlushInput();
    HRESULT GetInput(uint32_t timeoutMs, IMembuffer** buffer);
    HRESULT PutOutput(IMembuffer* buffer);

    // Restart: the boot-phase-2 job first, then what is queued.
    void RestartInput();
    // Paths or text for the interpreter; the source is asked for input.
    void QueueInput(const std::string& line);
    // Empties the queue and lets the source go.
    void StopInput();

    bool HasAllocator();
    bool IsBootPhase2() const { return m_nBootPhase2.load() != 0; }
    bool HasSource();
    size_t GetQueuedCount() { return m_input.GetCount(); }

private:
    struct SinkFace final : IInputChannelSink {
        CMainFrameInput* self;
        HRESULT QueryInterface(const IID& iid, void** object) override { return self->QueryInterface(iid, object); }
        uint32_t AddRef() override { return self->AddRef(); }
        uint32_t Release() override { return self->Release(); }
        HRESULT Reserved(uint32_t) override { return platform::E_NOTIMPL; }
        HRESULT AttachSource(const IID& iid, IUnknown* source, uint32_t cookie) override
        {
            return self->AttachSource(iid, source, cookie);
        }
        HRESULT DetachSource(uint32_t) override { return self->DetachSource(); }
        HRESULT SetAllocator(uint32_t, uint32_t, IMembufferManager* allocator) override
        {
            return self->SetAllocator(allocator);
        }
        HRESULT FlushInput(uint32_t, uint32_t) override { return self->FlushInput(); }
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
    struct OutputFace final : IInterpreterOutputSink {
        CMainFrameInput* self;
        HRESULT QueryInterface(const IID& iid, void** object) override { return self->QueryInterface(iid, object); }
        uint32_t AddRef() override { return self->AddRef(); }
        uint32_t Release() override { return self->Release(); }
        HRESULT PutOutput(uint32_t, uint32_t, IMembuffer* buffer) override { return self->PutOutput(buffer); }
        HRESULT FlushInput() override { return self->FlushInput(); }
    };
    struct InputFace final : IInterpreterInputSource {
        CMainFrameInput* self;
        HRESULT QueryInterface(const IID& iid, void** object) override { return self->QueryInterface(iid, object); }
        uint32_t AddRef() override { return self->AddRef(); }
        uint32_t Release() override { return self->Release(); }
        HRESULT GetInput(uint32_t timeoutMs, uint32_t, IMembuffer** buffer) override
        {
            return self->GetInput(timeoutMs, buffer);
        }
        HRESULT FlushInput() override { return self->FlushInput(); }
    };

    // What GetInput took, given back when it cannot be delivered.
    void PutBack(bool boot, const std::string& line, bool haveLine);
    void AskSource();

    Owner m_owner;
    std::atomic<uint32_t> m_nRefs{0};
    SinkFace m_sink;
    PersistFace m_persist;
    OutputFace m_output;
    InputFace m_inputFace;

    std::mutex m_lock;  // source, cookie, allocator
    std::condition_variable m_allocatorReady;
    IInputChannelSource* m_pSource = nullptr;
    uint32_t m_nCookie = 0;
    IMembufferManager* m_pAllocator = nullptr;
    std::atomic<int> m_nBootPhase2{0};
    CMsgQueue m_input;
};

}  // namespace vq::shell::ui
