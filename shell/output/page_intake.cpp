/*
 * Turns files found in monitored folders into pages and sends each one on: to the misc folder, to
 * the host as held, out of the way, or into the Rotate folder and its queue. CFolderIntake keeps
 * the points and runs their monitors, and its scans call CPageIntake. Plain folders go through a
 * pending list that FeedPending works off while the host has room; multi-setup folders are
 * dispatched file by file during the scan. Both end in RouteFrom and RoutePage, where a nonzero
 * result means the page has been passed on and 0 leaves it to the caller to delete. Separate locks
 * guard the shared lists.
 */
#include "shell/output/page_intake.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/debug_output.h"
#include "shell/base/registry_settings.h"
#include "shell/base/page_book.h"
#include "shell/output/buffer_directory.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

// The intake's settings for a new page: display name, copies and, with the folder's
// device taking over, device and setup.
void ApplySettings(Page& page, const PageRecord& settings, bool useSettingsDevice)
{
    if (!settings.Name.empty())
        page.SetName(settings.Name);
    // A count of 0 means the page keeps its own. With none there either, the page still gets one
    // copy.
    const int copies = settings.Copies > 0 ? settings.Copies : page.GetImage().GetNoCopies();
    page.SetCopies(std::max(copies, 1), settings.CopiesDone);
    // The Page constructor was already given this device and setup; setting them once more makes
    // them hold whatever it settled on.
    if (useSettingsDevice) {
        page.SetDevice(settings.Device);
        page.SetSetup(settings.Setup);
    }
}

// Clears bit 30 of the flags and keeps the others; MakePage applies it to recipes only.
constexpr int kRecipeOptionMask = ~0x40000000;
constexpr uint32_t kOutOfMemory = 14;
constexpr uint32_t kRipModeOptions = 0x20;

bool EndsWithNoCase(const std::string& name, const std::string& ending)
{
    // The length test keeps the pointer from starting before the name. An empty ending is refused,
    // since it would match every file.
    return !ending.empty() && name.size() >= ending.size() &&
           strncasecmp(name.c_str() + (name.size() - ending.size()), ending.c_str(), ending.size()) == 0;
}

// The regular, non-empty, visible files of a folder with their sizes and times.
struct FolderFile {
    std::string name;
    uint64_t size;
    // Nanoseconds since the epoch.
    int64_t modified;
};

std::vector<FolderFile> ListFolder(const std::string& folder)
{
    std::vector<FolderFile> files;
    // Each file stated within the open folder: the rescans of remote requests run on the
    // window's thread.
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened looks the same to the callers as an empty one.
    if (!dir)
        return files;
    while (const dirent* entry = ::readdir(dir)) {
        // Hidden files are no pages: among them every file still written under a staging
        // name beside its own.
        if (entry->d_name[0] == '.')
            continue;
        struct stat info {};
        // Links are followed, so a link to a regular file is listed. An empty file is left for a
        // later scan, when it may have content.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0)
            continue;
        const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        files.push_back({entry->d_name, static_cast<uint64_t>(info.st_size), modified});
    }
    ::closedir(dir);
    return files;
}

std::string PendingKey(const std::string& folder, const std::string& name)
{
    // A file name cannot contain the zero byte, so folder and name never run together. With an
    // empty name the key is the prefix shared by all keys of that folder. Names that differ only
    // in case share one key.
    return LowerCase(folder) + '\0' + LowerCase(name);
}

RefusalState StateOf(const std::string& folder, const std::string& name)
{
    // What a refusal is measured against: if either value differs later, the file is worth another
    // try. The change time is used because it also moves when only permissions or ownership
    // change, which the modification time does not show.
    RefusalState state;
    state.folderWritable = ::access(folder.c_str(), W_OK) == 0;
    struct stat info {};
    if (::stat((folder + name).c_str(), &info) == 0)
        state.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return state;
}

std::string WithSlashUnlessEmpty(std::string path)
{
    // An empty folder stays empty; a slash would turn it into the root directory.
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

}  // namespace

