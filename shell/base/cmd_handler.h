// CmdHandler: the base of the shell's engine interfaces. It keeps the engine's identity
// and interface settings (the registry section named after the handler), a queue of
// operator messages, the device state with its status text, the job in progress, the
// last error and the media record, and turns the shell's device commands and requests
// into calls of its virtual operations (HandleMessage).
//
// Messages are queued from the handler's device threads and drained by the main frame's
// thread; every notice to the owner names the handler by its HandlerId.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/mapped_file.h"
#include "platform/message_target.h"
#include "shell/base/shell_messages.h"

namespace vq::shell {

// An object a handler owns and deletes with itself.
struct CmdHandlerAttachment {
    virtual ~CmdHandlerAttachment() = default;
};

class CmdHandler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // How long a status text stays before it is made again.
    static constexpr std::chrono::seconds STATUS_REFRESH{30};

    // Kinds of LogJobStatus.
    enum JobStatusKind { JOB_LOG_IMAGING = 1, JOB_LOG_ABORTED, JOB_LOG_CANCELLED, JOB_LOG_RETRY, JOB_LOG_COMPLETED };

    // Owner may be null: then nobody is told of messages or states.
    CmdHandler(platform::MessageTarget* owner, const std::string& name, const std::string& description);
    CmdHandler(const CmdHandler&) = delete;
    CmdHandler& operator=(const CmdHandler&) = delete;

    // The class library object's own operations.
    virtual const char* GetRuntimeClassName() const { return "CmdHandler"; }
    virtual ~CmdHandler();

    // Virtual operations, in declaration order.
    virtual int OpenMappedFile(const std::string& path);
    virtual void CloseMappedFile();
    virtual void QueueMessage(const std::string& text);
    virtual void QueueErrorMessage(const std::string& text);
    virtual void QueueMessage3(const std::string& a, const std::string& b, const std::string& c);
    virtual int AbortOutput() = 0;
    // The device's abort of the page it outputs; `reason` is what the page's Aborted line
    // says when the device says nothing.
    virtual int AbortDevicePage(const std::string& reason) = 0;
    virtual void LogJobStatus(int kind);
    virtual int SetState(uint32_t state);
    virtual int DeviceCommand300(void* record) = 0;
    virtual int DeviceCommand301(void* record) = 0;
    virtual int DeviceCommand302(void* record) = 0;
    virtual int DeviceCommand368(void* record) = 0;
    virtual int DeviceCommand363(void* record) = 0;
    virtual int OutputPage(OutputPageRecord* record) = 0;
    virtual int EndPage(int flag);
    virtual int GetJobStatusEx(JobStatusRecord* record);
    virtual int GetNextMessage(NextMessageRecord* record);
    virtual int GetMediaFootage(MediaRecord* record);
    virtual int GetImageProgress(ImageProgressRecord* record);
    virtual int GetOnlineStatus(OnlineStatusRecord* record);
    virtual int GetJobStatus(JobStatusRecord* record);
    virtual int GetError(ErrorRecord* record);
    virtual int Abort(AbortRecord* record);
    virtual int OnTimer();
    virtual int ConfigureDevices();
    virtual int SetJob(const JobStartRecord* record);
    virtual int DeviceCommand376(void* record);
    virtual int ClearJob(int flag, const char* text);
    virtual int AbortJob(int flag, const char* text);
    virtual int OnEndJob();
    virtual int OnError();
    virtual int SetOutputEnabled(int flag, void* record);
    virtual int SpareOperation();
    virtual int GetMenuOptions(void* record);
    virtual int RunMenuCommand(int item);
    virtual void UpdateStatusText();
    virtual void SpareHook();
    virtual void OnJobStatusRead();
    virtual void LoadSettings();
    virtual void SpareSettingsHook();
    virtual void GetInterfaceSettings(std::string& name, std::string& description, std::string& path,
                                      std::string& mux);
    virtual int SetInterfaceSettings(const std::string& name, const std::string& description, const std::string& path,
                                     const std::string& mux);
    virtual void GetResolutionSettings(double& maxWidth, double& maxDepth, std::string& xResolutions,
                                       std::string& yResolutions);
    virtual int SetResolutionSettings(double maxWidth, double maxDepth, const std::string& xResolutions,
                                      const std::string& yResolutions);
    virtual int SetDebug(uint32_t level);
    virtual int Reset();
    virtual int IsReady() = 0;
    // The device commands and requests by the shell's table; 0 for anything else.
    virtual intptr_t HandleMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);
    // Whether the last abort still waits for the device to end its page: its end is then
    // posted as NOTIFY_ABORT_ENDED, and the job status is read after it.
    virtual bool IsAbortPending() const { return false; }

    HandlerId GetId() const { return m_id; }
    platform::MessageTarget* GetOwner() const { return m_pOwner; }
    const std::string& GetName() const { return m_strName; }
    const std::string& GetDescription() const { return m_strDescription; }
    uint32_t GetDebug() const { return m_nDebug; }
    uint32_t GetState() const { return m_nState; }
    int GetDisplayedState() const { return m_nDisplayedState; }
    std::string GetStatusText() const;
    uint32_t GetJobNumber() const { return m_nJobNumber; }
    const std::string& GetJobId() const { return m_strJobId; }
    size_t GetQueuedMessageCount() const;
    const platform::MappedView& GetMappedView() const { return m_view; }
    const std::string& GetInterfaceName() const { return m_strInterfaceName; }
    const std::string& GetInterfaceDescription() const { return m_strInterfaceDescription; }
    const std::string& GetPath() const { return m_strPath; }
    const std::string& GetMuxString() const { return m_strMux; }
    const std::string& GetXResolutions() const { return m_strXResolutions; }
    const std::string& GetYResolutions() const { return m_strYResolutions; }
    double GetMaxWidth() const { return m_dMaxWidth; }
    double GetMaxDepth() const { return m_dMaxDepth; }
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    void Attach(std::unique_ptr<CmdHandlerAttachment> object) { m_pAttached = std::move(object); }

