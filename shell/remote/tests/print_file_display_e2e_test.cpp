// File > Print File... as an operator gives it on a real display: Ctrl+P in the main window,
// the job's path typed into the dialog, Enter. The file is interpreted with the setup the
// dialog offers (the database's "Default"), stored, queued and filmed; a file that cannot
// be run says why in the log.
#include "shell/remote/tests/display_shell_fixture.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

// The file dialog's title.
constexpr const char* kPrintFileTitle = "Open";

class PrintFileOnDisplay : public DisplayShellTest {
protected:
    // Print File of `path`, typed into the dialog's file name as it opens. On two loaded
    // cores a name typed the moment the dialog mapped was once left standing in it; a dialog
    // still there is given the name again in the field its label's key (Alt+N) focuses, as
    // an operator would.
    void PrintFile(const std::string& path)
    {
        const std::string main = MainWindow();
        ASSERT_FALSE(main.empty()) << ReadAll(root / "shell.err");
        ASSERT_TRUE(Press(main, "ctrl+p"));
        const std::string dialog = Window(kPrintFileTitle);
        ASSERT_FALSE(dialog.empty()) << "no Print File dialog\n" << Log();
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!display->Focus(dialog)) {
                // A dialog slower than the wait below may have gone meanwhile.
                ASSERT_TRUE(display->WaitWindowGone(kPrintFileTitle, 0s)) << "the dialog took no focus";
                return;
            }
            if (attempt > 0) {
                ASSERT_TRUE(display->Key("alt+n") && display->Key("ctrl+a"));
            }
            ASSERT_TRUE(display->Type(path));
            ASSERT_TRUE(display->Key("Return"));
            if (display->WaitWindowGone(kPrintFileTitle, 10s))
                return;
        }
        FAIL() << "the dialog took no " << path << "\n" << Log();
    }
};

TEST_F(PrintFileOnDisplay, TheChosenFilesAreFilmedAsGhostscriptRendersThem)
{
    MakeSamplePdf();
    StartShell();
    PrintFile((root / "jobs" / "sample.ps").string());
    ASSERT_EQ(WaitForFilms(1).size(), 1u) << Log();
    // The dialog opens again in the folder of the last file.
    PrintFile("sample.pdf");
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(Compare(films[1], root / "pdf-gs.tif"), Equal());
    EXPECT_EQ(FilmResolution(films[1]), kDpi);

    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "%%[ Stored: 1. sample(Gray) ]%%"), 2u) << log;
    EXPECT_EQ(Occurrences(log, "Job (sample) ended."), 2u) << log;
    EXPECT_EQ(Occurrences(log, "Completed"), 2u) << log;
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// Each file that cannot be run leaves the interpreter's reason in the log, and the next
// file runs.
TEST_F(PrintFileOnDisplay, AFileThatCannotRunSaysWhy)
{
    struct Case {
        std::string name, bytes, reason;
    };
    const std::vector<Case> cases = {
        {"notes.txt", "these words are no PostScript\n", "%%[ Error: undefined; OffendingCommand: these ]%%"},
        {"binary.bin", std::string("\x80\x01\x02\x03 no token", 13), "%%[ Error: syntaxerror;"},
        {"cut.ps", "%!PS\n/Helvetica findfont 20 scalefont setfont 72 72 moveto (cut", "%%[ Error:"},
    };
    StartShell();
    for (const Case& c : cases) {
        WriteAll(root / "jobs" / c.name, c.bytes);
        PrintFile((root / "jobs" / c.name).string());
        const std::string stem = fs::path(c.name).stem().string();
        EXPECT_TRUE(WaitForLog("Job (" + stem + ") ended.", 120s)) << c.name << "\n" << Log();
        const std::string log = Log();
        EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << "\n" << log;
    }
    PrintFile((root / "jobs" / "sample.ps").string());
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
}

}  // namespace
}  // namespace vq::shell::test