void ReadSiteSettings(IntakeSettings& settings)
{
    settings.siteName.clear();
    settings.backupHosts.clear();
    ShellRegGetString(nullptr, "Site Name", settings.siteName, "");
    ShellRegGetStringList(nullptr, "Backup for Hosts", settings.backupHosts);
}

CPageIntake::CPageIntake(PageIntakeHost& host, IntakeSettings settings) : m_host(host), m_settings(std::move(settings))
{
}

void CPageIntake::SetSettings(IntakeSettings settings)
{
    std::lock_guard guard(m_settingsLock);
    m_settings = std::move(settings);
}

IntakeSettings CPageIntake::GetSettings()
{
    std::lock_guard guard(m_settingsLock);
    // A copy, so the caller can go on reading it without the lock while SetSettings puts in new
    // ones.
    return m_settings;
}

PageRecord CPageIntake::FillFolderSettings(const CMonitorFolder& point, uint32_t pageId, const std::string& fileName)
{
    PageRecord record;
    record.PageId = pageId;
    if (point.FilenameIsJobName)
        record.Name = fs::path(fileName).filename().string();
    record.Device = point.Device;
    record.Setup = point.Setup;
    // With the keep-copies option the count is 0, which ApplySettings reads as leaving the page's
    // own number alone.
    record.Copies = (point.Options & MONITOR_OPTION_KEEP_COPIES) ? 0 : m_host.GetSetupCopies(point.Device, point.Setup);
    record.CopiesDone = 0;
    record.PlaceInJob = -1;
    // In RIP mode the fixed flags replace the point's options altogether, and the stitcher command
    // is left out.
    if (m_host.IsRipMode()) {
        record.Flags = static_cast<int32_t>(kRipModeOptions);
    } else {
        record.Flags = static_cast<int32_t>(point.Options);
        record.Text = point.StitcherCommand;
    }
    return record;
}

void CPageIntake::TakeUnlistedAsBufferPage(PageRecord& record, const std::string& bufferDirectory)
{
    // A list names its pages with their copies; a file it does not name has none known.
    if (record.Copies > 0 || record.CopiesDone > 0 || !record.Device.empty())
        return;
    const std::vector<std::string> lines = ReadMonitorFolderLines();
    std::vector<CMonitorFolder> points = ParseMonitorFolders(lines);
    // With no folder lines at all, the first parsed point stands in for the buffer directory. This
    // relies on ParseMonitorFolders returning at least one point for an empty list.
    if (lines.empty())
        points.front().Directory = bufferDirectory;
    auto withSlash = [](std::string folder) {
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        return folder;
    };
    // The first point with a device and the same folder wins. Folders are compared as text, apart
    // from a missing slash at the end.
    for (const CMonitorFolder& point : points)
        if (!point.Device.empty() && withSlash(point.Directory) == withSlash(bufferDirectory)) {
            const PageRecord taken = FillFolderSettings(point, record.PageId, record.FileName);
            // Only device, setup and copies are taken over; name, flags and place stay as the
            // record had them.
            record.Device = taken.Device;
            record.Setup = taken.Setup;
            record.Copies = taken.Copies;
            return;
        }
}

bool CPageIntake::IsExcludedFile(const std::string& name)
{
    // Held for the whole search, as SetSettings may replace the list of endings from another
    // thread.
    std::lock_guard guard(m_settingsLock);
    return std::any_of(m_settings.excludeFiles.begin(), m_settings.excludeFiles.end(),
                       [&](const std::string& ending) { return EndsWithNoCase(name, ending); });
}

Page* CPageIntake::CreatePage(const std::string& name, const std::string& folder, bool useSettingsDevice,
                              const PageRecord& settings, uint32_t* error, int* status, std::string* missing)
{
    // A file already queued gives null with error, status and missing untouched. FeedPending
    // depends on that to stay silent about it.
    if (name.empty() || m_host.IsFileQueued(settings.PageId, name))
        return nullptr;
    return MakePage(name, folder, useSettingsDevice, settings, error, status, missing);
}

