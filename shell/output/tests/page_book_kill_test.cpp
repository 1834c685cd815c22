// A page's life killed (SIGKILL) just after each commit of the page book, then a start: it
// holds and words the page from the page's one row.
#include <sys/syscall.h>
#include <sys/user.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "monitor_fixture.h"
#include "platform/page_identity.h"
#include "platform/tests/peer_tool.h"
#include "shell/base/page_book.h"
#include "shell/output/page_marks.h"
#include "shell/output/testing/page_book_reader.h"
#include "traced_child.h"

namespace vq::shell::test {
namespace {

// A flush: the page book's commits are among them.
bool IsFlush(const user_regs_struct& regs)
{
#if defined(__x86_64__)
    return regs.orig_rax == SYS_fsync || regs.orig_rax == SYS_fdatasync;
#else
    (void)regs;
    return false;
#endif
}

// What the child flushed: the file or folder of the descriptor of the flush it stands after.
fs::path Flushed(pid_t child, const user_regs_struct& regs)
{
#if defined(__x86_64__)
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(child) + "/fd/" + std::to_string(regs.rdi), ec);
#else
    (void)child;
    (void)regs;
    return {};
#endif
}

// The flushes that end the page book's commits in a traced run of `life`: its log's flush,
// then its folder's, the last of which ends the commit. Empty where a child cannot be
// traced.
std::vector<int> BookCommits(const std::function<void()>& life, const fs::path& buffer)
{
    std::vector<int> commits;
    int flush = 0;
    bool inCommit = false;
    int end = 0;
    const fs::path log = buffer / (std::string(PAGE_BOOK_FILE_NAME) + "-wal");
    const int made = RunTracedChild(life, 0, IsFlush, [&](pid_t child, const user_regs_struct& regs) {
        ++flush;
        std::error_code ec;
        const fs::path flushed = Flushed(child, regs);
        if (inCommit && fs::equivalent(flushed, buffer, ec)) {
            end = flush;
            return;
        }
        if (end > 0)
            commits.push_back(end);
        end = 0;
        inCommit = fs::equivalent(flushed, log, ec);
    });
    if (end > 0)
        commits.push_back(end);
    if (made < 0)
        commits.clear();
    return commits;
}

// A page of two copies, each copy's band reaching the recorder, killed after each of the
// book's commits of its copies: the start says of the page what its row says, and leaves
// the copies its list counts.
TEST_F(MonitorTest, APageKilledBetweenTheBooksCommitsOfItsCopiesIsWordedFromItsRow)
{
    const std::string started = "JobA: may already be on film: the shell ended as its imaging started (Active)\r\n";
    const std::string begun = "JobA: may already be on film, perhaps whole: the shell ended once its film was "
                              "started; imaged, it is filmed again (Active)\r\n";
    const struct {
        const char* commit;
        FilmMark film;      // its row
        int copiesDone;     // as its list counts them
        const char* line;   // the start's line of it; none when filed
        int queue;          // where the start leaves it
    } rows[] = {
        {"the first copy's imaging begun", FilmMark::kMayBeOnFilm, 0, started.c_str(), QUEUE_ACTIVE},
        {"the first copy's band on the recorder", FilmMark::kFilmBegun, 0, begun.c_str(), QUEUE_ACTIVE},
        {"the first copy counted, the second under way", FilmMark::kMayBeOnFilm, 1, started.c_str(), QUEUE_ACTIVE},
        {"the second copy's band on the recorder", FilmMark::kFilmBegun, 1, begun.c_str(), QUEUE_ACTIVE},
    };
    auto life = [&](uint32_t a) {
        ASSERT_EQ(monitor->StartImagingPage(a), 1);
        // Each copy's band, as the plug-in's side marks it.
        ASSERT_TRUE(WritePageMarks(PathOf(a).string(), {FilmMark::kFilmBegun, UntoldMark::kNone, a}));
        monitor->CountImagingCopy();
        ASSERT_TRUE(WritePageMarks(PathOf(a).string(), {FilmMark::kFilmBegun, UntoldMark::kNone, a}));
        monitor->CountImagingCopy();
        ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
    };
    auto begin = [&] {
        fs::remove_all(dir / "PageBuff");
        Make(true, true);
        Page* page = NewPage("a.fax", "JobA");
        page->SetCopies(2, 0);
        const uint32_t a = page->GetId();
        EXPECT_EQ(monitor->AddPageToQueue(QUEUE_ACTIVE, page, -1, true), 1);
        Logs();
        return a;
    };

    // The book's commits among the flushes of the whole life.
    std::vector<int> commits;
    {
        const uint32_t a = begin();
        commits = BookCommits([&] { life(a); }, Folder(""));
        monitor.reset();
        if (commits.empty())
            VQ_PEER_MISSING("ptrace (tracing a child process)");
    }
    // Each row's commit, and the page's filing.
    ASSERT_GE(commits.size(), std::size(rows) + 1) << ::testing::PrintToString(commits);

    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(std::string("killed after the book's commit of ") + row.commit);
        const uint32_t a = begin();
        const fs::path path = PathOf(a);
        ASSERT_GT(RunTracedChild([&] { life(a); }, commits[i], IsFlush), 0);
        monitor.reset();
        BookRow found;
        ASSERT_TRUE(FindBookRow(Folder(""), path, &found));
        EXPECT_EQ(found.marks.film, row.film);
        Make(true, true);
        EXPECT_EQ(Logs(), std::vector<std::string>{row.line});
        Page page;
        int queue = -1;
        ASSERT_EQ(monitor->FindPage(a, page, &queue), 1);
        EXPECT_EQ(queue, row.queue);
        EXPECT_EQ(ListCopiesDone("Active", a), row.copiesDone);
        EXPECT_EQ(page.GetMarks().film, row.film);
        monitor.reset();
    }
}

