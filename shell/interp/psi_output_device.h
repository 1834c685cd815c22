// The interpreter's output device: every rendered band of a page is converted into the
// layout of a harness band buffer and handed to a plug-in device (the page store's in
// buffered mode, one of the job's own in direct mode). The device names each page, drops
// blank separation plates, reports the plug-in's status back to the job, and checks and
// installs the page devices the job asks for.
//
// Threads: bands, page devices and job events come on the interpreter's thread; OnAbort
// and the status queries may come from another one; OnEndPage and GetPluginLogMessage
// from the user-interface thread. The device only posts to the notify window, never
// sends: the user-interface thread may itself be waiting for the interpreter's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/page_image.h"
#include "platform/sync.h"
#include "shell/base/msg_queue.h"
#include "shell/base/page_book.h"
#include "shell/base/untold_note.h"
#include "shell/interp/colorants.h"
#include "shell/interp/curves.h"
#include "shell/interp/page_device.h"
#include "shell/interp/psi_memory_device.h"

namespace vq::harness {
class CAImagerConfig;
class CAImagerSetup;
class CAPluginConfigDB;
}  // namespace vq::harness

namespace vq::shell {

class CShellConfigDB;

// Results of StartJobOutput beside the harness's own codes.
inline constexpr uint32_t PSI_DEVICE_NO_DATABASE = 0x90000020;
inline constexpr uint32_t PSI_DEVICE_UNKNOWN = 0x90000008;

// What the page-started notice carries.
struct PageStartedRecord {
    std::string jobName;
    int32_t pageNumber = 0;
    std::string colorName;
};

class CPSIOutputDevice : public CPSIMemoryDevice, public harness::CAPageImage {
public:
    static constexpr int kMaxBlankCheckNames = 64;
    static constexpr int kBlankCheckNameBytes = 32;

    CPSIOutputDevice();
    ~CPSIOutputDevice() override;

    // The device extension commands (psi_device_operators.cpp).
    int Execute(const PSIExtCallContext& context, const PSValue* argument, char* reply,
                uint32_t& replyLength) override;
    // The settings keys a job may load into the plug-in device ("devicesetparams").
    static bool IsJobSettableKey(const char* key);

    // Job events.
    void AcknowledgeInterrupt() override;
    const char* GetStatusText() override;
    void OnJobParameter(const char* category, const PSValue* value) override;
    void OnJobStarting(const char* jobName) override;
    void OnEndOfData() override;
    void OnAbort() override;
    void OnJobBegin(uint32_t jobNumber) override;

    // What the host asks of its output device.
    int Initialize(CConfigDBSession* session, harness::CAPluginDevice* bufferedDevice, int renderers,
                   platform::MessageTarget* notifyWindow) override;
    uint64_t GetMemoryRequirement() override;
    int GetPluginLogMessage(std::string& text) override;
    int OnEndPage() override;
    const PSValue* GetPageDeviceKeys() override;
    int SetPageDevice(intptr_t params, intptr_t entries, intptr_t mode, intptr_t ignored) override;
    int OutputBand(DeviceParams* params, RenderedBand* band, int32_t* repeat) override;
    virtual int OutputBandDirect(RenderedBand* band, int32_t* repeat);

    // The page image the bands fill.
    int GetLinesPerBand() override;
    int StartImageSource(harness::CAPageImageSink* sink, unsigned flags) override;

    int AttachOutput(CConfigDBSession* session, harness::CAPluginDevice* device, int bufferCount,
                     platform::MessageTarget* notifyWindow);
    // The job's output device by name (and setup), or by plug-in and device type: 0 or
    // an error code.
    uint32_t StartJobOutput(const char* name, const char* secondName, bool byPlugin);
    void EndJobOutput();
    // The reply of the printer-error query (a value tree text); 1 while the job has not
    // failed.
    int GetPrinterError(std::string& reply);

    // The device operators' side.
    void SetSeparationFlag(int flag) { m_setup.separationFlag = flag; }
    void ArmPage(const std::string& colorName);
    void AnnounceColor(const std::string& colorName);
    void SetBlankCheckList(const std::vector<std::string>& names);
    void SetBlankMargins(float left, float right, float top, float bottom);
    SeparationTable& Separations() { return m_separations; }
    CPageDeviceSetup& PageDevice() { return m_setup; }

