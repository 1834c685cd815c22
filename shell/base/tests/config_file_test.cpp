/*
 * Checks how configuration text is loaded into a tree, edited through pointers into that tree and
 * saved back, and then how groups of settings read and write either that file or the registry.
 * Most cases write a small file in a temporary folder, run the load, change and save cycle, and
 * compare the resulting text and the folder listing, so a leftover temporary file shows up as
 * well. Steps that need a resource limit, another user or a competing writer run in forked
 * children, which report through their exit codes. The settings cases bind variables by pointer to
 * setting ids, so one list serves both reading and writing.
 */
#include "shell/base/config_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/test_support.h"
#include "registry_fixture.h"
#include "shell/base/tests/config_file_header.h"
#include "shell/base/atomic_file.h"
#include "shell/base/config_settings.h"
#include "shell/base/registry_settings.h"
#include "shell/base/tests/ps_tree_samples.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
using harness::test::TempFolder;
using test::Dump;

using test::kConfigHeader;

using harness::test::read_text;
using harness::test::write_text;

using platform::test::folder_entries;

// Each test gets its own instance, so files made by one test are not seen by the next.
class ConfigFileTest : public ::testing::Test {
protected:
    TempFolder folder;
    // Initialised from `folder`, so it has to stay declared after it: members are built in order
    // of declaration.
    fs::path cfg = folder.path() / "Shell.cfg";
};

TEST_F(ConfigFileTest, ASaveAfterALoadKeepsUnknownKeysAndTheirOrder)
{
    // The input is uneven on purpose: one dictionary is written on a single line, a second
    // top-level key follows the closing brackets, and a comment ends the text. The expected output
    // below shows which of these survive a save.
    write_text(cfg, std::string(kConfigHeader) +
                       "/Shell <<\r\n  /Custom (keep me) \r\n  /LogNameMode 2 \r\n  /Later [ (x) 1 2 ] \r\n"
                       "  /CPSI <<\r\n    /Vendor << /A true >> \r\n  >> \r\n>> /Other 5 % trailing note\r\n");
    CConfigFile file;
    ASSERT_TRUE(file.Load(cfg.c_str()));
    EXPECT_EQ(file.GetPath(), cfg.string());
    // The pointer leads into the tree that `file` owns, so what is set through it becomes part of
    // the next Save().
    PSValue* shell = file.GetContainer("Shell", kPSDictionary);
    file.SetInt("LogNameMode", 3, shell);
    file.SetBool("LogStandardOut", 1, shell);
    PSValue* cpsi = file.GetContainer("CPSI", kPSDictionary, shell);
    file.SetInt("NumRenderers", 2, cpsi);
    ASSERT_EQ(file.Save(), 1);

    // A changed key keeps its place and a new one goes to the end of its own dictionary:
    // LogStandardOut was set before NumRenderers, yet follows the whole CPSI block. Layout is made
    // anew, with two spaces per level and one key per line, so the inline Vendor dictionary is
    // spread out, while the array stays on one line. The trailing comment is not kept.
    EXPECT_EQ(read_text(cfg), std::string(kConfigHeader) +
                                 "/Shell <<\r\n"
                                 "  /Custom (keep me) \r\n"
                                 "  /LogNameMode 3 \r\n"
                                 "  /Later [ (x) 1 2 ] \r\n"
                                 "  /CPSI <<\r\n"
                                 "    /Vendor <<\r\n"
                                 "      /A true \r\n"
                                 "    >> \r\n"
                                 "    /NumRenderers 2 \r\n"
                                 "  >> \r\n"
                                 "  /LogStandardOut true \r\n"
                                 ">> /Other 5 ");
    // Nothing of the old file or the write stays behind.
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"Shell.cfg"});
}

