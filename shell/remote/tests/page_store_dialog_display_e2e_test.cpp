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

class PageStoreDialogOnDisplay : public DisplayShellTest {};

TEST_F(PageStoreDialogOnDisplay, AdvancedShowsEveryControlApartAndThePageBufferFolder)
{
    // The test driver inside the shell reports how the dialog's controls lie once it shows.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    ::setenv("LD_PRELOAD", VQ_QT_DRIVER, 1);
    ::setenv("VQ_QT_DRIVER_STEPS", (std::string("layout ") + kSettingsTitle).c_str(), 1);
    // The driver comes before the sanitizer's runtime in the load order.
    ::setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(), 1);
    StartShell();
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("VQ_QT_DRIVER_STEPS");
    ::setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
    ASSERT_FALSE(HasFatalFailure());

    const std::string main = MainWindow();
    ASSERT_FALSE(main.empty()) << ReadAll(root / "shell.err");
    // "&sheetbank..." is the menu's last entry ("&Setups..." holds its mnemonic too).
    ASSERT_TRUE(Press(main, "alt+c"));
    ASSERT_TRUE(display->Key("Up"));
    ASSERT_TRUE(display->Key("Return"));
    const std::string queue = Window("Configure sheetbank");
    ASSERT_FALSE(queue.empty()) << ReadAll(root / "shell.err");
    ASSERT_TRUE(Press(queue, "alt+v"));
    const std::string settings = Window(kSettingsTitle);
    ASSERT_FALSE(settings.empty()) << ReadAll(root / "shell.err");

    const std::string reported = std::string("qtdriver: layout ") + kSettingsTitle + ": ";
    ASSERT_TRUE(WaitFor([&] { return ReadAll(root / "shell.err").find(reported) != std::string::npos; }, 60s))
        << ReadAll(root / "shell.err");
    EXPECT_NE(ReadAll(root / "shell.err").find(reported + "0 overlapping, 0 clipped"), std::string::npos)
        << ReadAll(root / "shell.err");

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

}  // namespace
}  // namespace vq::shell::test
