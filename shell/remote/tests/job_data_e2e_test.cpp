// A job's data through the real shell, sent by eripsend as data: a stream's type is read
// from its first bytes whatever the size of the client's writes; a failed job makes
// eripsend exit non-zero; a job whose data stops before its end is aborted, nothing of
// it is queued or filmed, and the next job reaches film; a client that falls silent mid-job
// loses its session at the time-out and the client waiting meanwhile is served; what the
// operator reads of a many-page job and a PostScript error: one message a line, each job
// ended once, a page of a file name with a line feed on one line.
#include <signal.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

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

class JobData : public RealShellTest {
protected:
    // The shell with a read time-out of ten seconds ("IOTimeout", milliseconds: one slice of
    // the data source's).
    void StartShellWithTenSecondReads()
    {
        WriteShellConfig();
        std::string config = ReadAll(program / "Shell.cfg");
        config.replace(config.find("/CPSI << "), 9, "/CPSI << /IOTimeout 10000 ");
        fs::remove(program / "Shell.cfg");
        WriteAll(program / "Shell.cfg", config);
        TraceShellSteps();
        StartShell();
    }
    // eripsend stopped past the page's set-up and its first marks, before its showpage, once
    // the shell has begun its job (on a loaded machine the client can stall before the shell
    // has read a byte of it: its end would then cut short no job); -1 when it did not get there.
    pid_t StartStalledSender()
    {
        const pid_t sender = Spawn(Streaming(root, 100, {"sample.ps"}, {"--stall-after", "700"}), sent);
        EXPECT_GT(sender, 0);
        bool stalled = WaitFor([&] { return ReadText(sent).find("stalled") != std::string::npos; }, 60s);
        EXPECT_TRUE(stalled) << ReadAll(sent);
        if (stalled) {
            stalled = WaitForStep("input job begun", 120s);
            EXPECT_TRUE(stalled) << ReadAll(root / "shell.err");
        }
        if (stalled || sender <= 0) {
            stalledSender = stalled ? sender : -1;
            return stalledSender;
        }
        ::kill(sender, SIGKILL);
        Finish(sender, 30s);
        return -1;
    }
    // Ends the stalled sender, which would otherwise wait for ever; false when it was gone.
    bool KillStalledSender()
    {
        const pid_t sender = std::exchange(stalledSender, -1);
        if (sender <= 0 || ::kill(sender, SIGKILL) != 0)
            return false;
        Finish(sender, 30s);
        return true;
    }
    // Also after a failed test.
    void TearDown() override
    {
        KillStalledSender();
        RealShellTest::TearDown();
    }

    pid_t stalledSender = -1;
};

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

std::vector<std::string> LogLines(const std::string& log)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(log.substr(start, end - start));
    if (start < log.size())
        lines.push_back(log.substr(start));
    return lines;
}

size_t LinesStartingWith(const std::vector<std::string>& lines, const std::string& head)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(head); }));
}

