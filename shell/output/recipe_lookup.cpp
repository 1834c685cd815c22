#include "shell/output/recipe_lookup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/sync.h"
#include "platform/system_error.h"
#include "shell/base/bstr_string.h"
#include "shell/output/page_id.h"
#include "shell/output/page_record.h"

namespace vq::shell {

namespace {

struct TakenPage {
    std::unique_ptr<Page> page;
    int index;
    const RecipeEntry* entry;
};

void ApplyEntry(Page& page, const RecipeEntry& entry)
{
    if (entry.jobNumber != 0)
        page.SetImageJobNumber(entry.jobNumber);
    if (!entry.device.empty())
        page.SetDevice(entry.device);
    if (!entry.setup.empty())
        page.SetSetup(entry.setup);
}

// Below normal for the copies; put back afterwards. Linux lets an unprivileged thread
// lower its priority but not raise it again, so a thread that could not get back stays
// as it is.
class LowerPriority {
public:
    LowerPriority()
    {
        const pid_t tid = ::gettid();
        errno = 0;
        saved_ = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (errno != 0)
            return;
        const int lowered = platform::nice_for_thread_priority(platform::THREAD_PRIORITY_BELOW_NORMAL);
        rlimit limit{};
        const bool canRestore = ::geteuid() == 0 ||
                                (::getrlimit(RLIMIT_NICE, &limit) == 0 &&
                                 (limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<int>(limit.rlim_cur) <= saved_));
        if (canRestore && lowered > saved_)
            active_ = platform::set_current_thread_priority(platform::THREAD_PRIORITY_BELOW_NORMAL);
    }
    ~LowerPriority()
    {
        if (active_)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), saved_);
    }
    LowerPriority(const LowerPriority&) = delete;
    LowerPriority& operator=(const LowerPriority&) = delete;

private:
    int saved_ = 0;
    bool active_ = false;
};

// Built by appending: GCC 12's -Wrestrict misreads std::string::replace here (its bug 105329).
std::string Put(const std::string& text, std::string_view marker, const std::string& value)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size() + value.size());
    out.append(text, 0, at).append(value).append(text, at + marker.size());
    return out;
}

std::string Fill(const std::string& text, const std::string& first, const std::string& second)
{
    return Put(Put(text, "%2", second), "%1", first);
}

uint32_t CopyProgress(uint64_t total, uint64_t done, void* context)
{
    auto* window = static_cast<RopProgressWindow*>(context);
    if (window && total > 0)
        window->SetPos(static_cast<int>(done * 100 / total));
    return 0;
}

}  // namespace

uint32_t CRecipeLookup::GetPages(const std::vector<RecipeEntry>& entries, int flags, void* context,
                                 RecipeComponents& components, const std::string& rotationFolder)
{
    auto* lookup = static_cast<CRecipeLookup*>(context);
    if (!lookup)
        return RECIPE_LOOKUP_NO_CONTEXT;
    if (flags & PAGE_FLAG_TO_ROTATION_FOLDER)
        return lookup->GetPagesFromFolder(entries, components, rotationFolder);
    return lookup->GetPagesFromHeld(entries, components);
}

uint32_t CRecipeLookup::GetPagesFromHeld(const std::vector<RecipeEntry>& entries, RecipeComponents& components)
{
    CPageQueueList& held = *m_services.held;
    std::vector<TakenPage> taken;
    uint32_t result = 0;
    held.Lock();
    for (const RecipeEntry& entry : entries) {
        bool found = false;
        for (int i = 0; i < held.GetCount() && !found; ++i) {
            const Page* page = held.GetItem(i);
            const std::string name = page->GetFileName();
            const int at = FindIdSuffix(name, page->GetId());
            if (at <= 0 || CompareNoCase(name.substr(0, static_cast<size_t>(at)), entry.fileName) != 0)
                continue;
            int index = -1;
            if (Page* removed = held.RemoveById(page->GetId(), &index)) {
                taken.push_back({std::unique_ptr<Page>(removed), index, &entry});
                found = true;
            }
        }
        if (!found) {
            platform::debug_output("GetPages: Error page " + entry.fileName + " not found in " + held.GetCaption() +
                                   "\n");
            std::string caption = held.GetCaption();
            std::erase(caption, '&');  // the accelerator's mark
            ReportRecipeLookupFailure(entry.fileName + " not found in " + caption);
            result = RECIPE_LOOKUP_NOT_HELD;
            break;
        }
    }
    if (result == 0) {
        for (TakenPage& item : taken) {
            ApplyEntry(*item.page, *item.entry);
            components.push_back(std::move(item.page));
        }
    } else {
        // Back where they were: the latest taken first, so every former index holds again.
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            if (held.InsertPage(it->index, it->page.get(), held.GetPageStatus()) >= 0)
                it->page.release();
        }
    }
    held.Unlock();
    // Its list names them no more: a start would find their files gone into Rotate.
    if (result == 0 && !taken.empty() && m_services.heldTaken)
        m_services.heldTaken();
    return result;
}

