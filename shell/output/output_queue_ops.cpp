// The output monitor's queue operations: pages taken out of and put into the five queues,
// deleted with their files, and carried along the imaging road. The Imaging queue holds at
// most the page being output; it has no list of its own: the Active list names it first,
// so that after a restart the page that was being imaged is the first Active page again.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "platform/page_identity.h"
#include "shell/base/config_db_session.h"
#include "shell/base/page_book.h"
#include "shell/interp/interp_host.h"
#include "shell/output/job_bounds.h"
#include "shell/output/output_dlg.h"
#include "shell/output/imaging_record.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_id.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/untold_pages.h"
#include "shell/remote/stat_agent_job.h"

namespace vq::shell {

namespace p = vq::platform;
namespace fs = std::filesystem;

namespace {

std::u16string wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

}  // namespace

std::string COutputDlg::LogTime(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return LogTime(local);
}

std::string COutputDlg::LogTime(const std::tm& time)
{
    char text[64] = {};
    std::strftime(text, sizeof text, "%X %x", &time);
    return text;
}

void COutputDlg::Log(const std::string& line)
{
    if (m_pOwnerFrame)
        m_pOwnerFrame->post(WM_LOG_TEXT, 0, 0, p::make_record<std::string>(line));
}

void COutputDlg::LogWritten(const std::string& line)
{
    if (!m_pOwnerFrame || std::this_thread::get_id() != m_ownThread ||
        !m_pOwnerFrame->send(WM_LOG_TEXT, LOG_TEXT_WRITTEN, reinterpret_cast<intptr_t>(&line)))
        Log(line);
}

bool COutputDlg::SaveList(int queue, const Page* first)
{
    std::string error;
    // Until its mark vouches for a page on film that no folder took, the Active list keeps it
    // as it was: dropped, its file would be taken for a new page with the setup's copies.
    const bool saved =
        (queue != QUEUE_ACTIVE || SettleUnmarkedFilms(&error)) && m_queue[queue].SaveList(first, &error);
    std::string logged;
    {
        std::lock_guard guard(m_listSaveLock);
        std::string& kept = m_listSaveError[static_cast<size_t>(queue)];
        // A full disk fails every save: the operator reads it once, not at every change.
        if (!saved && kept.empty())
            logged = error;
        kept = saved ? std::string() : error;
    }
    if (!logged.empty())
        Log(p::format_message(output_string(IDS_LIST_NOT_SAVED_LOG), {logged}));
    return saved;
}

void COutputDlg::RetryListSave(int queue)
{
    if (queue == QUEUE_IMAGING)
        queue = QUEUE_ACTIVE;
    {
        std::lock_guard guard(m_listSaveLock);
        if (m_listSaveError[static_cast<size_t>(queue)].empty())
            return;
    }
    if (queue == QUEUE_ACTIVE)
        SaveActiveListWithImaging();
    else
        SaveList(queue, nullptr);
}

void COutputDlg::ReportListErrors()
{
    for (int q = 0; q < QUEUE_COUNT; ++q)
        if (const std::string error = m_queue[q].TakeListError(); !error.empty())
            Log(p::format_message(output_string(IDS_LIST_NOT_READ_LOG), {error}));
}

void COutputDlg::SaveActiveList(const Page* first)
{
    SaveList(QUEUE_ACTIVE, first);
}

void COutputDlg::SaveActiveListWithImaging()
{
    std::unique_ptr<Page> imaging(m_queue[QUEUE_IMAGING].ClonePageAt(0));
    SaveActiveList(imaging.get());
}

void COutputDlg::SaveQueueList(int queue)
{
    if (!IsQueueIndex(queue))
        return;
    if (queue == QUEUE_ACTIVE)
        SaveActiveListWithImaging();
    else if (queue != QUEUE_IMAGING)
        SaveList(queue, nullptr);
    PublishQueueState(queue);
}

void COutputDlg::PublishQueueState(int queue)
{
    if (!IsQueueIndex(queue))
        return;
    std::lock_guard guard(m_observerLock);
    if (m_observers.empty())
        return;
    PageInfoEntry* entries = nullptr;
    int count = 0;
    m_queue[queue].GetPageInfos(0, entries, count, INT32_MAX);
    const std::unique_ptr<PageInfoEntry[]> owned(entries);
    const QueueStateRecord state{queue, count, entries};
    for (QueueObserver* observer : m_observers)
        observer->OnQueueState(state);
}

void COutputDlg::AddQueueObserver(QueueObserver* observer)
{
    std::lock_guard guard(m_observerLock);
    m_observers.push_back(observer);
}

void COutputDlg::RemoveQueueObserver(QueueObserver* observer)
{
    std::lock_guard guard(m_observerLock);
    std::erase(m_observers, observer);
}

void COutputDlg::SetQueueNotify(int queue, bool notify)
{
    if (!IsQueueIndex(queue))
        return;
    // A queue without an owner posts nothing; giving the owner back announces what changed.
    m_queue[queue].SetOwner(notify ? m_pOwnerFrame : nullptr);
}

Page* COutputDlg::TakePageFromQueue(int queue, uint32_t pageId, int* index, bool rewrite)
{
    if (index)
        *index = -1;
    if (!IsQueueIndex(queue) || queue == QUEUE_IMAGING)
        return nullptr;
    Page* page = m_queue[queue].RemoveById(pageId, index);
    if (page && rewrite)
        SaveQueueList(queue);
    return page;
}

Page* COutputDlg::TakePage(uint32_t pageId, int* queue, int* index, bool rewrite)
{
    if (queue)
        *queue = -1;
    for (int q = 0; q < QUEUE_COUNT; ++q)
        if (Page* page = TakePageFromQueue(q, pageId, index, rewrite)) {
            if (queue)
                *queue = q;
            return page;
        }
    if (index)
        *index = -1;
    return nullptr;
}

Page* COutputDlg::TakePageAt(int queue, int index, bool rewrite)
{
    if (!IsQueueIndex(queue) || queue == QUEUE_IMAGING)
        return nullptr;
    Page* page = m_queue[queue].RemoveAt(index);
    if (page && rewrite)
        SaveQueueList(queue);
    return page;
}

int COutputDlg::MovePage(int queue, Page* page, int position, bool rewrite, int status, const char* note)
{
    if (!page)
        return 0;
    if (!IsQueueIndex(queue) || page->IsUnusable() || InsertUnique(queue, position, page, status, note) < 0) {
        delete page;
        return 0;
    }
    if (rewrite) {
        if (queue == QUEUE_IMAGING) {
            PublishQueueState(queue);
            SaveActiveList(page);
        } else {
            SaveQueueList(queue);
        }
    }
    OnPageFiled(queue);
    return 1;
}

bool COutputDlg::MoveToErrorFolder(Page& page)
{
    const std::string folder = GetErrorFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!page.HasFolder() || !page.MoveTo(folder)) {
        LogWritten(p::format_message(output_string(IDS_NOT_FILED_LOG), {page.GetName(), folder, page.GetErrorText()}));
        return false;
    }
    LogWritten(p::format_message(output_string(IDS_MOVED_TO_ERROR_LOG), {page.GetName(), page.GetPath()}));
    return true;
}