Page* CPageIntake::CreateQueueFilePage(const std::string& name, const std::string& folder, const PageRecord& settings)
{
    if (name.empty() || m_host.IsFileQueued(0, name))
        return nullptr;
    return MakePage(name, folder, false, settings, nullptr, nullptr, nullptr);
}

Page* CPageIntake::CreateUnqueuedPage(const std::string& name, const std::string& folder, const PageRecord& settings)
{
    // Unlike the two methods above, this one does not ask whether the file is queued already.
    if (name.empty())
        return nullptr;
    return MakePage(name, folder, false, settings, nullptr, nullptr, nullptr);
}

Page* CPageIntake::MakePage(const std::string& name, const std::string& folder, bool useSettingsDevice,
                            const PageRecord& settings, uint32_t* error, int* status, std::string* missing)
{
    // Tries the file as an ordinary page first and as a recipe second. The caller owns the result.
    // On failure the status tells of the first try, the error code and the missing component of
    // the second.
    std::unique_ptr<Page> page;
    try {
        // A file whose move failed earlier gets the id it had then, so repeated tries do not give
        // it a new one each time.
        const uint32_t id = settings.PageId ? settings.PageId : UnmovedId(folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name);
        page = std::make_unique<Page>(name, folder, PAGE_STATUS_NEW, id, settings.Device, settings.Setup,
                                      settings.Flags, settings.PlaceInJob, nullptr, settings.Text);
        if (page->IsReady()) {
            ApplySettings(*page, settings, useSettingsDevice);
            return page.release();
        }
        // Read before the reset below destroys the page it comes from.
        if (status)
            *status = page->GetStatus();
        page.reset();
        // Of the settings a recipe is given only the id, the flags and the place in the job;
        // ApplySettings is not run for it.
        auto recipe = std::make_unique<CRecipePage>(name, folder, PAGE_STATUS_NEW, settings.PageId,
                                                    settings.Flags & kRecipeOptionMask, settings.PlaceInJob,
                                                    m_host.GetRecipeLookup(), m_host.GetRecipeLookupContext(),
                                                    nullptr);
        if (recipe->IsReady())
            return recipe.release();
        if (error)
            *error = recipe->GetLastErrorCode();
        if (missing)
            *missing = recipe->GetLookupFailure();
        return nullptr;
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an error code and a report instead of leaving the scan as
        // an exception; the unique pointers free what was built.
        if (error)
            *error = kOutOfMemory;
        m_host.ReportError("Internal Error: Page class allocation failed");
        return nullptr;
    }
}

