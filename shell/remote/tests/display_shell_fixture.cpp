#include "shell/remote/tests/display_shell_fixture.h"

#include "platform/tests/peer_tool.h"

namespace vq::shell::test {

using namespace std::chrono_literals;

void DisplayShellTest::SetUp()
{
    if (const std::string missing = vq::test::MissingXTools(); !missing.empty())
        VQ_PEER_MISSING(missing);
    RealShellTest::SetUp();
    if (HasFatalFailure())
        return;
    display = std::make_unique<vq::test::XDisplay>();
    ASSERT_TRUE(display->Started()) << display->Error();
    display->UseForChildren();
}

void DisplayShellTest::TearDown()
{
    RealShellTest::TearDown();
    display.reset();
}

std::string DisplayShellTest::MainWindow()
{
    const std::string window = Window(kRipWindowTitle);
    if (!window.empty() && !display->Focus(window))
        return {};
    return window;
}

std::string DisplayShellTest::Window(const std::string& title, std::chrono::milliseconds limit)
{
    return display->WaitForWindow(title, limit);
}

bool DisplayShellTest::Press(const std::string& window, const std::string& keys)
{
    return display->Focus(window) && display->Key(keys);
}

bool DisplayShellTest::Menu(const std::string& window, const std::string& open, const std::vector<std::string>& choose)
{
    // The menu is the pop-up that was not there before: the shell's start maps its status
    // window and takes its splash down meanwhile, which a count of windows mistakes.
    const std::vector<std::string> before = display->MappedWindows();
    // A key that reaches the window before Qt has taken its focus opens nothing: pressed
    // again until the menu is mapped, which then takes the keys. A menu late to map holds the
    // focus: it is looked for again before the window is focused for another press.
    const auto end = std::chrono::steady_clock::now() + 40s;
    std::string menu;
    while (menu.empty() && std::chrono::steady_clock::now() < end) {
        menu = display->WaitForNewPopup(before, 0s);
        if (menu.empty() && Press(window, open))
            menu = display->WaitForNewPopup(before, 10s);
    }
    if (menu.empty())
        return false;
    for (const std::string& key : choose)
        if (!display->Key(key))
            return false;
    return true;
}

std::filesystem::path DisplayShellTest::GrabScreen(const std::string& name)
{
    const fs::path file = root / (name + ".xwd");
    return display->Grab("root", file) ? file : fs::path{};
}

}  // namespace vq::shell::test
