/*
 * Stands in for the output monitor in tests: it keeps the page queues in memory, records the calls
 * it receives as text and answers them from its own state or from a scripted decision. Pages enter
 * through AddPage and move between queues by Take and Insert, which keep the page object and
 * change its owner. m_lock guards the queues, the call list and the scripted decisions. Find, Take
 * and Insert do not lock, so their callers hold m_lock; Note, AddPage and GetQueueIds lock by
 * themselves and are called without it.
 */
#include "shell/output/testing/fake_output_monitor.h"

#include <algorithm>
#include <filesystem>

#include "shell/base/shell_messages.h"
#include "shell/output/job_bounds.h"
#include "shell/output/output_replies.h"
#include "shell/output/output_strings.h"

namespace vq::shell::test {

// A row's place is the queue index, the same one that selects a list in m_queues, so the rows must
// stay in the order of the QUEUE_ constants.
const FakeOutputMonitor::QueueInfo FakeOutputMonitor::kQueues[QUEUE_COUNT] = {
    {0, 1, "&Active", PAGE_STATUS_ACTIVE},       {1, 4, "&Completed", PAGE_STATUS_COMPLETED},
    {2, 3, "Imaging", PAGE_STATUS_IMAGING},      {3, 2, "&Held", PAGE_STATUS_HELD},
    {4, 5, "&Save", PAGE_STATUS_SAVE},
};

namespace {

// Joins the arguments the way the recorded calls show them: 12 and 3 become "12, 3". Tests compare
// such texts, so a change of the separator shows in them.
std::string Args(std::initializer_list<std::string> args)
{
    std::string out;
    for (const std::string& a : args)
        out += (out.empty() ? "" : ", ") + a;
    return out;
}

// The page's image record, which the real monitor counts copies in.
struct ImageOf : Page {
    // A derived class may name m_image, and the pointer made from it is a pointer to a member of
    // Page. It therefore works on a plain Page without a cast; no ImageOf object is ever made.
    static harness::CAPageImage& Of(Page& page) { return page.*(&ImageOf::m_image); }
};

}  // namespace

FakeOutputMonitor::FakeOutputMonitor(platform::MessageTarget* ownerFrame) : COutputDlg(ownerFrame) {}

FakeOutputMonitor::~FakeOutputMonitor() = default;

// Takes m_lock for itself, which is why the methods below call it before they lock.
void FakeOutputMonitor::Note(const std::string& call)
{
    std::lock_guard lock(m_lock);
    m_calls.push_back(call);
}

std::vector<std::string> FakeOutputMonitor::TakeCalls()
{
    std::lock_guard lock(m_lock);
    // Hands the list over and leaves an empty one, so each call returns what was recorded since
    // the one before.
    return std::exchange(m_calls, {});
}

// The queue owns the new page; the returned pointer is a view that ends when the page is removed.
// The page gets the status of its queue, and an index outside the queues gives null.
Page* FakeOutputMonitor::AddPage(int queueIndex, const std::string& folder, const std::string& fileName, uint32_t id,
                                 const std::string& device, const std::string& setup, int placeInJob)
{
    if (queueIndex < 0 || queueIndex >= QUEUE_COUNT)
        return nullptr;
    auto page = std::make_unique<Page>(fileName, folder, kQueues[queueIndex].status, id, device, setup, 0, placeInJob,
                                       nullptr, "");
    Page* raw = page.get();
    std::lock_guard lock(m_lock);
    m_queues[queueIndex].push_back(std::move(page));
    return raw;
}

std::vector<uint32_t> FakeOutputMonitor::GetQueueIds(int queueIndex) const
{
    std::vector<uint32_t> ids;
    if (queueIndex < 0 || queueIndex >= QUEUE_COUNT)
        return ids;
    // The ids are copied under the lock, so the caller can walk them while the queues change.
    std::lock_guard lock(m_lock);
    for (const auto& page : m_queues[queueIndex])
        ids.push_back(page->GetId());
    return ids;
}

// The lock is released on return, so the pointer is good only while the page stays in some queue.
// A move between queues keeps it valid, since the object itself is not copied.
const Page* FakeOutputMonitor::PageOf(uint32_t pageId, int* queueIndex)
{
    std::lock_guard lock(m_lock);
    return Find(pageId, queueIndex);
}

int FakeOutputMonitor::LoadActiveFolder(const std::string& folder, const std::string& device)
{
    std::error_code ec;
    std::vector<std::string> names;
    // With the error code, a folder that cannot be opened yields no entries instead of an
    // exception, and the result is 0.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec))
            names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting gives the pages the same ids and queue order on
    // every run.
    std::sort(names.begin(), names.end());
    // New ids start above the highest one in any queue: with pages 3 and 7 present the first file
    // gets 8, and with empty queues it gets 1.
    uint32_t next = 1;
    {
        // The scope ends before the loop that adds pages, because AddPage takes the same lock.
        std::lock_guard lock(m_lock);
        for (const PageList& queue : m_queues)
            for (const auto& page : queue)
                next = std::max(next, page->GetId() + 1);
    }
    int added = 0;
    for (const std::string& name : names)
        if (AddPage(QUEUE_ACTIVE, folder, name, next++, device))
            ++added;
    return added;
}

void FakeOutputMonitor::ScriptFinishPage(uint32_t pageId, int decision)
{
    std::lock_guard lock(m_lock);
    // A later decision for the same page replaces the earlier one. FinishPage does not use it up,
    // so it holds for repeated calls.
    m_finishDecisions[pageId] = decision;
}

// Searches the queues in index order and returns the first page with the id. The two outputs are
// optional and are written only on a hit. The caller holds m_lock.
Page* FakeOutputMonitor::Find(uint32_t pageId, int* queueIndex, size_t* position)
{
    for (int q = 0; q < QUEUE_COUNT; ++q)
        for (size_t i = 0; i < m_queues[q].size(); ++i)
            if (m_queues[q][i]->GetId() == pageId) {
                if (queueIndex)
                    *queueIndex = q;
                if (position)
                    *position = i;
                return m_queues[q][i].get();
            }
    return nullptr;
}

// Removes the page from its queue and gives its ownership to the caller, who must Insert it again
// or let it be destroyed. The position reported is the one before the removal; pages behind it
// have moved up by one.
std::unique_ptr<Page> FakeOutputMonitor::Take(uint32_t pageId, int* queueIndex, size_t* position)
{
    int q = 0;
    size_t i = 0;
    if (!Find(pageId, &q, &i))
        return nullptr;
    std::unique_ptr<Page> page = std::move(m_queues[q][i]);
    m_queues[q].erase(m_queues[q].begin() + static_cast<long>(i));
    if (queueIndex)
        *queueIndex = q;
    if (position)
        *position = i;
    return page;
}

// Sets the status to that of the target queue, so a caller that wants another status has to set it
// afterwards, as ReturnImagingPage does. The page must not be null.
void FakeOutputMonitor::Insert(int queueIndex, std::unique_ptr<Page> page, bool atHead)
{
    page->SetStatus(kQueues[queueIndex].status);
    auto& queue = m_queues[queueIndex];
    queue.insert(atHead ? queue.begin() : queue.end(), std::move(page));
}

int FakeOutputMonitor::QueueIndexOfIdentity(int identity) const
{
    for (int q = 0; q < QUEUE_COUNT; ++q)
        if (kQueues[q].identity == identity)
            return q;
    return -1;
}

bool FakeOutputMonitor::Create()
{
    Note("Create()");
    m_bCreated = true;
    return true;
}

void FakeOutputMonitor::DestroyWindow()
{
    Note("DestroyWindow()");
    m_bCreated = false;
}

// Answers 1 for a message and code it knows and 0 for others. The low half of the code selects the
// request and with it the type that the record address is cast to, so the caller must pass the
// matching record. Results are written into the record; a null record is still answered with 1.
uint32_t FakeOutputMonitor::HandleCommand(uint32_t message, uintptr_t code, intptr_t record)
{
    const uint32_t low = LowHalf(code);
    Note("HandleCommand(" + Args({std::to_string(message), std::to_string(low), std::to_string(HighHalf(code))}) +
         ")");
    switch (message) {
    case WM_DEVICE_NOTIFY:
        return low == NOTIFY_PROGRESS || low == NOTIFY_OUTPUT_STATE || low == NOTIFY_MONITOR ? 1 : 0;
    case WM_QUEUE_CHANGED:
        return low == QUEUE_CONTENTS_CHANGED || low == QUEUE_ITEMS_CHANGED ? 1 : 0;
    case WM_SHELL_REQUEST:
        switch (low) {
        case REQ_QUEUE_IDENT: {
            auto* ident = reinterpret_cast<QueueIdentRecord*>(record);
            if (!ident)
                return 1;
            ident->status = 0;
            if (ident->index >= 0 && ident->index < QUEUE_COUNT) {
                const QueueInfo& q = kQueues[ident->index];
                ident->identity = q.identity;
                ident->kind = q.kind;
                CopyRecordText(ident->name, q.caption);
                ident->text[0] = '\0';
            } else {
                // An unknown index is still a handled request: the answer stays 1 and the record's
                // text says what was wrong.
                ident->identity = QUEUE_COUNT;
                ident->kind = 0;
                ident->name[0] = '\0';
                CopyRecordText(ident->text, "Queue does not exist");
            }
            return 1;
        }
        case REQ_SET_DISABLE_OUTPUT:
        case REQ_GET_DISABLE_OUTPUT: {
            auto* flag = reinterpret_cast<FlagRecord*>(record);
            bool changed = false;
            if (flag) {
                if (low == REQ_SET_DISABLE_OUTPUT) {
                    // Compared before the store, so the owner is told only of a real change:
                    // setting 1 twice sends one command. Any non-zero value counts as 1.
                    changed = m_bDisableOutput != (flag->value ? 1 : 0);
                    m_bDisableOutput = flag->value ? 1 : 0;
                } else {
                    flag->value = m_bDisableOutput;
                }
                flag->status = 0;
                flag->text[0] = '\0';
            }
            // As the monitor's own switch does, the owner hears of the change.
            if (changed && m_pOwnerFrame)
                m_pOwnerFrame->send(WM_OUTPUT_MONITOR_COMMAND,
                                    MakeWParam(DEVCMD_SET_OUTPUT_ENABLED, static_cast<uint32_t>(m_bDisableOutput)));
            return 1;
        }
        case REQ_GET_DELETE_MODE:
        case REQ_SET_DELETE_MODE: {
            auto* flag = reinterpret_cast<FlagRecord*>(record);
            if (!flag)
                return 1;
            flag->status = 0;
            flag->text[0] = '\0';
            if (low == REQ_GET_DELETE_MODE) {
                flag->value = m_nDeleteMode;
            } else if (flag->value >= DELETE_MODE_NEVER && flag->value <= DELETE_MODE_ALWAYS) {
                m_nDeleteMode = flag->value;
            } else {
                // A value outside the range leaves the mode as it was; the refusal shows in the
                // record's status and text, not in the answer.
                flag->status = DEVICE_INVALID_DELETE_MODE;
                CopyRecordText(flag->text, output_string(IDS_INVALID_DELETE_MODE));
            }
            return 1;
        }
        case REQ_GET_QUEUE_ITEMS: {
            auto* items = reinterpret_cast<QueueItemsRecord*>(record);
            if (!items)
                return 1;
            std::lock_guard lock(m_lock);
            uint64_t bytes = 0;
            const bool known = items->queueId >= 0 && items->queueId < QUEUE_COUNT;
            if (known)
                for (const auto& page : m_queues[items->queueId])
                    bytes += page->GetFileSize();
            items->items = known ? static_cast<int32_t>(m_queues[items->queueId].size()) : 0;
            // The sum is kept in 64 bits and capped to fit the 32-bit field: two files of
            // 3,000,000,000 bytes report 4,294,967,295, where a plain cast would wrap to
            // 1,705,032,704.
            items->bytesUsed = bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bytes);
            return 1;
        }
        // These requests are acknowledged without a look at the record, which stays as the caller
        // filled it.
        case REQ_PAGE_STATUS:
        case REQ_BLOCK_MAP:
        case REQ_PAGE_INFO:
        case REQ_PAGE_LIST:
        case REQ_FREE_DISK_SPACE:
        case REQ_PAGE_NAME:
        case REQ_QUEUE_PAGE_LIST:
        case REQ_MOVE_PAGE:
        case REQ_DELETE_PAGE:
        case REQ_ADD_MONITOR_FOLDERS:
        case REQ_SITE_NAME:
        case REQ_QUEUE_PAGES:
            return 1;
        }
        return 0;
    }
    return 0;
}

