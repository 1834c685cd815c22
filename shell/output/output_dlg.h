// COutputDlg: the output monitor. It owns the five page queues of the page buffer, carries
// each page along the imaging road (Active, Imaging, then Completed, a return to a queue,
// or deletion by the delete mode), keeps the monitor's settings, and holds the state of
// its window's controls (texts, visibility, tabs) without any widget: the window in ui/
// mirrors that state, and every rule can be exercised without a display.
//
// The main frame constructs it with itself as owner, gives it the device session and the
// buffered device, calls Create (which makes the monitor's threads), hands it
// notifications and requests (HandleCommand), moves pages through its queues with the page
// operations below, and finally destroys the window and deletes the object. The frame only
// uses the virtual operations; tests of the frame replace them with a fake.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/message_target.h"
#include "shell/base/shell_messages.h"
#include "shell/output/job_status_history.h"
#include "shell/output/page.h"
#include "shell/netsvc/shell_requests.h"

namespace vq::harness {
class CAPluginDevice;
}

namespace vq::shell {

class CConfigDBSession;
class CConfigureQueueDlg;
class CPageInfoDlg;
class CPageQueueList;
struct ImagingRecord;
class CViewerLauncher;
class CStatAgentJob;
class COutputDlgRemote;
class COutputDlgControl;
class CRopJobThreads;
class OutputControlHost;
class OutputJobHost;
class RopMainFrame;
class RopOutputMonitor;
class CPageIntake;
class CFolderIntake;
class CRecipeLookup;
struct CMonitorFolder;

// Queue indexes of the requests that name a queue.
enum OutputQueueIndex : int {
    QUEUE_ACTIVE = 0,
    QUEUE_COMPLETED = 1,
    QUEUE_IMAGING = 2,
    QUEUE_HELD = 3,
    QUEUE_ARCHIVE = 4,
    QUEUE_COUNT = 5,
};

// Delete modes of completed pages: never, when the disk or the Completed queue is full,
// as soon as the last copy is out.
inline constexpr int DELETE_MODE_NEVER = 0;
inline constexpr int DELETE_MODE_WHEN_NECESSARY = 1;
inline constexpr int DELETE_MODE_ALWAYS = 2;

// What FinishPage answers for a page the frame decides on itself, and for a page that is
// gone.
inline constexpr int FINISH_PAGE_SHELL_DECIDES = 3;
inline constexpr int FINISH_PAGE_DELETED = 2;

// Shown output states beyond the frame's OutputState: not known yet.
inline constexpr int OUTPUT_STATE_UNKNOWN = 5;

// The controls of the monitor's window.
enum OutputMonitorControl : int {
    IDC_LIST_ACTIVE = 122,
    IDC_COUNT_LEFT = 123,
    IDC_LIST_IMAGING = 124,
    IDC_LIST_COMPLETED = 126,
    IDC_COUNT_RIGHT = 127,
    IDC_EXPOSED_LABEL = 132,
    IDC_EXPOSED = 133,
    IDC_SUPPLY_LABEL = 134,
    IDC_SUPPLY = 135,
    IDC_FREE_SPACE = 136,
    IDC_OUTPUT_STATE = 137,
    IDC_DISABLE_OUTPUT = 138,
    IDC_INFO = 139,
    IDC_REMOVE = 140,
    IDC_VIEW = 141,
    IDC_DELETE_MODE = 142,
    IDC_TO_ACTIVE = 178,
    IDC_TO_COMPLETED = 179,
    IDC_TO_HELD = 186,
    IDC_TO_SAVE = 187,
    IDC_TAB_RIGHT = 193,
    IDC_TAB_LEFT = 194,
    IDC_LIST_HELD = 197,
    IDC_LIST_SAVE = 198,
    IDC_TAKEUP_LABEL = 212,
    IDC_TAKEUP = 213,
    IDC_PROGRESS = 214,
    IDC_STITCH = 308,
    IDC_REDIRECT = 368,
    IDC_SERVER_BUTTON = 454,
    IDC_DELETE_LABEL = 517,
    IDC_SERVER_ICON = 548,
};

// The icons of the server state picture.
inline constexpr int IDI_SERVER_ACTIVITY = 228;
inline constexpr int IDI_SERVER_CONNECTED = 229;

// The command the monitor's close sends its owner: show or hide the monitor.
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t ID_TOGGLE_QUEUE_MONITOR = 32780;

// The configuration server's device object of this output site: how many pages the server
// lets wait, and the site's output state (0 stopped, 1 running, 2 paused).
class ServerDevice : public platform::IUnknown {
public:
    virtual platform::HRESULT GetMaxPendingPages(int32_t* count) = 0;
    virtual platform::HRESULT GetOutputState(int32_t* state) = 0;
    virtual platform::HRESULT SetOutputState(int32_t state) = 0;

protected:
    ~ServerDevice() = default;
};

// The queue parameters AddFileToQueue takes.
struct QueueParameters {
    std::string deviceName;
    std::string psetName;
    int overrideJob = 0;
    int fileNameAsJobName = 0;
    uint32_t options = 0;
    int copies = 1;
    std::string stitchCommand;
    std::string stitchSettings;
};

// What a queue observer is told of a queue: its index and its pages' ids and names.
struct QueueStateRecord {
    int32_t queue = 0;
    int32_t count = 0;
    const QueuePageEntry* entries = nullptr;
};

class QueueObserver {
public:
    virtual ~QueueObserver() = default;
    virtual void OnQueueState(const QueueStateRecord& state) = 0;
};

// One control's state as the window shows it.
struct ControlState {
    std::string text;
    bool visible = true;
    bool enabled = true;
    int value = 0;  // check box state, combo selection, icon id
};

// One tab control: the queues it offers, in order, and each item's width.
struct TabState {
    std::vector<int> queues;
    int itemWidth = 0;
    int selected = 0;
};

// The window that mirrors the monitor (none in tests).
class OutputMonitorView {
public:
    virtual ~OutputMonitorView() = default;
    virtual void ControlChanged(int control) = 0;
    virtual void TabsChanged(int tabControl) = 0;
    // The client width of a tab control; 0 when unknown.
    virtual int TabClientWidth(int tabControl) = 0;
    // Shows or closes the "Disconnected from Server" pop-up.
    virtual void ShowDisconnectedPopup(bool show) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void Beep() {}
    // Asks whether the selected pages may go (IDOK 1 or IDCANCEL 2, Cancel the default).
    virtual int ConfirmRemove(const std::string& text) = 0;
    // Runs the Page Info window over the dialog; 1 "&Next", 2 "&Close".
    virtual int RunPageInfo(CPageInfoDlg& dialog) = 0;
};

class COutputDlg {
public:
    explicit COutputDlg(platform::MessageTarget* ownerFrame);
    COutputDlg(const COutputDlg&) = delete;
    COutputDlg& operator=(const COutputDlg&) = delete;
    virtual ~COutputDlg();

