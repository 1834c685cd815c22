// The count of a program's durable steps, in a program of its own (this one started again: the
// settings are read once, at the process's first step): each rename, link, unlink and synced
// write below the folders counted and traced once, by libc's names and by std::filesystem's,
// a step outside them or one that failed not; the stop just after the N-th.
#include "platform/write_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The steps the child makes below `in`, in order, as the trace names them; and some outside,
// and some that fail.
void MakeSteps(const fs::path& in, const fs::path& out)
{
    std::ofstream(in / "a") << "page";
    std::ofstream(out / "x") << "log";
    const int fd = ::open((in / "a").c_str(), O_WRONLY);
    ::fsync(fd);                                             // 1: fsync in/a
    ::fdatasync(fd);                                         // 2: fdatasync in/a
    ::close(fd);
    ::rename((in / "a").c_str(), (in / "b").c_str());        // 3: rename in/a -> in/b
    ::rename((in / "none").c_str(), (in / "c").c_str());     // fails: not counted
    fs::rename(in / "b", in / "c");                          // 4: rename in/b -> in/c
    ::link((in / "c").c_str(), (in / "d").c_str());          // 5: link in/c -> in/d
    const int dir = ::open(in.c_str(), O_RDONLY | O_DIRECTORY);
    ::renameat(dir, "d", dir, "e");                          // 6: rename in/d -> in/e
    ::unlinkat(dir, "e", 0);                                 // 7: unlink in/e
    ::fsync(dir);                                            // 8: fsync in
    ::close(dir);
    fs::remove(in / "c");                                    // 9: remove in/c
    ::rename((out / "x").c_str(), (out / "y").c_str());      // outside: not counted
    ::unlink((out / "y").c_str());                           // outside: not counted
    std::ofstream(in / "f") << "page";
    ::rename((in / "f").c_str(), (out / "f").c_str());       // 10: leaves the folder
}

const char* const kSteps[] = {"fsync IN/a", "fdatasync IN/a", "rename IN/a -> IN/b", "rename IN/b -> IN/c",
                              "link IN/c -> IN/d", "rename IN/d -> IN/e", "unlink IN/e", "fsync IN",
                              "remove IN/c", "rename IN/f -> OUT/f"};

// The child the tests below start, with VQ_WRITE_STEPS naming its folder.
TEST(WriteTraceChild, Steps)
{
    const char* folder = std::getenv("VQ_WRITE_STEPS");
    if (!folder)
        GTEST_SKIP() << "run by WriteTrace as its child";
    // The first folder named.
    const std::string first(folder, std::strcspn(folder, ":"));
    const fs::path in = fs::path(first).lexically_normal();
    const fs::path root = in.has_filename() ? in.parent_path() : in.parent_path().parent_path();
    MakeSteps(root / "in", root / "out");
    EXPECT_EQ(vq::platform::write_steps_counted(), std::size(kSteps));
}

// This program again, as the child test, with `env` added; its output into `output`.
pid_t StartChild(const std::vector<std::string>& env, const fs::path& output)
{
    std::vector<std::string> strings = env;
    for (char** e = environ; *e; ++e)
        strings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& s : strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=WriteTraceChild.Steps";
    char* argv[] = {program.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The "write N: ..." lines, the test's folders named IN and OUT.
std::vector<std::string> Traced(const fs::path& output, const fs::path& root)
{
    std::ifstream file(output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("write ", 0) != 0)
            continue;
        for (const char* name : {"in", "out"}) {
            const std::string path = (root / name).string();
            for (size_t at; (at = line.find(path)) != std::string::npos;)
                line.replace(at, path.size(), name[0] == 'i' ? "IN" : "OUT");
        }
        lines.push_back(line);
    }
    return lines;
}

class WriteTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::canonical(folder.path());
        fs::create_directories(root / "in");
        fs::create_directories(root / "out");
    }
    vq::platform::test::TempDir folder;
    fs::path root;
};

TEST_F(WriteTrace, EachDurableStepBelowTheFoldersIsCountedAndTracedOnce)
{
    // A trailing slash and a second folder that is never touched change nothing.
    std::string steps("VQ_WRITE_STEPS=");
    steps.append((root / "in").string()).append("/:/nowhere");
    const pid_t child = StartChild({steps, "VQ_DEBUG=1"}, root / "child.err");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vq::platform::test::read_text(root / "child.err");
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(kSteps); ++i)
        expected.push_back("write " + std::to_string(i + 1) + ": " + std::string(kSteps[i]));
    EXPECT_EQ(Traced(root / "child.err", root), expected);
}

TEST_F(WriteTrace, TheProcessStopsJustAfterTheNthStep)
{
    std::string steps("VQ_WRITE_STEPS=");
    steps.append((root / "in").string());
    const pid_t child = StartChild({steps, "VQ_STOP_AT_WRITE=4", "VQ_DEBUG=1"}, root / "child.err");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    // The fourth step made, the fifth not.
    EXPECT_TRUE(fs::exists(root / "in" / "c"));
    EXPECT_FALSE(fs::exists(root / "in" / "d"));
    const std::vector<std::string> traced = Traced(root / "child.err", root);
    ASSERT_FALSE(traced.empty());
    std::string fourth("write 4: ");
    EXPECT_EQ(traced.back(), fourth.append(kSteps[3]));
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace
