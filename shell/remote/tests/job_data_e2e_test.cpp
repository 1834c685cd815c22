// A job's data through the real shell, sent by eripsend as data: a stream's type is read
// from its first bytes whatever the size of the client's writes; a failed job makes
// eripsend exit non-zero; a job whose data stops before its end is aborted, nothing of
// it is queued or filmed, and the next job reaches film.
#include <signal.h>

#include <string>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using JobData = RealShellTest;

// eripsend writing each job as data, `chunk` bytes a write.
std::vector<std::string> Streaming(const fs::path& root, size_t chunk, const std::vector<std::string>& jobs,
                                   const std::vector<std::string>& options = {})
{
    std::vector<std::string> args = {(kProgramDir / "eripsend").string(), "--chunk", std::to_string(chunk)};
    args.insert(args.end(), options.begin(), options.end());
    for (const std::string& job : jobs)
        args.push_back((root / "jobs" / job).string());
    return args;
}

// The same PDF that reaches film in 64 KiB writes once failed as PostScript in 16-byte ones.
TEST_F(JobData, APdfInSixteenByteWritesReachesFilmAndAFailedJobEndsEripsendNonZero)
{
    ASSERT_NO_FATAL_FAILURE(MakeSamplePdf());
    WriteAll(root / "jobs" / "syntax.ps", "%!PS\n/Helvetica findfont 20 scalefont setfont\n{ 1 2 add\nshowpage\n");
    StartShell();

    ASSERT_EQ(Finish(Spawn(Streaming(root, 16, {"sample.pdf"}), sent), 240s), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "pdf-gs.tif"), Equal());

    EXPECT_EQ(Finish(Spawn(Streaming(root, 16, {"syntax.ps"}), sent), 240s), 3) << ReadAll(sent);
    EXPECT_NE(ReadText(sent).find("job " + (root / "jobs" / "syntax.ps").string() + " failed"), std::string::npos)
        << ReadAll(sent);

    // Each job ended once; the clients' closes are no disconnects.
    ASSERT_EQ(CloseShell(), 0);
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "ended.  Elapsed time:"), 2u) << log;
    EXPECT_EQ(Occurrences(log, "syntaxerror"), 1u) << log;
    EXPECT_EQ(log.find("Read terminated due to client disconnect"), std::string::npos) << log;
    EXPECT_EQ(Films().size(), 1u) << log;
}

TEST_F(JobData, AJobWhoseClientIsKilledMidJobIsAbortedAndTheNextJobReachesFilm)
{
    // A client killed without closing leaves its session to the end of its connection, or at
    // the latest to the read time-out ("IOTimeout", milliseconds: here one slice of the data
    // source's).
    WriteShellConfig();
    std::string config = ReadAll(program / "Shell.cfg");
    config.replace(config.find("/CPSI << "), 9, "/CPSI << /IOTimeout 10000 ");
    fs::remove(program / "Shell.cfg");
    WriteAll(program / "Shell.cfg", config);
    StartShell();

    // Past the page's set-up and its first marks, before its showpage.
    const pid_t sender = Spawn(Streaming(root, 100, {"sample.ps"}, {"--stall-after", "700"}), sent);
    ASSERT_GT(sender, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadText(sent).find("stalled") != std::string::npos; }, 60s)) << ReadAll(sent);
    ASSERT_EQ(::kill(sender, SIGKILL), 0);
    Finish(sender, 30s);
    ASSERT_TRUE(WaitForLog("cut short, aborted", 120s)) << Log();
    // Its data ended after the abort: nothing of it was stored.
    ASSERT_TRUE(WaitForLog("ended.  Elapsed time:", 60s)) << Log();
    EXPECT_TRUE(PageFiles(root / "PageBuff").empty()) << Log();

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent) << Log();
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    ASSERT_EQ(CloseShell(), 0);
    EXPECT_EQ(Films().size(), 1u) << Log();
    EXPECT_EQ(Occurrences(Log(), "cut short"), 1u) << Log();
}

}  // namespace
