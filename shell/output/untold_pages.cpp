#include "shell/output/untold_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "platform/debug_output.h"
#include "shell/base/untold_note.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

bool NotBefore(const std::timespec& a, const std::timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// The note that names the page of that name and file, when one does.
const UntoldNote* NoteOf(const std::string& name, const std::string& path, const std::vector<UntoldNote>& notes)
{
    struct stat info {};
    if (name.empty() || ::stat(path.c_str(), &info) != 0)
        return nullptr;
    for (const UntoldNote& note : notes)
        if (note.page == name && NotBefore(info.st_mtim, note.written))
            return &note;
    return nullptr;
}

std::string HeldLine(const Page& page, const UntoldNote& note)
{
    // Killed as the line was written to the client, the shell cannot know whether it was read.
    const char* why = note.telling
                          ? ": stored before the restart; its client may not have read that it was, as the restart "
                            "came while it was told; put into the Held queue ("
                          : ": stored before the restart, but its client was not told; put into the Held queue (";
    return page.GetName() + why + page.GetFileName() + ")\r\n";
}

std::string RefusedLine(const Page& page, const std::string& reason)
{
    return page.GetName() + ": the Held queue refused it (" + reason + "); kept from film, unqueued as " +
           page.GetPath() + ", for a later start to hold\r\n";
}

}  // namespace

int HoldUntoldPages(const std::string& bufferFolder, const std::string& rotateFolder, CPageQueueList& active,
                    const UntoldPagesHost& host)
{
    const std::vector<UntoldNote> notes = ReadUntoldNotes(bufferFolder);
    if (notes.empty())
        return 0;
    const std::string activeFolder = active.GetFolder();
    int held = 0;
    bool activeChanged = false;
    // The notes of pages the Held queue refused: they stay for the next start.
    std::set<std::string> kept;
    // The line goes first: a kill after the move leaves it read.
    auto hold = [&](std::unique_ptr<Page> page, const UntoldNote& note, bool inActive) {
        host.log(HeldLine(*page, note));
        if (host.fileHeld(page.get())) {
            platform::debug_step("untold page held", page->GetPath());
            page.release();
            ++held;
            return;
        }
        kept.insert(note.path);
        std::string reason = page->GetErrorText();
        if (reason.empty())
            reason = '?';  // a char: GCC 12 at -O3 warns falsely (-Wrestrict) on "?" (its bug 105329)
        // Unlisted in Active, nothing images it; the next start finds it there.
        if (!inActive && !activeFolder.empty() && !page->MoveTo(activeFolder))
            reason += "; " + page->GetErrorText() + ", left where it was";
        host.log(RefusedLine(*page, reason));
    };

    std::vector<std::pair<std::unique_ptr<Page>, const UntoldNote*>> fromActive;
    active.Lock();
    for (int i = active.GetCount() - 1; i >= 0; --i)
        if (const Page* page = active.GetItem(i); page)
            if (const UntoldNote* note = NoteOf(page->GetName(), page->GetPath(), notes))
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
            const UntoldNote* note = NoteOf(header.GetName(), header.GetPath(), notes);
            if (!note)
                continue;
            if (std::unique_ptr<Page> page(host.createPage(name, folder)); page)
                hold(std::move(page), *note, false);
        }
    }
    for (const UntoldNote& note : notes)
        if (!kept.contains(note.path))
            ::unlink(note.path.c_str());
    return held;
}

}  // namespace vq::shell