int CPageIntake::RoutePage(Page* page)
{
    if (!page)
        return 0;
    // One copy for the whole routing, so that every decision below rests on the same settings.
    const IntakeSettings settings = GetSettings();
    // Known by its identity from here on: a hand copy takes one of its own, a damaged one is
    // mended.
    if (!settings.noteFolder.empty() && page->HasFolder())
        if (const std::shared_ptr<PageBook> book = PageBook::Open(settings.noteFolder))
            if (const std::string line = book->SettleIdentity(page->GetPath()); !line.empty())
                m_host.Log(line);
    if (BelongsInMisc(*page)) {
        page->MoveTo(settings.miscFolder);
        delete page;
        return 1;
    }
    // With a site name set, a fax page not addressed to this site does not go to Rotate. It is
    // held if a host this site backs up is among its destinations, or if no hosts are listed. With
    // backup for B only, a page for B is held and one for C is dropped.
    if (page->HasFolder() && !settings.siteName.empty() && !page->HasDestination(settings.siteName) &&
        page->GetFileType() == PAGE_TYPE_FAX) {
        const bool backedUp = settings.backupHosts.empty() ||
                              std::any_of(settings.backupHosts.begin(), settings.backupHosts.end(),
                                          [&](const std::string& host) { return page->HasDestination(host); });
        if (backedUp)
            return m_host.FileHeld(page);
        delete page;
        return 1;
    }
    // The page's untold row takes its id before the file leaves the folder: a later page of the
    // same file name is not it.
    if (!settings.noteFolder.empty() && page->HasFolder())
        if (const FileNode from = NodeOf(page->GetFolder()); from.Known() && from == NodeOf(settings.noteFolder))
            NoteUntoldPageId(settings.noteFolder, page->GetPath(), page->GetId());
    // A file that could not be moved stays where it is and is offered again later; queued
    // from there, the next scan would take it a second time.
    const FileNode node = NodeOf(page->GetPath());
    // Taken before the move, which may rename the file. UnmovedId compares this old name at the
    // next try.
    const std::string name = page->GetFileName();
    // Named in Rotate's list before the file leaves its folder: a kill from then on until its
    // queue lists it leaves the start what the page's point gave it.
    const std::string named = page->AddIdSuffix(name, page->GetId());
    m_rotateList.Note(*page, named);
    const bool moved = page->MoveTo(settings.rotateFolder);
    // Remembered by device and inode: a failed move stores the name and id for the next try, a
    // successful one clears them.
    if (node.Known()) {
        std::lock_guard guard(m_unmovedLock);
        if (moved)
            m_unmoved.erase({node.device, node.inode});
        else
            m_unmoved[{node.device, node.inode}] = {name, page->GetId()};
    }
    if (!moved) {
        // The file did not reach Rotate, so its entry must go too. The page still belongs to the
        // caller.
        m_rotateList.Drop(page->GetId());
        return 0;
    }
    // Onto a taken name it took another.
    if (page->GetFileName() != named)
        m_rotateList.Note(*page, page->GetFileName());
    platform::debug_step("intake rotate", page->GetPath());
    // The host owns the page from here on, so nothing may touch it after this call.
    m_host.QueueForRotation(std::unique_ptr<Page>(page));
    return 1;
}

int CPageIntake::RouteFrom(Page* page, const std::string& folder, const std::string& name, bool* refused,
                           std::string* why)
{
    // Hands the reason to a caller that asked for it, and logs it directly otherwise. The scans
    // ask, so that SayNotTaken can keep the same line from appearing at every scan.
    const auto notTaken = [&](std::string text) {
        if (why)
            *why = std::move(text);
        else
            m_host.Log(name + ": " + text + "\r\n");
        return 0;
    };
    // A recipe that takes its components from the input folders is written anew into the
    // Rotate folder and leaves the file it was read from as it was; its page is that new
    // file. The old one goes before the page is on its way: a file that stayed would be
    // taken again at every scan and every start. One that cannot go is not taken, as a
    // page that cannot be moved: the new file and the component copies go instead.
    const std::string source = page ? page->JoinPath(folder, name) : std::string();
    // The paths differ only when reading the file produced a new one elsewhere; an ordinary page
    // skips this block.
    if (page && page->GetPath() != source) {
        platform::debug_step("intake recipe written", page->GetPath());
        // A source that is already gone is as good as removed.
        if (::unlink(source.c_str()) != 0 && errno != ENOENT) {
            // Kept at once, because DeleteFile may change errno before the message is built.
            const std::error_code error(errno, std::generic_category());
            page->DeleteFile();
            // Tells the scan to wait for a change of state; otherwise each pass would write the
            // recipe anew and delete it again.
            if (refused)
                *refused = true;
            return notTaken("not taken: it cannot be removed from " + folder + ": " + error.message());
        }
        platform::debug_step("intake recipe taken", source);
        // The type is checked first because the cast itself checks nothing. The lines are logged
        // only after the source is gone.
        if (page->GetFileType() == PAGE_TYPE_RECIPE)
            for (const std::string& line : static_cast<CRecipePage*>(page)->TakeComponentLines())
                m_host.Log(line);
    }
    if (RoutePage(page))
        return 1;
    // Not moved: it stays where it is, and is offered again at the next scan.
    if (page && page->GetPath() == source)
        return notTaken("not taken: it cannot be moved from " + folder + ": " + page->GetErrorText());
    return 0;
}

