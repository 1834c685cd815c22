/*
 * Lets clients in other processes feed jobs to the shell and read the answers, one session at a
 * time. An open asks the input channel for its turn; the channel answers through the tear-off,
 * which wakes the client or tells its sink. Written blocks then queue for the job's reader in
 * GetNextBlock, and the job's output queues in PutResponse for ReadResponse. CloseSession undoes
 * this for clients, for a detach and for a lost connection. Request state is kept under
 * m_stateLock, the queues and sinks under locks of their own. The tables at the end map slot
 * numbers to methods for remote calls.
 */
#include "shell/remote/erip_input_obj.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com_module.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/registry.h"
#include "shell/remote/job_folders.h"
#include "shell/remote/remote_slots.h"

using namespace vq::platform;

namespace vq::shell {
namespace {

// The object that the class factory hands out and the connection-end listener serves. The
// constructor sets it; the destructor clears it only if it still names the object that is leaving.
std::atomic<ERipInputObj*> g_published{nullptr};
// Held while the published object serves a connection's end, and while it leaves.
std::mutex g_endingLock;

// The unit in which the job's reader waits for a block. Between two waits it looks whether the
// input has ended.
inline constexpr uint32_t kWaitSliceMs = 10000;
// How long OpenSession waits for an input another job still holds; the client is then
// refused and may try again.
inline constexpr uint32_t kOpenWaitMs = 10000;
// How long a call to a client's sink may take once the shell closes.
inline constexpr uint32_t kClosingCallMs = 1000;

// A sink in another process: its calls go by slot through the proxy.
class ProxyEventSink final : public ObjectBase<ProxyEventSink, IERipInputEvents> {
public:
    // Makes a remote sink look like a local one, so that the code sending events need not tell the
    // two apart.
    explicit ProxyEventSink(IUnknown* proxy) : m_pProxy(proxy) {}
    HRESULT OnInputEvent(int32_t code, int32_t value) override
    {
        VARIANT args[2];
        VariantInit(&args[0]);
        VariantInit(&args[1]);
        args[0].vt = args[1].vt = VT_I4;
        args[0].lVal = code;
        args[1].lVal = value;
        // Slot 3 is the first after the three methods of IUnknown. Both arguments are plain
        // integers, so the array needs no clearing afterwards.
        return rpc::call_slot(m_pProxy.get(), IERipInputEvents::iid, 3, args, 2);
    }

private:
    ComPtr<IUnknown> m_pProxy;
};

// The sink's IERipInputEvents; a proxy of another process's sink is called by slot.
ComPtr<IERipInputEvents> EventSinkOf(IUnknown* sink)
{
    ComPtr<IERipInputEvents> events;
    if (!sink)
        return events;
    // The direct query comes first; the wrapper serves a proxy that does not answer it. A local
    // object without the interface gives null, which the callers turn into a refusal.
    if (sink->QueryInterface(IERipInputEvents::iid, events.put_void()) >= 0 && events)
        return events;
    if (rpc::is_proxy(sink))
        events = ComPtr<IERipInputEvents>(make_com<ProxyEventSink>(sink).get());
    return events;
}

}  // namespace

// Builds the registry rows of the class. The versioned name leads to the CLSID directly and the
// plain one through CurVer to the versioned name, while the CLSID key names both. LocalServer32
// makes COM reach the class in a process of its own.
RegistrationScript ERipInputRegistration()
{
    const std::string clsid = "CLSID\\" + guid_to_string(CLSID_ERipInputObj);
    const std::string versioned = std::string(kERipInputProgId) + ".1";
    const char* name = "ERipInputObj Class";
    return RegistrationScript({
        {versioned, "", name, REG_SZ, true},
        {versioned + "\\CLSID", "", guid_to_string(CLSID_ERipInputObj), REG_SZ, true},
        {kERipInputProgId, "", name, REG_SZ, true},
        {std::string(kERipInputProgId) + "\\CurVer", "", versioned, REG_SZ, true},
        {clsid, "", name, REG_SZ, true},
        {clsid, "AppID", kShellAppId, REG_SZ, true},
        {clsid + "\\ProgID", "", versioned, REG_SZ, true},
        {clsid + "\\VersionIndependentProgID", "", kERipInputProgId, REG_SZ, true},
        {clsid + "\\Programmable", "", "", REG_NONE, true},
        {clsid + "\\LocalServer32", "", "%MODULE%", REG_SZ, true},
    });
}

// --- the tear-off -----------------------------------------------------------------------

HRESULT ERipInputObj::CHandlerTearOff::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    // The target's QueryInterface sends a request for this interface back to the tear-off, so it
    // must be answered here, or the two would call each other without end. Other requests,
    // IUnknown included, go to the target, which gives both faces one COM identity.
    if (iid == IInputStreamHandler::iid) {
        *object = static_cast<IInputStreamHandler*>(this);
        AddRef();
        return S_OK;
    }
    return m_pTarget->QueryInterface(iid, object);
}

// A channel reference is counted twice, here and in the target, so that the target's total less
// this count is what the clients hold. Passing false keeps the site from hearing of it as a
// client's use.
uint32_t ERipInputObj::CHandlerTearOff::AddRef()
{
    const uint32_t n = m_nRefs.fetch_add(1) + 1;
    m_pTarget->CountUp(false);
    return n;
}

uint32_t ERipInputObj::CHandlerTearOff::Release()
{
    const uint32_t n = m_nRefs.fetch_sub(1) - 1;
    m_pTarget->CountDown(false);
    return n;
}

HRESULT ERipInputObj::CHandlerTearOff::Attach(const IID& iid, IUnknown* channel, IInputStream2* stream)
{
    return m_pTarget ? m_pTarget->HandlerAttach(iid, channel, stream) : E_FAIL;
}
HRESULT ERipInputObj::CHandlerTearOff::Detach(int32_t destroyed)
{
    return m_pTarget ? m_pTarget->HandlerDetach(destroyed) : E_FAIL;
}
HRESULT ERipInputObj::CHandlerTearOff::InputStarted(uint32_t cookie, const IID& iid, IUnknown* session)
{
    return m_pTarget ? m_pTarget->HandlerInputStarted(cookie, iid, session) : E_FAIL;
}
HRESULT ERipInputObj::CHandlerTearOff::InputEnded(uint32_t cookie, HRESULT reason)
{
    return m_pTarget ? m_pTarget->HandlerInputEnded(cookie, reason) : E_FAIL;
}

