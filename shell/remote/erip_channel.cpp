/*
 * Brokers streamed job input between stream handlers and a single RIP input session. Start creates
 * and configures the session, then lists and enables a named stream for each built-in handler. A
 * handler asks through RequestInput, which queues the request by priority, and ServeNextRequest
 * hands the session to the front request once the session is free. The stream list and the queue
 * have their own locks, while m_memberLock covers the session and the handler slots. EndInput
 * stops the intake and ends what is queued; CloseAll does that too, then gives up the handlers and
 * the session.
 */
#include "shell/remote/erip_channel.h"

#include <cstring>

#include "platform/com/com_module.h"
#include "shell/remote/erip_input_obj.h"
#include "shell/remote/input_stream.h"
#include "shell/remote/rip_input_session.h"

using namespace vq::platform;

namespace vq::shell {

CInputFrame::~CInputFrame() = default;

RipSessionParams CInputFrame::GetSessionParams()
{
    RipSessionParams params;
    params.totalMemory = GetConfigValue("IOMemorySize");
    params.blockSize = GetConfigValue("IOBufferSize");
    params.timeout = GetConfigValue("IOTimeout");
    params.threadPriority = GetThreadPriority(kReaderThreadRole);
    return params;
}

namespace {

// Guards both factories below, which are set through static methods and read by Start of whichever
// channel.
std::mutex g_factoryLock;
CERipChannel::HandlerFactory g_configFactory;
CERipChannel::HandlerFactory g_eripFactory;

// Takes the global by reference so that the copy is made under the lock. The caller then runs its
// copy with the lock released, so a factory may itself call one of the setters without deadlock.
CERipChannel::HandlerFactory Factory(const CERipChannel::HandlerFactory& factory)
{
    std::lock_guard lock(g_factoryLock);
    return factory;
}

// Name comparison of the stream list: exact; no name matches nothing.
enum class NameMatch { kMatch, kNoMatch, kError };
// A stream whose name is a null BSTR matches nothing, not even a null `name`. An empty but
// non-null name can still match an empty one.
NameMatch MatchName(IInputStream2* stream, const OLECHAR* name)
{
    BSTR own = nullptr;
    if (stream->get_Name(&own) < 0)
        return NameMatch::kError;
    bool match = own && name && bstr_view(own) == std::u16string_view(name);
    SysFreeString(own);
    return match ? NameMatch::kMatch : NameMatch::kNoMatch;
}

class StandInHandler final : public ObjectBase<StandInHandler, IInputStreamHandler> {
public:
    HRESULT Reserved3() override { return E_NOTIMPL; }
    // Accepts the channel under its main interface ID only; with a different one it fails and
    // leaves the members as they were. On success both members are kept until Detach.
    HRESULT Attach(const IID& iid, IUnknown* channel, IInputStream2* stream) override
    {
        if (iid != IInputStreamChannel::iid)
            return E_INVALIDARG;
        m_pChannel = channel;
        m_pStream = stream;
        return S_OK;
    }
    HRESULT Detach(int32_t) override
    {
        m_pChannel.reset();
        m_pStream.reset();
        return S_OK;
    }
    HRESULT InputStarted(uint32_t, const IID&, IUnknown*) override { return S_OK; }
    HRESULT InputEnded(uint32_t, HRESULT) override { return S_OK; }

private:
    ComPtr<IUnknown> m_pChannel;
    ComPtr<IInputStream2> m_pStream;
};

}  // namespace

ComPtr<IUnknown> MakeStandInStreamHandler()
{
    ComPtr<StandInHandler> made = make_com<StandInHandler>();
    return ComPtr<IUnknown>(static_cast<IInputStreamHandler*>(made.get()));
}

// ---- the stream list

IInputStream2* const CInputStreamList::kFindError = reinterpret_cast<IInputStream2*>(intptr_t(-1));

CInputStreamList::~CInputStreamList() { RemoveAll(false); }

int CInputStreamList::Add(IInputStream2* stream)
{
    if (!stream)
        return 0;
    std::lock_guard lock(m_lock);
    // Duplicate names are not refused. Searches run from the front, so the stream added first is
    // the one found, enabled or removed by name.
    m_streams.push_back(stream);
    return 1;
}

IInputStream2* CInputStreamList::FindByName(const OLECHAR* name)
{
    std::lock_guard lock(m_lock);
    for (IInputStream2* stream : m_streams) {
        switch (MatchName(stream, name)) {
        case NameMatch::kError:
            // The search stops at the first unreadable name. With "Config", an unreadable one and
            // "ERip" listed in that order, "Config" is still found, but "ERip" gives kFindError.
            return kFindError;
        case NameMatch::kMatch:
            // The reference is taken under the lock; otherwise another thread could remove the
            // stream and release it before the caller had hold of it.
            stream->AddRef();
            return stream;
        case NameMatch::kNoMatch:
            break;
        }
    }
    return nullptr;
}

bool CInputStreamList::Contains(IInputStream2* stream)
{
    std::lock_guard lock(m_lock);
    for (IInputStream2* listed : m_streams) {
        // Compares the pointers as they are, so callers must pass the same IInputStream2 pointer
        // that was listed.
        if (listed == stream) {
            stream->AddRef();
            return true;
        }
    }
    return false;
}

int CInputStreamList::RemoveByName(const OLECHAR* name, bool destroyed)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        // Unlike FindByName, this passes over a stream that cannot give its name and goes on
        // searching.
        if (MatchName(*it, name) != NameMatch::kMatch)
            continue;
        IInputStream2* stream = *it;
        m_streams.erase(it);
        // SetState and Release run with m_lock held, and std::mutex is not recursive. A stream
        // must not call back into this list from them on the same thread.
        stream->SetState(destroyed ? -1 : 0);
        stream->Release();
        return 1;
    }
    return 0;
}

