#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/staged_file.h"
#include "platform/tests/test_support.h"
#include "shell/base/untold_note.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;

class UntoldNoteTest : public ::testing::Test {
protected:
    // A file staged by this process for `name`, as the page store stages a page's file.
    void stage(const std::string& name)
    {
        std::string staged;
        const int fd = platform::create_staged_file(AT_FDCWD, (dir.path() / name).string(), &staged);
        ASSERT_GE(fd, 0);
        ::close(fd);
        std::ofstream(dir.path() / name).flush();  // the name it reserves
    }
    std::string folder() const { return dir.path().string(); }

    platform::test::TempDir dir;
};

// A note names the page and its file, then is marked as its line is written; notes of an
// earlier version (the page's name, perhaps the mark) and notes cut short still read.
TEST_F(UntoldNoteTest, ANoteNamesThePageAndItsFileAndReadsItsMark)
{
    const struct {
        const char* what;
        std::string text;  // empty: written by WriteUntoldNote, then marked when `telling`
        bool telling;
        std::string page;
        std::string file;
        FileNode node;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"new", "", false, "1. a(Gray)", "a_12.fax", {2049, 77}, {}},
        {"new, being told", "", true, "1. a(Gray)", "a_12.fax", {2049, 77}, {}},
        {"file not known", "", false, "1. a(Gray)", "", {}, {}},
        {"earlier version", "1. a(Gray)\n", false, "1. a(Gray)", "", {}, {}},
        {"earlier version, being told", "1. a(Gray)\ntelling\n", true, "1. a(Gray)", "", {}, {}},
        {"earlier version with its file", "1. a(Gray)\nfile a_12.fax\n", false, "1. a(Gray)", "a_12.fax", {}, {}},
        {"mark cut short", "1. a(Gray)\nfile a_12.fax\ntel", true, "1. a(Gray)", "a_12.fax", {}, {}},
        {"id after the mark", "1. a(Gray)\nfile a_12.fax\nnode 2049 77\ntelling\nid 0000002a\n", true,
         "1. a(Gray)", "a_12.fax", {2049, 77}, {0x2a}},
        {"id cut short, no mark", "1. a(Gray)\nfile a_12.fax\nnode 2049 77\nid 000", false, "1. a(Gray)",
         "a_12.fax", {2049, 77}, {}},
        {"ids learnt later", "1. a(Gray)\nfile a_12.fax\nnode 2049 77\nid 0000002a\nid 0000002b\nfile 2b.fax\n",
         false, "1. a(Gray)", "a_12.fax", {2049, 77}, {0x2a, 0x2b}},
        {"cut in its name", "1. a(Gr", false, "", "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        if (c.text.empty()) {
            const std::string note = WriteUntoldNote(folder(), c.page, c.file, c.node);
            ASSERT_FALSE(note.empty());
            if (c.telling) {
                ASSERT_TRUE(MarkUntoldNoteTelling(note));
            }
        } else {
            std::ofstream(dir.path() / (std::string(UNTOLD_NOTE_PREFIX) + "1.1")) << c.text;
        }
        const std::vector<UntoldNote> notes = ReadUntoldNotes(folder());
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].page, c.page);
        EXPECT_EQ(notes[0].files.empty() ? std::string() : notes[0].files.front(), c.file);
        EXPECT_EQ(notes[0].telling, c.telling);
        EXPECT_EQ(notes[0].node, c.node);
        EXPECT_EQ(notes[0].ids, c.ids);
    }
}

// The intake's id goes to the note of the file it takes, told by its name and its node: not
// to a note of an earlier file of that name; an intake tried again adds its new id, a
// renumber its id and the file's new name; the note keeps its mark and its time.
TEST_F(UntoldNoteTest, TheIntakesIdsGoToTheNoteOfTheFileItTakesOnly)
{
    const fs::path file = dir.path() / "j000001p01sk.tif";
    std::ofstream(file) << "page";
    const std::string earlier = WriteUntoldNote(folder(), "1. a(Gray)", file.filename().string(), {1, 1});
    const std::string own = WriteUntoldNote(folder(), "1. a(Gray)", file.filename().string(), NodeOf(file));
    ASSERT_TRUE(MarkUntoldNoteTelling(own));
    const auto written = fs::last_write_time(own);

    EXPECT_TRUE(NoteUntoldPageId(folder(), file.string(), 0x2a));
    EXPECT_TRUE(NoteUntoldPageId(folder(), file.string(), 0x2a));  // known: not written twice
    EXPECT_TRUE(NoteUntoldPageId(folder(), file.string(), 0x2b));
    EXPECT_FALSE(NoteUntoldPageId(folder(), (dir.path() / "other.tif").string(), 0x2c));
    EXPECT_TRUE(NoteUntoldPageRenumber(folder(), "1. a(Gray)", 0x2b, 0x2d, "j000001p01sk.tif~0000002d"));
    EXPECT_FALSE(NoteUntoldPageRenumber(folder(), "2. b(Gray)", 0x2d, 0x2e, "b.tif"));  // another page's id
    EXPECT_FALSE(NoteUntoldPageRenumber(folder(), "1. a(Gray)", 0x2c, 0x2e, "b.tif"));

    for (const UntoldNote& note : ReadUntoldNotes(folder())) {
        const bool mine = note.path == own;
        EXPECT_EQ(note.ids, mine ? (std::vector<uint32_t>{0x2a, 0x2b, 0x2d}) : std::vector<uint32_t>{}) << note.path;
        EXPECT_EQ(note.files, mine ? (std::vector<std::string>{"j000001p01sk.tif", "j000001p01sk.tif~0000002d"})
                                   : std::vector<std::string>{"j000001p01sk.tif"})
            << note.path;
        EXPECT_EQ(note.telling, mine) << note.path;
    }
    EXPECT_EQ(fs::last_write_time(own), written);
    EXPECT_FALSE(earlier.empty());
}

// The page's file is the first this process staged in the folder since it looked: the page
// store opens it before the page's view file; files staged before, and other writers' files,
// are not it; a name cut short in its staging name is found whole beside it.
TEST_F(UntoldNoteTest, ThePageFileIsTheFirstThisProcessStagedSince)
{
    stage("earlier_1.fax");
    std::ofstream(dir.path() / ".other_2.fax.1.0.tmp").flush();  // another process's
    const std::vector<std::string> before = OwnStagingFiles(folder());
    EXPECT_EQ(before.size(), 1u);
    EXPECT_EQ(OpenedPageFile(folder(), before), "");

    stage("page_3.fax");
    stage("page_3.vw");
    EXPECT_EQ(OpenedPageFile(folder(), before), "page_3.fax");

    const std::string longName = std::string(220, 'j').append("_4.fax");
    const std::vector<std::string> beforeLong = OwnStagingFiles(folder());
    stage(longName);
    EXPECT_EQ(OpenedPageFile(folder(), beforeLong), longName);
}

}  // namespace
}  // namespace vq::shell
