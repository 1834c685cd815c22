/*
 * Keeps one queue's pages in order and in step with a folder, a list file and a list box. Load
 * compares the folder and the list file with the queued pages, deletes pages whose files are gone
 * and leaves the rest as records for the owner to fetch with TakeNewRecords. Changes to the pages
 * raise m_bChangePending and post to the owner, whose Refresh mirrors the pages into the list box
 * and lowers the flag. The queue owns the pages it holds; one taken out by RemoveAt or RemoveById
 * passes to the caller. Methods call each other with m_lock held, so the lock must be one that its
 * own thread can take again.
 */
#include "shell/output/page_queue_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

#include "platform/system_error.h"
#include "shell/base/atomic_file.h"
#include "shell/base/bstr_string.h"
#include "shell/output/file_ops.h"
#include "shell/output/imaging_record.h"
#include "shell/output/map_file.h"
#include "shell/output/output_replies.h"
#include "shell/output/output_strings.h"
#include "shell/base/page_book.h"
#include "shell/output/page_marks.h"
#include "shell/output/queue_list_file.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

using Guard = std::lock_guard<p::CriticalSection>;

// The last character stays even when it is a slash: "/a//" becomes "/a", but "/" stays "/" and so
// never equals the empty folder of a queue that has none.
std::string_view without_trailing_slashes(std::string_view folder)
{
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.remove_suffix(1);
    return folder;
}

// Folders compare as the file system does (exactly), with or without a closing slash.
bool same_folder(std::string_view a, std::string_view b)
{
    return without_trailing_slashes(a) == without_trailing_slashes(b);
}

bool is_list_file_leftover(const char* name)
{
    // A save killed before its rename leaves "Queue.Lst.tmp.<pid>.<n>" behind.
    static const size_t prefix = std::strlen(QUEUE_LIST_FILE_NAME) + 5;
    // The 5 is the length of ".tmp.", so with the list file named "Queue.Lst" 14 characters are
    // compared, the whole literal; the process id and number after it do not matter.
    return ::strncasecmp(name, "Queue.Lst.tmp.", prefix) == 0;
}

QueueListLine line_of(Page& page)
{
    QueueListLine line;
    line.fileName = page.GetFileName();
    line.time = static_cast<long>(page.GetStatusTime());
    line.pageId = page.GetId();
    line.device = page.GetDevice();
    line.setup = page.GetSetup();
    line.copiesDone = page.GetImage().GetCtCopies();
    line.copies = page.GetImage().GetNoCopies();
    line.flags = page.GetFlags();
    line.name = page.GetName();
    return line;
}

}  // namespace

// The constructing thread becomes the owner thread. GetSelectedIds, ClearSelection and Refresh
// check against it, so the queue has to be made on the thread that runs its list box.
CPageQueueList::CPageQueueList() : m_nOwnerThread(std::this_thread::get_id()) {}

CPageQueueList::~CPageQueueList()
{
    m_stopEvent.set();
    Guard guard(m_lock);
    m_hOwner = nullptr;
    for (Page* page : m_pages)
        delete page;
    m_pages.clear();
}

// Has to come before SetFolder, which loads at once: Load does nothing unless the queue is
// persistent. The page status set here is also what InsertPage gives a page when its caller names
// none.
void CPageQueueList::Init(int queueIndex, int queueNumber, unsigned captionId, int pageStatus, int countControl,
                          bool persistent)
{
    Guard guard(m_lock);
    m_nQueueIndex = queueIndex;
    m_nQueueNumber = queueNumber;
    m_nPageStatus = pageStatus;
    m_nCountControl = countControl;
    m_bPersistent = persistent ? 1 : 0;
    m_strCaption = output_string(captionId);
}

void CPageQueueList::SetFolder(const std::string& folder, p::MessageTarget* owner)
{
    m_stopEvent.set();
    {
        Guard guard(m_lock);
        m_strFolder = folder;
        // Paths are made by appending a file name to the folder, so "/q" has to become "/q/". An
        // empty folder stays empty: it stands for a queue without one.
        if (!m_strFolder.empty() && m_strFolder.back() != '/')
            m_strFolder.push_back('/');
        m_hOwner = owner;
    }
    // Saves a killed shell cut short before their rename: nothing reads them, and each kill
    // would leave one more.
    if (!folder.empty())
        remove_replacement_leftovers(folder, QUEUE_LIST_FILE_NAME);
    Load(true);
}

