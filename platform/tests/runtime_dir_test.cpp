#include "platform/runtime_dir.h"

#include "platform/system_error.h"
#include "platform/tests/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vq::platform;
using vq::platform::test::TempDir;

namespace {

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
    EXPECT_EQ(runtime_dir(), dir / "own");
    ASSERT_EQ(::chmod((dir / "own").c_str(), 0755), 0);
    EXPECT_EQ(runtime_subdir("pipes"), dir / "own" / "pipes");
    EXPECT_EQ(mode_of(dir / "own"), 0700u) << "a wider mode is narrowed";
    EXPECT_EQ(mode_of(dir / "own" / "pipes"), 0700u);

    ::unsetenv("VQ_RUNTIME_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(runtime_dir(), std::filesystem::path("/tmp/vq-" + std::to_string(::geteuid())));
}

TEST(RuntimeDir, RefusesALinkOrAFolderOfAnotherUser)
{
    TempDir dir;
    std::filesystem::create_directory(dir / "target");
    std::filesystem::create_directory_symlink(dir / "target", dir / "link");
    ::setenv("VQ_RUNTIME_DIR", (dir / "link").c_str(), 1);
    uint32_t error = 0;
    EXPECT_TRUE(runtime_dir(&error).empty());
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);

    if (::geteuid() == 0) {
        std::filesystem::create_directory(dir / "theirs");
        ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
        ::setenv("VQ_RUNTIME_DIR", (dir / "theirs").c_str(), 1);
        EXPECT_TRUE(runtime_dir(&error).empty());
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    }
    ::unsetenv("VQ_RUNTIME_DIR");
}

}  // namespace