// What the operator reads of an eight-page job and a PostScript error sent in one session:
// every message a line of its own, the error whole, each job's end once.
TEST_F(JobData, AnEightPageJobAndAPostScriptErrorAreLoggedOneMessageALine)
{
    WriteAll(root / "jobs" / "eight.ps",
             "%!PS\n<< /PageSize [144 144] >> setpagedevice /Helvetica findfont 24 scalefont setfont\n"
             "1 1 8 { 20 60 moveto 3 string cvs show showpage } for\n");
    WriteAll(root / "jobs" / "wrong.ps", "%!PS\nthisisnotanoperator\nshowpage\n");
    StartShell();

    EXPECT_EQ(Send({"eight.ps", "wrong.ps"}), 3) << ReadAll(sent);
    ASSERT_EQ(WaitForFilms(8).size(), 8u) << Log();
    ASSERT_EQ(CloseShell(), 0);

    const std::string log = Log();
    const std::vector<std::string> lines = LogLines(log);
    for (int page = 1; page <= 8; ++page) {
        const std::string name = std::to_string(page) + ". eight(Gray)";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Processing \"" + name + "\" - complete."), 1) << log;
        EXPECT_EQ(LinesStartingWith(lines, name + "\tImaging\t"), 1u) << log;
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "%%[ Error: undefined; OffendingCommand: thisisnotanoperator ]%%"),
              1)
        << log;
    EXPECT_EQ(LinesStartingWith(lines, "%%[ Flushing: "), 1u) << log;
    EXPECT_EQ(LinesStartingWith(lines, "Job (eight) ended.  Elapsed time:"), 1u) << log;
    EXPECT_EQ(LinesStartingWith(lines, "Job (wrong) ended.  Elapsed time:"), 1u) << log;
    // No message glued to another one's line.
    for (const char* head : {"Processing \"", "Job (", "%%["})
        EXPECT_EQ(Occurrences(log, head), LinesStartingWith(lines, head)) << head << "\n" << log;
}

TEST_F(JobData, AJobWhoseClientIsKilledMidJobIsAbortedAndTheNextJobReachesFilm)
{
    // A client killed without closing leaves its session to the end of its connection, or at
    // the latest to the read time-out.
    StartShellWithTenSecondReads();
    const pid_t sender = StartStalledSender();
    ASSERT_GT(sender, 0);
    ASSERT_TRUE(KillStalledSender());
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

TEST_F(JobData, AClientThatStopsMidJobAndStaysLosesItsSessionAtTheTimeOutAndTheClientWaitingIsServed)
{
    StartShellWithTenSecondReads();
    // Then silent, as a hung workstation is.
    const pid_t stalled = StartStalledSender();
    ASSERT_GT(stalled, 0);
    const fs::path waiting = folder.path() / "waiting.out";
    const pid_t next = Spawn(Streaming(root, 65536, {"sample.ps"}), waiting);
    ASSERT_GT(next, 0);

    ASSERT_TRUE(WaitForLog("cut short, aborted: no data from the client for 10 s", 120s)) << Log();
    // The silent client's session is closed by the cut itself (event 1003 to its sink), and
    // the client that waited meanwhile is served.
    EXPECT_TRUE(WaitFor([&] { return ReadText(sent).find("event 1003 ") != std::string::npos; }, 60s))
        << ReadAll(sent);
    EXPECT_EQ(Finish(next, 120s), 0) << ReadAll(waiting) << Log();
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_TRUE(KillStalledSender());
    ASSERT_EQ(CloseShell(), 0);
    EXPECT_EQ(Films().size(), 1u) << Log();
}

// A sender's line feed in a file name would split the client's "Stored" line and every log
// line of the page, and could write what reads as another page's line.
TEST_F(JobData, AFileNameWithALineFeedNamesItsPageOnOneLine)
{
    const fs::path job = root / "jobs" / "two\nlines.ps";
    WriteAll(job, ReadAll(root / "jobs" / "sample.ps"));
    StartShell();

    ASSERT_EQ(Finish(Spawn({(kProgramDir / "eripsend").string(), "--path", job.string()}, sent), 240s), 0)
        << ReadAll(sent);
    EXPECT_NE(ReadText(sent).find("%%[ Stored: 1. two lines(Gray) ]%%"), std::string::npos) << ReadAll(sent);
    ASSERT_EQ(WaitForFilms(1).size(), 1u) << Log();
    ASSERT_EQ(CloseShell(), 0);
    const std::string log = Log();
    EXPECT_EQ(log.find("two\nlines"), std::string::npos) << log;
    EXPECT_EQ(LinesStartingWith(LogLines(log), "lines"), 0u) << log;
    EXPECT_EQ(LinesStartingWith(LogLines(log), "1. two lines(Gray)\tImaging\t"), 1u) << log;
}

}  // namespace