void CPageQueueList::SetOwner(p::MessageTarget* owner)
{
    Guard guard(m_lock);
    m_hOwner = owner;
}

void CPageQueueList::SetListBox(QueueListBox* listBox)
{
    Guard guard(m_lock);
    m_pListBox = listBox;
    // A new list box shows nothing yet: the owner's next refresh fills it.
    if (listBox)
        NoteChange();
}

std::string CPageQueueList::GetFolder()
{
    Guard guard(m_lock);
    return m_strFolder;
}

std::string CPageQueueList::GetListPath()
{
    Guard guard(m_lock);
    return m_strFolder + QUEUE_LIST_FILE_NAME;
}

// The callers hold m_lock, so the owner cannot be cleared between the test and the post. The
// queue's address goes along, which lets one owner serve several queues.
void CPageQueueList::Post(uintptr_t code)
{
    // A post fails only when the owner's loop has ended: nobody is left to tell.
    if (m_hOwner)
        m_hOwner->post(WM_QUEUE_CHANGED, code, reinterpret_cast<intptr_t>(this));
}

// Announces only the first change since the last Refresh: ten inserts before the owner gets round
// to it make one message. With m_bNotify at 0 the flag is still raised but nothing is posted,
// which Load uses to send one message of its own at the end.
void CPageQueueList::NoteChange()
{
    if (m_bChangePending)
        return;
    m_bChangePending = 1;
    if (m_bNotify)
        Post(QUEUE_PAGES_CHANGED);
}

bool CPageQueueList::InFolder(const Page& page) const
{
    return same_folder(page.GetFolder(), m_strFolder);
}

void CPageQueueList::IndexPage(Page* page)
{
    m_nameIndex.emplace(LowerCase(page->GetFileName()), page);
    m_idIndex.emplace(page->GetId(), page);
}

// Pages may share a name or an id, so the entry holding this very page is looked for among the
// equal ones. The page must still have the name and id it was indexed under, else its entry is
// missed and keeps pointing to a page that has left.
void CPageQueueList::UnindexPage(Page* page)
{
    auto names = m_nameIndex.equal_range(LowerCase(page->GetFileName()));
    for (auto it = names.first; it != names.second; ++it)
        if (it->second == page) {
            m_nameIndex.erase(it);
            break;
        }
    auto ids = m_idIndex.equal_range(page->GetId());
    for (auto it = ids.first; it != ids.second; ++it)
        if (it->second == page) {
            m_idIndex.erase(it);
            break;
        }
}

// Compares addresses only and never looks into `page`, so it may be asked about a pointer whose
// page is already deleted. The list box lookups depend on that.
int CPageQueueList::PositionOf(const Page* page) const
{
    const auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

Page* CPageQueueList::FindById(uint32_t id) const
{
    const auto it = m_idIndex.find(id);
    return it == m_idIndex.end() ? nullptr : it->second;
}

// Gives the position used, or -1 when the page is null, not ready or could not be brought into the
// queue's folder. After -1 the page is still the caller's; otherwise the queue owns it and will
// delete it.
int CPageQueueList::InsertPage(int position, Page* page, int status, const char* note)
{
    if (!page || !page->IsReady())
        return -1;
    Guard guard(m_lock);
    const int count = static_cast<int>(m_pages.size());
    // Any position out of range means the end: with three pages, -1 and 9 both become 3.
    if (position < 0 || position > count)
        position = count;
    // A queue without a folder has nowhere to keep a page file: moving it into "" would
    // carry it into the working folder.
    if (page->HasFolder() && !InFolder(*page) && (m_strFolder.empty() || !page->MoveTo(m_strFolder)))
        return -1;
    m_pages.insert(m_pages.begin() + position, page);
    // Indexed only after the move, so that the keys are the name and id the page has in this
    // folder.
    IndexPage(page);
    page->SetStatus(status < 0 ? m_nPageStatus : status);
    if (note)
        page->SetNote(note);
    m_nTotalBytes += page->GetFileSize();
    NoteChange();
    return position;
}

Page* CPageQueueList::RemoveAt(int index)
{
    Guard guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_pages.size()))
        return nullptr;
    Page* page = m_pages[static_cast<size_t>(index)];
    m_pages.erase(m_pages.begin() + index);
    UnindexPage(page);
    // The total is unsigned and the page is asked for its size anew. If it went in with 100 bytes
    // and now says 120, taking off no more than the total keeps the sum from wrapping round to a
    // huge number.
    m_nTotalBytes -= std::min(m_nTotalBytes, page->GetFileSize());
    NoteChange();
    return page;
}

