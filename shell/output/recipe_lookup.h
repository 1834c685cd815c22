// Finding the component pages of a recipe that names its files without page ids: either
// the pages of the job waiting in the Held queue (their files carry "~" and the page id
// after the name they arrived with), or, for a recipe that asks for it, copies of files
// in input folders that are monitored folders of this shell (only files inside the folders
// SetRecipeComponentFolders names are taken).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/output/multi_pset.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/recipe_page.h"
#include "shell/remote/rop_job_host.h"

namespace vq::shell {

// Results besides 0 and the failing step's own code.
inline constexpr uint32_t RECIPE_LOOKUP_NOT_HELD = 2;
inline constexpr uint32_t RECIPE_LOOKUP_NO_CONTEXT = 998;
inline constexpr uint32_t RECIPE_LOOKUP_ACCESS_DENIED = 5;  // a component outside the allowed folders

struct RecipeLookupServices {
    CPageQueueList* held = nullptr;
    CMultiPSet* multi = nullptr;
    // A progress window at the last copy's position; null when none can be shown.
    std::function<std::unique_ptr<RopProgressWindow>(const std::string& title, const std::string& operation)>
        openProgress;
    // Saves the Held queue's list once pages were taken out of it; may be empty.
    std::function<void()> heldTaken;
    // Whether the folder (with its trailing slash) is watched by a monitor; may be empty.
    std::function<bool(const std::string& folder)> watched;
};

class CRecipeLookup {
public:
    explicit CRecipeLookup(RecipeLookupServices services) : m_services(std::move(services)) {}

    // The lookup recipe pages are given, with a CRecipeLookup as context.
    static uint32_t GetPages(const std::vector<RecipeEntry>& entries, int flags, void* context,
                             RecipeComponents& components, const std::string& rotationFolder);

    uint32_t GetPagesFromHeld(const std::vector<RecipeEntry>& entries, RecipeComponents& components);
    uint32_t GetPagesFromFolder(const std::vector<RecipeEntry>& entries, RecipeComponents& components,
                                const std::string& rotationFolder);

private:
    RecipeLookupServices m_services;
};

}  // namespace vq::shell
