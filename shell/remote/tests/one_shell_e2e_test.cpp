// A shell started by hand and a client that arrives as it starts: however the race goes,
// one shell serves the data root (the client's activation waits for the starting shell, or
// the shell started by hand finds the one the client started and ends, saying why), the
// client's page is stored and filed (or, by the shell the client started, imaged directly),
// and SIGTERM closes that shell.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

// Rounds of the race: enough that both of its outcomes come up on a loaded machine.
constexpr int kRounds = 6;

// The running processes of the program `program`.
std::vector<pid_t> ProcessesOf(const fs::path& program)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) != program || ec)
            continue;
        const std::string stat = ReadAll(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z')
            found.push_back(std::stoi(id));
    }
    return found;
}

using OneShell = RealShellTest;

TEST_F(OneShell, AShellAndAClientStartedAtOnceMakeOneShellThatServesTheClient)
{
    const fs::path binary = program / "shell";
    const std::string stored = PageAnswer("Stored", kSamplePage);
    // A shell COM started is not buffered: it images the page directly and says so.
    const std::string imaged = PageAnswer("Imaged", kSamplePage);
    int byHand = 0;
    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(root / "log" / "shell.log");
        shell = Spawn({binary.string()}, root / "shell.err", program);
        ASSERT_GT(shell, 0);
        const pid_t sender = StartSending({"sample.ps"});
        ASSERT_EQ(Finish(sender, 240s), 0) << ReadAll(sent) << ReadAll(root / "shell.err");

        // Either the shell started by hand serves, alone, or the client's own shell won the
        // race and the one started by hand said so and ended: it never waits on a box.
        const std::vector<pid_t> shells = ProcessesOf(binary);
        const bool served = std::find(shells.begin(), shells.end(), shell) != shells.end();
        EXPECT_NE(ReadAll(sent).find(served ? stored : imaged), std::string::npos) << ReadAll(sent);
        if (served) {
            ++byHand;
            EXPECT_EQ(shells, std::vector<pid_t>{shell});
        } else {
            EXPECT_EQ(Finish(shell, 60s), 1);
            EXPECT_NE(ReadAll(root / "shell.err").find("Already running"), std::string::npos)
                << ReadAll(root / "shell.err");
            EXPECT_LE(shells.size(), 1u);
        }
        EXPECT_EQ(WaitForFilms(static_cast<size_t>(round)).size(), static_cast<size_t>(round)) << Log();
        EXPECT_TRUE(WaitForLog("\tCompleted\t", 60s)) << Log();

        for (const pid_t left : ProcessesOf(binary))
            ::kill(left, SIGTERM);
        if (served) {
            EXPECT_EQ(Finish(shell, 30s), 0) << ReadAll(root / "shell.err");
        }
        // A shell the client started is not this test's child: it is gone once /proc no
        // longer lists it running.
        const bool ended = WaitFor([&] { return ProcessesOf(binary).empty(); }, 30s);
        for (const pid_t left : ProcessesOf(binary))
            ::kill(left, SIGKILL);
        EXPECT_TRUE(ended);
        shell = -1;
    }
    RecordProperty("started_by_hand_served", byHand);
}

}  // namespace