int FakeOutputMonitor::OnConfigChanged(uintptr_t mask)
{
    Note("OnConfigChanged(" + std::to_string(mask) + ")");
    return COutputDlg::OnConfigChanged(mask);
}

// Drops pages from the head of the Active queue until one has its file on disk, then returns a
// clone of it. The page itself stays in the queue; StartImagingPage is what moves it.
Page* FakeOutputMonitor::GetNextActivePage()
{
    Note("GetNextActivePage()");
    std::lock_guard lock(m_lock);
    auto& active = m_queues[QUEUE_ACTIVE];
    while (!active.empty()) {
        if (std::filesystem::exists(active.front()->GetPath()))
            return active.front()->Clone();
        active.erase(active.begin());
    }
    return nullptr;
}

int FakeOutputMonitor::StartImagingPage(uint32_t pageId)
{
    Note("StartImagingPage(" + std::to_string(pageId) + ")");
    std::lock_guard lock(m_lock);
    // The Imaging queue holds one page at a time, which is why the methods that follow look only
    // at its front.
    if (!m_queues[QUEUE_IMAGING].empty())
        return 0;
    int q = 0;
    if (!Find(pageId, &q) || q == QUEUE_IMAGING)
        return 0;
    std::unique_ptr<Page> page = Take(pageId);
    // A page whose file went away leaves its queue.
    if (!page->IsReady())
        return 0;
    Insert(QUEUE_IMAGING, std::move(page), false);
    return 1;
}

