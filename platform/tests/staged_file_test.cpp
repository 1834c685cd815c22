#include "platform/staged_file.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/test_support.h"

using namespace vq::platform;
namespace fs = std::filesystem;

TEST(StagedFile, NamesAreHiddenTemporaryAndNeverRepeat)
{
    const std::string a = staging_name("/spool/PageBuff/Job_12.fax");
    const std::string b = staging_name("/spool/PageBuff/Job_12.fax");
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), "/spool/PageBuff");
    const std::string name = fs::path(a).filename().string();
    EXPECT_EQ(name.rfind(".Job_12.fax." + std::to_string(::getpid()) + ".", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    EXPECT_TRUE(is_staging_name(name));
    EXPECT_TRUE(is_staging_name(staging_name("page.tif")));
    std::string target;
    long writer = 0;
    ASSERT_TRUE(parse_staging_name(name, &target, &writer));
    EXPECT_EQ(target, "Job_12.fax");
    EXPECT_EQ(writer, ::getpid());
    // A long name is cut so that the staging name still fits a file name.
    EXPECT_LE(staging_name(std::string(255, 'n')).size(), 255u);
}

TEST(StagedFile, OtherNamesAreNotStagingNames)
{
    for (const char* name : {"page.tmp", ".page.tmp", ".page.12.tmp", "..12.3.tmp", ".page.x.3.tmp", ".page.12.3.part",
                             ".page.12.3.tmp.fax", "Job_12.fax", ".page.12..tmp", ".page.12345678901.3.tmp", ""})
        EXPECT_FALSE(is_staging_name(name)) << name;
}

TEST(StagedFile, CreatesANewEmptyFileBesideTheName)
{
    test::TempDir dir;
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::string first, second;
    const int a = create_staged_file(folder, "page.fax", &first);
    const int b = create_staged_file(folder, "page.fax", &second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / first));
    EXPECT_EQ(fs::file_size(dir.path() / first), 0u);
    EXPECT_FALSE(fs::exists(dir.path() / "page.fax"));
    // A path with its folder: the staging file lies in that folder.
    std::string full;
    const int c = create_staged_file(AT_FDCWD, (dir.path() / "sub.fax").string(), &full);
    ASSERT_GE(c, 0);
    EXPECT_EQ(fs::path(full).parent_path(), dir.path());
    ::close(a);
    ::close(b);
    ::close(c);
    ::close(folder);
    std::string none;
    EXPECT_EQ(create_staged_file(AT_FDCWD, (dir.path() / "missing" / "page.fax").string(), &none), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(StagedFile, AbandonedFilesGoWithTheirReservationsAndAreNamed)
{
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    test::TempDir dir;
    auto put = [&](const std::string& name, const std::string& bytes) { std::ofstream(dir.path() / name) << bytes; };
    const std::string died = "." + std::to_string(dead), alive = "." + std::to_string(::getpid());
    put(".a.tif" + died + ".0.tmp", "half");
    put(".a.tif" + died + ".1.tmp", "half again");
    put("a.tif", "");
    put(".b.tif" + died + ".2.tmp", "half");
    put("b.tif", "written since");
    put(".c.tif" + alive + ".3.tmp", "being written");
    put("c.tif", "");
    put(".d.tif.tmp", "no writer");
    // Second names of reservations: that of a.tif, whose file goes with its staging file;
    // one whose file went; one whose file, never staged, is left for the start to judge.
    fs::create_hard_link(dir.path() / "a.tif", dir.path() / (".a.tif" + died + ".5.reserved"));
    put(".e.tif" + died + ".6.reserved", "");
    put("f.tif", "");
    fs::create_hard_link(dir.path() / "f.tif", dir.path() / (".f.tif" + died + ".7.reserved"));

    EXPECT_EQ(remove_abandoned_staged_files(dir.path().string()), (std::vector<std::string>{"a.tif", "b.tif"}));
    EXPECT_EQ(test::folder_entries(dir.path()),
              (std::vector<std::string>{".c.tif" + alive + ".3.tmp", ".d.tif.tmp", ".f.tif" + died + ".7.reserved",
                                        "b.tif", "c.tif", "f.tif"}));
    EXPECT_TRUE(remove_abandoned_staged_files((dir.path() / "none").string()).empty());
}

// A writer killed between its reservation and its staging file left only the empty file: it
// goes, with its second name, unless a list or note names it, a staging file claims it, or it
// holds anything. An empty file that no reservation made is another program's, still being
// written: it stays. A second name whose file went goes.
TEST(StagedFile, UnstagedReservationsGoUnlessNamedOrClaimed)
{
    test::TempDir dir;
    const std::string folder = dir.path().string();
    auto put = [&](const std::string& name, const std::string& bytes) { std::ofstream(dir.path() / name) << bytes; };
    std::vector<std::string> seconds;
    auto reserve = [&](const std::string& name) {
        std::string second;
        const int fd = create_reservation(AT_FDCWD, (dir.path() / name).string(), &second);
        EXPECT_GE(fd, 0) << name;
        ::close(fd);
        seconds.push_back(fs::path(second).filename().string());
        return seconds.back();
    };
    const std::string alive = "." + std::to_string(::getpid());
    reserve("lost.fax");
    reserve("lost too.fax");
    const std::string listed = reserve("listed.fax");
    reserve("whole.fax");
    put("whole.fax", "page");
    const std::string claimed = reserve("claimed.fax");
    put(".claimed.fax" + alive + ".4.tmp", "being written");
    reserve("gone.fax");
    fs::remove(dir.path() / "gone.fax");
    put("other.fax", "");
    put(".hidden", "");
    fs::create_directory(dir.path() / "folder");
    // A name that is taken is not reserved.
    std::string none;
    EXPECT_EQ(create_reservation(AT_FDCWD, (dir.path() / "other.fax").string(), &none), -1);
    EXPECT_EQ(errno, EEXIST);

    EXPECT_EQ(remove_unstaged_reservations(folder, {"listed.fax"}),
              (std::vector<std::string>{"lost too.fax", "lost.fax"}));
    std::vector<std::string> left = {".claimed.fax" + alive + ".4.tmp", ".hidden", claimed, listed, "claimed.fax",
                                     "folder", "listed.fax", "other.fax", "whole.fax"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::folder_entries(dir.path()), left);
    EXPECT_TRUE(remove_unstaged_reservations((dir.path() / "none").string(), {}).empty());
}

// A start takes a reservation of another process for a killed writer's only while that
// process has ended: one alive may be between its steps, as its staging file is.
TEST(StagedFile, AnUnstagedReservationStaysWhileItsWriterLives)
{
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const struct {
        const char* what;
        pid_t writer;
        bool stays;
    } rows[] = {
        {"another writer alive", ::getppid(), true},
        {"a writer that ended", dead, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir dir;
        std::ofstream(dir.path() / "page.fax").close();
        const std::string second = ".page.fax." + std::to_string(row.writer) + ".3.reserved";
        fs::create_hard_link(dir.path() / "page.fax", dir.path() / second);

        EXPECT_EQ(remove_unstaged_reservations(dir.path().string(), {}),
                  row.stays ? std::vector<std::string>{} : std::vector<std::string>{"page.fax"});
        EXPECT_EQ(test::folder_entries(dir.path()),
                  row.stays ? (std::vector<std::string>{second, "page.fax"}) : std::vector<std::string>{});
    }
}