namespace {

std::string CaptionOf(CPageQueueList& queue)
{
    return queue.GetPlainCaption();
}

}  // namespace

bool COutputDlg::FileLeftPage(int queue, Page* page, int position, int status, const char* note,
                               std::string* filedPath, bool onFilm)
{
    if (page->IsUnusable()) {
        delete page;
        return true;
    }
    if (InsertUnique(queue, position, page, status, note) >= 0) {
        // Moved, not yet listed: the next start finds the file in its new folder.
        p::debug_step("page moved", page->GetPath());
        if (filedPath)
            *filedPath = page->GetPath();
        SaveQueueList(queue);
        OnPageFiled(queue);
        return true;
    }
    // Left unlisted in the Active folder, the page would be taken for a new one at the
    // next start and imaged again.
    LogWritten(p::format_message(output_string(IDS_NOT_FILED_LOG),
                                 {page->GetName(), CaptionOf(m_queue[queue]), page->GetErrorText()}));
    if (onFilm) {
        // What no folder keeps, its mark does, wherever the file goes from here: no start
        // images it again, and Page Info says so.
        PageMarks marks = page->GetMarks();
        marks.film = FilmMark::kOnFilm;
        marks.released = false;
        marks.id = page->GetId();
        std::string error;
        if (WritePageMarks(page->GetPath(), marks, &error))
            page->SetMarks(marks);
        else
            p::debug_printf("COutputDlg: the film of %s is unmarked: %s\n", page->GetPath().c_str(), error.c_str());
    }
    // A page on film is kept listed in Held, where the operator sees its mark and a start
    // files it once Completed takes it; in the Error folder no view would show it.
    if (onFilm && queue != QUEUE_HELD && KeepInHeld(page, note, filedPath))
        return true;
    if (MoveToErrorFolder(*page)) {
        if (filedPath)
            *filedPath = page->GetPath();
        delete page;
        return true;
    }
    if (!onFilm && queue != QUEUE_HELD && KeepInHeld(page, note, filedPath))
        return true;
    LogWritten(p::format_message(output_string(onFilm ? IDS_ON_FILM_UNLISTED_LOG : IDS_UNLISTED_LOG),
                                 {page->GetName(), page->GetPath()}));
    delete page;
    return false;
}

bool COutputDlg::KeepInHeld(Page* page, const char* note, std::string* filedPath, int position)
{
    // Held keeps it listed, out of the imaging road, for the operator to decide on.
    if (InsertUnique(QUEUE_HELD, position, page, -1, note) < 0)
        return false;
    LogWritten(
        p::format_message(output_string(IDS_KEPT_IN_HELD_LOG), {page->GetName(), CaptionOf(m_queue[QUEUE_HELD])}));
    if (filedPath)
        *filedPath = page->GetPath();
    SaveQueueList(QUEUE_HELD);
    OnPageFiled(QUEUE_HELD);
    return true;
}

