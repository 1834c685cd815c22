// Closing the real shell while a page images: the page is aborted on the simulated card and
// returned to the top of Active, so the next start images it once, whole; the aborted
// page leaves no film. Killed instead, the shell's next start films the page again only
// when its film was not known to be whole, and says so, however many starts come first.
#include <signal.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

using CloseWhileImaging = RealShellTest;

const std::string kShellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
const std::string kCardKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\BirchmontSB0";

// The recorder model of the simulated card.
void SetModel(const fs::path& root, const std::string& model)
{
    ASSERT_EQ(Reg(root, {"add", kCardKey, "-v", "Model", "-d", model}), 0) << ReadAll(root / "vqreg.out");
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
    const char* logged;  // what the next start says of the page
};

constexpr const char* kImagedAgain = "imaged again after a restart";
constexpr const char* kFilmedBefore = "filmed before the restart, not imaged again";

class KilledShellTest : public RealShellTest {
protected:
    // A shell that stops itself at `step`, killed there: its exit code.
    int KillStopped()
    {
        if (!WaitFor([&] { return IsStopped(shell); }, 180s))
            return -1;
        ::kill(shell, SIGKILL);
        const int code = Finish(shell, 30s);
        shell = -1;
        return code;
    }
    // The sample sent to a shell that stops itself at `step` and is killed there.
    void SendAndKillAt(const char* step)
    {
        ::setenv("VQ_STOP_AT", step, 1);
        StartShell();
        ::unsetenv("VQ_STOP_AT");
        const pid_t sender = StartSending({"sample.ps"});
        ASSERT_EQ(KillStopped(), 128 + SIGKILL) << Log();
        Finish(sender, 60s);
    }
};

class KilledWhileImaging : public KilledShellTest, public ::testing::WithParamInterface<KillAt> {};

// A shell killed while its page images or is filed: the next start images the page only when
// nothing tells that its film was made whole, and says so; a page filmed whole is not filmed
// again.
TEST_P(KilledWhileImaging, TheNextStartImagesThePageOnlyWhenItsFilmIsNotKnown)
{
    const KillAt at = GetParam();
    SendAndKillAt(at.step);
    EXPECT_EQ(Films().size(), at.filmed);

    StartShell();
    ASSERT_TRUE(WaitForLog(std::string(kSamplePage) + ": " + at.logged + "\n", 180s)) << Log();
    // The next job's page is filmed after it: one film each, none twice.
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    for (const fs::path& film : films)
        EXPECT_EQ(Compare(film, root / "sample-gs.tif"), Equal()) << film;
    if (std::string(at.logged) != kImagedAgain) {
        EXPECT_EQ(Log().find(kImagedAgain), std::string::npos) << Log();
    }
    // Both pages are listed in Completed, the first whatever step the kill cut (the second
    // once its filing is through).
    const fs::path completed = root / "PageBuff" / "Completed" / "Queue.Lst";
    EXPECT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), "sample(Gray)") == 2; }, 60s))
        << ReadText(completed);
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledWhileImaging,
                         ::testing::Values(KillAt{"AfterTheFilm", "page imaged", 1, kFilmedBefore},
                                           // The page closed towards the plug-in, its end not yet heard.
                                           KillAt{"AtThePageEnd", "page end", 1, kFilmedBefore},
                                           KillAt{"BeforeTheFilm", "page imaging", 0, kImagedAgain},
                                           // The filmed page being filed: still first in Active
                                           // with its record, its file moved into Completed, listed
                                           // there, off the Active list with the record left. Its
                                           // end, never logged by the killed shell, is logged so.
                                           KillAt{"AsItIsFiled", "page filing", 1, kFilmedBefore},
                                           KillAt{"ItsFileMoved", "page moved", 1, kFilmedBefore},
                                           KillAt{"ItsFileListed", "page filed", 1, kFilmedBefore},
                                           KillAt{"OffTheActiveList", "page off the Active list", 1, kFilmedBefore}),
                         [](const auto& info) { return std::string(info.param.what); });

