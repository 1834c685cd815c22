#include "harness/plugin_harness.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/harness_log.h"
#include "platform/system_error.h"
#include "platform/system_info.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness {
namespace {

namespace fs = std::filesystem;

// Captures the harness's log lines while it lives.
class LogCapture {
public:
    LogCapture() : old_(set_harness_log_sink([this](std::string_view line) { lines.emplace_back(line); })) {}
    ~LogCapture() { set_harness_log_sink(old_); }
    std::vector<std::string> lines;

private:
    HarnessLogSink old_;
};

std::string names(const CAPluginHarness& harness)
{
    std::string out;
    std::string name;
    CAPlugin* plugin = nullptr;
    for (auto position = harness.GetStartPluginPosition(); position != 0;) {
        harness.GetNextPluginAssoc(position, name, plugin);
        out += (out.empty() ? "" : ",") + name + "=" + plugin->GetName();
    }
    return out;
}

class PluginHarnessTest : public ::testing::Test {
protected:
    test::TempFolder root;
    fs::path folder = root.path() / "plugin" / "device";

    void SetUp() override { fs::create_directories(folder); }
};

TEST_F(PluginHarnessTest, LoadsTheModulesOfAFolder)
{
    test::add_scripted_plugin(folder, "beta.so", "supports 15\ndevice B1\n");
    test::add_scripted_plugin(folder, "Alpha.so", "supports 15\ndevice A1\n");
    // Names that are not plug-in modules, whatever a looser search would match.
    test::add_scripted_plugin(folder, "gamma.so.old", "supports 15\n");
    test::add_scripted_plugin(folder, "delta.SO", "supports 15\n");
    test::add_scripted_plugin(folder, "x.so.1.so", "supports 15\n");
    test::write_text(folder / "notes.txt", "not a module");
    fs::create_directory(folder / "sub.so");

    CAPluginHarness harness;
    ASSERT_EQ(harness.Create(folder.c_str()), 1);
    EXPECT_EQ(names(harness), "Alpha=Alpha.so,beta=beta.so");
    EXPECT_EQ(harness.GetPluginFolder(), folder.string() + "/");
    EXPECT_EQ(harness.GetBaseFolder(), (root.path() / "plugin").string() + "/");

    CAPlugin* alpha = harness.GetPlugin("ALPHA");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha, harness.GetPlugin("alpha"));
    EXPECT_STREQ(alpha->GetContext().baseFolder, harness.GetBaseFolder().c_str());
    EXPECT_EQ(harness.GetPlugin("gamma"), nullptr);
    EXPECT_FALSE(harness.IsEmpty());
}

TEST_F(PluginHarnessTest, AFolderArgumentNamingOneModuleLoadsJustIt)
{
    test::add_scripted_plugin(folder, "foo.so", "supports 15\n");
    test::add_scripted_plugin(folder, "bar.so", "supports 15\n");
    CAPluginHarness harness;
    ASSERT_EQ(harness.Create((folder / "foo").c_str(), "/elsewhere/"), 1);
    EXPECT_EQ(names(harness), "foo=foo.so");
    EXPECT_EQ(harness.GetBaseFolder(), "/elsewhere/");
    EXPECT_STREQ(harness.GetPlugin("foo")->GetContext().baseFolder, "/elsewhere/");
}

