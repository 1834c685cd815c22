// A shell killed at random moments of its intake and started again loses no page file
// and queues none twice. The shell is this test program itself, run as a child with the
// folder to work in; the parent kills it with SIGKILL, starts it again, and at last lets
// one run finish and report what its queues hold.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "platform/registry.h"
#include "queue_fixture.h"
#include "shell/output/buffer_directory.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_intake.h"
#include "shell/output/rotate_recovery.h"

extern char** environ;

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRootVariable = "VQ_INTAKE_KILL_ROOT";
constexpr const char* kFinishVariable = "VQ_INTAKE_KILL_FINISH";

// The shell's side: queues over the page buffer, the intake, and a rotate worker that
// files each page into Active a moment after the intake moved it into Rotate.
class ChildShell : public BufferDirectoryHost, public PageIntakeHost {
public:
    explicit ChildShell(const fs::path& root) : root_(root)
    {
        queues_[QUEUE_ACTIVE].Init(QUEUE_ACTIVE, 1, IDS_QUEUE_ACTIVE, PAGE_STATUS_ACTIVE, 123, true);
        queues_[QUEUE_HELD].Init(QUEUE_HELD, 2, IDS_QUEUE_HELD, PAGE_STATUS_HELD, 123, true);
        queues_[QUEUE_IMAGING].Init(QUEUE_IMAGING, 3, IDS_QUEUE_IMAGING, PAGE_STATUS_IMAGING, 0, false);
        queues_[QUEUE_COMPLETED].Init(QUEUE_COMPLETED, 4, IDS_QUEUE_COMPLETED, PAGE_STATUS_COMPLETED, 127, true);
        queues_[QUEUE_ARCHIVE].Init(QUEUE_ARCHIVE, 5, IDS_QUEUE_SAVE, PAGE_STATUS_SAVE, 127, true);
    }

    void Run(bool finish)
    {
        CBufferDirectory buffer(pointers(), *this, nullptr);
        const BufferFolders folders = buffer.Open((root_ / "PageBuff").string());
        IntakeSettings settings;
        settings.miscFolder = folders.misc;
        settings.rotateFolder = folders.rotate;
        settings.errorFolder = folders.error;
        CPageIntake intake(*this, settings);
        intake_ = &intake;
        RotateRecoveryHost recovery{
            [&](const std::string& name, const std::string& folder) {
                return intake.CreatePage(name, folder, false, PageRecord{}, nullptr);
            },
            [&](Page* page) { return FileHeld(page) == 1; },
            [](const std::string&) {},
        };
        RecoverRotateFolder(folders.rotate, pointers(), recovery);
        worker_ = std::thread([this] { Work(); });
        CFolderIntake monitors(intake, *this, FolderMonitorTimes{500ms, 30000ms});
        CMonitorFolder in;
        in.Directory = (root_ / "In").string();
        monitors.OpenMonitorFolders({in});
        monitors.StartFolderMonitors(0, (root_ / "none.csv").string());
        for (;;) {
            std::this_thread::sleep_for(50ms);
            if (finish && fs::is_empty(root_ / "In") && idle())
                break;
        }
        monitors.StopFolderMonitors();
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
        std::ofstream summary(root_ / "summary.txt");
        for (int q : {QUEUE_ACTIVE, QUEUE_HELD})
            for (int i = 0; i < queues_[q].GetCount(); ++i)
                summary << q << ' ' << queues_[q].GetFileNameAt(i) << '\n';
        for (CPageQueueList& queue : queues_)
            queue.RemoveAll();
    }

    // BufferDirectoryHost
    void ShowMessage(const std::string&) override {}
    Page* CreatePage(const std::string& fileName, const std::string& folder, const PageRecord& record) override
    {
        auto* page = new Page(fileName, folder, PAGE_STATUS_NEW, record.PageId, record.Device, record.Setup,
                              record.Flags, record.PlaceInJob, nullptr, "");
        if (page->IsReady())
            return page;
        delete page;
        return nullptr;
    }
    bool AppendPage(int queueIndex, Page* page) override
    {
        if (queues_[queueIndex].InsertPage(-1, page) >= 0)
            return true;
        delete page;
        return false;
    }
    void SetQueueNotify(int, bool) override {}
    void QueueLoaded(int queueIndex) override { queues_[queueIndex].SaveList(); }
    void SaveQueueList(int queueIndex) override { queues_[queueIndex].SaveList(); }
    bool HasWindow() override { return false; }
    bool ConfirmActivePages(int) override { return true; }