// Takes each stream off the list before closing it, oldest first, and holds the lock until the
// list is empty. The rule about calling back in RemoveByName applies here as well.
void CInputStreamList::RemoveAll(bool destroyed)
{
    std::lock_guard lock(m_lock);
    while (!m_streams.empty()) {
        IInputStream2* stream = m_streams.front();
        m_streams.pop_front();
        stream->SetState(destroyed ? -1 : 0);
        stream->Release();
    }
}

int CInputStreamList::GetCount()
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_streams.size());
}

// ---- the request queue

CInputRequestQueue::~CInputRequestQueue()
{
    // Frees leftovers without calling InputEnded; telling the handlers is the work of EndInput,
    // which empties the queue first.
    while (InputRequest* request = PopFront())
        Drop(request);
}

// Keeps the list sorted by falling priority. With 100, 50, 50 queued, a new 50 passes all three
// and goes last; a 50 put back with `atFront` passes only the 100 and becomes second, so it
// regains its turn without overtaking higher priorities.
void CInputRequestQueue::Insert(InputRequest* request, bool atFront)
{
    std::lock_guard lock(m_lock);
    auto it = m_requests.begin();
    while (it != m_requests.end() &&
           (atFront ? (*it)->priority > request->priority : (*it)->priority >= request->priority))
        ++it;
    m_requests.insert(it, request);
}

// Ownership passes to the caller, who must either Drop the request or Insert it again.
InputRequest* CInputRequestQueue::PopFront()
{
    std::lock_guard lock(m_lock);
    if (m_requests.empty())
        return nullptr;
    InputRequest* request = m_requests.front();
    m_requests.pop_front();
    return request;
}

// All four values must match, so the cookie tells apart two requests of one handler on one stream.
// The caller owns the result, and a request already popped for serving is not found here.
InputRequest* CInputRequestQueue::Remove(const IID& iid, IInputStreamHandler* handler, IInputStream2* stream,
                                         uint32_t cookie)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_requests.begin(); it != m_requests.end(); ++it) {
        InputRequest* request = *it;
        if (request->iid == iid && request->handler == handler && request->stream == stream &&
            request->cookie == cookie) {
            m_requests.erase(it);
            return request;
        }
    }
    return nullptr;
}

