#include "platform/cpu_level.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace vq::platform;

namespace {

// The feature flags the kernel lists for the first processor; it leaves out the AVX ones
// when it does not save the wide registers.
std::set<std::string> kernel_flags()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string flag; words >> flag;)
            flags.insert(flag);
        return flags;
    }
    return {};
}

}  // namespace

TEST(CpuLevel, AgreesWithTheKernelsFlags)
{
#if defined(__x86_64__)
    const std::set<std::string> flags = kernel_flags();
    ASSERT_FALSE(flags.empty()) << "no flags line in /proc/cpuinfo";
    bool v3 = true;
    for (const char* flag : {"pni", "ssse3", "fma", "cx16", "sse4_1", "sse4_2", "movbe", "popcnt", "xsave", "avx",
                             "f16c", "bmi1", "avx2", "bmi2", "lahf_lm", "abm"})
        v3 = v3 && flags.count(flag);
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
