/*
 * Checks how the runtime folder is picked from the environment, created private, and refused when
 * it is shared, a link or another user's. Each test points VQ_RUNTIME_DIR or XDG_RUNTIME_DIR into
 * its own TempDir, calls runtime_dir or runtime_subdir, and compares the path, the error and the
 * mode bits. The variables belong to the whole process, so each test clears VQ_RUNTIME_DIR when it
 * ends.
 */
#include "platform/runtime_dir.h"

#include "platform/system_error.h"
#include "platform/tests/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vq::platform;
using vq::platform::test::TempDir;

namespace {

// lstat reads a link itself, not its target. The mask 07777 keeps the sticky and setgid bits that
// 01777 and 02775 need, and a failed lstat gives 0, which matches no mode expected here.
mode_t mode_of(const std::filesystem::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(RuntimeDir, ChosenByTheEnvironmentAndPrivate)
{
    TempDir dir;
    ::unsetenv("VQ_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(runtime_dir(), dir / "vq");
    EXPECT_EQ(mode_of(dir / "vq"), 0700u);

    ::setenv("VQ_RUNTIME_DIR", (dir / "own").c_str(), 1);
    // VQ_RUNTIME_DIR wins although XDG_RUNTIME_DIR is still set, and it is taken as it is, without
    // "vq" added.
    EXPECT_EQ(runtime_dir(), dir / "own");
    EXPECT_EQ(runtime_subdir("pipes"), dir / "own" / "pipes");
    EXPECT_EQ(mode_of(dir / "own"), 0700u);
    EXPECT_EQ(mode_of(dir / "own" / "pipes"), 0700u);

    ::unsetenv("VQ_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(runtime_dir(), std::filesystem::path("/tmp/vq-" + std::to_string(::geteuid())));
}

// A folder that is already there and shared (the system's temporary folder, a group's
// folder) is refused as it is: narrowing it would lock its other users out.
TEST(RuntimeDir, RefusesASharedFolderAndLeavesItAlone)
{
    TempDir dir;
    // One bit for group or others is enough to be refused: 0701 gives others nothing but search.
    for (mode_t mode : {mode_t(01777), mode_t(02775), mode_t(0755), mode_t(0701)}) {
        SCOPED_TRACE(mode);
        std::filesystem::path shared = dir / "shared";
        std::filesystem::create_directory(shared);
        // The umask trims the mode of a new folder, so the exact bits need a chmod.
        ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
        ::setenv("VQ_RUNTIME_DIR", shared.c_str(), 1);
        uint32_t error = 0;
        std::string message;
        EXPECT_TRUE(runtime_dir(&error, &message).empty());
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
        EXPECT_NE(message.find(shared.string()), std::string::npos) << message;
        EXPECT_NE(message.find("not private"), std::string::npos) << message;
        EXPECT_EQ(mode_of(shared), mode) << "left untouched";

        EXPECT_TRUE(runtime_subdir("pipes", &error).empty());
        EXPECT_FALSE(std::filesystem::exists(shared / "pipes"));
        std::filesystem::remove(shared);
    }

    // The same holds for a folder below a private runtime folder.
    ::setenv("VQ_RUNTIME_DIR", (dir / "own").c_str(), 1);
    ASSERT_EQ(runtime_dir(), dir / "own");
    std::filesystem::create_directory(dir / "own" / "mutex");
    ASSERT_EQ(::chmod((dir / "own" / "mutex").c_str(), 0750), 0);
    uint32_t error = 0;
    EXPECT_TRUE(runtime_subdir("mutex", &error).empty());
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(mode_of(dir / "own" / "mutex"), 0750u);
    ::unsetenv("VQ_RUNTIME_DIR");
}

TEST(RuntimeDir, RefusesALinkOrAFolderOfAnotherUser)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "target");
    std::filesystem::create_directory_symlink(dir / "target", dir / "link");
    ::setenv("VQ_RUNTIME_DIR", (dir / "link").c_str(), 1);
    uint32_t error = 0;
    std::string message;
    EXPECT_TRUE(runtime_dir(&error, &message).empty());
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    EXPECT_NE(message.find("symbolic link"), std::string::npos) << message;

    // Only root can give a folder away. The mode is 0700 here, so the owner is the one thing left
    // to refuse.
    if (::geteuid() == 0) {
        std::filesystem::create_directory(dir / "theirs");
        ASSERT_EQ(::chmod((dir / "theirs").c_str(), 0700), 0);
        ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
        ::setenv("VQ_RUNTIME_DIR", (dir / "theirs").c_str(), 1);
        EXPECT_TRUE(runtime_dir(&error, &message).empty());
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
        EXPECT_NE(message.find("owned by user 65534"), std::string::npos) << message;
    }
    ::unsetenv("VQ_RUNTIME_DIR");
}

}  // namespace
