#include "platform/debug_output.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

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
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(511, 'x'));
    ::unsetenv("VQ_DEBUG");
}
