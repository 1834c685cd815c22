// A Completed folder the shell cannot file into, through the real shell: the filmed page is
// kept in Held, or in the page buffer's Error folder when Held cannot take it either, with
// its mark "on film, not filed"; the output monitor's lines saying so reach the shell's
// log, after a restart the page is not filmed a second time, and once Completed takes it a
// start files it there.
#include <string>
#include <vector>

#include "shell/output/page_marks.h"
#include "shell/output/testing/page_book_reader.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

// The files of a folder but its list (and the list's temporary copies) and the marks beside
// them: a stray hidden file counts.
std::vector<fs::path> FilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (const std::string name = entry.path().filename().string(); entry.is_regular_file(ec) &&
            !name.starts_with("Queue.Lst") && !vq::shell::IsPageMarksFile(name.c_str()))
            files.push_back(entry.path());
    return files;
}

// What the marks in a folder say of the page file they name.
std::vector<std::string> MarksIn(const fs::path& folder)
{
    std::vector<std::string> marks;
    for (const vq::shell::test::BookRow& row : vq::shell::test::BookRowsIn(folder.parent_path(), folder))
        marks.push_back(fs::path(row.path).filename().string() + ": " + vq::shell::PageMarksText(row.marks));
    return marks;
}

std::string Names(const std::vector<fs::path>& files)
{
    std::string names;
    for (const fs::path& file : files)
        names += file.filename().string() + "\n";
    return names;
}

struct Refusing {
    const char* what;
    std::vector<const char*> folders;  // besides Completed
    const char* keptIn;                // where the filmed page waits
    const char* said;                  // the line that says so
};

void PrintTo(const Refusing& row, std::ostream* out)
{
    *out << row.what;
}

class CompletedFolder : public RealShellTest, public ::testing::WithParamInterface<Refusing> {};

// A filmed page Completed does not take is kept listed in Held with its mark, or in the Error
// folder when Held does not take it either; neither this run nor the next films it again, and
// the first start whose Completed takes it files it there, from either place.
TEST_P(CompletedFolder, AFilmedPageIsKeptAndFiledOnceCompletedTakesIt)
{
    const Refusing& row = GetParam();
    StartShell();
    const fs::path buffer = root / "PageBuff";
    ASSERT_TRUE(WaitFor([&] { return fs::is_directory(buffer / "Completed"); }, 60s)) << Log();
    StandIn(buffer / "Completed");
    for (const char* folder : row.folders)
        StandIn(buffer / folder);

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    std::string said = std::string(kSamplePage).append(": ").append(row.said);
    if (said.find("kept in Held") == std::string::npos)
        said.append((buffer / "Error").string());
    ASSERT_TRUE(WaitForLog(said, 180s)) << Log();
    EXPECT_NE(Log().find(std::string(kSamplePage).append(": not filed into Completed: ")), std::string::npos) << Log();
    EXPECT_EQ(Films().size(), 1u) << Log();
    const std::vector<fs::path> kept = FilesIn(buffer / row.keptIn);
    ASSERT_EQ(kept.size(), 1u) << Names(kept);
    EXPECT_EQ(MarksIn(buffer / row.keptIn),
              std::vector<std::string>{kept[0].filename().string() + ": on film, not filed"});
    // Its line is out before its list is written.
    const size_t listedInHeld = std::string(row.keptIn) == "Held" ? 1u : 0u;
    EXPECT_TRUE(
        WaitFor([&] { return Occurrences(ReadText(buffer / "Held" / "Queue.Lst"), kSamplePage) == listedInHeld; }, 30s))
        << ReadText(buffer / "Held" / "Queue.Lst");
    // The imaging record goes last, once the lists are written.
    EXPECT_TRUE(WaitFor([&] { return FilesIn(buffer / "Active").empty(); }, 30s)) << Names(FilesIn(buffer / "Active"));
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    // The folders back, the next start files the page into Completed, saying so; the next
    // job is the only one filmed.
    PutBack(buffer / "Completed");
    for (const char* folder : row.folders)
        PutBack(buffer / folder);
    StartShell();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    EXPECT_EQ(Compare(films[1], root / "sample-gs.tif"), Equal());
    EXPECT_TRUE(WaitForLog(std::string(kSamplePage).append(": filmed before the restart, not imaged again\n"), 30s))
        << Log();
    EXPECT_TRUE(FilesIn(buffer / row.keptIn).empty()) << Names(FilesIn(buffer / row.keptIn));
    EXPECT_TRUE(MarksIn(buffer / row.keptIn).empty());
    EXPECT_TRUE(MarksIn(buffer / "Completed").empty());
    EXPECT_TRUE(WaitFor(
        [&] {
            return Occurrences(ReadText(buffer / "Completed" / "Queue.Lst"), kSamplePage) == 2 &&
                   Occurrences(ReadText(buffer / "Held" / "Queue.Lst"), kSamplePage) == 0;
        },
        60s))
        << ReadText(buffer / "Completed" / "Queue.Lst") << ReadText(buffer / "Held" / "Queue.Lst");
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_EQ(Films().size(), 2u) << Log();
}

INSTANTIATE_TEST_SUITE_P(Folders, CompletedFolder,
                         ::testing::Values(Refusing{"Completed", {}, "Held", "kept in Held, not to be imaged again\n"},
                                           Refusing{"CompletedAndHeld", {"Held"}, "Error", "page file kept in "}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
