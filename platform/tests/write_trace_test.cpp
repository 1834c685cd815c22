// The count of a program's durable steps, in a program of its own (this one started again: the
// settings are read once, at the process's first step): each rename, link, unlink, synced
// write and creation below the folders counted and traced once, by libc's names and by
// std::filesystem's, a step outside them, one that failed or an open of a file that was there
// not; each named by its call, its file's role and its count; the stop just after the N-th
// or after the step of a name.
#include "platform/write_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/power_cut.h"
#include "platform/tests/small_file_system.h"
#include "platform/tests/test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The steps the child makes below `in`, in order, as the trace names them; and some outside,
// and some that fail.
void MakeSteps(const fs::path& in, const fs::path& out)
{
    std::ofstream(in / "a") << "page";                       // 1: create in/a
    std::ofstream(out / "x") << "log";                       // outside: not counted
    std::ofstream(in / "a") << "page";                       // there already: not counted
    const int fd = ::open((in / "a").c_str(), O_WRONLY | O_CREAT, 0600);  // there already
    ::fsync(fd);                                             // 2: fsync in/a
    ::fdatasync(fd);                                         // 3: fdatasync in/a
    ::close(fd);
    ::rename((in / "a").c_str(), (in / "b").c_str());        // 4: rename in/a -> in/b
    ::rename((in / "none").c_str(), (in / "c").c_str());     // fails: not counted
    fs::rename(in / "b", in / "c");                          // 5: rename in/b -> in/c
    ::link((in / "c").c_str(), (in / "d").c_str());          // 6: link in/c -> in/d
    const int dir = ::open(in.c_str(), O_RDONLY | O_DIRECTORY);
    ::renameat(dir, "d", dir, "e.mark");                     // 7: rename in/d -> in/e.mark
    ::unlinkat(dir, "e.mark", 0);                            // 8: unlink in/e.mark
    ::fsync(dir);                                            // 9: fsync in
    ::close(dir);
    fs::remove(in / "c");                                    // 10: remove in/c
    ::rename((out / "x").c_str(), (out / "y").c_str());      // outside: not counted
    ::unlink((out / "y").c_str());                           // outside: not counted
    const int made = ::open((in / "f").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);  // 11: create in/f
    ::close(made);
    ::rename((in / "f").c_str(), (out / "f").c_str());       // 12: leaves the folder
    std::string temporary = (in / "g.mark.XXXXXX").string();
    ::close(::mkstemp(temporary.data()));                    // 13: create in/g.mark.??????
    fs::remove(temporary);                                   // 14: remove in/g.mark.??????
}

// The roles the child's files are named by: a mark (a pattern of two), or the folder itself.
const char* const kRoles = "mark=*.mark;folder=*/in;mark=*.mark.*";

const char* const kSteps[] = {"(create file 1): create IN/a",
                              "(fsync file 1): fsync IN/a",
                              "(fdatasync file 1): fdatasync IN/a",
                              "(rename file 1): rename IN/a -> IN/b",
                              "(rename file 2): rename IN/b -> IN/c",
                              "(link file 1): link IN/c -> IN/d",
                              "(rename mark 1): rename IN/d -> IN/e.mark",
                              "(unlink mark 1): unlink IN/e.mark",
                              "(fsync folder 1): fsync IN",
                              "(remove file 1): remove IN/c",
                              "(create file 2): create IN/f",
                              "(rename file 3): rename IN/f -> OUT/f",
                              "(create mark 1): create IN/g.mark.??????",
                              "(remove mark 1): remove IN/g.mark.??????"};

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

// Two threads renaming files of one role side by side, for the order of their numbers.
constexpr int kRacedRenames = 400;

TEST(WriteTraceChild, TwoThreads)
{
    const char* folder = std::getenv("VQ_WRITE_STEPS");
    if (!folder)
        GTEST_SKIP() << "run by WriteTrace as its child";
    const fs::path in = fs::path(folder).lexically_normal();
    auto renames = [&in](const char* name) {
        const fs::path a = in / (std::string(name) + "-a.mark"), b = in / (std::string(name) + "-b.mark");
        std::ofstream(a) << name;
        for (int i = 0; i < kRacedRenames; ++i)
            ::rename((i % 2 ? b : a).c_str(), (i % 2 ? a : b).c_str());
    };
    std::thread one(renames, "one");
    renames("two");
    one.join();
}

// Steps some of which a power cut loses: files written with and without their data flushed,
// renames, an unlink and moves into another folder, before and after their folders' flushes.
TEST(WriteTraceChild, PowerCut)
{
    const char* folder = std::getenv("VQ_WRITE_STEPS");
    if (!folder || !std::getenv("VQ_POWER_CUT"))
        GTEST_SKIP() << "run by WriteTrace as its child";
    const fs::path in = fs::path(folder).lexically_normal();
    const fs::path root = in.parent_path();
    auto write = [](const fs::path& path, const char* text, bool flush) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
        if (flush)
            ::fsync(fd);
        ::close(fd);
    };
    auto flushFolder = [](const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(fd);
        ::close(fd);
    };
    write(in / "whole", "whole", true);
    write(in / "empty", "empty", false);
    fs::rename(in / "src", in / "dest");
    flushFolder(in);
    write(in / "lost", "lost", true);
    fs::rename(in / "old", in / "new");
    fs::remove(in / "gone");
    fs::rename(in / "x", root / "in2" / "x");
    flushFolder(root / "in2");
    fs::rename(in / "y", root / "in2" / "y");
    write(root / "out" / "free", "free", false);
    if (fs::exists(root / "far"))
        fs::remove(root / "far" / "z");
}