// --- life and identity --------------------------------------------------------------------

ERipInputObj::ERipInputObj()
{
    // The listener below looks this pointer up at each call, so it holds no pointer of its own to
    // an object that has left. The static makes it register once for the process, however many
    // objects are constructed.
    g_published.store(this);
    // A client that ends without closing (killed, or silent past the keepalive) leaves
    // its session and its sinks to us.
    static const bool listening = [] {
        rpc::add_connection_end_listener([](uint64_t connection) {
            // The destructor clears the pointer under the same lock, so an object found here
            // cannot finish its destruction while it serves the call.
            std::lock_guard lock(g_endingLock);
            if (ERipInputObj* published = g_published.load())
                published->OnConnectionEnded(connection);
        });
        return true;
    }();
    (void)listening;
}

ERipInputObj::~ERipInputObj()
{
    {
        std::lock_guard lock(g_endingLock);
        ERipInputObj* self = this;
        g_published.compare_exchange_strong(self, nullptr);
    }
    // Comes after the object is withdrawn, so that no connection-end call enters meanwhile, and
    // before the sinks and the channel are dropped, since the close reports to the ones and
    // cancels through the other.
    CloseSession(m_nSession.load());
    {
        std::lock_guard lock(m_sinkLock);
        for (auto& sink : m_sinks)
            sink.reset();
    }
    m_eventsPoint.disconnect_all();
    if (m_bAttached.load())
        HandlerDetach(0);
    std::lock_guard lock(m_stateLock);
    std::lock_guard siteLock(m_siteLock);
    m_pPendingSink.reset();
    m_pSite.reset();
    m_pChannel.reset();
    m_pStream.reset();
    m_pSession.reset();
}

ERipInputObj* ERipInputObj::GetPublished()
{
    return g_published.load();
}

IInputStreamHandler* ERipInputObj::GetHandler()
{
    return &m_tearOff;
}

HRESULT ERipInputObj::QueryInterface(const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // IUnknown gets the same face as IERipInput each time, because COM clients compare these
    // pointers to tell whether two references mean one object.
    if (iid == IID_IUnknown || iid == IERipInput::iid || iid == IERipInput::iid_alt)
        *object = static_cast<IERipInput*>(this);
    else if (iid == IPersistStreamInit::iid)
        *object = static_cast<IPersistStreamInit*>(this);
    else if (iid == IPersistMemory::iid)
        *object = static_cast<IPersistMemory*>(this);
    else if (iid == IStreamTemplate::iid)
        *object = static_cast<IStreamTemplate*>(this);
    else if (iid == IJobDataSource::iid)
        *object = static_cast<IJobDataSource*>(this);
    else if (iid == IJobResponseSink::iid)
        *object = static_cast<IJobResponseSink*>(this);
    else if (iid == IConnectionPointContainer::iid)
        *object = static_cast<IConnectionPointContainer*>(this);
    else if (iid == IInputStreamHandler::iid)
        return m_tearOff.QueryInterface(iid, object);
    else
        return E_NOINTERFACE;
    // The handler's branch has returned by now: its reference is counted by the tear-off, and
    // counting it here as a client's would upset GetClientCount.
    AddRef();
    return S_OK;
}

uint32_t ERipInputObj::AddRef()
{
    return CountUp(true);
}

uint32_t ERipInputObj::Release()
{
    return CountDown(true);
}

// Counts the references held by clients. With five in all, two of them the channel's, the answer
// is three.
uint32_t ERipInputObj::GetClientCount() const
{
    // The tear-off counts its reference before the object does: never below none.
    const uint32_t all = m_nRefs.load();
    const uint32_t channel = m_tearOff.m_nRefs.load();
    return all > channel ? all - channel : 0;
}

uint32_t ERipInputObj::CountUp(bool client)
{
    module_lock();
    const uint32_t n = m_nRefs.fetch_add(1) + 1;
    // Tells the site that clients use the stream. With two channel references, a client's
    // reference takes the total to 3, above 2, and the site is told; the next one, to 4, tells it
    // again.
    if (client && n > m_tearOff.m_nRefs.load()) {
        ComPtr<IInputStreamSite> site;
        ComPtr<IInputStream2> stream;
        {
            // The pointers are copied under the lock and used after it, so the call out runs with
            // the lock free, and the copies keep both objects alive if a detach clears the members
            // meanwhile.
            std::lock_guard lock(m_siteLock);
            site = m_pSite;
            stream = m_pStream;
        }
        if (site)
            site->OnStreamUse(stream.get(), 1);
    }
    return n;
}

// Takes one reference off. Reaching zero destroys nothing here. The count drops before
// module_unlock, so a hook that asks GetClientCount already finds this reference gone. The site
// hears that use has ended when a client's release brings the total down to the channel's share,
// as from 3 to 2 with two channel references.
uint32_t ERipInputObj::CountDown(bool client)
{
    const uint32_t n = m_nRefs.fetch_sub(1) - 1;
    // The program's hook decides what the last lock means (a shell started by COM ends).
    module_unlock();
    // The channel's own references coming and going say nothing of the clients.
    if (client && n == m_tearOff.m_nRefs.load()) {
        ComPtr<IInputStreamSite> site;
        ComPtr<IInputStream2> stream;
        {
            std::lock_guard lock(m_siteLock);
            site = m_pSite;
            stream = m_pStream;
        }
        if (site)
            site->OnStreamUse(stream.get(), 0);
    }
    return n;
}

// --- the handler ------------------------------------------------------------------------

HRESULT ERipInputObj::HandlerAttach(const IID&, IUnknown* channel, IInputStream2* stream)
{
    ComPtr<IInputStreamChannel> face;
    ComPtr<IInputStreamSite> site;
    // Either face may be missing. Without the channel face BeginRequest refuses to open a session;
    // without the site, the reference counts simply report to nobody.
    if (channel) {
        channel->QueryInterface(IInputStreamChannel::iid, face.put_void());
        channel->QueryInterface(IInputStreamSite::iid, site.put_void());
    }
    std::lock_guard lock(m_stateLock);
    // The state lock is taken before the site lock, here as in HandlerDetach and the destructor;
    // the opposite order elsewhere could deadlock. The reference counts take the site lock alone,
    // so they do not wait for a thread that holds the state lock.
    std::lock_guard siteLock(m_siteLock);
    m_pChannel = face;
    m_pSite = site;
    m_pStream = stream;
    m_bAttached = true;
    return S_OK;
}