    // ---- What the main frame uses. ----

    // Makes the monitor ready (queues loaded, threads running); false when it could not.
    virtual bool Create();
    // Ends the monitor's threads and drops its pages from memory (their files and lists stay).
    virtual void DestroyWindow();
    virtual void SetConfigDB(CConfigDBSession* session);
    // Nonzero when the monitor took the notification or request.
    virtual uint32_t HandleCommand(uint32_t message, uintptr_t code, intptr_t record);
    // WM_CONFIG_CHANGED to the monitor's window; nonzero when the mask was its own.
    virtual int OnConfigChanged(uintptr_t mask);

    // A new copy of the first Active page whose file is ready, or null; the caller deletes it.
    virtual Page* GetNextActivePage();
    // 1 when the page is now the only page of the Imaging queue.
    virtual int StartImagingPage(uint32_t pageId);
    // Moves the page being imaged into that queue (on top of Active, else at the end),
    // failed with the text as its note when the flag is set; 1 when a page was moved.
    virtual int ReturnImagingPage(int queueIndex, int failed, const std::string& note);
    // FINISH_PAGE_SHELL_DECIDES, or the remote job's disposition.
    virtual int FinishPage(uint32_t pageId);
    virtual int IsNewJob(uint32_t pageId, uint32_t jobNumber, const std::string& jobId);
    virtual int IsLastPageOfJob(uint32_t pageId);
    virtual void CountImagingCopy();
    // Nonzero when the page and its file are gone (or no queue but Imaging holds it).
    virtual int RemovePage(uint32_t pageId);
    // The delete of a page filmed whole when pages are deleted once imaged: one that Completed
    // did not take was said to be kept where it is, so its delete is said too.
    int RemoveFilmedPage(uint32_t pageId);
    virtual std::string GetPageName(uint32_t pageId);
    virtual int IsRemotePage(uint32_t pageId);
    virtual int IsRemoteMode();
    virtual void SetPageJobStatus(uint32_t pageId, int status, const std::string& text);
    // Completes the page's remote job on its activity token.
    virtual void SetRemoteJobComplete(uint32_t pageId, int code);
    virtual void UpdateMoveButtons();
    virtual int GetDeleteMode();
    // A copy of the first page of the Imaging queue, read under its lock; null when empty.
    virtual Page* CloneImagingPage();

