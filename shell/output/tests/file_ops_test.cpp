/*
 * Checks moving, copying, querying and deleting files by their numeric results, where 0 means
 * done, and by what is left on disk afterwards. Moves and copies must leave an existing target
 * alone, and a move across file systems must end as a rename would. The two small progress
 * routines drive the copy test, one by cancelling and one by asking for silence.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "output_fixture.h"
#include "shell/output/file_ops.h"

namespace vq::shell::test {
namespace {

using FileOpsTest = OutputTest;

TEST_F(FileOpsTest, MoveRefusesAnExistingTarget)
{
    const auto a = write("a", {1});
    const auto b = write("b", {2});
    EXPECT_EQ(move_file_no_replace(a.string(), b.string()), 183u);
    EXPECT_EQ(harness::testing::read_file(b), std::vector<uint8_t>{2});
    EXPECT_EQ(move_file_no_replace((dir / "none").string(), (dir / "c").string()), 2u);
    // A missing target folder gives 3, while a missing source gives 2. File a must outlive each
    // refusal for the last move to succeed.
    EXPECT_EQ(move_file_no_replace(a.string(), (dir / "no" / "c").string()), 3u);
    EXPECT_EQ(move_file_no_replace(a.string(), (dir / "c").string()), 0u);
    EXPECT_FALSE(fs::exists(a));
}

TEST_F(FileOpsTest, MoveToAnotherFileSystemCopiesThenUnlinks)
{
    // mkdtemp writes the chosen name over the X's, so it needs this string's own writable buffer.
    std::string pattern = "/dev/shm/vq-output-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path other = pattern;
    std::vector<uint8_t> bytes(3 << 20);
    // The bytes repeat every 256 positions, e.g. byte 37 is 259 cut to 3, so misplaced data can
    // show in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    const auto a = write("a", bytes);
    harness::testing::write_file(other / "taken", {1});
    // A refusal must come before the source is unlinked.
    EXPECT_EQ(move_file_no_replace(a.string(), (other / "taken").string()), 183u);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(move_file_no_replace(a.string(), (other / "a").string()), 0u);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(harness::testing::read_file(other / "a"), bytes);
    // This folder lies outside the test's own, so it is removed here.
    fs::remove_all(other);
}

uint32_t stop_at_once(uint64_t, uint64_t, void*)
{
    return PROGRESS_CANCEL;
}

uint32_t quiet(uint64_t, uint64_t, void* calls)
{
    ++*static_cast<int*>(calls);
    return PROGRESS_QUIET;
}

TEST_F(FileOpsTest, CopyAnswersItsProgressRoutine)
{
    const auto a = write("a", std::vector<uint8_t>(3 << 20, 1));
    EXPECT_EQ(copy_file_no_replace(a.string(), (dir / "b").string(), nullptr, &stop_at_once, nullptr),
              ERROR_REQUEST_ABORTED);
    EXPECT_FALSE(fs::exists(dir / "b"));
    int calls = 0;
    EXPECT_EQ(copy_file_no_replace(a.string(), (dir / "b").string(), nullptr, &quiet, &calls), 0u);
    // After the quiet answer the copy runs to its end without calling the routine again.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(fs::file_size(dir / "b"), fs::file_size(a));
    EXPECT_EQ(copy_file_no_replace(a.string(), (dir / "b").string(), nullptr, nullptr, nullptr), 183u);
    // The flag is already set when the copy starts, and no target may remain.
    std::atomic<int> cancel{1};
    EXPECT_EQ(copy_file_no_replace(a.string(), (dir / "c").string(), &cancel, nullptr, nullptr),
              ERROR_REQUEST_ABORTED);
    EXPECT_FALSE(fs::exists(dir / "c"));
}

TEST_F(FileOpsTest, InfoAndDelete)
{
    const auto a = write("a", {1, 2, 3});
    uint64_t size = 0;
    FileTime time;
    EXPECT_EQ(file_info(a.string(), size, time), 0u);
    EXPECT_EQ(size, 3u);
    EXPECT_GT(time.seconds, 0);
    // A failed query resets both outputs, so the size of 3 from the earlier call does not linger.
    EXPECT_EQ(file_info((dir / "none").string(), size, time), 2u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(time, FileTime{});
    EXPECT_EQ(delete_file((dir / "none").string()), 2u);
    EXPECT_EQ(delete_file((dir / "no" / "a").string()), 2u);
    EXPECT_EQ(delete_file(a.string()), 0u);
}

}  // namespace
}  // namespace vq::shell::test
