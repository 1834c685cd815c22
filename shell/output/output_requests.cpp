// The output monitor's answers to remote clients' page and queue requests: page state, the
// band map of a page still arriving, header text, id lists, names, and pages moved or
// deleted. Every field of a record comes from outside: buffers are used only as far as
// their stated sizes, and texts end within their fields.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/format_message.h"
#include "shell/output/monitor_folder.h"
#include "shell/output/output_dlg.h"
#include "shell/output/output_replies.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_intake.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell {

namespace p = vq::platform;

namespace {

// The queues REQ_PAGE_LIST lists for an empty name, in its order.
constexpr int kListedQueues[] = {QUEUE_IMAGING, QUEUE_ACTIVE, QUEUE_HELD, QUEUE_COMPLETED};

// The id becomes at least eight lower-case hex digits: id 26 with ".fax" gives "0000001a.fax". A
// slash is put in only when the folder lacks one, and an empty folder gives the bare name.
std::string PageFileName(const std::string& folder, uint32_t pageId, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08x%s", pageId, extension);
    if (!folder.empty() && folder.back() != '/')
        return folder + '/' + name;
    return folder + name;
}

// Opens the file rather than looking it up, so one that exists but may not be read counts as
// absent. The "e" in the mode keeps the descriptor from programs the shell starts.
bool CanRead(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        return false;
    std::fclose(file);
    return true;
}

}  // namespace

// Compares addresses only and never follows the pointer, so null or a pointer to a queue long gone
// gives false.
bool COutputDlg::IsQueue(const CPageQueueList* queue) const
{
    for (int q = 0; q < QUEUE_COUNT; ++q)
        if (queue == &m_queue[q])
            return true;
    return false;
}

CPageQueueList* COutputDlg::QueueFromIndex(int queue)
{
    return IsQueueIndex(queue) ? &m_queue[queue] : nullptr;
}

// The record arrives as an address held in an integer. A known code with a null record is still
// answered true with nothing done; false means only that the code is not one of these requests, so
// the caller can try elsewhere.
bool COutputDlg::AnswerPageRequest(uint32_t code, intptr_t record)
{
    switch (code) {
    case REQ_PAGE_STATUS:
        if (auto* status = reinterpret_cast<PageStatusRecord*>(record))
            GetPageStatus(*status);
        return true;
    case REQ_BLOCK_MAP:
        if (auto* map = reinterpret_cast<BlockMapRecord*>(record))
            GetBlockMap(*map);
        return true;
    case REQ_PAGE_INFO:
        if (auto* info = reinterpret_cast<PageInfoRecord*>(record))
            GetHeaderText(*info);
        return true;
    case REQ_PAGE_LIST:
        if (auto* list = reinterpret_cast<PageListRecord*>(record))
            GetPageList(*list);
        return true;
    case REQ_QUEUE_PAGE_LIST:
        if (auto* list = reinterpret_cast<QueuePageListRecord*>(record)) {
            // GetQueuePageIds appends behind `count`, so a value left by the sender would shift
            // the ids or suppress them.
            list->count = 0;
            GetQueuePageIds(list->queueId, list->ids, list->count, list->capacity);
        }
        return true;
    case REQ_QUEUE_PAGES:
        if (auto* pages = reinterpret_cast<QueuePagesRecord*>(record))
            GetQueuePages(*pages);
        return true;
    case REQ_FREE_DISK_SPACE:
        GetFreeSpaceReply(reinterpret_cast<FreeDiskSpaceRecord*>(record));
        return true;
    case REQ_PAGE_NAME:
        if (auto* name = reinterpret_cast<PageNameRecord*>(record))
            GetPageNameReply(*name);
        return true;
    case REQ_SITE_NAME:
        if (auto* site = reinterpret_cast<SiteNameRecord*>(record))
            GetSiteNameReply(*site);
        return true;
    case REQ_MOVE_PAGE:
        if (auto* move = reinterpret_cast<MovePageRecord*>(record))
            MovePages(*move);
        return true;
    case REQ_DELETE_PAGE:
        if (auto* remove = reinterpret_cast<DeletePageRecord*>(record))
            DeletePages(*remove);
        return true;
    case REQ_ADD_MONITOR_FOLDERS:
        if (const auto* folders = reinterpret_cast<const std::vector<CMonitorFolder>*>(record))
            AddMonitorFolders(*folders);
        return true;
    }
    return false;
}