void COutputDlg::FileImagingPage(Page* page, int queue, int position, int status, const char* note, bool filmed)
{
    // This run's mark is settled first, the file is filed and the Active list rewritten
    // after, the record removed last: killed at any step, the page is either first in Active
    // with its record, or in the folder (and then the list) it was filed to, never an
    // unlisted file in Active that the next start would take for a new page.
    const std::string activeFolder = m_queue[QUEUE_ACTIVE].GetFolder();
    p::debug_step("page filing", page->GetPath());
    if (filmed)
        EndFilmFacts(*page, true);
    else
        KeepEarnedFilmFacts(*page);
    const bool onFilm = filmed && queue == QUEUE_COMPLETED && status != PAGE_STATUS_ERROR;
    const std::string path = page->GetPath();
    // Filmed while its client may not know it was stored: the next start says so, whatever
    // becomes of the page meanwhile.
    if (onFilm)
        NoteUntoldPageFilmed(m_strBufferDirectory, p::read_page_identity(path), page->GetFileName());
    const uint32_t id = page->GetId();
    PageMarks owed = page->GetMarks();
    owed.film = FilmMark::kOnFilm;
    owed.released = false;
    owed.id = id;
    const bool filed = FileLeftPage(queue, page, position, status, note, nullptr, onFilm);
    if (!filed && onFilm && ReadPageMarks(path, id).film != FilmMark::kOnFilm) {
        std::lock_guard unmarked(m_unmarkedFilmLock);
        m_unmarkedFilms.emplace_back(path, owed);
    }
    p::debug_step("page filed", m_queue[queue].GetCaption());
    // Back in Active, the page's line was written with the filing.
    if (queue != QUEUE_ACTIVE) {
        SaveActiveListWithImaging();
        p::debug_step("page off the Active list", activeFolder);
    }
    // Its file still unlisted in Active, the record tells the next start what it is, unless
    // its mark does.
    if (filed || (onFilm && ReadPageMarks(path, id).film == FilmMark::kOnFilm))
        RemoveImagingRecord(activeFolder);
}

bool COutputDlg::WriteImagingRecordOf(const Page& page, std::string* error, bool counted)
{
    ImagingRecord record;
    record.counted = counted;
    record.id = page.GetId();
    record.copiesDone = page.GetImage().GetCtCopies();
    record.fileName = page.GetFileName();
    if (WriteImagingRecord(m_queue[QUEUE_ACTIVE].GetFolder(), record, error))
        return true;
    p::debug_printf("COutputDlg: the imaging record of page %u could not be written\n", page.GetId());
    return false;
}

void COutputDlg::TakeUpImagingRecord()
{
    TakeUpPageMarks(RejoinLonelyMarks());
    TakeUpRecordOfImagingPage();
    FileMarkedOnFilmPages();
}

void COutputDlg::TakeUpRecordOfImagingPage()
{
    const std::string folder = m_queue[QUEUE_ACTIVE].GetFolder();
    RemoveImagingRecordLeftovers(folder);
    std::lock_guard guard(m_pageIdLock);
    CPageQueueList& active = m_queue[QUEUE_ACTIVE];
    // Pages an earlier version named here carry the word themselves from now on.
    for (const std::string& name : ReadImagedAgainNote(folder))
        if (const int index = IndexOfFile(active, name); index >= 0)
            MarkFilmOf(active, index, FilmMark::kFilmBegun);
    WriteImagedAgainNote(folder, {});
    const std::optional<ImagingRecord> record = ReadImagingRecord(folder);
    if (!record)
        return;
    // A page imaging now owns the record.
    if (m_queue[QUEUE_IMAGING].GetCount() > 0)
        return;
    // The page that was being imaged is listed first in Active after a kill; one killed
    // while it was filed may stand unlisted, at the end, where the folder's scan put it.
    const int index = IndexOfFile(active, record->fileName);
    if (index < 0) {
        TellFiledBeforeRestart(*record);
        RemoveImagingRecord(folder);
        return;
    }
    std::unique_ptr<Page> first(active.ClonePageAt(index));
    if (!first || (index == 0 && first->GetId() != record->id)) {
        RemoveImagingRecord(folder);
        return;
    }
    if (record->cancelled) {
        Page* page = TakePageAt(QUEUE_ACTIVE, index, false);
        Log(p::format_message(output_string(IDS_CANCELLED_BEFORE_RESTART_LOG), {page->GetName()}));
        FileImagingPage(page, QUEUE_COMPLETED, -1, PAGE_STATUS_ERROR, nullptr, false);
        return;
    }
    const int wanted = std::max(first->GetImage().GetNoCopies(), 1);
    const int done = std::max(first->GetImage().GetCtCopies(), record->copiesDone);
    // Done only by a copy the recorder or the lists said ended whole since the page started:
    // a page sent again once its copies were done, killed in its film, is not filmed by the
    // count it came with.
    const bool counted =
        record->imaged || record->counted || first->GetImage().GetCtCopies() > record->copiesDone;
    if (counted && done >= wanted) {
        Page* page = TakePageAt(QUEUE_ACTIVE, index, false);
        Log(p::format_message(output_string(IDS_FILMED_BEFORE_RESTART_LOG), {page->GetName()}));
        page->SetCopies(page->GetImage().GetNoCopies(), done);
        const uint32_t id = page->GetId();
        FileImagingPage(page, QUEUE_COMPLETED, -1, -1, nullptr, true);
        if (GetDeleteMode() == DELETE_MODE_ALWAYS)
            RemoveFilmedPage(id);
        return;
    }
    if (index > 0 || done > first->GetImage().GetCtCopies()) {
        // Back on top, where the page being imaged belongs, with the copies on film.
        Page* page = TakePageAt(QUEUE_ACTIVE, index, false);
        page->SetCopies(page->GetImage().GetNoCopies(), done);
        FileLeftPage(QUEUE_ACTIVE, page, 0, -1, nullptr);
    }
    // The copy the record counts whole is in the list's count: the next is a first film of
    // its own. Whether the copy under way reached the film before the end, nothing can
    // tell: the page's mark says so wherever it goes, until its imaging ends. A record from
    // before the marks names its page alone.
    const int now = IndexOfFile(active, record->fileName);
    if (now < 0)
        return;
    if (!record->imaged) {
        MarkFilmOf(active, now, FilmMark::kMayBeOnFilm);
        return;
    }
    active.Lock();
    if (Page* page = active.GetItem(now)) {
        EndFilmFacts(*page, true);
        active.NoteShownChange();
    }
    active.Unlock();
}

