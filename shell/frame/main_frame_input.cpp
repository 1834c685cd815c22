/*
 * Feeds queued input lines, and a boot job when one is armed, to an input stream and hands the
 * replies to the owner. Queueing a line asks the attached source to request input; the stream then
 * calls back for a block, which GetInput fills in memory lent by the session given to
 * InputStarted. Replies return through PutOutput, and a reply marked as closing gives that session
 * back. m_lock guards the source, stream and session pointers, while the boot flag changes by
 * atomic exchange. Lines queued before a source is attached wait in the queue.
 */
#include "shell/frame/main_frame_input.h"

#include <chrono>
#include <cstring>

#include "platform/format_message.h"

namespace vq::shell::ui {

namespace p = vq::platform;

namespace {

// The block pool counts its wait in seconds.
constexpr uint32_t kAllocateSeconds = 10;

}  // namespace

CMainFrameInput::CMainFrameInput(Owner owner) : m_owner(std::move(owner))
{
    // QueryInterface hands out the addresses of these four members, and each needs its way back to
    // this object.
    m_handler.self = this;
    m_persist.self = this;
    m_output.self = this;
    m_inputFace.self = this;
}

// StopInput drops the queue, the source and the stream but not the allocator, which is therefore
// released here.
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
    // IUnknown is answered with the same face each time, as COM needs for comparing identities.
    if (iid == p::IID_IUnknown || iid == IInputStreamHandler::iid)
        face = &m_handler;
    else if (iid == IPersistMemory::iid)
        face = &m_persist;
    else if (iid == IJobResponseSink::iid)
        face = &m_output;
    else if (iid == IJobDataSource::iid)
        face = &m_inputFace;
    *object = face;
    if (!face)
        return p::E_NOINTERFACE;
    AddRef();
    return p::S_OK;
}

uint32_t CMainFrameInput::AddRef() { return m_nRefs.fetch_add(1) + 1; }

// Returns the count that remains and never deletes the object, whose lifetime does not depend on
// it.
uint32_t CMainFrameInput::Release()
{
    // Never below zero, whatever a client does.
    uint32_t count = m_nRefs.load();
    // A failed exchange reloads count, so the test for zero is made again with the current value.
    while (count > 0 && !m_nRefs.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0 ? count - 1 : 0;
}

// The source's reference comes from QueryInterface and is kept, while the stream is only passed in
// and needs its own AddRef.
HRESULT CMainFrameInput::Attach(const IID& iid, IUnknown* channel, IInputStream2* stream)
{
    if (iid != IInputStreamChannel::iid || !channel)
        return p::E_INVALIDARG;
    IInputStreamChannel* source = nullptr;
    if (p::failed(channel->QueryInterface(IInputStreamChannel::iid, reinterpret_cast<void**>(&source))) || !source)
        return p::E_INVALIDARG;
    if (stream)
        stream->AddRef();
    IUnknown* previous;
    IUnknown* previousStream;
    {
        std::lock_guard guard(m_lock);
        previous = m_pSource;
        previousStream = m_pStream;
        m_pSource = source;
        m_pStream = stream;
    }
    // The old pointers are released after the lock is gone, because Release may run foreign code.
    if (previous)
        previous->Release();
    if (previousStream)
        previousStream->Release();
    return p::S_OK;
}

// Swaps both pointers for null under the lock. A second call finds nothing to release and still
// succeeds.
HRESULT CMainFrameInput::Detach()
{
    IUnknown* previous;
    IUnknown* previousStream;
    {
        std::lock_guard guard(m_lock);
        previous = m_pSource;
        previousStream = m_pStream;
        m_pSource = nullptr;
        m_pStream = nullptr;
    }
    if (previous)
        previous->Release();
    if (previousStream)
        previousStream->Release();
    return p::S_OK;
}

// The reference from QueryInterface becomes the member's own. A null session, or one without the
// interface, clears the allocator and gives S_FALSE.
HRESULT CMainFrameInput::InputStarted(IUnknown* session)
{
    IRipInputSession* lent = nullptr;
    if (session)
        session->QueryInterface(IRipInputSession::iid, reinterpret_cast<void**>(&lent));
    IUnknown* previous;
    {
        std::lock_guard guard(m_lock);
        previous = m_pAllocator;
        m_pAllocator = lent;
    }
    if (previous)
        previous->Release();
    // Wakes the callers waiting in GetInput, which test the pointer again before they go on.
    m_allocatorReady.notify_all();
    return lent ? p::S_OK : p::S_FALSE;
}

HRESULT CMainFrameInput::InputEnded(HRESULT reason)
{
    std::string line;
    // Lines are removed even when there is no log. The cast to 32 bits without sign keeps a
    // failure code at eight hex digits, such as 0x80004005.
    while (m_input.RemoveHead(line))
        if (m_owner.log)
            m_owner.log(p::format_message("Print File: %1 not interpreted [0x%2!08x!]\r\n",
                                          {line, static_cast<int64_t>(static_cast<uint32_t>(reason))}));
    // A boot job that was armed but not yet fetched is withdrawn as well.
    int expected = 1;
    m_nBootPhase2.compare_exchange_strong(expected, 0);
    return p::S_OK;
}

// Drops the lines without logging them and leaves an armed boot job alone.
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

// Undoes what GetInput took. The line returns to the head of the queue, so the order of the files
// is kept.
void CMainFrameInput::PutBack(bool boot, const std::string& line, bool haveLine)
{
    if (boot) {
        int expected = 0;
        m_nBootPhase2.compare_exchange_strong(expected, 1);
    } else if (haveLine) {
        m_input.AddHead(line);
    }
}

// Takes the boot job or the next line first and only then looks for a block, so the failures
// before the text is handled must put it back.
HRESULT CMainFrameInput::GetInput(uint32_t timeoutMs, IMembuffer** out)
{
    if (!out)
        return p::E_POINTER;
    *out = nullptr;
    // The exchange from 1 to 0 lets only one caller have the boot job, and it goes before any
    // queued line.
    int expected = 1;
    const bool boot = m_nBootPhase2.compare_exchange_strong(expected, 0);
    std::string line;
    const bool haveLine = !boot && m_input.RemoveHead(line);

    IRipInputSession* allocator = nullptr;
    {
        std::unique_lock lock(m_lock);
        while (!m_pAllocator) {
            // The wait gives up the lock meanwhile, so InputStarted can store an allocator.
            if (!m_allocatorReady.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                           [this] { return m_pAllocator; })) {
                lock.unlock();
                PutBack(boot, line, haveLine);
                return E_RIPINPUT_TIMEOUT;
            }
        }
        allocator = m_pAllocator;
        // The extra reference keeps the allocator alive during GetBuffer, since another thread may
        // swap or release the member once the lock is gone.
        allocator->AddRef();
    }
    IMembuffer* buffer = nullptr;
    HRESULT hr = allocator->GetBuffer(kAllocateSeconds, IMembuffer::iid, reinterpret_cast<void**>(&buffer));
    allocator->Release();
    if (p::failed(hr) || !buffer) {
        PutBack(boot, line, haveLine);
        // Success without a buffer is turned into a failure, so the caller never gets S_OK with a
        // null block.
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
    // The line "a.ps" needs 5 bytes with its zero: a block of 5 takes it, a block of 4 does not.
    // The log shows at most 64 characters of it.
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
        // Nothing to run: the session begins no job.
        info.length = 0;
        // An empty queue marks the end of the data, while a dropped line does not.
        info.endOfData = boot || haveLine ? 0 : 1;
        info.text = 0;
    }
    // With two lines queued, the first block has close 0 and the second has 1.
    info.close = m_input.GetCount() == 0 ? 1 : 0;
    hr = buffer->SetInfo(&info);
    if (p::failed(hr)) {
        buffer->Release();
        // A dropped line is not put back, or it would return at every call.
        if (text)
            PutBack(boot, line, haveLine);
        return hr;
    }
    *out = buffer;
    return hr;
}

