// The queues killed with SIGKILL: at every system call of a save, and at random moments of
// bursts of inserts and moves between two queues. The list file must always be the old one
// or the new one, and a queue loaded afterwards must hold every page file of its folder
// exactly once.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "platform/tests/peer_tool.h"
#include "queue_fixture.h"
#include "traced_child.h"
#include "shell/output/output_strings.h"
#include "shell/output/queue_list_file.h"

namespace vq::shell::test {
namespace {

std::string text_or_none(const fs::path& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec))
        return "<none>";
    const auto bytes = harness::testing::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

class QueueCrashTest : public QueueTest {
protected:
    // A queue loaded from `folder` the way the output monitor loads it at start.
    std::unique_ptr<CPageQueueList> load(const fs::path& folder, int index, unsigned caption, int status)
    {
        auto queue = std::make_unique<CPageQueueList>();
        queue->Init(index, index + 1, caption, status, 0, true);
        queue->SetFolder(folder.string(), nullptr);
        insertRecords(*queue, folder);
        return queue;
    }

    // Every page file of the folders is in exactly one queue, and every page's file is there.
    void expectEveryFileQueuedOnce(const std::vector<std::pair<fs::path, CPageQueueList*>>& queues)
    {
        for (const auto& [folder, queue] : queues) {
            std::multiset<std::string> queued;
            for (int i = 0; i < queue->GetCount(); ++i) {
                queued.insert(queue->GetFileNameAt(i));
                EXPECT_TRUE(fs::exists(queue->GetItem(i)->GetPath())) << queue->GetItem(i)->GetPath();
            }
            std::multiset<std::string> files;
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(QUEUE_LIST_FILE_NAME, 0) != 0)
                    files.insert(name);
            }
            EXPECT_EQ(queued, files) << folder;
        }
    }

    // A list file that was written whole: complete lines of nine fields.
    void expectWholeList(const fs::path& folder)
    {
        const std::string text = text_or_none(folder / QUEUE_LIST_FILE_NAME);
        if (text == "<none>")
            return;
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << "a torn line in " << folder;
            const std::string line = text.substr(at, end - at);
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8) << line;
            at = end + 2;
        }
    }
};

