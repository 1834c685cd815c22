// Closing the real shell while a job goes on printing to a client that reads none of its
// answer: killed while its answer came, its session ended. Were the answer's blocks still
// taken, the job's next output would wait for room up to the input time-out, two minutes by
// default, at every piece; the close never waits for it: the shell ends within seconds.
#include <signal.h>

#include <chrono>
#include <string>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

class CloseWithAnUnreadAnswer : public RealShellTest {
protected:
    // The road test's bound on a close, with room for a loaded machine.
    static constexpr auto kBound = 30s;
    // Whether the answer's blocks are still taken when the session ends is a matter of
    // moments: a few shells in a row, so that one of them meets it.
    static constexpr int kShells = 3;

    void SetUp() override
    {
        RealShellTest::SetUp();
        // Blocks of 64 bytes: every line of the answer takes blocks of its own.
        std::string config = ReadAll(program / "Shell.cfg");
        config.replace(config.find("/CPSI << "), 9, "/CPSI << /IOBufferSize 64 ");
        WriteAll(program / "Shell.cfg", config);
        WriteAll(root / "jobs" / "talk.ps", "%!PS\n/line (a line of the job's answer, printed again and again) def\n"
                                            "{ line print (\\n) print } loop\n");
        // The steps traced, as the road test's shells trace them.
        TraceShellSteps();
    }
};

TEST_F(CloseWithAnUnreadAnswer, AClientKilledWhileItsAnswerComes)
{
    for (int n = 1; n <= kShells && !HasFailure(); ++n) {
        SCOPED_TRACE("shell " + std::to_string(n));
        StartShell();
        const pid_t client = Spawn({(kProgramDir / "eripsend").string(), (root / "jobs" / "talk.ps").string()}, sent);
        // An event per response: the job prints.
        ASSERT_TRUE(WaitFor([&] { return ReadText(sent).find("event 1001 ") != std::string::npos; }, 120s))
            << ReadAll(sent) << Log();
        ::kill(client, SIGKILL);
        Finish(client, 10s);
        EXPECT_EQ(CloseShell(kBound), 0) << "no end within " << kBound.count() << " s\n" << closeStacks << Log();
    }
}

}  // namespace