struct SecondStart {
    const char* what;
    bool killed;  // else closed with output off
};

class RestartedBeforeImaging : public KilledShellTest, public ::testing::WithParamInterface<SecondStart> {};

// A page killed in its film window, whose next start ends before it images the page: the
// start after that still says the page is imaged again, and films it once.
TEST_P(RestartedBeforeImaging, TheThirdStartSaysThePageIsImagedAgain)
{
    SendAndKillAt("page imaging");
    EXPECT_TRUE(Films().empty());

    if (GetParam().killed) {
        ::setenv("VQ_STOP_AT", "imaging record taken up", 1);
        shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
        ::unsetenv("VQ_STOP_AT");
        ASSERT_EQ(KillStopped(), 128 + SIGKILL) << ReadAll(root / "shell.err");
    } else {
        WriteShellConfig({}, false);
        TraceShellSteps();
        StartShell();
        ::unsetenv("VQ_DEBUG");
        ASSERT_TRUE(WaitForStep("imaging record taken up", 60s)) << ReadAll(root / "shell.err");
        ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
        WriteShellConfig();
    }
    EXPECT_TRUE(Films().empty());
    EXPECT_EQ(Log().find(kImagedAgain), std::string::npos) << Log();

    StartShell();
    ASSERT_TRUE(WaitForLog(std::string(kSamplePage) + ": " + kImagedAgain + "\n", 180s)) << Log();
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(Occurrences(Log(), kImagedAgain), 1u) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

INSTANTIATE_TEST_SUITE_P(Ends, RestartedBeforeImaging,
                         ::testing::Values(SecondStart{"Killed", true}, SecondStart{"ClosedWithOutputOff", false}),
                         [](const auto& info) { return std::string(info.param.what); });

using CancelledWhileFiled = KilledShellTest;

// A page the operator cancels at the abort alarm, the shell killed as the page is filed
// into Completed: the next start files it there and says so, and never films it.
TEST_F(CancelledWhileFiled, TheNextStartFilesThePageUnfilmed)
{
    const uint16_t port = free_port();
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"add", kShellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
             {"add", kShellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d", std::to_string(port)},
             {"add", kShellKey + "\\Alarm", "-v", "Alarm on Abort", "-t", "REG_DWORD", "-d", "1"},
             {"add", kShellKey + "\\Alarm", "-v", "Audible Alarm", "-t", "REG_DWORD", "-d", "0"},
             {"add", kCardKey, "-v", "Faults", "-d", "media-out"},
         })
        ASSERT_EQ(Reg(root, step), 0) << ReadAll(root / "vqreg.out");
    ::setenv("VQ_STOP_AT", "page filing", 1);
    StartShell();
    ::unsetenv("VQ_STOP_AT");
    ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s)) << Log() << ReadAll(root / "shell.err");
    NetService net;
    ASSERT_TRUE(net.Connect(port)) << Log();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitFor([&] { return net.ImagingStatus() == kAlarmWaiting; }, 120s)) << Log();

    // Cancel Page; the answer may never come, its shell stopped before it is sent.
    std::thread cancel([&] { net.Call("abortimaging", {0, 1}); });
    const int killed = KillStopped();
    cancel.join();
    ASSERT_EQ(killed, 128 + SIGKILL) << Log();
    net.client.reset();
    EXPECT_NE(ReadText(root / "PageBuff" / "Active" / "Queue.Lst").find(kSamplePage), std::string::npos);

    ASSERT_EQ(Reg(root, {"delete", kCardKey, "-v", "Faults"}), 0) << ReadAll(root / "vqreg.out");
    StartShell();
    const std::string filed = ": cancelled before the restart, filed into Completed, not imaged\n";
    ASSERT_TRUE(WaitForLog(kSamplePage + filed, 60s)) << Log();
    const fs::path completed = root / "PageBuff" / "Completed" / "Queue.Lst";
    EXPECT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), kSamplePage) == 1; }, 30s))
        << ReadText(completed);
    // The next job's page is the only film.
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(Log().find(kImagedAgain), std::string::npos) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

}  // namespace
