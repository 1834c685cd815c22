// A full page buffer through the real shell: the page buffer is a small tmpfs. A job whose
// page does not fit fails with the page store's error, the engine goes on (the same
// process), nothing is queued; once there is room again the sample reaches film. A stored
// page whose imaging record cannot be written waits, the log saying why, until it can. A page
// filmed whole on the full disk is not filmed again by a start after a close.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/tests/small_file_system.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;
using vq::platform::test::SmallFileSystem;

using FullPageBuffer = RealShellTest;

TEST_F(FullPageBuffer, APageThatDoesNotFitFailsItsJobAndTheNextJobReachesFilmOnceThereIsRoom)
{
    // Room for the queues' lists, not for a page of the sample at the setup's resolution.
    SmallFileSystem buffer(root / "PageBuff", 256 * 1024);
    if (!buffer.mounted())
        VQ_MOUNT_REFUSED(buffer.error());
    StartShell();
    std::vector<pid_t> engines;
    ASSERT_TRUE(WaitFor([&] { return (engines = Children(shell, "psengine")).size() == 1; }, 60s)) << Log();

    // Every try fails alike, in the same engine: a failed page once left it to end on a later one.
    ASSERT_EQ(Send({"sample.ps", "sample.ps", "sample.ps"}), 3) << ReadAll(sent);  // each job failed
    ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), "Job (sample) ended") == 3; }, 120s)) << Log();
    EXPECT_EQ(Occurrences(Log(), "%%[ PrinterError: Disk Full ]%%"), 3u) << Log();
    EXPECT_EQ(Log().find("interpreter stopped"), std::string::npos) << Log();
    EXPECT_EQ(Children(shell, "psengine"), engines) << Log();
    EXPECT_TRUE(PageFiles(root / "PageBuff").empty()) << Log();
    EXPECT_TRUE(Films().empty()) << Log();

    ASSERT_TRUE(buffer.Resize(64 * 1024 * 1024)) << buffer.error();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(Children(shell, "psengine"), engines) << Log();
}

TEST_F(FullPageBuffer, APageIsNotImagedWithoutItsImagingRecordAndTheLogSaysWhy)
{
    SmallFileSystem buffer(root / "PageBuff", 64 * 1024 * 1024);
    if (!buffer.mounted())
        VQ_MOUNT_REFUSED(buffer.error());
    // The page stored with output off, then the disk filled up.
    WriteShellConfig({}, false);
    StartShell();
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const fs::path active = root / "PageBuff" / "Active" / "Queue.Lst";
    ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadText(active), kSamplePage) == 1; }, 60s)) << Log();
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    // Out of the monitored folder's sight.
    ASSERT_TRUE(vq::platform::test::FillUp(root / "PageBuff" / "Filler" / "filler"));

    WriteShellConfig();
    StartShell();
    // Its mark is written in the page book's own room; its record finds none.
    const std::string waits = std::string(kSamplePage)
                                  .append(": waits: its imaging record cannot be written: cannot write ")
                                  .append((root / "PageBuff" / "Active" / ".Imaging").string());
    ASSERT_TRUE(WaitForLog(waits, 120s)) << Log();
    EXPECT_NE(Log().find("No space left on device"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("\tImaging\t"), std::string::npos) << Log();
    EXPECT_TRUE(Films().empty()) << Log();

    // Room again: imaged once, the wait said once.
    fs::remove(root / "PageBuff" / "Filler" / "filler");
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(Occurrences(Log(), waits), 1u) << Log();
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// A page filmed whole while the page buffer's disk is full: the page book writes what becomes
// of its film in a room of its own, the page filed as ever (Completed takes it), or where no
// folder takes it, its mark says it is on film. Closed while the disk is still full, the setup
// then asking two copies, the start with room again does not film it again.
struct FullDiskFilm {
    const char* what;
    bool foldersRefuse;  // Completed, Error and Held: a file in each one's place
};

class FilmedOnAFullDisk : public RealShellTest, public ::testing::WithParamInterface<FullDiskFilm> {};

TEST_P(FilmedOnAFullDisk, IsNotFilmedAgainAfterACloseThoughTheSetupAsksMoreCopies)
{
    const FullDiskFilm row = GetParam();
    SmallFileSystem small(root / "PageBuff", 64 * 1024 * 1024);
    if (!small.mounted())
        VQ_MOUNT_REFUSED(small.error());
    const fs::path buffer = root / "PageBuff";
    const fs::path filler = buffer / "Filler" / "filler";
    const std::vector<fs::path> folders{buffer / "Completed", buffer / "Error", buffer / "Held"};
    StartShell("page imaging");
    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    ASSERT_TRUE(WaitFor([&] { return IsStopped(shell); }, 120s)) << Log();
    // Its mark and imaging record written, the folders refuse and the disk fills up before its
    // film begins. A folder stood in for stays on the page buffer's disk.
    if (row.foldersRefuse)
        for (const fs::path& folder : folders) {
            fs::rename(folder, folder.string() + ".moved");
            WriteAll(folder, "not a folder");
        }
    ASSERT_TRUE(vq::platform::test::FillUp(filler));
    ::kill(shell, SIGCONT);
    const std::string filed = row.foldersRefuse
                                  ? std::string(kSamplePage) + ": on film, not filed, in no queue: its file stays at " +
                                        (buffer / "Active").string() + "/"
                                  : std::string(kSamplePage) + "\tCompleted\t";
    ASSERT_TRUE(WaitForLog(filed, 120s)) << Log();
    EXPECT_EQ(Films().size(), 1u) << Log();
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");

    fs::remove_all(filler.parent_path());
    if (row.foldersRefuse)
        for (const fs::path& folder : folders) {
            fs::remove(folder);
            fs::rename(folder.string() + ".moved", folder);
        }
    StoreSetupCopies(2);
    StartShell();
    const fs::path completed = buffer / "Completed" / "Queue.Lst";
    ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadText(completed), kSamplePage) == 1; }, 120s))
        << ReadText(completed) << Log();
    // Said where its mark kept its film, as after any close; a page filed said nothing of.
    EXPECT_EQ(Occurrences(Log(), std::string(kSamplePage) + ": filmed before the restart, not imaged again\n"),
              row.foldersRefuse ? 1u : 0u)
        << Log();
    EXPECT_EQ(Log().find("imaged again:"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("may already be on film"), std::string::npos) << Log();
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    EXPECT_EQ(Films().size(), 1u) << Log();
}

void PrintTo(const FullDiskFilm& row, std::ostream* out) { *out << row.what; }

INSTANTIATE_TEST_SUITE_P(FullPageBuffer, FilmedOnAFullDisk,
                         ::testing::Values(FullDiskFilm{"Filed", false}, FullDiskFilm{"NoFolderTakesIt", true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