void COutputDlg::GetPageStatus(PageStatusRecord& record)
{
    // The folders are rescanned before the lookup, so the answer takes in what the scan brings.
    RescanMonitorFolders(0, SIZE_MAX);
    const std::string site = m_pIntake ? m_pIntake->GetSettings().siteName : std::string();
    // FindPage fills a copy, and the fields below are read from that rather than from the page in
    // the queue.
    Page page;
    int queue = -1;
    if (FindPage(record.pageId, page, &queue)) {
        CopyRecordText(record.bitmapName, OneLine(page.GetName()));
        CopyRecordText(record.hostName, OneLine(site));
        CopyRecordText(record.statusMessage, OneLine(page.GetStatusText()));
        record.queueId = queue;
        record.pageStatus = page.GetStatus();
        record.lastStatusTime = static_cast<uint32_t>(page.GetStatusTime());
        return;
    }
    record.bitmapName[0] = '\0';
    CopyRecordText(record.hostName, OneLine(site));
    CopyRecordText(record.statusMessage, "Page not found");
    // A queue of -1 marks an unknown page; the status time is then the time of this answer.
    record.queueId = -1;
    record.pageStatus = 0;
    record.lastStatusTime = static_cast<uint32_t>(std::time(nullptr));
}

// Looks for the strongest evidence first: a page already queued is complete, then a readable page
// file in a monitor folder, and only then the band map a sender keeps while the page arrives.
void COutputDlg::GetBlockMap(BlockMapRecord& record)
{
    RescanMonitorFolders(0, SIZE_MAX);
    auto* bitmap = reinterpret_cast<uint8_t*>(record.data);
    // `size` is the capacity on entry and the bytes filled on return, so it must be read before it
    // is zeroed. A null bitmap makes the capacity 0, and the state is still answered.
    const uint32_t capacity = bitmap ? record.size : 0;
    record.size = 0;
    if (IsFileQueued(record.pageId, nullptr)) {
        record.status = BLOCK_MAP_COMPLETE;
        return;
    }
    const std::vector<CMonitorFolder> points =
        m_pFolderIntake ? m_pFolderIntake->GetPoints() : std::vector<CMonitorFolder>();
    for (const CMonitorFolder& point : points) {
        if (point.Directory.empty())
            continue;
        // Checked before the map of the same folder, so a map left beside a finished page does not
        // make it look partial.
        if (CanRead(PageFileName(point.Directory, record.pageId, ".fax"))) {
            record.status = BLOCK_MAP_COMPLETE;
            return;
        }
        uint32_t filled = 0;
        const int32_t state =
            ReadBandMapFile(PageFileName(point.Directory, record.pageId, ".map"), bitmap, capacity, filled);
        // The first folder with a map decides, even when that map is busy; a busy one answers with
        // size 0. Later folders are looked at only when this one has none.
        if (state != BLOCK_MAP_NONE) {
            record.status = state;
            record.size = filled;
            return;
        }
    }
    record.status = BLOCK_MAP_NONE;
}

void COutputDlg::GetHeaderText(PageInfoRecord& record)
{
    // Under the queue's lock: the page's token says whether it is a remote job's, and
    // copies carry none.
    std::string text;
    // Stops at the first queue that gives a text. Id 0 is never searched for; it ends with an
    // empty text, like an id no queue holds.
    for (int q = 0; q < QUEUE_COUNT && text.empty() && record.pageId != 0; ++q) {
        CPageQueueList& queue = m_queue[q];
        queue.Lock();
        for (int i = 0; i < queue.GetCount(); ++i) {
            const Page* page = queue.GetItem(i);
            if (!page || page->GetId() != record.pageId)
                continue;
            // The token is only tested for null. The reference it came with is released below,
            // before the queue is unlocked.
            platform::IUnknown* token = page->GetActivityToken();
            text = PageHeaderText(*page, token != nullptr);
            if (token)
                token->Release();
            break;
        }
        queue.Unlock();
    }
    // Done after the lock is let go, since `text` is a string of its own. An empty text clears the
    // buffer and returns length 0.
    WriteHeaderText(record.text, record.capacity, text);
}

