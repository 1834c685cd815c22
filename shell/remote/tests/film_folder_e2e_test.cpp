// A film the recorder cannot write, through the real shell: with a file in the film
// folder's place (which stops root as well) the sample's page fails with the recorder's
// I/O error in the shell's log, leaves no film and is never filed as Completed; it stays
// first in Active. Once the folder is back, the operator's answer through the network
// command service (the abort alarm's Redo Page, or output enabled again when the alarm is
// off and the failure disabled output, or the shell closed while the alarm waits and started
// again) images it: one film, equal to the sample's render.
#include <string>
#include <vector>

#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

// The log lines of the page's job status: "Imaging", "Aborted", "Completed", ...
std::vector<std::string> PageLog(const std::string& log)
{
    std::vector<std::string> kinds;
    const std::string prefix = std::string(kSamplePage) + "\t";
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1)) {
        if (at > 0 && log[at - 1] != '\n')
            continue;
        const size_t start = at + prefix.size();
        kinds.push_back(log.substr(start, log.find('\t', start) - start));
    }
    return kinds;
}

// The page names a queue's list file holds, in order.
std::vector<std::string> Listed(const fs::path& queue)
{
    std::vector<std::string> names;
    std::string text = ReadText(queue / "Queue.Lst");
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (!line.empty())
            names.push_back(line.substr(line.rfind('\t') + 1));
        start = end + 1;
    }
    return names;
}

struct Answer {
    const char* what;
    bool alarmOnAbort;
    bool closeWhileWaiting = false;  // the shell closed (SIGTERM) instead of an answer
};

class UnwritableFilmFolder : public RealShellTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(UnwritableFilmFolder, ThePageStaysInActiveAndIsFilmedOnceTheFolderIsBack)
{
    const Answer answer = GetParam();
    const std::string shellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
    const std::string vqreg = (kProgramDir / "vqreg").string();
    const uint16_t port = free_port();
    for (const auto& step : std::vector<std::vector<std::string>>{
             {vqreg, "add", shellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
             {vqreg, "add", shellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d",
              std::to_string(port)},
             {vqreg, "add", shellKey + "\\Alarm", "-v", "Alarm on Abort", "-t", "REG_DWORD", "-d",
              answer.alarmOnAbort ? "1" : "0"},
             {vqreg, "add", shellKey + "\\Alarm", "-v", "Audible Alarm", "-t", "REG_DWORD", "-d", "0"},
         })
        ASSERT_EQ(Finish(Spawn(step, root / "step.out"), 60s), 0) << ReadAll(root / "step.out");
    fs::remove_all(root / "film");
    WriteAll(root / "film", "not a folder");

    StartShell();
    ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s))
        << "port " << port << " was taken by another program\n" << Log() << ReadAll(root / "shell.err");
    NetService net;
    ASSERT_TRUE(net.Connect(port)) << Log();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);

    ASSERT_TRUE(WaitFor([&] { return PageLog(Log()) == std::vector<std::string>{"Imaging", "Aborted"}; }, 120s))
        << Log();
    EXPECT_TRUE(WaitForLog("I/O error: cannot create a film sidecar in ", 10s)) << Log();
    if (answer.alarmOnAbort) {
        // The alarm waits for the operator; the page is still the one being imaged.
        ASSERT_TRUE(WaitFor([&] { return net.ImagingStatus() == kAlarmWaiting; }, 30s)) << Log();
    } else {
        ASSERT_TRUE(WaitFor([&] { return net.OutputDisabled() == 1; }, 30s)) << Log();
        EXPECT_NE(net.ImagingStatus(), kAlarmWaiting);
    }
    EXPECT_EQ(Listed(root / "PageBuff" / "Active"), std::vector<std::string>{kSamplePage});
    EXPECT_TRUE(Listed(root / "PageBuff" / "Completed").empty());
    EXPECT_TRUE(fs::is_regular_file(root / "film"));

    fs::remove(root / "film");
    fs::create_directories(root / "film");
    if (answer.closeWhileWaiting) {
        // No answer comes: the page is neither filed nor lost, and the next start images it.
        net.client.reset();
        ASSERT_GE(CloseShell(30s), 0) << "the shell did not close while its alarm waited\n" << Log();
        EXPECT_EQ(Listed(root / "PageBuff" / "Active"), std::vector<std::string>{kSamplePage});
        EXPECT_TRUE(Films().empty());
        StartShell();
        ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s)) << Log() << ReadAll(root / "shell.err");
        ASSERT_TRUE(net.Connect(port)) << Log();
    } else {
        ASSERT_TRUE(net.Call("setdisableoutput", {0}));
    }

    ASSERT_TRUE(WaitFor([&] { return PageLog(Log()).size() == 4; }, 120s)) << Log();
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(PageLog(Log()), (std::vector<std::string>{"Imaging", "Aborted", "Imaging", "Completed"})) << Log();
    EXPECT_EQ(Listed(root / "PageBuff" / "Completed"), std::vector<std::string>{kSamplePage});
    EXPECT_TRUE(Listed(root / "PageBuff" / "Active").empty());
    EXPECT_EQ(net.OutputDisabled(), 0);
    EXPECT_NE(net.ImagingStatus(), kAlarmWaiting);
    net.client.reset();
}

INSTANTIATE_TEST_SUITE_P(Answers, UnwritableFilmFolder,
                         ::testing::Values(Answer{"AlarmRedoPage", true}, Answer{"AlarmOffOutputEnabledAgain", false},
                                           Answer{"ShellClosedWhileTheAlarmWaits", true, true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
