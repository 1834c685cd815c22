#include "platform/system_info.h"

#include <cctype>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace vq::platform;

TEST(SystemInfo, ComputerNameIsBoundedAndUpperCase)
{
    const std::string name = computer_name();
    ASSERT_FALSE(name.empty());
    EXPECT_LE(name.size(), MAX_COMPUTERNAME_LENGTH);
    EXPECT_EQ(name.find('.'), std::string::npos);
    for (char c : name)
        EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << name;
}

TEST(SystemInfo, ProgramFolderHoldsThisTest)
{
    const auto folder = program_folder();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_TRUE(std::filesystem::exists(folder / "platform_tests"));
}

TEST(SystemInfo, MemAvailableIsReadFromMeminfo)
{
    struct Case {
        const char* text;
        uint64_t bytes;
    };
    const Case cases[] = {
        {"MemTotal:       24000000 kB\nMemFree:         1000 kB\nMemAvailable:   22000000 kB\n", 22000000ull * 1024},
        {"MemAvailable: 5 kB", 5 * 1024},
        {"MemTotal:       24000000 kB\nMemFree:         1000 kB\n", 0},  // kernels before 3.14
        {"MemAvailable:   12x kB\n", 0},
        {"MemAvailable:   99999999999999999999 kB\n", 0},
        {"MemAvailable:   18446744073709551615 kB\n", 0},  // would wrap in bytes
        {"XMemAvailable:  7 kB\n", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mem_available_from_meminfo(c.text), c.bytes) << c.text;
}

TEST(SystemInfo, AvailablePhysicalMemoryIsWithinTheInstalledMemory)
{
    const uint64_t available = available_physical_memory();
    const uint64_t installed = static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, installed);
}