    // Text replies of the network commands; `length` holds the reply's capacity on entry
    // and the length written on return.
    virtual int GetJobDetails(char* reply, uint32_t& length, uint32_t pageId);
    virtual int GetPageIDs(char* reply, uint32_t& length, const char* key, int queueIndex, int startIndex);
    virtual void ConfigureQueue();
    // Puts an image file into the Active queue; 0 on failure.
    virtual int AddFileToQueue(const std::string& path, const QueueParameters& parameters, int reserved);

    platform::MessageTarget* GetOwnerFrame() const { return m_pOwnerFrame; }
    CConfigDBSession* GetConfigDB() const { return m_pConfigDB; }

    // The frame's buffered device, through which the monitor drives the page store.
    harness::CAPluginDevice* m_pBufferedDevice = nullptr;

    // ---- Queue operations (null page pointers are refused; "rewrite" saves list files). ----

    Page* TakePage(uint32_t pageId, int* queue, int* index, bool rewrite);
    Page* TakePageFromQueue(int queue, uint32_t pageId, int* index, bool rewrite);
    Page* TakePageAt(int queue, int index, bool rewrite);
    // 1 when the page is now in the queue; 0 when refused (the page object is destroyed).
    int MovePage(int queue, Page* page, int position, bool rewrite, int status = -1, const char* note = nullptr);
    // 1 on success or without a queue; 0 when the page could not be inserted (its file is
    // then moved into the buffer's Error folder and the page object destroyed).
    int AddPageToQueue(int queue, Page* page, int position, bool rewrite);
    // The page of that id has left Rotate for a queue that lists it, or is gone.
    void DropRotateLine(uint32_t id);
    // Nonzero when the file was deleted (or none was to be); a page whose file stays is
    // destroyed only when asked.
    int DeletePage(Page* page, bool deleteFile, bool destroyOnFailure);
    void ClearQueue(int queue, bool rewrite);
    void SaveQueueList(int queue);
    void PublishQueueState(int queue);
    void SetQueueNotify(int queue, bool notify);
    int IsFileQueued(uint32_t pageId, const char* fileName);
    int FindPage(uint32_t pageId, Page& page, int* queue = nullptr);
    // Always 1; an unknown queue gives 0 pages and 0 bytes, a total beyond 32 bits 0xFFFFFFFF.
    int GetQueueItems(QueueItemsRecord& record);
    // The copies the device's setup (or its default setup) asks for; 1 found, 0 not.
    int GetSetupCopies(const std::string& device, const std::string& setup, int& copies);
    void SetServerState(int state);
    void Log(const std::string& line);
    // A line of a page's fate, in the log file before the caller's next durable step, as a
    // kill there would lose a posted one: written at once on the thread the monitor was made
    // on (the frame's); another thread, which may hold what the frame waits for, posts it.
    void LogWritten(const std::string& line);
    void AddQueueObserver(QueueObserver* observer);
    void RemoveQueueObserver(QueueObserver* observer);
    CPageQueueList& Queue(int queue);
    static bool IsQueueIndex(int queue) { return queue >= 0 && queue < QUEUE_COUNT; }

