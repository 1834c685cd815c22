#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/staged_file.h"
#include "platform/tests/test_support.h"
#include "shell/base/page_book.h"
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

// The first open of a book reads every note an earlier build left into its page's row, in
// the one transaction that reads in the marks files, and removes the notes: the page and
// its files, its node, its ids, whether it was being told or filmed; notes cut short still
// read. A book of the build before, which read in its marks files but not the notes, reads
// the notes in once, into the row its identity keys where the page has marks.
TEST_F(UntoldNoteTest, TheBooksFirstOpenReadsEachNoteIntoItsPagesRow)
{
    const struct {
        const char* what;
        std::string text;
        bool telling;
        std::string page;
        std::string file;
        FileNode node;
        std::vector<uint32_t> ids;
        bool filmed;
        bool copyFilmed;
    } cases[] = {
        {"with its file and node", "1. a(Gray)\nfile a_12.fax\nnode 2049 77\n", false, "1. a(Gray)", "a_12.fax",
         {2049, 77}, {}, false, false},
        {"being told", "1. a(Gray)\nfile a_12.fax\nnode 2049 77\ntelling\n", true, "1. a(Gray)", "a_12.fax",
         {2049, 77}, {}, false, false},
        {"earlier version", "1. a(Gray)\n", false, "1. a(Gray)", "", {}, {}, false, false},
        {"earlier version, being told", "1. a(Gray)\ntelling\n", true, "1. a(Gray)", "", {}, {}, false, false},
        {"mark cut short", "1. a(Gray)\nfile a_12.fax\ntel", true, "1. a(Gray)", "a_12.fax", {}, {}, false, false},
        {"id after the mark", "1. a(Gray)\nfile a_12.fax\nnode 2049 77\ntelling\nid 0000002a\n", true,
         "1. a(Gray)", "a_12.fax", {2049, 77}, {0x2a}, false, false},
        {"id cut short, no mark", "1. a(Gray)\nfile a_12.fax\nnode 2049 77\nid 000", false, "1. a(Gray)",
         "a_12.fax", {2049, 77}, {}, false, false},
        {"ids learnt later", "1. a(Gray)\nfile a_12.fax\nnode 2049 77\nid 0000002a\nid 0000002b\nfile 2b.fax\n",
         false, "1. a(Gray)", "a_12.fax", {2049, 77}, {0x2a, 0x2b}, false, false},
        {"filmed", "1. a(Gray)\nfile a_12.fax\nfilmed\n", false, "1. a(Gray)", "a_12.fax", {}, {}, true, false},
        {"a copy filmed", "1. a(Gray)\nfile a_12.fax\nfilmed copy\n", false, "1. a(Gray)", "a_12.fax", {}, {},
         false, true},
        {"cut in its name", "1. a(Gr", false, "", "", {}, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.path());
        fs::create_directories(dir.path());
        const fs::path note = dir.path() / (std::string(UNTOLD_NOTE_PREFIX) + "1.1");
        std::ofstream(note) << c.text;
        ASSERT_NE(PageBook::Open(folder()), nullptr);
        const std::vector<UntoldPage> rows = PageBook::Open(folder())->UntoldPages();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].page, c.page);
        EXPECT_EQ(rows[0].files.empty() ? std::string() : rows[0].files.front(), c.file);
        EXPECT_EQ(rows[0].telling, c.telling);
        EXPECT_EQ(rows[0].node, c.node);
        EXPECT_EQ(rows[0].ids, c.ids);
        EXPECT_EQ(rows[0].filmed, c.filmed);
        EXPECT_EQ(rows[0].copyFilmed, c.copyFilmed);
        EXPECT_FALSE(fs::exists(note));
    }
}