// Id 0 stands for no page and is not looked up; `index` then gets -1, as for an unknown id.
// Finding the position and removing the page happen under one hold of the lock, so the position
// cannot go stale in between.
Page* CPageQueueList::RemoveById(uint32_t id, int* index)
{
    Guard guard(m_lock);
    int at = -1;
    if (id != 0)
        if (const Page* page = FindById(id))
            at = PositionOf(page);
    if (index)
        *index = at;
    return at < 0 ? nullptr : RemoveAt(at);
}

void CPageQueueList::RemoveAll()
{
    Guard guard(m_lock);
    const bool hadPages = !m_pages.empty();
    for (Page* page : m_pages)
        delete page;
    m_pages.clear();
    m_nameIndex.clear();
    m_idIndex.clear();
    m_nTotalBytes = 0;
    // Does not go through NoteChange, so the owner gets a message even when an earlier change is
    // still waiting. An already empty queue posts nothing.
    if (hadPages) {
        m_bChangePending = 1;
        if (m_bNotify)
            Post(QUEUE_PAGES_CHANGED);
    }
}

Page* CPageQueueList::ClonePageAt(int index)
{
    Guard guard(m_lock);
    const Page* page = GetItem(index);
    return page ? page->Clone() : nullptr;
}

// The copy is made under the lock, so the caller can go on using it after the queued page was
// removed or deleted by another thread.
Page* CPageQueueList::CloneById(uint32_t id)
{
    Guard guard(m_lock);
    const Page* page = id ? FindById(id) : nullptr;
    return page ? page->Clone() : nullptr;
}

// Takes no lock itself: ClonePageAt and GetFileNameAt hold it for as long as they use the pointer.
Page* CPageQueueList::GetItem(int index) const
{
    return index >= 0 && index < static_cast<int>(m_pages.size()) ? m_pages[static_cast<size_t>(index)] : nullptr;
}

std::string CPageQueueList::GetFileNameAt(int index)
{
    Guard guard(m_lock);
    const Page* page = GetItem(index);
    return page ? page->GetFileName() : std::string();
}

int CPageQueueList::GetCount()
{
    Guard guard(m_lock);
    return static_cast<int>(m_pages.size());
}

uint64_t CPageQueueList::GetTotalBytes()
{
    Guard guard(m_lock);
    return m_nTotalBytes;
}

void CPageQueueList::GetIds(uint32_t* out, int& count, int max, int start)
{
    Guard guard(m_lock);
    count = 0;
    if (!out || start < 0)
        return;
    for (int i = start; i < static_cast<int>(m_pages.size()) && count < max; ++i)
        out[count++] = m_pages[static_cast<size_t>(i)]->GetId();
}

// With a null `buffer` an array for the whole queue is made, whatever `start` is, and the caller
// has to free it with delete[]. Of five pages from start 3 it has five entries and `count` is at
// most 2. With a buffer given, `max` must not exceed its size.
void CPageQueueList::GetPageInfos(int start, PageInfoEntry*& buffer, int& count, int max)
{
    Guard guard(m_lock);
    const int total = static_cast<int>(m_pages.size());
    if (!buffer) {
        buffer = new PageInfoEntry[static_cast<size_t>(total)];
        max = std::min(max, total);
    }
    count = 0;
    for (int i = std::max(start, 0); i < total && count < max; ++i, ++count) {
        const Page* page = m_pages[static_cast<size_t>(i)];
        PageInfoEntry& entry = buffer[count];
        entry = PageInfoEntry{};
        entry.pageId = page->GetId();
        const std::string name = OneLine(page->GetName());
        std::memcpy(entry.name, name.data(), std::min(name.size(), PAGE_INFO_NAME_MAX));
    }
}

// Gives one number for each selected row. A row whose page has left the queue gives 0, as do all
// rows when another thread asks, so the size of `out` still tells how many rows are selected.
void CPageQueueList::GetSelectedIds(std::vector<uint32_t>& out)
{
    Guard guard(m_lock);
    out.clear();
    if (!m_pListBox)
        return;
    const bool ownerThread = std::this_thread::get_id() == m_nOwnerThread;
    for (const Page* item : m_pListBox->SelectedItemData()) {
        // An item may still carry a page that left the queue since the last refresh.
        const bool queued = ownerThread && item && PositionOf(item) >= 0;
        out.push_back(queued ? item->GetId() : 0);
    }
}

