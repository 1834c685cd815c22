// Page intake: the files of the monitored folders become pages. Every scan of an ordinary
// folder adds its new files to one pending list; the feed then takes finished files in
// list order, as long as the queues are below the limit of active pages, makes a page of
// each and routes it: fax pages of an unknown compression go to Misc, other sites' fax
// pages to the Held queue (when this site backs them up), and everything else moves into
// the Rotate folder and on to the rotate queue, whose worker files it into Active.
// CFolderIntake runs the folders: the list of points, one monitor thread per enabled one,
// the Multi-PSet distribution and the rescans.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "shell/base/page_book.h"
#include "shell/output/folder_monitor.h"
#include "shell/output/monitor_folder.h"
#include "shell/output/multi_pset.h"
#include "shell/output/page.h"
#include "shell/output/page_record.h"
#include "shell/output/recipe_page.h"
#include "shell/output/rotate_list.h"

namespace vq::shell {

// What the intake asks of the output monitor.
class PageIntakeHost {
public:
    virtual ~PageIntakeHost() = default;
    // Requests in the copy and rotate queues plus pages in the Active and Imaging queues.
    virtual size_t GetPendingPageCount() = 0;
    virtual uint32_t GetMaxActivePages() = 0;
    // Whether a queue holds a page of that id or file name.
    virtual bool IsFileQueued(uint32_t id, const std::string& fileName) = 0;
    // The copies of the device's setup; 0 when unknown.
    virtual int32_t GetSetupCopies(const std::string& device, const std::string& setup) = 0;
    virtual bool IsRipMode() = 0;
    // Files the page at the end of the Held queue, its list rewritten; 1 when filed (the
    // queue owns it then), else 0 and the caller keeps it.
    virtual int FileHeld(Page* page) = 0;
    // Hands the page (its file in the Rotate folder) to the rotate queue and wakes its worker.
    virtual void QueueForRotation(std::unique_ptr<Page> page) = 0;
    // Logs the text and shows it on the user-interface thread without waiting.
    virtual void ReportError(const std::string& text) = 0;
    virtual void Log(const std::string& line) = 0;
    // The lookup recipe pages get for their components, and its context.
    virtual RecipePageLookup GetRecipeLookup() = 0;
    virtual void* GetRecipeLookupContext() = 0;
};

struct IntakeSettings {
    std::string siteName;
    std::vector<std::string> backupHosts;
    std::vector<std::string> excludeFiles{".map", ".tmp"};
    std::string miscFolder;
    std::string rotateFolder;
    std::string errorFolder;
    // The folder whose page book keeps the rows of pages whose clients are not told yet (the
    // page buffer folder): a page taken from there leaves its id in its row.
    std::string noteFolder;
};

// This site's name and the sites it holds pages back for, from the output monitor's
// registry values "Site Name" and "Backup for Hosts" (empty when not set).
void ReadSiteSettings(IntakeSettings& settings);

// What a file not taken in hung on: whether its folder could be written, and the file's
// last change. A recipe whose file could not be removed is offered again once either has
// changed (its folder made writable again, the file touched), not at every scan: each try
// copies its components.
struct RefusalState {
    bool folderWritable = false;
    int64_t changed = 0;
    bool operator==(const RefusalState&) const = default;
};

// A file of a watched folder not taken in (yet).
struct NotTaken {
    // Why, as the log said it last.
    std::string reported{};
    // A recipe refused so: not taken again while it stays.
    std::optional<RefusalState> refused{};
};

struct PendingFile {
    std::string folder;
    std::string name;
    int32_t useQueueDevice = 0;
    PageRecord settings;
    NotTaken notTaken{};
};

class CPageIntake {
public:
    CPageIntake(PageIntakeHost& host, IntakeSettings settings);

    void SetSettings(IntakeSettings settings);
    IntakeSettings GetSettings();
    // What the pages on their way through Rotate were given, kept there across a kill.
    CRotateList& GetRotateList() { return m_rotateList; }

    PageRecord FillFolderSettings(const CMonitorFolder& point, uint32_t pageId, const std::string& fileName);
    // A queue file no list names (moved in, the process killed before the list was saved)
    // takes what the monitor point of the page buffer folder `bufferDirectory` gives a page it
    // takes in: its device, setup and the setup's copies, where the point names a device.
    void TakeUnlistedAsBufferPage(PageRecord& record, const std::string& bufferDirectory);
    bool IsExcludedFile(const std::string& name);
    // A ready page, or null with the reason in `error` (when given), the status the file
    // gave as a page in `status` (when given) and, for a recipe whose components were not
    // found, what was missed where in `missing` (when given).
    Page* CreatePage(const std::string& name, const std::string& folder, bool useSettingsDevice,
                     const PageRecord& settings, uint32_t* error, int* status = nullptr,
                     std::string* missing = nullptr);
    // A page of a queue's own file, unless a queue lists that file already: its id may be
    // another queued page's (ids handed out again once the id counter was lost), and it takes
    // a fresh one as it is queued.
    Page* CreateQueueFilePage(const std::string& name, const std::string& folder, const PageRecord& settings);
    // A page of a file the caller found in no queue by its path: a queued page's
    // file of the same name is another page's (ids handed out again), and a page whose id
    // another holds takes a fresh one as it is queued.
    Page* CreateUnqueuedPage(const std::string& name, const std::string& folder, const PageRecord& settings);
    // 1 when the page was handled (the intake or a queue owns it then, or it was deleted),
    // 0 when the caller must destroy it.
    int RoutePage(Page* page);
    int AddFileToQueue(const std::string& path, const CMonitorFolder& point, uint32_t pageId);

