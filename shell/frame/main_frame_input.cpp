#include "shell/frame/main_frame_input.h"

#include <chrono>
#include <cstring>

namespace vq::shell::ui {

namespace p = vq::platform;

namespace {

// The block pool counts its wait in seconds.
constexpr uint32_t kAllocateSeconds = 10;

}  // namespace

CMainFrameInput::CMainFrameInput(Owner owner) : m_owner(std::move(owner))
{
    m_sink.self = this;
    m_persist.self = this;
    m_output.self = this;
    m_inputFace.self = this;
}

CMainFrameInput::~CMainFrameInput()
{
    StopInput();
    std::lock_guard guard(m_lock);
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

HRESULT CMainFrameInput::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return p::E_POINTER;
    IUnknown* face = nullptr;
    if (iid == p::IID_IUnknown || iid == IInputChannelSink::iid)
        face = &m_sink;
    else if (iid == IPersistMemory::iid)
        face = &m_persist;
    else if (iid == IInterpreterOutputSink::iid)
        face = &m_output;
    else if (iid == IInterpreterInputSource::iid)
        face = &m_inputFace;
    *object = face;
    if (!face)
        return p::E_NOINTERFACE;
    AddRef();
    return p::S_OK;
}

uint32_t CMainFrameInput::AddRef() { return m_nRefs.fetch_add(1) + 1; }

uint32_t CMainFrameInput::Release()
{
    // Never below zero, whatever a client does.
    uint32_t count = m_nRefs.load();
    while (count > 0 && !m_nRefs.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? count - 1 : 0;
}

HRESULT CMainFrameInput::AttachSource(const IID& iid, IUnknown* source, uint32_t cookie)
{
    if (iid != IInputChannelSource::iid || !source)
        return p::E_INVALIDARG;
    source->AddRef();
    IUnknown* previous;
    {
        std::lock_guard guard(m_lock);
        previous = m_pSource;
        m_pSource = static_cast<IInputChannelSource*>(source);
        m_nCookie = cookie;
    }
    if (previous)
        previous->Release();
    return p::S_OK;
}

HRESULT CMainFrameInput::DetachSource()
{
    IUnknown* previous;
    {
        std::lock_guard guard(m_lock);
        previous = m_pSource;
        m_pSource = nullptr;
        m_nCookie = 0;
    }
    if (previous)
        previous->Release();
    return p::S_OK;
}

HRESULT CMainFrameInput::SetAllocator(IMembufferManager* allocator)
{
    if (allocator)
        allocator->AddRef();
    IUnknown* previous;
    {
        std::lock_guard guard(m_lock);
        previous = m_pAllocator;
        m_pAllocator = allocator;
    }
    if (previous)
        previous->Release();
    m_allocatorReady.notify_all();
    return p::S_OK;
}

HRESULT CMainFrameInput::FlushInput()
{
    std::string line;
    while (m_input.RemoveHead(line)) {
    }
    return p::S_OK;
}

bool CMainFrameInput::HasAllocator()
{
    std::lock_guard guard(m_lock);
    return m_pAllocator != nullptr;
}

bool CMainFrameInput::HasSource()
{
    std::lock_guard guard(m_lock);
    return m_pSource != nullptr;
}

void CMainFrameInput::PutBack(bool boot, const std::string& line, bool haveLine)
{
    if (boot) {
        int expected = 0;
        m_nBootPhase2.compare_exchange_strong(expected, 1);
    } else if (haveLine) {
        m_input.AddHead(line);
    }
}

HRESULT CMainFrameInput::GetInput(uint32_t timeoutMs, IMembuffer** out)
{
    if (!out)
        return p::E_POINTER;
    *out = nullptr;
    int expected = 1;
    const bool boot = m_nBootPhase2.compare_exchange_strong(expected, 0);
    std::string line;
    const bool haveLine = !boot && m_input.RemoveHead(line);

    IMembufferManager* allocator = nullptr;
    {
        std::unique_lock lock(m_lock);
        while (!m_pAllocator) {
            if (!m_allocatorReady.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           [this] { return m_pAllocator; })) {
                lock.unlock();
                PutBack(boot, line, haveLine);
                return E_RIPINPUT_TIMEOUT;
            }
        }
        allocator = m_pAllocator;
        allocator->AddRef();
    }
    IMembuffer* buffer = nullptr;
    HRESULT hr = allocator->GetBuffer(kAllocateSeconds, IMembuffer::iid, reinterpret_cast<void**>(&buffer));
    allocator->Release();
    if (p::failed(hr) || !buffer) {
        PutBack(boot, line, haveLine);
        return p::failed(hr) ? hr : p::E_FAIL;
    }
    MembufferData data{};
    MembufferInfo info{};
    hr = buffer->GetData(&data);
    if (p::succeeded(hr))
        hr = buffer->GetInfo(&info);
    if (p::failed(hr)) {
        buffer->Release();
        PutBack(boot, line, haveLine);
        return hr;
    }

    const char* text = boot ? kBootPhase2Job : haveLine ? line.c_str() : nullptr;
    // A queued line goes with its terminating zero.
    const uint32_t length = boot ? kBootPhase2Length : haveLine ? static_cast<uint32_t>(line.size() + 1) : 0;
    info.readOffset = 0;
    info.text = haveLine ? 1 : 0;
    if (text && length > data.size) {
        // Never past the block's end: the line cannot travel and is dropped.
        if (m_owner.log)
            m_owner.log("Input line longer than the input buffer (" + std::to_string(data.size) +
                        " bytes), dropped: " + std::string(text, std::min<size_t>(length - 1, 64)) + "\r\n");
        text = nullptr;
    }
    if (text) {
        std::memcpy(data.address, text, length);
        info.length = length;
        info.endOfData = 1;
    } else {
        info.length = 0;
        info.endOfData = 0;
        info.text = 0;
    }
    info.close = m_input.GetCount() == 0 ? 1 : 0;
    hr = buffer->SetInfo(&info);
    if (p::failed(hr)) {
        buffer->Release();
        if (text)
            PutBack(boot, line, haveLine);
        return hr;
    }
    *out = buffer;
    return hr;
}

HRESULT CMainFrameInput::PutOutput(IMembuffer* buffer)
{
    if (!buffer)
        return p::E_INVALIDARG;
    MembufferData data{};
    HRESULT hr = buffer->GetData(&data);
    if (p::failed(hr))
        return hr;
    MembufferInfo info{};
    hr = buffer->GetInfo(&info);
    if (p::failed(hr))
        return hr;
    if (info.length > 0 && !m_owner.logStandardOut && m_owner.output && data.address) {
        const size_t length = std::min<size_t>(info.length, data.size);
        m_owner.output(reinterpret_cast<const char*>(data.address), length);
    }
    if (info.close) {
        IUnknown* allocator;
        {
            std::lock_guard guard(m_lock);
            allocator = m_pAllocator;
            m_pAllocator = nullptr;
        }
        if (allocator)
            allocator->Release();
    }
    return hr;
}

void CMainFrameInput::AskSource()
{
    IInputChannelSource* source;
    uint32_t cookie;
    {
        std::lock_guard guard(m_lock);
        source = m_pSource;
        cookie = m_nCookie;
        if (source)
            source->AddRef();
    }
    if (!source)
        return;
    source->RequestInput(IInputChannelSink::iid, &m_sink, cookie, 1);
    source->Release();
}

void CMainFrameInput::RestartInput()
{
    if (!HasSource())
        return;
    int expected = 0;
    m_nBootPhase2.compare_exchange_strong(expected, 1);
    AskSource();
}

void CMainFrameInput::QueueInput(const std::string& line)
{
    m_input.AddTail(line);
    AskSource();
}

void CMainFrameInput::StopInput()
{
    FlushInput();
    DetachSource();
}

}  // namespace vq::shell::ui