void CPageQueueList::ClearSelection()
{
    if (std::this_thread::get_id() != m_nOwnerThread)
        return;
    // Not under the lock: the list box reports the change to the window at once.
    if (QueueListBox* box = m_pListBox)
        box->ClearSelection();
}

// Unlike GetSelectedIds this adds to what `out` already holds and leaves out rows whose page is
// gone, so the paths cannot be matched to the selected rows by position.
void CPageQueueList::GetSelectedPaths(std::vector<std::string>& out, bool outputPaths)
{
    Guard guard(m_lock);
    if (!m_pListBox)
        return;
    for (const Page* item : m_pListBox->SelectedItemData())
        if (item && PositionOf(item) >= 0)
            out.push_back(outputPaths ? item->GetOutputPath() : item->GetPath());
}

// The predicate runs under the lock while m_pages is being walked: it must not add or remove pages
// of this queue, which its own thread would not be kept from doing.
void CPageQueueList::CollectIds(std::vector<uint32_t>& out, PagePredicate predicate, void* context)
{
    Guard guard(m_lock);
    for (const Page* page : m_pages)
        if (predicate(*page, context))
            out.push_back(page->GetId());
}

bool CPageQueueList::HoldsId(uint32_t id)
{
    Guard guard(m_lock);
    return FindById(id) != nullptr;
}

// True with `id` set to 0 means the file itself is queued; true with `id` unchanged means that
// only the id is in use, by a page of another file name. An `id` of 0 asks about the name alone.
bool CPageQueueList::ContainsFile(uint32_t& id, const std::string& fileName)
{
    Guard guard(m_lock);
    // Queued files carry their id suffix, so a name hit is this very file: counting it
    // as new would give one file two pages.
    if (m_nameIndex.count(LowerCase(fileName))) {
        id = 0;
        return true;
    }
    return id != 0 && FindById(id) != nullptr;
}

// `extraFirstPage` is written ahead of the queue's own pages without joining them. The whole text
// is built in memory before the file is touched, so running out of memory leaves the old list as
// it was.
bool CPageQueueList::SaveList(const Page* extraFirstPage, std::string* error)
{
    Guard guard(m_lock);
    const std::string path = m_strFolder + QUEUE_LIST_FILE_NAME;
    std::string text;
    try {
        text.reserve((m_pages.size() + 1) * 96);
        // The status time is read through a non-const accessor that changes nothing.
        if (extraFirstPage)
            AppendQueueListLine(text, line_of(const_cast<Page&>(*extraFirstPage)));
        for (Page* page : m_pages)
            AppendQueueListLine(text, line_of(*page));
    } catch (const std::bad_alloc&) {
        if (error)
            *error = path + ": out of memory";
        return false;
    }
    std::string reason;
    // The lock is still held, so saves from two threads cannot overtake each other and leave the
    // older state on disk.
    if (!replace_file(path, text, &reason)) {
        if (error)
            *error = reason;
        return false;
    }
    return true;
}

int CPageQueueList::ReadList(CPageRecordArray& records)
{
    std::string path;
    {
        Guard guard(m_lock);
        path = m_strFolder + QUEUE_LIST_FILE_NAME;
    }
    // Locks for itself, as ReadList lets go of the lock after copying the path; under Load the
    // same thread simply takes it again. The text waits for TakeListError, and a later failure
    // replaces it.
    auto keep_error = [&](const std::string& reason) {
        Guard guard(m_lock);
        m_strListError = path + ": " + reason;
    };
    try {
        CMapFile file;
        CFileException openError;
        if (!file.Open(path, CMapFile::modeRead | CMapFile::shareDenyNone, &openError)) {
            // No list file is an empty list; one that is there but unreadable is news.
            const uint32_t code = openError.m_lOsError;
            if (code != p::ERROR_FILE_NOT_FOUND && code != p::ERROR_PATH_NOT_FOUND)
                keep_error(GetSystemErrorText(code));
            return 0;
        }
        void* start = nullptr;
        void* end = nullptr;
        const size_t size = file.GetBufferPtr(CMapFile::bufferRead, static_cast<size_t>(file.GetLength()), &start, &end);
        // The view points into the file's buffer, so parsing has to be finished before Close.
        ParseQueueList(std::string_view(static_cast<const char*>(start), size), records, std::time(nullptr));
        file.Close();
    } catch (const CFileException& e) {
        keep_error(GetSystemErrorText(e.m_lOsError));
        return 0;
    } catch (const std::bad_alloc&) {
        keep_error("out of memory");
        return 0;
    }
    return 1;
}

