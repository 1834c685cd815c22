// A page's life killed (SIGKILL) just after each commit of the page book, then a start: it
// holds and words the page from the page's one row.
#include <sys/syscall.h>
#include <sys/user.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor_fixture.h"
#include "platform/tests/peer_tool.h"
#include "shell/output/page_book.h"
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

    // The book's commits among the flushes of the whole life: its log's flush, then its
    // folder's, the last of which ends the commit.
    std::vector<int> commits;
    {
        const uint32_t a = begin();
        int flush = 0;
        bool inCommit = false;
        int end = 0;
        const fs::path log = Folder(std::string(PAGE_BOOK_FILE_NAME) + "-wal");
        const int made = RunTracedChild([&] { life(a); }, 0, IsFlush, [&](pid_t child, const user_regs_struct& regs) {
            ++flush;
            std::error_code ec;
            const fs::path flushed = Flushed(child, regs);
            if (inCommit && fs::equivalent(flushed, Folder(""), ec)) {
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
            VQ_PEER_MISSING("ptrace (tracing a child process)");
        monitor.reset();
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

}  // namespace
}  // namespace vq::shell::test
