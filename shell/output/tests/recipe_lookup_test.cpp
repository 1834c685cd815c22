/*
 * Checks how CRecipeLookup::GetPages turns the entries of a recipe into pages. Entries without a
 * folder are taken out of the Held queue by name; entries with a folder are copied from there into
 * the rotation folder, with settings from the Multi-PSet monitor of that folder. Both ways are all
 * or nothing: one entry that cannot be had leaves the queue, the folders and the result as they
 * were. The fixture fills a real Held queue and also serves as the host of the CMultiPSet,
 * recording its log lines.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "queue_fixture.h"
#include "shell/output/output_strings.h"
#include "shell/output/recipe_lookup.h"

namespace vq::shell::test {
namespace {

class RecipeLookupTest : public QueueTest, public MultiPSetHost {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        heldQueue.Init(3, 2, IDS_QUEUE_HELD, PAGE_STATUS_HELD, 123, true);
        heldQueue.SetFolder(held.string() + "/", nullptr);
    }
    void TearDown() override
    {
        // Emptied before the base class cleans up, in the reverse of the order in SetUp().
        heldQueue.RemoveAll();
        QueueTest::TearDown();
    }

    // A page arriving in Held: its file takes the id suffix.
    void hold(const std::string& name) { ASSERT_GE(heldQueue.InsertPage(-1, makePage(pageFile(incoming, name))), 0); }

    // Names are cut at '~'. A name without one is kept whole, because find() then gives npos and
    // substr() takes everything.
    std::vector<std::string> heldNames()
    {
        std::vector<std::string> names;
        for (int i = 0; i < heldQueue.GetCount(); ++i)
            names.push_back(heldQueue.GetFileNameAt(i).substr(0, heldQueue.GetFileNameAt(i).find('~')));
        return names;
    }

    void Log(const std::string& line) override { log.push_back(line); }
    Page* MakeLocalPage(const std::string& folder, const std::string& name, const CMonitorFolder& settings,
                        uint32_t*) override
    {
        // Device and setup come from the monitored folder's settings; this is how a page gets a
        // device its recipe entry does not name.
        return new Page(name, folder, PAGE_STATUS_NEW, 0, settings.Device, settings.Setup, 0, -1, nullptr, "");
    }
    std::string GetErrorFolder() override { return (dir / "Error/").string(); }

    CPageQueueList heldQueue;
    std::vector<std::string> log;
};

TEST_F(RecipeLookupTest, HeldPagesAreFoundByTheNameBeforeTheirIdSuffix)
{
    hold("a.fax");
    hold("other.fax");
    pageFile(held, "b.fax");
    ASSERT_GE(heldQueue.InsertPage(-1, makePage(held / "b.fax")), 0);  // already in Held: no suffix
    hold("c.fax");
    // Held's list is saved once pages were taken out of it, and only then.
    int saved = 0;
    // This lookup has no Multi-PSet and no progress window, just the Held queue and the callback
    // that counts saves.
    CRecipeLookup lookup({&heldQueue, nullptr, {}, [&] { ++saved; }, {}});

    const struct {
        const char* name;
        std::vector<std::string> files;
        uint32_t result;
        std::vector<std::string> heldAfter;
    } cases[] = {
        {"one missing puts the others back", {"A.FAX", "b.fax"}, RECIPE_LOOKUP_NOT_HELD, {"a.fax", "other.fax", "b.fax", "c.fax"}},
        {"a name only in part", {"other"}, RECIPE_LOOKUP_NOT_HELD, {"a.fax", "other.fax", "b.fax", "c.fax"}},
        {"two found in any order", {"c.fax", "A.fax"}, 0, {"other.fax", "b.fax"}},
    };
    // The cases share one queue, so their order matters: the two failing ones must leave it
    // complete for the last, which takes two pages out. "b.fax" counts as not held because it has
    // no id suffix, and "other" because the whole name before the suffix must match.
    for (const auto& c : cases) {
        std::vector<RecipeEntry> entries;
        for (const std::string& file : c.files)
            entries.push_back({"", file, "Press", "", 7});
        RecipeComponents components;
        EXPECT_EQ(CRecipeLookup::GetPages(entries, 0, &lookup, components, rotateFolder.string()), c.result) << c.name;
        EXPECT_EQ(heldNames(), c.heldAfter) << c.name;
        EXPECT_EQ(saved, c.result == 0 ? 1 : 0) << c.name;
        if (c.result == 0) {
            ASSERT_EQ(components.size(), 2u);
            // Components come in the order of the entries, not of the queue: "c.fax" was asked for
            // first though it was held last. The pages keep their suffixed file names.
            EXPECT_TRUE(components[0]->GetFileName().starts_with("c.fax~"));
            EXPECT_TRUE(components[1]->GetFileName().starts_with("a.fax~"));
            // The device and job number of the entry are applied to the page that was found.
            EXPECT_EQ(components[1]->GetDevice(), "Press");
            EXPECT_EQ(components[1]->GetImage().GetJobNumber(), 7);
        } else {
            EXPECT_TRUE(components.empty());
        }
    }
    RecipeComponents none;
    // Without a context there is no queue to search, which has a result code of its own.
    EXPECT_EQ(CRecipeLookup::GetPages({{"", "b.fax", "", "", 0}}, 0, nullptr, none, ""), RECIPE_LOOKUP_NO_CONTEXT);
}

TEST_F(RecipeLookupTest, FolderComponentsAreCopiedIntoTheRotationFolder)
{
    const std::string in = incoming.string() + "/";
    std::vector<CMonitorFolder> monitors(1);
    monitors[0].Directory = in;
    monitors[0].Device = "Laser";
    CMultiPSet multi(*this);
    // The set "Default" is bound to the input folder, whose monitor entry supplies the device
    // "Laser".
    multi.LoadText("Default,,,," + in + "\n", monitors);
    pageFile(incoming, "one.fax");
    pageFile(incoming, "two.fax");
    // Folders must be allowed before a recipe may take files from them. The list outlives the
    // test, so it is emptied at the end.
    SetRecipeComponentFolders({in});
    int windows = 0;
    // Called once for each file copied. Returning no window is accepted, and the copy goes on
    // without one.
    CRecipeLookup lookup({&heldQueue, &multi, [&](const std::string& title, const std::string& operation) {
                              EXPECT_TRUE(title.starts_with("Copying\r\nFrom:\t" + in));
                              EXPECT_EQ(operation, "Copying");
                              ++windows;
                              return std::unique_ptr<RopProgressWindow>();
                          },
                          {}, {}});
    RecipeComponents components;
    const std::string rotate = rotateFolder.string() + "/";
    // The first entry names the setup "A4" but no device, so the page has its own setup and the
    // monitor's device.
    EXPECT_EQ(CRecipeLookup::GetPages({{in, "one.fax", "", "A4", 0}, {in, "two.fax", "", "", 0}},
                                      PAGE_FLAG_TO_ROTATION_FOLDER, &lookup, components, rotate),
              0u);
    ASSERT_EQ(components.size(), 2u);
    EXPECT_EQ(components[0]->GetFolder(), rotate);
    EXPECT_EQ(components[0]->GetSetup(), "A4");
    EXPECT_EQ(components[0]->GetDevice(), "Laser");
    EXPECT_TRUE(fs::exists(components[1]->GetPath()));
    EXPECT_TRUE(fs::exists(incoming / "one.fax"));  // copies: the input stays
    EXPECT_EQ(windows, 2);
    // Hidden copies: the start removes one that no recipe came to name.
    EXPECT_TRUE(components[0]->GetFileName().starts_with(".one.fax"));
    // Not said here: the recipe keeps the lines for its intake, which says them once the
    // recipe is taken (a recipe refused then took nothing).
    EXPECT_EQ(std::count(log.begin(), log.end(), "Multi-PSet: one.fax added to Default\r\n"), 0);

    // A component that is not there stops the lookup; nothing is copied.
    RecipeComponents none;
    // "one.fax" exists and comes first, yet the window count stays at 2: the entries are all
    // looked up before the first copy starts.
    EXPECT_NE(CRecipeLookup::GetPages({{in, "one.fax", "", "", 0}, {in, "gone.fax", "", "", 0}},
                                      PAGE_FLAG_TO_ROTATION_FOLDER, &lookup, none, rotate),
              0u);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(windows, 2);
    // One found while another is missing is not said to be added.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Multi-PSet: one.fax added to Default\r\n"), 0);

    // A page file outside the allowed folders is never taken, even when it is a page.
    const fs::path outside = mkdir("Outside");
    pageFile(outside, "secret.fax");
    multi.LoadText("Default,,,," + in + "\n", monitors);
    // The file is there and readable, so the refusal comes from its folder alone and has its own
    // code.
    EXPECT_EQ(CRecipeLookup::GetPages({{outside.string(), "secret.fax", "", "", 0}}, PAGE_FLAG_TO_ROTATION_FOLDER,
                                      &lookup, none, rotate),
              RECIPE_LOOKUP_ACCESS_DENIED);
    EXPECT_TRUE(none.empty());
    SetRecipeComponentFolders({});
}

}  // namespace
}  // namespace vq::shell::test
