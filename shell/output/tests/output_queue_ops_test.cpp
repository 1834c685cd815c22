// The output monitor's queue operations over real page files: the imaging road and the
// Active list that names the Imaging page first, pages whose files vanish or cannot be
// deleted, inserts that fail, and the job questions the main frame asks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "monitor_fixture.h"
#include "platform/page_identity.h"
#include "platform/tests/peer_tool.h"
#include "platform/tests/small_file_system.h"
#include "platform/tests/test_support.h"
#include "shell/base/atomic_file.h"
#include "shell/output/imaging_record.h"
#include "shell/output/page_id.h"
#include "shell/base/page_book.h"
#include "shell/output/page_marks.h"
#include "shell/output/testing/page_book_reader.h"
#include "shell/output/queue_list_file.h"
#include "shell/base/registry_settings.h"
#include "queue_fixture.h"
#include "recording_stat_agent.h"
#include "shell/interp/testing/fake_psi_host.h"
#include "shell/remote/stat_agent_job.h"

namespace vq::shell::test {
namespace {

using Ids_ = std::vector<uint32_t>;

// The id of a process that has ended.
pid_t DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST_F(MonitorTest, TheImagingRoadKeepsTheImagingPageFirstInTheActiveList)
{
    TestMonitor& m = Make();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    const uint32_t b = Put(QUEUE_ACTIVE, "b.fax", "JobB");
    ASSERT_NE(a, b);

    std::unique_ptr<Page> next(m.GetNextActivePage());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetId(), a);
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{a, b}));  // a copy: the queue keeps its page

    ASSERT_EQ(m.StartImagingPage(a), 1);
    EXPECT_EQ(Ids(QUEUE_IMAGING), (Ids_{a}));
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{b}));
    EXPECT_EQ(ListIds("Active"), (Ids_{a, b}));
    std::unique_ptr<Page> imaging(m.CloneImagingPage());
    EXPECT_EQ(imaging->GetStatus(), PAGE_STATUS_IMAGING);

    // One page at a time, and never taken out of Imaging by id.
    EXPECT_EQ(m.StartImagingPage(b), 0);
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{b}));
    EXPECT_EQ(m.TakePage(a, nullptr, nullptr, true), nullptr);
    EXPECT_EQ(m.RemovePage(a), 1);
    EXPECT_EQ(Ids(QUEUE_IMAGING), (Ids_{a}));

    m.CountImagingCopy();
    EXPECT_EQ(ListIds("Active"), (Ids_{a, b}));
    EXPECT_EQ(ListCopiesDone("Active", a), 1);
    JobHistoryRecord history;
    ASSERT_TRUE(m.GetJobHistory().GetJob("1. JobA", history));
    EXPECT_EQ(history.status, 107);
    EXPECT_EQ(history.count, 1);

    for (int bad : {int{QUEUE_IMAGING}, int{QUEUE_COUNT}, -1})
        EXPECT_EQ(m.ReturnImagingPage(bad, 1, "Cancelled"), 0) << bad;
    EXPECT_EQ(Ids(QUEUE_IMAGING), (Ids_{a}));

    ASSERT_EQ(m.ReturnImagingPage(QUEUE_COMPLETED, 1, "Cancelled"), 1);
    EXPECT_TRUE(Ids(QUEUE_IMAGING).empty());
    EXPECT_EQ(ListIds("Active"), (Ids_{b}));
    EXPECT_EQ(ListIds("Completed"), (Ids_{a}));
    EXPECT_EQ(PathOf(a).parent_path(), Folder("Completed"));
    EXPECT_TRUE(fs::exists(PathOf(a)));
    Page returned;
    int queue = -1;
    ASSERT_EQ(m.FindPage(a, returned, &queue), 1);
    EXPECT_EQ(queue, QUEUE_COMPLETED);
    EXPECT_EQ(returned.GetStatus(), PAGE_STATUS_ERROR);
    EXPECT_EQ(returned.GetNote(), "Cancelled");
    EXPECT_EQ(returned.GetImage().GetCtCopies(), 1);

    // A failed page returned to Held keeps the queue's own status; one returned to Active
    // goes on top.
    ASSERT_EQ(m.StartImagingPage(b), 1);
    ASSERT_EQ(m.ReturnImagingPage(QUEUE_HELD, 1, "Aborted"), 1);
    ASSERT_EQ(m.FindPage(b, returned, &queue), 1);
    EXPECT_EQ(queue, QUEUE_HELD);
    EXPECT_EQ(returned.GetStatus(), PAGE_STATUS_HELD);
    EXPECT_NE(returned.GetNote(), "Aborted");

    const uint32_t c = Put(QUEUE_ACTIVE, "c.fax");
    const uint32_t d = Put(QUEUE_ACTIVE, "d.fax");
    ASSERT_EQ(m.StartImagingPage(d), 1);
    ASSERT_EQ(m.ReturnImagingPage(QUEUE_ACTIVE, 0, ""), 1);
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{d, c}));
}

TEST_F(MonitorTest, PagesWhoseFilesVanishAreDroppedWithoutTouchingOthers)
{
    TestMonitor& m = Make();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax");
    const uint32_t b = Put(QUEUE_ACTIVE, "b.fax");
    const uint32_t c = Put(QUEUE_ACTIVE, "c.fax");
    const fs::path fileOfB = PathOf(b);
    fs::remove(PathOf(a));
    std::unique_ptr<Page> next(m.GetNextActivePage());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetId(), b);
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{b, c}));
    EXPECT_EQ(ListIds("Active"), (Ids_{b, c}));

    fs::remove(PathOf(c));
    EXPECT_EQ(m.StartImagingPage(c), 0);
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{b}));
    EXPECT_TRUE(Ids(QUEUE_IMAGING).empty());
    EXPECT_TRUE(fs::exists(fileOfB));
}

TEST_F(MonitorTest, RemovingAPageWhoseFileCannotBeDeletedPutsItBack)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_COMPLETED, "a.fax");
    const uint32_t b = Put(QUEUE_COMPLETED, "b.fax");
    const uint32_t c = Put(QUEUE_COMPLETED, "c.fax");
    const fs::path fileOfA = PathOf(a);
    EXPECT_EQ(m.RemovePage(a), 1);
    EXPECT_FALSE(fs::exists(fileOfA));
    EXPECT_EQ(ListIds("Completed"), (Ids_{b, c}));
    EXPECT_EQ(m.RemovePage(0), 1);
    EXPECT_EQ(m.RemovePage(0xDEAD), 1);

    // A folder where the page's file was: no unlink takes it, not even root's.
    const fs::path fileOfB = PathOf(b);
    fs::remove(fileOfB);
    fs::create_directories(fileOfB / "inside");
    Logs();
    EXPECT_EQ(m.RemovePage(b), 0);
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (Ids_{b, c}));
    // Listed all through: a list saved without it would leave its file, at a kill now, to the
    // next start as a page no list names.
    EXPECT_EQ(ListIds("Completed"), (Ids_{b, c}));
    const std::vector<std::string> lines = Logs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Unable to delete ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(fileOfB.string()), std::string::npos);
}

// The log lines less the intake's word on the file standing in for a queue folder: it lies in
// the monitored buffer and is no page.
std::vector<std::string> WithoutStandIn(std::vector<std::string> lines, const std::string& folder)
{
    std::erase_if(lines, [&](const std::string& line) { return line.starts_with(folder + ": not a page file, "); });
    return lines;
}

TEST_F(MonitorTest, AFailedInsertKeepsThePageFileInTheErrorFolder)
{
    TestMonitor& m = Make(true, true);
    // The Held folder is gone and a file stands in its place: no page can move there.
    fs::remove_all(Folder("Held"));
    harness::testing::write_file(dir / "PageBuff" / "Held", std::vector<uint8_t>{1});
    Page* page = NewPage("lost.fax", "JobX");
    Logs();
    EXPECT_EQ(m.AddPageToQueue(QUEUE_HELD, page, -1, true), 0);
    EXPECT_FALSE(fs::exists(dir / "In" / "lost.fax"));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(Folder("Error")))
        kept.push_back(entry.path().filename().string());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].rfind("lost", 0), 0u) << kept[0];
    const std::vector<std::string> lines = WithoutStandIn(Logs(), "Held");
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("\tError\t Error adding to queue\t"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("kept in " + Folder("Error").string()), std::string::npos) << lines[1];
    // Nor can the Held list be written where its folder was.
    EXPECT_EQ(lines[2].rfind("Queue list not saved: ", 0), 0u) << lines[2];
    JobHistoryRecord history;
    ASSERT_TRUE(m.GetJobHistory().GetJob("1. JobX", history));
    EXPECT_EQ(history.status, 104);
    EXPECT_EQ(history.message, "Error adding to queue");
    EXPECT_EQ(history.completionCode, 1);

    // No queue at all accepts anything: nothing happens to the page.
    EXPECT_EQ(m.AddPageToQueue(7, nullptr, 0, true), 1);
}

// The operator's move of a page into a queue whose folder refuses its file: the page stays
// where it was, and the log names the page, the queue and the reason.
TEST_F(MonitorTest, AMoveTheTargetFolderRefusesIsLoggedAndThePageStays)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    fs::remove_all(Folder("Held"));
    harness::testing::write_file(Folder("Held"), std::vector<uint8_t>{1});
    Logs();

    m.MovePagesToQueue(QUEUE_HELD, -1, {a});

    EXPECT_EQ(Ids(QUEUE_ACTIVE), std::vector<uint32_t>{a});
    EXPECT_TRUE(Ids(QUEUE_HELD).empty());
    EXPECT_TRUE(fs::exists(PathOf(a)));
    std::vector<std::string> lines = WithoutStandIn(Logs(), "Held");
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("Queue list not "); });
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    const std::string head = "JobA: not filed into Held: ";
    EXPECT_TRUE(lines[0].starts_with(head)) << lines[0];
    EXPECT_GT(lines[0].size(), head.size() + 2) << "no reason given";
}