TEST_F(UntoldNoteTest, ABookOfTheBuildBeforeReadsTheNotesInOnceIntoThePagesRow)
{
    const std::string identity = "00c0ffee000000a1";
    {
        // As the build before made it: its marks files read in, not its notes.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir.path() / PAGE_BOOK_FILE_NAME).c_str(), &db), SQLITE_OK);
        const std::string sql =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE pages(key TEXT PRIMARY KEY, path TEXT NOT NULL, folder TEXT NOT NULL,"
            " id INTEGER NOT NULL, film INTEGER NOT NULL, untold INTEGER NOT NULL,"
            " released INTEGER NOT NULL, said INTEGER NOT NULL, cut INTEGER NOT NULL, held INTEGER NOT NULL);"
            "CREATE INDEX pages_place ON pages(folder, id);"
            "CREATE TABLE book(imported INTEGER NOT NULL);"
            "INSERT INTO book VALUES(1);"
            "INSERT INTO pages VALUES('" + identity + "', '" + folder() + "/Active/a.fax~00000007', '" + folder() +
            "/Active', 7, 2, 0, 0, 0, 0, 0);"
            "PRAGMA application_id=1448169538; PRAGMA user_version=1;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    std::ofstream(dir.path() / (std::string(UNTOLD_NOTE_PREFIX) + "1.1"))
        << "1. a(Gray)\nfile a.fax\nidentity " << identity << "\ntelling\nfilmed copy\n";
    std::ofstream(dir.path() / (std::string(UNTOLD_NOTE_PREFIX) + "1.2")) << "2. b(Gray)\nfile b.fax\n";

    const std::shared_ptr<PageBook> book = PageBook::Open(folder());
    ASSERT_NE(book, nullptr);

    // The page of the first note is the row its marks are in: one row.
    const std::optional<PageRow> row = book->Find(folder() + "/Active/a.fax~00000007", 7);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->key, identity);
    EXPECT_EQ(row->marks.film, FilmMark::kFilmBegun);
    std::vector<UntoldPage> rows = book->UntoldPages();
    ASSERT_EQ(rows.size(), 2u);
    std::ranges::sort(rows, {}, &UntoldPage::page);
    EXPECT_EQ(rows[0].key, identity);
    EXPECT_TRUE(rows[0].telling);
    EXPECT_TRUE(rows[0].copyFilmed);
    EXPECT_EQ(rows[1].page, "2. b(Gray)");
    EXPECT_FALSE(rows[1].telling);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(UNTOLD_NOTE_PREFIX)) << entry.path();

    // Told, the row keeps its marks; nothing reads a note in again.
    EXPECT_TRUE(book->Told(identity));
    EXPECT_EQ(book->Find(folder() + "/Active/a.fax~00000007", 7)->marks.film, FilmMark::kFilmBegun);
    EXPECT_EQ(book->UntoldPages().size(), 1u);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / PAGE_BOOK_FILE_NAME).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT imported FROM book", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(s, 0), 2);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The intake's id goes to the row of the file it takes, told by its name and its node: not
// to a row of an earlier file of that name; an intake tried again adds its new id, a
// renumber its id and the file's new name; the row keeps its mark and its time.
TEST_F(UntoldNoteTest, TheIntakesIdsGoToTheRowOfTheFileItTakesOnly)
{
    const fs::path file = dir.path() / "j000001p01sk.tif";
    std::ofstream(file) << "page";
    const std::shared_ptr<PageBook> book = PageBook::Open(folder());
    ASSERT_NE(book, nullptr);
    UntoldPage earlierPage;
    earlierPage.page = "1. a(Gray)";
    earlierPage.lastFile = file.filename().string();
    earlierPage.node = {1, 1};
    UntoldPage ownPage = earlierPage;
    ownPage.node = NodeOf(file);
    const std::string earlier = book->WriteUntold(earlierPage);
    const std::string own = book->WriteUntold(ownPage);
    ASSERT_TRUE(book->MarkTelling(own));
    const auto writtenOf = [&](const std::string& key) {
        for (const UntoldPage& page : book->UntoldPages())
            if (page.key == key)
                return page.written.tv_sec * 1000000000L + page.written.tv_nsec;
        return 0L;
    };
    const long written = writtenOf(own);

    EXPECT_TRUE(NoteUntoldPageId(folder(), file.string(), 0x2a));
    EXPECT_TRUE(NoteUntoldPageId(folder(), file.string(), 0x2a));  // known: not written twice
    EXPECT_TRUE(NoteUntoldPageId(folder(), file.string(), 0x2b));
    EXPECT_FALSE(NoteUntoldPageId(folder(), (dir.path() / "other.tif").string(), 0x2c));
    EXPECT_TRUE(NoteUntoldPageRenumber(folder(), "1. a(Gray)", 0x2b, 0x2d, "j000001p01sk.tif~0000002d"));
    EXPECT_FALSE(NoteUntoldPageRenumber(folder(), "2. b(Gray)", 0x2d, 0x2e, "b.tif"));  // another page's id
    EXPECT_FALSE(NoteUntoldPageRenumber(folder(), "1. a(Gray)", 0x2c, 0x2e, "b.tif"));

    for (const UntoldPage& page : book->UntoldPages()) {
        const bool mine = page.key == own;
        EXPECT_EQ(page.ids, mine ? (std::vector<uint32_t>{0x2a, 0x2b, 0x2d}) : std::vector<uint32_t>{}) << page.key;
        EXPECT_EQ(page.files, mine ? (std::vector<std::string>{"j000001p01sk.tif", "j000001p01sk.tif~0000002d"})
                                   : std::vector<std::string>{"j000001p01sk.tif"})
            << page.key;
        EXPECT_EQ(page.telling, mine) << page.key;
    }
    EXPECT_EQ(writtenOf(own), written);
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
