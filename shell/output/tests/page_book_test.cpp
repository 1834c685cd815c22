#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "output_fixture.h"
#include "queue_fixture.h"
#include "platform/page_identity.h"
#include "platform/tests/peer_tool.h"
#include "platform/tests/small_file_system.h"
#include "shell/base/page_book.h"
#include "shell/output/page_marks.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/testing/page_book_reader.h"

namespace vq::shell::test {
namespace {

class PageBookTest : public OutputTest {
protected:
    void SetUp() override
    {
        OutputTest::SetUp();
        buffer = mkdir("PageBuff");
        active = mkdir("PageBuff/Active");
        held = mkdir("PageBuff/Held");
    }
    // A page file, carrying `identity` in its header when one is given.
    fs::path pageFile(const fs::path& folder, const std::string& name, const std::string& identity = {})
    {
        const fs::path path = folder / name;
        harness::testing::write_file(path, small_fax_page());
        if (!identity.empty()) {
            const std::string field = platform::page_identity_field(identity);
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(static_cast<std::streamoff>(platform::FAX_PAGE_IDENTITY_AT));
            file.write(field.data(), static_cast<std::streamsize>(field.size()));
        }
        EXPECT_EQ(platform::read_page_identity(path.string()), identity);
        return path;
    }
    void writeText(const fs::path& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::path buffer, active, held;
};

// The bytes of real blocks a file holds.
uint64_t BlockBytes(const fs::path& file)
{
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512 : 0;
}

// The bytes a folder's disk has free for anyone.
uint64_t FreeBytes(const fs::path& folder)
{
    struct statvfs disk {};
    return ::statvfs(folder.c_str(), &disk) == 0 ? static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize : 0;
}

// A page's marks are one row of the book in the page buffer folder, keyed by the identity its
// file carries; a file carrying none, or not yet where its row says (the row a move writes
// before the file goes), gives its row a key of its own. Another file's row under the id is
// not the page's to read or remove.
TEST_F(PageBookTest, ARowIsKeyedByTheIdentityOfItsFileElseByAKeyOfItsOwn)
{
    const std::string identity = "00112233aabbccdd";
    const fs::path a = pageFile(active, "a.tif", identity);
    const fs::path b = pageFile(active, "b.tif");
    const PageMarks marksA{FilmMark::kFilmBegun, UntoldMark::kMayNotHaveRead, 7, false, true, true, true};
    const PageMarks marksB{FilmMark::kOnFilm, UntoldMark::kNone, 8, true};
    ASSERT_TRUE(WritePageMarks(a.string(), marksA));
    ASSERT_TRUE(WritePageMarks(b.string(), marksB));
    // Its row where it goes, before its file moves there.
    ASSERT_TRUE(WritePageMarks((held / "a.tif").string(), marksA));

    EXPECT_TRUE(fs::exists(buffer / PAGE_BOOK_FILE_NAME));
    const std::vector<BookRow> rows = ReadBook(buffer);
    ASSERT_EQ(rows.size(), 3u);
    for (const BookRow& row : rows) {
        SCOPED_TRACE(row.path);
        if (row.path == a.string())
            EXPECT_EQ(row.key, identity);
        else
            EXPECT_EQ(row.key.size(), 1 + platform::PAGE_IDENTITY_DIGITS) << row.key;
        EXPECT_NE(row.key, identity + "x");
    }
    EXPECT_EQ(ReadPageMarks(a.string(), 7), marksA);
    EXPECT_EQ(ReadPageMarks(b.string(), 8), marksB);
    EXPECT_EQ(ReadPageMarks(b.string(), 7), PageMarks{});
    EXPECT_EQ(ReadPageMarks((active / "other.tif").string(), 8), PageMarks{});
    EXPECT_TRUE(RemovePageMarks((active / "other.tif").string(), 8));
    EXPECT_EQ(ReadPageMarks(b.string(), 8), marksB);

    // Replaced whole, in one row; empty marks leave none.
    const PageMarks said{FilmMark::kFilmBegun, UntoldMark::kNone, 7, false, true};
    ASSERT_TRUE(WritePageMarks(a.string(), said));
    EXPECT_EQ(ReadPageMarks(a.string(), 7), said);
    EXPECT_EQ(ReadBook(buffer).size(), 3u);
    ASSERT_TRUE(WritePageMarks(a.string(), PageMarks{FilmMark::kNone, UntoldMark::kNone, 7}));
    EXPECT_EQ(ReadPageMarks(a.string(), 7), PageMarks{});
    ASSERT_TRUE(RemovePageMarks(b.string(), 8));
    ASSERT_EQ(ReadBook(buffer).size(), 1u);
    EXPECT_EQ(ReadBook(buffer)[0].path, (held / "a.tif").string());
}

// A commit the book refuses changes nothing, and its fault names the book and the page.
TEST_F(PageBookTest, ARefusedChangeLeavesTheRowAsItWas)
{
    const fs::path a = pageFile(active, "a.tif");
    const PageMarks before{FilmMark::kMayBeOnFilm, UntoldMark::kNone, 3};
    ASSERT_TRUE(WritePageMarks(a.string(), before));
    RefuseRowsOf(buffer, a);
    std::string error;
    EXPECT_FALSE(WritePageMarks(a.string(), {FilmMark::kFilmBegun, UntoldMark::kNone, 3}, &error));
    EXPECT_EQ(error.find((buffer / PAGE_BOOK_FILE_NAME).string() + " (the mark of a.tif): "), 0u) << error;
    EXPECT_EQ(ReadPageMarks(a.string(), 3), before);
}

// "Stored" goes to the client whatever the book can write. A telling or told that a full disk
// refused (the book's own room used up too) is written by the book's next commit once there is
// room, so that a start does not take a told page for one whose client was not told; its own
// later word is never undone by it.
TEST_F(PageBookTest, ATellingAFullDiskRefusedIsWrittenByTheBooksNextCommit)
{
    vq::platform::test::SmallFileSystem small(buffer, 4 * 1024 * 1024);
    if (!small.mounted())
        VQ_MOUNT_REFUSED(small.error());
    const std::shared_ptr<PageBook> book = PageBook::Open(buffer.string());
    ASSERT_TRUE(book);
    struct Case {
        const char* name;
        bool telling, told;  // refused on the full disk
        bool toldWithRoom;   // told once there is room, before any other commit
        // What a start reads of the page after the next commit: gone when told.
        bool untold, beingTold;
    };
    const Case cases[] = {
        {"telling refused", true, false, false, true, true},
        {"telling and told refused", true, true, false, false, false},
        {"telling refused, told with room", true, false, true, false, false},
    };
    const fs::path filler = buffer / "Filler" / "filler";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UntoldPage page;
        page.page = std::string("1. ") + c.name;
        page.lastFile = "page.tif";
        const std::string key = book->WriteUntold(page);
        ASSERT_FALSE(key.empty());
        TakeTheBooksRoom(buffer);
        ASSERT_TRUE(vq::platform::test::FillUp(filler));
        if (c.telling) {
            EXPECT_FALSE(book->MarkTelling(key));
        }
        if (c.told) {
            EXPECT_FALSE(book->Told(key));
        }
        fs::remove(filler);
        if (c.toldWithRoom) {
            EXPECT_TRUE(book->Told(key));
        }
        UntoldPage next;
        next.page = std::string("2. ") + c.name;
        const std::string nextKey = book->WriteUntold(next);
        ASSERT_FALSE(nextKey.empty());
        const std::vector<UntoldPage> rows = book->UntoldPages();
        const auto row = std::ranges::find(rows, page.page, &UntoldPage::page);
        EXPECT_EQ(row != rows.end(), c.untold);
        if (row != rows.end()) {
            EXPECT_EQ(row->telling, c.beingTold);
        }
        EXPECT_TRUE(book->Told(nextKey));
        if (c.untold) {
            EXPECT_TRUE(book->Told(key));
        }
    }
}

// The book keeps room of its own: on a disk full for every other writer a page's mark, a
// telling and a told each commit, and a fresh open after the process that wrote them ended
// (its index of shared memory made anew) reads them. The disk stays full for the others, and
// the room is whole again once the disk has room.
TEST_F(PageBookTest, OnAFullDiskTheBookCommitsInARoomOfItsOwn)
{
    vq::platform::test::SmallFileSystem small(buffer, 8 * 1024 * 1024);
    if (!small.mounted())
        VQ_MOUNT_REFUSED(small.error());
    active = mkdir("PageBuff/Active");
    const fs::path a = pageFile(active, "a.tif", "00112233aabbccdd");
    const fs::path room = buffer / PAGE_BOOK_ROOM_NAME;
    const fs::path filler = buffer / "Filler" / "filler";
    const PageMarks onFilm{FilmMark::kOnFilm, UntoldMark::kNone, 5};
    // Written by a process of its own, which ends with its connection: the next open is fresh.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::shared_ptr<PageBook> book = PageBook::Open(buffer.string());
        if (!book)
            ::_exit(100);
        int failed = BlockBytes(room) < PAGE_BOOK_ROOM_BYTES ? 8 : 0;
        UntoldPage telling;
        telling.page = "1. telling";
        UntoldPage told;
        told.page = "2. told";
        const std::string tellingKey = book->WriteUntold(telling);
        const std::string toldKey = book->WriteUntold(told);
        if (tellingKey.empty() || toldKey.empty() ||
            !WritePageMarks(a.string(), {FilmMark::kFilmBegun, UntoldMark::kNone, 5}))
            ::_exit(101);
        if (!vq::platform::test::FillUp(filler))
            ::_exit(102);
        if (!WritePageMarks(a.string(), onFilm))
            failed |= 1;
        if (!book->MarkTelling(tellingKey))
            failed |= 2;
        if (!book->Told(toldKey))
            failed |= 4;
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 1 the mark, 2 the telling, 4 the told refused; 8 no room made as the book opened.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(fs::exists(filler));
    // What the commits left of the room is the book's again, not the other writers'.
    EXPECT_GT(BlockBytes(room), 0u);
    EXPECT_LT(FreeBytes(buffer), 64u * 1024);
    // Its last close removes the book's index of shared memory, whose room the disk takes.
    fs::remove(buffer / (std::string(PAGE_BOOK_FILE_NAME) + "-shm"));
    ASSERT_TRUE(vq::platform::test::FillUp(filler.parent_path() / "more"));

    // Opened afresh on the still full disk.
    std::string error;
    const std::shared_ptr<PageBook> book = PageBook::Open(buffer.string(), &error);
    ASSERT_TRUE(book) << error;
    EXPECT_EQ(ReadPageMarks(a.string(), 5), onFilm);
    const std::vector<UntoldPage> rows = book->UntoldPages();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].page, "1. telling");
    EXPECT_TRUE(rows[0].telling);

