// The interpreter host over the interpreter library: the process's one CPSIHost in RIP
// mode. It starts the interpreter with its records and the boot job, fans every callback
// of the interpreter out to its handlers, answers extension calls, brackets jobs and
// stops the interpreter with the shutdown job.
//
// Threads: the user-interface thread creates, starts, stops and registers; input threads
// bracket jobs; interpreter threads call the callbacks. Only job active and shutdown
// requested share one lock; the handler and filter lists guard themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/interp/cpsi_abi.h"
#include "shell/interp/cpsi_capture_filter.h"
#include "shell/interp/cpsi_comment_filter.h"
#include "shell/interp/cpsi_filter.h"
#include "shell/interp/guarded_list.h"
#include "shell/interp/interp_host.h"

namespace vq::shell {

// Message numbers of the host's log lines.
inline constexpr int IDS_CPSI_ALLOC_FAILED = 61400;
inline constexpr int IDS_CPSI_STOP_FAILED = 61401;
inline constexpr int IDS_CPSI_FINALIZE_FAILED = 61402;
inline constexpr int IDS_CPSI_SHUTDOWN_FAILED = 61403;
inline constexpr int IDS_CPSI_UNRECOGNIZED_FILE = 61404;
inline constexpr int IDS_CPSI_SHUTDOWN_REQUESTED = 61405;
inline constexpr int IDS_CPSI_NOT_RUNNING = 61406;
inline constexpr int IDS_CPSI_JOB_END_MINUTES = 61408;
inline constexpr int IDS_CPSI_JOB_END_SECONDS = 61409;
inline constexpr int IDS_CPSI_MINUTE = 61410;
inline constexpr int IDS_CPSI_MINUTES = 61411;
inline constexpr int IDS_CPSI_SECOND = 61412;
inline constexpr int IDS_CPSI_SECONDS = 61413;
inline constexpr int IDS_CPSI_EMPTY_FILE = 61414;
inline constexpr int IDS_CPSI_NOT_REGULAR_FILE = 61415;
const char* HostMessageText(int id);

// The interpreter's disk prefix of a working directory: "/" first, ":" and "\" as "/",
// never two "/" in a row, exactly one "/" at the end ("C:\RIP\bin" gives "/C/RIP/bin/").
std::string DiskPrefix(std::string_view workingDirectory);

class CPSILibraryHost : public CPSIHost {
public:
    static constexpr char kBootJob[] =
        "/QZXFormat /ProcSet findresource\nbegin\n    /shellstart null qzxExtCall pop pop pop\nend\n"
        "true 0 startjob {(sys/bootphase2) run} if\n";
    static constexpr char kShutdownJob[] =
        "{(sys/shutdown) run} stopped pop\n/QZXFormat /ProcSet findresource\nbegin\n"
        "    /shellstop null qzxExtCall pop pop pop\nend\n";
    static constexpr char kProductName[] = "Veltrane Quenbry RIP";
    static constexpr char kProductId[] = "VQRIP";
    // Source file type names, by type.
    static const char* const kSourceTypeNames[8];

    // The singleton with one more reference: created and probed on first use, null when
    // the interpreter library cannot be loaded or initialised.
    static CPSIHost* Acquire();
    // One reference less; the host goes with the last one.
    static void Release();
    // The singleton without a reference (null: none).
    static CPSILibraryHost* Current();

    CPSILibraryHost();
    ~CPSILibraryHost() override;

    void AddHandler(CPSIExtHandler* handler) override;
    void RemoveHandler(CPSIExtHandler* handler) override;
    int StartInterpreter(const PSIStartParams& params, PSIThreadStartRoutine start, ThreadPriorityOwner* frame) override;
    void RequestShutdown() override;
    void AbortJob() override;
    void StopInterpreter() override;
    CPSIColorProfile* GetColorProfile() override { return m_pColorProfile.get(); }

    int AddFilter(CPSIFilter* filter);
    int RemoveFilter(CPSIFilter* filter);
    void BeginJob(uint32_t number) override;
    void EndJob() override;
    int LogMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
    int LogMessageV(const char* format, va_list args);

    // The extension-call callback: `length` bytes of call text; `*replyLength` holds the
    // reply buffer's capacity on entry.
    int DispatchExtCall(void* callWord, const char* text, uint32_t length, char* reply, uint32_t* replyLength);

