/*
 * Feeds text commands to an interpreter through two block queues: DoConfig puts command blocks on
 * the job-data queue, where GetNextBlock collects them, and PutResponse fills the response queue
 * that ReadResponse turns back into text. BeginRequest asks the channel for input, and
 * InputStarted or InputEnded answers through m_openEvent. Attach must come first, then a start
 * call, then DoConfig with the id it gave, then EndSession. m_lock guards the request state and is
 * taken again by calls made while it is held, so it has to stay re-entrant.
 */
#include "shell/remote/config_input_channel.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

#include "shell/remote/job_folders.h"

using namespace vq::platform;

namespace vq::shell {
namespace {

std::atomic<CConfigInputChannel*> g_published{nullptr};

bool EndsWith(const std::string& text, std::string_view end)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

CConfigInputChannel::CConfigInputChannel()
{
    g_published.store(this);
}

CConfigInputChannel::~CConfigInputChannel()
{
    CConfigInputChannel* self = this;
    // Clears the pointer only if it still names this object, so a later instance that has
    // published itself stays published.
    g_published.compare_exchange_strong(self, nullptr);
    // Must precede Detach: EndSession returns at once when m_bAttached is false, and it needs
    // m_pChannel to cancel a pending request.
    EndSession(m_nSession.load());
    if (m_bAttached.load())
        Detach(0);
    std::lock_guard lock(m_lock);
    if (m_pKeptResponse)
        m_pKeptResponse->Release();
    m_pChannel.reset();
    m_pStream.reset();
    m_pSession.reset();
}

CConfigInputChannel* CConfigInputChannel::GetPublished()
{
    // A plain pointer with no reference added, so the caller depends on the instance staying
    // alive.
    return g_published.load();
}

ComPtr<IRipInputSession> CConfigInputChannel::Session()
{
    std::lock_guard lock(m_lock);
    return m_pSession;
}

// --- the handler ------------------------------------------------------------------------

HRESULT CConfigInputChannel::Attach(const IID&, IUnknown* channel, IInputStream2* stream)
{
    ComPtr<IInputStreamChannel> face;
    // When the query fails, face stays null; the object still counts as attached, but BeginRequest
    // refuses to start without a channel.
    if (channel)
        channel->QueryInterface(IInputStreamChannel::iid_alt, face.put_void());
    std::lock_guard lock(m_lock);
    m_pChannel = face;
    m_pStream = stream;
    m_bAttached = true;
    return S_OK;
}

HRESULT CConfigInputChannel::Detach(int32_t)
{
    // Declared before the lock guard, so they are destroyed after it: the references are let go
    // once m_lock is free.
    ComPtr<IInputStreamChannel> channel;
    ComPtr<IInputStream2> stream;
    std::lock_guard lock(m_lock);
    m_bAttached = false;
    channel = std::move(m_pChannel);
    stream = std::move(m_pStream);
    return S_OK;
}

HRESULT CConfigInputChannel::InputStarted(uint32_t, const IID&, IUnknown* session)
{
    std::lock_guard lock(m_lock);
    // Set before the event, since the woken BeginRequest copies m_bActive into m_bOpen.
    m_bActive = true;
    m_pSession.reset();
    if (session)
        session->QueryInterface(IRipInputSession::iid, m_pSession.put_void());
    m_openEvent.set();
    m_bPending = false;
    return session ? S_OK : S_FALSE;
}

HRESULT CConfigInputChannel::InputEnded(uint32_t, HRESULT)
{
    std::lock_guard lock(m_lock);
    m_bActive = false;
    // Wakes a waiting BeginRequest as well, which then finds m_bActive false and leaves the
    // session unopened.
    m_openEvent.set();
    m_bPending = false;
    return S_OK;
}

HRESULT CConfigInputChannel::GetNextBlock(uint32_t timeout, const IID&, void** block)
{
    if (!block)
        return E_POINTER;
    *block = nullptr;
    if (WaitForBlock(m_jobData.Counter(), timeout) != WAIT_OBJECT_0)
        return E_RIPINPUT_TIMEOUT;
    // The reference taken from the queue passes to the caller; nothing is released here.
    IMembuffer* next = m_jobData.TakeCounted();
    if (!next)
        return E_OUTOFMEMORY;
    *block = next;
    return S_OK;
}

HRESULT CConfigInputChannel::SkipToEndOfJob()
{
    // WriteCommand hands this flag to WriteJobBlocks as its condition, so it goes down before the
    // queue is emptied.
    m_bActive = false;
    DropJobData();
    return S_OK;
}

void CConfigInputChannel::DropJobData()
{
    // A close block stays: it is what ends the reader's request.
    std::lock_guard lock(m_jobData.Lock());
    // Drops from the front up to the first close block, which returns to the front; whatever is
    // queued behind it stays too.
    while (IMembuffer* block = m_jobData.TryTake()) {
        MembufferInfo info{};
        if (block->GetInfo(&info) >= 0 && info.close) {
            m_jobData.PushFront(block);
            break;
        }
        block->Release();
    }
}

HRESULT CConfigInputChannel::PutResponse(uint32_t, const IID&, IUnknown* block)
{
    if (!m_bActive.load() || !block)
        return S_OK;
    ComPtr<IMembuffer> buffer;
    if (block->QueryInterface(IMembuffer::iid, buffer.put_void()) < 0 || !buffer)
        return S_OK;
    // With no DoConfig reading, a reply is dropped, but a close block must still end the session
    // here. While a read is under way the block is queued instead, and DoConfig ends the session
    // after ReadResponse has seen the close.
    if (!m_bResponseAwaited.load()) {
        MembufferInfo info{};
        buffer->GetInfo(&info);
        if (info.close)
            EndSession(m_nSession.load());
        return S_OK;
    }
    m_responses.Push(buffer.get());
    return S_OK;
}

HRESULT CConfigInputChannel::DiscardResponses()
{
    m_bActive = false;
    m_responses.DropAll();
    return S_OK;
}

void CConfigInputChannel::DropResponses()
{
    // The kept block is the unread rest of a reply and belongs to the queue's content, so both go
    // under the one lock.
    std::lock_guard lock(m_responses.Lock());
    if (m_pKeptResponse) {
        m_pKeptResponse->Release();
        m_pKeptResponse = nullptr;
    }
    m_responses.DropAll();
}

HRESULT CConfigInputChannel::GetClassID(CLSID*) { return E_NOTIMPL; }
HRESULT CConfigInputChannel::IsDirty() { return S_FALSE; }
HRESULT CConfigInputChannel::Load(const void*, uint32_t) { return E_NOTIMPL; }
HRESULT CConfigInputChannel::Save(void*, int32_t, uint32_t) { return E_NOTIMPL; }
HRESULT CConfigInputChannel::Load(IUnknown*) { return E_NOTIMPL; }
HRESULT CConfigInputChannel::Save(IUnknown*, int32_t) { return E_NOTIMPL; }
HRESULT CConfigInputChannel::GetSizeMax(uint64_t* size)
{
    if (size)
        *size = 0;
    return S_OK;
}
HRESULT CConfigInputChannel::InitNew() { return S_OK; }

// --- sessions ---------------------------------------------------------------------------

bool CConfigInputChannel::BeginRequest(bool wait, int32_t* id)
{
    // Shared by both start calls. A new request is refused while another is open or while no
    // channel is attached, and the id is then -1. Otherwise the id is the raised session counter,
    // 1 for the first request, which makes earlier ids stale. A true result means the request was
    // made, not that input was granted: IsSessionStarted tells that.
    if (!id)
        return false;
    std::unique_lock lock(m_lock);
    if (!m_bAttached.load() || m_bOpen.load() || !m_pChannel) {
        *id = -1;
        return false;
    }
    DropResponses();
    SkipToEndOfJob();
    m_bActive = false;
    const uint32_t tag = m_nRequestTag.fetch_add(1) + 1;
    const int32_t session = m_nSession.fetch_add(1) + 1;
    m_bCommandSent = false;
    m_bProcSetOpen = false;
    m_bClosedByInterpreter = false;
    // Reset before the request goes out; a signal left by an earlier request would otherwise end
    // the wait below too early.
    m_openEvent.reset();
    ComPtr<IInputStreamChannel> channel = m_pChannel;
    ComPtr<IInputStream2> stream = m_pStream;
    if (wait) {
        // InputStarted and InputEnded take m_lock, so waiting with it held would block the very
        // call that sets the event.
        lock.unlock();
        channel->RequestInput(IInputStreamHandler::iid, this, stream.get(), tag);
        wait_for_single_object(m_openEvent, INFINITE);
        m_bOpen = m_bActive.load();
    } else {
        // Set before the call, so that an InputStarted running inside it can clear the flag for
        // good.
        m_bPending = true;
        channel->RequestInput(IInputStreamHandler::iid, this, stream.get(), tag);
    }
    *id = session;
    return true;
}

bool CConfigInputChannel::StartSession(int32_t, int32_t* id)
{
    return BeginRequest(true, id);
}

bool CConfigInputChannel::StartSessionEx(int32_t, int32_t* id)
{
    return BeginRequest(false, id);
}

bool CConfigInputChannel::IsSessionStarted(int32_t id)
{
    std::lock_guard lock(m_lock);
    if (id != m_nSession.load())
        return false;
    // After StartSessionEx this poll is what moves the session to open. DoConfig refuses the id
    // until m_bOpen is set, so the caller has to poll here until the answer is true.
    if (!m_bOpen.load() && wait_for_single_object(m_openEvent, 0) == WAIT_OBJECT_0)
        m_bOpen = m_bActive.load();
    return m_bOpen.load();
}

void CConfigInputChannel::EndSession(int32_t id)
{
    std::lock_guard lock(m_lock);
    // A stale id does nothing, so a late call cannot end the session that followed.
    if (!m_bAttached.load() || id != m_nSession.load())
        return;
    if (m_bPending.load()) {
        // The tag must be the one given to RequestInput; BeginRequest raises it once per request.
        if (m_pChannel)
            m_pChannel->CancelRequest(IInputStreamHandler::iid, this, m_pStream.get(), m_nRequestTag.load());
        m_bPending = false;
    }
    if (!m_bOpen.load())
        return;
    m_bActive = false;
    DropResponses();
    // Dropping comes before the closing block is queued, or that block would be thrown away with
    // the rest. WriteTextBlock does not look at m_bActive, so it still works here, but it needs
    // m_pSession, which is therefore reset last.
    m_jobData.DropAll();
    // Ends the job and the request at the reader.
    WriteTextBlock("", true);
    m_pSession.reset();
    m_bOpen = false;
}

bool CConfigInputChannel::AbortCurrentJob()
{
    ComPtr<IInputStreamChannel> channel;
    {
        std::lock_guard lock(m_lock);
        // Copies the reference so that AbortJob runs without m_lock and does not hold up handler
        // calls that need it.
        channel = m_pChannel;
    }
    uint8_t aborted = 0;
    if (channel)
        channel->AbortJob(&aborted);
    return aborted != 0;
}

// --- commands -----------------------------------------------------------------------------

bool CConfigInputChannel::WriteTextBlock(const char* text, bool endAndClose)
{
    ComPtr<IRipInputSession> session = Session();
    if (!session)
        return false;
    ComPtr<IMembuffer> block;
    if (session->GetBuffer(INFINITE_TIMEOUT, IMembuffer::iid, block.put_void()) < 0 || !block)
        return false;
    MembufferData area{};
    // Counts the zero byte, so the empty text of EndSession still makes a block of length 1.
    const size_t size = std::strlen(text) + 1;
    if (block->GetDataArea(&area) < 0 || size > area.size)
        return false;  // the block goes back unused
    std::memcpy(area.address, text, size);
    const uint32_t flag = endAndClose ? 1 : 0;
    MembufferInfo info{static_cast<uint32_t>(size), 0, flag, flag, 0};
    block->SetInfo(&info);
    m_jobData.Push(block.get());
    return true;
}

bool CConfigInputChannel::WriteCommand(const uint8_t* data, uint32_t length, uint32_t flags)
{
    ComPtr<IRipInputSession> session = Session();
    return WriteJobBlocks(session.get(), m_jobData, data, length, (flags & kConfigEndsJob) != 0,
                          (flags & kConfigFileCommand) != 0, [this] { return m_bActive.load(); }) >= 0;
}

void CConfigInputChannel::SendEndOfData()
{
    // A write of no data whose flag ends the job. The procedure set opened in that job goes with
    // it, hence the reset.
    WriteCommand(nullptr, 0, kConfigEndsJob);
    m_bProcSetOpen = false;
}

// Sends one command and blocks until its reply ends, the reply buffer is full or the interpreter
// stays silent. An empty command after an earlier one sends no text and reads on, which is how a
// caller fetches the rest of a long reply.
bool CConfigInputChannel::DoConfig(int32_t id, BSTR command, uint32_t maxResponse, BSTR* response, uint32_t flags)
{
    std::string text = wide_to_ansi(bstr_view(command));
    // Keeps the last word apart from the next command: "a" becomes "a ", while "a\n" stays as it
    // is. The cast is needed because isspace is undefined for negative char values.
    if (!text.empty() && !std::isspace(static_cast<unsigned char>(text.back())))
        text += ' ';
    if (!m_bOpen.load() || id != m_nSession.load())
        return false;
    if (text.empty() && !m_bCommandSent) {
        if (response)
            *response = SysAllocStringLen(nullptr, 1);  // one zero character: empty text
        return false;
    }
    // A path runs that file: it must lie in the job folders, whoever asks.
    if ((flags & kConfigFileCommand) && !IsInJobFolders(text))
        return false;
    // Raised before anything is written, since PutResponse discards replies while it is false.
    // Each early return below has to lower it again.
    m_bResponseAwaited = true;
    if (!text.empty()) {
        // The set is opened once and stays open across commands until one asks to close it or the
        // job ends, so the opening text is not repeated.
        if ((flags & kConfigNeedsProcSet) && !m_bProcSetOpen) {
            if (!WriteTextBlock(kConfigOpenProcSet, false)) {
                m_bResponseAwaited = false;
                return false;
            }
            m_bProcSetOpen = true;
        }
        if ((flags & kConfigCloseProcSet) && m_bProcSetOpen) {
            if (!WriteTextBlock(kConfigEndProcSet, false)) {
                m_bResponseAwaited = false;
                return false;
            }
            m_bProcSetOpen = false;
        }
        WriteCommand(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), flags);
        m_bCommandSent = true;
    } else if (flags & kConfigEndsJob) {
        WriteCommand(nullptr, 0, kConfigEndsJob);
    }
    // At least one byte, so the buffer exists even for maxResponse 0; ReadResponse then returns 0
    // and the caller gets the no-response text.
    std::vector<char> reply(std::max<uint32_t>(maxResponse, 1));
    const uint32_t count = ReadResponse(reply.data(), maxResponse);
    const std::string_view answer = count ? std::string_view(reply.data(), count) : std::string_view(kConfigNoResponse);
    if (response)
        *response = bstr_from_ansi(answer);
    m_bResponseAwaited = false;
    // ReadResponse only notes the close; the session is ended here, after the reply has been
    // copied out.
    if (m_bClosedByInterpreter.load())
        EndSession(id);
    else if (flags & kConfigEndsJob)
        m_bProcSetOpen = false;
    return true;
}

// Joins response blocks until the end marker, an end-of-data or close flag, silence, or a full
// buffer. With capacity 10 the room is 9: a block of 20 bytes gives 9, its read offset becomes 9,
// and it is kept so that the next call starts with the remaining 11.
uint32_t CConfigInputChannel::ReadResponse(char* buffer, uint32_t capacity)
{
    if (capacity == 0)
        return 0;
    const uint32_t room = capacity - 1;
    uint32_t count = 0;
    bool endSent = false;
    bool endedOnItsOwn = false;
    while (count < room) {
        IMembuffer* block = nullptr;
        {
            std::lock_guard lock(m_responses.Lock());
            block = std::exchange(m_pKeptResponse, nullptr);
        }
        if (!block) {
            // Not under the queue's lock: the reader queues while this waits.
            if (WaitForBlock(m_responses.Counter(), kConfigReplySilenceMs) != WAIT_OBJECT_0) {
                // The interpreter waits for more input: end the job's data, once per read.
                if (!endSent) {
                    SendEndOfData();
                    endSent = true;
                }
                endedOnItsOwn = true;
                break;
            }
            block = m_responses.TakeCounted();
            if (!block)
                break;
        }
        MembufferData data{};
        MembufferInfo info{};
        block->GetData(&data);
        block->GetInfo(&info);
        // An offset at or past the length gives 0 instead of wrapping; length 100 with offset 40
        // leaves 60.
        const uint32_t available = info.length > info.readOffset ? info.length - info.readOffset : 0;
        const uint32_t n = std::min({available, room - count, data.size});
        if (n)
            std::memcpy(buffer + count, data.address, n);
        count += n;
        // The block is not used up, so its reference moves to m_pKeptResponse instead of being
        // released.
        if (n < available) {
            info.readOffset += n;
            block->SetInfo(&info);
            std::lock_guard lock(m_responses.Lock());
            m_pKeptResponse = block;
            continue;
        }
        // The marker may have begun in the previous read.
        const std::string seen = m_strResponseTail + std::string(buffer, count);
        bool done = false;
        if (EndsWith(seen, kConfigReplyEnd)) {
            done = true;
        } else {
            // The interpreter now ignores input up to the end of file, so that end is sent, and
            // reading goes on for what it still answers.
            if (!endSent && seen.find(kConfigFlushing) != std::string::npos) {
                SendEndOfData();
                endSent = true;
            }
            if (info.endOfData || info.close) {
                done = true;
                if (info.close)
                    m_bClosedByInterpreter = true;
            }
        }
        block->Release();
        if (done) {
            m_bResponseAwaited = false;
            endedOnItsOwn = true;
            break;
        }
    }
    buffer[count] = 0;
    // The text is carried over when the read stopped before the reply's end, as with a full
    // buffer. If one read ends in "\n%%qzx" and the next brings "End\n", the joined text still
    // matches.
    m_strResponseTail = endedOnItsOwn ? std::string() : std::string(buffer, count);
    return count;
}

}  // namespace vq::shell
