// The output monitor's side of the page marks (page_marks.h): read for every listed page at
// a start, carried to a page whose file a kill moved without them, said once per start of a
// page that may already be on film, and a page on film that no folder would file filed.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "platform/page_identity.h"
#include "shell/base/atomic_file.h"
#include "shell/base/bstr_string.h"
#include "shell/output/file_ops.h"
#include "shell/output/imaging_record.h"
#include "shell/output/output_dlg.h"
#include "shell/output/output_intake.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_intake.h"
#include "shell/output/page_marks.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell {

namespace p = vq::platform;
namespace fs = std::filesystem;

namespace {

// A folder as the marked files are kept by, with or without its last slash.
std::string MarksFolderKey(const std::string& folder)
{
    std::string key = folder;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

constexpr int kMarkedQueues[] = {QUEUE_ACTIVE, QUEUE_HELD, QUEUE_COMPLETED, QUEUE_ARCHIVE};

// Whether the page file at `path` may be the page of `identity`: a file that carries none (a
// turned page's, or one of an earlier build) may.
bool IsPageOfIdentity(const std::string& path, const std::string& identity)
{
    const std::string own = p::read_page_identity(path);
    return own.empty() || own == identity;
}

}  // namespace

COutputDlg::MarksByFolder COutputDlg::RejoinLonelyMarks()
{
    std::lock_guard guard(m_pageIdLock);
    // The Imaging queue shares the Active folder.
    MarksByFolder own;
    std::vector<MarksFile> lonely;
    std::vector<std::string> folders;
    for (int q : kMarkedQueues)
        folders.push_back(m_queue[q].GetFolder());
    // A page held at a start is marked where it waits, outside the queues, before it moves.
    folders.push_back(m_strBufferDirectory);
    if (m_pIntake)
        folders.push_back(m_pIntake->GetSettings().rotateFolder);
    for (const std::string& queueFolder : folders) {
        const std::string folder = MarksFolderKey(queueFolder);
        if (folder.empty() || own.count(folder))
            continue;
        std::map<std::string, MarksFile>& files = own[folder];
        for (MarksFile& file : ReadMarksFilesIn(folder)) {
            std::error_code missing;
            if (fs::exists(fs::path(folder) / file.fileName, missing))
                files[file.fileName] = std::move(file);
            else if (!missing)
                lonely.push_back(std::move(file));
        }
    }
    // Beside no file: killed between a move's steps (across file systems too), or deleted
    // before its marks went. They go to their page, found by id wherever it is; only those
    // of no page go. A page that has its own was given them before its file moved.
    for (const MarksFile& file : lonely) {
        std::unique_ptr<Page> page;
        for (int q : kMarkedQueues)
            if (!page && file.marks.id != 0)
                page.reset(m_queue[q].CloneById(file.marks.id));
        // Ids are drawn again: a page of that id whose file carries another identity is a later
        // page, and the row's own page is gone.
        if (!page || !page->HasFolder() ||
            (!file.identity.empty() && !IsPageOfIdentity(page->GetPath(), file.identity))) {
            DropMarks(file);
            continue;
        }
        std::map<std::string, MarksFile>& files = own[MarksFolderKey(fs::path(page->GetPath()).parent_path().string())];
        if (files.count(page->GetFileName())) {
            DropMarks(file);
            continue;
        }
        PageMarks marks = file.marks;
        marks.id = page->GetId();
        std::string error;
        if (!WritePageMarks(page->GetPath(), marks, &error)) {
            // Kept where they are for the next start.
            p::debug_printf("COutputDlg: the marks %s stay: %s\n", file.path.c_str(), error.c_str());
            continue;
        }
        const std::string path = PageMarksPath(page->GetPath(), page->GetId());
        if (path != file.path)
            DropMarks(file);
        files[page->GetFileName()] = MarksFile{path, page->GetFileName(), marks, {}, {}};
    }
    return own;
}

void COutputDlg::TakeUpPageMarks(const MarksByFolder& marked)
{
    std::lock_guard guard(m_pageIdLock);
    for (int q : kMarkedQueues) {
        CPageQueueList& queue = m_queue[q];
        const auto files = marked.find(MarksFolderKey(queue.GetFolder()));
        if (files == marked.end() || files->second.empty())
            continue;
        queue.Lock();
        for (int i = 0, count = queue.GetCount(); i < count; ++i) {
            Page* page = queue.GetItem(i);
            const auto file = page ? files->second.find(page->GetFileName()) : files->second.end();
            if (file == files->second.end())
                continue;
            PageMarks marks = file->second.marks;
            marks.id = page->GetId();
            if (marks.Empty()) {
                DropMarks(file->second);
                continue;
            }
            // An earlier version's, or those of a page whose id is new this start: put
            // where the page's id names them.
            if (const std::string path = PageMarksPath(page->GetPath(), page->GetId()); path != file->second.path) {
                if (WritePageMarks(page->GetPath(), marks))
                    DropMarks(file->second);
            }
            page->SetMarks(marks);
            // The view shows them with the name.
            queue.NoteShownChange();
        }
        queue.Unlock();
    }
}

void COutputDlg::FileMarkedOnFilmPages()
{
    std::vector<std::pair<int, uint32_t>> onFilm;
    {
        std::lock_guard guard(m_pageIdLock);
        for (int q : kMarkedQueues) {
            CPageQueueList& queue = m_queue[q];
            queue.Lock();
            for (int i = 0, count = queue.GetCount(); i < count; ++i) {
                const Page* page = queue.GetItem(i);
                // One the operator saved stays there, mark and all, till the operator moves it;
                // one released into Active is filmed again.
                if (page && page->GetMarks().film == FilmMark::kOnFilm && q != QUEUE_ARCHIVE &&
                    !(q == QUEUE_ACTIVE && page->GetMarks().released))
                    onFilm.emplace_back(q, page->GetId());
            }
            queue.Unlock();
        }
    }
    for (const auto& [queue, id] : onFilm)
        FileOnFilmPage(queue, id);
    FileOnFilmPagesOfErrorFolder();
}

void COutputDlg::TellPageMarks()
{
    std::vector<std::string> lines;
    std::vector<std::pair<int, uint32_t>> said;
    {
        std::lock_guard guard(m_pageIdLock);
        for (int q : kMarkedQueues) {
            CPageQueueList& queue = m_queue[q];
            queue.Lock();
            for (int i = 0, count = queue.GetCount(); i < count; ++i) {
                const Page* page = queue.GetItem(i);
                const FilmMark film = page ? page->GetMarks().film : FilmMark::kNone;
                // Out of Active a page may wait for many starts: its facts are said once.
                const bool waits = q != QUEUE_ACTIVE && (film == FilmMark::kMayBeOnFilm || film == FilmMark::kFilmBegun);
                if (waits && page->GetMarks().said)
                    continue;
                if (waits)
                    said.emplace_back(q, page->GetId());
                // What cut its film short: the shell's end, or the shell itself giving it back.
                const bool cut = page && page->GetMarks().cut;
                if (film == FilmMark::kMayBeOnFilm)
                    lines.push_back(p::format_message(output_string(IDS_MAY_BE_ON_FILM_LOG),
                                                      {page->GetName(), queue.GetPlainCaption()}));
                else if (film == FilmMark::kFilmBegun)
                    lines.push_back(p::format_message(
                        output_string(q == QUEUE_ACTIVE ? (cut ? IDS_FILM_CUT_LOG : IDS_FILM_BEGUN_LOG)
                                                        : (cut ? IDS_FILM_CUT_HELD_LOG : IDS_FILM_BEGUN_HELD_LOG)),
                        {page->GetName(), queue.GetPlainCaption()}));
            }
            queue.Unlock();
        }
    }
    for (const std::string& line : lines)
        Log(line);
    for (const auto& [queue, id] : said)
        MarkSaid(queue, id);
}

void COutputDlg::MarkSaid(int queue, uint32_t id)
{
    std::lock_guard guard(m_pageIdLock);
    CPageQueueList& list = m_queue[queue];
    list.Lock();
    for (int i = 0, count = list.GetCount(); i < count; ++i) {
        Page* page = list.GetItem(i);
        if (!page || page->GetId() != id || !page->HasFolder())
            continue;
        PageMarks marks = page->GetMarks();
        marks.said = true;
        marks.id = id;
        // Unwritten, the next start says it again: more than needed, never less.
        if (WritePageMarks(page->GetPath(), marks))
            page->SetMarks(marks);
    }
    list.Unlock();
}

void COutputDlg::FileOnFilmPage(int queue, uint32_t id)
{
    std::lock_guard guard(m_pageIdLock);
    CPageQueueList& completed = m_queue[QUEUE_COMPLETED];
    if (queue == QUEUE_COMPLETED) {
        // Filed since, killed before its mark ended: nothing is left to say.
        completed.Lock();
        for (int i = 0, count = completed.GetCount(); i < count; ++i)
            if (Page* page = completed.GetItem(i); page && page->GetId() == id) {
                EndFilmFacts(*page, false);
                completed.NoteShownChange();
            }
        completed.Unlock();
        return;
    }
    int index = -1;
    Page* page = TakePageFromQueue(queue, id, &index, false);
    if (!page)
        return;
    // Out of Active, where the imaging road would take it; a held one stays where it was.
    if (!FileOnFilm(page, queue == QUEUE_HELD ? index : -1))
        delete page;
    SaveQueueList(queue);
}

bool COutputDlg::FileOnFilm(Page* page, int heldAt)
{
    const std::string name = page->GetName();
    // Its mark goes with it, and ends once it is listed there.
    if (InsertUnique(QUEUE_COMPLETED, -1, page, -1, nullptr) >= 0) {
        LogWritten(p::format_message(output_string(IDS_FILMED_BEFORE_RESTART_LOG), {name}));
        SaveQueueList(QUEUE_COMPLETED);
        OnPageFiled(QUEUE_COMPLETED);
        return true;
    }
    LogWritten(p::format_message(output_string(IDS_NOT_FILED_LOG),
                                 {name, m_queue[QUEUE_COMPLETED].GetPlainCaption(), page->GetErrorText()}));
    if (KeepInHeld(page, nullptr, nullptr, heldAt))
        return true;
    LogWritten(p::format_message(output_string(IDS_ON_FILM_UNLISTED_LOG), {name, page->GetPath()}));
    return false;
}

void COutputDlg::MarkFilmOf(CPageQueueList& queue, int index, FilmMark film)
{
    queue.Lock();
    if (Page* page = queue.GetItem(index); page && page->HasFolder()) {
        PageMarks marks = ReadPageMarks(page->GetPath(), page->GetId());
        if (marks.untold == UntoldMark::kNone)
            marks.untold = page->GetMarks().untold;
        const FilmMark was = std::max(marks.film, page->GetMarks().film);
        marks.film = std::max(was, film);
        if (marks.film != was) {
            marks.said = false;
            marks.cut = false;
        }
        marks.id = page->GetId();
        std::string error;
        if (WritePageMarks(page->GetPath(), marks, &error)) {
            if (marks != page->GetMarks())
                queue.NoteShownChange();
            page->SetMarks(marks);
        } else {
            p::debug_printf("COutputDlg: the marks of %s could not be written: %s\n", page->GetPath().c_str(),
                            error.c_str());
        }
    }
    queue.Unlock();
}

void COutputDlg::EndFilmFacts(Page& page, bool filmed)
{
    PageMarks marks = page.GetMarks();
    if (page.HasFolder()) {
        const PageMarks onDisk = ReadPageMarks(page.GetPath(), page.GetId());
        if (marks.untold == UntoldMark::kNone)
            marks.untold = onDisk.untold;
    }
    marks.film = FilmMark::kNone;
    marks.released = false;
    marks.said = false;
    marks.cut = false;
    marks.held = false;
    if (filmed)
        marks.untold = UntoldMark::kNone;
    marks.id = page.GetId();
    std::string error;
    // Unwritten, the fact stands on disk too: a start says a page may be on film, never less.
    if (page.HasFolder() && !WritePageMarks(page.GetPath(), marks, &error)) {
        p::debug_printf("COutputDlg: the film facts of %s stay: %s\n", page.GetPath().c_str(), error.c_str());
        return;
    }
    page.SetMarks(marks);
}

void COutputDlg::KeepEarnedFilmFacts(Page& page)
{
    PageMarks marks = page.GetMarks();
    if (page.HasFolder()) {
        // The film mark on disk grew to "film begun" once the recorder took a band, and says
        // "film held" once it held every line; the imaged record is there once it took the
        // whole page and its module ended it.
        const PageMarks onDisk = ReadPageMarks(page.GetPath(), page.GetId());
        const std::optional<ImagingRecord> record = ReadImagingRecord(m_queue[QUEUE_ACTIVE].GetFolder());
        const bool imaged = record && record->imaged && record->id == page.GetId();
        const bool whole = imaged || (onDisk.held && onDisk.film >= FilmMark::kFilmBegun);
        if ((onDisk.film == FilmMark::kFilmBegun || imaged) && marks.film < FilmMark::kFilmBegun) {
            marks.film = FilmMark::kFilmBegun;
            marks.said = false;
            marks.cut = true;
            page.SetFilmCut(whole ? FilmCut::kHeldWhole : FilmCut::kCut);
        } else if (whole && marks.film == FilmMark::kFilmBegun) {
            page.SetFilmCut(FilmCut::kHeldWhole);
        }
    }
    marks.held = false;
    TakeBackMark(page.GetPath(), page.GetId(), marks);
    page.SetMarks(marks);
}

void COutputDlg::StartNextCopyFacts(Page& page)
{
    PageMarks marks = page.GetMarks();
    if (page.HasFolder() && marks.untold == UntoldMark::kNone)
        marks.untold = ReadPageMarks(page.GetPath(), page.GetId()).untold;
    marks.id = page.GetId();
    // On disk, as at the page's start: the next copy is under way, its film not yet begun.
    PageMarks underWay = marks;
    underWay.film = FilmMark::kMayBeOnFilm;
    underWay.held = false;
    std::string error;
    if (page.HasFolder() && !WritePageMarks(page.GetPath(), underWay, &error)) {
        // Unwritten, the last copy's facts stand on disk: a start says more than is so, never less.
        p::debug_printf("COutputDlg: the next copy of %s starts unmarked: %s\n", page.GetPath().c_str(),
                        error.c_str());
        return;
    }
    marks.film = FilmMark::kNone;
    marks.released = false;
    marks.said = false;
    marks.cut = false;
    marks.held = false;
    page.SetMarks(marks);
    page.SetFilmCut(FilmCut::kNone);
}

void COutputDlg::FileOnFilmPagesOfErrorFolder()
{
    if (!m_pIntake || m_strBufferDirectory.empty())
        return;
    const std::string folder = MarksFolderKey(GetErrorFolder());
    for (const MarksFile& file : ReadMarksFilesIn(folder)) {
        if (file.marks.film != FilmMark::kOnFilm)
            continue;
        std::error_code missing;
        if (!fs::exists(fs::path(folder) / file.fileName, missing))
            continue;
        std::unique_ptr<Page> page(m_pIntake->CreatePage(file.fileName, folder + "/", false, PageRecord{}, nullptr));
        if (!page)
            continue;
        PageMarks marks = file.marks;
        marks.id = page->GetId();
        // Where the page's id names them, so that they move with it.
        if (PageMarksPath(page->GetPath(), page->GetId()) != file.path) {
            if (!WritePageMarks(page->GetPath(), marks))
                continue;
            DropMarks(file);
        }
        page->SetMarks(marks);
        std::lock_guard guard(m_pageIdLock);
        if (FileOnFilm(page.get(), -1))
            page.release();
    }
}

bool COutputDlg::SettleUnmarkedFilms(std::string* error)
{
    std::lock_guard guard(m_unmarkedFilmLock);
    const std::string active = m_queue[QUEUE_ACTIVE].GetFolder();
    while (!m_unmarkedFilms.empty()) {
        const auto& [path, marks] = m_unmarkedFilms.front();
        std::error_code missing;
        // A file gone since (removed by hand) is owed nothing.
        if (fs::exists(path, missing) || missing) {
            if (!WritePageMarks(path, marks, error))
                return false;
            // Its mark says it from now on: a record that named it would have a start that
            // takes the file for a new page count its copies against the setup's.
            const std::optional<ImagingRecord> record = ReadImagingRecord(active);
            if (record && record->id == marks.id && record->fileName == fs::path(path).filename().string())
                RemoveImagingRecord(active);
        }
        m_unmarkedFilms.erase(m_unmarkedFilms.begin());
    }
    return true;
}

void COutputDlg::TakeBackMark(const std::string& path, uint32_t id, PageMarks before)
{
    before.id = id;
    if (!path.empty() && !WritePageMarks(path, before))
        p::debug_printf("COutputDlg: the mark of %s could not be taken back\n", path.c_str());
}

std::string COutputDlg::HoldUntold(Page* page, UntoldMark why, const std::function<void()>& sayWhy)
{
    // Held is tried first: a page it refuses is said to be refused, never first held.
    if (const uint32_t refused = folder_takes_files(m_queue[QUEUE_HELD].GetFolder()))
        return GetSystemErrorText(refused);
    // Why it is held goes on the page before it moves and moves with it: at whatever step a
    // kill falls, Page Info and the queue view show the reason, at every later start too.
    PageMarks marks = ReadPageMarks(page->GetPath(), page->GetId());
    marks.untold = why;
    marks.id = page->GetId();
    if (WritePageMarks(page->GetPath(), marks)) {
        // A start killed as it held the page left the reason under the id that start drew
        // for a file outside the queues: this page's now.
        const std::string own = PageMarksPath(page->GetPath(), page->GetId());
        for (const MarksFile& file : ReadMarksFilesIn(fs::path(page->GetPath()).parent_path().string()))
            if (file.fileName == page->GetFileName() && file.path != own)
                DropMarks(file);
    } else {
        p::debug_printf("COutputDlg: the reason %s is held could not be written\n", page->GetPath().c_str());
    }
    // Told, the page carries the reason through a new id or folder (Page::MoveWithMarks).
    page->SetMarks(marks);
    sayWhy();
    if (m_pIntakeHost->FileHeld(page) != 1) {
        const std::string reason = page->GetErrorText();
        return reason.empty() ? "?" : reason;
    }
    return {};
}

bool COutputDlg::MarkUntold(Page& page, UntoldMark why)
{
    PageMarks marks = page.HasFolder() ? ReadPageMarks(page.GetPath(), page.GetId()) : PageMarks{};
    marks.film = std::max(marks.film, page.GetMarks().film);
    marks.released = marks.released || page.GetMarks().released;
    marks.said = marks.said || page.GetMarks().said;
    marks.cut = marks.cut || page.GetMarks().cut;
    marks.untold = why;
    marks.id = page.GetId();
    std::string error;
    if (!page.HasFolder() || !WritePageMarks(page.GetPath(), marks, &error)) {
        p::debug_printf("COutputDlg: the reason %s is held could not be written: %s\n", page.GetPath().c_str(),
                        error.c_str());
        return false;
    }
    page.SetMarks(marks);
    return true;
}

}  // namespace vq::shell