TEST_F(ConfigFileTest, LoadingTellsWhetherAnythingWasRead)
{
    struct Case {
        const char* name;
        const char* text;  // null: no file
        bool loaded;
    };
    // Text made up of comments alone counts as nothing read, just like an empty file. The last
    // case ends directly after a name, so the reader must accept the end of the text as the end of
    // a value.
    const Case cases[] = {
        {"missing", nullptr, false},
        {"empty", "", false},
        {"header only", kConfigHeader, false},
        {"byte-order mark first", "\xEF\xBB\xBF/Shell << >>", false},
        {"one value", "/Shell << >>", true},
        {"no trailing space", "/Shell/Name", true},
    };
    for (const Case& c : cases) {
        fs::remove(cfg);
        if (c.text)
            write_text(cfg, c.text);
        CConfigFile file;
        // Gives the object an old tree first. The check that GetRoot() is null then proves that a
        // failed load also drops what was held before, instead of leaving stale settings in place.
        file.SetText("/Stale 1");
        EXPECT_EQ(file.Load(cfg.c_str()), c.loaded) << c.name;
        EXPECT_EQ(file.GetRoot() != nullptr, c.loaded) << c.name;
    }
    CConfigFile file;
    EXPECT_FALSE(file.Load(folder.path().c_str()));  // a folder is no file
}

TEST_F(ConfigFileTest, SaveWritesOnlyANonEmptyTreeToAPath)
{
    CConfigFile file;
    EXPECT_EQ(file.Save(), 0);  // no path
    // The call fails, but the path is remembered all the same. That is why the later Save()
    // without an argument writes to `cfg`.
    EXPECT_EQ(file.Save(cfg.c_str()), 0);  // empty tree
    EXPECT_FALSE(fs::exists(cfg));
    EXPECT_EQ(file.GetPath(), cfg.string());
    file.SetText("/Shell << /LogNameMode 1 >>");
    EXPECT_EQ(file.Save(), 1);
    EXPECT_EQ(read_text(cfg), std::string(kConfigHeader) + "/Shell <<\r\n  /LogNameMode 1 \r\n>> ");
    const fs::path other = folder.path() / "Other.cfg";
    // Saving to another path also makes it the current one; a following Save() would go there and
    // no longer to `cfg`.
    EXPECT_EQ(file.Save(other.c_str()), 1);
    EXPECT_EQ(file.GetPath(), other.string());
    EXPECT_EQ(read_text(other), read_text(cfg));
}