// A note made, then a page moved out of the top folder of a file system of its own into a
// folder below it, that folder then flushed: as a page buffer's intake moves a stored page.
TEST(WriteTraceChild, MoveBelow)
{
    const char* folder = std::getenv("VQ_WRITE_STEPS");
    if (!folder || !std::getenv("VQ_POWER_CUT"))
        GTEST_SKIP() << "run by WriteTrace as its child";
    const fs::path top = fs::path(folder).lexically_normal();
    const int note = ::open((top / "below" / "note").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);  // create file 1
    ::close(note);
    ::rename((top / "page").c_str(), (top / "below" / "page").c_str());  // rename file 1
    const int fd = ::open((top / "below").c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(fd);                                                           // fsync file 1
    ::close(fd);
}

// This program again, as the child test, with `env` added; its output into `output`.
pid_t StartChild(const std::vector<std::string>& env, const fs::path& output,
                 const char* test = "WriteTraceChild.Steps")
{
    std::vector<std::string> strings = env;
    for (char** e = environ; *e; ++e)
        strings.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& s : strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string filter = std::string("--gtest_filter=") + test;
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

// The "write N (NAME): ..." lines, the test's folders named IN and OUT, the letters mkstemp
// chose as '?'.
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
        if (const size_t at = line.find("g.mark."); at != std::string::npos)
            for (size_t i = at + 7; i < line.size() && i < at + 13; ++i)
                line[i] = '?';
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
    const pid_t child =
        StartChild({steps, std::string("VQ_WRITE_ROLES=").append(kRoles), "VQ_DEBUG=1"}, root / "child.err");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vq::platform::test::read_text(root / "child.err");
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(kSteps); ++i)
        expected.push_back("write " + std::to_string(i + 1) + " " + std::string(kSteps[i]));
    EXPECT_EQ(Traced(root / "child.err", root), expected);
}

// The stop by number and by name: the step made, the next not.
TEST_F(WriteTrace, TheProcessStopsJustAfterTheStepNamed)
{
    struct Row {
        const char* stop;
        size_t step;  // its index in kSteps
        const char* made;
        const char* notYet;
    };
    for (const Row& row : {Row{"5", 4, "c", "d"}, Row{"rename file 2", 4, "c", "d"}, Row{"link file 1", 5, "d", "e.mark"},
                           Row{"unlink mark 1", 7, "c", "e.mark"}}) {
        SCOPED_TRACE(row.stop);
        for (const char* name : {"in", "out"}) {
            fs::remove_all(root / name);
            fs::create_directories(root / name);
        }
        const pid_t child =
            StartChild({std::string("VQ_WRITE_STEPS=").append((root / "in").string()),
                        std::string("VQ_WRITE_ROLES=").append(kRoles),
                        std::string("VQ_STOP_AT_WRITE=").append(row.stop), "VQ_DEBUG=1"},
                       root / "child.err");
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status));
        EXPECT_TRUE(fs::exists(root / "in" / row.made));
        EXPECT_FALSE(fs::exists(root / "in" / row.notYet));
        const std::vector<std::string> traced = Traced(root / "child.err", root);
        ASSERT_FALSE(traced.empty());
        EXPECT_EQ(traced.back(), "write " + std::to_string(row.step + 1) + " " + kSteps[row.step]);
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
}

// Steps of one role made by two threads at once are numbered in the order they happened: the
// count of the role rises with the count of all steps, so a stop named after one falls there.
TEST_F(WriteTrace, TwoThreadsStepsOfOneRoleAreNumberedInTheirOrder)
{
    const pid_t child = StartChild({std::string("VQ_WRITE_STEPS=").append((root / "in").string()),
                                    std::string("VQ_WRITE_ROLES=").append(kRoles), "VQ_DEBUG=1"},
                                   root / "child.err", "WriteTraceChild.TwoThreads");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vq::platform::test::read_text(root / "child.err");
    unsigned long renames = 0;
    for (const std::string& line : Traced(root / "child.err", root)) {
        unsigned long n = 0, nth = 0;
        if (std::sscanf(line.c_str(), "write %lu (rename mark %lu)", &n, &nth) != 2)
            continue;
        ++renames;
        ASSERT_EQ(nth, renames) << line;
    }
    EXPECT_EQ(renames, 2u * kRacedRenames);
}