    // ---- Page and queue requests of remote clients (output_requests.cpp): every failure
    // is answered in the record. ----

    // The page by id; the monitored folders are rescanned first, so a page that has just
    // arrived is known.
    void GetPageStatus(PageStatusRecord& record);
    // Whether a page a sender writes into a monitored folder has arrived (after a rescan).
    void GetBlockMap(BlockMapRecord& record);
    void GetHeaderText(PageInfoRecord& record);
    // Appends the queue's ids from its first page to the `count` the buffer holds, up to
    // `capacity` in all; nothing for an invalid queue.
    void GetQueuePageIds(int queue, uint32_t* ids, int32_t& count, int32_t capacity);
    void GetPageList(PageListRecord& record);
    void GetQueuePages(QueuePagesRecord& record);
    void MovePages(MovePageRecord& record);
    void DeletePages(DeletePageRecord& record);
    void GetPageNameReply(PageNameRecord& record);
    void GetSiteNameReply(SiteNameRecord& record);
    // The free space the window last showed.
    void GetFreeSpaceReply(FreeDiskSpaceRecord* record);
    // REQ_ADD_MONITOR_FOLDERS (its record a std::vector<CMonitorFolder>): copies join the
    // monitored folders.
    void AddMonitorFolders(const std::vector<CMonitorFolder>& folders);
    bool IsQueue(const CPageQueueList* queue) const;
    // Queue 0..4, else null.
    CPageQueueList* QueueFromIndex(int queue);

    // ---- The monitor itself. ----

    void Init();
    void LoadSettings();
    void SetUpQueues();
    // 0 refused (bad mode, or the setting could not be written), else 1.
    int SetDeleteMode(int mode);
    void SetDisableOutput(int disable);
    void UpdateStatus(int state);
    void UpdateQueueCount(int queue);
    void OnQueueChanged(int queue);
    void RefreshFreeSpace();
    void UpdateFreeSpace(uint64_t freeBytes);
    // A page reached the queue: in delete mode "When necessary" the oldest Completed pages
    // go until the disk and the Completed limit are content.
    void OnPageFiled(int queue);
    uint64_t GetFreeDiskSpace();
    void ShowMediaFootage(const MediaRecord& record);
    void RefreshMediaFootage();
    void ConfigureControls();
    void PurgeQueue();
    void OnInitDialog();
    void OnDestroy();
    // WM_CLOSE: the owner is asked to hide the monitor.
    void OnClose();
    // The window's timer tick: the connection's watchdog fires when it is due.
    void OnActivityTimer();
    // The window's size change; the size the window must keep (never beyond the design size).
    void OnSize(int& width, int& height) const;
    // The window's size when it was made: it never grows beyond it.
    void SetDesignSize(int width, int height);
    void OnSelChangeTabs(int tabControl);
    // The operator picked another tab of a tab control.
    void SelectTab(int tabControl, int index);
    void ReleaseStatusEvents();

    // The buffer directory with its trailing separator, and the Active queue's folder.
    std::string GetBufferDirectory() const { return m_strBufferDirectory; }
    std::string GetErrorFolder() const;
    // The job status history of remote jobs.
    CJobStatusHistory& GetJobHistory() { return m_jobHistory; }

    // ---- Services of remote control, for local operation. ----

    platform::HRESULT RopSetStatus(platform::IUnknown* token, const std::string& jobId, int32_t code,
                                   const std::string& text);
    platform::HRESULT RopSetComplete(platform::IUnknown* token, const std::string& jobId, platform::HRESULT code);
    int ReadRopJobPropertyMap(Page* page);
    void StartJobThreads();
    // The remote-job workers' queues and threads.
    CRopJobThreads& GetJobThreads();

    // ---- Page intake (output_intake.cpp). ----