    fs::remove_all(filler.parent_path());
    EXPECT_TRUE(book->Told(rows[0].key));
    EXPECT_GE(BlockBytes(room), PAGE_BOOK_ROOM_BYTES);
    EXPECT_TRUE(book->UntoldPages().empty());
}

// Two processes writing one book at once (the shell and a forked child, as the page store
// and the shell would) wait for each other: every change of both is kept.
TEST_F(PageBookTest, TwoProcessesWritingTheBookAtOnceKeepEveryChange)
{
    constexpr uint32_t kPages = 40;
    ASSERT_TRUE(PageBook::Open(buffer.string()));
    auto write = [&](const fs::path& folder, uint32_t first) {
        bool all = true;
        for (uint32_t id = first; id < first + kPages; ++id)
            all = WritePageMarks((folder / ("p" + std::to_string(id) + ".tif")).string(),
                                 {FilmMark::kMayBeOnFilm, UntoldMark::kNone, id}) && all;
        return all;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(write(held, 1000) ? 0 : 1);
    EXPECT_TRUE(write(active, 1));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadBook(buffer).size(), 2 * kPages);
    EXPECT_EQ(ReadPageMarks((held / "p1000.tif").string(), 1000).film, FilmMark::kMayBeOnFilm);
}

// The marks files an earlier build left beside the page files (of this build's form, and the
// older one named after the page file) are read into the book once, in one transaction, and
// removed with the leftovers of their killed writes; one found later is no page's marks.
TEST_F(PageBookTest, MarksFilesOfAnEarlierBuildAreReadOnceAndRemoved)
{
    const fs::path a = pageFile(active, "a.tif", "0123456789abcdef");
    const fs::path b = pageFile(held, "b.tif~0000000b");
    const fs::path c = pageFile(buffer, "c.tif");
    writeText(active / ".0000000A.marks", "file a.tif\nfilm begun\nfilm cut\nsaid\nid 0000000A\n");
    writeText(held / ".b.tif~0000000b.marks", "on film\nreleased\nuntold maybe read\n");
    writeText(buffer / ".0000000C.marks", "file c.tif\nuntold\nid 0000000C\n");
    writeText(active / ".0000000D.marks.tmp.999999.1", "file d.tif\nfilm may\n");
    writeText(active / "Queue.Lst", "");

    ASSERT_TRUE(PageBook::Open(buffer.string()));
    EXPECT_EQ(ReadPageMarks(a.string(), 0xA), (PageMarks{FilmMark::kFilmBegun, UntoldMark::kNone, 0xA, false, true, true}));
    EXPECT_EQ(ReadPageMarks(b.string(), 0), (PageMarks{FilmMark::kOnFilm, UntoldMark::kMayNotHaveRead, 0, true}));
    EXPECT_EQ(ReadPageMarks(c.string(), 0xC), (PageMarks{FilmMark::kNone, UntoldMark::kNotTold, 0xC}));
    const std::vector<BookRow> rows = ReadBook(buffer);
    ASSERT_EQ(rows.size(), 3u);
    for (const fs::path& folder : {buffer, active, held})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(IsPageMarksFile(entry.path().filename().c_str())) << entry.path();

    writeText(active / ".0000000E.marks", "file e.tif\nfilm may\nid 0000000E\n");
    pageFile(active, "e.tif");
    ASSERT_TRUE(PageBook::Open(buffer.string()));
    EXPECT_EQ(ReadPageMarks((active / "e.tif").string(), 0xE), PageMarks{});
    EXPECT_EQ(ReadBook(buffer).size(), 3u);
}

// The book's files take no page's place: a queue folder's scan and the intake pass them over.
TEST_F(PageBookTest, TheBooksFilesAreNoPages)
{
    struct Row {
        const char* name;
        bool book;
    };
    for (const Row& row : {Row{".PageBook", true}, Row{".PageBook-wal", true}, Row{".PageBook-shm", true},
                           Row{".PageBook-journal", true}, Row{".PageBook-room", true}, Row{".PageBook2", false}, Row{"PageBook", false},
                           Row{".PageBook-walx", false}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(IsPageBookFile(row.name), row.book);
    }
    // A book opened in a folder a queue lists.
    ASSERT_TRUE(PageBook::Open(active.string()));
    pageFile(active, "a.tif");
    ASSERT_TRUE(WritePageMarks((active / "a.tif").string(), {FilmMark::kMayBeOnFilm, UntoldMark::kNone, 1}));
    CPageQueueList queue;
    queue.SetFolder(active.string() + "/", nullptr);
    CPageRecordArray records;
    queue.ScanFolder(records);
    ASSERT_EQ(records.GetCount(), 1);
    EXPECT_EQ(records.GetAt(0)->FileName, "a.tif");
}

}  // namespace
}  // namespace vq::shell::test
