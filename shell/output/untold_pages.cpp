#include "shell/output/untold_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "platform/debug_output.h"
#include "shell/base/untold_note.h"
#include "shell/output/page_id.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

bool NotBefore(const std::timespec& a, const std::timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Whether `file` is the page file `noted` as the page store named it, or that file moved
// (which gives it an id suffix) or turned (its stem with an id suffix); the id the suffix
// carries in *id, 0 when there is none.
bool IsFileOf(const std::string& file, const std::string& noted, uint32_t* id)
{
    *id = 0;
    if (file == noted)
        return true;
    const size_t dot = noted.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? noted : noted.substr(0, dot);
    for (const std::string& head : {noted + "~", stem + "~"})
        if (file.starts_with(head)) {
            const char* digits = file.data() + head.size();
            std::from_chars(digits, digits + std::min<size_t>(8, file.size() - head.size()), *id, 16);
            return true;
        }
    return false;
}

// The note that names the page of that name and file, when one does. A note of this
// version is tied to one page: by the ids it was given, else (not yet given, or given but not
// yet moved) by its file's node; a later page staged under the same name is not it. `pageId`
// is the queued page's, 0 for a file not queued, whose name carries it.
const UntoldNote* NoteOf(const std::string& name, const std::string& path, uint32_t pageId,
                         const std::vector<UntoldNote>& notes)
{
    struct stat info {};
    if (name.empty() || ::stat(path.c_str(), &info) != 0)
        return nullptr;
    const std::string file = fs::path(path).filename().string();
    const FileNode node{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    for (const UntoldNote& note : notes) {
        if (note.page != name)
            continue;
        if (note.files.empty()) {
            if (NotBefore(info.st_mtim, note.written))
                return &note;
            continue;
        }
        uint32_t carried = 0;
        if (std::ranges::none_of(note.files, [&](const std::string& noted) { return IsFileOf(file, noted, &carried); }))
            continue;
        const uint32_t id = pageId ? pageId : carried;
        if (!note.ids.empty() ? note.HasId(id) || (id == 0 && note.node == node)
                              : !note.node.Known() || note.node == node)
            return &note;
    }
    return nullptr;
}

std::string HeldLine(const Page& page, UntoldMark why)
{
    // Killed as the line was written to the client, the shell cannot know whether it was read.
    const char* text = why == UntoldMark::kMayNotHaveRead
                           ? ": stored before the restart; its client may not have read that it was, as the restart "
                             "came while it was told; put into the Held queue ("
                           : ": stored before the restart, but its client was not told; put into the Held queue (";
    // The file as the Held queue will list it, whatever queue or folder it comes from.
    return page.GetName() + text + page.AddIdSuffix(page.GetFileName(), page.GetId()) + ")\r\n";
}

std::string FilmedLine(const Page& page)
{
    return page.GetName() + ": filmed before the restart, but its client may not know it was stored; a job sent "
                            "again will be filmed again (" + page.GetFileName() + ")\r\n";
}

std::string RefusedLine(const Page& page, const std::string& reason)
{
    return page.GetName() + ": the Held queue refused it (" + reason + "); kept from film, unqueued as " +
           page.GetPath() + ", for a later start to hold\r\n";
}

}  // namespace

int HoldUntoldPages(const std::string& bufferFolder, const std::string& rotateFolder, CPageQueueList& active,
                    CPageQueueList& completed, const UntoldPagesHost& host)
{
    const std::vector<UntoldNote> notes = ReadUntoldNotes(bufferFolder);
    if (notes.empty())
        return 0;
    const std::string activeFolder = active.GetFolder();
    int held = 0;
    bool activeChanged = false;
    // The notes of pages the Held queue refused: they stay for the next start.
    std::set<std::string> kept;
    // The notes whose pages were found waiting.
    std::set<std::string> found;
    // A held page's line is out before the page moves, so a kill after the move leaves it
    // read; a refused page has its own line only, saying where it waits.
    auto hold = [&](std::unique_ptr<Page> page, const UntoldNote& note, bool inActive) {
        found.insert(note.path);
        const UntoldMark why = note.telling ? UntoldMark::kMayNotHaveRead : UntoldMark::kNotTold;
        std::string reason = host.fileHeld(page.get(), why, HeldLine(*page, why));
        if (reason.empty()) {
            platform::debug_step("untold page held", page->GetPath());
            page.release();
            ++held;
            return;
        }
        kept.insert(note.path);
        // Unlisted in Active, nothing images it; the next start finds it there, by the id its
        // file takes as it moves: the note learns it first, as a copy to another file system
        // leaves the page no node to be known by.
        if (!inActive && !activeFolder.empty()) {
            if (!note.HasId(page->GetId()) && !AddUntoldNoteId(note.path, page->GetId()))
                reason += "; its note could not take its id";
            if (!page->MoveTo(activeFolder))
                reason += "; " + page->GetErrorText() + ", left where it was";
        }
        host.log(RefusedLine(*page, reason));
    };

    std::vector<std::pair<std::unique_ptr<Page>, const UntoldNote*>> fromActive;
    active.Lock();
    for (int i = active.GetCount() - 1; i >= 0; --i)
        if (const Page* page = active.GetItem(i); page)
            if (const UntoldNote* note = NoteOf(page->GetName(), page->GetPath(), page->GetId(), notes))
                fromActive.emplace_back(active.RemoveAt(i), note);
    active.Unlock();
    activeChanged = !fromActive.empty();
    for (auto it = fromActive.rbegin(); it != fromActive.rend(); ++it)
        hold(std::move(it->first), *it->second, true);
    if (activeChanged)
        host.activeChanged();

    // Files not yet queued: in Rotate on their way, or where the page store put them. Each
    // name is read from its file's header; only a file a note names becomes a page.
    for (const std::string& folder : {rotateFolder, bufferFolder}) {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with('.') && it->is_regular_file(ec))
                names.push_back(name);
        }
        for (const std::string& name : names) {
            const Page header(name, folder, PAGE_STATUS_NEW, 0, "", "", 0, -1, nullptr, "");
            const UntoldNote* note = NoteOf(header.GetName(), header.GetPath(), 0, notes);
            if (!note)
                continue;
            if (std::unique_ptr<Page> page(host.createPage(name, folder)); page)
                hold(std::move(page), *note, false);
        }
    }
    // A page filmed while its client was never told (one that does not read its answer) is
    // past holding; its note would go unsaid, and the job sent again would be filmed again.
    std::vector<UntoldNote> rest;
    std::ranges::copy_if(notes, std::back_inserter(rest),
                         [&](const UntoldNote& note) { return !found.contains(note.path); });
    std::vector<std::string> filmed;
    completed.Lock();
    for (int i = 0; i < completed.GetCount() && !rest.empty(); ++i)
        if (const Page* page = completed.GetItem(i); page)
            if (const UntoldNote* note = NoteOf(page->GetName(), page->GetPath(), page->GetId(), rest)) {
                filmed.push_back(FilmedLine(*page));
                rest.erase(rest.begin() + (note - rest.data()));
            }
    completed.Unlock();
    for (const std::string& line : filmed)
        host.log(line);
    for (const UntoldNote& note : notes)
        if (!kept.contains(note.path))
            ::unlink(note.path.c_str());
    return held;
}

void FollowUntoldPage(const std::string& bufferFolder, const Page& page, uint32_t newId)
{
    if (!bufferFolder.empty() && page.HasFolder())
        NoteUntoldPageRenumber(bufferFolder, page.GetName(), page.GetId(), newId,
                               NameForId(page.GetFileName(), page.GetId(), newId));
}

}  // namespace vq::shell