HRESULT ERipInputObj::HandlerDetach(int32_t)
{
    // The stream closes: a job still waiting for input ends with it, and so does every
    // client's wait for the input (told the shell closes when it does).
    bool busy = false;
    {
        std::lock_guard lock(m_stateLock);
        busy = m_bOpen.load() || m_bPending.load() || m_bWaiting;
    }
    if (busy) {
        // Noted before the close, so that a client whose call is refused while the close runs
        // already gets the closing text from Refused.
        m_nCutSession = m_nSession.load();
        CloseSession(m_nSession.load());
    }
    ComPtr<IInputStreamChannel> channel;
    ComPtr<IInputStreamSite> site;
    ComPtr<IInputStream2> stream;
    {
        std::lock_guard lock(m_stateLock);
        std::lock_guard siteLock(m_siteLock);
        m_bAttached = false;
        channel = std::move(m_pChannel);
        site = std::move(m_pSite);
        stream = std::move(m_pStream);
    }
    return S_OK;  // released here, outside the lock
}

HRESULT ERipInputObj::HandlerInputStarted(uint32_t cookie, const IID&, IUnknown* session)
{
    std::lock_guard lock(m_stateLock);
    m_bActive = true;
    m_nCookie = cookie;
    m_pSession.reset();
    if (session)
        session->QueryInterface(IRipInputSession::iid, m_pSession.put_void());
    // The event is set before the flags below, but a client waiting in BeginRequest must take the
    // state lock again before it reads them, so it sees them complete.
    m_openEvent.set();
    // Read before m_bPending is cleared below. Neither flag set means that nobody wants this input
    // any more.
    const bool claimed = m_bWaiting || m_bPending.load();
    // Open before the waiting client wakes, so that no other open slips in between.
    if (m_bWaiting)
        m_bOpen = true;
    // The asynchronous client holds the negative id and is told the positive one: a request handed
    // out as -7 starts as session 7. After ReleaseEvents there is no sink, and CompleteOpen opens
    // the session instead.
    if (m_pPendingSink) {
        ComPtr<IERipInputEvents> sink = std::move(m_pPendingSink);
        sink->OnInputEvent(kEventSessionStarted, m_nSession.load());
        m_bOpen = true;
    }
    m_bPending = false;
    if (!claimed) {
        // Its client gave up waiting: the reader finds no input at once and frees the channel.
        m_bActive = false;
        // The count holds no block. It wakes the reader, which finds m_bActive down and answers
        // E_RIPINPUT_NOSESSION instead of waiting out its time.
        m_jobData.Counter().release();
    }
    return session ? S_OK : S_FALSE;
}

HRESULT ERipInputObj::HandlerInputEnded(uint32_t, HRESULT)
{
    std::lock_guard lock(m_stateLock);
    m_bActive = false;
    // Wakes a client that waits in OpenSession. CompleteOpen also finds the event set, but with
    // m_bActive down it does not take that for a start.
    m_openEvent.set();
    if (m_pPendingSink) {
        ComPtr<IERipInputEvents> sink = std::move(m_pPendingSink);
        sink->OnInputEvent(kEventRequestEnded, 0);
    }
    m_bPending = false;
    return S_OK;
}

// --- sessions ---------------------------------------------------------------------------

ComPtr<IRipInputSession> ERipInputObj::Session()
{
    // Hands out a counted copy, so the caller can use the session without the lock even if a close
    // moves the member away.
    std::lock_guard lock(m_stateLock);
    return m_pSession;
}

void ERipInputObj::DropJobData()
{
    std::lock_guard lock(m_jobData.Lock());
    m_jobData.DropAll();
}

// Serves both kinds of open. Without a sink it waits for the channel's decision and hands out the
// session's number. With a sink it returns at once with the negative number, and the client learns
// the outcome from an event or through CompleteOpen.
HRESULT ERipInputObj::BeginRequest(ComPtr<IERipInputEvents> pendingSink, int32_t* id)
{
    // One request at a time: the check and the request under one lock, so that a second
    // client is refused at once and the id handed out is always the current session's.
    std::unique_lock lock(m_stateLock);
    if (m_bClosing.load())
        return RefusedClosing(id);
    if (!m_bAttached.load() || m_bOpen.load() || m_bPending.load() || m_bWaiting) {
        *id = -1;
        return E_FAIL;
    }
    if (!m_pChannel)
        return E_FAIL;
    // Clears out the last session before the number moves on, so that an input-ended event sent
    // from these two calls still carries the old number.
    DiscardResponses();
    SkipToEndOfJob();
    const int32_t session = m_nSession.fetch_add(1) + 1;
    // Cleared after the two calls above, which may set it; the new session can then report its own
    // end.
    m_bInputEndedReported = false;
    // The last request may have left the event set; without the reset the wait below would end at
    // once on an old answer.
    m_openEvent.reset();
    const rpc::CallContext* caller = rpc::current_call_context();
    // The connection that asked owns the session, and its end closes the session. Without a call
    // context the owner is 0, which OnConnectionEnded passes over.
    m_nOwner = caller ? caller->connection : 0;
    // Local copies, because the lock is let go during the wait and a detach may then clear the
    // members.
    ComPtr<IInputStreamChannel> channel = m_pChannel;
    ComPtr<IInputStream2> stream = m_pStream;
    if (!pendingSink) {
        // Raised before the request goes out and the lock is let go: it keeps a second open out
        // during the wait and tells HandlerInputStarted that the input is still wanted.
        m_bWaiting = true;
        channel->RequestInput(IInputStreamHandler::iid, &m_tearOff, stream.get(), m_nCookie.load());
        // HandlerInputStarted, HandlerInputEnded and CloseSession need this lock to set the event,
        // so waiting with it held would shut out the answer.
        lock.unlock();
        bool decided = wait_for_single_object(m_openEvent, kOpenWaitMs) == WAIT_OBJECT_0;
        lock.lock();
        // The wait ran out, but the start may have come just before the lock was taken again, so
        // m_bOpen is looked at once more. S_OK from the cancel means the request is withdrawn.
        // Otherwise one more slice is granted, which makes 20 seconds of waiting at most.
        if (!decided && !m_bOpen.load() &&
            channel->CancelRequest(IInputStreamHandler::iid, &m_tearOff, stream.get(), m_nCookie.load()) != S_OK) {
            // The channel took the request off its queue and is deciding it now.
            lock.unlock();
            decided = wait_for_single_object(m_openEvent, kWaitSliceMs) == WAIT_OBJECT_0;
            lock.lock();
        }
        m_bWaiting = false;
        // Its request ended unstarted by the close.
        if (!m_bOpen.load() && m_bClosing.load())
            return RefusedClosing(id);
        if (!decided && !m_bOpen.load()) {
            *id = -1;
            return E_FAIL;
        }
        *id = session;
        return S_OK;
    }
    // Sink and flag are in place before the request goes out, because HandlerInputStarted goes by
    // them. With session 7 the client gets -7, which CompleteOpen accepts later.
    m_pPendingSink = std::move(pendingSink);
    m_bPending = true;
    channel->RequestInput(IInputStreamHandler::iid, &m_tearOff, stream.get(), m_nCookie.load());
    *id = -session;
    return S_OK;
}

