#include "shell/output/untold_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "shell/base/untold_note.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

bool NotBefore(const std::timespec& a, const std::timespec& b)
{
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// The note that names the page, when one does.
const UntoldNote* NoteOf(const Page& page, const std::vector<UntoldNote>& notes)
{
    struct stat info {};
    if (::stat(page.GetPath().c_str(), &info) != 0)
        return nullptr;
    const std::string name = page.GetName();
    for (const UntoldNote& note : notes)
        if (!note.page.empty() && note.page == name && NotBefore(info.st_mtim, note.written))
            return &note;
    return nullptr;
}

std::string HeldLine(const Page& page)
{
    return page.GetName() + ": stored before the restart, but its client was not told; put into the Held queue (" +
           page.GetFileName() + ")\r\n";
}

}  // namespace

int HoldUntoldPages(const std::string& bufferFolder, const std::string& rotateFolder, CPageQueueList& active,
                    const UntoldPagesHost& host)
{
    const std::vector<UntoldNote> notes = ReadUntoldNotes(bufferFolder);
    if (notes.empty())
        return 0;
    int held = 0;
    // On failure the page stays with the caller.
    auto hold = [&](std::unique_ptr<Page>& page) {
        if (!host.fileHeld(page.get()))
            return false;
        // Named as it now lies in Held, where the operator finds it.
        host.log(HeldLine(*page.release()));
        ++held;
        return true;
    };

    std::vector<std::unique_ptr<Page>> fromActive;
    active.Lock();
    for (int i = active.GetCount() - 1; i >= 0; --i)
        if (const Page* page = active.GetItem(i); page && NoteOf(*page, notes))
            fromActive.emplace_back(active.RemoveAt(i));
    active.Unlock();
    for (auto it = fromActive.rbegin(); it != fromActive.rend(); ++it)
        if (!hold(*it) && active.InsertPage(-1, it->get(), -1, nullptr) >= 0)
            it->release();  // left in Active: filmed, not lost
    if (!fromActive.empty())
        host.activeChanged();

    // Files not yet queued: in Rotate on their way, or where the page store put them.
    for (const std::string& folder : {rotateFolder, bufferFolder}) {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.starts_with('.') && it->is_regular_file(ec))
                names.push_back(name);
        }
        for (const std::string& name : names) {
            std::unique_ptr<Page> page(host.createPage(name, folder));
            if (page && NoteOf(*page, notes))
                hold(page);
        }
    }
    for (const UntoldNote& note : notes)
        ::unlink(note.path.c_str());
    return held;
}

}  // namespace vq::shell