int COutputDlg::IndexOfFile(CPageQueueList& queue, const std::string& fileName)
{
    for (int i = 0, count = queue.GetCount(); i < count; ++i)
        if (queue.GetFileNameAt(i) == fileName)
            return i;
    return -1;
}

void COutputDlg::TellFiledBeforeRestart(const ImagingRecord& record)
{
    // Killed once its file was moved: the page is where it was filed, and the log, which
    // had only its Imaging line, says how it ended.
    CPageQueueList& completed = m_queue[QUEUE_COMPLETED];
    const int index = IndexOfFile(completed, record.fileName);
    if (index < 0) {
        TellKeptBeforeRestart(record);
        return;
    }
    std::unique_ptr<Page> page(completed.ClonePageAt(index));
    if (!page)
        return;
    const int wanted = std::max(page->GetImage().GetNoCopies(), 1);
    const int done = std::max(page->GetImage().GetCtCopies(), record.copiesDone);
    if (record.cancelled)
        Log(p::format_message(output_string(IDS_CANCELLED_BEFORE_RESTART_LOG), {page->GetName()}));
    else if (done >= wanted)
        Log(p::format_message(output_string(IDS_FILMED_BEFORE_RESTART_LOG), {page->GetName()}));
    // Its film whole, it is no longer a page that may be on film; a cancelled one keeps
    // what it had, as nothing tells how far its film went.
    if (record.cancelled || done < wanted)
        return;
    completed.Lock();
    if (Page* filed = completed.GetItem(index)) {
        EndFilmFacts(*filed, true);
        completed.NoteShownChange();
    }
    completed.Unlock();
}

void COutputDlg::TellKeptBeforeRestart(const ImagingRecord& record)
{
    // Cancelled, kept in Held or the Error folder, and killed before its line reached the
    // log: the record is all that names it, and nothing else would say where it is. (A page
    // on film there has its mark say it; the record of one killed in its film stays with it
    // wherever the operator moves it, and names no filing.)
    if (!record.cancelled)
        return;
    CPageQueueList& held = m_queue[QUEUE_HELD];
    if (const int index = IndexOfFile(held, record.fileName); index >= 0) {
        if (std::unique_ptr<Page> page(held.ClonePageAt(index)); page)
            LogWritten(p::format_message(output_string(IDS_KEPT_IN_HELD_LOG), {page->GetName(), CaptionOf(held)}));
        return;
    }
    if (m_strBufferDirectory.empty())
        return;
    const std::string folder = GetErrorFolder();
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(folder) / record.fileName, ec))
        return;
    const Page page(record.fileName, folder, PAGE_STATUS_NEW, record.id, std::string(), std::string(), 0, -1, nullptr,
                    std::string());
    LogWritten(p::format_message(output_string(IDS_MOVED_TO_ERROR_LOG),
                                 {page.GetName().empty() ? record.fileName : page.GetName(), page.GetPath()}));
}

int COutputDlg::AddPageToQueue(int queue, Page* page, int position, bool rewrite)
{
    if (!IsQueueIndex(queue))
        return 1;
    bool failed = false;
    if (page && InsertUnique(queue, position, page, page->GetStatus(), nullptr) < 0) {
        failed = true;
        const std::string error = output_string(IDS_ADD_TO_QUEUE_ERROR);
        LogWritten(p::format_message(output_string(IDS_ADD_TO_QUEUE_LOG),
                                     {page->GetName(), error, LogTime(std::time(nullptr))}));
        p::IUnknown* token = page->GetActivityToken();
        RopSetStatus(token, page->GetJobID(), 104, error);
        RopSetComplete(token, page->GetJobID(), 1);
        if (token)
            token->Release();
        // The file is kept where the operator can find it, never deleted with the page.
        MoveToErrorFolder(*page);
        delete page;
        page = nullptr;
    } else if (page) {
        p::debug_step("page queued", m_queue[queue].GetCaption() + ": " + page->GetPath());
    }
    if (rewrite) {
        if (queue == QUEUE_IMAGING) {
            SaveActiveList(page);
        } else if (queue == QUEUE_ACTIVE) {
            // The workers file pages here while another images: that page keeps its line
            // first, or a crash would bring it back last with its copies and device lost.
            // Saved while the page that left Imaging is filed, the list would lack it.
            std::lock_guard guard(m_pageIdLock);
            SaveActiveListWithImaging();
        } else {
            SaveList(queue, nullptr);
        }
    }
    // The workers' pages are a change of the queue as much as the operator's.
    if (page)
        PublishQueueState(queue);
    if (page)
        OnPageFiled(queue);
    return failed ? 0 : 1;
}

