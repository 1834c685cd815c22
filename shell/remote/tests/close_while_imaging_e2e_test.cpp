// Closing the real shell while a page images: the page is aborted on the simulated card and
// returned to the top of Active, so the next start images it once, whole; the aborted
// page leaves no film. Killed instead, the shell's next start films the page again only
// when its film was not known to be whole.
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using CloseWhileImaging = RealShellTest;

// The recorder model of the simulated card.
void SetModel(const fs::path& root, const std::string& model)
{
    ASSERT_EQ(Finish(Spawn({(kProgramDir / "vqreg").string(), "add",
                            "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\BirchmontSB0", "-v", "Model", "-d", model},
                           root / "vqreg.out"),
                     60s),
              0)
        << ReadAll(root / "vqreg.out");
}

// The status line of each sidecar the simulated card wrote, one for each page, in order.
std::vector<std::string> SidecarStatuses(const fs::path& folder)
{
    std::vector<fs::path> sidecars;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".txt")
            sidecars.push_back(entry.path());
    std::sort(sidecars.begin(), sidecars.end());
    std::vector<std::string> statuses;
    for (const fs::path& sidecar : sidecars) {
        const std::string text = ReadText(sidecar);
        const size_t at = text.find("status=");
        statuses.push_back(at == std::string::npos ? "" : text.substr(at + 7, text.find('\n', at) - at - 7));
    }
    return statuses;
}

TEST_F(CloseWhileImaging, SigtermMidPageImagesThePageOnceWholeAtTheNextStart)
{
    // A recorder that holds the page at its end, unfilmed, far longer than the close takes.
    SetModel(root, "halyard/Primesetter 74 slow");
    StartShell();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitForLog("\tImaging\t", 120s)) << Log();

    // In time, long before the recorder would have let the page go, as the card's abort and
    // the missing film below show; on two loaded cores the rest of the close took over 20 s.
    EXPECT_EQ(CloseShell(120s), 0) << ReadAll(root / "shell.err");
    // The card took the abort with the page on it: no film, and the page never logged done.
    const std::vector<std::string> aborted = {"failed: page aborted"};
    EXPECT_TRUE(Films().empty()) << Log();
    EXPECT_EQ(SidecarStatuses(root / "film"), aborted);
    // Logged with the reason.
    EXPECT_NE(Log().find("\tAborted\tShell closed\t"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("\tCompleted\t"), std::string::npos) << Log();

    // A recorder that ends the page at once; the page is the first of Active again.
    SetModel(root, "halyard/Primesetter 74");
    StartShell();
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(SidecarStatuses(root / "film"), (std::vector<std::string>{aborted[0], "ok"})) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

struct KillAt {
    const char* what;
    const char* step;    // where the shell stops itself to be killed
    size_t filmed;       // films by then
    const char* logged;  // what the next start says of the page; null: nothing, it is filed
};

class KilledWhileImaging : public RealShellTest, public ::testing::WithParamInterface<KillAt> {};

// A shell killed while its page images or is filed: the next start images the page only when
// nothing tells that its film was made whole, and says so; a page filmed whole is not filmed
// again.
TEST_P(KilledWhileImaging, TheNextStartImagesThePageOnlyWhenItsFilmIsNotKnown)
{
    const KillAt at = GetParam();
    ::setenv("VQ_STOP_AT", at.step, 1);
    StartShell();
    ::unsetenv("VQ_STOP_AT");
    const pid_t sender = StartSending({"sample.ps"});
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 180s)) << Log();
    EXPECT_EQ(Films().size(), at.filmed);
    ASSERT_EQ(::kill(shell, SIGKILL), 0);
    EXPECT_EQ(Finish(shell, 30s), 128 + SIGKILL);
    shell = -1;
    Finish(sender, 60s);

    StartShell();
    if (at.logged) {
        ASSERT_TRUE(WaitForLog(std::string("1. sample(Gray): ") + at.logged + "\n", 180s)) << Log();
    }
    // The next job's page is filmed after it: one film each, none twice.
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    for (const fs::path& film : films)
        EXPECT_EQ(Compare(film, root / "sample-gs.tif"), Equal()) << film;
    if (!at.logged) {
        EXPECT_EQ(Log().find("imaged again"), std::string::npos) << Log();
    }
    // Both pages are listed in Completed, the first whatever step the kill cut (the second
    // once its filing is through).
    const fs::path completed = root / "PageBuff" / "Completed" / "Queue.Lst";
    EXPECT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), "sample(Gray)") == 2; }, 60s))
        << ReadText(completed);
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledWhileImaging,
                         ::testing::Values(KillAt{"AfterTheFilm", "page imaged", 1,
                                                  "filmed before the restart, not imaged again"},
                                           // The page closed towards the plug-in, its end not yet heard.
                                           KillAt{"AtThePageEnd", "page end", 1,
                                                  "filmed before the restart, not imaged again"},
                                           KillAt{"BeforeTheFilm", "page imaging", 0, "imaged again after a restart"},
                                           // The filmed page being filed: still first in Active
                                           // with its record, its file moved into Completed, listed
                                           // there, off the Active list with the record left.
                                           KillAt{"AsItIsFiled", "page filing", 1,
                                                  "filmed before the restart, not imaged again"},
                                           KillAt{"ItsFileMoved", "page moved", 1, nullptr},
                                           KillAt{"ItsFileListed", "page filed", 1, nullptr},
                                           KillAt{"OffTheActiveList", "page off the Active list", 1, nullptr}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
