// SIGTERM (a service stop, a system shutdown) while the operator has a dialog open: every
// open dialog ends as Cancel and the shell closes within the close's usual bound, with what
// the dialog held unchanged.
#include "shell/remote/tests/display_shell_fixture.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

struct OpenDialog {
    std::string name;
    std::string open;                 // the key that opens the menu, or the command's own key
    std::vector<std::string> choose;  // the keys of the menu entry, none for a command key
    std::vector<std::string> titles;  // every dialog then open, innermost last
};

void PrintTo(const OpenDialog& dialog, std::ostream* out) { *out << dialog.name; }

class CloseWithDialogOpen : public DisplayShellTest, public ::testing::WithParamInterface<OpenDialog> {};

TEST_P(CloseWithDialogOpen, SigtermCancelsTheDialogsAndCloses)
{
    const OpenDialog& dialog = GetParam();
    StartShell();
    const std::string main = MainWindow();
    ASSERT_FALSE(main.empty()) << ReadAll(root / "shell.err");
    const std::string config = ReadAll(program / "Shell.cfg");
    if (dialog.choose.empty()) {
        ASSERT_TRUE(Press(main, dialog.open));
    } else {
        ASSERT_TRUE(Menu(main, dialog.open, dialog.choose));
    }
    std::string window;
    for (size_t i = 0; i < dialog.titles.size(); ++i) {
        // A dialog of the dialog opens with its button's key.
        if (i > 0) {
            ASSERT_TRUE(Press(window, "alt+v"));
        }
        window = Window(dialog.titles[i]);
        ASSERT_FALSE(window.empty()) << dialog.titles[i] << " did not open";
    }
    // A change typed into the dialog, which the Cancel drops.
    ASSERT_TRUE(display->Focus(window));
    ASSERT_TRUE(display->Type("7"));

    EXPECT_EQ(CloseShell(30s), 0) << ReadAll(root / "shell.err");
    for (const std::string& title : dialog.titles)
        EXPECT_TRUE(display->Windows(title).empty()) << title << " is still shown";
    EXPECT_EQ(ReadAll(program / "Shell.cfg"), config);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, CloseWithDialogOpen,
    ::testing::Values(OpenDialog{"ConfigureRip", "alt+c", {"r"}, {"Configure RIP"}},
                      OpenDialog{"ConfigureSheetbank", "alt+c", {"Up", "Return"}, {"Configure sheetbank"}},
                      OpenDialog{"SheetbankAdvanced", "alt+c", {"Up", "Return"},
                                 {"Configure sheetbank", "Default sheetbank Configuration"}},
                      OpenDialog{"ConfigureLog", "alt+c", {"l"}, {"Configure Log"}},
                      OpenDialog{"ConfigureDevices", "alt+c", {"d"}, {"Device Configuration"}},
                      OpenDialog{"PrintFile", "ctrl+p", {}, {"Open"}},
                      OpenDialog{"About", "alt+h", {"a"}, {"About KRT VAV3"}}),
    [](const ::testing::TestParamInfo<OpenDialog>& info) { return info.param.name; });

}  // namespace
}  // namespace vq::shell::test