TEST_F(PluginHarnessTest, MissingOrEmptyFolders)
{
    CAPluginHarness missing;
    EXPECT_EQ(missing.Create((root.path() / "nowhere" / "device").c_str()), 0);
    EXPECT_EQ(missing.GetLastError(), platform::ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(missing.IsEmpty());

    CAPluginHarness empty;
    EXPECT_EQ(empty.Create(folder.c_str()), 0);
    EXPECT_EQ(empty.GetLastError(), platform::ERROR_FILE_NOT_FOUND);

    CAPluginHarness noFile;
    EXPECT_EQ(noFile.Create((folder / "absent").c_str()), 0);
    EXPECT_EQ(noFile.GetLastError(), platform::ERROR_FILE_NOT_FOUND);
}

TEST_F(PluginHarnessTest, DefaultFolderLiesBelowTheProgramsFolder)
{
    // The default and relative folders resolve against the program's folder, not the
    // current directory.
    const fs::path program = platform::program_folder();
    const fs::path defaultFolder = program / "plugin" / "device";
    std::error_code ec;
    fs::remove_all(program / "plugin", ec);  // left over from an interrupted run
    struct Cleanup {
        fs::path path;
        ~Cleanup()
        {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{program / "plugin"};
    fs::create_directories(defaultFolder);
    test::add_scripted_plugin(defaultFolder, "here.so", "supports 15\n");

    const fs::path elsewhere = fs::current_path();
    fs::current_path(root.path());
    CAPluginHarness byDefault;
    const int loaded = byDefault.Create();
    CAPluginHarness relative;
    const int loadedRelative = relative.Create("plugin\\device\\");
    fs::current_path(elsewhere);

    ASSERT_EQ(loaded, 1);
    EXPECT_EQ(names(byDefault), "here=here.so");
    EXPECT_EQ(byDefault.GetPluginFolder(), defaultFolder.string() + "/");
    EXPECT_EQ(byDefault.GetBaseFolder(), (program / "plugin").string() + "/");
    ASSERT_EQ(loadedRelative, 1);
    EXPECT_EQ(relative.GetPluginFolder(), defaultFolder.string() + "/");
}

TEST_F(PluginHarnessTest, LaterPluginOfTheSameDeviceNameReplacesTheEarlier)
{
    // Single-device plug-ins take their device type's name.
    const auto first = test::add_scripted_plugin(folder, "a1.so", "device Same\n");
    const auto second = test::add_scripted_plugin(folder, "b2.so", "device same\n");
    test::PluginProbe firstProbe(first);
    test::PluginProbe secondProbe(second);

    LogCapture log;
    {
        CAPluginHarness harness;
        ASSERT_EQ(harness.Create(folder.c_str()), 1);
        EXPECT_EQ(names(harness), "same=b2.so");
        // The earlier one was shut down at once.
        EXPECT_EQ(firstProbe.calls().back(), "6");
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("b2.so"), std::string::npos);
        EXPECT_NE(log.lines[0].find("a1.so"), std::string::npos);
        EXPECT_NE(secondProbe.calls().back(), "6");
    }
    EXPECT_EQ(secondProbe.calls().back(), "6");  // the harness's end shuts down the rest
}

TEST_F(PluginHarnessTest, ModulesOtherUsersCanWriteAreRefused)
{
    test::add_scripted_plugin(folder, "good.so", "supports 15\n");
    const auto open = test::add_scripted_plugin(folder, "open.so", "supports 15\n");
    fs::permissions(open, fs::perms::others_write | fs::perms::group_write, fs::perm_options::add);

    LogCapture log;
    CAPluginHarness harness;
    ASSERT_EQ(harness.Create(folder.c_str()), 1);
    EXPECT_EQ(names(harness), "good=good.so");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("open.so is writable by other users"), std::string::npos) << log.lines[0];

    fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
    CAPluginHarness refused;
    EXPECT_EQ(refused.Create(folder.c_str()), 0);
    EXPECT_EQ(refused.GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(refused.IsEmpty());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[1].find("is writable by other users; no plug-in loaded"), std::string::npos);
}

// Debian gives every user a private group and umask 002, so a freshly built plug-in
// folder is group-writable; that is harmless only while no one else can be in the group.
TEST_F(PluginHarnessTest, GroupWritableCountsOnlyWhenOthersCanBeInTheGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give files another group";
    const group* rootGroup = ::getgrgid(0);
    ASSERT_NE(rootGroup, nullptr);
    if (rootGroup->gr_mem && rootGroup->gr_mem[0])
        GTEST_SKIP() << "the root group has members here";
    // A group that is some other user's primary group ("nobody" in "nogroup").
    const passwd* other = ::getpwnam("nobody");
    if (!other || other->pw_gid == 0)
        GTEST_SKIP() << "no user \"nobody\" with a group of its own";

    const auto own = test::add_scripted_plugin(folder, "own.so", "supports 15\n");
    const auto shared = test::add_scripted_plugin(folder, "shared.so", "supports 15\n");
    ASSERT_EQ(::chown(own.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, other->pw_gid), 0);
    for (const auto& p : {own, shared})
        fs::permissions(p, fs::perms::group_write, fs::perm_options::add);
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);

    LogCapture log;
    CAPluginHarness harness;
    ASSERT_EQ(harness.Create(folder.c_str()), 1);
    EXPECT_EQ(names(harness), "own=own.so");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("shared.so is writable by other users"), std::string::npos) << log.lines[0];
}

