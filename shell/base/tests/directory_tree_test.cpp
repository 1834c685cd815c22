/*
 * Checks that CreateDirectoryTree makes missing parents, takes both separators, maps drive-style
 * paths beneath VQ_DATA_ROOT and answers with platform error codes. Each test works in its own
 * temporary folder. Two of them change process-wide state, the environment variable and the
 * current folder, and put it back at the end.
 */
#include "shell/base/directory_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
namespace pf = vq::platform;

TEST(CreateDirectoryTree, MakesEveryMissingParent)
{
    harness::test::TempFolder folder;
    const fs::path root = folder.path();
    EXPECT_EQ(CreateDirectoryTree((root / "a/b/c").string()), pf::ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
    // Design separators and a trailing separator name the same folders.
    EXPECT_EQ(CreateDirectoryTree(root.string() + "\\x\\y\\"), pf::ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(root / "x/y"));
    EXPECT_EQ(CreateDirectoryTree(""), pf::ERROR_SUCCESS);
}

TEST(CreateDirectoryTree, DesignPathsUnderTheDataRoot)
{
    harness::test::TempFolder folder;
    const char* previous = std::getenv("VQ_DATA_ROOT");
    // Copied because a later setenv may invalidate the pointer getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("VQ_DATA_ROOT", folder.path().c_str(), 1);
    EXPECT_EQ(CreateDirectoryTree("C:\\Data\\a/b"), pf::ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(folder.path() / "Data/a/b"));
    // Without a drive letter the path still resolves to Data/a, which the call above made as a
    // parent of b.
    EXPECT_EQ(CreateDirectoryTree("\\Data\\a"), pf::ERROR_ALREADY_EXISTS);
    if (previous)
        ::setenv("VQ_DATA_ROOT", saved.c_str(), 1);
    else
        ::unsetenv("VQ_DATA_ROOT");
}

TEST(CreateDirectoryTree, ErrorsAsSystemCodes)
{
    harness::test::TempFolder folder;
    const fs::path root = folder.path();
    fs::create_directory(root / "exists");
    EXPECT_EQ(CreateDirectoryTree((root / "exists").string()), pf::ERROR_ALREADY_EXISTS);
    // A file where a parent folder should be: making that parent finds it there.
    std::fclose(std::fopen((root / "file").c_str(), "w"));
    EXPECT_EQ(CreateDirectoryTree((root / "file/sub").string()), pf::ERROR_ALREADY_EXISTS);
    // A relative name without any folder that could be made.
    const fs::path cwd = fs::current_path();
    // The process stands in a folder that is then removed, so a relative name has no parent to be
    // made in.
    fs::current_path(root / "exists");
    ::rmdir((root / "exists").c_str());
    EXPECT_EQ(CreateDirectoryTree("orphan"), pf::ERROR_PATH_NOT_FOUND);
    fs::current_path(cwd);
    // Root ignores permission bits, so mode 0500 would not stop it from making the subfolder.
    if (::geteuid() != 0) {
        fs::create_directory(root / "locked");
        ::chmod((root / "locked").c_str(), 0500);
        EXPECT_EQ(CreateDirectoryTree((root / "locked/a/b").string()), pf::ERROR_ACCESS_DENIED);
    }
}

}  // namespace
}  // namespace vq::shell