    // Adds the folder's new files to the pending list and feeds the queues.
    void CollectMonitorFolder(const CMonitorFolder& point);
    // Dispatches every finished file of a Multi-PSet folder.
    void ScanMultiPSetFolder(const CMonitorFolder& point, CMultiPSet& multi);
    // Takes pending files in while the queues have room; the number routed.
    int FeedPending();

    // The finished-file state of a folder (absolute, with its trailing slash).
    std::shared_ptr<CFinishedFiles> GetFinishedFiles(const std::string& folder);
    size_t GetPendingCount();

private:
    Page* MakePage(const std::string& name, const std::string& folder, bool useSettingsDevice,
                   const PageRecord& settings, uint32_t* error, int* status, std::string* missing);
    bool IsFinished(const std::string& folder, const std::string& name);
    // The id the file at `path` had when its move was refused; 0 when it has none.
    uint32_t UnmovedId(const std::string& path);
    // RoutePage for a page made of the file `folder` + `name`; a file the page no longer is
    // (a recipe written anew into the Rotate folder) goes first. One that cannot go takes
    // the page's files with it, sets `refused` and gives 0. Why a page was not taken is
    // put into `why` (when given) for the caller to log; else it is logged.
    int RouteFrom(Page* page, const std::string& folder, const std::string& name, bool* refused = nullptr,
                  std::string* why = nullptr);
    // Logs why the file `name` was not taken, unless the log said so last.
    void SayNotTaken(NotTaken& notTaken, const std::string& name, const std::string& why);

    PageIntakeHost& m_host;
    std::mutex m_settingsLock;
    IntakeSettings m_settings;
    // The pending list; also keeps the scans of ordinary folders apart.
    std::recursive_mutex m_pendingLock;
    std::deque<PendingFile> m_pending;
    // The pending files by folder and name, without regard to case: every rescan asks
    // about each file of the folder.
    std::unordered_set<std::string> m_pendingKeys;
    // The files of Multi-PSet folders not taken, by folder and name as m_pendingKeys.
    std::mutex m_refusedLock;
    std::map<std::string, NotTaken> m_refused;
    std::mutex m_filesLock;
    std::map<std::string, std::shared_ptr<CFinishedFiles>> m_files;
    // The ids of files whose move out of their folder was refused, by the file's node, with
    // its name: offered again by whatever path, the same file keeps its id, so that a
    // refusal draws no new one.
    CRotateList m_rotateList;
    std::mutex m_unmovedLock;
    std::map<std::pair<uint64_t, uint64_t>, std::pair<std::string, uint32_t>> m_unmoved;
};

class CFolderIntake : public MultiPSetHost {
public:
    CFolderIntake(CPageIntake& intake, PageIntakeHost& host, FolderMonitorTimes times = {});
    ~CFolderIntake() override;

    // Reloads the points (Directories made absolute, folders made, "Unable to create page
    // buffer directory." reported) and scans every ordinary folder whose point is enabled once.
    void OpenMonitorFolders(const std::vector<CMonitorFolder>& points);
    // Reads the distribution file and starts one monitor per enabled point.
    void StartFolderMonitors(int priority, const std::string& distributionFile = kMultiPSetFileName);
    void StopFolderMonitors();
    void RescanMonitorFolders(size_t first, size_t count);
    // Copies of the points join the list as they are (no monitor is started for them).
    void AddPoints(const std::vector<CMonitorFolder>& points);

    std::vector<CMonitorFolder> GetPoints();
    // Whether an ordinary point switched on has that folder (absolute).
    bool IsWatched(const std::string& folder);
    CMultiPSet& GetMultiPSet() { return m_multi; }
    // The monitors running (for tests and diagnostics).
    std::vector<CFolderMonitor*> GetMonitors();

    // MultiPSetHost
    void Log(const std::string& line) override;
    Page* MakeLocalPage(const std::string& folder, const std::string& name, const CMonitorFolder& settings,
                        uint32_t* error) override;
    std::string GetErrorFolder() override;

private:
    void Scan(const CMonitorFolder& point);

    CPageIntake& m_intake;
    PageIntakeHost& m_host;
    const FolderMonitorTimes m_times;
    CMultiPSet m_multi;
    std::mutex m_lock;
    std::vector<CMonitorFolder> m_points;
    std::vector<std::unique_ptr<CFolderMonitor>> m_monitors;
};

}  // namespace vq::shell
