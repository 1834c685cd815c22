// A full page buffer through the real shell: the page buffer is a small tmpfs. A job whose
// page does not fit fails with the page store's error, the engine goes on (the same
// process), nothing is queued; once there is room again the sample reaches film. A stored
// page whose imaging record cannot be written waits, the log saying why, until it can.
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
    const std::string waits = std::string(kSamplePage)
                                  .append(": waits: neither its mark nor its imaging record can be written in ")
                                  .append((root / "PageBuff" / "Active").string());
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

}  // namespace