int COutputDlg::DeletePage(Page* page, bool deleteFile, bool destroyOnFailure)
{
    if (!page)
        return 1;
    int result = 1;
    if (deleteFile && !page->DeleteFile()) {
        result = 0;
        Log(p::format_message(output_string(IDS_DELETE_FAILED_LOG),
                              {page->GetName(), page->GetPath(), page->GetErrorText()}));
        if (!destroyOnFailure)
            return 0;
    }
    delete page;
    return result;
}

int COutputDlg::RemovePage(uint32_t pageId)
{
    std::lock_guard guard(m_pageIdLock);
    if (pageId == 0)
        return 1;
    int queue = -1;
    int index = -1;
    // The list drops the page only once its file is gone: saved before, a kill while the
    // page is back in memory alone would leave its file to the next start as a new page.
    Page* page = TakePage(pageId, &queue, &index, false);
    if (!page)
        return 1;
    if (DeletePage(page, true, false)) {
        SaveQueueList(queue);
        return 1;
    }
    AddPageToQueue(queue, page, index, false);
    return 0;
}

int COutputDlg::RemoveFilmedPage(uint32_t pageId)
{
    Page page;
    int queue = -1;
    if (FindPage(pageId, page, &queue) && queue != QUEUE_COMPLETED && IsQueueIndex(queue))
        Log(p::format_message(output_string(IDS_FILMED_PAGE_DELETED_LOG),
                              {page.GetName(), CaptionOf(m_queue[queue])}));
    return RemovePage(pageId);
}

void COutputDlg::ClearQueue(int queue, bool rewrite)
{
    if (!IsQueueIndex(queue))
        return;
    m_queue[queue].RemoveAll();
    if (rewrite) {
        if (queue != QUEUE_IMAGING)
            SaveQueueList(queue);
        else
            PublishQueueState(queue);
    }
}

int COutputDlg::IsFileQueued(uint32_t pageId, const char* fileName)
{
    // A queue that knows the file by name clears the id for the queues after it.
    uint32_t id = pageId;
    for (int q = 0; q < QUEUE_COUNT; ++q)
        if (m_queue[q].ContainsFile(id, fileName ? fileName : ""))
            return 1;
    return 0;
}

bool COutputDlg::IsIdQueued(uint32_t id)
{
    for (int q = 0; q < QUEUE_COUNT; ++q)
        if (m_queue[q].HoldsId(id))
            return true;
    return false;
}

int COutputDlg::InsertUnique(int queue, int position, Page* page, int status, const char* note)
{
    std::lock_guard guard(m_pageIdLock);
    // A file named as a number takes that number while other pages draw theirs from the
    // counter: two queued pages of one id would have the imaging steps act on the wrong one.
    if (page && page->GetId() != 0 && IsIdQueued(page->GetId())) {
        const uint32_t old = page->GetId();
        uint32_t id = 0;
        for (int draw = 0; draw < 1000 && (id == 0 || IsIdQueued(id)); ++draw)
            id = NextFileId();
        FollowUntoldPage(m_strBufferDirectory, *page, id);
        const bool renamed = page->Renumber(id);
        p::debug_printf("COutputDlg: page %08x entered as %08x, its id being taken%s\n", old, id,
                        renamed ? "" : "; its file keeps its name");
    }
    // A page on film that enters Active was released to be filmed again: a start leaves it
    // there. Anywhere else a start files it. A page that enters a queue to wait there has
    // its film facts said once by the next start. Marked before the move, so that its file
    // carries them.
    const PageMarks before = page ? page->GetMarks() : PageMarks{};
    PageMarks entering = before;
    if (before.film == FilmMark::kOnFilm)
        entering.released = queue == QUEUE_ACTIVE || queue == QUEUE_IMAGING;
    if (queue != QUEUE_IMAGING)
        entering.said = false;
    const bool remark = entering != before;
    const std::string pathBefore = page ? page->GetPath() : std::string();
    if (remark)
        page->SetMarks(entering);
    const int at = m_queue[queue].InsertPage(position, page, status, note);
    if (remark && at < 0) {
        page->SetMarks(before);
    } else if (remark && page->HasFolder() && page->GetPath() == pathBefore) {
        // Listed where its file was, no move wrote them.
        entering.id = page->GetId();
        std::string error;
        if (!WritePageMarks(page->GetPath(), entering, &error))
            p::debug_printf("COutputDlg: the marks of %s stay as they were: %s\n", page->GetPath().c_str(),
                            error.c_str());
    }
    // Listed in Completed, a page on film is filed: nothing is left to keep it from.
    if (at >= 0 && queue == QUEUE_COMPLETED && page->GetMarks().film == FilmMark::kOnFilm) {
        m_queue[queue].Lock();
        EndFilmFacts(*page, false);
        m_queue[queue].NoteShownChange();
        m_queue[queue].Unlock();
    }
    return at;
}