// An imaged page that Completed cannot take must not stay unlisted in the Active folder,
// where the next start would find it as a new page and image it again: it goes to the Error
// folder, else to Held, else stays where it is, said with where; held or left, it carries
// "on film, not filed", so that no start images it again and the start after the folders
// are mended files it into Completed.
TEST_F(MonitorTest, AnImagedPageCompletedCannotTakeIsNeverImagedAgain)
{
    const std::string unlisted = "JobA: on film, not filed, in no queue: its file stays at " + Folder("Active").string();
    const struct {
        const char* name;
        bool errorRefused;
        bool heldRefused;
        int queue;  // where the page is after the next start (-1: none; its file in Error or Active)
        std::vector<std::string> said;        // the lines that begin so, after the not-filed one
        std::vector<std::string> saidAtStart;  // the next start's lines
    } cases[] = {
        // Listed where the operator sees it and its mark.
        {"held", false, false, QUEUE_HELD, {"JobA: kept in Held, not to be imaged again"},
         {"JobA: not filed into Completed: ", "JobA: kept in Held, not to be imaged again"}},
        {"into the Error folder", false, true, -1, {"JobA: page file kept in " + Folder("Error").string()},
         {"JobA: not filed into Completed: ",
          "JobA: on film, not filed, in no queue: its file stays at " + Folder("Error").string()}},
        {"nowhere", true, true, -1, {"JobA: not filed into " + Folder("Error").string(), unlisted},
         {"JobA: not filed into Completed: ", unlisted}},
    };
    auto standIn = [&](const std::string& folder) {
        fs::remove_all(Folder(folder));
        harness::testing::write_file(Folder(folder), std::vector<uint8_t>{1});
    };
    auto without = [&](std::vector<std::string> lines) {
        for (const char* folder : {"Completed", "Held", "Error"})
            lines = WithoutStandIn(lines, folder);
        std::erase_if(lines, [](const std::string& line) {
            return line.starts_with("Queue list not ") || line.starts_with("Unable to create ");
        });
        return lines;
    };
    auto startsSo = [](const std::vector<std::string>& lines, const std::vector<std::string>& said) {
        if (lines.size() < said.size())
            return false;
        for (size_t i = 0; i < said.size(); ++i)
            if (!lines[i].starts_with(said[i]))
                return false;
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMonitor& m = Make(true, true);
        const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
        ASSERT_EQ(m.StartImagingPage(a), 1);
        m.CountImagingCopy();
        // The copy the recorder ended whole.
        ASSERT_TRUE(WriteImagingRecord(Folder("Active").string(),
                                       ImagingRecord{true, a, 1, PathOf(a).filename().string()}));
        standIn("Completed");
        if (c.errorRefused)
            standIn("Error");
        if (c.heldRefused)
            standIn("Held");
        Logs();

        EXPECT_EQ(m.ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
        EXPECT_TRUE(Ids(QUEUE_IMAGING).empty());
        EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
        EXPECT_TRUE(ListIds("Active").empty());
        std::vector<std::string> lines = without(Logs());
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].starts_with("JobA: not filed into Completed: ")) << lines[0];
        lines.erase(lines.begin());
        EXPECT_EQ(lines.size(), c.said.size()) << ::testing::PrintToString(lines);
        EXPECT_TRUE(startsSo(lines, c.said)) << ::testing::PrintToString(lines);
        // The page's mark speaks for it from now on.
        EXPECT_FALSE(ReadImagingRecord(Folder("Active").string()));

        // The next start, Completed still refused: the page is not imaged again.
        monitor.reset();
        Logs();
        TestMonitor& again = Make(true, true);
        int queue = -1;
        Page found;
        EXPECT_EQ(again.FindPage(a, found, &queue) == 1 ? queue : -1, c.queue);
        if (c.queue == QUEUE_HELD) {
            EXPECT_EQ(found.GetMarks().film, FilmMark::kOnFilm);
        }
        EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
        const std::vector<std::string> atStart = without(Logs());
        EXPECT_EQ(atStart.size(), c.saidAtStart.size()) << ::testing::PrintToString(atStart);
        EXPECT_TRUE(startsSo(atStart, c.saidAtStart)) << ::testing::PrintToString(atStart);

        // The folders mended, a start files it into Completed, unfilmed, saying so once.
        monitor.reset();
        for (const char* folder : {"Completed", "Error", "Held"})
            if (!fs::is_directory(Folder(folder))) {
                fs::remove(Folder(folder));
                fs::create_directories(Folder(folder));
            }
        Logs();
        TestMonitor& mended = Make(true, true);
        // Wherever it was kept (Held, the Error folder, unlisted in Active).
        ASSERT_EQ(mended.FindPage(a, found, &queue) == 1 ? queue : -1, QUEUE_COMPLETED);
        EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
        EXPECT_EQ(Logs(), std::vector<std::string>{"JobA: filmed before the restart, not imaged again\r\n"});
        EXPECT_TRUE(found.GetMarks().Empty());
        EXPECT_FALSE(FindBookRow(Folder(""), found.GetPath()));
        EXPECT_TRUE(ReadMarksFilesIn(Folder("Error").string()).empty());
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
    }
}

// An imaged page that no folder takes while the page buffer's disk is full, the page book's
// own room used up too: neither its mark nor a list can be written, and its imaging record is
// all that says it is on film.
// Once there is room, neither the next page's imaging nor a save of the Active list may
// lose that: the next start files it, saying so, and images it no more.
TEST_F(MonitorTest, AnImagedPageFiledNowhereOnAFullDiskIsNeverImagedAgain)
{
    vq::platform::test::SmallFileSystem buffer(dir / "PageBuff", 16 * 1024 * 1024);
    if (!buffer.mounted())
        VQ_MOUNT_REFUSED(buffer.error());
    const std::string filmed = "JobA: filmed before the restart, not imaged again\r\n";
    const std::string unlisted = "JobA: on film, not filed, in no queue: its file stays at " + Folder("Active").string();
    const fs::path filler = dir / "PageBuff" / "Filler" / "filler";
    const auto said = [](const std::vector<std::string>& lines, const std::string& head) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(head); });
    };
    const struct {
        const char* name;
        bool restartedFull;  // the shell closed and started again before the room came back
        bool nextImaged;     // once there is room, the next page is imaged; else the operator deletes it
    } cases[] = {
        {"the next page imaged in the same run", false, true},
        {"a start on the full disk, then the next page imaged", true, true},
        {"a start on the full disk, then the next page deleted", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(true, true);
        const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
        const uint32_t b = Put(QUEUE_ACTIVE, "b.fax", "JobB");
        const fs::path fileOfA = PathOf(a);
        // Listed where its record names it, or marked on film where it lies.
        const auto vouched = [&] {
            const std::vector<uint32_t> listed = ListIds("Active");
            const std::optional<ImagingRecord> record = ReadImagingRecord(Folder("Active").string());
            return (!listed.empty() && listed[0] == a && record && record->id == a) ||
                   ReadPageMarks(fileOfA.string(), a).film == FilmMark::kOnFilm;
        };
        ASSERT_EQ(monitor->StartImagingPage(a), 1);
        monitor->CountImagingCopy();
        // The copy the recorder ended whole.
        ASSERT_TRUE(WriteImagingRecord(Folder("Active").string(),
                                       ImagingRecord{true, a, 1, PathOf(a).filename().string()}));
        TakeTheBooksRoom(Folder(""));
        ASSERT_TRUE(vq::platform::test::FillUp(filler)) << filler;
        Logs();
        EXPECT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
        EXPECT_EQ(said(Logs(), unlisted), 1) << c.name;
        EXPECT_TRUE(vouched());
        if (c.restartedFull) {
            monitor.reset();
            Make(true, true);
            const std::vector<std::string> lines = Logs();
            EXPECT_EQ(said(lines, filmed), 1) << ::testing::PrintToString(lines);
            EXPECT_EQ(said(lines, unlisted), 1) << ::testing::PrintToString(lines);
            EXPECT_TRUE(vouched());
        }

        fs::remove(filler);
        if (c.nextImaged) {
            ASSERT_EQ(monitor->StartImagingPage(b), 1);
            monitor->CountImagingCopy();
            EXPECT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
        } else {
            uint32_t ids[] = {b};
            DeletePageRecord gone;
            gone.ids = ids;
            gone.count = 1;
            monitor->DeletePages(gone);
        }
        EXPECT_TRUE(vouched());
        monitor.reset();
        Logs();

        Make(true, true);
        int queue = -1;
        Page found;
        EXPECT_EQ(monitor->FindPage(a, found, &queue) == 1 ? queue : -1, QUEUE_COMPLETED);
        EXPECT_EQ(monitor->FindPage(b, found, &queue) == 1 ? queue : -1, c.nextImaged ? QUEUE_COMPLETED : -1);
        EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
        const std::vector<std::string> lines = Logs();
        EXPECT_EQ(said(lines, filmed), 1) << ::testing::PrintToString(lines);
        monitor.reset();
        for (const auto& entry : fs::directory_iterator(dir / "PageBuff"))
            fs::remove_all(entry.path());
    }
}

// The page being imaged has a record on disk beside the Active list from its start to its
// leaving Imaging, with the copies the lists count.
TEST_F(MonitorTest, TheImagingRecordFollowsThePageThroughImaging)
{
    TestMonitor& m = Make();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    EXPECT_FALSE(ReadImagingRecord(Folder("Active").string()));
    ASSERT_EQ(m.StartImagingPage(a), 1);
    std::optional<ImagingRecord> record = ReadImagingRecord(Folder("Active").string());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->imaged);
    EXPECT_EQ(record->id, a);
    EXPECT_EQ(record->copiesDone, 0);
    EXPECT_EQ(record->fileName, PathOf(a).filename().string());
    m.CountImagingCopy();
    record = ReadImagingRecord(Folder("Active").string());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->copiesDone, 1);
    EXPECT_TRUE(record->counted);
    EXPECT_EQ(m.ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
    EXPECT_FALSE(ReadImagingRecord(Folder("Active").string()));
    // Neither the record nor what a killed write of it left is ever taken for a page.
    // A start sweeps the latter away.
    const std::string dead = ".tmp." + std::to_string(DeadPid()) + ".2";
    harness::testing::write_file(Folder("Active") / (".Imaging" + dead), std::vector<uint8_t>{1});
    ASSERT_TRUE(WriteImagingRecord(Folder("Active").string(), *record));
    Make();
    EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
    EXPECT_FALSE(fs::exists(Folder("Active") / (".Imaging" + dead)));
}

