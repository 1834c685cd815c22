// CRipInputSession: lends the interpreter to one input request at a time. For the
// request it binds the handler's data source and response sink, runs a reader thread
// that feeds the handler's job-data blocks to the interpreter host, and turns what the
// interpreter prints into response blocks. Job data and responses travel in the blocks of
// two pools (IMembufferManager).
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/com/unknown.h"
#include "shell/interp/interp_host.h"
#include "shell/remote/input_interfaces.h"

namespace vq::shell {

class CERipChannel;
struct RipSessionParams;

// Texts of the session's messages, by number.
inline constexpr int IDS_RIS_SESSION = 61600;
inline constexpr int IDS_RIS_NO_INTERPRETER = 61601;
inline constexpr int IDS_RIS_READ_ERROR = 61602;
inline constexpr int IDS_RIS_READ_SETPROPERTIES = 61603;
inline constexpr int IDS_RIS_READ_COMMIT = 61604;
inline constexpr int IDS_RIS_WRITE_ERROR = 61605;
inline constexpr int IDS_RIS_WRITE_SETPROPERTIES = 61606;
inline constexpr int IDS_RIS_WRITE_COMMIT = 61607;
inline constexpr int IDS_RIS_START_FAILED = 61608;
inline constexpr int IDS_RIS_BUFFER_ERROR = 61609;
inline constexpr int IDS_RIS_CLIENT_DISCONNECT = 61610;
inline constexpr int IDS_RIS_SESSION_READ_ERROR = 61611;
inline constexpr int IDS_RIS_DEFAULT_PRINTER = 61612;
inline constexpr int IDS_RIS_DEFAULT_JOB = 61613;
inline constexpr int IDS_RIS_OFFLINE = 61614;
inline constexpr int IDS_RIS_BUSY = 61615;
inline constexpr int IDS_RIS_IDLE = 61616;
const char* RipInputMessage(int id);

// The longest job file path a text block may carry: the system's own limit.
inline constexpr uint32_t kMaxJobPath = PATH_MAX - 1;

class CRipInputSession final : public IRipInputSession, public CPSIExtHandler {
public:
    explicit CRipInputSession(CERipChannel* channel);

    HRESULT QueryInterface(const IID& iid, void** object) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT GetStatusText(platform::OLECHAR** text) override;
    using CPSIExtHandler::GetStatusText;
    HRESULT GetBuffer(uint32_t timeout, const IID& iid, void** block) override;
    HRESULT Reserved5() override { return platform::E_NOTIMPL; }
    HRESULT AbortJob() override;

    HRESULT Configure(const RipSessionParams& params);
    // E_PENDING while a request runs. The reader Start makes reads nothing before
    // RequestStarted: the channel calls it once it has told the handler that its request
    // started, the moment the handler takes the session as its own.
    HRESULT Start(IUnknown* handler, IInputStream2* stream);
    void RequestStarted();
    bool IsBusy() const { return m_nBusy.load() != 0; }
    // The channel closes: the request's job is ended and, within the session's I/O time-out,
    // no reader of the session runs on once this returns (one that started the next request
    // just before the close included).
    void Close();
    // The shell closes: the job's output no longer waits for room in an answer nobody will
    // read; a wait under way ends now.
    void ShellClosing();
    int32_t GetSessionId() const { return m_nSessionId; }

    // CPSIExtHandler
    void OnJobParameter(const char* category, const PSValue* value) override;
    void OnOutput(const char* text, uint32_t length) override;
    bool OnOutputTell(const char* text, uint32_t length, const std::shared_ptr<COutputTell>& tell) override;
    void OnInterrupt(const char* text, uint32_t length) override;
    void OnAbort() override;
    void OnLogMessage(const char* text, uint32_t length) override;

private:
    ~CRipInputSession() override;
    HRESULT ConfigurePool(platform::ComPtr<IMembufferManager>& manager, uint32_t count, uint32_t size, int errorId,
                          int setId, int commitId);
    void ReaderThread();
    // A reference taken only while another is still held; false once the session is ending.
    bool AddRefUnlessEnding();
    void GiveUpRequest();
    // Wakes a reader that waits for data or for room for a response; it then sees stop.
    void WakeReader();
    void ReaderEnded();
    // Hands the handler the block that closes its session (its client learns the request
    // ended); the unread responses go first when they hold every block.
    void SendCloseBlock(IJobResponseSink* sink);
    // A job the host refused to start: the log and its client hear the host's reason, and
    // the client's answer for it ends.
    void TellJobNotRun(const std::string& jobName);
    // False when the text was not put whole (the handler does not read its responses).
    bool PutOutput(const char* text, uint32_t length);
    // A block for a response: none when the time-out passed, or at once when the shell
    // closes and even the unread responses let go give none.
    bool TakeResponseBlock(IJobResponseSink* sink, platform::ComPtr<IMembuffer>& block);
    void LogLine(int messageId, const char* detail);
    void LogError(int messageId, HRESULT hr);
    void SetJobName(std::string name);
    std::string PrinterName();
    std::string JobName();
    platform::ComPtr<IJobDataSource> DataSource();
    platform::ComPtr<IJobResponseSink> ResponseSink();

    std::atomic<uint32_t> m_nRefs{0};
    std::atomic<int> m_bStop{0};
    std::atomic<int> m_nBusy{0};
    // The request's session was closed before its end (a client silent past the time-out):
    // output of the job's abort goes nowhere, rather than waiting for room nobody makes.
    std::atomic<bool> m_bResponsesClosed{false};
    std::atomic<bool> m_bShellClosing{false};
    // One line's response blocks at a time: a tell counts the bytes up to its line's end.
    std::recursive_mutex m_outputLock;
    uint32_t m_nTimeout = 0;
    int m_nThreadPriority = 0;
    int32_t m_nSessionId = 0;
    platform::ComPtr<IMembufferManager> m_pReadManager;
    platform::ComPtr<IMembufferManager> m_pWriteManager;
    // The request's handler, stream and faces: set by Start, read by the reader and the
    // host's threads, dropped when the request ends.
    mutable std::mutex m_requestLock;
    platform::ComPtr<IUnknown> m_pHandler;
    platform::ComPtr<IInputStream2> m_pStream;
    platform::ComPtr<IJobResponseSink> m_pResponseSink;
    platform::ComPtr<IJobDataSource> m_pDataSource;
    CERipChannel* m_pChannel;  // one reference
    CPSIHost* m_pHost = nullptr;
    std::thread m_thread;
    // A reader that started the next request from its own thread: it still returns through
    // the channel, so it is joined before the session goes.
    std::thread m_ended;
    // Readers started and not yet ended (a reader starts the next request before it ends).
    std::mutex m_readerLock;
    std::condition_variable m_readerEnd;
    int m_nReaders = 0;
    std::condition_variable m_requestGate;
    bool m_bRequestStarted = false;
    std::mutex m_nameLock;
    std::string m_strPrinterName;
    std::string m_strSetupName;
    std::string m_strJobName;
    // What the host logged while refusing the job the reader asked it to start (reader only).
    std::string m_strRefusal;
};

}  // namespace vq::shell