// After a power cut each folder holds the entries of its last flush, a rename whole once
// either of its folders was flushed, and a file made since whose data was never flushed is
// empty; a folder not journalled keeps what was done. A file removed on another file system
// comes back as itself (its inode), as a journalling file system brings it back.
TEST_F(WriteTrace, APowerCutUndoesWhatNoFlushMadeDurable)
{
    fs::create_directories(root / "in2");
    fs::create_directories(root / "journal");
    for (const char* name : {"src", "old", "gone", "x", "y"})
        std::ofstream(root / "in" / name) << name;
    struct stat here {}, shm {}, far {};
    std::string elsewhere = "/dev/shm/vq-write-trace-XXXXXX";
    const bool another = ::stat(root.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
                         here.st_dev != shm.st_dev && ::mkdtemp(elsewhere.data());
    std::string cut = (root / "journal").string() + ":" + (root / "in").string() + ":" + (root / "in2").string();
    if (another) {
        fs::create_directories(fs::path(elsewhere) / "far");
        fs::create_directory_symlink(fs::path(elsewhere) / "far", root / "far");
        std::ofstream(root / "far" / "z") << "z";
        ::stat((root / "far" / "z").c_str(), &far);
        cut += ":" + (root / "far").string();
    }
    const pid_t child =
        StartChild({std::string("VQ_WRITE_STEPS=").append((root / "in").string()),
                    std::string("VQ_POWER_CUT=") + cut},
                   root / "child.err", "WriteTraceChild.PowerCut");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << vq::platform::test::read_text(root / "child.err");
    vq::platform::test::undo_unflushed(root / "journal");
    const struct {
        const char* path;
        std::optional<std::string> text;  // none: no such file
    } rows[] = {
        {"in/whole", "whole"},  {"in/empty", ""},   {"in/dest", "src"}, {"in/src", std::nullopt},
        {"in/lost", std::nullopt}, {"in/old", "old"}, {"in/new", std::nullopt}, {"in/gone", "gone"},
        {"in/x", std::nullopt}, {"in2/x", "x"},     {"in/y", "y"},      {"in2/y", std::nullopt},
        {"out/free", "free"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        ASSERT_EQ(fs::exists(root / row.path), row.text.has_value());
        if (row.text) {
            EXPECT_EQ(vq::platform::test::read_text(root / row.path), *row.text);
        }
    }
    EXPECT_TRUE(fs::is_empty(root / "journal"));
    if (another) {
        struct stat back {};
        EXPECT_EQ(::stat((root / "far" / "z").c_str(), &back), 0);
        EXPECT_EQ(back.st_ino, far.st_ino);
        EXPECT_EQ(vq::platform::test::read_text(root / "far" / "z"), "z");
        EXPECT_TRUE(fs::is_empty(fs::path(elsewhere) / ".power-cut-kept"));
        fs::remove_all(elsewhere);
    }
}

// Cut just after a step, the process loses none of it: a file made there is undone, a flush
// there keeps the rename it made durable, and a rename there is undone with the file back under
// its old name, the same file, where that name is in the top folder of a file system other
// than the journal's.
TEST_F(WriteTrace, APowerCutJustAfterAStepKeepsTheStepAndBringsBackWhatItRemoved)
{
    fs::create_directories(root / "journal");
    const vq::platform::test::SmallFileSystem top(root / "top", 1u << 20);
    if (!top.mounted())
        VQ_MOUNT_REFUSED(top.error());
    const struct {
        const char* stop;
        const char* there;  // where the page is after the cut
        const char* notThere;
        bool note;  // whether the note outlasts the cut
    } rows[] = {
        {"create file 1", "top/page", "top/below/page", false},
        {"rename file 1", "top/page", "top/below/page", false},
        {"fsync file 1", "top/below/page", "top/page", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stop);
        for (const fs::path& item : fs::directory_iterator(root / "top"))
            fs::remove_all(item);
        fs::create_directories(root / "top" / "below");
        std::ofstream(root / "top" / "page") << "page";
        struct stat made {};
        ASSERT_EQ(::stat((root / "top" / "page").c_str(), &made), 0);
        const pid_t child = StartChild({std::string("VQ_WRITE_STEPS=").append((root / "top").string()),
                                        std::string("VQ_POWER_CUT=").append((root / "journal").string()),
                                        std::string("VQ_STOP_AT_WRITE=").append(row.stop)},
                                       root / "child.err", "WriteTraceChild.MoveBelow");
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << vq::platform::test::read_text(root / "child.err");
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        vq::platform::test::undo_unflushed(root / "journal");
        struct stat back {};
        const bool there = ::stat((root / row.there).c_str(), &back) == 0;
        EXPECT_TRUE(there) << row.there;
        if (there) {
            EXPECT_EQ(back.st_ino, made.st_ino);
            EXPECT_EQ(vq::platform::test::read_text(root / row.there), "page");
        }
        EXPECT_FALSE(fs::exists(root / row.notThere));
        EXPECT_EQ(fs::exists(root / "top" / "below" / "note"), row.note);
        EXPECT_TRUE(fs::is_empty(root / "journal"));
    }
}

}  // namespace