protected:
    std::chrono::steady_clock::time_point Now() const;
    void SetError(uint32_t code, const std::string& text);
    // A derived handler's own status text (kept until the device is ready again).
    void SetStatusText(const std::string& text);
    // A message longer than a record goes out in pieces, and nothing comes between them:
    // the next piece of one handed out in part, false when none is left.
    bool ContinueMessage(NextMessageRecord* record);
    // Hands out the first piece of `text`; ContinueMessage gives the rest.
    void StartMessage(NextMessageRecord* record, std::string text);

    platform::MessageTarget* m_pOwner;
    uint32_t m_nDebug = 0;
    std::string m_strName;
    std::string m_strDescription;
    std::string m_strInterfaceName;
    std::string m_strInterfaceDescription;
    std::string m_strPath;
    std::string m_strMux;
    std::string m_strXResolutions;
    std::string m_strYResolutions;
    double m_dMaxWidth = 0;
    double m_dMaxDepth = 0;
    uint32_t m_nErrorCode = 0;
    std::string m_strErrorText;
    int m_bBusy = 0;
    int m_bAbortRequested = 0;
    int m_bCancelRequested = 0;
    int m_bTruncation = 0;
    uint32_t m_nJobNumber = 0;
    std::string m_strJobId;
    std::string m_strStatusText;
    int m_nDisplayedState = -1;
    std::chrono::steady_clock::time_point m_statusRefresh;
    std::string m_strJobName;
    uint32_t m_nState = 0;
    MediaRecord m_media;
    std::time_t m_timeJobStart = 0;
    std::time_t m_timeJobStatus = 0;
    std::unique_ptr<CmdHandlerAttachment> m_pAttached;

private:
    const HandlerId m_id;
    Clock m_clock;
    mutable std::mutex m_lock;  // the message queue and the status text
    std::deque<std::string> m_messages;
    std::string m_strMessageRest;  // of the message handed out in part
    std::unique_ptr<platform::FileMapping> m_mapping;
    platform::MappedView m_view;
};

// A job-status log line of an ended page (aborted, cancelled or retried), as the handler
// writes its own: the page's name, what ended it and when.
std::string JobEndLine(int kind, const std::string& name, const std::string& text, std::time_t when);
// The job-status log lines of a page begun and of a page imaged whole (begun at `start`), as
// the handler writes its own.
std::string JobImagingLine(const std::string& name, std::time_t when);
std::string JobCompletedLine(const std::string& name, bool truncation, std::time_t start, std::time_t when);

}  // namespace vq::shell