HRESULT CMainFrameInput::SourceFace::GetNextBlock(uint32_t timeout, const IID& iid, void** block)
{
    // The cast below holds only for this interface, so any other is refused first.
    if (iid != IMembuffer::iid)
        return p::E_NOINTERFACE;
    return self->GetInput(timeout, reinterpret_cast<IMembuffer**>(block));
}

HRESULT CMainFrameInput::ResponseFace::PutResponse(uint32_t, const IID&, IUnknown* block)
{
    IMembuffer* buffer = nullptr;
    // A null block passes this test and is refused by PutOutput.
    if (block && p::failed(block->QueryInterface(IMembuffer::iid, reinterpret_cast<void**>(&buffer))))
        return p::E_INVALIDARG;
    const HRESULT hr = self->PutOutput(buffer);
    if (buffer)
        buffer->Release();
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
        // The stated length is capped by the block's size: 600 in a block of 512 hands over 512
        // bytes.
        const size_t length = std::min<size_t>(info.length, data.size);
        m_owner.output(reinterpret_cast<const char*>(data.address), length);
    }
    // After a closing block the next GetInput waits until InputStarted lends a new allocator.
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

// Takes its own references under the lock and makes the request outside it, since the source may
// call straight back into this object and Detach may run meanwhile.
void CMainFrameInput::AskSource()
{
    IInputStreamChannel* source;
    IInputStream2* stream;
    {
        std::lock_guard guard(m_lock);
        source = m_pSource;
        stream = m_pStream;
        if (source)
            source->AddRef();
        if (stream)
            stream->AddRef();
    }
    if (!source)
        return;
    source->RequestInput(IInputStreamHandler::iid, &m_handler, stream, 1);
    source->Release();
    if (stream)
        stream->Release();
}

void CMainFrameInput::RestartInput()
{
    // Without a source the boot job is not armed, so it cannot slip in ahead of a line queued
    // later.
    if (!HasSource())
        return;
    int expected = 0;
    m_nBootPhase2.compare_exchange_strong(expected, 1);
    AskSource();
}

void CMainFrameInput::QueueInput(const std::string& line)
{
    // The line must be in the queue before the source is asked, because the source may fetch it
    // during that call.
    m_input.AddTail(line);
    AskSource();
}

void CMainFrameInput::StopInput()
{
    FlushInput();
    Detach();
}

}  // namespace vq::shell::ui
