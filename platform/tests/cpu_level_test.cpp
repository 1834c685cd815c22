#include "platform/cpu_level.h"

#include <gtest/gtest.h>

using namespace vq::platform;

TEST(CpuLevel, AgreesWithTheCompilersOwnProbe)
{
#if defined(__x86_64__) && defined(__clang__)
    GTEST_SKIP() << "the x86-64-v3 probe is GCC's";
#elif defined(__x86_64__)
    // libgcc reads CPUID and XCR0 on its own. The kernel's flag list is no oracle: a
    // virtual machine's may lack "abm" although LZCNT runs.
    __builtin_cpu_init();
    const bool v3 = __builtin_cpu_supports("x86-64-v3");
    EXPECT_EQ(cpu_level(), v3 ? CpuLevel::x86_64_v3 : CpuLevel::any);
#else
    EXPECT_EQ(cpu_level(), CpuLevel::any);
#endif
}

TEST(CpuLevel, ALoopLevelFollowsTheProcessorUnlessForced)
{
    LoopLevel level;
    const bool v3 = cpu_level() == CpuLevel::x86_64_v3;
    EXPECT_EQ(level.wide(), v3);
    EXPECT_TRUE(level.force(CpuLevel::any));
    EXPECT_FALSE(level.wide());
    // A copy the processor cannot run is never forced: the level stays where it was.
    EXPECT_EQ(level.force(CpuLevel::x86_64_v3), v3);
    EXPECT_EQ(level.wide(), v3);
    level.follow_processor();
    EXPECT_EQ(level.wide(), v3);
}