// Moves the page being imaged to the queue with the given identity. Gives 0 and changes nothing
// when the identity is unknown, names the Imaging queue itself, or no page is imaging.
int FakeOutputMonitor::ReturnImagingPage(int queueIdentity, int noteFlag, const std::string& text)
{
    Note("ReturnImagingPage(" + Args({std::to_string(queueIdentity), std::to_string(noteFlag), text}) + ")");
    std::lock_guard lock(m_lock);
    const int q = QueueIndexOfIdentity(queueIdentity);
    auto& imaging = m_queues[QUEUE_IMAGING];
    if (q < 0 || q == QUEUE_IMAGING || imaging.empty())
        return 0;
    std::unique_ptr<Page> page = std::move(imaging.front());
    imaging.erase(imaging.begin());
    // A page going back to Active is put at the head, so it is the next one offered again;
    // elsewhere it joins the end.
    Insert(q, std::move(page), q == QUEUE_ACTIVE);
    // Only the Completed queue takes a failed page as failed, with its note.
    if (noteFlag && q == QUEUE_COMPLETED) {
        // Has to follow Insert, which has just set the Completed status. The page is at the back
        // because only Active is filled at the head.
        m_queues[q].back()->SetStatus(PAGE_STATUS_ERROR);
        m_queues[q].back()->SetNote(text);
    }
    return 1;
}

