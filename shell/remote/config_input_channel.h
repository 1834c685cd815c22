// CConfigInputChannel: the handler of the input stream "Config". Configuration commands
// are sent to the interpreter as job data in an input session of their own, ahead of the
// other streams, and the interpreter's reply is read back as text. There is one instance;
// the remote configuration object calls it directly.
#pragma once

#include <atomic>
#include <string>

#include "platform/com/unknown.h"
#include "platform/sync.h"
#include "shell/remote/block_queue.h"
#include "shell/remote/input_interfaces.h"

namespace vq::shell {

// Flags of a configuration command.
inline constexpr uint32_t kConfigFileCommand = 0x0002;   // the command names a file to run
inline constexpr uint32_t kConfigCloseProcSet = 0x0100;  // close the procedure set first
inline constexpr uint32_t kConfigNeedsProcSet = 0x4000;  // open the procedure set first
inline constexpr uint32_t kConfigEndsJob = 0x8000;       // the command ends the job

inline constexpr char kConfigOpenProcSet[] = " /QZXGuiProcs /ProcSet findresource begin \n";
inline constexpr char kConfigEndProcSet[] = " end \n";
inline constexpr char kConfigNoResponse[] = "%%[ No Response ]%%";
inline constexpr char kConfigReplyEnd[] = "\n%%qzxEnd\n";
inline constexpr char kConfigFlushing[] = "%%[ Flushing: rest of job (to end-of-file) will be ignored ]%%";
// How long a reply may stay silent before the read ends.
inline constexpr uint32_t kConfigReplySilenceMs = 60000;

class CConfigInputChannel final : public platform::ObjectBase<CConfigInputChannel, IInputStreamHandler,
                                                              IJobDataSource, IJobResponseSink, IPersistMemory,
                                                              IPersistStreamInit> {
public:
    CConfigInputChannel();
    ~CConfigInputChannel() override;

    // The process's instance while it lives; null otherwise.
    static CConfigInputChannel* GetPublished();

    bool StartSession(int32_t reserved, int32_t* id);
    bool StartSessionEx(int32_t reserved, int32_t* id);
    bool IsSessionStarted(int32_t id);
    // Sends the command and returns the reply (at most `maxResponse` - 1 bytes) as a BSTR.
    bool DoConfig(int32_t id, BSTR command, uint32_t maxResponse, BSTR* response, uint32_t flags);
    void EndSession(int32_t id);
    bool AbortCurrentJob();

    // IInputStreamHandler
    HRESULT Reserved3() override { return platform::E_NOTIMPL; }
    HRESULT Attach(const IID& iid, IUnknown* channel, IInputStream2* stream) override;
    HRESULT Detach(int32_t destroyed) override;
    HRESULT InputStarted(uint32_t cookie, const IID& iid, IUnknown* session) override;
    HRESULT InputEnded(uint32_t cookie, HRESULT reason) override;
    // IJobDataSource: the time-out is in milliseconds here.
    HRESULT GetNextBlock(uint32_t timeout, const IID& iid, void** block) override;
    HRESULT SkipToEndOfJob() override;
    // IJobResponseSink
    HRESULT PutResponse(uint32_t timeout, const IID& iid, IUnknown* block) override;
    HRESULT DiscardResponses() override;
    // IPersistMemory and IPersistStreamInit: no state.
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(const void* data, uint32_t size) override;
    HRESULT Save(void* data, int32_t clearDirty, uint32_t size) override;
    HRESULT Load(IUnknown* stream) override;
    HRESULT Save(IUnknown* stream, int32_t clearDirty) override;
    HRESULT GetSizeMax(uint64_t* size) override;
    HRESULT InitNew() override;

private:
    bool BeginRequest(bool wait, int32_t* id);
    // One block holding the text and its zero byte; false (nothing sent) when it does not fit.
    bool WriteTextBlock(const char* text, bool endAndClose);
    bool WriteCommand(const uint8_t* data, uint32_t length, uint32_t flags);
    void SendEndOfData();
    // Reads the reply into `buffer` (capacity bytes with the terminating zero): the count.
    uint32_t ReadResponse(char* buffer, uint32_t capacity);
    void DropResponses();
    void DropJobData();
    platform::ComPtr<IRipInputSession> Session();

    std::atomic<bool> m_bAttached{false};
    platform::ComPtr<IInputStreamChannel> m_pChannel;
    platform::ComPtr<IInputStream2> m_pStream;
    IMembuffer* m_pKeptResponse = nullptr;  // under the response queue's lock
    platform::ComPtr<IRipInputSession> m_pSession;
    CBlockQueue m_jobData;
    CBlockQueue m_responses;
    std::atomic<uint32_t> m_nRequestTag{0};
    std::atomic<bool> m_bActive{false};
    platform::Event m_openEvent{false, false};
    platform::CriticalSection m_lock;  // the request state and the members above
    std::atomic<bool> m_bPending{false};
    std::atomic<bool> m_bOpen{false};
    std::atomic<int32_t> m_nSession{0};
    bool m_bCommandSent = false;
    std::atomic<bool> m_bClosedByInterpreter{false};
    std::atomic<bool> m_bResponseAwaited{false};
    bool m_bProcSetOpen = false;
    std::string m_strResponseTail;
};

}  // namespace vq::shell
