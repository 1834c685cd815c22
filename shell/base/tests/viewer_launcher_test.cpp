#include "shell/base/viewer_launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "platform/tests/test_support.h"

namespace vq::shell {
namespace {

using namespace std::chrono_literals;

template <class Condition>
bool WaitFor(Condition condition)
{
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
        if (condition())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ViewerLauncher, OneViewerAtATimeWithItsArgumentsUntouched)
{
    platform::test::TempDir folder;
    const auto out = folder / "args";
    ::setenv("VQ_VIEWER_PROBE_OUT", out.c_str(), 1);
    std::vector<std::string> shown;
    CViewerLauncher launcher(VQ_VIEWER_PROBE, [&](const std::string& text) { shown.push_back(text); });
    EXPECT_FALSE(launcher.IsRunning());

    const std::string page = (folder / "Job one; rm -rf ~ $(x)/page 1.tif").string();
    ASSERT_EQ(launcher.Launch({page, "--second"}), 1);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    EXPECT_EQ(ReadAll(out), page + "\n--second\n");
    EXPECT_TRUE(launcher.IsRunning());

    EXPECT_EQ(launcher.Launch({"other"}), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "A Page is already being displayed");

    std::ofstream(out.string() + ".quit").close();
    ASSERT_TRUE(WaitFor([&] { return !launcher.IsRunning(); }));
    std::filesystem::remove(out);
    std::filesystem::remove(out.string() + ".quit");
    EXPECT_EQ(launcher.Launch({"again"}), 1);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    EXPECT_EQ(ReadAll(out), "again\n");
    std::ofstream(out.string() + ".quit").close();
    ASSERT_TRUE(WaitFor([&] { return !launcher.IsRunning(); }));
    ::unsetenv("VQ_VIEWER_PROBE_OUT");
}

// The state letter of the child process `pid` ('Z': ended, not yet waited for); 0 when it
// is no child of this process (any more).
char ChildState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    // pid (name) state parent ...: the name may hold blanks and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent == ::getpid() ? state : 0;
}

// A viewer that ends by itself is reaped at once, not when the next one is launched.
TEST(ViewerLauncher, AViewerThatEndedIsWaitedFor)
{
    platform::test::TempDir folder;
    const auto out = folder / "args";
    ::setenv("VQ_VIEWER_PROBE_OUT", out.c_str(), 1);
    std::ofstream(out.string() + ".quit").close();  // the probe ends as soon as it wrote
    CViewerLauncher launcher(VQ_VIEWER_PROBE);
    ASSERT_EQ(launcher.Launch({"page"}), 1);
    const pid_t pid = launcher.GetProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(out); }));
    EXPECT_TRUE(WaitFor([&] { return ChildState(pid) == 0; })) << "the viewer is left in state " << ChildState(pid);
    // Reaped, the launcher says so once its watch has noted it.
    EXPECT_TRUE(WaitFor([&] { return !launcher.IsRunning(); }));
    ::unsetenv("VQ_VIEWER_PROBE_OUT");
}

TEST(ViewerLauncher, AViewerThatCannotStartIsReported)
{
    std::vector<std::string> shown;
    CViewerLauncher launcher("/nonexistent/viewer", [&](const std::string& text) { shown.push_back(text); });
    EXPECT_EQ(launcher.Launch({"a b"}), 0);
    EXPECT_FALSE(launcher.IsRunning());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Unable to start viewer process: /nonexistent/viewer a b\r\n", 0), 0u) << shown[0];
    EXPECT_NE(shown[0].find(" [2]"), std::string::npos) << shown[0];
}

}  // namespace
}  // namespace vq::shell
