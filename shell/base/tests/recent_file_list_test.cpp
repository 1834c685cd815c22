/*
 * Checks a list of recently used file paths: its order and limit, how it is stored in the
 * registry, and how it shortens long paths for display. Most tests compare a whole list at once
 * through the helper below, so order and count are checked together. The registry test writes from
 * one list and reads into fresh ones, so what they hold can only have come from the store. The
 * last test hands a list to a log document by pointer and watches which ways of naming a file
 * reach it.
 */
#include "shell/base/recent_file_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "shell/base/log_doc.h"
#include "shell/base/registry_settings.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const CRecentFileList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetAt(i));
    return out;
}

class RecentFileListTest : public harness::test::RegistryTest {};

TEST_F(RecentFileListTest, NewestFirstWithoutRepeatsAndAtMostItsSize)
{
    struct Case {
        const char* name;
        // Paths in the order they are passed to Add; the expected list below runs from index 0,
        // the newest. Adding a, b, c and then a again gives a, c, b: the repeat moves to the front
        // and the count stays at three.
        std::vector<std::string> added;
        std::vector<std::string> held;
    } const cases[] = {
        {"newest first", {"/l/a.log", "/l/b.log"}, {"/l/b.log", "/l/a.log"}},
        {"a listed file moves up", {"/l/a.log", "/l/b.log", "/l/c.log", "/l/a.log"}, {"/l/a.log", "/l/c.log", "/l/b.log"}},
        {"the oldest drops out", {"/l/1", "/l/2", "/l/3", "/l/4", "/l/5"}, {"/l/5", "/l/4", "/l/3", "/l/2"}},
        {"no name is no entry", {"/l/a.log", ""}, {"/l/a.log"}},
        {"names differing in case are two files", {"/l/A.log", "/l/a.log"}, {"/l/a.log", "/l/A.log"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five adds into four places push out "/l/1", the first one added.
        CRecentFileList list(4);
        for (const std::string& path : c.added)
            list.Add(path);
        EXPECT_EQ(entries(list), c.held);
    }
}

TEST_F(RecentFileListTest, KeptInTheRegistryAcrossRuns)
{
    CRecentFileList first(4);
    for (const char* path : {"/l/1", "/l/2", "/l/3"})
        first.Add(path);
    first.WriteList();
    std::string value;
    // Stored slots count from 1 while GetAt counts from 0, so File1 is the entry at index 0.
    EXPECT_EQ(ShellRegGetString(CRecentFileList::SECTION, "File1", value), 1);
    EXPECT_EQ(value, "/l/3");

    CRecentFileList second(4);
    second.ReadList();
    EXPECT_EQ(entries(second), (std::vector<std::string>{"/l/3", "/l/2", "/l/1"}));

    // A shorter list leaves no stale slot behind.
    second.Remove(0);
    // Indexes shift after the first removal: the list is now /l/2, /l/1, so index 1 is /l/1.
    second.Remove(1);
    EXPECT_EQ(entries(second), std::vector<std::string>{"/l/2"});
    second.WriteList();
    // File2 was filled by the first WriteList. Had it stayed, the next ReadList would bring
    // removed entries back.
    EXPECT_EQ(ShellRegGetString(CRecentFileList::SECTION, "File2", value), 0);
    CRecentFileList third(4);
    third.ReadList();
    EXPECT_EQ(entries(third), std::vector<std::string>{"/l/2"});

    // Gaps, empty values and slots past the size are not entries.
    ASSERT_EQ(ShellRegSetString(CRecentFileList::SECTION, "File1", ""), 1);
    ASSERT_EQ(ShellRegSetString(CRecentFileList::SECTION, "File3", "/l/three"), 1);
    ASSERT_EQ(ShellRegSetString(CRecentFileList::SECTION, "File5", "/l/five"), 1);
    // File1 is now empty, File2 absent, File3 set and File5 beyond a size of four, so only File3
    // counts, and it moves up to index 0.
    CRecentFileList fourth(4);
    fourth.ReadList();
    EXPECT_EQ(entries(fourth), std::vector<std::string>{"/l/three"});
}

TEST_F(RecentFileListTest, LongPathsLoseTheirMiddleFoldersInTheMenu)
{
    // The first folder stays if the result is short enough, and the file name is kept whole even
    // when it is long. In the third case keeping the folder would give 42 characters, more than
    // the 40 of the path itself.
    struct Case {
        const char* path;
        const char* shown;
    } const cases[] = {
        {"/l/short.log", "/l/short.log"},
        {"/var/lib/shell/logs/2026/261203.log", "/var/.../261203.log"},
        {"/a-rather-long-first-folder/x/261203.log", ".../261203.log"},
        {"/var/lib/a-file-name-longer-than-the-menu.log", ".../a-file-name-longer-than-the-menu.log"},
    };
    for (const Case& c : cases) {
        CRecentFileList list(4);
        list.Add(c.path);
        EXPECT_EQ(list.GetDisplayName(0), c.shown) << c.path;
    }
}

// The log files the document is named with join the list when the caller asks.
TEST_F(RecentFileListTest, TheLogDocumentAddsItsFiles)
{
    // Declared before the document, so it is destroyed after the object that holds its address.
    CRecentFileList list(4);
    CLogDoc doc((folder.path() / "Shell.cfg").string(), {}, folder.path());
    doc.SetRecentFileList(&list);
    // False keeps the name out of the list; the call without that argument adds it.
    doc.SetPathName("first.log", false);
    EXPECT_EQ(list.GetCount(), 0);
    doc.SetPathName("second.log");
    const std::string opened = (folder.path() / "opened.log").string();
    harness::test::write_text(opened, "a line\r\n");
    ASSERT_TRUE(doc.OnOpenDocument(opened.c_str()));
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(0), opened);
    // Only the file name is compared, which leaves open the folder put before a bare name.
    EXPECT_EQ(fs::path(list.GetAt(1)).filename(), "second.log");
}

}  // namespace
}  // namespace vq::shell
