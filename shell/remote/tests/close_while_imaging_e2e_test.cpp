// Closing the real shell while a page images: the page is aborted on the simulated card and
// returned to the top of Active, so the next start images it once, whole; the aborted
// page leaves no film.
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

    // In time: long before the recorder would have let the page go.
    EXPECT_EQ(CloseShell(20s), 0) << ReadAll(root / "shell.err");
    // The card took the abort with the page on it: no film, and the page never logged done.
    const std::vector<std::string> aborted = {"failed: page aborted"};
    EXPECT_TRUE(Films().empty()) << Log();
    EXPECT_EQ(SidecarStatuses(root / "film"), aborted);
    EXPECT_NE(Log().find("\tAborted\t"), std::string::npos) << Log();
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

}  // namespace