// A list save a killed shell cut short leaves its temporary file: the next start sweeps it
// from every queue folder, also one of a predecessor that had this process's id (every
// start of a container's first process has id 1); a save of this run may be under way.
TEST_F(MonitorTest, AStartSweepsTheListSavesKilledShellsLeft)
{
    Make();
    monitor.reset();
    const std::string dead = "Queue.Lst.tmp." + std::to_string(DeadPid()) + ".3";
    const std::vector<std::string> sameId = {"Queue.Lst.tmp." + std::to_string(::getpid()) + ".99",
                                             "Queue.Lst.tmp." + std::to_string(::getpid()) + ".00c0ffee00c0ffee.4"};
    std::vector<StagedReplacement> underWay(3);
    size_t at = 0;
    for (const char* folder : {"Active", "Completed", "Held"}) {
        harness::testing::write_file(Folder(folder) / dead, std::vector<uint8_t>{'x'});
        for (const std::string& name : sameId)
            harness::testing::write_file(Folder(folder) / name, std::vector<uint8_t>{'x'});
        ASSERT_TRUE(underWay[at++].Stage(Folder(folder) / QUEUE_LIST_FILE_NAME, "x"));
    }
    const auto temporaries = [&](const char* folder) {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder(folder)))
            if (entry.path().filename().string().starts_with("Queue.Lst.tmp."))
                names.insert(entry.path().filename().string());
        return names;
    };
    Make();
    for (const char* folder : {"Active", "Completed", "Held"}) {
        EXPECT_FALSE(fs::exists(Folder(folder) / dead)) << folder;
        for (const std::string& name : sameId)
            EXPECT_FALSE(fs::exists(Folder(folder) / name)) << folder << " " << name;
        // The save under way is left alone.
        EXPECT_EQ(temporaries(folder).size(), 1u) << folder;
    }
    EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
}

// A shell killed while a page was imaging or filed: at the next start the record says whether
// the page it lists first in Active reached the film. A page whose film nothing vouches for
// keeps its record until it is imaged again, so a second restart before that says it too.
// Killed before the recorder took it (no recorder here), it may be on film, no more.
TEST_F(MonitorTest, AfterAKillTheImagingRecordDecidesWhetherThePageIsImagedAgain)
{
    const struct {
        const char* name;
        bool imaged;    // the recorder ended the copy whole before the kill
        bool cancelled; // the operator cancelled the page
        int copies;     // the record's copies done
        int wanted;
        bool otherPage; // the record names another page
        bool unlisted;  // killed while filed: the Active list names another page, not this one
        bool filed;     // killed once the page was filed into Completed, before its record went
        int queue;      // where the page is after the start
        int listed;     // the copies done the Active list keeps (-1: not listed)
        const char* logged;  // at the start, or when the page is imaged again
    } cases[] = {
        {"filmed whole", true, false, 1, 1, false, false, false, QUEUE_COMPLETED, -1,
         "JobA: filmed before the restart, not imaged again"},
        {"one copy of two filmed", true, false, 1, 2, false, false, false, QUEUE_ACTIVE, 1, nullptr},
        {"not known", false, false, 0, 1, false, false, false, QUEUE_ACTIVE, 0, "JobA: imaged after a restart; it may already be on film"},
        {"second copy not known", false, false, 1, 2, false, false, false, QUEUE_ACTIVE, 1,
         "JobA: imaged after a restart; it may already be on film"},
        {"another page's record", true, false, 1, 1, true, false, false, QUEUE_ACTIVE, 0, nullptr},
        {"filmed whole, unlisted", true, false, 1, 1, false, true, false, QUEUE_COMPLETED, -1,
         "JobA: filmed before the restart, not imaged again"},
        {"not known, unlisted", false, false, 0, 1, false, true, false, QUEUE_ACTIVE, 0,
         "JobA: imaged after a restart; it may already be on film"},
        {"cancelled", false, true, 0, 1, false, false, false, QUEUE_COMPLETED, -1,
         "JobA: cancelled before the restart, filed into Completed, not imaged"},
        {"filmed whole, filed", true, false, 1, 1, false, false, true, QUEUE_COMPLETED, -1,
         "JobA: filmed before the restart, not imaged again"},
        {"cancelled, filed", false, true, 0, 1, false, false, true, QUEUE_COMPLETED, -1,
         "JobA: cancelled before the restart, filed into Completed, not imaged"},
        // Its film not known, the page was put into Completed all the same.
        {"not known, filed", false, false, 0, 1, false, false, true, QUEUE_COMPLETED, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMonitor& m = Make(true, true);
        Page* page = NewPage("a.fax", "JobA");
        page->SetCopies(c.wanted, 0);
        const uint32_t a = page->GetId();
        ASSERT_EQ(m.AddPageToQueue(QUEUE_ACTIVE, page, -1, true), 1);
        ASSERT_EQ(m.StartImagingPage(a), 1);
        if (c.filed) {
            ASSERT_EQ(m.ReturnImagingPage(QUEUE_COMPLETED, c.cancelled ? 1 : 0, ""), 1);
        }
        ImagingRecord record{c.imaged, c.otherPage ? a + 1 : a, c.copies, PathOf(a).filename().string(), c.cancelled};
        ASSERT_TRUE(WriteImagingRecord(Folder("Active").string(), record));
        if (c.unlisted) {
            // Another page listed alone: the page's file is found unlisted, after it.
            const uint32_t b = Put(QUEUE_ACTIVE, "b.fax", "JobB");
            std::ifstream in(Folder("Active") / QUEUE_LIST_FILE_NAME, std::ios::binary);
            std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            list.erase(0, list.find('\n') + 1);
            harness::testing::write_file(Folder("Active") / QUEUE_LIST_FILE_NAME,
                                         std::vector<uint8_t>(list.begin(), list.end()));
            ASSERT_EQ(ListIds("Active"), (Ids_{b}));
        }
        // The kill: the page stays listed first in Active, as it was being imaged (or, killed
        // while filed, unlisted there, or filed).
        monitor.reset();
        Logs();

        // Two starts, the first ended before anything is imaged, then the page is imaged.
        std::vector<std::string> lines;
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            if (start > 0)
                monitor.reset();
            TestMonitor& again = Make(true, true);
            Page found;
            int queue = -1;
            ASSERT_EQ(again.FindPage(a, found, &queue), 1);
            EXPECT_EQ(queue, c.queue);
            EXPECT_EQ(ListCopiesDone("Active", a), c.listed);
            // Still to be imaged, it is first again, its record kept.
            if (c.queue == QUEUE_ACTIVE) {
                EXPECT_EQ(Ids(QUEUE_ACTIVE).front(), a);
            }
            EXPECT_EQ(ReadImagingRecord(Folder("Active").string()).has_value(),
                      c.queue == QUEUE_ACTIVE && !c.otherPage);
            const std::vector<std::string> more = Logs();
            lines.insert(lines.end(), more.begin(), more.end());
        }
        if (c.queue == QUEUE_ACTIVE) {
            ASSERT_EQ(monitor->StartImagingPage(a), 1);
            const std::optional<ImagingRecord> now = ReadImagingRecord(Folder("Active").string());
            ASSERT_TRUE(now);
            EXPECT_FALSE(now->imaged);
            EXPECT_EQ(now->copiesDone, c.listed);
            const std::vector<std::string> more = Logs();
            lines.insert(lines.end(), more.begin(), more.end());
        }
        const auto said = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return c.logged && line == std::string(c.logged) + "\r\n";
        });
        EXPECT_EQ(said, c.logged ? 1 : 0) << ::testing::PrintToString(lines);
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
    }
}

// Another page started before the one whose film nothing vouches for takes its record's
// place: the page's own mark keeps the word for it, across kills, until it is imaged.
TEST_F(MonitorTest, APageStartedFirstLeavesTheOtherItsImagedAgainLine)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    const uint32_t b = Put(QUEUE_ACTIVE, "b.fax", "JobB");
    const std::string fileOfB = PathOf(b).filename().string();
    ASSERT_EQ(m.StartImagingPage(a), 1);
    std::vector<std::string> lines;
    auto restart = [&]() -> TestMonitor& {
        monitor.reset();
        return Make(true, true);
    };
    auto film = [&](uint32_t id) { return ReadPageMarks(PathOf(id).string(), id).film; };
    // The lines said so far of the job's page being imaged again.
    auto said = [&](const std::string& job) {
        const std::vector<std::string> more = Logs();
        lines.insert(lines.end(), more.begin(), more.end());
        return std::count(lines.begin(), lines.end(), job + ": imaged after a restart; it may already be on film\r\n");
    };

    // Killed in a's film window; the next start images b first, and is killed in its window.
    ASSERT_EQ(restart().StartImagingPage(b), 1);
    EXPECT_EQ(ReadImagingRecord(Folder("Active").string())->fileName, fileOfB);
    EXPECT_EQ(film(a), FilmMark::kMayBeOnFilm);
    EXPECT_EQ(film(b), FilmMark::kMayBeOnFilm);
    // The next images a, and is killed in its window too; b keeps its word in its mark.
    ASSERT_EQ(restart().StartImagingPage(a), 1);
    EXPECT_EQ(film(b), FilmMark::kMayBeOnFilm);
    EXPECT_EQ(said("JobA"), 1);
    EXPECT_EQ(said("JobB"), 0);
    // a's mark says the same for a at the next start; b is imaged once more, saying so.
    TestMonitor& last = restart();
    ASSERT_EQ(last.StartImagingPage(b), 1);
    EXPECT_EQ(said("JobB"), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(film(a), FilmMark::kMayBeOnFilm);
    ASSERT_EQ(last.ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
    EXPECT_EQ(film(b), FilmMark::kNone);
    ASSERT_EQ(last.StartImagingPage(a), 1);
    EXPECT_EQ(said("JobA"), 2) << ::testing::PrintToString(lines);
    EXPECT_FALSE(fs::exists(Folder("Active") / IMAGED_AGAIN_FILE_NAME));
}

// The word that a page may already be on film is the page's own: written beside its file
// before it can start, carried by every move (the operator's, the network's), read at every
// start, ended by the end of its next imaging or by its deletion; a mark a kill left beside
// the folder its page left finds its page again.
TEST_F(MonitorTest, APagesMarkFollowsItThroughEveryQueueAndStartUntilItIsFilmedOrDeleted)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    const uint32_t b = Put(QUEUE_ACTIVE, "b.fax", "JobB");
    auto marks = [&](uint32_t id) { return ReadPageMarks(PathOf(id).string(), id); };
    auto shown = [&](uint32_t id) {
        Page page;
        return monitor->FindPage(id, page) ? page.GetMarks().film : FilmMark::kNone;
    };
    auto restart = [&]() -> std::vector<std::string> {
        monitor.reset();
        Logs();
        Make(true, true);
        return Logs();
    };
    const std::string maybe = "JobA: may already be on film: the shell ended as its imaging started (";

    ASSERT_EQ(m.StartImagingPage(a), 1);
    EXPECT_EQ(marks(a).film, FilmMark::kMayBeOnFilm);
    EXPECT_EQ(marks(a).id, a);
    // A first imaging: the disk knows it is under way, the operator reads nothing of it.
    EXPECT_EQ(shown(a), FilmMark::kNone);
    EXPECT_EQ(marks(b).film, FilmMark::kNone);
    // Killed; b images at the next start and is killed too: a's word is not b's record's.
    EXPECT_EQ(restart(), (std::vector<std::string>{maybe + "Active)\r\n"}));
    ASSERT_EQ(monitor->StartImagingPage(b), 1);
    restart();
    // Through every queue and a start in each, said once per start.
    for (const auto& [queue, caption] : {std::pair{QUEUE_HELD, "Held"}, std::pair{QUEUE_COMPLETED, "Completed"},
                                         std::pair{QUEUE_ACTIVE, "Active"}}) {
        SCOPED_TRACE(caption);
        MovePage(a, queue);
        EXPECT_EQ(shown(a), FilmMark::kMayBeOnFilm);
        EXPECT_EQ(marks(a).film, FilmMark::kMayBeOnFilm);
        EXPECT_EQ(ReadBook(Folder("")).size(), 2u);  // a's and b's
        const std::vector<std::string> lines = restart();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), maybe + caption + ")\r\n"), 1)
            << ::testing::PrintToString(lines);
        EXPECT_EQ(shown(a), FilmMark::kMayBeOnFilm);
    }
    // Killed between a move's row and its file's rename: the mark stays behind, and finds the
    // page again.
    MovePage(a, QUEUE_HELD);
    const fs::path held = PathOf(a);
    MoveBookRow(Folder(""), held, Folder("Active") / held.filename());
    restart();
    EXPECT_EQ(marks(a).film, FilmMark::kMayBeOnFilm);
    EXPECT_FALSE(FindBookRow(Folder(""), Folder("Active") / held.filename()));
    // Filmed again: said, and the word ends with the imaging.
    MovePage(a, QUEUE_ACTIVE);
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    EXPECT_EQ(Logs(), (std::vector<std::string>{"JobA: imaged after a restart; it may already be on film\r\n"}));
    EXPECT_EQ(marks(a).film, FilmMark::kMayBeOnFilm);
    ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
    EXPECT_EQ(marks(a).film, FilmMark::kNone);
    EXPECT_FALSE(FindBookRow(Folder(""), PathOf(a)));
    EXPECT_EQ(shown(a), FilmMark::kNone);
    EXPECT_EQ(restart(),
              (std::vector<std::string>{"JobB: may already be on film: the shell ended as its imaging started (Active)\r\n"}));
    // Deleted: its mark goes with it; one a kill left without its page goes at the next start.
    const fs::path markOfB = PathOf(b);
    ASSERT_TRUE(FindBookRow(Folder(""), markOfB));
    uint32_t ids[] = {b};
    DeletePageRecord gone;
    gone.ids = ids;
    gone.count = 1;
    monitor->DeletePages(gone);
    EXPECT_FALSE(FindBookRow(Folder(""), markOfB));
    const fs::path lonely = Folder("Held") / "gone.fax";
    ASSERT_TRUE(
        WritePageMarks((Folder("Held") / "gone.fax").string(), {FilmMark::kFilmBegun, UntoldMark::kNone, 0x7777}));
    EXPECT_TRUE(restart().empty());
    EXPECT_FALSE(FindBookRow(Folder(""), lonely));
}