HRESULT ERipInputObj::OpenSession(int32_t, int32_t* id)
{
    if (!id)
        return E_POINTER;
    return BeginRequest(nullptr, id);
}

HRESULT ERipInputObj::OpenSessionAsync(int32_t, const IID& iid, IUnknown* sink, int32_t* id)
{
    if (!id)
        return E_POINTER;
    {
        // The same checks as in BeginRequest, made early so that a busy or closing object answers
        // before it looks at the sink. They decide nothing for good: the lock is free while the
        // sink is queried, and BeginRequest checks again.
        std::lock_guard lock(m_stateLock);
        if (m_bClosing.load())
            return RefusedClosing(id);
        if (!m_bAttached.load() || m_bOpen.load() || m_bPending.load() || m_bWaiting) {
            *id = -1;
            return E_FAIL;
        }
    }
    if (iid != IERipInputEvents::iid || !sink)
        return E_FAIL;
    ComPtr<IERipInputEvents> events = EventSinkOf(sink);
    if (!events)
        return E_FAIL;
    return BeginRequest(std::move(events), id);
}

HRESULT ERipInputObj::CompleteOpen(int32_t pendingId, int32_t* id)
{
    if (!id)
        return E_POINTER;
    std::lock_guard lock(m_stateLock);
    const int32_t session = m_nSession.load();
    // The pending id must be the negative of the current number: with session 7, -7 matches and
    // -6, from an earlier request, does not. Requiring a number above 0 rules out 0, which is its
    // own negative.
    if (pendingId == -session && session > 0) {
        bool started = m_bOpen.load();
        // Needed when the input started with no sink to tell, as after ReleaseEvents: the event is
        // set and the input active, but nobody has opened the session. The zero time-out looks
        // without blocking, so a client may poll with this call.
        if (!started && wait_for_single_object(m_openEvent, 0) == WAIT_OBJECT_0 && m_bActive.load()) {
            m_bOpen = true;
            started = true;
        }
        if (started) {
            m_pPendingSink.reset();
            *id = session;
            return S_OK;
        }
    }
    *id = -1;
    return S_FALSE;
}

HRESULT ERipInputObj::ReleaseEvents(int32_t)
{
    std::lock_guard lock(m_stateLock);
    m_pPendingSink.reset();
    return S_OK;
}

// Passes the code through and adds an error text when the id is that of the session cut off by a
// detach, so that its client can tell a closing shell from a wrong id.
HRESULT ERipInputObj::Refused(int32_t id, HRESULT code) const
{
    if (id > 0 && id == m_nCutSession.load())
        platform::set_error_info(platform::ErrorInfo{"ERipInputObj", "the session ended: shell closing"});
    return code;
}

// Writes through `id` unchecked: both open methods have tested it for null before they get here.
HRESULT ERipInputObj::RefusedClosing(int32_t* id)
{
    *id = -1;
    platform::set_error_info(platform::ErrorInfo{"ERipInputObj", "no session: the shell is closing"});
    return E_RIPINPUT_NOSESSION;
}

// Ends whatever stands under the current number. An undecided request is cancelled and its client
// told. An open session loses its queued data and answers, its job is aborted unless the reader is
// about to notice by itself, and the reader is woken. S_FALSE means that no session was open,
// though a request may have been withdrawn.
HRESULT ERipInputObj::CloseSession(int32_t id)
{
    if (!IsCurrent(id))
        return Refused(id, E_FAIL);
    ComPtr<IRipInputSession> session;
    {
        std::lock_guard lock(m_stateLock);
        if (m_bPending.load() || m_bWaiting) {
            if (m_pChannel)
                m_pChannel->CancelRequest(IInputStreamHandler::iid, &m_tearOff, m_pStream.get(), m_nCookie.load());
            m_bPending = false;
            // A client waiting in OpenSession gets its id back, with no session.
            if (m_bWaiting && !m_bOpen.load())
                m_openEvent.set();
        }
        if (m_pPendingSink) {
            ComPtr<IERipInputEvents> sink = std::move(m_pPendingSink);
            // The pending client knows its request by the negative id, so the refusal carries that
            // one.
            sink->OnInputEvent(kEventRequestEnded, -m_nSession.load());
        }
        SendEvent(kEventSessionClosed, m_nSession.load());
        if (!m_bOpen.load())
            return S_FALSE;
        // Goes down before the answers are dropped. PutResponse and TellWhenRead check it under
        // the response lock, so they add nothing after the drop. A second close also stops at the
        // test above and does not abort twice.
        m_bOpen = false;
        {
            std::lock_guard responseLock(m_responses.Lock());
            // A block read only in part is held outside the queue, where dropping the queue would
            // miss it.
            if (m_pKeptResponse) {
                m_pKeptResponse->Release();
                m_pKeptResponse = nullptr;
            }
        }
        DropJobData();
        // Must run while m_bActive is still up, since the end of the input is reported to the
        // sinks only then.
        DiscardResponses();
        // Moved out so that the abort below runs without the state lock.
        session = std::move(m_pSession);
    }
    // A reader waiting for our input aborts its job itself once it wakes; an abort from
    // here could then meet the interpreter's next job. One that is still running is aborted.
    if (session && !m_bReaderWaiting.load())
        session->AbortJob();
    m_bActive = false;
    // Wakes a reader waiting for the next block: it finds the input ended. A count nobody
    // takes is passed over by the next reader (it holds no block).
    m_jobData.Counter().release();
    return S_OK;
}