TEST_F(QueueCrashTest, ASaveKilledAtAnySystemCallLeavesTheOldListOrTheNew)
{
    CPageQueueList queue;
    initActive(queue);
    queue.SetFolder(active.string(), nullptr);
    for (int i = 0; i < 6; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "kp%d.fax~%08x", i, 0x500 + i);
        Page* page = makePage(pageFile(incoming, name), "Imager", "Setup");
        ASSERT_GE(queue.InsertPage(-1, page), 0);
    }
    ASSERT_TRUE(queue.SaveList());
    const fs::path list = active / QUEUE_LIST_FILE_NAME;
    const std::string before = text_or_none(list);
    // The new state: a page gone, one moved to the head.
    std::unique_ptr<Page> gone(queue.RemoveAt(2));
    ASSERT_TRUE(gone->DeleteFile());
    queue.InsertPage(0, queue.RemoveAt(4));
    std::string after;
    for (int i = 0; i < queue.GetCount(); ++i) {
        Page& page = *queue.GetItem(i);
        AppendQueueListLine(after, {page.GetFileName(), page.GetStatusTime(), page.GetId(), page.GetDevice(),
                                    page.GetSetup(), 0, 0, page.GetFlags(), page.GetName()});
    }
    ASSERT_NE(before, after);

    const auto save = [&] { queue.SaveList(); };
    const int stops = RunTracedChild(save, 0);
    if (stops < 0)
        VQ_PEER_MISSING("ptrace (tracing a child process)");
    ASSERT_EQ(text_or_none(list), after);
    ASSERT_GT(stops, 6) << "a save makes system calls";

    int sawOld = 0;
    int sawNew = 0;
    for (int killAt = 1; killAt <= stops; ++killAt) {
        harness::testing::write_file(list, std::vector<uint8_t>(before.begin(), before.end()));
        // A run may make a system call fewer than the counted one (the sanitizers' allocator
        // maps memory as its state asks): a save that ended before the stop wrote the new list.
        const int reached = RunTracedChild(save, killAt);
        ASSERT_GT(reached, 0);
        ASSERT_LE(reached, killAt);
        const std::string now = text_or_none(list);
        ASSERT_TRUE(now == before || now == after) << "killed at stop " << killAt << ":\n" << now;
        if (reached < killAt) {
            ASSERT_EQ(now, after) << "ended at stop " << reached;
        }
        (now == before ? sawOld : sawNew)++;

        // Loaded after the crash: the folder's pages once each, leftovers no page.
        auto loaded = load(active, 0, IDS_QUEUE_ACTIVE, PAGE_STATUS_ACTIVE);
        expectEveryFileQueuedOnce({{active, loaded.get()}});
        EXPECT_EQ(loaded->GetCount(), 5);
        loaded->RemoveAll();
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

TEST_F(QueueCrashTest, BurstsOfInsertsAndMovesKilledAtRandomLoseNoPage)
{
    constexpr int kPages = 120;
    for (int i = 0; i < kPages; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "bp%03d.fax~%08x", i, 0x1000 + i);
        pageFile(active, name);
    }
    std::mt19937 random(11);
    for (int round = 0; round < 12; ++round) {
        const unsigned seed = static_cast<unsigned>(random());
        const int firstNew = 0x4000 + round * 1000;
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(progress[0]);
            // The shell at start: both queues loaded, then bursts of work, each saved.
            auto activeQueue = load(active, 0, IDS_QUEUE_ACTIVE, PAGE_STATUS_ACTIVE);
            auto heldQueue = load(held, 3, IDS_QUEUE_HELD, PAGE_STATUS_HELD);
            std::mt19937 work(seed);
            for (int burst = 0;; ++burst) {
                for (int move = 0; move < 8; ++move) {
                    const bool toHeld = work() % 2 == 0;
                    CPageQueueList& from = toHeld ? *activeQueue : *heldQueue;
                    CPageQueueList& to = toHeld ? *heldQueue : *activeQueue;
                    if (from.GetCount() == 0)
                        continue;
                    Page* page = from.RemoveAt(static_cast<int>(work() % static_cast<unsigned>(from.GetCount())));
                    const int at = static_cast<int>(work() % static_cast<unsigned>(to.GetCount() + 1));
                    if (to.InsertPage(at, page) < 0)
                        ::_exit(4);
                }
                char name[32];
                std::snprintf(name, sizeof name, "new%d.fax~%08x", burst, firstNew + burst);
                Page* arrived = makePage(pageFile(incoming, name));
                if (activeQueue->InsertPage(0, arrived) < 0)
                    ::_exit(5);
                activeQueue->SaveList();
                heldQueue->SaveList();
                const char tick = 1;
                if (::write(progress[1], &tick, 1) != 1)
                    ::_exit(6);
            }
        }
        ::close(progress[1]);
        // Killed once it has done a few bursts: somewhere inside the next one.
        const int bursts = 1 + static_cast<int>(random() % 6);
        char tick;
        for (int done = 0; done < bursts; ++done)
            ASSERT_EQ(::read(progress[0], &tick, 1), 1) << "the child ended early";
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        ::close(progress[0]);

        expectWholeList(active);
        expectWholeList(held);
        auto activeQueue = load(active, 0, IDS_QUEUE_ACTIVE, PAGE_STATUS_ACTIVE);
        auto heldQueue = load(held, 3, IDS_QUEUE_HELD, PAGE_STATUS_HELD);
        expectEveryFileQueuedOnce({{active, activeQueue.get()}, {held, heldQueue.get()}});
        int arrived = 0;
        for (CPageQueueList* queue : {activeQueue.get(), heldQueue.get()})
            for (int i = 0; i < queue->GetCount(); ++i)
                arrived += queue->GetFileNameAt(i).rfind("new", 0) == 0;
        EXPECT_EQ(activeQueue->GetCount() + heldQueue->GetCount(), kPages + arrived) << "round " << round;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(incoming))
            fs::remove(entry.path(), ec);
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
}

}  // namespace
}  // namespace vq::shell::test