// A page the operator sends again once its copies are done, the shell killed in its film:
// the count it came with does not make it filmed; the next start says it may already be on
// film and images it.
TEST_F(MonitorTest, APageSentAgainKilledInItsFilmIsImagedAgain)
{
    Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    monitor->CountImagingCopy();
    ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
    MovePage(a, QUEUE_ACTIVE);
    ASSERT_EQ(Ids(QUEUE_ACTIVE), (Ids_{a}));
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    // Killed in its film.
    monitor.reset();
    Logs();
    Make(true, true);
    EXPECT_EQ(Logs(), (std::vector<std::string>{
                          "JobA: may already be on film: the shell ended as its imaging started (Active)\r\n"}));
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{a}));
    EXPECT_EQ(ReadPageMarks(PathOf(a).string(), a).film, FilmMark::kMayBeOnFilm);
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    EXPECT_EQ(Logs(), (std::vector<std::string>{"JobA: imaged after a restart; it may already be on film\r\n"}));
}

// A page's film mark ends only with a whole film of it or its delete (or, on film, its filing
// into Completed): every move among the queues, every return from Imaging that made no film,
// a start and a refused filing keep it, and the page's next film says what it carries.
TEST_F(MonitorTest, AFilmMarkStandsUntilAWholeFilmOrADelete)
{
    enum Op { kToActive, kToHeld, kToCompleted, kToSave, kGivenBack, kCancelled, kCancelRefused, kStart, kFilmed,
              kDeleted };
    const struct {
        const char* name;
        Op op;
        const char* note;  // of a page given back
    } rows[] = {
        {"moved to Active", kToActive, nullptr},
        {"moved to Held", kToHeld, nullptr},
        {"moved to Completed", kToCompleted, nullptr},
        {"moved to Save", kToSave, nullptr},
        {"the alarm's Disable", kGivenBack, "Output disabled: Recorder off line"},
        {"aborted", kGivenBack, "Cancelled"},
        {"a close", kGivenBack, "Shell closed"},
        {"cancelled at the alarm", kCancelled, nullptr},
        {"cancelled, Completed refusing", kCancelRefused, nullptr},
        {"a start", kStart, nullptr},
        {"filmed whole", kFilmed, nullptr},
        {"deleted", kDeleted, nullptr},
    };
    const struct {
        FilmMark film;
        const char* filmedSo;  // the line of its next film
    } marks[] = {
        {FilmMark::kMayBeOnFilm, "JobA: imaged after a restart; it may already be on film\r\n"},
        {FilmMark::kFilmBegun, "JobA: imaged again after a restart\r\n"},
        {FilmMark::kOnFilm, "JobA: imaged again: it was already on film, not filed\r\n"},
    };
    for (const auto& mark : marks)
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ", " + PageMarksText({mark.film, UntoldMark::kNone, 0}));
            // Saved by the operator, where no start files or images it.
            Make(true, true);
            const uint32_t a = Put(QUEUE_ARCHIVE, "a.fax", "JobA");
            ASSERT_TRUE(WritePageMarks(PathOf(a).string(), {mark.film, UntoldMark::kNone, a}));
            monitor.reset();
            Make(true, true);
            Logs();
            auto onDisk = [&] { return ReadPageMarks(PathOf(a).string(), a).film; };
            auto shown = [&] {
                Page page;
                return monitor->FindPage(a, page) ? page.GetMarks().film : FilmMark::kNone;
            };
            ASSERT_EQ(shown(), mark.film);

            FilmMark expected = mark.film;
            switch (row.op) {
            case kToActive: MovePage(a, QUEUE_ACTIVE); break;
            case kToHeld: MovePage(a, QUEUE_HELD); break;
            case kToSave:
                MovePage(a, QUEUE_HELD);
                MovePage(a, QUEUE_ARCHIVE);
                break;
            case kToCompleted:
                MovePage(a, QUEUE_COMPLETED);
                // On film and now filed: nothing is left to keep it from.
                if (mark.film == FilmMark::kOnFilm)
                    expected = FilmMark::kNone;
                break;
            case kGivenBack:
            case kCancelled:
            case kCancelRefused:
            case kFilmed:
                MovePage(a, QUEUE_ACTIVE);
                ASSERT_EQ(monitor->StartImagingPage(a), 1);
                EXPECT_EQ(Logs(), std::vector<std::string>{mark.filmedSo});
                if (row.op == kGivenBack) {
                    ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_ACTIVE, 1, row.note), 1);
                } else if (row.op == kFilmed) {
                    ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
                    expected = FilmMark::kNone;
                } else {
                    if (row.op == kCancelRefused) {
                        fs::remove_all(Folder("Completed"));
                        harness::testing::write_file(Folder("Completed"), std::vector<uint8_t>{1});
                    }
                    ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 1, "Cancelled"), 1);
                    // Filed all the same, as moved there.
                    if (row.op == kCancelled && mark.film == FilmMark::kOnFilm)
                        expected = FilmMark::kNone;
                }
                break;
            case kStart:
                monitor.reset();
                Make(true, true);
                break;
            case kDeleted: {
                const fs::path saved = PathOf(a).parent_path();
                uint32_t ids[] = {a};
                DeletePageRecord gone;
                gone.ids = ids;
                gone.count = 1;
                monitor->DeletePages(gone);
                EXPECT_TRUE(ReadMarksFilesIn(saved.string()).empty());
                expected = FilmMark::kNone;
                break;
            }
            }
            if (row.op == kCancelRefused) {
                // Kept aside in the Error folder, mark and all.
                const std::vector<MarksFile> kept = ReadMarksFilesIn(Folder("Error").string());
                ASSERT_EQ(kept.size(), 1u);
                EXPECT_EQ(kept[0].marks.film, expected);
                monitor.reset();
                fs::remove_all(dir / "PageBuff");
                continue;
            }
            Page page;
            ASSERT_EQ(monitor->FindPage(a, page), row.op == kDeleted ? 0 : 1);
            EXPECT_EQ(shown(), expected);
            if (row.op != kDeleted) {
                EXPECT_EQ(onDisk(), expected);
                // Its next film says what it carries.
                if (expected != FilmMark::kNone) {
                    MovePage(a, QUEUE_ACTIVE);
                    Logs();
                    ASSERT_EQ(monitor->StartImagingPage(a), 1);
                    EXPECT_EQ(Logs(), std::vector<std::string>{mark.filmedSo});
                    ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
                    EXPECT_EQ(shown(), FilmMark::kNone);
                    EXPECT_EQ(onDisk(), FilmMark::kNone);
                }
            }
            monitor.reset();
            fs::remove_all(dir / "PageBuff");
        }
}