// Aborts the job but changes neither flags nor queues: the session stays open until it is closed.
HRESULT ERipInputObj::StopSession(int32_t id)
{
    if (!IsCurrent(id) || !m_bOpen.load())
        return Refused(id, E_FAIL);
    ComPtr<IRipInputSession> session = Session();
    return session ? session->AbortJob() : E_FAIL;
}

// --- job data -----------------------------------------------------------------------------

HRESULT ERipInputObj::WriteBlocks(int32_t id, const uint8_t* data, uint32_t length, bool endOfData, bool text)
{
    if (!IsCurrent(id) || !m_bOpen.load())
        return Refused(id, E_FAIL);
    ComPtr<IRipInputSession> session = Session();
    // The counted copy keeps the session object alive if a close comes in during the write. The
    // function passed along lets WriteJobBlocks ask whether the input is still active.
    if (!session)
        return E_FAIL;
    return WriteJobBlocks(session.get(), m_jobData, data, length, endOfData, text,
                          [this] { return m_bActive.load(); });
}

HRESULT ERipInputObj::WriteData(int32_t id, uint32_t length, const uint8_t* data)
{
    return WriteBlocks(id, data, length, false, false);
}

HRESULT ERipInputObj::WriteText(int32_t id, BSTR text)
{
    // Tested here as well as in WriteBlocks, so that a stale id is answered as such before the
    // path is looked at.
    if (!IsCurrent(id) || !m_bOpen.load())
        return Refused(id, E_FAIL);
    // The converted path is both what is checked and what is queued. Checking the wide text
    // instead would let the two differ where the conversion changes a character.
    const std::string path = wide_to_ansi(bstr_view(text));
    // The reader opens the named file: only files of the job folders may be named.
    if (!IsInJobFolders(path))
        return E_ACCESSDENIED;
    return WriteBlocks(id, reinterpret_cast<const uint8_t*>(path.data()), static_cast<uint32_t>(path.size()), false,
                       true);
}

HRESULT ERipInputObj::EndOfData(int32_t id)
{
    return WriteBlocks(id, nullptr, 0, true, false);
}

// Hands the job's reader its next block, together with the reference, which the reader must
// release. The end of the input and a time-out have different codes.
HRESULT ERipInputObj::GetNextBlock(uint32_t timeout, const IID&, void** block)
{
    if (!block)
        return E_POINTER;
    *block = nullptr;
    // The time-out is the configuration's "IOTimeout", in milliseconds.
    uint32_t tries = timeout / kWaitSliceMs;
    bool taken = false;
    // The time-out counts in whole slices: 25000 gives two, 20 seconds in all. An empty slice uses
    // one up; a wake-up without a block does not.
    while (tries > 0) {
        // Up just for the wait itself. CloseSession takes it to mean that the reader will see the
        // end unaided, and then leaves out AbortJob.
        m_bReaderWaiting = true;
        const bool signalled = WaitForBlock(m_jobData.Counter(), kWaitSliceMs) == WAIT_OBJECT_0;
        m_bReaderWaiting = false;
        // Looked at after timed-out slices as well, so the end of the input is noticed within one
        // slice even if no count arrives.
        if (!m_bActive.load()) {
            // A block counted for us must not reach the next session.
            if (signalled)
                if (IMembuffer* stale = m_jobData.TakeCounted())
                    stale->Release();
            return E_RIPINPUT_NOSESSION;
        }
        if (signalled) {
            // A count without a block is the wake-up of an earlier close: wait on.
            if (IMembuffer* next = m_jobData.TakeCounted()) {
                *block = next;
                taken = true;
                break;
            }
            continue;
        }
        --tries;
    }
    if (!taken)
        return E_RIPINPUT_TIMEOUT;
    return S_OK;
}

HRESULT ERipInputObj::SkipToEndOfJob()
{
    if (m_bActive.load())
        SendEvent(kEventInputEnded, m_nSession.load());
    std::lock_guard lock(m_jobData.Lock());
    // Drops queued blocks from the front. With a session open it stops at the block that ends the
    // job and puts it back; with none, as when BeginRequest calls, it empties the queue.
    while (IMembuffer* block = m_jobData.TryTake()) {
        if (m_bOpen.load()) {
            MembufferInfo info{};
            if (block->GetInfo(&info) >= 0 && info.endOfData) {
                // The reader still gets the end of the job, emptied.
                info.length = 0;
                info.readOffset = 0;
                block->SetInfo(&info);
                m_jobData.PushFront(block);
                break;
            }
        }
        block->Release();
    }
    return S_OK;
}

// --- responses ----------------------------------------------------------------------------

HRESULT ERipInputObj::PutResponse(uint32_t, const IID&, IUnknown* block)
{
    // Output that nobody can take is dropped with S_OK, here and below, so the job does not see a
    // failure for it.
    if (!m_bActive.load() || !block)
        return S_OK;
    ComPtr<IMembuffer> buffer;
    if (block->QueryInterface(IMembuffer::iid, buffer.put_void()) < 0 || !buffer)
        return S_OK;
    MembufferInfo info{};
    buffer->GetInfo(&info);
    // A block marked close ends the session; what else it holds is not queued.
    if (info.close) {
        CloseSession(m_nSession.load());
        return S_OK;
    }
    {
        std::lock_guard lock(m_responses.Lock());
        // Closed, its answer was dropped and nobody reads it: output the job still puts is
        // let go at once, or it would hold the answer's blocks and every later piece would
        // wait the time-out for room. Checked under the lock the close drops them with.
        if (!m_bOpen.load())
            return S_OK;
        m_responses.Push(buffer.get());
        // Adds the unread part: length 500 with offset 100 adds 400. An offset past the length
        // adds nothing, where a plain unsigned subtraction would wrap to a huge number.
        // TellWhenRead places its tells on this running total.
        m_nResponseBytes += info.length > info.readOffset ? info.length - info.readOffset : 0;
    }
    // Sent once the response lock is free, because a client that reads as soon as it hears of the
    // event needs that lock.
    SendEvent(kEventResponse, m_nSession.load());
    return S_OK;
}

HRESULT ERipInputObj::DiscardResponses()
{
    if (m_bActive.load())
        SendEvent(kEventInputEnded, m_nSession.load());
    // The tells are swapped in here so that they are let go after the lock, when the method
    // returns.
    std::vector<std::pair<uint64_t, std::shared_ptr<COutputTell>>> dropped;
    {
        std::lock_guard lock(m_responses.Lock());
        m_responses.DropAll();
        // Dropped bytes count as read, which keeps the two totals comparable: with 900 put and 600
        // read, both stand at 900 afterwards, and later tells are placed from there.
        m_nResponsesRead = m_nResponseBytes;
        dropped.swap(m_tells);
    }
    return S_OK;
}