void CPageIntake::SayNotTaken(NotTaken& notTaken, const std::string& name, const std::string& why)
{
    // A reason is logged once and again only when it changes: two scans failing alike give one
    // line. An empty reason leaves the last one in place.
    if (why.empty() || why == notTaken.reported)
        return;
    notTaken.reported = why;
    m_host.Log(name + ": " + why + "\r\n");
}

int CPageIntake::AddFileToQueue(const std::string& path, const CMonitorFolder& point, uint32_t pageId)
{
    const fs::path file(path);
    const std::string name = file.filename().string();
    // The parent path comes without a slash at the end, while folder and name are joined as plain
    // text. A bare file name keeps an empty folder.
    const std::string folder = WithSlashUnlessEmpty(file.parent_path().string());
    const PageRecord settings = FillFolderSettings(point, pageId, name);
    Page* page = CreatePage(name, folder, point.UseQueueDevice != 0, settings, nullptr);
    const int routed = RouteFrom(page, folder, name);
    // The page may be null here, when it could not be made; routing then returned 0 and the delete
    // does nothing.
    if (!routed)
        delete page;
    return routed;
}

std::shared_ptr<CFinishedFiles> CPageIntake::GetFinishedFiles(const std::string& folder)
{
    std::lock_guard guard(m_filesLock);
    // One record for each folder, shared between the scans and the folder's monitor, which is why
    // it is handed out as a shared pointer.
    std::shared_ptr<CFinishedFiles>& files = m_files[folder];
    if (!files)
        files = std::make_shared<CFinishedFiles>();
    return files;
}

uint32_t CPageIntake::UnmovedId(const std::string& path)
{
    const FileNode node = NodeOf(path);
    std::lock_guard guard(m_unmovedLock);
    const auto known = m_unmoved.find({node.device, node.inode});
    if (known == m_unmoved.end())
        return 0;
    // The inode alone is not enough, as the system can give it to a new file; the name must match
    // as well.
    if (known->second.first == fs::path(path).filename().string())
        return known->second.second;
    m_unmoved.erase(known);  // renamed, or another file on a node used again
    return 0;
}

bool CPageIntake::IsFinished(const std::string& folder, const std::string& name)
{
    struct stat info {};
    // A file that has vanished, or cannot be looked at, is not finished and so is not taken.
    if (::stat((folder + name).c_str(), &info) != 0)
        return false;
    const int64_t modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return GetFinishedFiles(folder)->IsFinished(name, static_cast<uint64_t>(info.st_size), modified);
}

void CPageIntake::CollectMonitorFolder(const CMonitorFolder& point)
{
    // FeedPending takes the same lock again on this thread, so m_pendingLock has to be a recursive
    // one.
    std::lock_guard guard(m_pendingLock);
    const std::string folder = point.Directory;
    const std::string folderKey = PendingKey(folder, {});
    std::string key;
    for (const FolderFile& file : ListFolder(folder)) {
        if (IsExcludedFile(file.name))
            continue;
        // Builds the same key as PendingKey, but lowers the folder's part only once for the whole
        // listing.
        key.assign(folderKey).append(LowerCase(file.name));
        // Only a file not yet pending is added, so repeated scans do not queue it twice. Its
        // settings are fixed now; a later change of the point does not reach an entry already
        // waiting.
        if (m_pendingKeys.insert(key).second)
            m_pending.push_back({folder, file.name, point.UseQueueDevice, FillFolderSettings(point, 0, file.name)});
    }
    // Run even if nothing new was found, since earlier entries may have finished or the host may
    // have room again.
    FeedPending();
}

