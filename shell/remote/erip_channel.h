// CERipChannel: the hub of streamed job input. It keeps the named input streams (each
// served by a stream handler), queues the handlers' input requests by priority, and lends
// its one RIP input session to one request at a time. As an interpreter-host handler it
// answers the stream* extension commands.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <mutex>
#include <string>

#include "platform/com/unknown.h"
#include "shell/interp/interp_host.h"
#include "shell/remote/input_frame.h"
#include "shell/remote/input_interfaces.h"

namespace vq::shell {

class CRipInputSession;

// Stream names of the built-in handlers.
inline constexpr char kConfigStream[] = "Config";
inline constexpr char kPrintFileStream[] = "Print File";
inline constexpr char kERipStream[] = "ERip";

inline constexpr int kConfigPriority = 100;
inline constexpr int kDefaultPriority = 50;

// The streams, each held as IInputStream2 with one reference, under their own lock.
class CInputStreamList {
public:
    ~CInputStreamList();
    // Takes over the caller's reference; 0 for null.
    int Add(IInputStream2* stream);
    // The first stream of that name with one reference; null for none; kFindError when a
    // stream cannot give its name.
    IInputStream2* FindByName(const platform::OLECHAR* name);
    // Adds a reference when the very stream is listed.
    bool Contains(IInputStream2* stream);
    // Closes (-1 destroyed, else 0) and releases the first stream of that name.
    int RemoveByName(const platform::OLECHAR* name, bool destroyed);
    void RemoveAll(bool destroyed);
    int GetCount();

    static IInputStream2* const kFindError;

private:
    std::mutex m_lock;
    std::list<IInputStream2*> m_streams;
};

struct InputRequest {
    IID iid;
    IInputStreamHandler* handler;  // one reference
    IInputStream2* stream;         // one reference; may be null
    uint32_t cookie;
    int priority;
};

class CInputRequestQueue {
public:
    ~CInputRequestQueue();
    // Highest priority first; behind its equals, or ahead of them when put back.
    void Insert(InputRequest* request, bool atFront);
    InputRequest* PopFront();
    InputRequest* Remove(const IID& iid, IInputStreamHandler* handler, IInputStream2* stream, uint32_t cookie);
    // Releases what the request holds and frees it.
    static void Drop(InputRequest* request);

private:
    std::mutex m_lock;
    std::list<InputRequest*> m_requests;
};

class CERipChannel final : public IInputStreamCollection,
                           public IInputStreamChannel,
                           public IInputStreamSite,
                           public CPSIExtHandler {
public:
    // Makes a built-in stream's handler; null when it cannot. Until their own classes
    // exist the "Config" and "ERip" streams are served by stand-ins.
    using HandlerFactory = std::function<platform::ComPtr<IUnknown>()>;
    static void SetConfigHandlerFactory(HandlerFactory factory);
    static void SetERipHandlerFactory(HandlerFactory factory);

    explicit CERipChannel(CInputFrame* owner);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    // IInputStreamCollection
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, platform::LCID locale, platform::ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& reserved, platform::OLECHAR** names, uint32_t count, platform::LCID locale,
                          platform::DISPID* ids) override;
    HRESULT Invoke(platform::DISPID member, const IID& reserved, platform::LCID locale, uint16_t flags,
                   platform::DISPPARAMS* params, platform::VARIANT* result, platform::EXCEPINFO* exception,
                   uint32_t* argError) override;
    HRESULT Reserved7(IUnknown** item) override;
    HRESULT Item(int32_t index, IInputStream2** stream) override;
    HRESULT Count(int32_t* count) override;
    HRESULT Reserved10(BSTR a, BSTR b, IInputStream2** c) override;
    HRESULT Reserved11(int32_t a) override;

    // IInputStreamChannel
    HRESULT RequestInput(const IID& iid, IInputStreamHandler* handler, IInputStream2* stream,
                         uint32_t cookie) override;
    HRESULT CancelRequest(const IID& iid, IInputStreamHandler* handler, IInputStream2* stream,
                          uint32_t cookie) override;
    HRESULT GetStatusText(platform::OLECHAR** text) override;
    using CPSIExtHandler::GetStatusText;
    HRESULT LogText(const platform::OLECHAR* text) override;
    HRESULT Reserved7() override;
    HRESULT AbortJob(uint8_t* aborted) override;

    // IInputStreamSite
    HRESULT OnStreamUse(IInputStream2* stream, uint8_t inUse) override;
    HRESULT Reserved4(int32_t a, int32_t b, int32_t c) override;

    // CPSIExtHandler: the stream commands.
    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                uint32_t& replyLength) override;

    // The main frame's operations.
    HRESULT Start(const RipSessionParams& params);
    bool IsInputActive();
    std::string GetPrintFileSetup();
    void SetPrintFileSetup(const std::string& setup);
    // Refuses new input and ends the streams' input, so that a job waiting for a client
    // ends, and its output waits no longer for room in its client's answer; the session
    // stays until CloseAll, as its reader may still call the host.
    void EndInput();
    int CloseAll();

    // For the session and the stream commands.
    HRESULT AddStream(IUnknown* handlerObject, const char* name, const char* handlerName, const char* setup,
                      platform::ComPtr<IInputStreamHandler>& out);
    // `reason` names a failure.
    HRESULT CreateStream(IInputStreamHandler* handler, const char* name, const char* handlerName,
                         const char* setup, const char* params, const char** reason);
    HRESULT EnableStream(const char* name, bool open, const char** reason);
    CInputStreamList& Streams() { return m_streams; }
    void ServeNextRequest();
    void LogText(const char* text, size_t length);
    void LogLine(const char* what, const char* text);
    void LogSystemError(const char* text, HRESULT code);
    CRipInputSession* GetSession();

private:
    ~CERipChannel() override;

    std::atomic<uint32_t> m_nRefs{0};
    std::atomic<bool> m_bClosing{false};
    CPSIHost* m_pHost = nullptr;
    CInputFrame* m_pOwner;
    CInputStreamList m_streams;
    CInputRequestQueue m_requests;
    std::mutex m_memberLock;  // the session and the built-in handlers
    CRipInputSession* m_pSession = nullptr;
    platform::ComPtr<IInputStreamHandler> m_pConfigHandler;
    platform::ComPtr<IInputStreamHandler> m_pPrintFileHandler;
    platform::ComPtr<IInputStreamHandler> m_pERipHandler;
};

// A stream handler that takes its channel and stream and asks for no input: the
// built-in streams' handler until their own classes exist.
platform::ComPtr<IUnknown> MakeStandInStreamHandler();

}  // namespace vq::shell