// Keeps a tell until the client has read `coming` bytes beyond those put so far. With 900 put and
// 100 coming it waits for a read total of 1000. False means that the tell was not kept, because
// there is none or because no open session will read the output.
bool ERipInputObj::TellWhenRead(std::shared_ptr<COutputTell> tell, uint64_t coming)
{
    if (!tell || !m_bActive.load())
        return false;
    std::lock_guard lock(m_responses.Lock());
    if (!m_bOpen.load())
        return false;
    m_tells.emplace_back(m_nResponseBytes + coming, std::move(tell));
    return true;
}

void ERipInputObj::ForgetTell(const std::shared_ptr<COutputTell>& tell)
{
    // Reaches tells still waiting. One that ReadResponse has already collected is out of the list
    // and still gets its calls.
    std::lock_guard lock(m_responses.Lock());
    std::erase_if(m_tells, [&](const auto& waiting) { return waiting.second == tell; });
}

// Fills the buffer from as many queued blocks as fit. On entry `length` is the buffer's size, on
// return the bytes read without the terminating zero. With no bytes read the result is E_FAIL, yet
// `length` and `end` are set, so an emptied last block still reports the end.
HRESULT ERipInputObj::ReadResponse(int32_t id, uint32_t* length, uint8_t* buffer, int32_t* end)
{
    if (!IsCurrent(id))
        return Refused(id, E_RIPINPUT_NOSESSION);
    if (!length || !end || (*length && !buffer))
        return E_POINTER;
    // One byte is kept for the terminating zero: a size of 100 leaves room for 99, and a size of 1
    // reads nothing.
    const uint32_t room = *length ? *length - 1 : 0;
    uint32_t count = 0;
    bool ended = false;
    std::vector<std::shared_ptr<COutputTell>> told;
    std::unique_lock lock(m_responses.Lock());
    while (count < room && !ended) {
        // The block left over from the last read goes before the queue, which keeps the bytes in
        // order.
        IMembuffer* block = std::exchange(m_pKeptResponse, nullptr);
        if (!block)
            block = m_responses.TryTake();
        if (!block)
            break;
        MembufferData data{};
        MembufferInfo info{};
        block->GetData(&data);
        block->GetInfo(&info);
        const uint32_t available = info.length > info.readOffset ? info.length - info.readOffset : 0;
        const uint32_t n = std::min({available, room - count, data.size});
        if (n)
            std::memcpy(buffer + count, data.address, n);
        count += n;
        if (n == available) {
            ended = info.endOfData || info.close;
            block->Release();
        } else {
            // The block did not fit. With room for 99 and 150 bytes available, 99 are copied, the
            // offset moves on by 99, and the other 51 wait for the next call.
            info.readOffset += n;
            block->SetInfo(&info);
            m_pKeptResponse = block;
        }
    }
    m_nResponsesRead += count;
    std::erase_if(m_tells, [&](auto& waiting) {
        // A tell placed at 1000 stays while 999 bytes are read and goes with the read that reaches
        // 1000.
        if (waiting.first > m_nResponsesRead)
            return false;
        told.push_back(std::move(waiting.second));
        return true;
    });
    // The tells are called with the lock free, as TellWhenRead and ForgetTell need it.
    lock.unlock();
    // Each tell's line is in this reply: marked before the reply goes, done once it is on
    // the client's connection.
    for (const auto& tell : told)
        tell->Sending();
    // Runs after this method has returned, so the function owns the list. If the reply was not
    // written, the tells get no Delivered.
    if (!told.empty())
        platform::rpc::after_reply([told = std::move(told)](bool written) {
            if (written)
                for (const auto& tell : told)
                    tell->Delivered();
        });
    // No room at all: nothing, not even the terminating zero, is written.
    if (*length)
        buffer[count] = 0;
    *length = count;
    *end = ended ? 1 : 0;
    return count > 0 ? S_OK : E_FAIL;
}

// --- events -------------------------------------------------------------------------------

void ERipInputObj::SendEvent(int32_t code, int32_t value)
{
    // Several paths report the end of the input; the exchange lets the first through and holds
    // back the rest until BeginRequest clears the flag.
    if (code == kEventInputEnded && m_bInputEndedReported.exchange(true))
        return;
    // The sinks are called from a copy, so the lock is not held during calls that may go to
    // another process, and clients can advise or unadvise meanwhile.
    std::array<ComPtr<IERipInputEvents>, kMaxEventSinks> sinks;
    {
        std::lock_guard lock(m_sinkLock);
        sinks = m_sinks;
    }
    for (size_t i = 0; i < sinks.size(); ++i) {
        if (!sinks[i])
            continue;
        const HRESULT hr = sinks[i]->OnInputEvent(code, value);
        // Its process is gone, or it did not answer the close: the slot is free for another
        // client.
        if (hr == RPC_E_DISCONNECTED || (failed(hr) && m_bClosing.load())) {
            // Declared ahead of the guard, so these references are released after the lock.
            ComPtr<IERipInputEvents> gone;
            ComPtr<IUnknown> proxy;
            std::lock_guard lock(m_sinkLock);
            // The slot may have been given up and filled again during the call. Just the sink that
            // failed is taken out, not its successor.
            if (m_sinks[i] == sinks[i]) {
                gone = std::move(m_sinks[i]);
                proxy = std::move(m_sinkProxies[i]);
            }
            if (proxy)
                rpc::disconnect(proxy.get());
        }
    }
}

void ERipInputObj::SetShellClosing(bool closing)
{
    // The flag is set before the loop, and Advise reads it under the sink lock. A proxy added at
    // the same time therefore gets the short time-out from one or the other. Passing false brings
    // back the unlimited wait.
    m_bClosing = closing;
    std::lock_guard lock(m_sinkLock);
    for (size_t i = 0; i < m_sinks.size(); ++i) {
        if (!m_sinkProxies[i])
            continue;
        rpc::set_call_timeout(m_sinkProxies[i].get(), closing ? kClosingCallMs : rpc::kWaitForever);
    }
}