int FakeOutputMonitor::FinishPage(uint32_t pageId)
{
    Note("FinishPage(" + std::to_string(pageId) + ")");
    std::lock_guard lock(m_lock);
    int q = 0;
    size_t position = 0;
    auto decision = m_finishDecisions.find(pageId);
    // A page that is in no queue or has no scripted decision is left to the shell.
    if (!Find(pageId, &q, &position) || decision == m_finishDecisions.end())
        return FINISH_PAGE_SHELL_DECIDES;
    // Decision 2 also takes the page out of its queue and deletes its file; any other scripted
    // value is returned with the page left in place.
    if (decision->second == 2) {
        std::unique_ptr<Page> page = Take(pageId);
        page->DeleteFile();
        return 2;
    }
    return decision->second;
}

int FakeOutputMonitor::IsNewJob(uint32_t pageId, uint32_t jobNumber, const std::string& remoteJobId)
{
    Note("IsNewJob(" + Args({std::to_string(pageId), std::to_string(jobNumber), remoteJobId}) + ")");
    std::lock_guard lock(m_lock);
    Page* page = Find(pageId);
    return page ? StartsAnotherJob(*page, jobNumber, remoteJobId) : 0;
}

int FakeOutputMonitor::IsLastPageOfJob(uint32_t pageId)
{
    Note("IsLastPageOfJob(" + std::to_string(pageId) + ")");
    std::lock_guard lock(m_lock);
    Page* page = Find(pageId);
    auto& active = m_queues[QUEUE_ACTIVE];
    // The page is judged against the head of the Active queue, or null when that is empty. An
    // unknown page counts as the last of its job, while IsNewJob answers 0 for one.
    return page ? EndsItsJob(*page, active.empty() ? nullptr : active.front().get(), OutputInRipMode()) : 1;
}

void FakeOutputMonitor::CountImagingCopy()
{
    Note("CountImagingCopy()");
    std::lock_guard lock(m_lock);
    auto& imaging = m_queues[QUEUE_IMAGING];
    // Counts on the queue's own page, where GetCopiesDone reads it; with no page imaging the call
    // is recorded and nothing else happens.
    if (!imaging.empty()) {
        harness::CAPageImage& image = ImageOf::Of(*imaging.front());
        image.SetCtCopies(image.GetCtCopies() + 1);
    }
}

void FakeOutputMonitor::SetCopies(uint32_t pageId, int copies)
{
    std::lock_guard lock(m_lock);
    if (Page* page = Find(pageId))
        ImageOf::Of(*page).SetNoCopies(copies);
}