    // Makes the buffer tree under the configured directory and loads the queues from it.
    void OpenBufferDirectory();
    // Files a crash left in the Rotate folder go to the end of the Held queue.
    void RecoverRotateFolder();
    // Pages stored whose clients a crash kept from being told go to the end of the Held queue.
    void HoldUntoldPages();
    void OpenMonitorFolders();
    // One thread per enabled monitored folder, then the remote-job threads.
    void StartFolderMonitors();
    void StopFolderMonitors();
    void RescanMonitorFolders(size_t first, size_t count);
    // 1 when the page was queued, held, moved aside or dropped; 0 leaves it with the caller.
    int RoutePage(Page* page);
    // The component lookup of the recipe pages the monitor makes, and its context.
    void* GetRecipeLookupContext();
    // Where the intake's message boxes go (the window shows them on its thread); without
    // one they are logged.
    void SetMessageSink(std::function<void(const std::string&)> sink);
    CFolderIntake* GetFolderIntake() { return m_pFolderIntake.get(); }
    void StopJobThreads();
    // The workstation object (made before or after) hands its remote jobs to this monitor.
    void AttachToWorkstation();
    void DetachFromWorkstation();
    bool CancelRemoteJob(const std::string& jobId);
    // Button 454: connects to or disconnects from the job server, or pauses the interpreter.
    void OnServerButton();
    // This site's entity on the configuration server, found through the main frame, with a
    // reference for the caller; null when there is none.
    ServerDevice* GetServerConfig();
    // The main frame that finds the entity (none: the monitor works without a server).
    void SetMainFrame(RopMainFrame* frame) { m_pMainFrame = frame; }
    RopMainFrame* GetMainFrame() const { return m_pMainFrame; }
    void Beep();
    size_t GetCopyQueueCount();
    size_t GetRotateQueueCount();
    RopOutputMonitor* GetRopMonitor();
    COutputDlgControl& GetControl() { return *m_pControl; }

    // ---- The operator's page actions (output_page_actions.cpp), on the window's thread. ----

    // The queue a tab control shows.
    int ShownQueue(int tabControl);
    // Remove: the selected pages of both shown lists, with their files, once confirmed.
    void OnRemove();
    void RemoveSelectedPages(int queue);
    // Info: the Page Info of the selected pages of Imaging, then of both shown lists.
    void OnInfo();
    // The Page Info of the queue's selected pages (also a double click on its list); 0
    // when the operator closed the walk.
    int ShowPageInfo(int queue);
    void OnView();
    bool IsViewerRunning();
    // Only one list holds a selection: the one the operator last selected in.
    void OnListSelChange(int queue);
    // A move button: the selected pages of both shown lists to the end of the queue.
    void MoveSelectionTo(int queue);
    // The queue's selected pages to the position (negative: the end); 0 when none was selected.
    int MoveSelectedPages(int listQueue, int queue, int position);
    // The pages of those ids, in order, to the position (negative: the end); the page being
    // imaged never moves.
    void MovePagesToQueue(int queue, int position, const std::vector<uint32_t>& ids);
    // The page being imaged dragged onto Active (output off, the page back on top of
    // Active) or Completed: the main frame aborts it as the alarm would.
    void DropImagingPage(uint32_t pageId, bool toCompleted);
    // Pages dropped on the Imaging list go to the head of Active, and output goes on.
    void DropOnImaging(int listQueue);

    // ---- State the window and the tests read. ----

    const ControlState& Control(int control);
    const TabState& Tabs(int tabControl) { return m_tabs[tabControl == IDC_TAB_LEFT ? 0 : 1]; }
    void SetView(OutputMonitorView* view);
    // The window's caption, empty until the monitor was created.
    const std::string& GetCaption() const { return m_strCaption; }
    // The operator's answer to the timed warning (IDOK 1 or IDCANCEL 2); without one the
    // warning answers OK, as it does by itself after 15 seconds.
    void SetOperatorPrompt(std::function<int(const std::string& text, const std::string& caption)> prompt);
    // Where free space is asked (tests give a fixed figure).
    void SetFreeSpaceSource(std::function<uint64_t()> source);
    // The monitor's statuses for its status-manager job record (may be null).
    void SetStatusJob(CStatAgentJob* job);
    // The application runs for a remote job server (the shell's ROP mode).
    void SetRopMode(bool rop) { m_bRopMode = rop; }
    bool IsRopMode() const { return m_bRopMode; }
    // The buffer directory to use instead of the configured one (tests).
    void SetBufferDirectory(const std::string& folder);