int CPageIntake::FeedPending()
{
    std::lock_guard guard(m_pendingLock);
    int routed = 0;
    size_t index = 0;
    // Stops once the host has its fill; the rest waits for the next call. The index moves only
    // past entries that stay. With A unfinished, B is tried at index 1, and once B is erased C
    // stands at index 1.
    while (index < m_pending.size() && m_host.GetPendingPageCount() < m_host.GetMaxActivePages()) {
        // A copy to read from; changes must go to m_pending[index], or they are lost.
        const PendingFile item = m_pending[index];
        const std::string path = item.folder + item.name;
        // Only a file that is truly absent is dropped. Another error, such as a folder that cannot
        // be searched, leaves it pending.
        if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
            GetFinishedFiles(item.folder)->Forget(item.name);
            m_pendingKeys.erase(PendingKey(item.folder, item.name));
            m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
            continue;
        }
        // A refusal lapses as soon as the folder's write access or the file's change time differs
        // from what was noted.
        if (item.notTaken.refused && *item.notTaken.refused != StateOf(item.folder, item.name))
            m_pending[index].notTaken.refused.reset();
        if (m_pending[index].notTaken.refused || !IsFinished(item.folder, item.name)) {
            ++index;
            continue;
        }
        // Taken before any try: a fault cleared during the try shows as a change afterwards.
        const RefusalState before = StateOf(item.folder, item.name);
        // Stays at this value when CreatePage turns the file away as already queued, and then
        // nothing is reported.
        int status = PAGE_STATUS_NOT_FOUND;
        std::string missing;
        Page* page = CreatePage(item.name, item.folder, item.useQueueDevice != 0, item.settings, nullptr, &status,
                                &missing);
        if (page) {
            platform::debug_step("intake found", path);
        } else if (status == PAGE_STATUS_HEADER_ERROR) {
            // It stays pending, as a file still arriving would; the operator learns of it once,
            // and again when the reason changes: a recipe whose components are not there yet
            // says which it missed, and where it looked.
            const std::string reason = missing.empty() ? "not a page file" : missing;
            SayNotTaken(m_pending[index].notTaken, item.name, reason + ", left in " + item.folder);
        }
        bool refused = false;
        std::string why;
        if (page && RouteFrom(page, item.folder, item.name, &refused, &why)) {
            ++routed;
            // Forgotten so that a later file of the same name has to prove itself finished afresh.
            GetFinishedFiles(item.folder)->Forget(item.name);
            m_pendingKeys.erase(PendingKey(item.folder, item.name));
            m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
            continue;
        }
        // Not routed, so the page is still owned here; it may also be null.
        delete page;
        // The reason is empty when no page could be made, so this does not disturb the header
        // message given above.
        SayNotTaken(m_pending[index].notTaken, item.name, why);
        // Pending until it goes or its state changes, so that no scan takes it again.
        if (refused)
            m_pending[index].notTaken.refused = before;
        ++index;
    }
    return routed;
}

size_t CPageIntake::GetPendingCount()
{
    std::lock_guard guard(m_pendingLock);
    return m_pending.size();
}