uint32_t CRecipeLookup::GetPagesFromFolder(const std::vector<RecipeEntry>& entries, RecipeComponents& components,
                                           const std::string& rotationFolder)
{
    LowerPriority lower;
    std::vector<std::unique_ptr<Page>> pages;
    std::vector<std::string> added;
    uint32_t result = 0;
    for (const RecipeEntry& entry : entries) {
        if (entry.fileName.empty() || !m_services.multi) {
            result = RECIPE_LOOKUP_NOT_HELD;
            break;
        }
        std::string folder = entry.folder;
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        // A recipe dropped into an input folder names the files: only those of the page
        // buffer and the monitored folders may become its pages.
        if (!IsRecipeComponentAllowed(folder + entry.fileName)) {
            platform::debug_output("GetPages: " + folder + entry.fileName + " is outside the monitored folders\n");
            ReportRecipeLookupFailure(folder + entry.fileName + " is outside the monitored folders");
            result = RECIPE_LOOKUP_ACCESS_DENIED;
            break;
        }
        uint32_t error = 0;
        std::string line;
        std::unique_ptr<Page> page(
            m_services.multi->Dispatch(folder, entry.fileName, MULTI_PSET_IGNORE, &error, &line));
        if (!page) {
            result = error ? error : RECIPE_LOOKUP_NOT_HELD;
            std::string text;
            if (result == platform::ERROR_FILE_NOT_FOUND || result == platform::ERROR_PATH_NOT_FOUND) {
                text = entry.fileName + " not found in " + folder;
                // Its monitor takes every file of a watched folder as a page of its own.
                if (m_services.watched && m_services.watched(folder))
                    text += ", a watched folder: its files are filmed as pages of their own";
            } else {
                text = entry.fileName + " not taken from " + folder + ": " + GetSystemErrorText(result);
            }
            ReportRecipeLookupFailure(std::move(text));
            break;
        }
        pages.push_back(std::move(page));
        added.push_back(std::move(line));
    }
    if (result != 0)
        return result;

    const std::string destination = rotationFolder.empty() ? "./" : rotationFolder;
    std::atomic<int> cancel{0};
    for (size_t i = 0; i < pages.size(); ++i) {
        Page& page = *pages[i];
        ApplyEntry(page, entries[i]);
        std::unique_ptr<RopProgressWindow> window;
        if (m_services.openProgress)
            window = m_services.openProgress(Fill("Copying\r\nFrom:\t%1\r\nTo:\t%2", page.GetPath(), destination),
                                             "Copying");
        // Hidden until a recipe names it: cut short before the recipe is written, it is no
        // page to film on its own.
        const uint32_t copied = page.CopyHiddenTo(destination, cancel, CopyProgress, window.get());
        window.reset();
        if (copied != 0) {
            ReportRecipeLookupFailure(page.GetPath() + " not copied into " + destination + ": " +
                                      GetSystemErrorText(copied));
            for (size_t j = 0; j < i; ++j)
                pages[j]->DeleteFile();
            return copied;
        }
        platform::debug_step("recipe component copied", page.GetPath());
    }
    // Said once the recipe is taken: not at each try while it waits for the rest, nor when
    // its file is then refused.
    std::erase(added, std::string());
    ReportRecipeComponentLines(std::move(added));
    for (auto& page : pages)
        components.push_back(std::move(page));
    return 0;
}

}  // namespace vq::shell
