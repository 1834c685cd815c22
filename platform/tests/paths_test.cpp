#include "platform/paths.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace vq::platform;
namespace fs = std::filesystem;

TEST(Paths, DataRootFollowsTheEnvironment)
{
    ::setenv("VQ_DATA_ROOT", "/srv/vq", 1);
    EXPECT_EQ(data_root(), fs::path("/srv/vq"));
    ::unsetenv("VQ_DATA_ROOT");
    ::setenv("XDG_DATA_HOME", "/home/op/.data", 1);
    EXPECT_EQ(data_root(), fs::path("/home/op/.data/veltrane-quenbry"));
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/op", 1);
    EXPECT_EQ(data_root(), fs::path("/home/op/.local/share/veltrane-quenbry"));
}

TEST(Paths, DesignPathsResolve)
{
    ::setenv("VQ_DATA_ROOT", "/srv/vq", 1);
    const fs::path base = "/opt/vq/bin";
    struct Case {
        const char* design;
        const char* expected;
    } cases[] = {
        {"\\PGBdefaults.txt", "/srv/vq/PGBdefaults.txt"},
        {"\\Rip\\Setups\\SpotColor\\", "/srv/vq/Rip/Setups/SpotColor/"},
        {"C:\\Rip\\Setups", "/srv/vq/Rip/Setups"},
        {"plugin\\device\\", "/opt/vq/bin/plugin/device/"},
        {"Plugin\\Device\\DeviceBackup", "/opt/vq/bin/Plugin/Device/DeviceBackup"},
        {"..\\Pagebuff\\Active", "/opt/vq/Pagebuff/Active"},
        {"/var/spool/pages", "/var/spool/pages"},
        {"", "/opt/vq/bin/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_design_path(c.design, base), fs::path(c.expected)) << c.design;
    ::unsetenv("VQ_DATA_ROOT");
}

TEST(Paths, ToSlashesChangesOnlyBackslashes)
{
    EXPECT_EQ(to_slashes("a\\b/c\\"), "a/b/c/");
}
