// CRecipePage: a page of the page buffer that is a small XML recipe naming one ("Image")
// or two ("Pair") page files, with the job settings that hold for all of them. A new
// recipe (no "ID" yet) gets its component pages from the creator's lookup callback, moves
// them into the rotation folder and is rewritten with its new id and a full description of
// each component; a recipe read again takes its components from that description.
//
// A described component must lie inside the page buffer or a monitored folder: a recipe
// dropped into an input folder must not be able to image, or delete, any file it names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/output/page.h"
#include "shell/output/recipe_document.h"

namespace vq::shell {

// One entry handed to the lookup callback.
struct RecipeEntry {
    std::string folder;
    std::string fileName;
    std::string device;
    std::string setup;
    int32_t jobNumber = 0;
};

using RecipeComponents = std::vector<std::unique_ptr<Page>>;

// Appends one ready page per entry to `components` and returns 0, or returns an error code
// (13 makes the recipe page's status 1000, any other code 0).
using RecipePageLookup = uint32_t (*)(const std::vector<RecipeEntry>& entries, int flags, void* context,
                                      RecipeComponents& components, const std::string& rotationFolder);

// Called by a lookup that fails, on the thread that called it: what it did not find and
// where it looked ("one.tif not found in Held"). The recipe page it worked for keeps it.
void ReportRecipeLookupFailure(std::string text);
// Called by a lookup that found every component, on the thread that called it: the lines
// that say where they were taken from. The recipe page keeps them for whoever takes it in:
// a recipe refused after its lookup took nothing.
void ReportRecipeComponentLines(std::vector<std::string> lines);

// The folders (besides the rotation folder) that a recipe's described components may lie
// in: the page buffer and the monitored folders. One setting for the process.
void SetRecipeComponentFolders(std::vector<std::string> folders);
// Whether `path` lies inside the rotation folder or one of those folders (links resolved).
bool IsRecipeComponentAllowed(const std::string& path);

inline constexpr int PAGE_FLAG_RECIPE = 0x20;
inline constexpr int PAGE_FLAG_TO_ROTATION_FOLDER = 0x10;

class CRecipePage : public Page {
public:
    static const PageRuntimeClass classCRecipePage;  // "CRecipePage", schema 1

    CRecipePage();
    CRecipePage(const std::string& fileName, const std::string& folder, int status, uint32_t id, int flags,
                int placeInJob, RecipePageLookup lookup, void* context, platform::IUnknown* activityToken);
    explicit CRecipePage(const Page& page);
    CRecipePage(const CRecipePage& other);
    CRecipePage& operator=(const CRecipePage&) = delete;

    const PageRuntimeClass* GetRuntimeClass() const override;
    ~CRecipePage() override;
    void Reset() override;
    Page* Clone() const override;
    Page* GetSubPage(Page* out, int index) const override;
    int SubPageCount() const override;
    int DeleteFile() override;
    virtual bool InitFromFile(const std::string& fileName, const std::string& folder, int status,
                              RecipePageLookup lookup, void* context);

    void CopyFrom(const Page& page);
    void DeleteComponents();
    // Why the lookup found no components, as it said; empty when it did or said nothing.
    const std::string& GetLookupFailure() const { return m_strLookupFailure; }
    // The lines the lookup left to be logged once the recipe is taken; given out once.
    std::vector<std::string> TakeComponentLines() { return std::exchange(m_componentLines, {}); }

private:
    bool Read(CRecipeDocument& document, int status, RecipePageLookup lookup, void* context);
    bool FindPages(CRecipeDocument& document, int count, RecipePageLookup lookup, void* context);
    bool FindPagesById(CRecipeDocument& document, int count, uint32_t id);
    bool AddPage(const RecipePageDesc& desc, uint32_t id);
    void Rewrite(CRecipeDocument& document);
    void Fail(uint32_t code, const std::string& text, int status);

    RecipeComponents m_components;
    std::string m_strLookupFailure;
    std::vector<std::string> m_componentLines;
};

}  // namespace vq::shell
