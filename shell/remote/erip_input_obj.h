// ERipInputObj: the job-input object. A client opens an input session, writes a job's
// bytes (or a job file's path), ends its data, reads what the interpreter answers and
// closes; registered sinks hear of the session's events. Inside the shell the object is
// the handler of the input stream "ERip": the channel lends it the RIP input session, whose
// reader takes the job-data blocks and hands back response blocks.
//
// The channel holds the object only through its handler tear-off, so that the object can
// tell the channel's references from its clients'.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/connection_point.h"
#include "platform/com/registration.h"
#include "platform/sync.h"
#include "shell/interp/interp_host.h"
#include "shell/remote/block_queue.h"
#include "shell/remote/input_interfaces.h"
#include "shell/remote/shell_app_id.h"

namespace vq::shell {

inline constexpr CLSID CLSID_ERipInputObj = {0x0ADAC4B0, 0x3863, 0x11D2,
                                             {0xAD, 0x58, 0x00, 0xA0, 0x24, 0xC8, 0xB4, 0xB4}};
inline constexpr char kERipInputProgId[] = "ERipInputObj.ERipInputObj";

// Event codes of IERipInputEvents::OnInputEvent.
inline constexpr int32_t kEventSessionStarted = 1;
inline constexpr int32_t kEventRequestEnded = 2;
inline constexpr int32_t kEventResponse = 1001;
inline constexpr int32_t kEventInputEnded = 1002;
inline constexpr int32_t kEventSessionClosed = 1003;

inline constexpr size_t kMaxEventSinks = 100;

// The class's registry rows ("%MODULE%" stands for the serving program).
platform::RegistrationScript ERipInputRegistration();

class ERipInputObj final : public IERipInput,
                           public IJobDataSource,
                           public IJobResponseSink,
                           public IPersistStreamInit,
                           public IPersistMemory,
                           public IStreamTemplate,
                           public platform::IConnectionPointContainer {
public:
    ERipInputObj();
    ~ERipInputObj();
    ERipInputObj(const ERipInputObj&) = delete;
    ERipInputObj& operator=(const ERipInputObj&) = delete;

    // The process's object while it lives; null otherwise.
    static ERipInputObj* GetPublished();

    IUnknown* GetUnknown() { return static_cast<IERipInput*>(this); }
    // What the channel is given: its references through it are not counted as clients'.
    IInputStreamHandler* GetHandler();
    // The shell closes: from now on every open, and every wait for the input, is refused
    // saying so, rather than left for its client to ask again as for a busy input. Said by
    // the channel before its streams close (a stream closed by a stream command is no
    // close), and taken back by a shell that starts in the same process.
    // A client that stopped answering would hold the close for as long as its connection
    // lives: from the close on, a call to a client's sink, under way or later, ends within a
    // second, and a sink whose call failed is given up.
    void SetShellClosing(bool closing);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IERipInput
    HRESULT OpenSession(int32_t reserved, int32_t* id) override;
    HRESULT OpenSessionAsync(int32_t reserved, const IID& iid, IUnknown* sink, int32_t* id) override;
    HRESULT CompleteOpen(int32_t pendingId, int32_t* id) override;
    HRESULT ReleaseEvents(int32_t reserved) override;
    HRESULT CloseSession(int32_t id) override;
    HRESULT Reserved8(int32_t, int32_t) override { return platform::E_NOTIMPL; }
    HRESULT Reserved9(int32_t, int32_t, int32_t, int32_t, int32_t) override { return platform::E_NOTIMPL; }
    HRESULT WriteData(int32_t id, uint32_t length, const uint8_t* data) override;
    HRESULT WriteText(int32_t id, BSTR text) override;
    HRESULT EndOfData(int32_t id) override;
    HRESULT ReadResponse(int32_t id, uint32_t* length, uint8_t* buffer, int32_t* end) override;
    HRESULT Advise(IUnknown* sink, uint32_t* cookie) override;
    HRESULT Unadvise(uint32_t cookie) override;
    HRESULT StopSession(int32_t id) override;
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, platform::LCID locale, platform::ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& reserved, platform::OLECHAR** names, uint32_t count, platform::LCID locale,
                          platform::DISPID* ids) override;
    HRESULT Invoke(platform::DISPID member, const IID& reserved, platform::LCID locale, uint16_t flags,
                   platform::DISPPARAMS* params, platform::VARIANT* result, platform::EXCEPINFO* exception,
                   uint32_t* argError) override;

    // IJobDataSource
    HRESULT GetNextBlock(uint32_t timeout, const IID& iid, void** block) override;
    HRESULT SkipToEndOfJob() override;
    // IJobResponseSink
    HRESULT PutResponse(uint32_t timeout, const IID& iid, IUnknown* block) override;
    HRESULT DiscardResponses() override;

    // IPersistStreamInit and IPersistMemory: no state.
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(IUnknown* stream) override;
    HRESULT Save(IUnknown* stream, int32_t clearDirty) override;
    HRESULT Load(const void* data, uint32_t size) override;
    HRESULT Save(void* data, int32_t clearDirty, uint32_t size) override;
    HRESULT GetSizeMax(uint64_t* size) override;
    HRESULT InitNew() override;

    // IStreamTemplate: no template.
    HRESULT get_Form(BSTR* form) override;
    HRESULT get_DefaultParams(BSTR* params) override;

    // IConnectionPointContainer: a point whose sinks are never called.
    HRESULT EnumConnectionPoints(platform::IEnumConnectionPoints** points) override;
    HRESULT FindConnectionPoint(const IID& iid, platform::IConnectionPoint** point) override;