// A page whose client is told as the interpreter's output device tells it, and one filmed
// while its client is not told, killed after each of the book's commits: the start holds it
// and words it from its one row, the reason on it from that row too; told, it is left to film.
TEST_F(MonitorTest, AnUntoldPageKilledAfterEachOfTheBooksCommitsIsHeldAndWordedFromItsRow)
{
    const std::string notTold = ": stored before the restart, but its client was not told; ";
    const std::string mayNotHaveRead = ": stored before the restart; its client may not have read that it was, as "
                                       "the restart came while it was told; ";
    const std::string copyOnFilm = "one of its copies is on film; ";
    enum class Life { kTelling, kCopies };
    const struct {
        const char* commit;
        Life life;
        size_t at;             // the commit of its life it is killed after
        const char* words;     // the start's words of it, before the file it is held as; none when left
        const char* copy;      // and of its copy on film
        UntoldMark reason;     // its held reason
        int told;              // its row's untold state after the kill
    } rows[] = {
        {"its row written untold", Life::kTelling, 0, "not told", "", UntoldMark::kNotTold, 1},
        {"its telling marked", Life::kTelling, 1, "may not have read", "", UntoldMark::kMayNotHaveRead, 2},
        {"its row told", Life::kTelling, 2, nullptr, "", UntoldMark::kNone, 0},
        {"the first copy's imaging begun", Life::kCopies, 1, "not told", "", UntoldMark::kNotTold, 1},
        {"the first copy's band on the recorder", Life::kCopies, 2, "not told", "", UntoldMark::kNotTold, 1},
        {"the first copy counted, its copy on film", Life::kCopies, 3, "not told", "copy", UntoldMark::kNotTold, 1},
        {"the second copy's imaging begun", Life::kCopies, 4, "not told", "copy", UntoldMark::kNotTold, 1},
        {"the second copy's band on the recorder", Life::kCopies, 5, "not told", "copy", UntoldMark::kNotTold, 1},
    };
    const std::string identity = "00c0ffee0000b001";
    std::string name;
    auto begin = [&] {
        fs::remove_all(dir / "PageBuff");
        Make(true, true);
        // No scan of the parent's runs into the book as the child is forked from it.
        monitor->StopFolderMonitors();
        Page* page = NewPage("a.fax", "JobA");
        page->SetCopies(2, 0);
        const uint32_t a = page->GetId();
        EXPECT_EQ(monitor->AddPageToQueue(QUEUE_ACTIVE, page, -1, true), 1);
        // The identity the page store draws into the page file's header.
        const std::string field = platform::page_identity_field(identity);
        std::fstream file(PathOf(a), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(platform::FAX_PAGE_IDENTITY_AT));
        file.write(field.data(), static_cast<std::streamsize>(field.size()));
        file.close();
        Page listed;
        EXPECT_EQ(monitor->FindPage(a, listed), 1);
        name = listed.GetName();
        Logs();
        return a;
    };
    auto life = [&](Life kind, uint32_t a) {
        const std::string key = WriteUntoldRow(Folder(""), name, PathOf(a).filename().string(), {}, identity);
        ASSERT_EQ(key, identity);
        if (kind == Life::kTelling) {
            ASSERT_TRUE(MarkRowTelling(Folder(""), key));
            ASSERT_TRUE(PageBook::Open(Folder("").string())->Told(key));
            return;
        }
        ASSERT_EQ(monitor->StartImagingPage(a), 1);
        ASSERT_TRUE(WritePageMarks(PathOf(a).string(), {FilmMark::kFilmBegun, UntoldMark::kNone, a}));
        monitor->CountImagingCopy();
        ASSERT_TRUE(WritePageMarks(PathOf(a).string(), {FilmMark::kFilmBegun, UntoldMark::kNone, a}));
        monitor->CountImagingCopy();
    };

    std::vector<int> commits[2];
    for (const Life kind : {Life::kTelling, Life::kCopies}) {
        const uint32_t a = begin();
        commits[static_cast<int>(kind)] = BookCommits([&] { life(kind, a); }, Folder(""));
        monitor.reset();
        if (commits[static_cast<int>(kind)].empty())
            VQ_PEER_MISSING("ptrace (tracing a child process)");
    }
    ASSERT_EQ(commits[0].size(), 3u) << ::testing::PrintToString(commits[0]);
    ASSERT_GE(commits[1].size(), 6u) << ::testing::PrintToString(commits[1]);

    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("killed after the book's commit of ") + row.commit);
        const uint32_t a = begin();
        const fs::path path = PathOf(a);
        ASSERT_GT(RunTracedChild([&] { life(row.life, a); }, commits[static_cast<int>(row.life)].at(row.at), IsFlush),
                  0);
        monitor.reset();
        // One row, keyed by the page's identity, holds its marks and what its client was told.
        const std::vector<BookRow> book = ReadBook(Folder(""));
        ASSERT_EQ(book.size(), row.told != 0 ? 1u : 0u) << ::testing::PrintToString(book.size());
        if (row.told != 0) {
            EXPECT_EQ(book[0].key, identity);
            EXPECT_EQ(book[0].told, row.told);
            if (row.life == Life::kCopies) {
                EXPECT_EQ(book[0].path, path.string());
            }
        }

        Make(true, true);
        std::vector<std::string> lines = Logs();
        std::erase_if(lines, [&](const std::string& line) { return !line.starts_with(name + ": stored"); });
        Page page;
        int queue = -1;
        ASSERT_EQ(monitor->FindPage(a, page, &queue), 1);
        if (!row.words) {
            EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
            EXPECT_EQ(queue, QUEUE_ACTIVE);
        } else {
            const std::string words = std::string(row.words) == "not told" ? notTold : mayNotHaveRead;
            ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
            EXPECT_EQ(lines[0], name + words + (*row.copy ? copyOnFilm : "") + "put into the Held queue (" +
                                    page.GetFileName() + ")\r\n");
            EXPECT_EQ(queue, QUEUE_HELD);
        }
        EXPECT_EQ(page.GetMarks().untold, row.reason);
        EXPECT_EQ(ReadPageMarks(page.GetPath(), page.GetId()).untold, row.reason);
        EXPECT_TRUE(UntoldRows(Folder("")).empty());
        monitor.reset();
    }
}

}  // namespace
}  // namespace vq::shell::test