void CPageIntake::ScanMultiPSetFolder(const CMonitorFolder& point, CMultiPSet& multi)
{
    const std::string folder = point.Directory;
    // One listing serves both steps: clearing out old refusals and taking files. Unlike
    // FeedPending, this scan does not look at the host's limit of active pages.
    const std::vector<FolderFile> files = ListFolder(folder);
    {
        // A file not taken is new again once it has gone and come back.
        std::lock_guard guard(m_refusedLock);
        // The folder's key ends in the zero byte, so refusals of its subfolders do not match the
        // prefix and are kept.
        std::erase_if(m_refused, [&](const auto& entry) {
            return entry.first.starts_with(PendingKey(folder, {})) &&
                   std::none_of(files.begin(), files.end(),
                                [&](const FolderFile& file) { return PendingKey(folder, file.name) == entry.first; });
        });
    }
    for (const FolderFile& file : files) {
        if (IsExcludedFile(file.name) || !IsFinished(folder, file.name))
            continue;
        const std::string key = PendingKey(folder, file.name);
        // Noted before Dispatch, for the same reason as in FeedPending: a change during the try
        // must count as a change.
        const RefusalState before = StateOf(folder, file.name);
        NotTaken notTaken;
        {
            std::lock_guard guard(m_refusedLock);
            // The same state as at the refusal means the file is passed over. Otherwise the old
            // entry is copied, so that an unchanged reason is not logged again, and the lock is
            // let go before the slow work.
            if (const auto known = m_refused.find(key); known != m_refused.end()) {
                if (known->second.refused && *known->second.refused == before)
                    continue;
                notTaken = known->second;
            }
        }
        std::string added;
        Page* page = multi.Dispatch(folder, file.name, MULTI_PSET_MOVE, nullptr, &added);
        if (page)
            platform::debug_step("intake found", folder + file.name);
        bool refused = false;
        std::string why;
        const int routed = page ? RouteFrom(page, folder, file.name, &refused, &why) : 0;
        // What Dispatch had to say is logged only once the page has really gone on.
        if (routed && !added.empty())
            m_host.Log(added);
        if (page && !routed)
            delete page;
        {
            std::lock_guard guard(m_refusedLock);
            // No reason means the file was taken or there is nothing to hold against it, so an
            // older refusal is cleared.
            if (why.empty()) {
                m_refused.erase(key);
            } else {
                SayNotTaken(notTaken, file.name, why);
                // Only a refusal makes the next scans wait for a change. After a plain failed move
                // the entry keeps just the reported reason, and the file is tried again.
                notTaken.refused = refused ? std::optional(before) : std::nullopt;
                m_refused[key] = std::move(notTaken);
            }
        }
        // Whatever took the file away, its finished record goes with it.
        if (::access((folder + file.name).c_str(), F_OK) != 0)
            GetFinishedFiles(folder)->Forget(file.name);
    }
}

// This object serves as the host of m_multi, which reaches back through Log, MakeLocalPage and
// GetErrorFolder.
CFolderIntake::CFolderIntake(CPageIntake& intake, PageIntakeHost& host, FolderMonitorTimes times)
    : m_intake(intake), m_host(host), m_times(times), m_multi(*this)
{
}

CFolderIntake::~CFolderIntake()
{
    // The monitors' callbacks hold this object's address, so they are stopped before its members
    // go.
    StopFolderMonitors();
}

void CFolderIntake::OpenMonitorFolders(const std::vector<CMonitorFolder>& points)
{
    // Worked on as a copy, because the resolved directories are what gets stored and scanned, not
    // the ones passed in.
    std::vector<CMonitorFolder> opened = points;
    for (CMonitorFolder& point : opened) {
        if (point.Directory.empty())
            continue;
        point.Directory = ResolveBufferFolder(point.Directory);
        std::error_code ec;
        fs::create_directories(point.Directory, ec);
        // The failure is reported, but the point stays in the list.
        if (!fs::is_directory(point.Directory, ec))
            m_host.ReportError("Unable to create page buffer directory.");
    }
    {
        std::lock_guard guard(m_lock);
        // Replaces any earlier points. The first scan below leaves out multi-setup points, whose
        // distribution file is loaded only in StartFolderMonitors.
        m_points = opened;
    }
    // A point switched off is not scanned at the start either: the operator switched it off,
    // and its folder may hold the files recipes copy their components from.
    for (const CMonitorFolder& point : opened)
        if (point.Enabled && !point.Directory.empty() && CompareNoCase(point.Device, kMultiPSetDevice) != 0)
            m_intake.CollectMonitorFolder(point);
}

