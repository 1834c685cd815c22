/*
 * Checks which job paths IsInJobFolders accepts, using a real directory tree in a temporary folder
 * and a registry store of its own. SetUp lays out a page buffer holding one job, a folder beside
 * the base, and a link from the first into the second. The test asks first with no folder list in
 * the registry and then with one, so the order of its two halves matters.
 */
#include "shell/remote/job_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "shell/base/registry_settings.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;

class JobFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("VQ_REGISTRY", (dir.path() / "registry.db").c_str(), 1);
        platform::registry_close_store();
        base = dir.path() / "shell";
        fs::create_directories(base / "PageBuff" / "Active");
        fs::create_directories(dir.path() / "elsewhere");
        std::ofstream(base / "PageBuff" / "Active" / "job.ps") << "x";
        std::ofstream(dir.path() / "elsewhere" / "secret") << "x";
        // By its text PageBuff/link/secret lies in the page buffer, while its target lies in
        // elsewhere; a check of the text alone would take it.
        fs::create_directory_symlink(dir.path() / "elsewhere", base / "PageBuff" / "link");
    }
    void TearDown() override
    {
        platform::registry_close_store();
        ::unsetenv("VQ_REGISTRY");
    }

    platform::test::TempDir dir;
    fs::path base;
};

TEST_F(JobFolders, ThePageBufferUnlessTheRegistryListsOthers)
{
    struct Case {
        std::string path;
        bool inside;
    };
    const std::string root = base.string();
    const Case cases[] = {
        {"PageBuff/Active/job.ps", true},
        {".\\PageBuff\\Active\\job.ps", true},
        {root + "/PageBuff/Active/job.ps", true},
        {root + "/PageBuff/Active/new.ps", true},  // not there yet
        {"PageBuff/../registry.db", false},
        {"PageBuff/link/secret", false},  // a link out of the folder
        {"PageBuff", false},
        {"PageBuffer/x.ps", false},
        {(dir.path() / "elsewhere/secret").string(), false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInJobFolders(c.path, base), c.inside) << c.path;

    // The list replaces the page buffer instead of adding to it: the same PageBuff job is now
    // refused, the link's target is now inside, and the relative entry Spool counts from base
    // although no such folder exists.
    ASSERT_TRUE(ShellRegSetStringList(nullptr, "RemoteJobFolders", {(dir.path() / "elsewhere").string(), "Spool"}));
    EXPECT_FALSE(IsInJobFolders("PageBuff/Active/job.ps", base));
    EXPECT_TRUE(IsInJobFolders("PageBuff/link/secret", base));
    EXPECT_TRUE(IsInJobFolders("Spool/a.ps", base));
    EXPECT_EQ(GetJobFolders(base).size(), 2u);
}

}  // namespace
}  // namespace vq::shell
