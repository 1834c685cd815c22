/*
 * Checks the debug trace and the environment settings that can stop a program partway. The trace
 * test captures stderr around each call, and the stop test forks a child and follows it through
 * waitpid. The remaining tests set the variables and compare what self_stop_settings and
 * self_stop_effect report. The environment belongs to the whole process, so a test clears what it
 * set here, or sets it in the child alone.
 */
#include "platform/debug_output.h"

#include <csignal>
#include <cstdlib>
#include <iterator>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace vq::platform;

TEST(DebugOutput, GoesToStderrOnlyWhenEnabled)
{
    ::unsetenv("VQ_DEBUG");
    testing::internal::CaptureStderr();
    debug_output("hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ::setenv("VQ_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    debug_printf("StatAgent: %s %d\n", "connect", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "StatAgent: connect 3\n");

    // Trace lines are cut at 511 characters.
    testing::internal::CaptureStderr();
    debug_printf("%s", std::string(2000, 'x').c_str());
    // The input has no line end, so the exact match also shows that cutting adds none.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(511, 'x'));
    ::unsetenv("VQ_DEBUG");
}

// A child that reaches the step named in VQ_STOP_AT stops there, once; other steps, and
// every step without the variable, only trace.
TEST(DebugOutput, AStepNamedInTheVariableStopsTheProcessThere)
{
    struct Case {
        const char* stopAt;
        bool stops;
    };
    // "intake" is the start of the step's name but does not stop it: the whole name has to match.
    const Case cases[] = {{"intake found", true}, {"intake", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt ? c.stopAt : "(unset)");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child changes only its own copy of the environment. It leaves through _exit, which
        // skips the exit handlers and the buffered output it inherited from the test process.
        if (child == 0) {
            if (c.stopAt)
                ::setenv("VQ_STOP_AT", c.stopAt, 1);
            else
                ::unsetenv("VQ_STOP_AT");
            debug_step("intake found", "a.fax");
            // The same step name again shows that the stop happens once. A second stop would leave
            // the parent waiting for good, since its later waitpid asks only for an exit.
            debug_step("intake found", "b.fax");
            ::_exit(7);
        }
        int status = 0;
        // WUNTRACED makes waitpid return for a stopped child too; without it the first case would
        // wait for an exit that cannot come before SIGCONT.
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        EXPECT_EQ(WIFSTOPPED(status), c.stops);
        if (WIFSTOPPED(status)) {
            EXPECT_EQ(WSTOPSIG(status), SIGSTOP);
            // Let go, it runs on past the second step to its end.
            ::kill(child, SIGCONT);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
    }
}

// The settings that stop a program mid-work, named with their values; none when unset or empty.
TEST(DebugOutput, SelfStopSettingsNameEachOneSet)
{
    // Cleared first, because the environment the tests were started in may already hold them.
    const char* const names[] = {"VQ_STOP_AT", "VQ_WRITE_STEPS", "VQ_STOP_AT_WRITE"};
    for (const char* name : names)
        ::unsetenv(name);
    EXPECT_EQ(self_stop_settings(), "");
    ::setenv("VQ_WRITE_STEPS", "", 1);
    EXPECT_EQ(self_stop_settings(), "");
    ::setenv("VQ_STOP_AT", "page imaging", 1);
    EXPECT_EQ(self_stop_settings(), "VQ_STOP_AT=page imaging");
    ::setenv("VQ_WRITE_STEPS", "/a:/b", 1);
    ::setenv("VQ_STOP_AT_WRITE", "rename mark 2", 1);
    EXPECT_EQ(self_stop_settings(), "VQ_STOP_AT=page imaging, VQ_WRITE_STEPS=/a:/b, VQ_STOP_AT_WRITE=rename mark 2");
    for (const char* name : names)
        ::unsetenv(name);
}

// Whether those settings stop the program: the write count's stop only with its folders.
TEST(DebugOutput, SelfStopEffectSaysWhetherTheProgramStopsItself)
{
    const char* const names[] = {"VQ_STOP_AT", "VQ_WRITE_STEPS", "VQ_STOP_AT_WRITE"};
    // A null leaves the variable unset and "" sets it to nothing; the table expects the same
    // effect from both.
    const struct {
        const char* stopAt;
        const char* writeSteps;
        const char* stopAtWrite;
        SelfStop effect;
    } cases[] = {
        {nullptr, nullptr, nullptr, SelfStop::kNone},
        {nullptr, "", "3", SelfStop::kNone},
        {nullptr, nullptr, "3", SelfStop::kNone},
        {nullptr, "/a", nullptr, SelfStop::kCountsWrites},
        {nullptr, "/a", "", SelfStop::kCountsWrites},
        {nullptr, "/a", "rename mark 2", SelfStop::kStops},
        {"page imaging", nullptr, nullptr, SelfStop::kStops},
        {"page imaging", "/a", nullptr, SelfStop::kStops},
    };
    for (const auto& c : cases) {
        // The order must match names, since the loop below pairs the two arrays by index.
        const char* const values[] = {c.stopAt, c.writeSteps, c.stopAtWrite};
        for (size_t i = 0; i < std::size(names); ++i)
            values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
        EXPECT_EQ(self_stop_effect(), c.effect) << self_stop_settings();
    }
    for (const char* name : names)
        ::unsetenv(name);
}