void CFolderIntake::StartFolderMonitors(int priority, const std::string& distributionFile)
{
    // Makes a restart possible: no folder ends up with two monitors, and m_multi is loaded after
    // the old ones were told to stop.
    StopFolderMonitors();
    const std::vector<CMonitorFolder> points = GetPoints();
    m_multi.Load(distributionFile, points);
    std::lock_guard guard(m_lock);
    for (const CMonitorFolder& point : points) {
        std::error_code ec;
        if (!point.Enabled || point.Directory.empty())
            continue;
        // The folder is tested first because create_directories also returns false for one that
        // exists already.
        if (!fs::is_directory(point.Directory, ec) && !fs::create_directories(point.Directory, ec))
            continue;
        // The point is captured by value, so a monitor goes on with the settings it was started
        // with until the monitors are started again.
        auto monitor = std::make_unique<CFolderMonitor>(point.Directory, m_intake.GetFinishedFiles(point.Directory),
                                                        [this, point] { Scan(point); }, priority, m_times);
        if (monitor->Start())
            m_monitors.push_back(std::move(monitor));
    }
}

void CFolderIntake::StopFolderMonitors()
{
    std::vector<std::unique_ptr<CFolderMonitor>> monitors;
    {
        std::lock_guard guard(m_lock);
        // Moved out under the lock and stopped without it, so that GetPoints, IsWatched and the
        // like are not held up meanwhile.
        monitors.swap(m_monitors);
    }
    for (auto& monitor : monitors)
        monitor->Stop();
}

void CFolderIntake::RescanMonitorFolders(size_t first, size_t count)
{
    const std::vector<CMonitorFolder> points = GetPoints();
    // Comparing i - first with count avoids the overflow that first + count could have with a very
    // large count. Points switched off are scanned here too, on the caller's thread.
    for (size_t i = first; i < points.size() && i - first < count; ++i)
        Scan(points[i]);
}

void CFolderIntake::AddPoints(const std::vector<CMonitorFolder>& points)
{
    std::lock_guard guard(m_lock);
    // Unlike OpenMonitorFolders, this neither resolves nor creates the folders, and no monitor
    // watches them until StartFolderMonitors runs.
    m_points.insert(m_points.end(), points.begin(), points.end());
}

std::vector<CMonitorFolder> CFolderIntake::GetPoints()
{
    std::lock_guard guard(m_lock);
    return m_points;
}

bool CFolderIntake::IsWatched(const std::string& folder)
{
    // Compared as text after dots are resolved, without asking the disk: "/in/a/../b/" equals
    // "/in/b/", but a slash at the end still counts and links are not followed.
    const fs::path wanted = fs::path(folder).lexically_normal();
    std::lock_guard guard(m_lock);
    return std::any_of(m_points.begin(), m_points.end(), [&](const CMonitorFolder& point) {
        return point.Enabled && !point.IsMultiPSet() && !point.Directory.empty() &&
               fs::path(point.Directory).lexically_normal() == wanted;
    });
}

std::vector<CFolderMonitor*> CFolderIntake::GetMonitors()
{
    std::lock_guard guard(m_lock);
    // The pointers are only borrowed; StopFolderMonitors destroys the monitors behind them.
    std::vector<CFolderMonitor*> monitors;
    for (auto& monitor : m_monitors)
        monitors.push_back(monitor.get());
    return monitors;
}

void CFolderIntake::Scan(const CMonitorFolder& point)
{
    if (point.IsMultiPSet())
        m_intake.ScanMultiPSetFolder(point, m_multi);
    else
        m_intake.CollectMonitorFolder(point);
}

void CFolderIntake::Log(const std::string& line)
{
    m_host.Log(line);
}

Page* CFolderIntake::MakeLocalPage(const std::string& folder, const std::string& name, const CMonitorFolder& settings,
                                   uint32_t* error)
{
    // Page id 0, as the file has none yet. A null result can also mean the file is queued already,
    // and then the error is left as it was.
    const PageRecord record = m_intake.FillFolderSettings(settings, 0, name);
    return m_intake.CreatePage(name, folder, settings.UseQueueDevice != 0, record, error);
}

std::string CFolderIntake::GetErrorFolder()
{
    return m_intake.GetSettings().errorFolder;
}

}  // namespace vq::shell