    // The interpreter's callbacks.
    void BroadcastOutput(const char* text, uint32_t length);
    // A line as BroadcastOutput gives it, with its tell: whether it was a client's
    // (OnOutputTell).
    bool BroadcastOutputTell(const char* text, uint32_t length, const std::shared_ptr<COutputTell>& tell);
    void OnInterpreterInterrupt(int32_t code, const char* text, uint32_t length);
    void PollStatus();
    void BroadcastJobParameter(const char* category, const PSValue* node);
    void* AllocateInterpreterMemory(uint32_t size);
    int RegisterInterpreterThread(intptr_t kind);

    // Job input, in the input side's order: BeginJob, StartJobInit, SubmitFile or one
    // WriteJobData per block, WriteJobData (null, 0), EndJob.
    int StartJobInit(const char* setupName, const char* jobName) override;
    // 1 when the chain took the file.
    int SubmitFile(const char* path) override;
    // 1 success, 0 the chain failed (every handler was told OnAbort).
    int WriteJobData(const void* data, uint32_t length) override;

    // The source file type of a file (1 when it cannot be read or is empty).
    static int DetectFileType(const char* path);
    // 2 PostScript, 4 PDF, 0 nothing recognised (always for 24 bytes or fewer).
    static int SniffStreamType(const char* data, uint32_t length);
    // The file name a stream announces on its first line ("/QZXFileName (...)"), decoded;
    // only a plain name (no folder, no "..") is kept.
    void ScanJobFileName(const char* data, uint32_t length);
    // The file-mode reset, then the page-setup text when a setup is named; 1 when that
    // was accepted or none was sent.
    int SendJobPrologue();
    // Deletes the job's filters in front of the comment filter.
    void ResetFilterChain();
    // Gives the filter the entries of the saved filterinitparams, then links it.
    void AttachJobFilter(CPSIFilter* filter, CPSIFilter* next);
    void LogJobEnd();
    // The job-end log line after that many seconds.
    static std::string JobEndText(const std::string& jobName, long elapsedSeconds);
    // The page-setup text of a setup name; empty when it does not fit 512 bytes.
    static std::string PageSetupText(const std::string& setupName);

    // The filters' log: every handler's log, through the singleton.
    static FilterLogProc GetFilterLog();
    CPSICommentFilter* GetCommentFilter() const { return m_pCommentFilter; }
    CPSICaptureFilter* GetCaptureFilter() const { return m_pCaptureFilter; }
    int GetSourceFileType() const { return m_nSourceFileType.load(); }
    std::string GetJobFileName() const;
    std::string GetSetupName() const;
    void SetLoadPageSetup(bool load) { m_bLoadPageSetup = load; }
    // How long the PostScript file filter waits for the PostScript side (10 s).
    void SetPostScriptSyncWait(std::chrono::milliseconds wait) { m_psSyncWait = wait; }

    // How long StopInterpreter waits for the interpreter's threads to end (5 s).
    void SetThreadWaitTime(std::chrono::milliseconds wait) { m_threadWait = wait; }

    // The folder the interpreter's disk 0 is rooted at (default: the data root).
    void SetWorkingDirectory(const std::filesystem::path& folder);
    const std::string& GetWorkingDirectory() const { return m_strWorkingDirectory; }
    // A fixed folder of the host ("RIP/Profiles", "Rip/Tmp") under the working directory,
    // in lower case.
    std::filesystem::path ResolveHostFolder(std::string_view designFolder) const;

