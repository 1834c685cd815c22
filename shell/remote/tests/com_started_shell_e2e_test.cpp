// A shell COM starts for a client, as when none runs: not buffered, it images each page as
// the interpreter renders it. Its log records each page and its end as the output engine's
// own, and the client is told each page imaged, so that it does not send the job again.
#include <string>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using ComStartedShell = RealShellTest;

TEST_F(ComStartedShell, ImagesEachPageDirectlyLogsItAndTellsTheClient)
{
    // A page imaged, then an error: the job fails, its page on film.
    WriteAll(root / "jobs" / "fails.ps",
             "%!PS\n<< /PageSize [72 72] >> setpagedevice\n8 8 moveto 60 60 lineto stroke showpage\nnosuchword\n");
    // The shell's steps, on its error output, which is its client's: a page is told imaged
    // only once its film is whole.
    TraceShellSteps();
    // No shell runs: the client's activation starts one.
    EXPECT_EQ(Send({"sample.ps", "fails.ps"}), 3) << ReadAll(sent);
    const std::string said = ReadText(sent);
    const size_t told = said.find("step page imaged directly: 1. sample(Gray)\n");
    ASSERT_NE(told, std::string::npos) << said;
    EXPECT_LT(said.find("step film written: "), told) << said;
    EXPECT_NE(said.find("%%[ Imaged: 1. sample(Gray) ]%%"), std::string::npos) << said;
    EXPECT_NE(said.find("%%[ Imaged: 1. fails(Gray) ]%%"), std::string::npos) << said;
    EXPECT_NE(said.find("%%[ Job failed; pages imaged: 1. fails(Gray) ]%%"), std::string::npos) << said;
    EXPECT_EQ(said.find("%%[ Stored: "), std::string::npos) << said;
    EXPECT_NE(said.find("eripsend: job " + (root / "jobs" / "sample.ps").string() +
                        " imaged directly, not stored: 1. sample(Gray)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("eripsend: job " + (root / "jobs" / "fails.ps").string() +
                        " failed; pages imaged directly: 1. fails(Gray)\n"),
              std::string::npos)
        << said;

    // The shell ends with its client's release.
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(root / "run" / "com" / "classes" / kJobInputClass); }, 60s));
    const std::string log = Log();
    for (const std::string page : {"1. sample(Gray)", "1. fails(Gray)"}) {
        EXPECT_EQ(Occurrences(log, page + "\tImaging\t"), 1u) << page << "\n" << log;
        EXPECT_EQ(Occurrences(log, page + "\tCompleted\t"), 1u) << page << "\n" << log;
        EXPECT_LT(log.find(page + "\tImaging\t"), log.find(page + "\tCompleted\t")) << log;
    }
    const std::vector<fs::path> films = Films();
    ASSERT_EQ(films.size(), 2u);
    EXPECT_TRUE(PageFiles(root / "PageBuff").empty());
}

}  // namespace
