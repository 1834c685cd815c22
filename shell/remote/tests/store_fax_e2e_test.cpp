// A job whose pages the page store keeps as fax page files: through the real shell, stored
// into the monitored page buffer under ".fax", queued in Active and imaged on film equal to
// Ghostscript's render.
#include <string>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using StoreFax = RealShellTest;

TEST_F(StoreFax, AJobStoredAsFaxPagesReachesFilm)
{
    // The job chooses the page store's file format before its page.
    WriteAll(root / "jobs" / "fax.ps",
             "%!PS\n/devicesetparams << /QZXFormat (ZQN FAX file format) /QZXCompress (CCITT Group 4) >> qzxExtCall"
             " pop pop pop\n" +
                 ReadAll(kSample));
    StartShell();
    ASSERT_EQ(Send({"fax.ps"}), 0) << ReadAll(sent);

    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    // The page went through the queues as a fax page file.
    std::vector<std::string> faxes;
    for (const auto& entry : fs::recursive_directory_iterator(root / "PageBuff"))
        if (entry.is_regular_file() && entry.path().filename().string().find(".fax") != std::string::npos)
            faxes.push_back(entry.path().string());
    EXPECT_EQ(faxes.size(), 1u) << Log();
}

}  // namespace