    // 0 none, 1 job data ended, 2 the interpreter's end marker held back.
    void SetEndOfOutputState(int state) { m_nEndOfOutput.store(state); }
    int GetEndOfOutputState() const { return m_nEndOfOutput.load(); }
    void SetSourceFileType(int type) { m_nSourceFileType.store(type); }
    // The tree the last filterinitparams left (null: none).
    const PSValue* GetFilterParams() const { return m_filterParams ? m_filterParams->GetRoot() : nullptr; }
    void DropFilterParams();
    std::string GetJobName() const;
    bool IsRunning() const { return m_bRunning.load(); }
    bool IsShutdownRequested() const;
    bool IsJobActive() const;
    // Clients' jobs held in BeginJob until the boot job ended.
    int GetJobsWaitingForBoot() const { return m_nBootWaiters.load(); }
    CPSIRawFilter* GetRawFilter() const { return m_pRawFilter; }
    CPSIFilter* GetChainHead() const
    {
        std::lock_guard lock(m_chainLock);
        return m_pChainHead;
    }
    const InterpreterStartParams& GetStartRecord() const { return m_start; }
    const InterpreterInitParams& GetInitRecord() const { return m_init; }
    const InterpreterMemoryParams& GetMemoryRecord() const { return m_memory; }
    // The status-request word the interpreter sets to ask for a status poll.
    std::atomic<uint32_t>& StatusRequestWord() { return m_nStatusRequest; }

private:
    int PrepareStart();
    void SendShutdownJob();
    void SetChainHead(CPSIFilter* head);
    // Reads a stream's type from its first bytes and puts its filter at the chain head.
    void ChooseStreamFilter(const char* data, uint32_t length);
    // Writes the stream's kept first bytes, typed by what came; the chain's result.
    int PassHeldHead();
    // Writes one of the host's own jobs to the raw filter and ends its data.
    int WriteHostJob(const char* text, size_t length, PSIJobOrigin origin);
    // Ends the data of one of the host's own jobs; its end marker goes to no handler. The
    // interpreter's result for the job's end.
    int EndHostJob();
    // Replies within the capacity in *replyLength.
    static void Reply(char* reply, uint32_t* replyLength, uint32_t capacity, const char* text);
    void WaitForInterpreterThreads();

    CPSIDevice* m_pPrimary = nullptr;
    InterpreterStartParams m_start{};
    InterpreterInitParams m_init{};
    InterpreterMemoryParams m_memory{};
    GuardedList<CPSIExtHandler> m_handlers;
    GuardedList<CPSIFilter> m_filters;
    std::atomic<bool> m_bRunning{false};
    mutable std::mutex m_nameLock;
    std::string m_strJobName;
    mutable std::mutex m_lock;  // job active, shutdown requested
    bool m_bShutdownRequested = false;
    bool m_bJobActive = false;
    std::atomic<bool> m_bAbortDone{false};
    std::atomic<bool> m_bJobAborted{false};
    std::atomic<PSIJobOrigin> m_origin{PSI_JOB_USER};
    std::atomic<int> m_nEndOfOutput{0};
    std::atomic<int> m_nHostJobEnds{0};  // host jobs whose data is being ended
    std::atomic<bool> m_bShellStopped{false};  // the shutdown job reached its "shellstop"
    std::mutex m_bootLock;  // held while the boot job runs
    std::atomic<int> m_nBootWaiters{0};
    std::atomic<uint32_t> m_nStatusRequest{0};
    std::mutex m_memoryLock;
    std::vector<std::unique_ptr<uint8_t[]>> m_memoryBlocks;
    CPSIRawFilter* m_pRawFilter = nullptr;
    CPSIFilter* m_pChainHead = nullptr;
    CPSICommentFilter* m_pCommentFilter = nullptr;
    CPSICaptureFilter* m_pCaptureFilter = nullptr;
    CPSIFilter* m_pJobFilter = nullptr;
    CPSIFilter* m_pStreamCapture = nullptr;
    // The chain head against an abort from another thread while the input side swaps it.
    mutable std::mutex m_chainLock;
    std::chrono::steady_clock::time_point m_jobStart{};
    std::string m_strSetupName;
    std::string m_strSubmittedJobName;
    std::string m_strJobFileName;
    bool m_bFirstBlockPending = true;
    bool m_bLoadPageSetup = true;
    int m_nSniffedType = 0;
    bool m_bStreamTyped = false;
    // A stream's first blocks, kept until they are enough to tell its type.
    std::string m_heldHead;
    std::chrono::milliseconds m_psSyncWait{10000};
    std::unique_ptr<CPSIColorProfile> m_pColorProfile;
    std::atomic<int> m_nSourceFileType{0};
    std::mutex m_paramsLock;
    std::unique_ptr<CPSValueTree> m_filterParams;
    std::string m_strWorkingDirectory;
    std::string m_strDiskPrefix;
    PSIThreadStartRoutine m_pThreadStart = nullptr;
    ThreadPriorityOwner* m_pThreadFrame = nullptr;
    CRipStatusLink* m_pStatusThread = nullptr;
    std::chrono::milliseconds m_threadWait{5000};
};

}  // namespace vq::shell