    // Poll intervals a busy plug-in device may stay so before EndJobOutput gives up without
    // a new band, and before a page that got no band buffer is given up.
    static constexpr int kBusyWaits = 52;
    // The poll interval of those give-ups. A busy plug-in device is looked at more often,
    // every kBusyLook at most, so that a page's end waits no longer than its sink.
    void SetPollInterval(std::chrono::milliseconds interval) { m_poll = interval; }
    static constexpr std::chrono::milliseconds kBusyLook{2};
    // How a band goes back to the interpreter and how the interpreter is interrupted
    // (default: the interpreter library's entries).
    void SetInterpreterCalls(std::function<void(RenderedBand*)> returnBand, std::function<void()> interrupt);
    // Where log lines go (default: the host's log).
    void SetLogSink(std::function<void(const std::string&)> sink) { m_log = std::move(sink); }
    // Where the lines the job's client reads go (default: the host's output, as the
    // interpreter's own): in buffered mode "%%[ Stored: NAME ]%%" for each page stored whole,
    // in direct mode "%%[ Imaged: NAME ]%%" for each page imaged whole, and at the end of a
    // failed job which pages were stored or imaged, so that only the rest is sent again.
    void SetOutputSink(std::function<void(const std::string&)> sink) { m_output = std::move(sink); }
    // The page buffer folder whose page book's row of each page of the page store says, from
    // its open until its client is told it stored, that it is untold (shell/base/page_book.h);
    // none by default.
    void SetUntoldNoteFolder(std::string folder) { m_untoldFolder = std::move(folder); }
    void OnOutput(const char* text, uint32_t length) override;
    // The colour profile every output page ends on (default, null: the host's).
    void SetColorProfile(CPSIColorProfile* profile) { m_pColorProfile = profile; }

    CCurveList& GammaCurves() { return m_gammaCurves; }
    CCurveList& ToneCurves() { return m_toneCurves; }
    const std::string& GetCurrentColor() const { return m_strCurrentColor; }
    const std::string& GetDeviceName() const { return m_strDeviceName; }
    const std::string& GetSetupName() const { return m_strSetupName; }
    int GetEndedPages() const { return m_nEndedPages; }
    int IsPageArmed() const { return m_setup.pageArmed; }
    std::vector<std::string> GetBlankCheckList() const;
    bool GetBlankMargins(float margins[4]) const;

    harness::CAPluginDevice* GetPluginDevice() const { return m_pDevice; }
    // The imager and setup of the job's output (null: none selected by name).
    harness::CAImagerConfig* GetImagerConfig() const { return m_pImager; }
    harness::CAImagerSetup* GetImagerSetup() const { return m_pImagerSetup; }
    // Waits for the end of the page handed over directly: true when it ended, false
    // after kBusyWaits looks without a new band (a page that never started never ends).
    bool WaitPageDone();
    int GetPageCounter() const { return m_nPageCounter; }
    int GetBandCounter() const { return m_nBandCounter.load(); }
    bool IsJobStarted() const { return m_bJobStarted; }
    bool IsJobFailed() const { return m_bJobFailed.load(); }
    uint16_t GetStatusWord() const { return m_nStatus; }

private:
    // A line queue that also knows whether it is empty.
    class NameQueue {
    public:
        void Add(const std::string& line);
        int Take(std::string& line);
        void Clear();
        bool Empty() const { return m_count.load() == 0; }

    private:
        CMsgQueue m_queue;
        std::atomic<int> m_count{0};
    };

    struct BandRole {
        bool first = false;
        bool last = false;
        bool takesBuffer = true;
        bool handsOn = true;
        int plane = 0;
    };

    // The device commands' parts.
    int SelectDevice(const PSValue* operand, char* reply, uint32_t& replyLength);
    int GetDeviceSettings(char* reply, uint32_t& replyLength);
    int SetDeviceSettings(const PSValue* operand, char* reply, uint32_t& replyLength);
    int SetColorProfile(const PSValue* operand, void* params, char* reply, uint32_t& replyLength);
    void SetPixelFormat(const PSValue* operand);
    void DefineCustomColors(const PSValue* operand);
    void SetGammaCurves(const PSValue* operand);
    void SetToneCurves(const PSValue* operand);
    bool GetTransfer(const std::string& colorName, std::string& text);

    void SetNotifications();
    int StartOutputPage(const DeviceParams* params, const RenderedBand* band);
    // `noBuffer`: the plug-in device gave no band buffer, so it may never become idle.
    void FinishPage(int32_t* repeat, bool noBuffer = false);
    void ReleaseSource();
    // The page begun on the plug-in device whose bands stop coming (its job aborted, or this
    // device goes): its source lets go and the page is aborted, else its output would wait
    // for the rest of it for ever.
    void AbandonPage();
    void ReturnBand(RenderedBand* band);
    void Interrupt();
    void Log(const std::string& line);
    void Say(const std::string& line);
    // The pages settling are stored: they are named to the client.
    void SayStored();
    // The pages whose clients are not told yet: each one's row written untold once its file
    // is open, naming the file, its node and its identity, handed to its page's tell as the
    // page is said stored; the others' untold state goes when the job ends (their pages were
    // not stored).
    void NoteUntold(const std::string& name, const std::string& file, FileNode node, const std::string& identity);
    std::string TakeUntold(const std::string& name);
    void ForgetAllUntold();
    // A page's "Stored" line on its way to the client: its row is told once the line is on
    // the client's connection.
    class StoredTell final : public COutputTell {
    public:
        StoredTell(std::string name, std::shared_ptr<PageBook> book, std::string key);
        void Sending() override;
        void Delivered() override;

