// A recorder fault that clears, through the real shell on the simulated card: with the
// recorder out of media, offline or failing a write, the sample's page fails with what the
// recorder or its card said in the shell's log, leaves no film and stays in Active. Once the
// fault is gone the operator's answer through the network command service (the abort
// alarm's Redo Page, or output enabled again when the alarm is off), or the shell closed
// while the fault was still there and started again, images it: one film, equal to the
// sample's render; and SIGTERM closes the shell afterwards.
#include <string>
#include <tuple>
#include <vector>

#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

struct RecorderFault {
    const char* what;
    const char* script;  // the card's fault script
    const char* status;  // the page's error in its job status line
    const char* logged;  // the error's line in the shell's log
    bool named;          // the job's name reached the recorder before the fault
};

enum class FaultAnswer { AlarmRedoPage, OutputEnabledAgain, ClosedWhileFaulted };

const char* AnswerName(FaultAnswer answer)
{
    switch (answer) {
    case FaultAnswer::AlarmRedoPage: return "AlarmRedoPage";
    case FaultAnswer::OutputEnabledAgain: return "OutputEnabledAgain";
    case FaultAnswer::ClosedWhileFaulted: return "ClosedWhileFaulted";
    }
    return "";
}

class RecorderFaultThatClears : public RealShellTest,
                                public ::testing::WithParamInterface<std::tuple<RecorderFault, FaultAnswer>> {
protected:
    int Reg(const std::vector<std::string>& args)
    {
        std::vector<std::string> step{(kProgramDir / "vqreg").string()};
        step.insert(step.end(), args.begin(), args.end());
        return Finish(Spawn(step, root / "step.out"), 60s);
    }
    size_t PageLines(const std::string& kind)
    {
        return Occurrences(Log(), "\n" + std::string(kSamplePage) + "\t" + kind + "\t");
    }
    // The first lines of the recorder's sidecars for failed pages.
    std::vector<std::string> FailedSidecars()
    {
        std::vector<std::string> jobs;
        for (const auto& entry : fs::directory_iterator(root / "film"))
            if (entry.path().extension() == ".txt")
                if (const std::string text = ReadText(entry.path()); text.find("\nstatus=failed") != std::string::npos)
                    jobs.push_back(text.substr(0, text.find('\n')));
        return jobs;
    }
};

TEST_P(RecorderFaultThatClears, ThePageIsFilmedOnceTheOperatorAnswersAndTheShellCloses)
{
    const auto [fault, answer] = GetParam();
    const bool alarm = answer != FaultAnswer::OutputEnabledAgain;
    const std::string shellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
    const std::string card = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\BirchmontSB0";
    const uint16_t port = free_port();
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"add", shellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
             {"add", shellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d", std::to_string(port)},
             {"add", shellKey + "\\Alarm", "-v", "Alarm on Abort", "-t", "REG_DWORD", "-d", alarm ? "1" : "0"},
             {"add", shellKey + "\\Alarm", "-v", "Audible Alarm", "-t", "REG_DWORD", "-d", "0"},
             {"add", card, "-v", "Faults", "-d", fault.script},
         })
        ASSERT_EQ(Reg(step), 0) << ReadAll(root / "step.out");

    StartShell();
    ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s))
        << "port " << port << " was taken by another program\n" << Log() << ReadAll(root / "shell.err");
    NetService net;
    ASSERT_TRUE(net.Connect(port)) << Log();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);

    ASSERT_TRUE(WaitFor([&] { return PageLines("Aborted") == 1; }, 120s)) << Log();
    if (alarm) {
        ASSERT_TRUE(WaitFor([&] { return net.ImagingStatus() == kAlarmWaiting; }, 30s)) << Log();
    } else {
        ASSERT_TRUE(WaitFor([&] { return net.OutputDisabled() == 1; }, 30s)) << Log();
        // With no alarm to answer, the log tells the operator what output waits for.
        EXPECT_TRUE(WaitForLog("Output disabled: waiting for the operator\n", 10s)) << Log();
    }
    EXPECT_EQ(PageLines(std::string("Aborted\t") + fault.status), 1u) << Log();
    EXPECT_EQ(Occurrences(Log(), std::string("\nError: ") + fault.logged + "\n"), 1u) << Log();
    // The plug-ins' mark of a log line is not shown.
    EXPECT_EQ(Occurrences(Log(), "%$"), 0u) << Log();
    EXPECT_EQ(Occurrences(Log(), "unsupported"), 0u) << Log();
    EXPECT_TRUE(Films().empty());
    EXPECT_NE(ReadText(root / "PageBuff" / "Active" / "Queue.Lst").find(kSamplePage), std::string::npos);
    // A page refused at Start Page fails before its job's name is sent: it names no job, and
    // never the job before it.
    ASSERT_TRUE(WaitFor([&] { return !FailedSidecars().empty(); }, 30s));
    EXPECT_EQ(FailedSidecars(), std::vector<std::string>{fault.named ? "job=" + std::string(kSamplePage) : "job="});

    if (answer == FaultAnswer::ClosedWhileFaulted) {
        net.client.reset();
        ASSERT_GE(CloseShell(30s), 0) << "SIGTERM did not close the shell while the recorder was faulted\n" << Log();
        EXPECT_NE(ReadText(root / "PageBuff" / "Active" / "Queue.Lst").find(kSamplePage), std::string::npos);
        ASSERT_EQ(Reg({"delete", card, "-v", "Faults"}), 0) << ReadAll(root / "step.out");
        StartShell();
        ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s)) << Log() << ReadAll(root / "shell.err");
        ASSERT_TRUE(net.Connect(port)) << Log();
    } else {
        ASSERT_EQ(Reg({"delete", card, "-v", "Faults"}), 0) << ReadAll(root / "step.out");
        ASSERT_TRUE(net.Call("setdisableoutput", {0}));
    }

    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    ASSERT_TRUE(WaitFor([&] { return PageLines("Completed") == 1; }, 30s)) << Log();
    EXPECT_EQ(PageLines("Imaging"), 2u) << Log();
    EXPECT_EQ(PageLines("Aborted"), 1u) << Log();
    EXPECT_NE(net.ImagingStatus(), kAlarmWaiting);
    net.client.reset();
    EXPECT_GE(CloseShell(30s), 0) << "SIGTERM did not close the shell\n" << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RecorderFaultThatClears,
    ::testing::Combine(
        ::testing::Values(
            RecorderFault{"MediaOut", "media-out", "Plate cassette empty", "Plate cassette empty", false},
            RecorderFault{"Offline", "offline", "Primesetter not ready", "Primesetter not ready", false},
            RecorderFault{"IoError", "io-error line=100", "Write fault", "Couldn't write video data to the PCI driver", true}),
        ::testing::Values(FaultAnswer::AlarmRedoPage, FaultAnswer::OutputEnabledAgain,
                          FaultAnswer::ClosedWhileFaulted)),
    [](const auto& info) { return std::string(std::get<0>(info.param).what) + "_" + AnswerName(std::get<1>(info.param)); });

}  // namespace