// Appends to what `ids` already holds, so several queues can share one buffer. With a capacity of
// 10 and a count of 4, ids go in from index 4 and at most 6 are added. A full buffer or a bad
// queue index leaves the count as it was.
void COutputDlg::GetQueuePageIds(int queue, uint32_t* ids, int32_t& count, int32_t capacity)
{
    if (!IsQueueIndex(queue) || !ids || count < 0 || count >= capacity)
        return;
    // GetIds counts from 0 for its own part of the buffer, so its result is added to the total
    // afterwards.
    int given = 0;
    m_queue[queue].GetIds(ids + count, given, capacity - count, 0);
    count += given;
}

void COutputDlg::GetPageList(PageListRecord& record)
{
    record.count = 0;
    // A null name and an empty one both ask for the listed queues.
    const bool all = !record.queueName || !*record.queueName;
    // The count runs on from queue to queue, so the ids stand one queue after another until the
    // capacity is reached. A given name must equal the caption exactly.
    for (int queue : kListedQueues)
        if (all || m_queue[queue].GetCaption() == record.queueName)
            GetQueuePageIds(queue, record.ids, record.count, record.capacity);
    // The archive is left out of the general list and answered only when asked for by name.
    if (!all && m_queue[QUEUE_ARCHIVE].GetCaption() == record.queueName)
        GetQueuePageIds(QUEUE_ARCHIVE, record.ids, record.count, record.capacity);
}

void COutputDlg::GetQueuePages(QueuePagesRecord& record)
{
    record.count = 0;
    if (!IsQueueIndex(record.queueId)) {
        record.tail.status = 1;
        CopyRecordText(record.tail.message, "Unknown Queue");
        return;
    }
    record.tail.status = 0;
    // A negative capacity counts as 0 when the caller brings a buffer.
    record.tail.message[0] = '\0';
    // Without a buffer the queue allocates one for all its pages.
    const int capacity = record.entries ? std::max(record.capacity, 0) : INT32_MAX;
    int count = 0;
    m_queue[record.queueId].GetPageInfos(record.start, record.entries, count, capacity);
    record.count = count;
}

void COutputDlg::GetPageNameReply(PageNameRecord& record)
{
    Page page;
    if (FindPage(record.pageId, page)) {
        CopyRecordText(record.name, OneLine(page.GetName()));
        record.error = 0;
        record.message[0] = '\0';
        return;
    }
    // Cleared so that a failed lookup does not return whatever the sender left in the field.
    record.name[0] = '\0';
    record.error = 1;
    CopyRecordText(record.message, "Page not found");
}

void COutputDlg::GetSiteNameReply(SiteNameRecord& record)
{
    record.status = 0;
    // Before the intake is set up the name is empty, and the status still says success.
    CopyRecordText(record.name, m_pIntake ? m_pIntake->GetSettings().siteName : std::string());
}

void COutputDlg::GetFreeSpaceReply(FreeDiskSpaceRecord* record)
{
    if (!record)
        return;
    // The 64-bit figure goes out in two halves: 5368709120 bytes give high 1 and low 1073741824.
    // It is the stored figure, not one measured for this request.
    record->low = static_cast<uint32_t>(m_nShownFreeSpace);
    record->high = static_cast<uint32_t>(m_nShownFreeSpace >> 32);
}

void COutputDlg::AddMonitorFolders(const std::vector<CMonitorFolder>& folders)
{
    // Must come first: the folder intake is used on the next line without a null check.
    SetUpIntake();
    m_pFolderIntake->AddPoints(folders);
}

