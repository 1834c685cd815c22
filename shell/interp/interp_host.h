// The interpreter host as the shell uses it: the host singleton (none in stand-alone
// mode), its extension handlers (listeners offered every extension call and job event in
// list order), the interpreter's output device, the config* operator handler and the
// colour-profile object.
//
// Threads: the host calls handlers on its own threads. Its boot job calls "shellstart"
// while StartInterpreter waits, its shutdown job "shellstop" while RequestShutdown may
// wait; a handler of those two calls therefore only posts to the user-interface thread
// and never sends to it or waits for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_target.h"
#include "shell/interp/cpsi_abi.h"
#include "shell/base/shell_messages.h"
#include "shell/base/thread_priority.h"

namespace vq::harness {
class CAPluginDevice;
}

namespace vq::shell {

class CConfigDBSession;

// Which job an extension call or event comes from.
enum PSIJobOrigin : int {
    PSI_JOB_USER = 0,      // a job from the input channel
    PSI_JOB_BOOT = 1,      // the host's own boot job ("shellstart")
    PSI_JOB_SHUTDOWN = 2,  // the host's own shutdown job ("shellstop")
};

// What Execute is told of the call beside its argument.
struct PSIExtCallContext {
    const char* name = "";  // the extension's name, without "/"
    PSIJobOrigin origin = PSI_JOB_USER;
    void* callWord = nullptr;  // the interpreter's word of the call (its current DeviceParams)
};

// Execute's results.
inline constexpr int PSI_NOT_HANDLED = -1;
inline constexpr int PSI_ERROR_REPLY = 0;
inline constexpr int PSI_HANDLED = 1;

// A line put out for the job's client whose sayer waits for the client to have it: a
// handler that carries the line to a client keeps the tell, calls Sending as the reply that
// holds the line is about to be written to the client's connection, and Delivered once that
// write is whole. A tell dropped uncalled leaves the line as not read.
class COutputTell {
public:
    virtual ~COutputTell() = default;
    virtual void Sending() = 0;
    virtual void Delivered() = 0;
};

// A listener of the host. The base keeps an interrupt flag and ignores everything.
class CPSIExtHandler {
public:
    virtual ~CPSIExtHandler();
    virtual int IsInterruptPending();
    virtual void AcknowledgeInterrupt();
    // Null: nothing to show.
    virtual const char* GetStatusText();
    virtual void OnJobParameter(const char* category, const PSValue* value);
    // Answers in the reply ("/ok ..." or "/error ...", PostScript syntax) with its length
    // in `replyLength` (the capacity on entry); PSI_NOT_HANDLED leaves the call to the
    // next handler.
    virtual int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                        uint32_t& replyLength);
    virtual void OnOutput(const char* text, uint32_t length);
    // A line as OnOutput gives it, with a tell waiting for its client to have it: true when
    // it was a client's, whether or not the handler could still take the tell to it. The
    // base gives the line to OnOutput and takes no tell.
    virtual bool OnOutputTell(const char* text, uint32_t length, const std::shared_ptr<COutputTell>& tell);
    virtual void OnInterrupt(const char* text, uint32_t length);
    virtual void OnJobStarting(const char* jobName);
    virtual void OnEndOfData();
    // Once per aborted job.
    virtual void OnAbort();
    virtual void OnThreadExit();
    virtual void OnLogMessage(const char* text, uint32_t length);
    virtual void OnJobBegin(uint32_t jobNumber);
    virtual void OnJobEnd();
    // The shutdown job ended without its "shellstop" (it could not be sent, or its engine
    // ended first): nothing else will close the shell for it.
    virtual void OnShutdownFailed();

protected:
    int m_bInterruptPending = 0;
};

// The qzxExtCall rule: the reply starts as "/ok null"; the handlers are asked in list
// order and the first answer other than PSI_NOT_HANDLED is the call's. Its result, or
// PSI_NOT_HANDLED when nobody answered (the reply then stays "/ok null").
int PSIExtCall(CPSIExtHandler* const* handlers, size_t count, const PSIExtCallContext& context,
               const PSValue* argument, char* reply, uint32_t& replyLength);

// The record the interpreter converts colours through: the callback, then the two words
// the object was made with.
struct ColorConvertRecord {
    int (*convert)(void* request, void* host);
    intptr_t words[2];
};

// The progress dialog of the colour-profile object's long library operations. The window
// belongs to the user interface; the object calls it from the interpreter's thread, so each
// call only hands the change over to the window's thread. Made and destroyed there.
class CColorProgressFace {
public:
    virtual ~CColorProgressFace();
    // Shows the dialog with the text.
    virtual void Show(const std::string& text) = 0;
    virtual void SetPercent(int percent) = 0;
    virtual void Hide() = 0;
    // Whether `dialog` (the word of the window's cancel message) names this dialog.
    virtual bool IsDialog(const void* dialog) const = 0;
};
// Makes the dialog for the owner window, which receives its cancel message.
using ColorProgressFactory = std::function<std::unique_ptr<CColorProgressFace>(platform::MessageTarget* owner)>;

