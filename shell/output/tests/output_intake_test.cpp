// The page intake inside the output monitor: files dropped into the monitored folders
// reach the Active queue through Rotate and the rotate worker, a crash's leftovers in
// Rotate go to Held, and the operator's single file is queued the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "monitor_fixture.h"
#include "page_files.h"
#include "queue_fixture.h"
#include "shell/base/registry_settings.h"
#include "platform/tests/test_support.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

class OutputIntakeTest : public MonitorTest {
protected:
    // A page file written elsewhere and moved in whole.
    void drop(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& bytes = small_fax_page())
    {
        harness::testing::write_file(dir / (name + ".part"), bytes);
        fs::rename(dir / (name + ".part"), folder / name);
    }
    bool isEmptyFolder(const fs::path& folder)
    {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                return false;
        return true;
    }
};

TEST_F(OutputIntakeTest, ThePageBufferItselfIsWatchedAndItsPagesReachActive)
{
    TestMonitor& m = Make();
    drop(dir / "PageBuff", "stored.fax");
    // The list file is saved after the page is in the queue.
    ASSERT_TRUE(eventually([&] {
        return m.Queue(QUEUE_ACTIVE).GetCount() == 1 && ListIds(Folder("Active").string() + "/") == Ids(QUEUE_ACTIVE);
    }));
    EXPECT_TRUE(isEmptyFolder(dir / "PageBuff"));
    EXPECT_TRUE(isEmptyFolder(Folder("Rotate")));
    const fs::path file = PathOf(Ids(QUEUE_ACTIVE).at(0));
    EXPECT_EQ(file.parent_path(), Folder("Active"));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(ListIds(Folder("Active").string() + "/"), Ids(QUEUE_ACTIVE));
    // Filed, the page answers its queue's status at once, not a new page's.
    Page filed;
    ASSERT_EQ(m.FindPage(Ids(QUEUE_ACTIVE).at(0), filed), 1);
    EXPECT_EQ(filed.GetStatus(), PAGE_STATUS_ACTIVE);
    EXPECT_EQ(filed.GetStatusText(), "Active Queue");
}

TEST_F(OutputIntakeTest, ARotateLeftoverWithNothingToTurnIsQueuedAgainAndOtherSitesPagesFollowTheirRules)
{
    fs::create_directories(Folder("Rotate"));
    harness::testing::write_file(Folder("Rotate") / "left.fax", small_fax_page());
    ASSERT_EQ(ShellRegSetString(nullptr, "Site Name", "Here"), 1);
    ASSERT_EQ(ShellRegSetStringList(nullptr, "Backup for Hosts", {"Elsewhere"}), 1);
    const fs::path in = mkdir("Incoming");
    std::ofstream(dir / "Shell.cfg") << "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n"
                                        "/Shell << /BufferDirectory [ ("
                                     << in.string() << "/\tLaser\tA4\t1\t1\t0\t1\t\t) ] >>\r\n";
    TestMonitor& m = Make(true, true);
    // No setup turns it: the rotate worker files it into Active, as the intake had asked.
    ASSERT_TRUE(eventually([&] { return m.Queue(QUEUE_ACTIVE).GetCount() == 1; }));
    EXPECT_EQ(m.Queue(QUEUE_HELD).GetCount(), 0);
    EXPECT_TRUE(isEmptyFolder(Folder("Rotate")));

    harness::testing::FaxFileOptions options;
    options.compression = 2000;
    options.destinations = {"Elsewhere"};
    drop(in, "backup.fax", harness::testing::make_fax_file(make_marked_page(64, 40, 3), options));
    options.destinations = {"Third"};
    drop(in, "third.fax", harness::testing::make_fax_file(make_marked_page(64, 40, 4), options));
    options.destinations = {"Elsewhere", "Here"};
    drop(in, "mine.fax", harness::testing::make_fax_file(make_marked_page(64, 40, 5), options));
    ASSERT_TRUE(eventually([&] {
        return m.Queue(QUEUE_HELD).GetCount() == 1 && m.Queue(QUEUE_ACTIVE).GetCount() == 2;
    }));
    EXPECT_TRUE(fs::exists(in / "third.fax"));  // not this site's, not backed up: left alone
    std::unique_ptr<Page> left(m.Queue(QUEUE_ACTIVE).ClonePageAt(0));
    EXPECT_TRUE(left->GetFileName().starts_with("left")) << left->GetFileName();
    std::unique_ptr<Page> mine(m.Queue(QUEUE_ACTIVE).ClonePageAt(1));
    EXPECT_EQ(mine->GetDevice(), "Laser");
    EXPECT_EQ(mine->GetName(), "mine.fax");
    bool logged = false;
    for (const std::string& line : Logs())
        logged = logged || line == "Rotate: left.fax was not queued when the shell stopped; queued again\r\n";
    EXPECT_TRUE(logged);
}

TEST_F(OutputIntakeTest, AddFileToQueueRoutesTheOperatorsFile)
{
    TestMonitor& m = Make();
    const fs::path chosen = mkdir("Chosen") / "chosen.fax";
    harness::testing::write_file(chosen, small_fax_page());
    QueueParameters parameters;
    parameters.deviceName = "Press";
    parameters.overrideJob = 1;
    EXPECT_EQ(m.AddFileToQueue(chosen.string(), parameters, 0), 1);
    ASSERT_TRUE(eventually([&] { return m.Queue(QUEUE_ACTIVE).GetCount() == 1; }));
    std::unique_ptr<Page> page(m.Queue(QUEUE_ACTIVE).ClonePageAt(0));
    EXPECT_EQ(page->GetDevice(), "Press");
    EXPECT_FALSE(fs::exists(chosen));
    std::ofstream(dir / "Chosen" / "note.txt") << "no page";
    EXPECT_EQ(m.AddFileToQueue((dir / "Chosen" / "note.txt").string(), parameters, 0), 0);
}

}  // namespace
}  // namespace vq::shell::test
