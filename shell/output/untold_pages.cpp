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
#include <unordered_map>
#include <vector>

#include "platform/debug_output.h"
#include "platform/page_identity.h"
#include "shell/base/page_book.h"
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

// The untold row that names the page of that name and file, when one does. A page whose file
// carries an identity is the row's of that identity alone. Else a row is tied to one page:
// by the ids it was given, else (not yet given, or given but not yet moved) by its file's
// node; a later page staged under the same name is not it. `pageId` is the queued page's, 0
// for a file not queued, whose name carries it.
// `carried` holds the identities of files read already, by path.
const UntoldPage* NoteOf(const std::string& name, const std::string& path, uint32_t pageId,
                         const std::vector<UntoldPage>& notes,
                         const std::unordered_map<std::string, std::string>& carried)
{
    const auto known = carried.find(path);
    if (const std::string identity = known != carried.end() ? known->second : platform::read_page_identity(path);
        !identity.empty()) {
        const auto note = std::ranges::find(notes, identity, &UntoldPage::identity);
        return note == notes.end() ? nullptr : &*note;
    }
    struct stat info {};
    if (name.empty() || ::stat(path.c_str(), &info) != 0)
        return nullptr;
    const std::string file = fs::path(path).filename().string();
    const FileNode node{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    for (const UntoldPage& note : notes) {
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

std::string HeldLine(const Page& page, UntoldMark why, bool copyFilmed)
{
    // Killed as the line was written to the client, the shell cannot know whether it was read.
    const char* text = why == UntoldMark::kMayNotHaveRead
                           ? ": stored before the restart; its client may not have read that it was, as the restart "
                             "came while it was told; "
                           : ": stored before the restart, but its client was not told; ";
    // A job sent again is filmed whole again: the operator weighs the copy on film against it.
    const char* copy = copyFilmed ? "one of its copies is on film; " : "";
    // The file as the Held queue will list it, whatever queue or folder it comes from.
    return page.GetName() + text + copy + "put into the Held queue (" +
           page.AddIdSuffix(page.GetFileName(), page.GetId()) + ")\r\n";
}

std::string FilmedLine(const std::string& name, const std::string& file)
{
    return name + ": filmed before the restart, but its client may not know it was stored; a job sent again will "
                  "be filmed again (" + file + ")\r\n";
}

std::string HeldAlreadyLine(const Page& page, UntoldMark why)
{
    const char* text = why == UntoldMark::kMayNotHaveRead
                           ? ": stored before the restart; its client may not have read that it was, as the restart "
                             "came while it was told; it is in the Held queue ("
                           : ": stored before the restart, but its client was not told; it is in the Held queue (";
    return page.GetName() + text + page.GetFileName() + ")\r\n";
}

std::string UnreadLine(const std::string& path, const std::string& reason)
{
    return path + ": a note of a page whose client may not have been told it was stored cannot be read (" +
           reason + "); kept\r\n";
}

// The files of `folder` that are no hidden ones.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with('.') && it->is_regular_file(ec))
            names.push_back(name);
    }
    return names;
}

std::string RefusedLine(const Page& page, const std::string& reason)
{
    return page.GetName() + ": the Held queue refused it (" + reason + "); kept from film, unqueued as " +
           page.GetPath() + ", for a later start to hold\r\n";
}

}  // namespace

