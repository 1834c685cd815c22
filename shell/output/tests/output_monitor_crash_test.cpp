// The imaging road killed with SIGKILL: a child runs pages from Active through Imaging into
// Completed and back, round after round, and is killed after a step chosen at random; or it
// files a page while another images and is killed there. A monitor loaded afterwards must
// hold every page file of the buffer exactly once, and a page that was being imaged must be
// the first Active page again, with its copies, device and setup (filed as Completed when
// its copies were all counted).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "monitor_fixture.h"
#include "queue_fixture.h"
#include "platform/staged_file.h"
#include "shell/output/imaging_record.h"
#include "shell/output/page_marks.h"
#include "shell/output/queue_list_file.h"

namespace vq::shell::test {
namespace {

constexpr int kPages = 6;

// The child's road, forever: each step is announced on `events` ("S id" once imaging,
// "C id" once a copy is counted, "r id" before the page leaves Imaging).
[[noreturn]] void run_road(const fs::path& buffer, int events)
{
    COutputDlg monitor(nullptr);
    monitor.SetFreeSpaceSource([] { return uint64_t{1} << 40; });
    monitor.SetBufferDirectory(buffer.string());
    monitor.Create();
    auto say = [events](char step, uint32_t id) {
        const std::string line = std::string(1, step) + " " + std::to_string(id) + "\n";
        if (::write(events, line.data(), line.size()) < 0)
            ::_exit(4);
    };
    for (;;) {
        std::unique_ptr<Page> next(monitor.GetNextActivePage());
        if (!next) {
            // All done: everything goes round once more.
            while (Page* page = monitor.TakePageAt(QUEUE_COMPLETED, 0, true))
                monitor.MovePage(QUEUE_ACTIVE, page, -1, true);
            continue;
        }
        const uint32_t id = next->GetId();
        if (!monitor.StartImagingPage(id))
            ::_exit(5);
        say('S', id);
        // The engine's time on the page, and on its copy.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        monitor.CountImagingCopy();
        say('C', id);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        say('r', id);
        monitor.ReturnImagingPage(QUEUE_COMPLETED, 0, "");
    }
}

class MonitorCrashTest : public MonitorTest {
protected:
    // The page files of the buffer's queue folders; `marked`, when given, gets the page
    // files their marks files name.
    std::multiset<std::string> BufferFiles(std::multiset<std::string>* marked = nullptr)
    {
        std::multiset<std::string> files;
        for (const char* folder : {"Active", "Held", "Completed", "Save"}) {
            if (marked)
                for (const MarksFile& file : ReadMarksFilesIn(Folder(folder).string()))
                    marked->insert((Folder(folder) / file.fileName).string());
            for (const auto& entry : fs::directory_iterator(Folder(folder))) {
                const std::string name = entry.path().filename().string();
                if (IsPageMarksFile(name.c_str())) {
                    continue;
                } else if (name.rfind(QUEUE_LIST_FILE_NAME, 0) != 0 && !IsImagingRecordFile(name.c_str())) {
                    files.insert(entry.path().string());
                }
            }
        }
        return files;
    }

    std::multiset<std::string> QueuedFiles()
    {
        std::multiset<std::string> files;
        for (int q = 0; q < QUEUE_COUNT; ++q)
            for (uint32_t id : Ids(q))
                files.insert(PathOf(id).string());
        return files;
    }
};

TEST_F(MonitorCrashTest, AfterAKillEveryPageFileIsInExactlyOneQueue)
{
    Make();
    for (int i = 0; i < kPages; ++i)
        Put(QUEUE_ACTIVE, "page" + std::to_string(i) + ".fax");
    monitor.reset();

    std::mt19937 random(20261213);
    // Killed just after one of its first steps, chosen at random: after a step the child
    // may be anywhere up to its next one, whatever the machine's load.
    std::uniform_int_distribution<int> steps(1, 6 * kPages);
    int caughtImaging = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipe[0]);
            run_road(dir / "PageBuff", pipe[1]);
        }
        ::close(pipe[1]);
        std::string events;
        char c = 0;
        for (int seen = 0, target = steps(random); seen < target && ::read(pipe[0], &c, 1) == 1;) {
            events.push_back(c);
            seen += c == '\n';
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            events.append(buffer, static_cast<size_t>(n));
        ::close(pipe[0]);

        Make();
        EXPECT_TRUE(Ids(QUEUE_IMAGING).empty());
        EXPECT_EQ(Ids(QUEUE_ACTIVE).size() + Ids(QUEUE_COMPLETED).size(), static_cast<size_t>(kPages));
        const std::multiset<std::string> queued = QueuedFiles();
        std::multiset<std::string> marked;
        EXPECT_EQ(queued, BufferFiles(&marked));
        // A mark stands only beside a queued page, and only one a kill caught imaging.
        for (const std::string& file : marked)
            EXPECT_EQ(queued.count(file), 1u) << file;
        EXPECT_LE(marked.size(), 1u) << ::testing::PrintToString(marked);
        EXPECT_EQ(std::set<std::string>(queued.begin(), queued.end()).size(), queued.size());
        // The last step the child finished: a page still imaging comes back first, unless
        // its one copy was counted, when it is filed as Completed and never imaged again.
        const size_t last = events.rfind('\n', events.size() >= 2 ? events.size() - 2 : 0);
        const std::string step = events.substr(last == std::string::npos ? 0 : last + 1);
        const std::string tail = events.substr(events.size() > 200 ? events.size() - 200 : 0);
        // Past "S" the copy may already be counted; past "C" it is.
        if (!step.empty() && (step[0] == 'S' || step[0] == 'C')) {
            ++caughtImaging;
            const uint32_t id = static_cast<uint32_t>(std::stoul(step.substr(2)));
            const std::vector<uint32_t> active = Ids(QUEUE_ACTIVE), completed = Ids(QUEUE_COMPLETED);
            const bool first = !active.empty() && active.front() == id;
            const bool filed = !completed.empty() && completed.back() == id;
            EXPECT_TRUE(step[0] == 'S' ? first != filed : filed && !first) << tail;
        }
        monitor.reset();
    }
    // Seen at least once, or the test says nothing of the Imaging page.
    EXPECT_GT(caughtImaging, 0);
    RecordProperty("caught_imaging", caughtImaging);
}

