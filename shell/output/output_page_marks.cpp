// The output monitor's side of the page marks (page_marks.h): read for every listed page at
// a start, carried to a page whose file a kill moved without them, and said once per start
// of a page that may already be on film.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/debug_output.h"
#include "platform/format_message.h"
#include "shell/base/atomic_file.h"
#include "shell/base/bstr_string.h"
#include "shell/output/file_ops.h"
#include "shell/output/output_dlg.h"
#include "shell/output/output_intake.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_marks.h"
#include "shell/output/page_queue_list.h"

namespace vq::shell {

namespace p = vq::platform;
namespace fs = std::filesystem;

namespace {

// The page files of `folder` that have marks; marks whose page file is gone go to `lonely`,
// the leftovers of killed writes are removed.
std::set<std::string> MarkedFilesIn(const std::string& folder, std::vector<std::string>& lonely)
{
    std::set<std::string> marked;
    std::set<std::string> written;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsPageMarksFile(name.c_str()))
            continue;
        const std::string page = PageFileOfMarks(name);
        if (page.empty()) {
            written.insert(name.substr(0, name.find(std::string(MARKS_SUFFIX) + ".tmp.") + std::string(MARKS_SUFFIX).size()));
            continue;
        }
        std::error_code missing;
        if (fs::exists(fs::path(folder) / page, missing))
            marked.insert(page);
        else if (!missing)
            lonely.push_back((fs::path(folder) / page).string());
    }
    for (const std::string& name : written)
        remove_replacement_leftovers(folder, name);
    return marked;
}

// A folder as the marked files are kept by, with or without its last slash.
std::string MarksFolderKey(const std::string& folder)
{
    std::string key = folder;
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

}  // namespace

std::map<std::string, std::set<std::string>> COutputDlg::RejoinLonelyMarks()
{
    std::lock_guard guard(m_pageIdLock);
    // The Imaging queue shares the Active folder.
    const int queues[] = {QUEUE_ACTIVE, QUEUE_HELD, QUEUE_COMPLETED, QUEUE_ARCHIVE};
    // The marked page files of each folder.
    std::map<std::string, std::set<std::string>> marked;
    std::vector<std::string> lonely;
    for (int q : queues)
        if (const std::string folder = MarksFolderKey(m_queue[q].GetFolder()); !folder.empty() && !marked.count(folder))
            marked[folder] = MarkedFilesIn(folder, lonely);
    // Killed between the page's rename and its marks', or deleted before its marks went.
    for (const std::string& path : lonely) {
        const PageMarks marks = ReadPageMarks(path);
        std::unique_ptr<Page> page;
        for (int q : queues)
            if (!page && marks.id != 0)
                page.reset(m_queue[q].CloneById(marks.id));
        if (page && page->HasFolder() && !fs::exists(PageMarksPath(page->GetPath())) &&
            MovePageMarks(path, page->GetPath())) {
            marked[MarksFolderKey(fs::path(page->GetPath()).parent_path().string())].insert(page->GetFileName());
            continue;
        }
        RemovePageMarks(path);
    }
    return marked;
}

void COutputDlg::TakeUpPageMarks(const std::map<std::string, std::set<std::string>>& marked)
{
    std::lock_guard guard(m_pageIdLock);
    std::vector<std::string> lines;
    for (int q : {QUEUE_ACTIVE, QUEUE_HELD, QUEUE_COMPLETED, QUEUE_ARCHIVE}) {
        CPageQueueList& queue = m_queue[q];
        const auto files = marked.find(MarksFolderKey(queue.GetFolder()));
        if (files == marked.end() || files->second.empty())
            continue;
        queue.Lock();
        for (int i = 0, count = queue.GetCount(); i < count; ++i) {
            Page* page = queue.GetItem(i);
            if (!page || !files->second.count(page->GetFileName()))
                continue;
            page->SetMarks(ReadPageMarks(page->GetPath()));
            const FilmMark film = page->GetMarks().film;
            if (film != FilmMark::kNone)
                lines.push_back(p::format_message(
                    output_string(film == FilmMark::kFilmBegun ? IDS_FILM_BEGUN_LOG : IDS_MAY_BE_ON_FILM_LOG),
                    {page->GetName(), queue.GetPlainCaption()}));
        }
        queue.Unlock();
    }
    for (const std::string& line : lines)
        Log(line);
}

void COutputDlg::MarkFilmOf(CPageQueueList& queue, int index, FilmMark film)
{
    queue.Lock();
    if (Page* page = queue.GetItem(index); page && page->HasFolder()) {
        PageMarks marks = ReadPageMarks(page->GetPath());
        const FilmMark was = marks.film;
        marks.film = film == FilmMark::kNone ? film : std::max(marks.film, film);
        marks.id = page->GetId();
        std::string error;
        if (marks.film == was)
            page->SetMarks(marks);
        else if (WritePageMarks(page->GetPath(), marks, &error))
            page->SetMarks(marks);
        else
            p::debug_printf("COutputDlg: the marks of %s could not be written: %s\n", page->GetPath().c_str(),
                            error.c_str());
    }
    queue.Unlock();
}

void COutputDlg::TakeBackMark(const std::string& path, const PageMarks& before)
{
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
    PageMarks marks = ReadPageMarks(page->GetPath());
    marks.untold = why;
    marks.id = page->GetId();
    if (WritePageMarks(page->GetPath(), marks))
        page->SetMarks(marks);
    else
        p::debug_printf("COutputDlg: the reason %s is held could not be written\n", page->GetPath().c_str());
    sayWhy();
    if (m_pIntakeHost->FileHeld(page) != 1) {
        const std::string reason = page->GetErrorText();
        return reason.empty() ? "?" : reason;
    }
    // Its id taken by another queued page, it was given a new one: the marks follow it.
    if (page->GetId() != marks.id) {
        CPageQueueList& held = m_queue[QUEUE_HELD];
        held.Lock();
        marks.id = page->GetId();
        if (WritePageMarks(page->GetPath(), marks))
            page->SetMarks(marks);
        held.Unlock();
    }
    return {};
}

}  // namespace vq::shell
