// One viewer at a time: a later start hands its command line to the viewer that runs and
// ends, and the running viewer shows the page; in-process through the pipe, and with the
// real program started twice.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "leafscope/viewer_instance.h"
#include "leafscope/viewer_profile.h"
#include "page_files.h"
#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "test_pages.h"
#include "viewer_fixture.h"

extern char** environ;

namespace vq::leafscope {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::test::wait_until;

class ViewerInstanceTest : public test::ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        // The pipe, the profile and the data of this test only.
        ::setenv("VQ_RUNTIME_DIR", (dir / "run").c_str(), 1);
        ::setenv("VQ_REGISTRY", (dir / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", (dir / "data").c_str(), 1);
    }
    void TearDown() override
    {
        for (pid_t pid : started)
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        for (const char* name : {"VQ_RUNTIME_DIR", "VQ_REGISTRY", "VQ_DATA_ROOT"})
            ::unsetenv(name);
        ViewerTest::TearDown();
    }

    fs::path Page(const std::string& name)
    {
        const fs::path path = dir / name;
        EXPECT_TRUE(harness::testing::write_tiff_file(
            path, harness::testing::tiff_image_from_page(kz::testing::make_random_page(64, 48, 3)), false));
        return path;
    }

    // The viewer program on `page`, run in `folder` (none: the test's), its output in a log
    // of the test's folder.
    pid_t StartViewer(const fs::path& page, const fs::path& folder = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (dir / ("viewer" + std::to_string(started.size()) + ".log")).string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (!folder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const std::string program = LEAFSCOPE_PROGRAM;
        const std::string argument = page.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        started.push_back(pid);
        return pid;
    }
    // The exit code once the process has ended within the limit; -1 while it runs on.
    static int EndedWith(pid_t pid, std::chrono::milliseconds limit)
    {
        int status = 0;
        if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit))
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    static std::string Shown() { return GetProfileString("Recent File List", "File1"); }

    std::vector<pid_t> started;
};

TEST_F(ViewerInstanceTest, TheRunningViewerTakesEachCommandLineAndOnlyOneServes)
{
    std::mutex lock;
    std::vector<std::string> handed;
    {
        CViewerInstance running;
        ASSERT_TRUE(running.Serve([&](const std::string& line) {
            std::lock_guard guard(lock);
            handed.push_back(line);
        }));
        CViewerInstance second;
        EXPECT_FALSE(second.Serve([](const std::string&) {}));
        for (const std::string line : {"/pages/a page with blanks.fax", "", "-e"})
            EXPECT_TRUE(CViewerInstance::HandOver(line, 60000)) << line;
        std::lock_guard guard(lock);
        EXPECT_EQ(handed, (std::vector<std::string>{"/pages/a page with blanks.fax", "", "-e"}));
    }
    // Gone: nobody takes a command line, and the next viewer serves.
    EXPECT_FALSE(CViewerInstance::HandOver("/pages/b.fax", 1000));
    CViewerInstance next;
    EXPECT_TRUE(next.Serve([](const std::string&) {}));
}

// A later start's relative path names a page in its own folder, not in the running viewer's.
TEST_F(ViewerInstanceTest, ASecondStartHandsItsPageToTheRunningViewerAndEnds)
{
    const fs::path first = Page("first.tif");
    const fs::path second = Page("second page.tif");
    fs::create_directories(dir / "elsewhere");
    const fs::path third = Page("elsewhere/third.tif");
    const pid_t running = StartViewer(first, dir);
    ASSERT_GT(running, 0);
    ASSERT_TRUE(wait_until([&] { return Shown() == first.string(); }, 120s))
        << platform::test::read_text(dir / "viewer0.log");

    const struct {
        fs::path argument;
        fs::path folder;
        fs::path shown;
    } laterStarts[] = {{second, {}, second}, {"third.tif", dir / "elsewhere", third}};
    for (const auto& c : laterStarts) {
        const std::string log = "viewer" + std::to_string(started.size()) + ".log";
        const pid_t later = StartViewer(c.argument, c.folder);
        ASSERT_GT(later, 0);
        EXPECT_EQ(EndedWith(later, 120s), 0) << platform::test::read_text(dir / log);
        EXPECT_TRUE(wait_until([&] { return Shown() == c.shown.string(); }, 120s))
            << c.argument << ": " << Shown() << "\n" << platform::test::read_text(dir / "viewer0.log");
        EXPECT_EQ(EndedWith(running, 0s), -1);  // still the one viewer
    }

    ASSERT_EQ(::kill(running, SIGTERM), 0);
    EXPECT_NE(EndedWith(running, 60s), -1);
}

// A page under a folder whose name begins with "e" is no "/e" switch: it opens when the viewer
// is first started on it and when a later start hands it over.
TEST_F(ViewerInstanceTest, APageUnderAFolderBeginningWithEOpensFirstStartedAndHandedOver)
{
    // The path must begin "/e": the test's own folder reached through /etc, which every
    // system has, so that no folder need be made at the file system's root.
    std::error_code error;
    if (!fs::equivalent("/etc/..", "/", error) || !dir.is_absolute())
        VQ_PEER_MISSING("a folder /etc at the file system's root to reach the test's folder through");
    const fs::path root = fs::path("/etc/..") / dir.relative_path() / "e-leafscope";
    fs::create_directories(root / "export" / "pages");
    const fs::path first = Page((root / "export" / "pages" / "first.tif").string());
    const fs::path second = Page((root / "export" / "pages" / "second page.tif").string());

    const pid_t running = StartViewer(first, dir);
    ASSERT_GT(running, 0);
    ASSERT_TRUE(wait_until([&] { return Shown() == first.string(); }, 120s))
        << Shown() << "\n" << platform::test::read_text(dir / "viewer0.log");
    const pid_t later = StartViewer(second, dir);
    ASSERT_GT(later, 0);
    EXPECT_EQ(EndedWith(later, 120s), 0) << platform::test::read_text(dir / "viewer1.log");
    EXPECT_TRUE(wait_until([&] { return Shown() == second.string(); }, 120s))
        << Shown() << "\n" << platform::test::read_text(dir / "viewer0.log");

    ASSERT_EQ(::kill(running, SIGTERM), 0);
    EXPECT_NE(EndedWith(running, 60s), -1);
}

}  // namespace
}  // namespace vq::leafscope