// A page given back from Imaging unfilmed (the alarm's Disable, the operator's abort, a
// close, a cancel) keeps the facts it came with and what this attempt's recorder took: a
// band of it ("film begun", written by the plug-in's side), every line of it ("film held",
// written beside it) or the whole page (its imaged record, committed as the module ended
// it). Its next film says so, in this run and after a restart, whose line names the film cut
// short, not the shell's end, as what may have left it on film; a recorder that took nothing
// adds nothing.
TEST_F(MonitorTest, APageGivenBackKeepsWhatItsRecorderTook)
{
    enum Took { kNothing, kBand, kEveryLine, kWholePage };
    const struct {
        const char* name;
        int queue;
        const char* note;
    } ends[] = {
        {"the alarm's Disable", QUEUE_ACTIVE, "Output disabled: Recorder off line"},
        {"the operator's abort", QUEUE_ACTIVE, "Cancelled"},
        {"a close", QUEUE_ACTIVE, "Shell closed"},
        {"cancelled", QUEUE_COMPLETED, "Cancelled"},
    };
    const struct {
        const char* name;
        FilmMark cameWith;
        Took took;
        FilmMark expected;
        const char* filmedSo;  // its next film's line in this run
    } rows[] = {
        {"a first film, nothing taken", FilmMark::kNone, kNothing, FilmMark::kNone, nullptr},
        {"a first film, a band taken", FilmMark::kNone, kBand, FilmMark::kFilmBegun,
         "JobA: imaged again: its last film was cut short once its recorder had taken it\r\n"},
        {"a first film, every line held", FilmMark::kNone, kEveryLine, FilmMark::kFilmBegun,
         "JobA: imaged again: its last film was aborted once its recorder held it whole\r\n"},
        {"a first film, the whole page taken", FilmMark::kNone, kWholePage, FilmMark::kFilmBegun,
         "JobA: imaged again: its last film was aborted once its recorder held it whole\r\n"},
        {"maybe on film, nothing taken", FilmMark::kMayBeOnFilm, kNothing, FilmMark::kMayBeOnFilm,
         "JobA: imaged after a restart; it may already be on film\r\n"},
        {"maybe on film, a band taken", FilmMark::kMayBeOnFilm, kBand, FilmMark::kFilmBegun,
         "JobA: imaged again: its last film was cut short once its recorder had taken it\r\n"},
        {"on film, not filed, a band taken", FilmMark::kOnFilm, kBand, FilmMark::kOnFilm,
         "JobA: imaged again: it was already on film, not filed\r\n"},
    };
    for (const auto& end : ends)
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(end.name) + ", " + row.name);
            Make(true, true);
            const uint32_t a = Put(row.cameWith == FilmMark::kNone ? QUEUE_ACTIVE : QUEUE_ARCHIVE, "a.fax", "JobA");
            if (row.cameWith != FilmMark::kNone) {
                // Found so by a start where it was saved, then released.
                ASSERT_TRUE(WritePageMarks(PathOf(a).string(), {row.cameWith, UntoldMark::kNone, a}));
                monitor.reset();
                Make(true, true);
                MovePage(a, QUEUE_ACTIVE);
            }
            // Cancelled into Completed, a page on film is filed.
            const bool filed = end.queue == QUEUE_COMPLETED && row.expected == FilmMark::kOnFilm;
            const FilmMark expected = filed ? FilmMark::kNone : row.expected;
            const char* filmedSo = filed ? nullptr : row.filmedSo;
            auto onDisk = [&] { return ReadPageMarks(PathOf(a).string(), a).film; };
            auto shown = [&] {
                Page page;
                return monitor->FindPage(a, page) ? page.GetMarks().film : FilmMark::kNone;
            };
            ASSERT_EQ(monitor->StartImagingPage(a), 1);
            const std::string path = PathOf(a).string();
            if (row.took == kBand || row.took == kEveryLine) {
                PageMarks begun = ReadPageMarks(path, a);
                begun.film = std::max(begun.film, FilmMark::kFilmBegun);
                begun.held = row.took == kEveryLine;
                ASSERT_TRUE(WritePageMarks(path, begun));
            } else if (row.took == kWholePage) {
                ImagingRecord imaged{true, a, 1, fs::path(path).filename().string(), false};
                ASSERT_TRUE(WriteImagingRecord(Folder("Active").string(), imaged));
            }
            Logs();
            ASSERT_EQ(monitor->ReturnImagingPage(end.queue, 1, end.note), 1);
            EXPECT_EQ(shown(), expected);
            EXPECT_EQ(onDisk(), expected);
            // What this attempt's recorder held is said by its next film, not kept for others.
            EXPECT_FALSE(ReadPageMarks(PathOf(a).string(), a).held);
            // Its next film, in this run, says what it carries.
            if (end.queue != QUEUE_ACTIVE)
                MovePage(a, QUEUE_ACTIVE);
            Logs();
            ASSERT_EQ(monitor->StartImagingPage(a), 1);
            EXPECT_EQ(Logs(), filmedSo ? std::vector<std::string>{filmedSo} : std::vector<std::string>{});
            // Given back again with nothing taken, then a restart: the start says it too.
            ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_ACTIVE, 1, "Shell closed"), 1);
            monitor.reset();
            Logs();
            Make(true, true);
            const std::vector<std::string> started = Logs();
            EXPECT_EQ(shown(), expected);
            if (expected == FilmMark::kFilmBegun) {
                EXPECT_EQ(started, (std::vector<std::string>{
                                       "JobA: may already be on film, perhaps whole: its last film was cut short once "
                                       "its recorder had taken it; imaged, it is filmed again (Active)\r\n"}));
            }
            if (expected == FilmMark::kNone) {
                EXPECT_TRUE(started.empty()) << ::testing::PrintToString(started);
            }
            monitor.reset();
            fs::remove_all(dir / "PageBuff");
        }
}

// Between the copies of a page, a copy counted whole ends that copy's film facts: killed
// before the next copy's film began, the start says only that the page's imaging had
// started, never that its film had; the next copy's band marks its own.
TEST_F(MonitorTest, ACopyCountedWholeEndsItsFilmFacts)
{
    Make(true, true);
    Page* page = NewPage("a.fax", "JobA");
    page->SetCopies(2, 0);
    const uint32_t a = page->GetId();
    ASSERT_EQ(monitor->AddPageToQueue(QUEUE_ACTIVE, page, -1, true), 1);
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    const std::string path = PathOf(a).string();
    // The first copy's band, as the plug-in's side marks it.
    ASSERT_TRUE(WritePageMarks(path, {FilmMark::kFilmBegun, UntoldMark::kNone, a}));
    monitor->CountImagingCopy();
    EXPECT_EQ(ReadPageMarks(path, a).film, FilmMark::kMayBeOnFilm);
    std::unique_ptr<Page> imaging(monitor->CloneImagingPage());
    ASSERT_NE(imaging, nullptr);
    EXPECT_EQ(imaging->GetMarks().film, FilmMark::kNone);
    // Killed before the second copy's film began.
    monitor.reset();
    Logs();
    Make(true, true);
    EXPECT_EQ(Logs(), (std::vector<std::string>{
                          "JobA: may already be on film: the shell ended as its imaging started (Active)\r\n"}));
    EXPECT_EQ(ListCopiesDone("Active", a), 1);
    // The second copy given back after its band: its own fact, said at its next film.
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    Logs();
    ASSERT_TRUE(WritePageMarks(PathOf(a).string(), {FilmMark::kFilmBegun, UntoldMark::kNone, a}));
    ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_ACTIVE, 1, "Shell closed"), 1);
    EXPECT_EQ(ReadPageMarks(PathOf(a).string(), a).film, FilmMark::kFilmBegun);
}

// A page on film that the operator released into Active is filmed again, also across a
// restart, a close that cut its new film, or a start with output off: a start leaves it in
// Active with its mark. A start files a page on film only out of Held (or the Error
// folder); one moved back to Held is filed, and one found unlisted in Active with no
// release on its mark (a filing that no folder took) too.
TEST_F(MonitorTest, APageOnFilmReleasedIntoActiveIsFilmedAgainByTheNextStart)
{
    const std::string filed = "JobA: filmed before the restart, not imaged again\r\n";
    const std::string imagedAgain = "JobA: imaged again: it was already on film, not filed\r\n";
    enum Then { kRestart, kCutThenRestart, kBackToHeld, kUnreleasedInActive };
    const struct {
        const char* name;
        Then then;
        int queue;            // where the next start leaves it
        const char* started;  // the start's line
    } rows[] = {
        {"released, a restart", kRestart, QUEUE_ACTIVE, nullptr},
        {"released, its film cut by a close, a restart", kCutThenRestart, QUEUE_ACTIVE, nullptr},
        {"released, moved back to Held, a restart", kBackToHeld, QUEUE_COMPLETED, "filed"},
        {"on film in Active, never released, a restart", kUnreleasedInActive, QUEUE_COMPLETED, "filed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Make(true, true);
        // Saved by the operator, where no start files it.
        const uint32_t a = Put(row.then == kUnreleasedInActive ? QUEUE_ACTIVE : QUEUE_ARCHIVE, "a.fax", "JobA");
        ASSERT_TRUE(WritePageMarks(PathOf(a).string(), {FilmMark::kOnFilm, UntoldMark::kNone, a}));
        auto marks = [&] { return ReadPageMarks(PathOf(a).string(), a); };
        if (row.then != kUnreleasedInActive) {
            monitor.reset();
            Make(true, true);
            MovePage(a, QUEUE_ACTIVE);
            EXPECT_TRUE(marks().released);
        }
        if (row.then == kCutThenRestart) {
            ASSERT_EQ(monitor->StartImagingPage(a), 1);
            ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_ACTIVE, 1, "Shell closed"), 1);
        }
        if (row.then == kBackToHeld) {
            MovePage(a, QUEUE_HELD);
            EXPECT_FALSE(marks().released);
        }
        monitor.reset();
        Logs();
        Make(true, true);
        const std::vector<std::string> started = Logs();
        int queue = -1;
        Page page;
        ASSERT_EQ(monitor->FindPage(a, page, &queue), 1);
        EXPECT_EQ(queue, row.queue);
        EXPECT_EQ(std::count(started.begin(), started.end(), filed), row.started ? 1 : 0)
            << ::testing::PrintToString(started);
        if (row.queue == QUEUE_ACTIVE) {
            EXPECT_EQ(page.GetMarks().film, FilmMark::kOnFilm);
            ASSERT_EQ(monitor->StartImagingPage(a), 1);
            EXPECT_EQ(Logs(), std::vector<std::string>{imagedAgain});
            ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
            EXPECT_EQ(marks().film, FilmMark::kNone);
        } else {
            EXPECT_EQ(page.GetMarks().film, FilmMark::kNone);
        }
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
    }
}