std::string CPageQueueList::GetPlainCaption() const
{
    std::string caption = m_strCaption;
    // In a caption '&' marks the shortcut letter, so "&Active" becomes "Active". Every '&' goes, a
    // doubled one too.
    std::erase(caption, '&');
    return caption;
}

std::string CPageQueueList::TakeListError()
{
    Guard guard(m_lock);
    // Handing the text out also clears it, so each failure is reported once.
    return std::exchange(m_strListError, {});
}

void CPageQueueList::ScanFolder(CPageRecordArray& records)
{
    std::string folder;
    {
        Guard guard(m_lock);
        folder = m_strFolder;
    }
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::time_t now = std::time(nullptr);
    try {
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            // These are files the shell keeps beside the pages; without this test each would turn
            // up as a new page of the queue.
            if (::strcasecmp(name, QUEUE_LIST_FILE_NAME) == 0 || is_list_file_leftover(name) ||
                IsImagingRecordFile(name) || IsPageMarksFile(name) || IsPageBookFile(name) || is_move_leftover(name))
                continue;
            // Links are not followed: a symbolic link is no regular file here and is skipped, even
            // when it points to a page file.
            struct stat st {};
            // Folders and everything that is no plain file (sockets, pipes, devices) are
            // left alone, as the system attribute was.
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
            const std::time_t written = st.st_mtim.tv_sec;
            // The record's time has 32 bits. A file time beyond 2147483647, in January 2038, would
            // not fit, and the time of the scan is put in its place.
            const bool fits = written >= INT32_MIN && written <= INT32_MAX;
            records.AddScanned(name, static_cast<int32_t>(fits ? written : now));
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: the records so far are what there is.
    }
    ::closedir(dir);
}

// Listed records come first in the order of the list file; files that only the scan found follow
// by their time. With B and A listed and A, B and C in the folder, the outcome is B, A, C.
void CPageQueueList::MergeRecords(CPageRecordArray& listed, CPageRecordArray& scanned)
{
    RestoreListedFileNames(listed, scanned);
    scanned.SortByName();
    scanned.DeleteNamed(listed);
    scanned.SortByTime();
    listed.AppendAll(scanned);
}

void CPageQueueList::RemoveMissingPages(const CPageRecordArray& records)
{
    std::unordered_set<std::string> names;
    names.reserve(static_cast<size_t>(records.GetCount()));
    for (int i = 0; i < records.GetCount(); ++i)
        names.insert(LowerCase(records.GetAt(i)->FileName));
    // Goes from the end to the front because RemoveAt closes the gap: the positions still to be
    // visited do not shift. The page removed is the caller's, hence the delete.
    for (int i = static_cast<int>(m_pages.size()) - 1; i >= 0; --i)
        if (!names.count(LowerCase(m_pages[static_cast<size_t>(i)]->GetFileName())))
            delete RemoveAt(i);
}

void CPageQueueList::DropQueuedRecords(CPageRecordArray& records)
{
    CPageRecordArray queued;
    // A page whose file lies elsewhere does not count: a file of the same name in this folder is a
    // different one and stays a new record.
    for (const Page* page : m_pages)
        if (InFolder(*page))
            queued.AddScanned(page->GetFileName(), 0);
    records.DeleteNamed(queued);
}