    // The handler operations, reached through the tear-off.
    HRESULT HandlerAttach(const IID& iid, IUnknown* channel, IInputStream2* stream);
    HRESULT HandlerDetach(int32_t destroyed);
    HRESULT HandlerInputStarted(uint32_t cookie, const IID& iid, IUnknown* session);
    HRESULT HandlerInputEnded(uint32_t cookie, HRESULT reason);

    // Calls the tell once every response put so far and the `coming` bytes put next are on
    // the client's connection (the reply of the read that took the last of them written);
    // false without a session. Responses discarded drop their tells uncalled.
    bool TellWhenRead(std::shared_ptr<COutputTell> tell, uint64_t coming);
    // The tell's bytes were not all put: it is dropped uncalled.
    void ForgetTell(const std::shared_ptr<COutputTell>& tell);

    // A client's connection ended: its sinks are freed, and its session closed.
    void OnConnectionEnded(uint64_t connection);

    uint32_t GetReferenceCount() const { return m_nRefs.load(); }
    // The references clients hold: all but the channel's through the tear-off.
    uint32_t GetClientCount() const;

private:
    // `client`: a client's reference, not one through the tear-off; only these are reported
    // to the channel.
    uint32_t CountUp(bool client);
    uint32_t CountDown(bool client);

    class CHandlerTearOff final : public IInputStreamHandler {
    public:
        explicit CHandlerTearOff(ERipInputObj* target) : m_pTarget(target) {}
        HRESULT QueryInterface(const IID& iid, void** object) override;
        uint32_t AddRef() override;
        uint32_t Release() override;
        HRESULT Reserved3() override { return platform::E_NOTIMPL; }
        HRESULT Attach(const IID& iid, IUnknown* channel, IInputStream2* stream) override;
        HRESULT Detach(int32_t destroyed) override;
        HRESULT InputStarted(uint32_t cookie, const IID& iid, IUnknown* session) override;
        HRESULT InputEnded(uint32_t cookie, HRESULT reason) override;
        std::atomic<uint32_t> m_nRefs{0};

    private:
        ERipInputObj* m_pTarget;
    };

    bool IsCurrent(int32_t id) const { return m_bAttached.load() && id == m_nSession.load(); }
    // `code`, for a call of a session that is not the current one; a session the shell's
    // close cut also leaves the client the reason, as the log gives it.
    HRESULT Refused(int32_t id, HRESULT code) const;
    // An open while the shell closes: the client is told so, with a code it does not take
    // for a busy input (asked again until the shell is gone, its reference would hold the
    // shell's end).
    static HRESULT RefusedClosing(int32_t* id);
    HRESULT BeginRequest(platform::ComPtr<IERipInputEvents> pendingSink, int32_t* id);
    HRESULT WriteBlocks(int32_t id, const uint8_t* data, uint32_t length, bool endOfData, bool text);
    void SendEvent(int32_t code, int32_t value);
    void DropJobData();
    void ReleasePendingSink(int32_t code, int32_t value, bool notify);
    platform::ComPtr<IRipInputSession> Session();

    std::atomic<uint32_t> m_nRefs{0};
    std::atomic<bool> m_bAttached{false};
    std::atomic<int32_t> m_nCutSession{0};  // the session the shell's close ended
    std::atomic<bool> m_bClosing{false};     // the shell closes
    platform::ComPtr<IInputStreamChannel> m_pChannel;
    platform::ComPtr<IInputStreamSite> m_pSite;
    platform::ComPtr<IInputStream2> m_pStream;
    CHandlerTearOff m_tearOff{this};
    IMembuffer* m_pKeptResponse = nullptr;  // under the response queue's lock
    // Under the response queue's lock too: the response bytes put and read, and the tells
    // waiting for the client to have read up to their count.
    uint64_t m_nResponseBytes = 0;
    uint64_t m_nResponsesRead = 0;
    std::vector<std::pair<uint64_t, std::shared_ptr<COutputTell>>> m_tells;
    platform::ComPtr<IRipInputSession> m_pSession;
    CBlockQueue m_jobData;
    CBlockQueue m_responses;
    std::atomic<uint32_t> m_nCookie{0};
    std::atomic<bool> m_bActive{false};
    platform::Event m_openEvent{false, false};
    platform::CriticalSection m_stateLock;  // request, start, end and close; the members above
    // The site and stream as the reference counts read them, also from under the COM
    // layer's export lock: never held across a call, unlike the state lock, which is held
    // while sinks in other processes are called.
    std::mutex m_siteLock;
    std::atomic<bool> m_bPending{false};
    bool m_bWaiting = false;  // an OpenSession waits for its request; under the state lock
    std::atomic<bool> m_bReaderWaiting{false};  // the reader waits for the next block
    uint64_t m_nOwner = 0;    // the connection of the session's client (0: in-process)
    std::atomic<bool> m_bOpen{false};
    std::atomic<int32_t> m_nSession{0};
    std::atomic<bool> m_bInputEndedReported{false};
    platform::ComPtr<IERipInputEvents> m_pPendingSink;  // under the state lock
    std::mutex m_sinkLock;
    std::array<platform::ComPtr<IERipInputEvents>, kMaxEventSinks> m_sinks;
    std::array<uint64_t, kMaxEventSinks> m_sinkOwners{};  // each sink's connection
    // Each sink's proxy when it is another process's.
    std::array<platform::ComPtr<IUnknown>, kMaxEventSinks> m_sinkProxies;
    platform::ConnectionPoint m_eventsPoint{static_cast<IERipInput*>(this), IERipInputEvents::iid};
};

// The class object: hands every client the published object, without holding it.
class ERipInputClassFactory final : public platform::ObjectBase<ERipInputClassFactory, platform::IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(int32_t lock) override;
};

}  // namespace vq::shell
