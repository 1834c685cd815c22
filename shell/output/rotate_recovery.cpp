#include "shell/output/rotate_recovery.h"

#include <strings.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "platform/staged_file.h"
#include "shell/output/queue_list_file.h"

namespace vq::shell {

namespace fs = std::filesystem;

namespace {

std::string Normal(const std::string& path)
{
    return fs::path(path).lexically_normal().string();
}

void ClaimPage(const Page& page, std::set<std::string>& claimed)
{
    claimed.insert(Normal(page.GetPath()));
    for (int i = 0; i < page.SubPageCount(); ++i) {
        Page component;
        page.GetSubPage(&component, i);
        claimed.insert(Normal(component.GetPath()));
    }
}

}  // namespace

int RecoverRotateFolder(const std::string& rotateFolder, const std::array<CPageQueueList*, 5>& queues,
                        const RotateRecoveryHost& host)
{
    std::set<std::string> claimed;
    for (CPageQueueList* queue : queues) {
        if (!queue)
            continue;
        queue->Lock();
        for (int i = 0; i < queue->GetCount(); ++i)
            if (const Page* page = queue->GetItem(i))
                ClaimPage(*page, claimed);
        queue->Unlock();
    }

    // Judged by path: a queued page's file of the same name in another folder is another
    // page's (ids handed out again once the id counter was lost).
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(rotateFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Rotate's list of what its pages were given, and a save of it a kill cut short.
        if (::strncasecmp(name.c_str(), QUEUE_LIST_FILE_NAME, std::strlen(QUEUE_LIST_FILE_NAME)) == 0)
            continue;
        if (it->is_regular_file(ec) && !claimed.contains(Normal(it->path().string())))
            names.push_back(name);
    }

    // Recipes first, so that their components are known before the loose files are judged.
    std::vector<std::unique_ptr<Page>> recipes;
    std::vector<std::unique_ptr<Page>> loose;
    std::vector<std::string> hidden;
    for (const std::string& name : names) {
        if (name.starts_with('.')) {
            hidden.push_back(name);
            continue;
        }
        std::unique_ptr<Page> page(host.createPage(name, rotateFolder));
        if (!page) {
            host.log("Rotate: " + name + " is no readable page; left in " + rotateFolder + "\r\n");
            continue;
        }
        if (page->GetFileType() == PAGE_TYPE_RECIPE) {
            ClaimPage(*page, claimed);
            recipes.push_back(std::move(page));
        } else {
            loose.push_back(std::move(page));
        }
    }
    // No page goes into Rotate under a hidden name: one no recipe names is a component
    // copied for a recipe that was never written, or a copy cut short. A file under a
    // staging name is a turned page whose writing was cut short: its page is still there
    // whole, and goes its way again.
    for (const std::string& name : hidden) {
        const fs::path path = fs::path(rotateFolder) / name;
        if (claimed.contains(Normal(path.string())))
            continue;
        if (fs::remove(path, ec) && !platform::is_staging_name(name))
            host.log("Rotate: " + name + " is a copy no page names; removed\r\n");
    }
    int filed = 0;
    auto file = [&](std::unique_ptr<Page> page) {
        const std::string name = page->GetFileName();
        if (host.fileHeld(page.get())) {
            page.release();
            ++filed;
            host.log("Rotate: " + name + " was not queued when the shell stopped; put into the Held queue\r\n");
        }
    };
    for (auto& recipe : recipes)
        file(std::move(recipe));
    for (auto& page : loose) {
        if (claimed.contains(Normal(page->GetPath())))
            continue;
        const std::string name = page->GetFileName();
        if (host.requeue && host.requeue(page.get())) {
            page.release();
            ++filed;
            host.log("Rotate: " + name + " was not queued when the shell stopped; queued again\r\n");
            continue;
        }
        file(std::move(page));
    }
    return filed;
}

}  // namespace vq::shell
