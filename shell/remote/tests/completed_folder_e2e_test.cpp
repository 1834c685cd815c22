// A Completed folder the shell cannot file into, through the real shell: the filmed page
// goes to the page buffer's Error folder, or to Held when that cannot take it either, with
// its mark "on film, not filed"; the output monitor's lines saying so reach the shell's
// log, and after a restart the page is not filmed a second time.
#include <string>
#include <vector>

#include "shell/output/page_marks.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using CompletedFolder = RealShellTest;

// The page files of a folder: neither its list nor the marks beside them.
std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().filename() != "Queue.Lst" &&
            !vq::shell::IsPageMarksFile(entry.path().filename().c_str()))
            files.push_back(entry.path());
    return files;
}

// What the marks in a folder say of the page file they name.
std::vector<std::string> MarksIn(const fs::path& folder)
{
    std::vector<std::string> marks;
    for (const vq::shell::MarksFile& file : vq::shell::ReadMarksFilesIn(folder.string()))
        marks.push_back(file.fileName + ": " + vq::shell::PageMarksText(file.marks));
    return marks;
}

std::string Names(const std::vector<fs::path>& files)
{
    std::string names;
    for (const fs::path& file : files)
        names += file.filename().string() + "\n";
    return names;
}

TEST_F(CompletedFolder, AFilmedPageCompletedCannotTakeIsKeptInErrorAndNotFilmedAgain)
{
    StartShell();
    const fs::path completed = root / "PageBuff" / "Completed";
    ASSERT_TRUE(WaitFor([&] { return fs::is_directory(completed); }, 60s)) << Log();
    StandIn(completed);

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitForLog("1. sample(Gray): not filed into Completed: ", 180s)) << Log();
    ASSERT_TRUE(WaitForLog("1. sample(Gray): page file kept in " + (root / "PageBuff" / "Error").string(), 30s))
        << Log();
    EXPECT_EQ(Films().size(), 1u) << Log();
    const std::vector<fs::path> kept = FilesIn(root / "PageBuff" / "Error");
    ASSERT_EQ(kept.size(), 1u) << Names(kept);
    EXPECT_EQ(MarksIn(root / "PageBuff" / "Error"),
              std::vector<std::string>{kept[0].filename().string() + ": on film, not filed"});
    EXPECT_TRUE(FilesIn(root / "PageBuff" / "Active").empty()) << Names(FilesIn(root / "PageBuff" / "Active"));
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    // The next start finds no page of it; the next job is the only one filmed.
    fs::remove(completed);
    StartShell();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    EXPECT_EQ(Compare(films[1], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(FilesIn(root / "PageBuff" / "Error").size(), 1u) << Names(FilesIn(root / "PageBuff" / "Error"));
}

// Neither Completed nor the Error folder takes the filmed page: it is kept in Held, listed
// there with its mark, and neither this run nor the next films it again: the next start,
// the folders back, files it into Completed.
TEST_F(CompletedFolder, AFilmedPageNeitherCompletedNorErrorTakesIsHeldAndNotFilmedAgain)
{
    StartShell();
    const fs::path buffer = root / "PageBuff";
    ASSERT_TRUE(WaitFor([&] { return fs::is_directory(buffer / "Completed"); }, 60s)) << Log();
    StandIn(buffer / "Completed");
    StandIn(buffer / "Error");

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitForLog(std::string(kSamplePage).append(": kept in Held, not to be imaged again\n"), 180s)) << Log();
    EXPECT_NE(Log().find(std::string(kSamplePage).append(": not filed into Completed: ")), std::string::npos) << Log();
    EXPECT_EQ(Films().size(), 1u) << Log();
    EXPECT_EQ(FilesIn(buffer / "Held").size(), 1u) << Names(FilesIn(buffer / "Held"));
    EXPECT_EQ(Occurrences(ReadText(buffer / "Held" / "Queue.Lst"), kSamplePage), 1u);
    EXPECT_EQ(MarksIn(buffer / "Held").size(), 1u);
    EXPECT_TRUE(FilesIn(buffer / "Active").empty()) << Names(FilesIn(buffer / "Active"));
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    // The folders back, the next start files the page into Completed, saying so; the next
    // job is the only one filmed.
    for (const char* name : {"Completed", "Error"}) {
        PutBack(buffer / name);
    }
    StartShell();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    EXPECT_EQ(Compare(films[1], root / "sample-gs.tif"), Equal());
    EXPECT_TRUE(WaitForLog(std::string(kSamplePage).append(": filmed before the restart, not imaged again\n"), 30s))
        << Log();
    EXPECT_TRUE(FilesIn(buffer / "Held").empty()) << Names(FilesIn(buffer / "Held"));
    EXPECT_TRUE(MarksIn(buffer / "Held").empty());
    EXPECT_TRUE(MarksIn(buffer / "Completed").empty());
    EXPECT_EQ(Occurrences(ReadText(buffer / "Held" / "Queue.Lst"), kSamplePage), 0u);
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_EQ(Films().size(), 2u) << Log();
}

}  // namespace