// The colour-profile object of the host.
class CPSIColorProfile {
public:
    static constexpr size_t kPathBytes = 260;
    enum ProfileSlot { kPressProfile, kProofProfile, kDeviceLinkProfile };
    // Mode: off, press and proof profiles, device-link profile.
    enum Mode : int32_t { kOff = 0, kPressProof = 1, kDeviceLink = 2 };

    explicit CPSIColorProfile(intptr_t word0 = 0, intptr_t word1 = 0);
    // Destroys the progress dialog: on the user-interface thread when there is one.
    virtual ~CPSIColorProfile();
    // How CreateProgressDialog makes the dialog (none: no dialog).
    void SetProgressDialogFactory(ColorProgressFactory make) { m_makeDialog = std::move(make); }
    // User-interface thread, once: the dialog of the library's imports and exports.
    virtual void CreateProgressDialog(platform::MessageTarget* owner);
    // A cancel message of a progress dialog: 0 when the dialog is this object's own (its
    // running operation is cancelled), else -1.
    virtual int OnProgressCancel(void* dialog);
    // A page has been output: what was set up for it ends.
    virtual void EndPage();
    // Converts one request of the interpreter (a ColorRequest) in place through the table
    // of the current settings, loading the table on the page's first request; 0 when
    // nothing was converted.
    virtual int ConvertColors(void* request);

    // The conversion table of the current settings: its file read when it exists, else
    // built through the colour library first.
    bool LoadColorTable();
    // The table file's name below the profile folder.
    std::string BuildTableName() const;
    int ImportProfile(const char* profile, const std::string& tableName, int32_t variant);
    int ExportProfile(const std::string& tableName);
    // Logs a non-zero colour-library status with the operation and detail; returns it.
    int ReportError(int status, const char* operation, const std::string& detail);
    // The log lines of an import's warnings (PI_WARN_* bits), in bit order; bits without a
    // text give one empty line.
    static std::vector<std::string> ImportWarningLines(int32_t warnings);
    // The library's progress (0..1), shown in the dialog; PI_ABORT once cancelled.
    virtual int OnProgress(double fraction);
    // Cancel, from the user-interface thread.
    void Cancel() { m_bCancel = true; }
    bool IsCancelled() const { return m_bCancel; }

    static const char* ToneCompressionName(int32_t value);
    static const char* RenderingIntentName(int32_t value);
    // The name of a status -1..-11 from the string table; empty for any other.
    static std::string StatusName(int status);

    // Where the profiles and tables are ("rip/profiles" of the working folder by default),
    // and where log lines go (default: the host's log).
    void SetProfileFolder(const std::string& folder) { m_strProfileFolder = folder; }
    void SetLogSink(std::function<void(const std::string&)> sink) { m_log = std::move(sink); }

    // The settings a job gives. A profile name is taken only when it stays inside the
    // profile folder and fits its field: a relative name without "..", shorter than
    // kPathBytes. False (nothing changes) otherwise.
    static bool IsAcceptedProfileName(const char* name);
    bool SetProfile(ProfileSlot slot, const char* name);
    const char* GetProfile(ProfileSlot slot) const { return m_profiles[slot]; }
    void SetToneCompression(int32_t value) { m_nToneCompression = value; }
    int32_t GetToneCompression() const { return m_nToneCompression; }
    void SetRenderingIntent(int32_t value) { m_nRenderingIntent = value; }
    int32_t GetRenderingIntent() const { return m_nRenderingIntent; }
    void SetMode(int32_t mode) { m_nMode = mode; }
    int32_t GetMode() const { return m_nMode; }
    ColorConvertRecord* GetCallbackRecord() { return &m_callback; }

private:
    struct Library;
    static int ConvertProc(void* request, void* host);
    static int ProgressProc(double fraction);
    void Log(const std::string& line);
    bool BindLibrary();
    bool LoadTableFrom(const std::string& tableName);
    // Runs one import or export with the progress callback installed and the dialog shown.
    int RunWithProgress(const std::string& text, const std::function<int()>& operation);
    std::string ProfilePath(ProfileSlot slot) const;

    char m_profiles[3][kPathBytes] = {};
    int32_t m_nMode = kOff;
    int32_t m_nToneCompression = 0;
    int32_t m_nRenderingIntent = 0;
    ColorConvertRecord m_callback;
    std::unique_ptr<Library> m_pLibrary;
    void* m_hProfiles = nullptr;
    std::unique_ptr<ColorTable> m_pTable;
    std::atomic<bool> m_bCancel{false};
    bool m_bLoadPending = true;
    bool m_bFailed = false;
    bool m_bBitsLogged = false;
    std::string m_strProfileFolder = "rip/profiles";
    std::function<void(const std::string&)> m_log;
    ColorProgressFactory m_makeDialog;
    std::unique_ptr<CColorProgressFace> m_pDialog;
};