void CInputRequestQueue::Drop(InputRequest* request)
{
    if (!request)
        return;
    if (request->handler)
        request->handler->Release();
    if (request->stream)
        request->stream->Release();
    delete request;
}

// ---- the channel

void CERipChannel::SetConfigHandlerFactory(HandlerFactory factory)
{
    std::lock_guard lock(g_factoryLock);
    g_configFactory = std::move(factory);
}

void CERipChannel::SetERipHandlerFactory(HandlerFactory factory)
{
    std::lock_guard lock(g_factoryLock);
    g_eripFactory = std::move(factory);
}

// The reference count starts at zero, so the creator has to take the first reference.
CERipChannel::CERipChannel(CInputFrame* owner) : m_pOwner(owner)
{
    m_pHost = CPSIHost::GetInstance();
    if (m_pHost)
        m_pHost->AddHandler(this);
}

// The host pointer is used for RemoveHandler before ReleaseInstance gives up this channel's hold
// on the host. Both are skipped when the constructor got no host.
CERipChannel::~CERipChannel()
{
    CloseAll();
    if (m_pHost) {
        m_pHost->RemoveHandler(this);
        CPSIHost::ReleaseInstance();
    }
}

HRESULT CERipChannel::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    // Several bases derive from IUnknown, so a request for it must give the same one each time:
    // COM clients compare IUnknown pointers to tell whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IInputStreamCollection::iid)
        *object = static_cast<IInputStreamCollection*>(this);
    else if (iid == IInputStreamChannel::iid || iid == IInputStreamChannel::iid_alt)
        *object = static_cast<IInputStreamChannel*>(this);
    else if (iid == IInputStreamSite::iid)
        *object = static_cast<IInputStreamSite*>(this);
    else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

uint32_t CERipChannel::AddRef() { return m_nRefs.fetch_add(1) + 1; }