    int m_bDisableOutput = 0;
    int m_nDeleteMode = DELETE_MODE_NEVER;
    uint64_t m_nReservedDiskSpace = 52428800;
    int m_nMaxHeldPages = 0;
    // Read by the folder intake's threads.
    std::atomic<int> m_nMaxActivePages{1000};
    std::vector<std::string> m_excludeFiles;
    int m_nServerState = 0;
    int m_nOutputState = OUTPUT_STATE_UNKNOWN;
    MediaRecord m_mediaFootage;

    // The text of a time as "%X %x" gives it.
    static std::string LogTime(std::time_t time);
    static std::string LogTime(const std::tm& time);

protected:
    // Sends the count of Active and Imaging pages with the output switch to the owner.
    void ReportOutputState();
    void SetControlText(int control, const std::string& text);
    void ShowControl(int control, bool visible);
    void EnableControl(int control, bool enabled);
    void SetControlValue(int control, int value);
    // Writes one integer of "Shell.cfg" section "Shell" (the file when it loads, else the
    // registry value); true when written.
    bool WriteSetting(const char* key, int32_t fileValue, bool boolean, const char* registryValue,
                      uint32_t registryData);
    // Pages for the files the Active folder holds that its list does not name yet.
    void LoadWaitingPages(int queue);
    std::string DefaultDevice();
    // The Active list, with the Imaging page first.
    void SaveActiveList(const Page* first);
    void SaveActiveListWithImaging();
    // Saves a queue's list file (`first`'s line first); a failure is logged once until a save
    // works again, and the save is retried at the queue's next change.
    bool SaveList(int queue, const Page* first);
    void RetryListSave(int queue);
    bool DeleteIsNecessary(uint64_t freeBytes);
    // Deletes the oldest Completed page with its file; a page whose file stays goes back.
    bool DeleteOldestCompletedPage();
    // Logs the list files the last load could not read.
    void ReportListErrors();
    // Inserts a page into a queue with an id no other queued page holds: a page entering
    // with a taken id gets a fresh one first (and its file the name for it).
    int InsertUnique(int queue, int position, Page* page, int status, const char* note);
    bool IsIdQueued(uint32_t id);
    // Moves a page file that no queue would take into the Error folder; false when it
    // could not.
    bool MoveToErrorFolder(Page& page);
    // Puts a page that left Imaging into the queue; one the queue refuses keeps its file
    // in the Error folder, else goes to Held, never unlisted where the next start would
    // image it again. False when it is left unlisted all the same, said with where it is.
    // `filedPath`, when given, says where the page's file went.
    // A page `onFilm` (filmed whole) that its queue refuses carries that in its mark at once.
    bool FileLeftPage(int queue, Page* page, int position, int status, const char* note,
                      std::string* filedPath = nullptr, bool onFilm = false);
    // Files the page that was being imaged (out of Imaging already) as FileLeftPage does,
    // then takes it off the Active list and removes its imaging record (kept when the page
    // could not be filed, for the next start to file it). `filmed`: a film of it was made
    // whole and recorded; else it goes with the facts it came with and what this attempt's
    // recorder took (KeepEarnedFilmFacts).
    void FileImagingPage(Page* page, int queue, int position, int status, const char* note, bool filmed);
    // Writes the on-film marks of the pages that no folder took while their marks could not be
    // written, each dropping the imaging record that named it; false, with `error`, while one
    // still cannot be written: the Active list keeps such a page and its record stays.
    bool SettleUnmarkedFilms(std::string* error = nullptr);
    // A page whose own mark cannot be written, though its record can: into Held, said with
    // the file that failed, so that the pages behind it go on; 0 (not started).
    int HoldUnmarkedPage(uint32_t pageId, const std::string& error);
    // The record of the page being imaged, with the copies the lists count (`counted`: they
    // count the copy just ended); false, with `error` saying why, when it could not be written.
    bool WriteImagingRecordOf(const Page& page, std::string* error = nullptr, bool counted = false);
    // Once the queues are loaded, before anything is imaged: what the record the last run
    // left says of the page Active lists first (filmed whole, a copy short, not known, or
    // cancelled), or of the page it was filing into Completed.
    void TakeUpImagingRecord();
    void TakeUpRecordOfImagingPage();
    // Before the record is taken up: marks a kill left bound to no file carried to their page,
    // found by id, those of no page removed (output_page_marks.cpp). Every page's marks
    // by folder and page file name.
    using MarksByFolder = std::map<std::string, std::map<std::string, MarksFile>>;
    MarksByFolder RejoinLonelyMarks();
    // Then every listed page given what its marks say, before the record moves any.
    void TakeUpPageMarks(const MarksByFolder& marked);
    // Once the record is taken up: a page on film that no folder filed filed into
    // Completed, never imaged again.
    void FileMarkedOnFilmPages();
    // Once the pages whose clients were not told are held: a page that may be on film said
    // once, where it waits.
    void TellPageMarks();
    // The film facts of page `id` of `queue` said by this start, on disk and on the page.
    void MarkSaid(int queue, uint32_t id);
    // The page `id` of `queue` marked on film: into Completed, else held, else out of the
    // lists with a line saying where its file is.
    void FileOnFilmPage(int queue, uint32_t id);
    // The film mark of the page at `index` made at least `film`: only EndFilmFacts ends it.
    void MarkFilmOf(CPageQueueList& queue, int index, FilmMark film);
    // The one end of a page's film facts: a film of it made whole and recorded (`filmed`,
    // which ends the reason it was held too), or a page on film filed into Completed. Every
    // other road (moves, returns from Imaging, starts, refused filings) keeps them; a
    // delete takes them with the file.
    void EndFilmFacts(Page& page, bool filmed);
    // A page given back from Imaging unfilmed keeps the facts it came with and grows by what
    // this attempt's recorder took: a band of it, or the whole page by its imaged record.
    void KeepEarnedFilmFacts(Page& page);
    // A copy counted whole ends that copy's film facts; the next copy is a first film of its
    // own, under way.
    void StartNextCopyFacts(Page& page);
    // Pages on film that Completed refused in an earlier run and the Error folder kept:
    // filed into Completed, else listed in Held.
    void FileOnFilmPagesOfErrorFolder();
    // A page on film, out of its list: filed into Completed, else kept in Held at
    // `heldAt`, each said; false, said too, when neither lists it (the caller keeps it).
    bool FileOnFilm(Page* page, int heldAt);
    // Keeps a page no other folder took listed in Held; false when Held refuses it too.
    bool KeepInHeld(Page* page, const char* note, std::string* filedPath, int position = -1);
    // The marks a start that stopped short wrote at `path` put back as they were.
    static void TakeBackMark(const std::string& path, uint32_t id, PageMarks before);
    // Files a page whose client may not know it was stored into Held (untold_pages.h's
    // fileHeld), with that reason on it before it moves and `sayWhy` called just before.
    std::string HoldUntold(Page* page, UntoldMark why, const std::function<void()>& sayWhy);
    // A listed page whose client may not know it was stored carries `why` in its mark, on
    // disk and on the page; false when the mark could not be written.
    static bool MarkUntold(Page& page, UntoldMark why);
    // The place of the page whose file is `fileName`; -1 when the queue has none.
    static int IndexOfFile(CPageQueueList& queue, const std::string& fileName);
    // A record whose page was filed into Completed by a run killed before it was done.
    void TellFiledBeforeRestart(const ImagingRecord& record);
    // One whose run kept it in Held or the Error folder instead: said where it is.
    void TellKeptBeforeRestart(const ImagingRecord& record);
    int QueueOfList(intptr_t list) const;
    // The remote-job and control parts, made with the monitor.
    void MakeRemoteParts();
    // The control part keeps the same server state as the window shows.
    void SyncControlState(int state);
    // Fires the control part's timers that are due (the watchdog).
    void FireDueTimers();
    // The page and queue requests of WM_SHELL_REQUEST; false for a code that is none.
    bool AnswerPageRequest(uint32_t code, intptr_t record);