// A page whose film may have begun, waiting out of Active, is said once by the starts, not
// at every one; once more where the operator moves it, and again once its facts grew. In
// Active, where the next film says it, every start says it.
TEST_F(MonitorTest, AStartSaysAWaitingPagesFilmFactsOnce)
{
    const std::string begun = "JobA: may already be on film, perhaps whole: the shell ended once its film was started; ";
    Make(true, true);
    const uint32_t a = Put(QUEUE_HELD, "a.fax", "JobA");
    ASSERT_TRUE(WritePageMarks(PathOf(a).string(), {FilmMark::kFilmBegun, UntoldMark::kNone, a}));
    auto restart = [&]() -> std::vector<std::string> {
        monitor.reset();
        Logs();
        Make(true, true);
        return Logs();
    };
    using Lines = std::vector<std::string>;
    EXPECT_EQ(restart(), (Lines{begun + "it will be filmed again when released (Held)\r\n"}));
    EXPECT_EQ(restart(), Lines{});
    MovePage(a, QUEUE_COMPLETED);
    EXPECT_EQ(restart(), (Lines{begun + "it will be filmed again when released (Completed)\r\n"}));
    EXPECT_EQ(restart(), Lines{});
    MovePage(a, QUEUE_ACTIVE);
    for (int start = 0; start < 2; ++start)
        EXPECT_EQ(restart(), (Lines{begun + "imaged, it is filmed again (Active)\r\n"}));
    // Killed in its next film, then held by the operator: the new fact is said once.
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    restart();
    MovePage(a, QUEUE_HELD);
    EXPECT_EQ(restart(), (Lines{begun + "it will be filmed again when released (Held)\r\n"}));
    EXPECT_EQ(restart(), Lines{});
    EXPECT_EQ(ReadPageMarks(PathOf(a).string(), a).film, FilmMark::kFilmBegun);
}

// Pages deleted once imaged: a filmed page that Completed did not take, said to be kept in
// Held, is said to be deleted from there too; one filed into Completed goes without a word.
TEST_F(MonitorTest, AFilmedPageDeletedOutOfHeldIsSaid)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "Completed refusing" : "filed into Completed");
        TestMonitor& m = Make(true, true);
        ASSERT_EQ(m.SetDeleteMode(DELETE_MODE_ALWAYS), 1);
        const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
        ASSERT_EQ(m.StartImagingPage(a), 1);
        m.CountImagingCopy();
        if (refused) {
            fs::remove_all(Folder("Completed"));
            harness::testing::write_file(Folder("Completed"), std::vector<uint8_t>{1});
        }
        ASSERT_EQ(m.ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
        Logs();
        EXPECT_EQ(m.RemoveFilmedPage(a), 1);
        Page gone;
        EXPECT_EQ(m.FindPage(a, gone), 0);
        const std::vector<std::string> said = Logs();
        const std::string line = "JobA: deleted from Held once filmed, as pages are deleted once imaged\r\n";
        EXPECT_EQ(std::count(said.begin(), said.end(), line), refused ? 1 : 0) << ::testing::PrintToString(said);
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
    }
}

// A page and its mark move together, also where Held lies on another file system (the
// page copied and deleted): the mark is written into the folder the page goes to first and
// taken from the one it left last, and a mark a kill left beside no file is carried to its
// page, found by id, across the file systems too; a start never deletes it.
TEST_F(MonitorTest, AMarkCrossesFileSystemsWithItsPage)
{
    const fs::path other = "/dev/shm";
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "Held on another file system" : "one file system");
        fs::path elsewhere;
        if (across) {
            struct stat here {}, there {};
            if (::stat(dir.c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev)
                VQ_PEER_MISSING("a second file system at " + other.string());
            elsewhere = other / ("vq-held-" + std::to_string(::getpid()));
            fs::create_directories(elsewhere);
            fs::create_directories(Folder("Held").parent_path());
            fs::remove_all(Folder("Held"));
            fs::create_directory_symlink(elsewhere, Folder("Held"));
        }
        Make(true, true);
        const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
        auto marks = [&](uint32_t id) { return ReadPageMarks(PathOf(id).string(), id); };
            auto restart = [&]() -> std::vector<std::string> {
            monitor.reset();
            Logs();
            Make(true, true);
            return Logs();
        };
        auto marksIn = [&](const char* folder) {
            std::vector<std::string> names;
            for (const MarksFile& file : ReadMarksFilesIn(Folder(folder).string()))
                names.push_back(file.fileName);
            return names;
        };
        // Killed in its film window, held at the next start, then killed between the steps
        // of that move: the mark is in Held, the page still in Active.
        ASSERT_EQ(monitor->StartImagingPage(a), 1);
        restart();
        MovePage(a, QUEUE_HELD);
        ASSERT_EQ(Ids(QUEUE_HELD), (Ids_{a}));
        EXPECT_EQ(marks(a).film, FilmMark::kMayBeOnFilm);
        EXPECT_TRUE(marksIn("Active").empty());
        EXPECT_EQ(marksIn("Held"), (std::vector<std::string>{PathOf(a).filename().string()}));
        EXPECT_EQ(restart(), (std::vector<std::string>{
                                 "JobA: may already be on film: the shell ended as its imaging started (Held)\r\n"}));
        // A mark left in Active, beside no file, by a kill after the page's file crossed:
        // carried to the page, not deleted; one from a film begun says when it is filmed.
        const fs::path held = PathOf(a);
        ASSERT_TRUE(RemovePageMarks(held.string(), a));
        ASSERT_TRUE(WritePageMarks((Folder("Active") / held.filename()).string(), {FilmMark::kFilmBegun, UntoldMark::kNone, a}));
        EXPECT_EQ(restart(), (std::vector<std::string>{
                                 "JobA: may already be on film, perhaps whole: the shell ended once its film was "
                                 "started; it will be filmed again when released (Held)\r\n"}));
        EXPECT_EQ(marks(a).film, FilmMark::kFilmBegun);
        EXPECT_TRUE(marksIn("Active").empty());
        // Released: filmed once more, saying so; its mark ends with that imaging.
        MovePage(a, QUEUE_ACTIVE);
        EXPECT_TRUE(marksIn("Held").empty());
        ASSERT_EQ(monitor->StartImagingPage(a), 1);
        EXPECT_EQ(Logs(), (std::vector<std::string>{"JobA: imaged again after a restart\r\n"}));
        ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
        EXPECT_TRUE(marksIn("Active").empty());
        EXPECT_TRUE(marksIn("Completed").empty());
        EXPECT_TRUE(restart().empty());
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
        if (!elsewhere.empty())
            fs::remove_all(elsewhere);
    }
}

// A mark's file name does not grow with the page's: a page of a 230-character name, which
// the file system takes, is marked and filmed, and so is the page behind it.
TEST_F(MonitorTest, APageOfALongNameIsMarkedAndFilmed)
{
    TestMonitor& m = Make(true, true);
    const std::string name = std::string(226, 'n') + ".fax";
    const uint32_t a = Put(QUEUE_ACTIVE, name, "JobA");
    const uint32_t b = Put(QUEUE_ACTIVE, "b.fax", "JobB");
    ASSERT_GE(PathOf(a).filename().string().size(), 230u);
    Logs();
    for (const uint32_t id : {a, b}) {
        ASSERT_EQ(m.StartImagingPage(id), 1) << ::testing::PrintToString(Logs());
        EXPECT_EQ(ReadPageMarks(PathOf(id).string(), id).film, FilmMark::kMayBeOnFilm);
        ASSERT_EQ(m.ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
        EXPECT_FALSE(FindBookRow(Folder(""), PathOf(id)));
    }
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (Ids_{a, b}));
    EXPECT_TRUE(Logs().empty());
}

// Filmed whole and kept in Held as no other folder would file it: the page says so, a start
// does not image it, and a release to Active films it again with a line saying it was on film.
TEST_F(MonitorTest, AFilmedPageKeptInHeldSaysItIsOnFilmWhenReleased)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    ASSERT_EQ(m.StartImagingPage(a), 1);
    for (const char* folder : {"Completed", "Error"}) {
        fs::remove_all(Folder(folder));
        harness::testing::write_file(Folder(folder), std::vector<uint8_t>{1});
    }
    ASSERT_EQ(m.ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
    ASSERT_EQ(Ids(QUEUE_HELD), (Ids_{a}));
    Page page;
    ASSERT_EQ(m.FindPage(a, page), 1);
    EXPECT_EQ(PageMarksText(page.GetMarks()), "on film, not filed");
    EXPECT_EQ(ReadPageMarks(PathOf(a).string(), a).film, FilmMark::kOnFilm);
    monitor.reset();
    TestMonitor& again = Make(true, true);
    ASSERT_EQ(Ids(QUEUE_HELD), (Ids_{a}));
    Logs();
    MovePageRecord record;
    uint32_t id = a;
    record.ids = &id;
    record.count = 1;
    record.position = -1;
    record.queueId = QUEUE_ACTIVE;
    again.MovePages(record);
    ASSERT_EQ(again.StartImagingPage(a), 1);
    const std::vector<std::string> lines = Logs();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "JobA: imaged again: it was already on film, not filed\r\n"), 1)
        << ::testing::PrintToString(lines);
}

// A page's row that a delete left bound to no file (the book refused its removal, as a full
// disk does) names the page's id, and ids are drawn again: a later page of that id is another
// page, known by the identity its file carries, and takes none of the row's facts. A page's
// own row, left behind by a kill between a move's steps, still finds it.
TEST_F(MonitorTest, ARowOfADeletedPageIsNotCarriedToALaterPageOfItsId)
{
    // A page file as the page store leaves it, its identity in its header.
    auto carrying = [](const fs::path& path, const std::string& identity) {
        const std::string field = platform::page_identity_field(identity);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(platform::FAX_PAGE_IDENTITY_AT));
        file.write(field.data(), static_cast<std::streamsize>(field.size()));
        file.close();
        ASSERT_EQ(platform::read_page_identity(path.string()), identity);
    };
    auto restart = [&]() -> std::vector<std::string> {
        monitor.reset();
        Logs();
        Make(true, true);
        return Logs();
    };
    auto standIn = [&](bool refusing) {
        for (const char* folder : {"Completed", "Error"}) {
            fs::remove_all(Folder(folder));
            if (refusing)
                harness::testing::write_file(Folder(folder), std::vector<uint8_t>{1});
            else
                fs::create_directories(Folder(folder));
        }
    };
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "pa.fax", "JobA");
    carrying(PathOf(a), "00000000000000aa");
    // Filmed whole, no folder files it: on film in Held.
    ASSERT_EQ(m.StartImagingPage(a), 1);
    standIn(true);
    ASSERT_EQ(m.ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
    standIn(false);
    ASSERT_EQ(Ids(QUEUE_HELD), (Ids_{a}));
    const fs::path held = PathOf(a);
    ASSERT_EQ(ReadPageMarks(held.string(), a).film, FilmMark::kOnFilm);
    // Deleted while the book takes no change of its row: the file goes, the row stays.
    RefuseRowsOf(Folder(""), held);
    uint32_t ids[] = {a};
    DeletePageRecord gone;
    gone.ids = ids;
    gone.count = 1;
    monitor->DeletePages(gone);
    AllowRows(Folder(""));
    ASSERT_FALSE(fs::exists(held));
    ASSERT_TRUE(Ids(QUEUE_HELD).empty());
    ASSERT_TRUE(FindBookRow(Folder(""), held));
    // The counter started again: another job's page draws the id again.
    ShellRegSetDWord(FILE_ID_SECTION, "Number", (a & 0xFFFFFF) - 1);
    const uint32_t b = Put(QUEUE_ACTIVE, "pb.fax", "JobB");
    ASSERT_EQ(b, a);
    carrying(PathOf(b), "00000000000000bb");
    const std::vector<std::string> lines = restart();
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{b})) << ::testing::PrintToString(lines);
    EXPECT_TRUE(Ids(QUEUE_COMPLETED).empty());
    EXPECT_EQ(ReadPageMarks(PathOf(b).string(), b).film, FilmMark::kNone);
    Page page;
    ASSERT_EQ(monitor->FindPage(b, page), 1);
    EXPECT_EQ(page.GetMarks().film, FilmMark::kNone);
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    EXPECT_FALSE(FindBookRow(Folder(""), held));
    // Its own row, bound to no file where its file was (as a kill between a move's steps
    // leaves it), still finds it.
    ASSERT_EQ(monitor->StartImagingPage(b), 1);
    restart();
    MovePage(b, QUEUE_HELD);
    ASSERT_EQ(Ids(QUEUE_HELD), (Ids_{b}));
    MoveBookRow(Folder(""), PathOf(b), Folder("Active") / PathOf(b).filename());
    EXPECT_EQ(restart(), (std::vector<std::string>{
                             "JobB: may already be on film: the shell ended as its imaging started (Held)\r\n"}));
    EXPECT_EQ(ReadPageMarks(PathOf(b).string(), b).film, FilmMark::kMayBeOnFilm);
    EXPECT_FALSE(FindBookRow(Folder(""), Folder("Active") / PathOf(b).filename()));
}

