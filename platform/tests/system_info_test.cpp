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

TEST(SystemInfo, AvailablePhysicalMemoryIsWithinTheInstalledMemory)
{
    const uint64_t available = available_physical_memory();
    const uint64_t installed = static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, installed);
}