// The id array is also the result: ids still non-zero on return were moved, zeroed ones were not.
// Pages are handled in the given order, and the first that cannot be moved ends the work; those
// before it stay moved.
void COutputDlg::MovePages(MovePageRecord& record)
{
    record.tail.status = 0;
    record.tail.message[0] = '\0';
    const int32_t count = record.ids ? std::max(record.count, 0) : 0;
    auto clearFrom = [&record, count](int32_t first) {
        for (int32_t i = first; i < count; ++i)
            record.ids[i] = 0;
    };
    const int target = record.queueId;
    if (!IsQueueIndex(target)) {
        CopyRecordText(record.tail.message, "Queue not found");
        clearFrom(0);
        return;
    }
    // Pages are not put into the imaging queue by request, so all ids come back as 0 with the
    // reason.
    if (target == QUEUE_IMAGING) {
        char text[RECORD_TEXT_SIZE];
        std::snprintf(text, sizeof text, "Cannot move pages to %s queue", m_queue[target].GetCaption().c_str());
        CopyRecordText(record.tail.message, text);
        clearFrom(0);
        return;
    }
    // Any negative position becomes -1, which the adjustments in the loop leave alone.
    int position = record.position < 0 ? -1 : record.position;
    // No page enters or leaves Imaging while the ids are checked and the pages moved.
    std::lock_guard guard(m_pageIdLock);
    // Held off while the loop runs, so the target is announced once by OnQueueChanged instead of
    // for each page. Every way out of the loop passes the line that turns it on again.
    SetQueueNotify(target, false);
    // The sources' lists are saved after the target's: killed between, a page is named by
    // its old list until its new one names it, and keeps its copies and copies done.
    std::set<int> sources;
    // Index of the first id not dealt with; it stays at `count` when the whole list went through.
    int32_t stop = count;
    std::unordered_set<uint32_t> listed;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = record.ids[i];
        if (id == 0)
            continue;
        // A page listed again was moved already: the sender hears of it once.
        if (!listed.insert(id).second) {
            record.ids[i] = 0;
            continue;
        }
        // A copy owned by this round of the loop, used only to compare its id.
        std::unique_ptr<Page> imaging(CloneImagingPage());
        if (imaging && imaging->GetId() == id) {
            CopyRecordText(record.tail.message, "Page is busy imaging");
            stop = i;
            break;
        }
        int source = -1;
        int index = -1;
        // From here the page is in no queue, so it must be inserted or put back. `source` and
        // `index` remember where it was for that.
        Page* page = TakePage(id, &source, &index, false);
        if (!page) {
            CopyRecordText(record.tail.message, "Page not found");
            stop = i;
            break;
        }
        if (source != target)
            sources.insert(source);
        // Taking a page from before the insertion point moves that point down by one. In A B C D,
        // moving A to position 3 first leaves B C D, so it goes in at 2 and gives B C A D.
        if (source == target && position > 0 && index < position)
            --position;
        if (InsertUnique(target, position, page, -1, nullptr) < 0) {
            // A file the target's folder did not take is no duplicate: the sender and the
            // log hear why.
            const bool notMoved = page->IsReady() && page->GetLastErrorCode() != 0;
            const std::string why = notMoved ? page->GetErrorText() : "Duplicate Page";
            std::string caption = m_queue[target].GetCaption();
            // Takes the ampersands out of the caption so they do not appear in the log line.
            std::erase(caption, '&');
            LogWritten(p::format_message(output_string(IDS_NOT_FILED_LOG), {page->GetName(), caption, why}));
            // The page goes back where it was rather than out of every queue.
            AddPageToQueue(source, page, index, false);
            CopyRecordText(record.tail.message, notMoved ? output_string(IDS_ADD_TO_QUEUE_ERROR) : "Duplicate Page");
            stop = i;
            break;
        }
        // The next page goes behind this one, which keeps the order of the sender's list.
        if (position >= 0)
            ++position;
    }
    OnQueueChanged(target);
    SetQueueNotify(target, true);
    SaveQueueList(target);
    for (const int source : sources)
        SaveQueueList(source);
    // If the third of five ids fails, the first two are kept and the last three become 0, the
    // failed one included.
    clearFrom(stop);
}

// Unlike a move, a refused page does not end the work: its id is zeroed and the rest of the list
// is still tried. Ids left non-zero are the pages deleted.
void COutputDlg::DeletePages(DeletePageRecord& record)
{
    record.tail.status = 0;
    record.tail.message[0] = '\0';
    const int32_t count = record.ids ? std::max(record.count, 0) : 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t id = record.ids[i];
        if (id == 0)
            continue;
        CPageQueueList& imaging = m_queue[QUEUE_IMAGING];
        // The head pointer is followed only under the lock; just the yes or no is carried out of
        // it. An empty queue gives no head and so nothing busy.
        imaging.Lock();
        const Page* head = imaging.GetItem(0);
        const bool busy = head && head->GetId() == id;
        imaging.Unlock();
        if (busy) {
            CopyRecordText(record.tail.message, "Page is being imaged, cannot delete");
            record.ids[i] = 0;
            continue;
        }
        // An id no queue holds was not deleted either: the sender hears only of pages gone.
        if (!IsIdQueued(id) || !RemovePage(id))
            record.ids[i] = 0;
    }
}

}  // namespace vq::shell