void ERipInputObj::OnConnectionEnded(uint64_t connection)
{
    if (!connection)
        return;
    // The sinks of the lost connection go first, so that the close below does not send its events
    // to a process that is no longer there.
    std::array<ComPtr<IERipInputEvents>, kMaxEventSinks> gone;
    {
        std::lock_guard lock(m_sinkLock);
        for (size_t i = 0; i < m_sinks.size(); ++i)
            if (m_sinks[i] && m_sinkOwners[i] == connection) {
                gone[i] = std::move(m_sinks[i]);
                m_sinkProxies[i].reset();
            }
    }
    int32_t session = 0;
    {
        std::lock_guard lock(m_stateLock);
        if (m_nOwner != connection || !(m_bOpen.load() || m_bPending.load() || m_bWaiting))
            return;
        // The lock is free between this and the close, so CloseSession checks the number again.
        session = m_nSession.load();
    }
    // Nobody will write the rest of the job or close the session: the input is freed now.
    CloseSession(session);
}

HRESULT ERipInputObj::Advise(IUnknown* sink, uint32_t* cookie)
{
    if (!cookie)
        return E_POINTER;
    ComPtr<IERipInputEvents> events = EventSinkOf(sink);
    // S_FALSE is a success code: a caller must not take it for a registration, as the cookie is
    // left unwritten.
    if (!events)
        return S_FALSE;
    const rpc::CallContext* caller = rpc::current_call_context();
    std::lock_guard lock(m_sinkLock);
    // The cookie is the index of the first free slot, so 0 is a valid one and a number comes back
    // into use once its slot is freed. With no slot free the answer is E_OUTOFMEMORY.
    for (size_t i = 0; i < m_sinks.size(); ++i) {
        if (!m_sinks[i]) {
            m_sinks[i] = std::move(events);
            // Kept beside the events because the wrapper hides the proxy, which is needed to set
            // the call time-out and to disconnect.
            m_sinkProxies[i] = rpc::is_proxy(sink) ? ComPtr<IUnknown>(sink) : ComPtr<IUnknown>();
            if (m_sinkProxies[i] && m_bClosing.load())
                rpc::set_call_timeout(sink, kClosingCallMs);
            m_sinkOwners[i] = caller ? caller->connection : 0;
            *cookie = static_cast<uint32_t>(i);
            return S_OK;
        }
    }
    return E_OUTOFMEMORY;
}

HRESULT ERipInputObj::Unadvise(uint32_t cookie)
{
    ComPtr<IERipInputEvents> gone;
    // A cookie out of range or already freed is answered S_OK as well. The sink is moved out so
    // that it is released after the lock.
    if (cookie < kMaxEventSinks) {
        std::lock_guard lock(m_sinkLock);
        gone = std::move(m_sinks[cookie]);
        m_sinkProxies[cookie].reset();
    }
    return S_OK;
}

// --- the rest of the faces ------------------------------------------------------------------

HRESULT ERipInputObj::GetTypeInfoCount(uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

// No type library describes the interface: the loader's answer.
HRESULT ERipInputObj::GetTypeInfo(uint32_t, LCID, ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return TYPE_E_LIBNOTREGISTERED;
}
HRESULT ERipInputObj::GetIDsOfNames(const IID&, OLECHAR**, uint32_t, LCID, DISPID*)
{
    return TYPE_E_LIBNOTREGISTERED;
}
HRESULT ERipInputObj::Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*)
{
    return TYPE_E_LIBNOTREGISTERED;
}

// The object keeps no state worth storing: loading and saving are not implemented, IsDirty says
// there is nothing to save, the size is 0, and InitNew succeeds without doing anything.
HRESULT ERipInputObj::GetClassID(CLSID*) { return E_NOTIMPL; }
HRESULT ERipInputObj::IsDirty() { return S_FALSE; }
HRESULT ERipInputObj::Load(IUnknown*) { return E_NOTIMPL; }
HRESULT ERipInputObj::Save(IUnknown*, int32_t) { return E_NOTIMPL; }
HRESULT ERipInputObj::Load(const void*, uint32_t) { return E_NOTIMPL; }
HRESULT ERipInputObj::Save(void*, int32_t, uint32_t) { return E_NOTIMPL; }
HRESULT ERipInputObj::GetSizeMax(uint64_t* size)
{
    if (size)
        *size = 0;
    return S_OK;
}
HRESULT ERipInputObj::InitNew() { return S_OK; }

HRESULT ERipInputObj::get_Form(BSTR* form)
{
    // A null BSTR counts as an empty string, so the caller gets no text and has nothing to free.
    if (form)
        *form = nullptr;
    return S_OK;
}
HRESULT ERipInputObj::get_DefaultParams(BSTR* params)
{
    if (params)
        *params = nullptr;
    return S_OK;
}

HRESULT ERipInputObj::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    if (points)
        *points = nullptr;
    return E_NOTIMPL;
}

HRESULT ERipInputObj::FindConnectionPoint(const IID& iid, IConnectionPoint** point)
{
    // SendEvent does not use this point: its events go to the sinks registered through Advise.
    ConnectionPoint* const points[] = {&m_eventsPoint};
    return find_connection_point(points, iid, point);
}

// --- the class object ---------------------------------------------------------------------

HRESULT ERipInputClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // The object is shared and already exists, so it cannot become part of an outer one.
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ERipInputObj* published = ERipInputObj::GetPublished();
    if (!published)
        return E_UNEXPECTED;  // the program is ending
    // Nothing is created: clients share the published object, and its QueryInterface counts the
    // reference for them.
    return published->QueryInterface(iid, object);
}

HRESULT ERipInputClassFactory::LockServer(int32_t lock)
{
    // Works on the same module lock as the references, so a client can keep the program up without
    // holding an object.
    if (lock)
        module_lock();
    else
        module_unlock();
    return S_OK;
}

// --- the interface's rows -------------------------------------------------------------------