    platform::MessageTarget* m_pOwnerFrame;
    const std::thread::id m_ownThread = std::this_thread::get_id();
    CConfigDBSession* m_pConfigDB = nullptr;
    bool m_bRopMode = false;
    bool m_bCreated = false;
    bool m_bShownTakeUp = false;
    bool m_bShownExposed = false;
    uint64_t m_nShownFreeSpace = 0;
    bool m_bFreeSpaceShown = false;
    std::time_t m_timeStateStart = 0;
    std::time_t m_timeNextReport = 0;
    std::string m_strBufferDirectory;
    bool m_bBufferDirectoryFixed = false;
    std::unique_ptr<CPageQueueList[]> m_queue;
    CJobStatusHistory m_jobHistory;
    std::map<int, ControlState> m_controls;
    TabState m_tabs[2];
    OutputMonitorView* m_pView = nullptr;
    std::function<int(const std::string&, const std::string&)> m_prompt;
    std::function<uint64_t()> m_freeSpaceSource;
    std::atomic<CStatAgentJob*> m_statusJobs[3] = {nullptr, nullptr, nullptr};
    // Held while a page's id is checked and the page inserted, and while an imaging step has
    // the imaging page out of its queue: no other page can enter with that page's id.
    std::recursive_mutex m_pageIdLock;
    std::mutex m_listSaveLock;
    std::array<std::string, QUEUE_COUNT> m_listSaveError;
    std::mutex m_observerLock;
    std::vector<QueueObserver*> m_observers;
    // Why the last imaging record could not be written; told once, until one is.
    std::string m_strRecordError;
    // Pages on film filed nowhere, their marks unwritten: the file and the marks it is owed.
    std::mutex m_unmarkedFilmLock;
    std::vector<std::pair<std::string, PageMarks>> m_unmarkedFilms;