int COutputDlg::FindPage(uint32_t pageId, Page& page, int* queue)
{
    if (pageId == 0)
        return 0;
    for (int q = 0; q < QUEUE_COUNT; ++q)
        if (std::unique_ptr<Page> copy(m_queue[q].CloneById(pageId)); copy) {
            page = *copy;
            if (queue)
                *queue = q;
            return 1;
        }
    return 0;
}

int COutputDlg::GetQueueItems(QueueItemsRecord& record)
{
    record.items = 0;
    record.bytesUsed = 0;
    if (!IsQueueIndex(record.queueId))
        return 1;
    CPageQueueList& queue = m_queue[record.queueId];
    queue.Lock();
    record.items = queue.GetCount();
    const uint64_t total = queue.GetTotalBytes();
    queue.Unlock();
    // A total beyond 32 bits is answered as the largest figure, never as a wrapped one.
    record.bytesUsed = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
    return 1;
}

std::string COutputDlg::GetPageName(uint32_t pageId)
{
    Page page;
    return FindPage(pageId, page) ? page.GetName() : std::string();
}

Page* COutputDlg::CloneImagingPage()
{
    return m_queue[QUEUE_IMAGING].ClonePageAt(0);
}

// ---- The imaging road ----

Page* COutputDlg::GetNextActivePage()
{
    for (;;) {
        Page* copy = m_queue[QUEUE_ACTIVE].ClonePageAt(0);
        if (!copy)
            return nullptr;
        if (copy->IsReady())
            return copy;  // copies carry no activity token
        delete copy;
        delete TakePageAt(QUEUE_ACTIVE, 0, true);
    }
}

int COutputDlg::StartImagingPage(uint32_t pageId)
{
    std::lock_guard guard(m_pageIdLock);
    CPageQueueList& imaging = m_queue[QUEUE_IMAGING];
    imaging.Lock();
    const Page* head = imaging.GetItem(0);
    const bool busy = head && head->GetId() != 0;
    imaging.Unlock();
    if (busy)
        return 0;
    // No page starts without its record and its mark: a kill after its film would have the
    // next start image it again without a word. A full disk holds the page where it is,
    // said once; a mark of its own that cannot be written holds it, not the pages behind it.
    PageMarks before;  // what the operator was told of the page: a start's findings, a held reason
    std::string markedPath;  // the page whose mark this start wrote, to take back if it stops here
    uint32_t markedId = 0;
    {
        Page next;
        std::string error;
        if (FindPage(pageId, next) && next.IsReady()) {
            // The record stands for a film no mark vouches for yet: no other page's replaces it.
            if (!SettleUnmarkedFilms(&error)) {
                if (m_strRecordError.empty())
                    Log(p::format_message(output_string(IDS_RECORD_NOT_WRITTEN_LOG), {next.GetName(), error}));
                m_strRecordError = error.empty() ? std::string("?") : error;
                return 0;
            }
            before = next.GetMarks();
            // What its recorder holds is this imaging's to say.
            before.held = false;
            // On disk, that this run's imaging is under way; shown, nothing more than before.
            PageMarks marks = before;
            marks.film = std::max(marks.film, FilmMark::kMayBeOnFilm);
            // Killed in this imaging, the next start has something new to say: the shell ended
            // in its film, whatever cut the last one.
            marks.said = false;
            marks.cut = false;
            marks.id = next.GetId();
            if (!WritePageMarks(next.GetPath(), marks, &error)) {
                std::string recordError;
                if (WriteImagingRecordOf(next, &recordError)) {
                    // The folder takes files: the fault is the mark's own.
                    RemoveImagingRecord(m_queue[QUEUE_ACTIVE].GetFolder());
                    return HoldUnmarkedPage(pageId, error);
                }
                // Neither written: the fault is the folder's (full, read-only), said once.
                if (m_strRecordError.empty()) {
                    const size_t colon = recordError.rfind(": ");
                    Log(p::format_message(output_string(IDS_NOTHING_WRITTEN_LOG),
                                          {next.GetName(), next.GetFolder(),
                                           colon == std::string::npos ? recordError : recordError.substr(colon + 2)}));
                }
                m_strRecordError = error.empty() ? std::string("?") : error;
                return 0;
            }
            markedPath = next.GetPath();
            markedId = next.GetId();
            if (!WriteImagingRecordOf(next, &error)) {
                if (m_strRecordError.empty())
                    Log(p::format_message(output_string(IDS_RECORD_NOT_WRITTEN_LOG), {next.GetName(), error}));
                TakeBackMark(markedPath, markedId, before);
                m_strRecordError = error.empty() ? std::string("?") : error;
                return 0;
            }
            m_strRecordError.clear();
        }
    }
    int queue = -1;
    int index = -1;
    // The lists are saved once the page is in Imaging: saved in between, the Active list
    // would lack the page, and a crash there would bring it back last, its line lost.
    Page* page = TakePage(pageId, &queue, &index, false);
    if (!page) {
        TakeBackMark(markedPath, markedId, before);
        return 0;
    }
    if (!page->IsReady()) {
        TakeBackMark(markedPath, markedId, before);
        delete page;
        SaveQueueList(queue);
        return 0;
    }
    // Imaged again, the page carries no note of how its last try ended.
    page->SetNote(std::string());
    page->SetMarks(before);
    if (InsertUnique(QUEUE_IMAGING, 0, page, -1, nullptr) >= 0) {
        PublishQueueState(QUEUE_IMAGING);
        SaveActiveList(page);
        // The mark stays until this imaging ends: killed before, the next start says it again.
        if (before.film == FilmMark::kOnFilm)
            Log(p::format_message(output_string(IDS_ON_FILM_IMAGED_LOG), {page->GetName()}));
        else if (before.film == FilmMark::kFilmBegun)
            Log(p::format_message(output_string(page->GetFilmCut() == FilmCut::kHeldWhole ? IDS_IMAGED_AGAIN_WHOLE_LOG
                                                : page->GetFilmCut() == FilmCut::kCut     ? IDS_IMAGED_AGAIN_CUT_LOG
                                                                                          : IDS_IMAGED_AGAIN_LOG),
                                  {page->GetName()}));
        else if (before.film == FilmMark::kMayBeOnFilm)
            Log(p::format_message(output_string(IDS_IMAGED_MAYBE_AGAIN_LOG), {page->GetName()}));
        p::debug_step("page imaging", page->GetPath());
        if (queue != QUEUE_ACTIVE)
            SaveQueueList(queue);
        else
            PublishQueueState(queue);
        if (CStatAgentJob* job = m_statusJobs[0].load())
            job->Start(wide(page->GetName()), wide(page->GetJobID()),
                       static_cast<uint32_t>(page->GetImage().GetPageNumber()), wide(page->GetColorName()));
        return 1;
    }
    // Refused: the page goes back, on top of Active, else where it was.
    TakeBackMark(markedPath, markedId, before);
    if (InsertUnique(QUEUE_ACTIVE, 0, page, -1, nullptr) >= 0) {
        SaveQueueList(QUEUE_ACTIVE);
        if (queue != QUEUE_ACTIVE)
            SaveQueueList(queue);
        return 0;
    }
    const int status = queue == QUEUE_COMPLETED ? PAGE_STATUS_ERROR : -1;
    if (InsertUnique(queue, index, page, status, output_string(IDS_NOTE_IMAGING_QUEUE_ERROR)) < 0)
        delete page;
    SaveQueueList(queue);
    return 0;
}