namespace {

// The buffers of the byte operations travel as byte vectors: the data written, and the
// bytes read with the read's end flag. A read that found nothing answers S_FALSE so that
// the end flag comes back (a failed call carries no outputs); the client side makes it
// E_FAIL again.
HRESULT WriteDataThunk(void* object, VARIANT* args)
{
    // The bytes are written from the array where they arrived.
    SAFEARRAY* array = args[2].vt == VT_BYTES ? args[2].parray : nullptr;
    // These bounds describe an empty array: -1 less 0 plus 1 gives a size of 0 when no bytes came.
    int32_t lower = 0, upper = -1;
    if (array) {
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
    }
    const int64_t size = static_cast<int64_t>(upper) - lower + 1;
    const auto length = static_cast<uint32_t>(args[1].lVal);
    // The client sends the length apart from the bytes, so it may not exceed what arrived. A
    // negative one is caught as well: -1 becomes 4294967295 as unsigned.
    if (length > size)
        return E_INVALIDARG;
    void* data = nullptr;
    // A length of zero needs no array and goes on with a null pointer.
    if (length && (!array || SafeArrayAccessData(array, &data) < 0))
        return E_INVALIDARG;
    HRESULT hr = static_cast<IERipInput*>(object)->WriteData(args[0].lVal, length, static_cast<const uint8_t*>(data));
    // Access locks the array, and a locked array cannot be destroyed, so it is unlocked whatever
    // the write answered.
    if (data)
        SafeArrayUnaccessData(array);
    return hr;
}

// Bounds the buffer allocated for one remote read to 16777216 bytes. A larger request is cut down
// to this, not refused.
inline constexpr uint32_t kMaxRemoteRead = 16u << 20;

HRESULT ReadResponseThunk(void* object, VARIANT* args)
{
    uint32_t length = std::min(static_cast<uint32_t>(args[1].lVal), kMaxRemoteRead);
    // At least one byte, so that the buffer pointer is not null when the client asks for zero.
    std::vector<uint8_t> buffer(std::max<uint32_t>(length, 1));
    int32_t end = 0;
    HRESULT hr = static_cast<IERipInput*>(object)->ReadResponse(args[0].lVal, &length, buffer.data(), &end);
    if (hr == E_FAIL)
        hr = S_FALSE;
    if (hr < 0)
        return hr;
    // `length` now holds the number of bytes read, so the terminating zero does not travel.
    args[2] = ByteVector(buffer.data(), length);
    args[3].vt = VT_I4;
    args[3].lVal = end;
    return hr;
}

HRESULT GetTypeInfoThunk(void* object, VARIANT* args)
{
    ITypeInfo* info = nullptr;
    HRESULT hr = static_cast<IERipInput*>(object)->GetTypeInfo(static_cast<uint32_t>(args[0].lVal),
                                                               static_cast<LCID>(args[1].lVal), &info);
    if (hr >= 0) {
        args[2].vt = VT_UNKNOWN;
        args[2].punkVal = info;
    }
    return hr;
}

// The method's answer does not depend on its arguments, so its row declares none and empty ones
// are passed. Invoke is handled the same way.
HRESULT GetIDsOfNamesThunk(void* object, VARIANT*)
{
    return static_cast<IERipInput*>(object)->GetIDsOfNames(IID{}, nullptr, 0, 0, nullptr);
}

HRESULT InvokeThunk(void* object, VARIANT*)
{
    return static_cast<IERipInput*>(object)->Invoke(0, IID{}, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// Builds a row for a method called through a thunk written by hand, where its C++ parameters do
// not match the travelling values one to one, such as a buffer pointer sent as a byte vector.
MethodInfo Row(const char* name, uint16_t slot, std::initializer_list<ParamInfo> params, DispatchThunk call)
{
    MethodInfo info{name, slot, slot, MemberKind::Method, {}, static_cast<uint8_t>(params.size()), call};
    size_t i = 0;
    for (const ParamInfo& p : params)
        info.params[i++] = p;
    return info;
}

std::vector<MethodInfo> ERipInputMethods()
{
    using I = IERipInput;
    // The numbers are the contract with the callers: CERipInputClient opens with slot 3 and reads
    // with 13, so a row must not be renumbered alone. Counting starts at 3, after IUnknown's
    // methods, and the four dispatch methods stand at the end, 17 to 20.
    return {method<&I::OpenSession>("OpenSession", 3, 3, {in(VT_I4), out(VT_I4)}),
            method<&I::OpenSessionAsync>("OpenSessionAsync", 4, 4,
                                         {in(VT_I4), in(VT_BSTR), in(VT_UNKNOWN), out(VT_I4)}),
            method<&I::CompleteOpen>("CompleteOpen", 5, 5, {in(VT_I4), out(VT_I4)}),
            method<&I::ReleaseEvents>("ReleaseEvents", 6, 6, {in(VT_I4)}),
            method<&I::CloseSession>("CloseSession", 7, 7, {in(VT_I4)}),
            method<&I::Reserved8>("Reserved8", 8, 8, {in(VT_I4), in(VT_I4)}),
            method<&I::Reserved9>("Reserved9", 9, 9, {in(VT_I4), in(VT_I4), in(VT_I4), in(VT_I4), in(VT_I4)}),
            Row("WriteData", 10, {in(VT_I4), in(VT_I4), in(VT_BYTES)}, &WriteDataThunk),
            method<&I::WriteText>("WriteText", 11, 11, {in(VT_I4), in(VT_BSTR)}),
            method<&I::EndOfData>("EndOfData", 12, 12, {in(VT_I4)}),
            Row("ReadResponse", 13, {in(VT_I4), in(VT_I4), out(VT_BYTES), out(VT_I4)}, &ReadResponseThunk),
            method<&I::Advise>("Advise", 14, 14, {in(VT_UNKNOWN), out(VT_I4)}),
            method<&I::Unadvise>("Unadvise", 15, 15, {in(VT_I4)}),
            method<&I::StopSession>("StopSession", 16, 16, {in(VT_I4)}),
            method<&I::GetTypeInfoCount>("GetTypeInfoCount", 17, 17, {out(VT_I4)}),
            Row("GetTypeInfo", 18, {in(VT_I4), in(VT_I4), out(VT_UNKNOWN)}, &GetTypeInfoThunk),
            Row("GetIDsOfNames", 19, {}, &GetIDsOfNamesThunk),
            Row("Invoke", 20, {}, &InvokeThunk)};
}

}  // namespace

const InterfaceInfo& ERipInputInterfaceInfo()
{
    // Built at the first call and kept until the program ends, so the reference may be held.
    static const InterfaceInfo info{IERipInput::iid, "IERipInput", nullptr, false, ERipInputMethods()};
    return info;
}

const InterfaceInfo& ERipInputAltInterfaceInfo()
{
    // The same rows under the second interface id, which QueryInterface accepts too; clients of
    // either id reach the same methods.
    static const InterfaceInfo info{IERipInput::iid_alt, "IERipInput", nullptr, false, ERipInputMethods()};
    return info;
}

}  // namespace vq::shell