// The interpreter's output device, the host's primary handler. It posts
// WM_RIP_DEVICE_NOTIFY NOTIFY_PAGE_STARTED and NOTIFY_OUTPUT_DONE with its id, and
// NOTIFY_PROGRESS with a ProgressRecord. The host forwards the interpreter's device
// callbacks to it.
class CPSIDevice : public CPSIExtHandler {
public:
    CPSIDevice();
    virtual ~CPSIDevice();
    virtual int Initialize(CConfigDBSession* session, harness::CAPluginDevice* bufferedDevice, int renderers,
                           platform::MessageTarget* notifyWindow);
    // Bytes of band memory the device needs.
    virtual uint64_t GetMemoryRequirement();
    // 0 when no message waits; else 1 with the message.
    virtual int GetPluginLogMessage(std::string& text);
    // 0 on failure.
    virtual int OnEndPage();

    // The raster parameters the interpreter starts with (null: all zero).
    virtual DeviceParams* GetDeviceParams();
    // The page-device keys the device handles (null: none).
    virtual const PSValue* GetPageDeviceKeys();
    virtual int SetPageDevice(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
    virtual int DeviceCall3(intptr_t a, intptr_t b, intptr_t c);
    virtual void DeviceCall4(intptr_t a, intptr_t b, intptr_t c, intptr_t d);
    virtual int OutputBand(DeviceParams* params, RenderedBand* band, int32_t* repeat);

    HandlerId GetId() const { return m_id; }

protected:
    platform::MessageTarget* m_pNotifyWindow = nullptr;

private:
    const HandlerId m_id;
};

// The handler of the interpreter's config* operators: cpsi_config_handler.h.

// What StartInterpreter takes.
struct PSIStartParams {
    CPSIDevice* outputDevice = nullptr;
    uint64_t interpreterMemory = 0;  // bytes left for the interpreter
};

// Run at the start of each interpreter thread with the frame and the thread's kind.
using PSIThreadStartRoutine = void (*)(ThreadPriorityOwner* frame, int kind);

class CPSIHost {
public:
    // The host with one more reference, or null: stand-alone mode.
    static CPSIHost* GetInstance();
    // Drops a reference GetInstance gave.
    static void ReleaseInstance();

    // Where GetInstance finds the host. Both empty (the default): the host over the
    // interpreter library, created on first use and probed, null when the library cannot
    // be loaded or initialised (stand-alone). A test puts its own host here: `acquire`
    // gives it with a reference (or null), `release` drops one.
    static void SetInstanceSource(std::function<CPSIHost*()> acquire, std::function<void()> release);

    virtual ~CPSIHost();
    virtual void AddHandler(CPSIExtHandler* handler) = 0;
    // Removes every entry of the handler.
    virtual void RemoveHandler(CPSIExtHandler* handler) = 0;
    // Nonzero when the interpreter runs; the boot job has called "shellstart" by then.
    virtual int StartInterpreter(const PSIStartParams& params, PSIThreadStartRoutine start,
                                 ThreadPriorityOwner* frame) = 0;
    // The shutdown job runs now when no job runs, else when the running one ends.
    virtual void RequestShutdown() = 0;
    // Aborts the running job once.
    virtual void AbortJob() = 0;
    // Stops the interpreter and logs its messages.
    virtual void StopInterpreter() = 0;
    virtual CPSIColorProfile* GetColorProfile() = 0;

    // Job input, one request of the input channel: BeginJob and EndJob bracket it,
    // StartJobInit prepares each job. SubmitFile and WriteJobData give 0 when the data was
    // not taken; WriteJobData with no data and length 0 ends the job's data. The
    // defaults take nothing.
    virtual void BeginJob(uint32_t number);
    virtual void EndJob();
    virtual int StartJobInit(const char* setupName, const char* jobName);
    virtual int SubmitFile(const char* path);
    virtual int WriteJobData(const void* data, uint32_t length);
};

// What the host tells the RIP status thread, which registers itself while it exists.
class CRipStatusLink {
public:
    virtual ~CRipStatusLink();
    virtual void SetInterpreterActive() = 0;
    virtual void SetWorkingDirectory(const char* folder) = 0;
    // A job's input: its start (with whether its size is known), progress and end.
    virtual void InputBegin(const char* jobName, const char* setupName, bool sizeKnown);
    virtual void InputProgress(uint64_t bytes, uint64_t total);
    // A job's input decoded so far, in percent (image files).
    virtual void InputPercent(uint32_t percent);
    virtual void InputEnd();
    virtual void SetJobTrapping(bool interpreted);
    // What each page device of a job says: its Trapping value, and the job's name.
    virtual void SetTrapping(bool on);
    virtual void SetInputJobName(const char* name);
};
// The process-wide pointer to the status thread (null: none).
void SetRipStatusThread(CRipStatusLink* thread);
CRipStatusLink* GetRipStatusThread();

// The trapping progress of the current job in percent (0 when none runs), from the
// interpreter library's entry point of that name.
float AdobeTrapProgress();
// Binds the entry point (null: none, AdobeTrapProgress gives 0).
void SetAdobeTrapProgressEntry(float (*entry)());

}  // namespace vq::shell