    // PageIntakeHost
    size_t GetPendingPageCount() override { return 0; }
    uint32_t GetMaxActivePages() override { return 1000000; }
    bool IsFileQueued(uint32_t id, const std::string& fileName) override
    {
        for (CPageQueueList& queue : queues_) {
            uint32_t lookup = id;
            if (queue.ContainsFile(lookup, fileName))
                return true;
        }
        return false;
    }
    int32_t GetSetupCopies(const std::string&, const std::string&) override { return 1; }
    bool IsRipMode() override { return false; }
    int FileHeld(Page* page) override
    {
        if (queues_[QUEUE_HELD].InsertPage(-1, page) < 0)
            return 0;
        queues_[QUEUE_HELD].SaveList();
        return 1;
    }
    void QueueForRotation(std::unique_ptr<Page> page) override
    {
        {
            std::lock_guard guard(lock_);
            rotate_.push_back(std::move(page));
        }
        changed_.notify_all();
    }
    void ReportError(const std::string&) override {}
    void Log(const std::string&) override {}
    RecipePageLookup GetRecipeLookup() override { return nullptr; }
    void* GetRecipeLookupContext() override { return nullptr; }

private:
    std::array<CPageQueueList*, 5> pointers()
    {
        return {&queues_[0], &queues_[1], &queues_[2], &queues_[3], &queues_[4]};
    }

    bool idle()
    {
        std::lock_guard guard(lock_);
        return rotate_.empty() && !busy_;
    }

    void Work()
    {
        std::mt19937 random(static_cast<uint32_t>(::getpid()));
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return stop_ || !rotate_.empty(); });
            if (rotate_.empty())
                return;
            std::unique_ptr<Page> page = std::move(rotate_.front());
            rotate_.pop_front();
            busy_ = true;
            guard.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
            if (queues_[QUEUE_ACTIVE].InsertPage(-1, page.get()) >= 0) {
                page.release();
                queues_[QUEUE_ACTIVE].SaveList();
            }
            guard.lock();
            busy_ = false;
        }
    }

    fs::path root_;
    std::array<CPageQueueList, 5> queues_;
    CPageIntake* intake_ = nullptr;
    std::thread worker_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Page>> rotate_;
    bool busy_ = false;
    bool stop_ = false;
};

TEST(IntakeKillChild, Shell)
{
    const char* root = std::getenv(kRootVariable);
    if (!root)
        GTEST_SKIP() << "run by IntakeKillTest as its shell";
    std::string error;
    platform::registry_close_store();
    ASSERT_EQ(platform::registry_open_store(fs::path(root) / "registry.db", &error), 0u) << error;
    ::setenv("VQ_DATA_ROOT", (fs::path(root) / "data").c_str(), 1);
    ChildShell(root).Run(std::getenv(kFinishVariable) != nullptr);
    platform::registry_close_store();
}

class IntakeKillTest : public QueueTest {
protected:
    pid_t spawn(bool finish)
    {
        std::vector<std::string> variables;
        for (char** e = environ; *e; ++e)
            variables.emplace_back(*e);
        variables.push_back(std::string(kRootVariable) + "=" + dir.string());
        if (finish)
            variables.push_back(std::string(kFinishVariable) + "=1");
        std::vector<char*> envp;
        for (std::string& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=IntakeKillChild.Shell";
        std::array<char*, 3> argv = {self.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string logPath = (dir / "child.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int result = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return result == 0 ? pid : -1;
    }
};

TEST_F(IntakeKillTest, KilledAndRestartedLosesNoFileAndQueuesNoneTwice)
{
    const fs::path in = mkdir("In");
    std::set<std::string> written;
    auto drop = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const std::string name = "page" + std::to_string(written.size()) + ".fax";
            pageFile(dir, name + ".tmp");
            fs::rename(dir / (name + ".tmp"), in / name);
            written.insert(name);
        }
    };
    drop(20);
    // The parent's store is closed while children use it.
    platform::registry_close_store();
    const uint32_t seed = static_cast<uint32_t>(std::random_device{}());
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int round = 0; round < 8; ++round) {
        const pid_t child = spawn(false);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 2500));
        drop(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    }
    const pid_t last = spawn(true);
    ASSERT_GT(last, 0);
    int status = 0;
    for (int waited = 0; ::waitpid(last, &status, WNOHANG) == 0; ++waited) {
        if (waited > 1200) {
            ::kill(last, SIGKILL);
            ::waitpid(last, &status, 0);
            FAIL() << "the last run did not finish";
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::multiset<std::string> queued;
    std::ifstream summary(dir / "summary.txt");
    int queue = 0;
    std::string file;
    while (summary >> queue >> file) {
        queued.insert(file.substr(0, file.find('~')));
        EXPECT_TRUE(fs::exists(dir / "PageBuff" / (queue == QUEUE_ACTIVE ? "Active" : "Held") / file)) << file;
    }
    EXPECT_EQ(queued.size(), written.size());
    EXPECT_EQ(std::set<std::string>(queued.begin(), queued.end()), written);
    EXPECT_TRUE(fs::is_empty(in));
    EXPECT_TRUE(fs::is_empty(dir / "PageBuff" / "Rotate"));
    std::string error;
    ASSERT_EQ(platform::registry_open_store(registry, &error), 0u) << error;
}

}  // namespace
}  // namespace vq::shell::test
