// Many job-input clients at once through the real shell: each job is filmed once or its
// client ends with an error, no client hangs, and the input takes a job sent afterwards.
#include <sys/types.h>

#include <string>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

class ManyClients : public RealShellTest, public ::testing::WithParamInterface<int> {};

TEST_P(ManyClients, EachJobIsFilmedOnceOrItsClientFailsAndTheInputGoesOn)
{
    const int clients = GetParam();
    StartShell();
    std::vector<pid_t> senders;
    for (int i = 0; i < clients; ++i) {
        const fs::path out = root / ("client" + std::to_string(i) + ".out");
        senders.push_back(
            Spawn({(kProgramDir / "eripsend").string(), "--path", (root / "jobs" / "sample.ps").string()}, out));
        ASSERT_GT(senders.back(), 0);
    }
    size_t served = 0;
    for (int i = 0; i < clients; ++i) {
        const fs::path out = root / ("client" + std::to_string(i) + ".out");
        // Every client ends: with its job sent, or refused with its reason.
        const int code = Finish(senders[i], 240s);
        ASSERT_NE(code, -1) << "client " << i << " hangs\n" << ReadAll(out);
        if (code == 0)
            ++served;
        else
            EXPECT_NE(ReadText(out).find("eripsend: "), std::string::npos) << ReadAll(out);
    }
    EXPECT_GE(served, 1u);
    EXPECT_EQ(WaitForFilms(served).size(), served) << Log();

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    EXPECT_EQ(WaitForFilms(served + 1).size(), served + 1) << Log();
    // Every session ended with its client's close, none as a lost client.
    EXPECT_EQ(Log().find("Read terminated due to client disconnect"), std::string::npos) << Log();
    EXPECT_EQ(CloseShell(), 0) << Log();
}

INSTANTIATE_TEST_SUITE_P(AtOnce, ManyClients, ::testing::Values(5, 20));

}  // namespace