// A page held at a start because its client was not told it was stored carries that reason
// beside its file: Page Info and the queue view show it, after any later start too.
TEST_F(MonitorTest, APageHeldAsItsClientWasNotToldKeepsTheReason)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    Page page;
    ASSERT_EQ(m.FindPage(a, page), 1);
    ASSERT_FALSE(WriteUntoldRow(dir / "PageBuff", page.GetName()).empty());
    // Its file written after the note, as the page store writes it.
    fs::last_write_time(PathOf(a), fs::file_time_type::clock::now());
    m.HoldUntoldPages();
    ASSERT_EQ(Ids(QUEUE_HELD), (Ids_{a}));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(ReadPageMarks(PathOf(a).string(), a).untold, UntoldMark::kNotTold);
        ASSERT_EQ(monitor->FindPage(a, page), 1);
        EXPECT_EQ(page.GetMarks().untold, UntoldMark::kNotTold);
        EXPECT_EQ(page.GetMarks().film, FilmMark::kNone);
        monitor.reset();
        Make(true, true);
    }
}

// No page starts without its mark. Where its own mark cannot be written though its record
// can, the page goes into Held, said with the file that failed, and the pages behind it go on.
TEST_F(MonitorTest, APageWhoseMarkCannotBeWrittenIsHeldAndThePagesBehindItGoOn)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    const uint32_t b = Put(QUEUE_ACTIVE, "b.fax", "JobB");
    const fs::path book = Folder(PAGE_BOOK_FILE_NAME);
    RefuseRowsOf(Folder(""), PathOf(a));
    Logs();
    EXPECT_EQ(m.StartImagingPage(a), 0);
    EXPECT_TRUE(Ids(QUEUE_IMAGING).empty());
    EXPECT_EQ(Ids(QUEUE_HELD), (Ids_{a}));
    EXPECT_EQ(ListIds("Held"), (Ids_{a}));
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{b}));
    EXPECT_FALSE(ReadImagingRecord(Folder("Active").string()));
    const std::vector<std::string> lines = Logs();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("JobA: held, not imaged: its mark cannot be written: ")) << lines[0];
    // The book and whose mark it refused.
    EXPECT_NE(lines[0].find(book.string() + " (the mark of " + PathOf(a).filename().string() + "): disk full"),
              std::string::npos)
        << lines[0];
    ASSERT_EQ(m.StartImagingPage(b), 1);
    EXPECT_EQ(ReadPageMarks(PathOf(b).string(), b).film, FilmMark::kMayBeOnFilm);
}

// Where neither the mark nor the record can be written (a full disk), the page waits first
// in Active, said once, and starts once they can be.
TEST_F(MonitorTest, APageWhoseMarkAndRecordCannotBeWrittenWaits)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    RefuseRowsOf(Folder(""), PathOf(a));
    fs::create_directories(Folder("Active") / ".Imaging" / "in");
    Logs();
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(m.StartImagingPage(a), 0);
        EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{a}));
    }
    const std::vector<std::string> lines = Logs();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // Said of the folder, not of one of the files.
    EXPECT_TRUE(lines[0].starts_with("JobA: waits: neither its mark nor its imaging record can be written in " +
                                     Folder("Active").string()))
        << lines[0];
    AllowRows(Folder(""));
    fs::remove_all(Folder("Active") / ".Imaging");
    ASSERT_EQ(m.StartImagingPage(a), 1);
    EXPECT_EQ(ReadPageMarks(PathOf(a).string(), a).film, FilmMark::kMayBeOnFilm);
    EXPECT_TRUE(Logs().empty());
}

// No page is imaged without its record: where the record cannot be written (a full disk) the
// page waits first in Active, the operator reads why once, and it is imaged once the record can be.
TEST_F(MonitorTest, APageWhoseRecordCannotBeWrittenIsNotStarted)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    // A folder in the record's place, with a file in it: no rename replaces it.
    fs::create_directories(Folder("Active") / ".Imaging" / "in");
    Logs();
    for (int tick = 0; tick < 3; ++tick) {
        EXPECT_EQ(m.StartImagingPage(a), 0);
        EXPECT_TRUE(Ids(QUEUE_IMAGING).empty());
        EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{a}));
    }
    EXPECT_EQ(ListIds("Active"), (Ids_{a}));
    const std::vector<std::string> lines = Logs();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("JobA: waits: its imaging record cannot be written: ")) << lines[0];
    EXPECT_NE(lines[0].find(".Imaging"), std::string::npos) << lines[0];

    fs::remove_all(Folder("Active") / ".Imaging");
    ASSERT_EQ(m.StartImagingPage(a), 1);
    const std::optional<ImagingRecord> record = ReadImagingRecord(Folder("Active").string());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, a);
    EXPECT_TRUE(Logs().empty());
}

TEST_F(MonitorTest, QueueItemsAnswerCountsAndBytesWithinThirtyTwoBits)
{
    TestMonitor& m = Make();
    // Four sparse pages of 1.1 GB: a page reader takes no file beyond 4 GB, a queue can.
    for (int i = 0; i < 4; ++i) {
        const std::string name = "huge" + std::to_string(i) + ".fax";
        delete NewPage(name);
        grow_fax_file(dir / "In" / name, uint32_t{1100} << 20);
        auto* huge = new Page(name, (dir / "In").string(), PAGE_STATUS_NEW, 0, "", "", 0, -1, nullptr, "");
        ASSERT_EQ(m.AddPageToQueue(QUEUE_HELD, huge, -1, true), 1) << huge->GetErrorText();
    }
    Put(QUEUE_ACTIVE, "small.fax");
    struct Case {
        int queue, items;
        uint32_t bytes;
    };
    const uint32_t small = static_cast<uint32_t>(fs::file_size(PathOf(Ids(QUEUE_ACTIVE).at(0))));
    for (const Case& c : {Case{QUEUE_HELD, 4, 0xFFFFFFFFu}, Case{QUEUE_ACTIVE, 1, small}, Case{QUEUE_ARCHIVE, 0, 0},
                          Case{7, 0, 0}, Case{-1, 0, 0}}) {
        QueueItemsRecord record;
        record.queueId = c.queue;
        record.items = 99;
        record.bytesUsed = 99;
        EXPECT_EQ(m.GetQueueItems(record), 1);
        EXPECT_EQ(record.items, c.items) << c.queue;
        EXPECT_EQ(record.bytesUsed, c.bytes) << c.queue;
    }
}

TEST_F(MonitorTest, FindingPagesByIdAndFile)
{
    TestMonitor& m = Make();
    const uint32_t a = Put(QUEUE_ARCHIVE, "a.fax");
    Page found;
    int queue = -1;
    EXPECT_EQ(m.FindPage(0, found), 0);
    ASSERT_EQ(m.FindPage(a, found, &queue), 1);
    EXPECT_EQ(queue, QUEUE_ARCHIVE);
    EXPECT_EQ(m.GetPageName(a), found.GetName());
    EXPECT_EQ(m.GetPageName(a + 1000), "");
    EXPECT_EQ(m.IsFileQueued(a, nullptr), 1);
    EXPECT_EQ(m.IsFileQueued(a + 1000, nullptr), 0);
    EXPECT_EQ(m.IsFileQueued(a + 1000, found.GetFileName().c_str()), 1);
    EXPECT_EQ(m.IsFileQueued(a + 1000, "other.fax"), 0);
}

TEST_F(MonitorTest, FinishingALocalPageLeavesItWhereItIs)
{
    TestMonitor& m = Make();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax");
    ASSERT_EQ(m.StartImagingPage(a), 1);
    EXPECT_EQ(m.FinishPage(a), FINISH_PAGE_SHELL_DECIDES);
    EXPECT_EQ(Ids(QUEUE_IMAGING), (Ids_{a}));
    EXPECT_EQ(ListIds("Active"), (Ids_{a}));
    EXPECT_EQ(m.FinishPage(a + 1000), FINISH_PAGE_SHELL_DECIDES);
}

