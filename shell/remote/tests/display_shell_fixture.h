// The real shell of the end-to-end tests (RealShellTest: the main road's data root, program
// folder and imager) started on an X server of the test's own, where the test works its
// windows with keys and clicks as an operator does.
#pragma once

#include <memory>
#include <string>

#include "shell/remote/tests/real_shell_fixture.h"
#include "testing/xdisplay/x_display.h"

namespace vq::shell::test {

// The main window's title in RIP mode.
inline constexpr const char* kRipWindowTitle = "KRT Rip 3";

class DisplayShellTest : public RealShellTest {
protected:
    // RealShellTest's set-up, then Xvfb, which every program the test starts from then on
    // opens its windows on. Without Xvfb, xdotool, xwininfo or xwd the test is skipped (failed under CI).
    void SetUp() override;
    // The shell ends before its display does.
    void TearDown() override;

    // The shell's main window once it is shown, focused; empty when it did not come.
    std::string MainWindow();
    // The window titled `title` once it is shown; empty when it did not come within `limit`.
    std::string Window(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Keys ("ctrl+p") to `window`, focused first.
    bool Press(const std::string& window, const std::string& keys);
    // A menu command by its keys: `open` ("alt+c") to `window`, then, once the menu is shown,
    // `choose` ({"r"}, or {"Up", "Return"}).
    bool Menu(const std::string& window, const std::string& open, const std::vector<std::string>& choose);
    // The whole screen grabbed into `name`.xwd in the test's folder; empty when the grab failed.
    std::filesystem::path GrabScreen(const std::string& name);

    std::unique_ptr<vq::test::XDisplay> display;
};

}  // namespace vq::shell::test
