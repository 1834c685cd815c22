// Configure > sheetbank > Advanced... of the real shell on a real X server, opened with the
// keys an operator presses: the page store's dialog is laid out with no control over
// another and no text cut (as the program itself measures its controls on that display)
// and grabbed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/remote/tests/display_shell_fixture.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSettingsTitle = "Default sheetbank Configuration";

class PageStoreDialogOnDisplay : public DisplayShellTest {
protected:
    // The shell with the test driver inside it, which reports how the controls of the
    // window titled `title` lie once it shows.
    void StartShellReporting(const std::string& title)
    {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asanBefore = asan ? asan : "";
        ::setenv("LD_PRELOAD", VQ_QT_DRIVER, 1);
        ::setenv("VQ_QT_DRIVER_STEPS", ("layout " + title).c_str(), 1);
        // The driver comes before the sanitizer's runtime in the load order.
        ::setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(), 1);
        StartShell();
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("VQ_QT_DRIVER_STEPS");
        ::setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    }

    // The driver's report of the window's controls: "N overlapping, M clipped" and a line
    // for each; empty when it never came.
    std::string Layout(const std::string& title)
    {
        const std::string reported = "qtdriver: layout " + title + ": ";
        std::string err;
        if (!WaitFor([&] { return (err = ReadAll(root / "shell.err")).find(reported) != std::string::npos; }, 60s))
            return {};
        const size_t at = err.find(reported) + reported.size();
        const size_t end = err.find("qtdriver: done", at);
        return err.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
};

TEST_F(PageStoreDialogOnDisplay, AdvancedShowsEveryControlApartAndThePageBufferFolder)
{
    StartShellReporting(kSettingsTitle);
    ASSERT_FALSE(HasFatalFailure());

    const std::string main = MainWindow();
    ASSERT_FALSE(main.empty()) << ReadAll(root / "shell.err");
    // "&sheetbank..." is the menu's last entry ("&Setups..." holds its mnemonic too).
    ASSERT_TRUE(Menu(main, "alt+c", {"Up", "Return"}));
    const std::string queue = Window("Configure sheetbank");
    ASSERT_FALSE(queue.empty()) << ReadAll(root / "shell.err");
    ASSERT_TRUE(Press(queue, "alt+v"));
    const std::string settings = Window(kSettingsTitle);
    ASSERT_FALSE(settings.empty()) << ReadAll(root / "shell.err");

    EXPECT_EQ(Layout(kSettingsTitle), "0 overlapping, 0 clipped\n") << ReadAll(root / "shell.err");

    const fs::path grab = root / "page-store-settings.xwd";
    ASSERT_TRUE(display->Grab(settings, grab));
    vq::test::XPicture picture;
    std::string error;
    ASSERT_TRUE(vq::test::ReadXwd(grab, picture, &error)) << error;
    const vq::test::XGeometry shown = display->Geometry(settings);
    EXPECT_EQ(picture.width, shown.width);
    EXPECT_EQ(picture.height, shown.height);

    // Cancel both dialogs; the shell then closes as a service stop closes it.
    ASSERT_TRUE(Press(settings, "Escape"));
    EXPECT_TRUE(display->WaitWindowGone(kSettingsTitle, 30s));
    ASSERT_TRUE(Press(queue, "Escape"));
    EXPECT_TRUE(display->WaitWindowGone("Configure sheetbank", 30s));
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// Ctrl+O opens the Output Monitor beside the main window, not over its log, every text whole.
TEST_F(PageStoreDialogOnDisplay, TheOutputMonitorOpensBesideTheMainWindow)
{
    const std::string title = "Output Monitor (Buffered Jobs)";
    StartShellReporting(title);
    ASSERT_FALSE(HasFatalFailure());
    const std::string main = MainWindow();
    ASSERT_FALSE(main.empty()) << ReadAll(root / "shell.err");
    ASSERT_TRUE(Press(main, "ctrl+o"));
    const std::string monitor = Window(title);
    ASSERT_FALSE(monitor.empty()) << ReadAll(root / "shell.err");
    EXPECT_EQ(Layout(title), "0 overlapping, 0 clipped\n") << ReadAll(root / "shell.err");
    const vq::test::XGeometry owner = display->Geometry(main);
    const vq::test::XGeometry shown = display->Geometry(monitor);
    const bool apart = shown.x >= owner.x + owner.width || shown.x + shown.width <= owner.x ||
                       shown.y >= owner.y + owner.height || shown.y + shown.height <= owner.y;
    EXPECT_TRUE(apart) << "main window " << owner.x << "," << owner.y << " " << owner.width << "x" << owner.height
                       << ", monitor " << shown.x << "," << shown.y << " " << shown.width << "x" << shown.height;
    ASSERT_FALSE(GrabScreen("output-monitor").empty());
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

}  // namespace
}  // namespace vq::shell::test