// With `readList` false the list file is left alone and the records are the bare scan, in the
// order the directory gave them. The lock is held throughout, so no page comes or goes between the
// scan and the comparison.
void CPageQueueList::Load(bool readList)
{
    Guard guard(m_lock);
    if (!m_bPersistent)
        return;
    CPageRecordArray records;
    if (!m_strFolder.empty()) {
        CPageRecordArray scanned;
        ScanFolder(scanned);
        if (readList) {
            ReadList(records);
            MergeRecords(records, scanned);
        } else {
            records = std::move(scanned);
        }
    }
    m_bNotify = 0;
    // Has to run before DropQueuedRecords, which takes the queued pages' names out of the records:
    // the other way round every queued page in the folder would look missing and be deleted.
    RemoveMissingPages(records);
    DropQueuedRecords(records);
    // Replaced, not added to: the scan covers the whole folder again, so records left from an
    // earlier load would otherwise stand there twice.
    m_newRecords.DeleteAll();
    m_newRecords.AppendAll(records);
    m_bNotify = 1;
    const bool waiting = m_newRecords.GetCount() > 0;
    // One message covers the removals kept quiet above and says whether records wait. When neither
    // is the case, the owner hears nothing.
    if (m_bChangePending || waiting)
        Post(QUEUE_LOADED | (waiting ? QUEUE_RECORDS_WAITING : 0));
}

bool CPageQueueList::TakeNewRecords(CPageRecordArray& out)
{
    Guard guard(m_lock);
    const bool any = m_newRecords.GetCount() > 0;
    out.AppendAll(m_newRecords);
    return any;
}

bool CPageQueueList::SortByFileTime(int start)
{
    Guard guard(m_lock);
    const int count = static_cast<int>(m_pages.size());
    if (start < 0)
        start = 0;
    if (start >= count)
        return false;
    // Each file's time once. Neighbours whose time cannot be read are never compared, so
    // such a page stays where it is and the pages between two of them are sorted alone,
    // oldest first, equal times keeping their order: what repeated bubble passes give.
    struct Entry {
        Page* page;
        timespec time;
        bool known;
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(count - start));
    for (int i = start; i < count; ++i) {
        Page* page = m_pages[static_cast<size_t>(i)];
        struct stat st {};
        const bool known = ::stat(page->GetPath().c_str(), &st) == 0;
        entries.push_back({page, known ? st.st_mtim : timespec{}, known});
    }
    auto older = [](const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
    };
    bool moved = false;
    size_t runStart = 0;
    while (runStart < entries.size()) {
        // A page of unknown time ends a run: for times 9, unknown, 2 there are two runs of one
        // page each, and nothing moves.
        if (!entries[runStart].known) {
            ++runStart;
            continue;
        }
        size_t runEnd = runStart;
        while (runEnd < entries.size() && entries[runEnd].known)
            ++runEnd;
        // A bubble pass takes out and re-inserts a page exactly when a later page of its
        // run is older: those get the queue's status again, as re-inserted pages do.
        timespec oldestAfter{};
        // Walks back carrying the oldest time seen so far. For times 5, 3, 4 it meets 4, then 3,
        // which becomes the oldest, then 5, which has an older page after it: only that page gets
        // the status again, though the order becomes 3, 4, 5.
        for (size_t i = runEnd; i-- > runStart;) {
            if (i + 1 < runEnd && older(oldestAfter, entries[i].time)) {
                entries[i].page->SetStatus(m_nPageStatus);
                moved = true;
            }
            if (i + 1 == runEnd || older(entries[i].time, oldestAfter))
                oldestAfter = entries[i].time;
        }
        std::stable_sort(entries.begin() + static_cast<std::ptrdiff_t>(runStart),
                         entries.begin() + static_cast<std::ptrdiff_t>(runEnd),
                         [&](const Entry& a, const Entry& b) { return older(a.time, b.time); });
        runStart = runEnd;
    }
    // No page had an older one after it, so the runs were in order already and the stable sort
    // changed nothing.
    if (!moved)
        return false;
    // Pages before `start` keep their places. The indexes and the byte total do not depend on
    // positions, so they need no update.
    for (size_t i = 0; i < entries.size(); ++i)
        m_pages[static_cast<size_t>(start) + i] = entries[i].page;
    NoteChange();
    return true;
}

// True only when the list box says that its rows changed. Called from another thread it leaves
// list box and flag alone and just asks the owner to refresh; the lock is taken there because Post
// reads the owner.
bool CPageQueueList::Refresh()
{
    if (std::this_thread::get_id() != m_nOwnerThread) {
        Guard guard(m_lock);
        Post(QUEUE_PAGES_CHANGED);
        return false;
    }
    Guard guard(m_lock);
    if (!m_bChangePending)
        return false;
    bool changed = false;
    if (m_pListBox)
        changed = m_pListBox->Mirror(m_pages);
    // Without a list box the owner has still seen the change: the next one is announced.
    m_bChangePending = 0;
    m_bNotify = 1;
    return changed;
}

}  // namespace vq::shell