int COutputDlg::HoldUnmarkedPage(uint32_t pageId, const std::string& error)
{
    int queue = -1;
    int index = -1;
    Page* page = TakePage(pageId, &queue, &index, false);
    if (!page)
        return 0;
    const std::string name = page->GetName();
    if (InsertUnique(QUEUE_HELD, -1, page, -1, nullptr) < 0) {
        // Nowhere else to go: it waits where it was, said once.
        if (InsertUnique(queue, index, page, -1, nullptr) < 0)
            delete page;
        if (m_strRecordError.empty())
            Log(p::format_message(output_string(IDS_RECORD_NOT_WRITTEN_LOG), {name, error}));
        m_strRecordError = error.empty() ? std::string("?") : error;
        return 0;
    }
    Log(p::format_message(output_string(IDS_MARK_NOT_WRITTEN_LOG), {name, error}));
    SaveQueueList(QUEUE_HELD);
    SaveQueueList(queue);
    OnPageFiled(QUEUE_HELD);
    return 0;
}

int COutputDlg::ReturnImagingPage(int queueIndex, int failed, const std::string& note)
{
    std::lock_guard guard(m_pageIdLock);
    if (queueIndex != QUEUE_ACTIVE && queueIndex != QUEUE_COMPLETED && queueIndex != QUEUE_HELD &&
        queueIndex != QUEUE_ARCHIVE)
        return 0;
    Page* page = m_queue[QUEUE_IMAGING].RemoveAt(0);
    if (!page)
        return 0;
    PublishQueueState(QUEUE_IMAGING);
    // Filed as an error in Completed; back on top of Active with the note saying why (what
    // Page Info shows of a page the alarm sent back).
    const bool failedHere = failed && queueIndex == QUEUE_COMPLETED;
    const bool noted = failed && (queueIndex == QUEUE_COMPLETED || queueIndex == QUEUE_ACTIVE);
    // Read before the cancelled record replaces the imaged one.
    if (failed)
        KeepEarnedFilmFacts(*page);
    if (failedHere) {
        // Killed while it is filed, the page is still first in Active: its record has the
        // next start file it, never image what the operator cancelled.
        ImagingRecord record;
        record.cancelled = true;
        record.id = page->GetId();
        record.copiesDone = page->GetImage().GetCtCopies();
        record.fileName = page->GetFileName();
        if (!WriteImagingRecord(m_queue[QUEUE_ACTIVE].GetFolder(), record))
            p::debug_printf("COutputDlg: the record of cancelled page %u could not be written\n", page->GetId());
    }
    // Returned without a failure, its film (a copy of it) is whole and its record says so.
    FileImagingPage(page, queueIndex, queueIndex == QUEUE_ACTIVE ? 0 : -1, failedHere ? PAGE_STATUS_ERROR : -1,
                    noted ? note.c_str() : nullptr, failed == 0);
    if (CStatAgentJob* job = m_statusJobs[0].load())
        job->End(failed ? 1 : 0, wide(note));
    return 1;
}