    private:
        std::string m_name;
        std::shared_ptr<PageBook> m_book;
        std::string m_key;
    };
    // A page handed over directly goes to the recorder: the log records it.
    void BeginDirectPage();
    // The end of a page handed over directly, one of the job-status kinds: the log records
    // it, and a page imaged whole is named to the client.
    void EndDirectPage(int kind);
    void TakePageName(std::string* name = nullptr);
    void CopyLines(const DeviceParams* params, const RenderedBand* band, const BandRole& role, int outLineBytes);
    // The wait between looks at a busy plug-in device, and the looks the give-ups allow.
    std::chrono::milliseconds BusyLook() const;
    int BusyLooks() const;
    void CheckLineForContent(const uint8_t* line, uint32_t pageLine, int32_t width, bool swapped32);
    void ComputeBlankWindow(const DeviceParams* params);
    void FillCapabilities();
    void Post(uint32_t code, bool withId);

    CShellConfigDB* m_pConfigDB = nullptr;
    CConfigDBSession* m_pSession = nullptr;
    harness::CAPluginDevice* m_pDevice = nullptr;
    harness::CAImagerConfig* m_pImager = nullptr;
    harness::CAImagerSetup* m_pImagerSetup = nullptr;
    int m_nBandBuffers = 1;
    int m_nPageCounter = 0;
    int m_nEndedPages = 0;
    std::atomic<int> m_nBandCounter{0};
    int m_bSuppressPage = 0;
    int m_bNextPageNumber = 0;
    int m_bNamedColor = 0;
    NameQueue m_colorQueue;
    std::string m_strNamedColor;
    uint32_t m_nPlateMark = 0;
    bool m_bBorrowed = false;
    bool m_bJobStarted = false;
    std::atomic<bool> m_bJobFailed{false};
    int m_bRepeatPage = 0;
    bool m_bSourceAttached = false;
    std::thread::id m_sourceThread;
    std::atomic<bool> m_bStatusText{false};
    uint16_t m_nStatus = 0;
    std::string m_strDeviceName;
    std::string m_strSetupName;
    std::string m_strCurrentColor = "Gray";
    std::string m_strJobName;
    uint32_t m_nJobNumber = 0;
    NameQueue m_pageNames;
    platform::Event m_pageDone{false, false};
    SeparationTable m_separations;
    CPageDeviceSetup m_setup;
    bool m_bBlankCandidate = false;
    bool m_bContentSeen = false;
    bool m_bPageRejected = false;
    int m_nBlankNames = 0;
    char m_blankNames[kMaxBlankCheckNames][kBlankCheckNameBytes] = {};
    float m_blankMargins[4] = {};
    bool m_bBlankWindow = false;
    int32_t m_window[4] = {};  // left, right (pixels), first line, end line
    uint8_t* m_pBuffer = nullptr;
    bool m_bPageOk = false;
    // A page handed over directly is on the recorder, since when.
    std::atomic<bool> m_bDirectPage{false};
    std::time_t m_timeDirectPage = 0;
    std::string m_strStatusLine;
    std::chrono::milliseconds m_poll{100};
    std::function<void(RenderedBand*)> m_returnBand;
    std::function<void()> m_interrupt;
    std::function<void(const std::string&)> m_log;
    std::function<void(const std::string&)> m_output;
    // The job's pages stored whole, and whether the interpreter reported an error; the
    // interpreter's thread writes them while the input's thread ends the job.
    std::mutex m_storedLock;
    std::vector<std::string> m_storedPages;
    // Pages ended whole whose files the page store has yet to give their names.
    std::vector<std::string> m_settling;
    bool m_bErrorSeen = false;
    std::string m_untoldFolder;
    // The pages untold with the keys of their rows in the book of m_untoldFolder.
    std::vector<std::pair<std::string, std::string>> m_untold;
    CPSIColorProfile* m_pColorProfile = nullptr;
    CCurveList m_gammaCurves;
    CCurveList m_toneCurves;
};

// Copies `text` into a fixed field of `size` bytes, always terminated.
void CopyBounded(char* field, size_t size, const std::string& text);
// "document: Brochure;second" gives "Brochure".
std::string CutJobName(const std::string& name);

}  // namespace vq::shell