int HoldUntoldPages(const std::string& bufferFolder, const UntoldPlaces& places, const UntoldPagesHost& host)
{
    const std::shared_ptr<PageBook> book = bufferFolder.empty() ? nullptr : PageBook::Open(bufferFolder);
    // An earlier build's note the book could not read in stays, and may name a page yet.
    for (const UntoldNote& note : ReadUntoldNotes(bufferFolder))
        if (!note.unread.empty())
            host.log(UnreadLine(note.path, note.unread));
    std::vector<UntoldPage> notes = book ? book->UntoldPages() : std::vector<UntoldPage>{};
    if (notes.empty())
        return 0;
    // Before any page moves, and its row with it: a hand copy is told from its page, and a
    // damaged identity mended, while the rows name the files where they were left.
    std::vector<std::string> paths;
    for (CPageQueueList* queue : {&places.active, &places.save, &places.held}) {
        queue->Lock();
        for (int i = 0; i < queue->GetCount(); ++i)
            if (const Page* page = queue->GetItem(i); page)
                paths.push_back(page->GetPath());
        queue->Unlock();
    }
    for (const std::string& folder : {places.rotateFolder, places.errorFolder, bufferFolder})
        if (!folder.empty())
            for (const std::string& name : FilesIn(folder))
                paths.push_back((fs::path(folder) / name).string());
    std::vector<std::string> identities;
    for (const std::string& line : book->SettleIdentities(paths, &identities))
        if (!line.empty())
            host.log(line);
    std::unordered_map<std::string, std::string> carried;
    for (size_t i = 0; i < paths.size(); ++i)
        carried.emplace(paths[i], identities[i]);
    std::vector<std::string> keys;
    std::ranges::transform(notes, std::back_inserter(keys), &UntoldPage::key);
    const std::string activeFolder = places.active.GetFolder();
    int held = 0;
    // The rows that stay untold for the next start: those of pages the Held queue refused.
    std::set<std::string> kept;
    // A page filmed while its client was never told (one that does not read its answer) is
    // past holding, wherever it went since: its row names it, as the job sent again would be
    // filmed again.
    std::vector<std::string> filmed;
    for (const UntoldPage& note : notes)
        if (note.filmed)
            filmed.push_back(FilmedLine(note.page, note.lastFile.empty() ? note.page : note.lastFile));
    std::erase_if(notes, [](const UntoldPage& note) { return note.filmed; });

    // The rows whose pages were found.
    std::set<std::string> found;
    // A held page's line is out before the page moves, so a kill after the move leaves it
    // read; a refused page has its own line only, saying where it waits.
    auto hold = [&](std::unique_ptr<Page> page, const UntoldPage& note, bool inActive) {
        found.insert(note.key);
        const UntoldMark why = note.telling ? UntoldMark::kMayNotHaveRead : UntoldMark::kNotTold;
        std::string reason = host.fileHeld(page.get(), why, HeldLine(*page, why, note.copyFilmed));
        if (reason.empty()) {
            platform::debug_step("untold page held", page->GetPath());
            page.release();
            ++held;
            return;
        }
        kept.insert(note.key);
        // Unlisted in Active, nothing images it; the next start finds it there, by the id its
        // file takes as it moves: the row learns it first, as a copy to another file system
        // leaves the page no node to be known by.
        if (!inActive && !activeFolder.empty()) {
            const uint32_t id = page->GetId();
            if (!note.HasId(id) && !book->ChangeUntold([&](UntoldPage& row) {
                    if (row.key != note.key)
                        return false;
                    row.ids.push_back(id);
                    return true;
                }))
                reason += "; its note could not take its id";
            if (!page->MoveTo(activeFolder))
                reason += "; " + page->GetErrorText() + ", left where it was";
        }
        host.log(RefusedLine(*page, reason));
    };

    // Queued pages: waiting in Active, or put into Save by the operator, whence a release
    // would film them.
    for (CPageQueueList* queue : {&places.active, &places.save}) {
        std::vector<std::pair<std::unique_ptr<Page>, const UntoldPage*>> taken;
        queue->Lock();
        for (int i = queue->GetCount() - 1; i >= 0; --i)
            if (const Page* page = queue->GetItem(i); page)
                if (const UntoldPage* note = NoteOf(page->GetName(), page->GetPath(), page->GetId(), notes, carried))
                    taken.emplace_back(queue->RemoveAt(i), note);
        queue->Unlock();
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            hold(std::move(it->first), *it->second, queue == &places.active);
        if (!taken.empty())
            host.queueChanged(*queue);
    }
    // In Held already: moved there by the operator, or by a start killed before the row was
    // told, whose words stand: a client that may have read its line is never said untold.
    std::vector<std::string> heldAlready;
    places.held.Lock();
    for (int i = 0; i < places.held.GetCount(); ++i)
        if (Page* page = places.held.GetItem(i); page)
            if (const UntoldPage* note = NoteOf(page->GetName(), page->GetPath(), page->GetId(), notes, carried);
                note && found.insert(note->key).second) {
                const UntoldMark why = note->telling || page->GetMarks().untold == UntoldMark::kMayNotHaveRead
                                           ? UntoldMark::kMayNotHaveRead
                                           : UntoldMark::kNotTold;
                if (host.markHeld && !host.markHeld(*page, why))
                    kept.insert(note->key);
                places.held.NoteShownChange();
                heldAlready.push_back(HeldAlreadyLine(*page, why));
            }
    places.held.Unlock();
    for (const std::string& line : heldAlready)
        host.log(line);

    // Files not queued: in Rotate on their way, in the Error folder that kept them when a
    // queue refused them, or where the page store put them. Each name is read from its
    // file's header; only a file a note names becomes a page.
    for (const std::string& folder : {places.rotateFolder, places.errorFolder, bufferFolder}) {
        if (folder.empty())
            continue;
        for (const std::string& name : FilesIn(folder)) {
            // Any id: only its name is read, and no id is drawn for it.
            const Page header(name, folder, PAGE_STATUS_NEW, 1, "", "", 0, -1, nullptr, "");
            const UntoldPage* note = NoteOf(header.GetName(), header.GetPath(), 0, notes, carried);
            if (!note || found.contains(note->key))
                continue;
            if (std::unique_ptr<Page> page(host.createPage(name, folder)); page)
                hold(std::move(page), *note, false);
        }
    }
    std::vector<UntoldPage> rest;
    std::ranges::copy_if(notes, std::back_inserter(rest),
                         [&](const UntoldPage& note) { return !found.contains(note.key); });
    places.completed.Lock();
    for (int i = 0; i < places.completed.GetCount() && !rest.empty(); ++i)
        if (const Page* page = places.completed.GetItem(i); page)
            if (const UntoldPage* note = NoteOf(page->GetName(), page->GetPath(), page->GetId(), rest, carried)) {
                filmed.push_back(FilmedLine(page->GetName(), page->GetFileName()));
                rest.erase(rest.begin() + (note - rest.data()));
            }
    places.completed.Unlock();
    for (const std::string& line : filmed)
        host.log(line);
    for (const std::string& key : keys)
        if (!kept.contains(key))
            book->Told(key);
    return held;
}

void FollowUntoldPage(const std::string& bufferFolder, const Page& page, uint32_t newId)
{
    if (!bufferFolder.empty() && page.HasFolder())
        NoteUntoldPageRenumber(bufferFolder, page.GetName(), page.GetId(), newId,
                               NameForId(page.GetFileName(), page.GetId(), newId));
}

}  // namespace vq::shell