TEST_F(MonitorTest, NewJobsAndLastPagesOfJobs)
{
    TestMonitor& m = Make();
    auto put = [&](const std::string& name, const std::string& job, int place, int number) {
        Page* page = NewPage(name, job, place, 2);
        page->SetImageJobNumber(number);
        const uint32_t id = page->GetId();
        EXPECT_EQ(m.AddPageToQueue(QUEUE_HELD, page, -1, true), 1);
        return id;
    };
    struct Case {
        int place, number;
        const char* job;
        uint32_t givenNumber;
        const char* givenJob;
        int expected;
    };
    const Case cases[] = {
        {0, 5, "J", 5, "J", 1},  {1, 5, "J", 5, "J", 1},  {-1, 5, "J", 5, "J", 0}, {-1, 5, "J", 6, "J", 1},
        {-1, 5, "J", 5, "K", 1}, {2, 5, "J", 6, "J", 0},  {3, 5, "J", 5, "K", 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        const uint32_t id = put("n" + std::to_string(++n) + ".fax", c.job, c.place, c.number);
        // A fax page's job id is its header's page number and job name.
        EXPECT_EQ(m.IsNewJob(id, c.givenNumber, std::string("1. ") + c.givenJob), c.expected) << n;
    }
    EXPECT_EQ(m.IsNewJob(0xBEEF, 1, "1. J"), 0);

    // Last page: by its place, or because the next Active page is of another job.
    const uint32_t middle = put("m.fax", "J", 2, 5);
    const uint32_t only = put("o.fax", "J", 0, 5);
    const uint32_t last = put("l.fax", "J", 3, 5);
    EXPECT_EQ(m.IsLastPageOfJob(only), 1);
    EXPECT_EQ(m.IsLastPageOfJob(last), 1);
    EXPECT_EQ(m.IsLastPageOfJob(0xBEEF), 1);
    EXPECT_EQ(m.IsLastPageOfJob(middle), 1);  // no Active page
    Page* next = NewPage("next.fax", "J", 3, 2);
    next->SetImageJobNumber(5);
    ASSERT_EQ(m.AddPageToQueue(QUEUE_ACTIVE, next, -1, true), 1);
    EXPECT_EQ(m.IsLastPageOfJob(middle), 1);

    // The next Active page is another job's: in stand-alone mode the page still ends its
    // job, in RIP mode only when its job's page count is known.
    std::unique_ptr<Page> taken(m.TakePageAt(QUEUE_ACTIVE, 0, true));
    ASSERT_NE(taken, nullptr);
    Page* other = NewPage("other.fax", "K", 1, 2);
    other->SetImageJobNumber(6);
    ASSERT_EQ(m.AddPageToQueue(QUEUE_ACTIVE, other, -1, true), 1);
    Page* open = NewPage("open.fax", "J", 2, 0);
    open->SetImageJobNumber(5);
    const uint32_t unknownCount = open->GetId();
    ASSERT_EQ(m.AddPageToQueue(QUEUE_HELD, open, -1, true), 1);
    EXPECT_EQ(m.IsLastPageOfJob(middle), 1);
    EXPECT_EQ(m.IsLastPageOfJob(unknownCount), 1);
    FakePSIHost host;
    CPSIHost::SetInstanceSource([&] { return static_cast<CPSIHost*>(&host); }, [] {});
    EXPECT_EQ(m.IsLastPageOfJob(unknownCount), 0);
    EXPECT_EQ(m.IsLastPageOfJob(middle), 1);
    CPSIHost::SetInstanceSource({}, {});
}

TEST_F(MonitorTest, CancellingAJobTakesItsPagesOutOfActive)
{
    TestMonitor& m = Make();
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "Gone");
    const uint32_t b = Put(QUEUE_ACTIVE, "b.fax", "Kept");
    const uint32_t c = Put(QUEUE_ACTIVE, "c.fax", "Gone");
    const fs::path fileOfA = PathOf(a);
    const fs::path fileOfC = PathOf(c);
    EXPECT_TRUE(m.CancelRemoteJob("1. Gone"));
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (Ids_{b}));
    EXPECT_EQ(ListIds("Active"), (Ids_{b}));
    EXPECT_FALSE(fs::exists(fileOfA));
    EXPECT_FALSE(fs::exists(fileOfC));
    EXPECT_FALSE(m.CancelRemoteJob("1. Nobody"));
}

TEST_F(MonitorTest, TheStatusManagerHearsOfEachImagedPage)
{
    TestMonitor& m = Make();
    RecordingStatAgent agent;
    auto* job = new CStatAgentJob(nullptr, &agent, reinterpret_cast<DevRec*>(0x2000));
    m.SetStatusJob(job);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    ASSERT_EQ(m.StartImagingPage(a), 1);
    EXPECT_TRUE(job->IsStarted());
    EXPECT_EQ(RecordingStatAgent::narrow(job->GetSecondText()), "1. JobA");
    ASSERT_EQ(m.ReturnImagingPage(QUEUE_ACTIVE, 1, "Cancelled"), 1);
    EXPECT_FALSE(job->IsStarted());
    EXPECT_EQ(job->GetEndCode(), 1);
    EXPECT_EQ(RecordingStatAgent::narrow(job->GetEndMessage()), "Cancelled");
    EXPECT_FALSE(agent.take().empty());
    // The monitor lets its records go when it ends; this test's reference is the last.
    m.ReleaseStatusEvents();
    job->Release();
}

// A file named as a number takes that number as its id while other pages draw theirs from
// the counter: whichever page comes second into the queues enters with a fresh id, and each
// page is imaged once, filed and deleted with its own file.
TEST_F(MonitorTest, PageIdsStayUniqueAcrossTheQueuesAndTheRoadActsOnTheRightPage)
{
    for (const bool numberedFirst : {true, false}) {
        SCOPED_TRACE(numberedFirst ? "the numbered file first" : "the numbered file second");
        fs::remove_all(dir / "PageBuff");
        TestMonitor& m = Make();
        m.SetDeleteMode(DELETE_MODE_ALWAYS);
        ShellRegSetDWord(FILE_ID_SECTION, "Number", 0x4710);
        // Made before either enters: both have the one id.
        std::vector<Page*> entering = {NewPage("4711.fax"), NewPage("other.fax")};
        EXPECT_EQ(entering[0]->GetId(), 0x4711u);
        EXPECT_EQ(entering[1]->GetId(), 0x4711u);
        if (!numberedFirst)
            std::swap(entering[0], entering[1]);
        for (Page* page : entering)
            ASSERT_EQ(m.AddPageToQueue(QUEUE_ACTIVE, page, -1, true), 1);
        const Ids_ ids = Ids(QUEUE_ACTIVE);
        ASSERT_EQ(ids.size(), 2u);
        ASSERT_NE(ids[0], ids[1]);
        EXPECT_EQ(ListIds("Active"), ids);
        std::set<std::string> files;
        for (uint32_t id : ids) {
            files.insert(PathOf(id).string());
            // The name read again gives the page's own id.
            EXPECT_EQ(IdInFileName(PathOf(id).filename().string()), id) << PathOf(id);
        }
        ASSERT_EQ(files.size(), 2u);

        // The main frame's road with delete mode 2, page by page.
        std::set<std::string> imaged;
        for (uint32_t id : ids) {
            std::unique_ptr<Page> next(m.GetNextActivePage());
            ASSERT_TRUE(next);
            ASSERT_EQ(next->GetId(), id);
            ASSERT_EQ(m.StartImagingPage(id), 1);
            std::unique_ptr<Page> imaging(m.CloneImagingPage());
            imaged.insert(imaging->GetPath());
            m.CountImagingCopy();
            ASSERT_EQ(m.ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
            EXPECT_EQ(Ids(QUEUE_COMPLETED), (Ids_{id}));
            EXPECT_EQ(m.RemovePage(id), 1);
            EXPECT_FALSE(fs::exists(imaging->GetPath()));
            EXPECT_TRUE(Ids(QUEUE_COMPLETED).empty());
        }
        EXPECT_EQ(imaged, files);
        for (int q = 0; q < QUEUE_COUNT; ++q)
            EXPECT_TRUE(Ids(q).empty()) << q;
        monitor.reset();
    }
}

TEST_F(MonitorTest, AListThatCannotBeSavedIsLoggedOnceAndSavedAtTheNextChange)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_HELD, "a.fax");
    const uint32_t b = Put(QUEUE_HELD, "b.fax");
    const uint32_t c = Put(QUEUE_HELD, "c.fax");
    Logs();
    {
        // A full disk: every save fails, and the operator reads so once.
        FileSizeLimit full(16);
        delete m.TakePageAt(QUEUE_HELD, 0, true);
        delete m.TakePageAt(QUEUE_HELD, 0, true);
    }
    const std::vector<std::string> lines = Logs();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind("Queue list not saved: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(Folder("Held").string()), std::string::npos) << lines[0];
    EXPECT_EQ(Ids(QUEUE_HELD), (Ids_{c}));
    EXPECT_EQ(ListIds("Held"), (Ids_{a, b, c}));  // the old list stands whole

    m.OnQueueChanged(QUEUE_HELD);
    EXPECT_EQ(ListIds("Held"), (Ids_{c}));
    EXPECT_TRUE(Logs().empty());
}

TEST_F(MonitorTest, AListThatCannotBeReadIsLoggedAndTheFolderStillLoads)
{
    Make();
    const uint32_t a = Put(QUEUE_COMPLETED, "a.fax");
    monitor.reset();
    // No read takes a folder for a list file, not even root's.
    fs::remove(Folder("Completed") / QUEUE_LIST_FILE_NAME);
    fs::create_directories(Folder("Completed") / QUEUE_LIST_FILE_NAME / "inside");
    Make(true, true);
    const std::vector<std::string> lines = Logs();
    const std::string notRead = "Queue list not read: " + (Folder("Completed") / QUEUE_LIST_FILE_NAME).string();
    const auto isNotRead = [&](const std::string& line) { return line.rfind(notRead, 0) == 0; };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), isNotRead), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (Ids_{a}));

    // A missing list is an empty one, nothing to report.
    fs::remove_all(Folder("Completed") / QUEUE_LIST_FILE_NAME);
    fs::remove(Folder("Held") / QUEUE_LIST_FILE_NAME);
    Make(true, true);
    EXPECT_TRUE(Logs().empty());
}

// A list file this user may not read, as the permission bits say.
TEST_F(QueueTest, AListFileThatMayNotBeReadLeavesItsReason)
{
    std::unique_ptr<Page> page(makePage(pageFile(incoming, "p.fax")));
    {
        CPageQueueList queue;
        initActive(queue);
        queue.SetFolder(active.string(), nullptr);
        ASSERT_GE(queue.InsertPage(-1, page.release()), 0);
        ASSERT_TRUE(queue.SaveList());
    }
    const fs::path list = active / QUEUE_LIST_FILE_NAME;
    fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    fs::permissions(active, fs::perms::all, fs::perm_options::add);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && !platform::test::become_other_user())
            ::_exit(3);
        CPageQueueList queue;
        initActive(queue);
        queue.SetFolder(active.string(), nullptr);
        const std::string error = queue.TakeListError();
        const bool named = error.rfind(list.string() + ": ", 0) == 0;
        ::_exit(named && queue.TakeListError().empty() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(QueueTest, AQueueWithoutAFolderRefusesPagesAndLeavesTheirFiles)
{
    CPageQueueList queue;
    initActive(queue);
    const fs::path file = pageFile(incoming, "p.fax");
    std::unique_ptr<Page> page(makePage(file));
    EXPECT_EQ(queue.InsertPage(-1, page.get()), -1);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(queue.GetCount(), 0);
}

}  // namespace
}  // namespace vq::shell::test