TEST_F(ConfigFileTest, AFailedSaveLeavesTheOldFile)
{
    write_text(cfg, std::string(kConfigHeader) + "/Shell << /LogNameMode 1 >> ");
    ::chmod(cfg.c_str(), 0640);
    CConfigFile file;
    ASSERT_TRUE(file.Load(cfg.c_str()));
    file.SetInt("LogNameMode", 2, file.FindPath("Shell"));
    ASSERT_EQ(file.Save(), 1);
    // The mask 07777 used below strips the file type from st_mode and leaves the permission bits
    // to compare.
    struct stat st {};
    ASSERT_EQ(::stat(cfg.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);  // the file keeps its permissions

    // A write that fails half way (the file-size limit stops it, as a full disk would):
    // the old file stays whole and the partial one is gone.
    const std::string before = read_text(cfg);
    // The 4096 bytes of padding make the text longer than the 1024-byte limit set in the child, so
    // the limit is sure to be reached during the write.
    file.SetString("Padding", std::string(4096, 'p').c_str(), file.FindPath("Shell"));
    // The limit and the ignored signal must not reach the rest of the tests, so they are set in a
    // child. It leaves with _exit, which skips destructors and exit handlers; otherwise it could
    // remove the folder that the parent still uses.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ would by default end the process at the limit. With the signal ignored, the
        // write fails with EFBIG instead, and Save() gets the chance to clean up and return 0.
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(file.Save() == 0 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not fail with EFBIG";
    EXPECT_EQ(read_text(cfg), before);
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"Shell.cfg"});

    std::string error;
    // Calls the replacing function directly with a parent folder that does not exist, so it fails
    // at creating the new file and the reason must arrive in `error`.
    EXPECT_FALSE(replace_file(folder.path() / "missing" / "x", "data", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// A replacement staged ahead: the old file stays until the commit, which takes one rename;
// one discarded, or dropped uncommitted, leaves nothing behind.
TEST_F(ConfigFileTest, AStagedReplacementCountsOnlyOnceCommitted)
{
    const fs::path target = folder.path() / "record";
    write_text(target, "old\n");
    {
        // The inner scope makes both objects go out of scope before the final checks, so their
        // destructors are covered too: neither may undo the committed text.
        StagedReplacement staged;
        ASSERT_TRUE(staged.Stage(target, "new\n"));
        EXPECT_TRUE(staged.IsStaged());
        EXPECT_EQ(read_text(target), "old\n");
        // The two entries are the target and the staged text waiting beside it.
        EXPECT_EQ(folder_entries(folder.path()).size(), 2u);
        // The move hands over the staged file. The source must report nothing staged, or its
        // destructor could discard a file that now belongs to `moved`.
        StagedReplacement moved = std::move(staged);
        EXPECT_FALSE(staged.IsStaged());
        ASSERT_TRUE(moved.Commit());
        EXPECT_FALSE(moved.IsStaged());
        // A commit uses up the staged file, so a second one has nothing to put in place and
        // returns false.
        EXPECT_FALSE(moved.Commit());
    }
    EXPECT_EQ(read_text(target), "new\n");
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"record"});

    // The first pass discards explicitly. The second assigns an empty object over the staged one,
    // so move assignment has to clean up the file held before it takes the new state.
    for (bool discard : {true, false}) {
        StagedReplacement staged;
        ASSERT_TRUE(staged.Stage(target, "never\n"));
        if (discard)
            staged.Discard();
        else
            staged = StagedReplacement();
        EXPECT_EQ(read_text(target), "new\n");
        EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"record"});
    }
    std::string error;
    StagedReplacement nowhere;
    EXPECT_FALSE(nowhere.Stage(folder.path() / "missing" / "x", "data", &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// Runs `body` in a child process as a user other than the owner of the test's files (nobody
// when the tests run as root, whom permissions do not stop); its exit code.
template <typename F>
int as_other_user(F body)
{
    // The body runs in the child and its return value becomes the exit code, so it must fit in 0
    // to 255 and should avoid 99, which stands for a failed change of user.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The group is changed first, because after setuid has given up root the process may no
        // longer change its group. A caller that is not root keeps its own id.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus the signal number, for example 139 for signal 11,
    // which cannot be mistaken for the small codes the bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The user id under which as_other_user runs its body. A file given to this id belongs to the
// saver, so the owner bits of its mode decide what the saver may do.
uid_t other_uid()
{
    return ::geteuid() == 0 ? 65534 : ::geteuid();
}

TEST_F(ConfigFileTest, ASymbolicLinkIsSavedThroughAndStays)
{
    const fs::path real = folder.path() / "real";
    fs::create_directories(real);
    write_text(real / "Shell.cfg", std::string(kConfigHeader) + "/Shell << /LogNameMode 1 >> ");
    ::chmod((real / "Shell.cfg").c_str(), 0600);
    fs::create_symlink("real/Shell.cfg", cfg);  // relative, from the link's folder
    CConfigFile file;
    ASSERT_TRUE(file.Load(cfg.c_str()));
    file.SetInt("LogNameMode", 2, file.FindPath("Shell"));
    ASSERT_EQ(file.Save(), 1);
    // A rename onto the link's own path would have put a plain file here. The save therefore has
    // to resolve the link and replace the file it points to.
    EXPECT_TRUE(fs::is_symlink(cfg));
    EXPECT_EQ(fs::read_symlink(cfg), "real/Shell.cfg");
    EXPECT_EQ(read_text(real / "Shell.cfg"), std::string(kConfigHeader) + "/Shell <<\r\n  /LogNameMode 2 \r\n>> ");
    struct stat st {};
    ASSERT_EQ(::stat((real / "Shell.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Both folders are checked, since a temporary file could be left beside the real file or
    // beside the link.
    EXPECT_EQ(folder_entries(real), std::vector<std::string>{"Shell.cfg"});
    EXPECT_EQ(folder_entries(folder.path()), (std::vector<std::string>{"Shell.cfg", "real"}));
}

TEST_F(ConfigFileTest, OwnerGroupAndModeAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    write_text(cfg, std::string(kConfigHeader) + "/Shell << /LogNameMode 1 >> ");
    // Root is the one saving, so a newly created replacement would belong to root. With mode 0640
    // the former owner could then no longer read the file, unless owner and group are restored.
    ASSERT_EQ(::chown(cfg.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(cfg.c_str(), 0640), 0);
    CConfigFile file;
    ASSERT_TRUE(file.Load(cfg.c_str()));
    file.SetInt("LogNameMode", 3, file.FindPath("Shell"));
    ASSERT_EQ(file.Save(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(cfg.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(read_text(cfg).find("/LogNameMode 3"), std::string::npos);
}

// A folder the saver cannot write: a writable file is rewritten in place (same file, new
// text); a file it cannot write either is a failed save, with the old text kept.
TEST_F(ConfigFileTest, AReadOnlyFolderOrFile)
{
    const std::string before = std::string(kConfigHeader) + "/Shell << /LogNameMode 1 >> ";
    write_text(cfg, before);
    // When the tests run as root, this folder belongs to root, and mode 0755 lets the other user
    // enter it but not create files in it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    // A group of -1 leaves the group as it is. Without root this gives the file to its present
    // owner, which changes nothing and is permitted.
    ASSERT_EQ(::chown(cfg.c_str(), other_uid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(cfg.c_str(), 0644), 0);
    // Without root the saver is also the folder's owner, so the write bit has to be removed to get
    // the same situation.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    }
    struct stat old {};
    ASSERT_EQ(::stat(cfg.c_str(), &old), 0);
    // Runs one load, change and save as the other user. The codes are 0 for saved, 1 for refused
    // with EACCES, 2 for a failed load and 3 for any other error, so a save that fails for the
    // wrong reason is told apart.
    auto save = [&](int value) {
        return as_other_user([&] {
            CConfigFile file;
            if (!file.Load(cfg.c_str()))
                return 2;
            file.SetInt("LogNameMode", value, file.FindPath("Shell"));
            if (file.Save() == 1)
                return 0;
            return errno == EACCES ? 1 : 3;
        });
    };
    EXPECT_EQ(save(2), 0);
    struct stat st {};
    ASSERT_EQ(::stat(cfg.c_str(), &st), 0);
    // A rename would have brought in a new file with its own inode number; an equal number shows
    // that the existing file was written to.
    EXPECT_EQ(st.st_ino, old.st_ino) << "rewritten in place";
    const std::string written = read_text(cfg);
    EXPECT_NE(written.find("/LogNameMode 2"), std::string::npos) << written;
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"Shell.cfg"});

    // A read-only file, in that folder and in a folder the saver may write.
    ASSERT_EQ(::chmod(cfg.c_str(), 0444), 0);
    EXPECT_EQ(save(3), 1);
    EXPECT_EQ(read_text(cfg), written);
    // Now the saver owns a folder it may write to, while the file stays read-only. A rename needs
    // permission on the folder alone, so it would succeed here; the expected 1 means that the save
    // must respect the file's own mode before replacing it.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.path().c_str(), other_uid(), static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(save(4), 1);
    EXPECT_EQ(read_text(cfg), written);
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"Shell.cfg"});
}

TEST_F(ConfigFileTest, StringsAndStringLists)
{
    CConfigFile file;
    file.SetText("/Shell << /ExcludeFiles [ (a) (b) 3 (c) ] /Sub << /A (x) >> /LogNameMode (2) /Name (n) >>");
    PSValue* shell = file.FindPath("Shell");
    std::vector<std::string> list = {"kept"};
    // Strings are appended to what the list already holds, and reading stops at the first element
    // of another kind. From (a) (b) 3 (c) the list gains "a" and "b"; the 3 ends it, so "c" is not
    // reached, and the call still returns true.
    EXPECT_TRUE(file.GetStringList("ExcludeFiles", list, shell));
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "b"}));
    list.clear();
    EXPECT_FALSE(file.GetStringList("Missing", list, shell));

    // A value of another kind leaves the caller's default.
    int32_t mode = 1;
    // The file holds (2), a string, which is not converted to a number.
    EXPECT_EQ(file.GetInt("LogNameMode", mode, shell), 0);
    EXPECT_EQ(mode, 1);
    std::string name = "default";
    EXPECT_EQ(file.GetString("Sub", name, shell), 0);
    EXPECT_EQ(name, "default");
    EXPECT_EQ(file.GetString("Name", name, shell), 1);
    EXPECT_EQ(name, "n");

    // An existing array has its elements replaced, a missing key is created even for an empty
    // list, and a key that holds a dictionary is refused, so Sub keeps its contents.
    EXPECT_EQ(file.SetStringList("ExcludeFiles", {".tmp", ".map", ".bak"}, shell), 1);
    EXPECT_EQ(file.SetStringList("Empty", {}, shell), 1);
    EXPECT_EQ(file.SetStringList("Sub", {"x"}, shell), 0);
    EXPECT_EQ(Dump(shell->value.children),
              "ExcludeFiles:[\".tmp\" \".map\" \".bak\"] Sub:<<A:\"x\">> LogNameMode:\"2\" Name:\"n\" Empty:[]");
    std::string text;
    CPSValueTree::Write(text, shell->value.children, 0);
    EXPECT_NE(text.find("/Empty [ ] "), std::string::npos) << text;
}

// Writers that load, change and save one counter each: none may lose another's update.
int add_to_counter(const std::string& path, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        // Has to be taken before the load and held until after the save. Otherwise two writers
        // could both read 7 and both write 8, and one update would be lost. It is declared ahead
        // of `file` and released at the end of each round, which lets other writers in between.
        CConfigFileWriteLock lock(path);
        CConfigFile file;
        if (!file.Load(path.c_str()))
            return 2;
        PSValue* shell = file.GetContainer("Shell", kPSDictionary);
        int32_t count = 0;
        file.GetInt("Counter", count, shell);
        file.SetInt("Counter", count + 1, shell);
        if (file.Save() != 1)
            return 3;
    }
    return 0;
}

// Gives -1 if the file cannot be loaded or the key is missing, so neither can pass for a count of
// 0.
int32_t counter(const fs::path& cfg)
{
    CConfigFile file;
    int32_t count = -1;
    if (file.Load(cfg.c_str()))
        file.GetInt("Counter", count, file.FindPath("Shell"));
    return count;
}

TEST_F(ConfigFileTest, WritersInThreadsAndProcessesLoseNoUpdate)
{
    write_text(cfg, "/Shell << /Counter 0 >>");
    constexpr int kRounds = 25;
    {
        std::vector<std::thread> threads;
        // Starting at -1 makes a thread that never stored its result visible. Each thread writes
        // to its own element, so the vector needs no lock.
        std::vector<int> results(3, -1);
        // The index is captured by value because the loop goes on changing `t` while the threads
        // run.
        for (size_t t = 0; t < results.size(); ++t)
            threads.emplace_back([&, t] { results[t] = add_to_counter(cfg.string(), kRounds); });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(results, std::vector<int>(3, 0));
    }
    // Three writers with 25 rounds each bring the counter from 0 to 75.
    EXPECT_EQ(counter(cfg), 3 * kRounds);

    // Other processes, naming the same file by another path.
    const std::string other_name = (folder.path() / "." / "Shell.cfg").string();
    std::vector<pid_t> children;
    for (const std::string& path : {cfg.string(), other_name}) {
        // The forks come after the threads have been joined. A mutex held by another thread at the
        // moment of a fork would stay locked in the child for good.
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(add_to_counter(path, kRounds));
        children.push_back(pid);
    }
    // The parent counts along as a third writer before it waits, so it competes with the children
    // while they may still be running. These 75 further rounds bring the total to 150.
    EXPECT_EQ(add_to_counter(cfg.string(), kRounds), 0);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(counter(cfg), 6 * kRounds);
}

// The settings groups, over the file and the registry.
class ConfigSettingsTest : public harness::test::RegistryTest {
protected:
    fs::path cfg = folder.path() / "Shell.cfg";

    // Variables for one group of settings. The numbers start at -1, so a default such as 400 or
    // 1048576 can only have come from the read.
    struct Log {
        std::string directory, filename, font;
        int32_t nameMode = -1, fileMax = -1, maxMem = -1, fontSize = -1, fontWeight = -1, italic = -1;
        // The list holds pointers to the members of this object, so the object must outlive the
        // list and stay where it is. Later changes to the members are what a write with the same
        // list stores.
        std::vector<ConfigSetting> group()
        {
            return {{CFG_LOG_DIRECTORY, &directory}, {CFG_LOG_FILENAME, &filename},
                    {CFG_LOG_NAME_MODE, &nameMode},  {CFG_LOG_FILE_MAX_SIZE, &fileMax},
                    {CFG_LOG_MAX_MEM, &maxMem},      {CFG_LOG_FONT, &font},
                    {CFG_LOG_FONT_SIZE, &fontSize},  {CFG_LOG_FONT_WEIGHT, &fontWeight},
                    {CFG_LOG_FONT_ITALIC, &italic}};
        }
    };
};

TEST_F(ConfigSettingsTest, WithoutTheFileTheRegistryServesAndTheFileIsNeverMade)
{
    ASSERT_EQ(ShellRegSetString("Log", "Log Directory", "/var/log/rip"), 1);
    ASSERT_EQ(ShellRegSetDWord("Log", "Default File Name Mode", 3), 1);
    // Any value other than zero counts as true: the stored 2 is read back as 1.
    ASSERT_EQ(ShellRegSetDWord("Log", "Font Italic", 2), 1);
    // All 32 bits set becomes -1 in the signed variable, so the value passes through unchanged and
    // is not replaced by the default.
    ASSERT_EQ(ShellRegSetDWord("Log", "Font Size", 0xFFFFFFFFu), 1);
    ASSERT_EQ(ShellRegSetDWord(nullptr, "Disable", 1), 1);

    Log log;
    auto group = log.group();
    // False means that there was no file to read from, not that the read failed: the variables are
    // filled in either case. The writes below return false in the same sense.
    EXPECT_FALSE(read_config_settings(group, cfg.c_str()));
    EXPECT_EQ(log.directory, "/var/log/rip");
    EXPECT_EQ(log.nameMode, 3);
    EXPECT_EQ(log.italic, 1);
    EXPECT_EQ(log.fontSize, -1);
    EXPECT_EQ(log.filename, "");  // defaults where the registry has nothing
    EXPECT_EQ(log.fileMax, 10485760);
    EXPECT_EQ(log.maxMem, 1048576);
    EXPECT_EQ(log.fontWeight, 400);

    int32_t enabled = -1, reserved = -1, priority = -1;
    std::vector<std::string> exclude;
    std::string capture;
    std::vector<ConfigSetting> other = {{CFG_OUTPUT_ENABLED, &enabled},
                                        {CFG_EXCLUDE_FILES, &exclude},
                                        {CFG_RESERVED_MEMORY, &reserved},
                                        {CFG_CAPTURE_DIRECTORY, &capture},
                                        {CFG_PROCESS_PRIORITY, &priority}};
    EXPECT_FALSE(read_config_settings(other, cfg.c_str()));
    EXPECT_EQ(enabled, 0);  // "Disable" 1
    EXPECT_EQ(exclude, (std::vector<std::string>{".tmp", ".map"}));
    EXPECT_EQ(reserved, 33554432);  // the interpreter's keys have no fallback
    EXPECT_EQ(capture, ".\\Capture\\");
    EXPECT_EQ(priority, 1);

    log.font = "Courier";
    log.fontWeight = 700;
    // Stored the other way round: enabled 1 has to appear in the registry as "Disable" 0.
    enabled = 1;
    EXPECT_FALSE(write_config_settings(group, cfg.c_str()));
    EXPECT_FALSE(write_config_settings(other, cfg.c_str()));
    EXPECT_FALSE(fs::exists(cfg));
    std::string font;
    // Both the variable and the fallback passed for "Disable" are 9, so reading 0 proves that the
    // value was really stored.
    uint32_t weight = 0, disable = 9;
    EXPECT_EQ(ShellRegGetString("Log", "Font Name", font), 1);
    EXPECT_EQ(font, "Courier");
    EXPECT_EQ(ShellRegGetDWord("Log", "Font Weight", weight, 0), 1);
    EXPECT_EQ(weight, 700u);
    EXPECT_EQ(ShellRegGetDWord(nullptr, "Disable", disable, 9), 1);
    EXPECT_EQ(disable, 0u);
    EXPECT_TRUE(subkeys(kBase).size() == 1);  // only "Log": no key for the interpreter's values
}

TEST_F(ConfigSettingsTest, WithTheFileOnlyTheFileCounts)
{
    // Conflicts with the file on purpose. If the registry were still consulted for the unusable
    // string, the mode would come out as 3 and not as the default 1.
    ASSERT_EQ(ShellRegSetDWord("Log", "Default File Name Mode", 3), 1);
    write_text(cfg, "/Shell << /LogNameMode (2) /LogFontItalic true /LogFilename (rip.log) /Keep 1 "
                   "/ExcludeFiles [ ] /CPSI << /NumRenderers 4 >> >>");
    Log log;
    auto group = log.group();
    EXPECT_TRUE(read_config_settings(group, cfg.c_str()));
    EXPECT_EQ(log.nameMode, 1);  // a string where an integer belongs: the default
    EXPECT_EQ(log.italic, 1);
    EXPECT_EQ(log.filename, "rip.log");
    EXPECT_EQ(log.directory, ".\\Log\\");

    int32_t renderers = -1, buffered = -1;
    // The old element has to disappear: reading a setting replaces the list, whereas GetStringList
    // appends to it.
    std::vector<std::string> exclude = {"x"};
    // One group may mix levels: the first two settings live in the CPSI dictionary, while
    // ExcludeFiles sits directly in Shell.
    std::vector<ConfigSetting> cpsi = {
        {CFG_NUM_RENDERERS, &renderers}, {CFG_BUFFERED_MODE, &buffered}, {CFG_EXCLUDE_FILES, &exclude}};
    EXPECT_TRUE(read_config_settings(cpsi, cfg.c_str()));
    EXPECT_EQ(renderers, 4);
    EXPECT_EQ(buffered, 0);
    EXPECT_TRUE(exclude.empty());  // an empty array in the file

    log.nameMode = 5;
    renderers = 2;
    buffered = 1;
    exclude = {".tmp"};
    // A write stores every setting of the group, including those that got a default from the read.
    // That is why keys such as LogFontSize 0 are in the file afterwards.
    EXPECT_TRUE(write_config_settings(group, cfg.c_str()));
    EXPECT_TRUE(write_config_settings(cpsi, cfg.c_str()));
    uint32_t mode = 0;
    EXPECT_EQ(ShellRegGetDWord("Log", "Default File Name Mode", mode, 0), 1);
    EXPECT_EQ(mode, 3u);  // the registry is left alone
    CConfigFile file;
    ASSERT_TRUE(file.Load(cfg.c_str()));
    // Keys already present keep their place and Keep is untouched, while missing ones follow in
    // group order. LogFontItalic stays a boolean, although its variable is an integer.
    EXPECT_EQ(Dump(file.GetRoot()),
              "Shell:<<LogNameMode:i5 LogFontItalic:b1 LogFilename:\"rip.log\" Keep:i1 ExcludeFiles:[\".tmp\"] "
              "CPSI:<<NumRenderers:i2 BufferedMode:b1>> LogDirectory:\".\\Log\\\" LogFileMaxSize:i10485760 "
              "LogMaxMem:i1048576 LogFont:\"\" LogFontSize:i0 LogFontWeight:i400>>");
}

TEST_F(ConfigSettingsTest, MissingSectionsAreMadeWhenWritten)
{
    write_text(cfg, "/Other 1");
    int32_t priority = 2;
    std::string host = "server";
    std::vector<ConfigSetting> group = {{CFG_PROCESS_PRIORITY, &priority}, {CFG_CONFIGURATION_SERVER, &host}};
    // Both levels are missing, so the first setting creates Shell and CPSI within it. The second
    // then finds Shell in place and is added after CPSI.
    EXPECT_TRUE(write_config_settings(group, cfg.c_str()));
    CConfigFile file;
    ASSERT_TRUE(file.Load(cfg.c_str()));
    EXPECT_EQ(Dump(file.GetRoot()), "Other:i1 Shell:<<CPSI:<<ProcessPriority:i2>> ConfigurationServer:\"server\">>");
    // Clears the variables so that the values checked below must come from the file just written.
    priority = 0;
    host.clear();
    EXPECT_TRUE(read_config_settings(group, cfg.c_str()));
    EXPECT_EQ(priority, 2);
    EXPECT_EQ(host, "server");
}

}  // namespace
}  // namespace vq::shell