// The rotate and copy workers file each new page into Active with its list rewritten while
// another page may be imaging: the imaging page keeps its line, first, all the same.
TEST_F(MonitorCrashTest, APageFiledWhileAnotherImagesKeepsTheImagingPageFirstAfterAKill)
{
    Make();
    const uint32_t imaged = Put(QUEUE_ACTIVE, "imaged.fax");
    {
        std::unique_ptr<Page> page(monitor->TakePageAt(QUEUE_ACTIVE, 0, true));
        ASSERT_TRUE(page);
        page->SetCopies(3, 0);
        page->SetDevice("Primesetter");
        page->SetSetup("Plates 2400");
        ASSERT_EQ(monitor->MovePage(QUEUE_ACTIVE, page.release(), 0, true), 1);
    }
    monitor.reset();

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        Make();
        if (!monitor->StartImagingPage(imaged))
            ::_exit(5);
        monitor->CountImagingCopy();
        Page* filed = NewPage("filed.fax");
        if (monitor->AddPageToQueue(QUEUE_ACTIVE, filed, -1, true) != 1)
            ::_exit(6);
        const char done = 'F';
        if (::write(pipe[1], &done, 1) != 1)
            ::_exit(4);
        for (;;)
            ::pause();
    }
    ::close(pipe[1]);
    char step = 0;
    ASSERT_EQ(::read(pipe[0], &step, 1), 1) << "the child ended before it filed the page";
    ::close(pipe[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    Make();
    const std::vector<uint32_t> active = Ids(QUEUE_ACTIVE);
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active.front(), imaged);
    Page page;
    ASSERT_TRUE(monitor->FindPage(imaged, page));
    EXPECT_EQ(page.GetImage().GetCtCopies(), 1);
    EXPECT_EQ(page.GetImage().GetNoCopies(), 3);
    EXPECT_EQ(page.GetDevice(), "Primesetter");
    EXPECT_EQ(page.GetSetup(), "Plates 2400");
}

// A start after a power cut cut a move from Active into Held short once its source was gone
// but took its note: the copy is the page's only file, so the start keeps it, in Held, and
// says so. The page store's empty reservation of a name it never staged goes, said too; an
// empty file another program is still writing into the page buffer folder stays, and is
// taken once it is whole.
TEST_F(MonitorCrashTest, AStartKeepsAMovesOnlyCopyAndRemovesAnUnstagedReservation)
{
    Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    const fs::path file = PathOf(a);
    monitor.reset();
    const fs::path held = Folder("Held") / file.filename();
    const fs::path copy = platform::writer_name(held.string(), ".moving");
    fs::rename(file, copy);
    // The page store, killed once it held the name, before it staged its file.
    const fs::path reserved = Folder("") / "job_0007.fax";
    std::string second;
    const int fd = platform::create_reservation(AT_FDCWD, reserved.string(), &second);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
    // Another program's file, opened and not yet written.
    const fs::path foreign = Folder("") / "drop.fax";
    harness::testing::write_file(foreign, {});
    Logs();

    Make(true, true);

    EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
    const std::vector<uint32_t> inHeld = Ids(QUEUE_HELD);
    ASSERT_EQ(inHeld.size(), 1u);
    EXPECT_EQ(PathOf(inHeld[0]), held);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(reserved));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_TRUE(fs::exists(foreign));
    const std::vector<std::string> lines = Logs();
    auto said = [&](const std::string& text) {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(said(file.filename().string() + ": its move was cut short before the restart, with no other file of "
                                                "its page left; kept as " + held.string()))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(said("job_0007.fax: not stored whole before the restart, removed")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(said("drop.fax: not stored whole")) << ::testing::PrintToString(lines);

    // Written whole where it was opened, it is a page like any other.
    {
        std::ofstream out(foreign, std::ios::binary | std::ios::in);
        const std::vector<uint8_t>& bytes = small_fax_page();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(eventually([&] {
        monitor->RescanMonitorFolders(0, 1);
        return Ids(QUEUE_ACTIVE).size() == 1;
    })) << ::testing::PrintToString(Logs());
    EXPECT_FALSE(fs::exists(foreign));
}

}  // namespace
}  // namespace vq::shell::test