uint32_t CERipChannel::Release()
{
    // The count is kept in a local because no member may be read after `delete this`. The
    // destructor is private, so objects end here and not through an outside delete.
    uint32_t left = m_nRefs.fetch_sub(1) - 1;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CERipChannel::GetTypeInfoCount(uint32_t*) { return E_NOTIMPL; }
HRESULT CERipChannel::GetTypeInfo(uint32_t, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT CERipChannel::GetIDsOfNames(const IID&, OLECHAR**, uint32_t, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT CERipChannel::Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*)
{
    return E_NOTIMPL;
}
HRESULT CERipChannel::Reserved7(IUnknown**) { return E_NOTIMPL; }

HRESULT CERipChannel::Item(int32_t index, IInputStream2** stream)
{
    if (!stream)
        return E_POINTER;
    if (index < 0 || index >= m_streams.GetCount())
        return E_INVALIDARG;
    return E_NOTIMPL;
}

HRESULT CERipChannel::Count(int32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = m_streams.GetCount();
    return S_OK;
}

HRESULT CERipChannel::Reserved10(BSTR, BSTR, IInputStream2**) { return E_NOTIMPL; }
HRESULT CERipChannel::Reserved11(int32_t) { return E_NOTIMPL; }

// Adds no reference: the pointer lives by the one m_pSession holds, which CloseAll gives up. Code
// that needs the session beyond that copies it into a ComPtr under m_memberLock.
CRipInputSession* CERipChannel::GetSession()
{
    std::lock_guard lock(m_memberLock);
    return m_pSession;
}

HRESULT CERipChannel::RequestInput(const IID& iid, IInputStreamHandler* handler, IInputStream2* stream,
                                   uint32_t cookie)
{
    if (!handler || iid != IInputStreamHandler::iid)
        return E_INVALIDARG;
    // The outcome reaches the handler through InputEnded while the call itself succeeds. When
    // Contains finds the stream it also adds a reference, and that one becomes the request's own,
    // so no further AddRef on the stream follows.
    if (m_bClosing || (stream && !m_streams.Contains(stream))) {
        handler->InputEnded(cookie, E_ABORT);
        return S_OK;
    }
    int priority = kDefaultPriority;
    {
        std::lock_guard lock(m_memberLock);
        // The configuration handler's requests get 100 and go ahead of waiting ones with 50; they
        // do not interrupt a request that already has the session.
        if (m_pConfigHandler && m_pConfigHandler.get() == handler)
            priority = kConfigPriority;
    }
    auto* request = new (std::nothrow) InputRequest{iid, handler, stream, cookie, priority};
    if (!request) {
        // Gives back the reference from Contains. The handler's has not been taken yet, so there
        // is nothing to undo for it.
        if (stream)
            stream->Release();
        ServeNextRequest();
        return E_OUTOFMEMORY;
    }
    handler->AddRef();
    m_requests.Insert(request, false);
    // This serves the front of the queue, which may be an older or more urgent request than the
    // one just added. If it is the new one, the handler can get InputStarted or InputEnded before
    // RequestInput returns.
    ServeNextRequest();
    return S_OK;
}

// Withdraws a request that is still queued, without calling InputEnded. S_FALSE means it was not
// there, for instance because it has already started; a running input is not stopped.
HRESULT CERipChannel::CancelRequest(const IID& iid, IInputStreamHandler* handler, IInputStream2* stream,
                                    uint32_t cookie)
{
    InputRequest* request = m_requests.Remove(iid, handler, stream, cookie);
    if (!request)
        return S_FALSE;
    CInputRequestQueue::Drop(request);
    return S_OK;
}

// Fails with E_UNEXPECTED before Start has made a session and after CloseAll has taken it. The
// session is called outside the lock, through a pointer of its own.
HRESULT CERipChannel::GetStatusText(OLECHAR** text)
{
    ComPtr<IRipInputSession> session;
    {
        std::lock_guard lock(m_memberLock);
        session = m_pSession;
    }
    if (!session)
        return E_UNEXPECTED;
    return session->GetStatusText(text);
}

HRESULT CERipChannel::LogText(const OLECHAR* text)
{
    std::string line = text ? wide_to_ansi(text) : std::string();
    LogText(line.c_str(), line.size());
    return S_OK;
}

HRESULT CERipChannel::Reserved7() { return E_NOTIMPL; }

HRESULT CERipChannel::AbortJob(uint8_t* aborted)
{
    // `aborted` is optional and is cleared first, so it also has a value when there is no host and
    // S_FALSE is returned.
    if (aborted)
        *aborted = 0;
    if (!m_pHost)
        return S_FALSE;
    m_pHost->AbortJob();  // it always aborts
    if (aborted)
        *aborted = 1;
    return S_OK;
}

HRESULT CERipChannel::OnStreamUse(IInputStream2* stream, uint8_t inUse)
{
    if (inUse)
        return S_OK;
    const std::u16string name = ansi_to_wide(kERipStream);
    IInputStream2* erip = m_streams.FindByName(name.c_str());
    if (erip == CInputStreamList::kFindError)
        return S_OK;
    // Compared while the reference from FindByName is still held. The null test matters: without a
    // listed ERip stream, a null `stream` would otherwise count as equal.
    const bool same = erip && erip == stream;
    if (erip)
        erip->Release();
    // Only a shell that COM started goes when its last outside client does.
    if (same && m_pOwner && m_pOwner->IsEmbedded())
        m_pOwner->PostClose();
    return S_OK;
}

HRESULT CERipChannel::Reserved4(int32_t, int32_t, int32_t) { return E_NOTIMPL; }

void CERipChannel::LogText(const char* text, size_t length)
{
    if (m_pOwner)
        m_pOwner->LogText(text, length);
}

void CERipChannel::LogLine(const char* what, const char* text)
{
    // LogLine("Config", "QueryInterface failed") gives "Config: QueryInterface failed" and a line
    // break. Null parts become empty, as building a std::string from a null pointer is undefined.
    std::string line = std::string(what ? what : "") + ": " + (text ? text : "") + "\r\n";
    if (m_pOwner)
        m_pOwner->LogMessage(line.c_str());
}

void CERipChannel::LogSystemError(const char* text, HRESULT code)
{
    if (m_pOwner)
        m_pOwner->LogSystemError(text, code);
}

// May be called again: an existing session is kept and only configured anew, and handlers whose
// slot is filled are skipped. The session comes before the streams because a handler may ask for
// input as soon as its stream is enabled.
HRESULT CERipChannel::Start(const RipSessionParams& params)
{
    CRipInputSession* session = GetSession();
    if (!session) {
        session = new (std::nothrow) CRipInputSession(this);
        if (!session) {
            static const char kText[] = "Unable to create Rip Input Session\r\n\"";
            LogText(kText, sizeof kText - 1);
            return E_OUTOFMEMORY;
        }
        // This reference belongs to m_pSession; CloseAll releases it.
        session->AddRef();
        std::lock_guard lock(m_memberLock);
        m_pSession = session;
    }
    HRESULT hr = session->Configure(params);
    if (hr < 0)
        return hr;

    auto have = [this](ComPtr<IInputStreamHandler>& slot) {
        std::lock_guard lock(m_memberLock);
        return static_cast<bool>(slot);
    };
    // The handler stays in a local until AddStream is done, and the slot is filled under the lock
    // afterwards. Holding m_memberLock during AddStream would deadlock if the handler called
    // RequestInput from there, since that takes the same lock.
    auto add = [this](IUnknown* object, const char* name, const char* handlerName, const char* setup,
                      ComPtr<IInputStreamHandler>& slot) {
        ComPtr<IInputStreamHandler> handler;
        HRESULT result = AddStream(object, name, handlerName, setup, handler);
        std::lock_guard lock(m_memberLock);
        if (handler)
            slot = handler;
        return result;
    };

    if (!have(m_pConfigHandler)) {
        HandlerFactory factory = Factory(g_configFactory);
        ComPtr<IUnknown> config = factory ? factory() : MakeStandInStreamHandler();
        if (!config) {
            LogLine(kConfigStream, "Unable to create config input channel");
            return E_OUTOFMEMORY;
        }
        hr = add(config.get(), kConfigStream, nullptr, nullptr, m_pConfigHandler);
        if (hr < 0)
            return hr;
    }
    if (!have(m_pPrintFileHandler) && m_pOwner) {
        IUnknown* printFile = m_pOwner->GetPrintFileHandler();
        // A frame without a print file handler is no error; the stream is just not made.
        if (printFile) {
            hr = add(printFile, kPrintFileStream, kPrintFileStream, "Default", m_pPrintFileHandler);
            if (hr < 0)
                return hr;
        }
    }
    if (!have(m_pERipHandler)) {
        HandlerFactory factory = Factory(g_eripFactory);
        ComPtr<IUnknown> erip = factory ? factory() : MakeStandInStreamHandler();
        if (!erip) {
            LogLine(kERipStream, "Unable to create ERip input channel");
            return E_OUTOFMEMORY;
        }
        hr = add(erip.get(), kERipStream, nullptr, nullptr, m_pERipHandler);
        if (hr < 0)
            return hr;
    }
    return S_OK;
}

HRESULT CERipChannel::AddStream(IUnknown* handlerObject, const char* name, const char* handlerName,
                                const char* setup, ComPtr<IInputStreamHandler>& out)
{
    HRESULT hr = handlerObject ? handlerObject->QueryInterface(IInputStreamHandler::iid, out.put_void()) : E_POINTER;
    if (hr < 0) {
        LogLine(name, "QueryInterface failed");
        return hr;
    }
    const char* reason = nullptr;
    hr = CreateStream(out.get(), name, handlerName, setup, nullptr, &reason);
    if (hr < 0)
        return hr;
    // Finds the stream by name, so CreateStream must have listed it before.
    hr = EnableStream(name, true, &reason);
    if (hr < 0)
        LogLine(name, reason);
    return hr;
}

HRESULT CERipChannel::CreateStream(IInputStreamHandler* handler, const char* name, const char* handlerName,
                                   const char* setup, const char* params, const char** reason)
{
    ComPtr<IPersistMemory> persist;
    HRESULT hr = handler ? handler->QueryInterface(IPersistMemory::iid, persist.put_void()) : E_POINTER;
    if (hr >= 0 && persist) {
        hr = params ? persist->Load(params, static_cast<uint32_t>(std::strlen(params))) : persist->InitNew();
        persist.reset();
    }
    // A handler need not keep settings: lacking IPersistMemory (E_NOINTERFACE) or not implementing
    // the call (E_NOTIMPL) is accepted. A null handler arrives here as E_POINTER and is refused.
    if (hr != S_OK && hr != E_NOTIMPL && hr != E_NOINTERFACE) {
        if (reason)
            *reason = "stream initialize failed";
        return hr;
    }
    auto* made = new (std::nothrow) CInputStream(handler, this);
    ComPtr<IInputStream2> stream;
    if (made)
        made->QueryInterface(IInputStream2::iid, stream.put_void());
    // Covers both a failed allocation and a failed QueryInterface.
    if (!stream) {
        if (reason)
            *reason = "stream setup failed";
        return E_OUTOFMEMORY;
    }
    // The string is freed right after the setter returns, so a setter has to keep its own copy. A
    // null text is passed on as a null BSTR.
    auto put = [&stream](HRESULT (IInputStream2::*setter)(BSTR), const char* text) {
        BSTR value = text ? bstr_from_ansi(text) : nullptr;
        (stream.get()->*setter)(value);
        SysFreeString(value);
    };
    put(&IInputStream2::put_Name, name);
    put(&IInputStream2::put_Setup, setup);
    put(&IInputStream2::put_HandlerName, handlerName);
    // The list takes over the reference that detach gives up. The stream is listed only after its
    // name is set, so a search by name never meets it half prepared.
    m_streams.Add(stream.detach());
    return S_OK;
}

HRESULT CERipChannel::EnableStream(const char* name, bool open, const char** reason)
{
    std::u16string wide;
    if (name)
        wide = ansi_to_wide(name);
    // A null name stays null and so matches no stream; turned into an empty string it could match
    // a stream with an empty name.
    IInputStream2* stream = m_streams.FindByName(name ? wide.c_str() : nullptr);
    if (stream == CInputStreamList::kFindError) {
        if (reason)
            *reason = "error during find";
        return E_FAIL;
    }
    if (!stream) {
        if (reason)
            *reason = "unknown stream device";
        return E_INVALIDARG;
    }
    // Runs without the list's lock, unlike the removal methods; the reference from FindByName
    // keeps the stream alive meanwhile.
    HRESULT hr = stream->SetState(open ? 1 : 0);
    if (hr < 0 && reason)
        *reason = "enable/disable failed";
    stream->Release();
    return hr;
}

// True when a new request could start now, not while one is running: the channel is not closing,
// and a session exists and is not busy.
bool CERipChannel::IsInputActive()
{
    if (m_bClosing)
        return false;
    CRipInputSession* session = GetSession();
    return session && !session->IsBusy();
}

// Handles at most one request per call. The request taken from the queue is either put back or
// dropped on each path, so its references are neither leaked nor released twice.
void CERipChannel::ServeNextRequest()
{
    if (!IsInputActive())
        return;
    InputRequest* request = m_requests.PopFront();
    if (!request)
        return;
    if (!request->handler || !request->stream) {
        CInputRequestQueue::Drop(request);
        return;
    }
    int16_t enabled = 0;
    // A stream that fails to answer is treated like a disabled one: the handler is told that its
    // request ended, and the request is not kept for later.
    if (request->stream->IsEnabled(&enabled) < 0 || !enabled) {
        request->handler->InputEnded(request->cookie, E_RIPINPUT_NOSESSION);
        CInputRequestQueue::Drop(request);
        return;
    }
    ComPtr<CRipInputSession> session;
    {
        std::lock_guard lock(m_memberLock);
        session = m_pSession;
    }
    if (!session) {
        m_requests.Insert(request, true);
        return;
    }
    HRESULT hr = session->Start(request->handler, request->stream);
    // E_PENDING is not a failure. The request goes back ahead of its equals to keep its turn, and
    // the handler hears nothing yet.
    if (hr == E_PENDING) {
        m_requests.Insert(request, true);
        return;
    }
    if (hr >= 0) {
        // The handler gets its own cookie back, to match the answer to its request, together with
        // the session to use. RequestStarted follows only after this call.
        request->handler->InputStarted(request->cookie, IRipInputSession::iid,
                                       static_cast<IRipInputSession*>(session.get()));
        session->RequestStarted();
    } else {
        request->handler->InputEnded(request->cookie, hr);
    }
    // Releases the request's references to the handler and stream, so whoever uses them after the
    // start needs its own.
    CInputRequestQueue::Drop(request);
}

// Returns an empty string when there is no such stream, when a name or the setup cannot be read,
// and also when the setup itself is empty; callers cannot tell these apart.
std::string CERipChannel::GetPrintFileSetup()
{
    const std::u16string name = ansi_to_wide(kPrintFileStream);
    IInputStream2* stream = m_streams.FindByName(name.c_str());
    if (!stream || stream == CInputStreamList::kFindError)
        return {};
    BSTR setup = nullptr;
    std::string text;
    if (stream->get_Setup(&setup) >= 0 && setup)
        text = wide_to_ansi(bstr_view(setup));
    SysFreeString(setup);
    stream->Release();
    return text;
}

// Does nothing when the stream is not listed, so a setup given before Start has made the stream is
// not remembered.
void CERipChannel::SetPrintFileSetup(const std::string& setup)
{
    const std::u16string name = ansi_to_wide(kPrintFileStream);
    IInputStream2* stream = m_streams.FindByName(name.c_str());
    if (!stream || stream == CInputStreamList::kFindError)
        return;
    BSTR value = bstr_from_ansi(setup);
    if (value)
        stream->put_Setup(value);
    SysFreeString(value);
    stream->Release();
}

void CERipChannel::EndInput()
{
    // Set before anything is emptied, so that new requests are answered with E_ABORT and
    // ServeNextRequest starts no more. It is not reset, so a channel that has ended its input
    // cannot be used again.
    m_bClosing = true;
    // The job input hears of the close first, and the streams close before the requests
    // end: a client that waits for the input is told the shell closes, rather than seeing
    // its request end for no reason it can give.
    if (ERipInputObj* input = ERipInputObj::GetPublished())
        input->SetShellClosing(true);
    m_streams.RemoveAll(false);
    while (InputRequest* request = m_requests.PopFront()) {
        // PopFront has let go of the queue's lock by now, so the handler may call CancelRequest
        // from InputEnded without deadlock.
        if (request->handler)
            request->handler->InputEnded(request->cookie, E_FAIL);
        CInputRequestQueue::Drop(request);
    }
    // The running job ends before the close goes on: its output must not wait for room in
    // an answer whose client will read no more of it.
    ComPtr<CRipInputSession> session;
    {
        std::lock_guard lock(m_memberLock);
        session = m_pSession;
    }
    if (session)
        session->ShellClosing();
}

// Can follow an earlier EndInput or CloseAll: the list and queue are then empty and the moved-out
// pointers null. The destructor relies on this.
int CERipChannel::CloseAll()
{
    EndInput();
    ComPtr<IInputStreamHandler> config, printFile, erip;
    CRipInputSession* session = nullptr;
    {
        std::lock_guard lock(m_memberLock);
        // The members are emptied under the lock but released after it, because a last release
        // runs the handler's destructor, which must not find m_memberLock held if it calls the
        // channel.
        config = std::move(m_pConfigHandler);
        printFile = std::move(m_pPrintFileHandler);
        erip = std::move(m_pERipHandler);
        // Moves the reference held by m_pSession into the local, which the Release below gives up.
        // From here on GetSession returns null.
        session = std::exchange(m_pSession, nullptr);
    }
    config.reset();
    printFile.reset();
    erip.reset();
    if (session) {
        // A reader may have started a queued request just before the close: it ends before
        // what the frame closes after the channel goes.
        session->Close();
        session->Release();
    }
    return 0;
}

}  // namespace vq::shell