void COutputDlg::CountImagingCopy()
{
    std::lock_guard guard(m_pageIdLock);
    Page* page = m_queue[QUEUE_IMAGING].RemoveAt(0);
    if (!page)
        return;
    page->CountCopy();
    // A copy on film, its client not told the page was stored: a start that holds the page
    // says so, whatever is listed when it is killed.
    if (page->GetImage().GetCtCopies() < page->GetImage().GetNoCopies())
        NoteUntoldCopyFilmed(m_strBufferDirectory, p::read_page_identity(page->GetPath()));
    if (!m_bRopMode) {
        p::IUnknown* token = page->GetActivityToken();
        RopSetStatus(token, page->GetJobID(), 107, std::string());
        if (token)
            token->Release();
    }
    if (InsertUnique(QUEUE_IMAGING, 0, page, -1, nullptr) < 0) {
        // The page's file is where it was; a reload finds it in the Active folder.
        p::debug_printf("COutputDlg::CountImagingCopy: page %u could not go back\n", page->GetId());
        SaveActiveList(page);
        RemoveImagingRecord(m_queue[QUEUE_ACTIVE].GetFolder());
        delete page;
        return;
    }
    SaveActiveList(page);
    p::debug_step("copy counted", page->GetPath());
    // The mark is the next copy's before the record says the list counts this one: a start
    // that reads "counted" reads the next copy's film facts beside it, never this one's, and
    // one killed before reads the imaged record, which ends this copy's.
    if (page->GetImage().GetCtCopies() < page->GetImage().GetNoCopies()) {
        m_queue[QUEUE_IMAGING].Lock();
        StartNextCopyFacts(*page);
        m_queue[QUEUE_IMAGING].NoteShownChange();
        m_queue[QUEUE_IMAGING].Unlock();
        p::debug_step("next copy marked", page->GetPath());
    }
    WriteImagingRecordOf(*page, nullptr, true);
}

int COutputDlg::FinishPage(uint32_t pageId)
{
    std::lock_guard guard(m_pageIdLock);
    int queue = QUEUE_IMAGING;
    int index = -1;
    Page* page = m_queue[QUEUE_IMAGING].RemoveById(pageId, &index);
    if (!page)
        page = TakePage(pageId, &queue, &index, false);
    if (!page)
        return FINISH_PAGE_SHELL_DECIDES;
    const int disposition = ReadRopJobPropertyMap(page);
    if (disposition == FINISH_PAGE_DELETED) {
        if (DeletePage(page, true, false))
            return FINISH_PAGE_DELETED;
    }
    if (!AddPageToQueue(queue, page, index, true))
        return FINISH_PAGE_DELETED;
    return disposition;
}

int COutputDlg::IsNewJob(uint32_t pageId, uint32_t jobNumber, const std::string& jobId)
{
    Page page;
    return FindPage(pageId, page) ? StartsAnotherJob(page, jobNumber, jobId) : 0;
}

int COutputDlg::IsLastPageOfJob(uint32_t pageId)
{
    Page page;
    if (!FindPage(pageId, page))
        return 1;
    std::unique_ptr<Page> next(m_queue[QUEUE_ACTIVE].ClonePageAt(0));
    return EndsItsJob(page, next.get(), OutputInRipMode());
}

int COutputDlg::GetSetupCopies(const std::string& device, const std::string& setup, int& copies)
{
    CShellConfigDB* database = nullptr;
    if (!m_pConfigDB || p::failed(m_pConfigDB->Lock(&database, false, 5000)) || !database)
        return 0;
    int found = 0;
    if (harness::CAImagerConfig* config = database->FindDevice(device.c_str()))
        if (harness::CAImagerSetup* pset = config->LookupSetup(setup.c_str(), 1)) {
            copies = pset->page.GetNoCopies();
            found = 1;
        }
    m_pConfigDB->Unlock(database, false);
    return found;
}

void COutputDlg::SetStatusJob(CStatAgentJob* job)
{
    if (job)
        job->AddRef();
    if (CStatAgentJob* old = m_statusJobs[0].exchange(job))
        old->Release();
}

void COutputDlg::ReleaseStatusEvents()
{
    for (std::atomic<CStatAgentJob*>& record : m_statusJobs)
        if (CStatAgentJob* job = record.exchange(nullptr))
            job->Release();
}

}  // namespace vq::shell