TEST_F(PluginHarnessTest, ALinkToAModuleInAnOpenFolderIsRefused)
{
    const fs::path open = root.path() / "open";
    fs::create_directory(open);
    const auto target = test::add_scripted_plugin(open, "linked.so", "supports 15\n");
    fs::permissions(open, fs::perms::others_write, fs::perm_options::add);
    fs::create_symlink(target, folder / "linked.so");
    test::add_scripted_plugin(folder, "good.so", "supports 15\n");

    LogCapture log;
    CAPluginHarness harness;
    ASSERT_EQ(harness.Create(folder.c_str()), 1);
    EXPECT_EQ(names(harness), "good=good.so");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("linked.so lies in"), std::string::npos) << log.lines[0];
}

TEST_F(PluginHarnessTest, PluginsThatDoNotLoadAreSkipped)
{
    test::add_scripted_plugin(folder, "mute.so", "on 103 * result -1\n");
    test::write_text(folder / "broken.so", "not a module");
    test::add_scripted_plugin(folder, "fine.so", "supports 15\n");
    CAPluginHarness harness;
    ASSERT_EQ(harness.Create(folder.c_str()), 1);
    EXPECT_EQ(names(harness), "fine=fine.so");
}

TEST_F(PluginHarnessTest, EnumeratesPluginsAndDeviceTypes)
{
    test::add_scripted_plugin(folder, "multi.so", "supports 15\ndevice One\ndevice Two\ndevice Three\n");
    test::add_scripted_plugin(folder, "solo.so", "device Single\n");
    CAPluginHarness harness;
    ASSERT_EQ(harness.Create(folder.c_str()), 1);

    CAPluginEnumerate all(&harness);
    std::string name;
    std::vector<std::string> seen;
    while (all.NextPlugin(name)) {
        seen.push_back(name + ":" + all.Capabilities().typeName);
        while (all.NextDeviceType())
            seen.push_back(name + ":" + all.Capabilities().typeName);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"multi:One", "multi:Two", "multi:Three", "Single:Single"}));
    EXPECT_EQ(all.NextPlugin(name), 0);
    all.Reset();
    EXPECT_EQ(all.CurrentPlugin(), nullptr);
    EXPECT_EQ(all.NextDeviceType(), 0);
    EXPECT_EQ(all.NextPlugin(name), 1);

    CAPluginEnumerate one(harness.GetPlugin("multi"));
    seen.clear();
    while (one.NextDeviceType())
        seen.emplace_back(one.Capabilities().typeName);
    EXPECT_EQ(seen, (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(one.NextPlugin(name), 0);

    const CAPluginEnumerate single(harness.GetPlugin("single"));
    EXPECT_STREQ(single.Capabilities().typeName, "Single");

    CAPluginEnumerate named(&harness, "MULTI");
    EXPECT_EQ(named.CurrentPlugin(), harness.GetPlugin("multi"));
    EXPECT_EQ(named.NextDeviceType(), 1);
    EXPECT_STREQ(named.Capabilities().typeName, "One");
    CAPluginEnumerate unknown(&harness, "nothing");
    EXPECT_EQ(unknown.CurrentPlugin(), nullptr);
    EXPECT_EQ(unknown.NextDeviceType(), 0);
}

TEST_F(PluginHarnessTest, PluginWithoutDeviceTypesEnumeratesEmptyRecords)
{
    test::add_scripted_plugin(folder, "bare.so", "supports 15\n");
    CAPluginHarness harness;
    ASSERT_EQ(harness.Create(folder.c_str()), 1);
    CAPluginEnumerate all(&harness);
    std::string name;
    ASSERT_EQ(all.NextPlugin(name), 1);
    EXPECT_EQ(name, "bare");
    EXPECT_STREQ(all.Capabilities().typeName, "");
    EXPECT_EQ(all.NextDeviceType(), 0);
}

}  // namespace
}  // namespace vq::harness