    // The remote-job part: the host it sees the monitor through, its reports, its threads.
    std::unique_ptr<OutputJobHost> m_pJobHost;
    std::unique_ptr<COutputDlgRemote> m_pRemote;
    std::unique_ptr<CRopJobThreads> m_pJobThreads;
    std::unique_ptr<OutputControlHost> m_pControlHost;
    std::string m_strCaption;
    std::unique_ptr<COutputDlgControl> m_pControl;

    // After Configure Queue's OK: what the operator changed, stored and taken over, then
    // the restarts of what was stored.
    void StoreQueueSettings(CConfigureQueueDlg& dialog, const std::string& currentDirectory);

    // The page intake and what it works with.
    class IntakeHost;
    void SetUpIntake();
    void ShowMessageBox(const std::string& text);
    std::unique_ptr<IntakeHost> m_pIntakeHost;
    std::unique_ptr<CPageIntake> m_pIntake;
    std::unique_ptr<CFolderIntake> m_pFolderIntake;
    std::unique_ptr<CRecipeLookup> m_pRecipeLookup;
    std::function<void(const std::string&)> m_messageSink;
    bool m_bAttached = false;
    RopMainFrame* m_pMainFrame = nullptr;
    int m_designWidth = 0;
    int m_designHeight = 0;
    // The page actions: the list selected in last, the viewer.
    int m_nSelectedList = -1;
    bool m_bClearingSelection = false;
    std::unique_ptr<CViewerLauncher> m_pViewer;
};

// Whether the shell runs with its interpreter (RIP mode).
bool OutputInRipMode();

// "Misc", "Rotate" and "Error": the buffer's work folders.
inline constexpr const char* BUFFER_ERROR_FOLDER = "Error";

}  // namespace vq::shell