int FakeOutputMonitor::GetCopiesDone(uint32_t pageId)
{
    std::lock_guard lock(m_lock);
    Page* page = Find(pageId);
    // -1 tells an unknown page from one with no copy done, which gives 0.
    return page ? static_cast<int>(page->GetImage().GetCtCopies()) : -1;
}

int FakeOutputMonitor::RemovePage(uint32_t pageId)
{
    Note("RemovePage(" + std::to_string(pageId) + ")");
    std::lock_guard lock(m_lock);
    int q = 0;
    // A page that is imaging or unknown is left alone and still answered with 1. Otherwise the
    // answer is that of DeleteFile, and the page has left its queue whatever that says.
    if (!Find(pageId, &q) || q == QUEUE_IMAGING)
        return 1;
    std::unique_ptr<Page> page = Take(pageId);
    return page->DeleteFile();
}

std::string FakeOutputMonitor::GetPageName(uint32_t pageId)
{
    Note("GetPageName(" + std::to_string(pageId) + ")");
    std::lock_guard lock(m_lock);
    Page* page = Find(pageId);
    return page ? page->GetName() : std::string();
}

int FakeOutputMonitor::IsRemotePage(uint32_t pageId)
{
    Note("IsRemotePage(" + std::to_string(pageId) + ")");
    std::lock_guard lock(m_lock);
    Page* page = Find(pageId);
    // A page counts as remote when it carries a job id; an unknown page does not.
    return page && !page->GetJobID().empty() ? 1 : 0;
}

int FakeOutputMonitor::IsRemoteMode()
{
    Note("IsRemoteMode()");
    return m_bRemoteMode;
}

void FakeOutputMonitor::SetPageJobStatus(uint32_t pageId, int status, const std::string& text)
{
    // Recorded only: the page keeps its status, so a test checks the call through TakeCalls.
    Note("SetPageJobStatus(" + Args({std::to_string(pageId), std::to_string(status), text}) + ")");
}

void FakeOutputMonitor::SetRemoteJobComplete(uint32_t pageId, int code)
{
    Note("SetRemoteJobComplete(" + Args({std::to_string(pageId), std::to_string(code)}) + ")");
}

void FakeOutputMonitor::UpdateMoveButtons()
{
    Note("UpdateMoveButtons()");
}

int FakeOutputMonitor::GetDeleteMode()
{
    Note("GetDeleteMode()");
    return m_nDeleteMode;
}

Page* FakeOutputMonitor::CloneImagingPage()
{
    Note("CloneImagingPage()");
    std::lock_guard lock(m_lock);
    auto& imaging = m_queues[QUEUE_IMAGING];
    return imaging.empty() ? nullptr : imaging.front()->Clone();
}

int FakeOutputMonitor::GetJobDetails(char* reply, uint32_t& length, uint32_t pageId)
{
    Note("GetJobDetails(" + std::to_string(pageId) + ")");
    std::lock_guard lock(m_lock);
    // Page id 0 is not searched for; it reaches the reply writer as null, just like an id that no
    // queue holds.
    return WriteJobDetailsReply(reply, length, pageId ? Find(pageId) : nullptr);
}

int FakeOutputMonitor::GetPageIDs(char* reply, uint32_t& length, const char* key, int queueIndex, int startIndex)
{
    Note("GetPageIDs(" + Args({key ? key : "", std::to_string(queueIndex), std::to_string(startIndex)}) + ")");
    // No lock is taken here because GetQueueIds takes it and returns a copy. A null key is
    // recorded as an empty text but passed on as null.
    return WritePageIdsReply(reply, length, key, GetQueueIds(queueIndex), startIndex);
}

void FakeOutputMonitor::ConfigureQueue()
{
    Note("ConfigureQueue()");
}

int FakeOutputMonitor::AddFileToQueue(const std::string& path, const QueueParameters& parameters, int)
{
    Note("AddFileToQueue(" + Args({path, parameters.deviceName, parameters.psetName}) + ")");
    std::filesystem::path file(path);
    if (!std::filesystem::exists(file))
        return 0;
    // Shared by all instances in the process, so added files get distinct ids; the first is
    // 0x7F000001, far above the small ids that LoadActiveFolder gives when it starts from empty
    // queues.
    static uint32_t nextId = 0x7F000000;
    AddPage(QUEUE_ACTIVE, file.parent_path().string(), file.filename().string(), ++nextId, parameters.deviceName,
            parameters.psetName);
    return 1;
}

}  // namespace vq::shell::test
