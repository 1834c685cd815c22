// The page intake inside the output monitor: files dropped into the monitored folders
// reach the Active queue through Rotate and the rotate worker, a crash's leftovers in
// Rotate go to Held, and the operator's single file is queued the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "monitor_fixture.h"
#include "page_files.h"
#include "queue_fixture.h"
#include "shell/base/registry_settings.h"
#include "shell/base/page_book.h"
#include "shell/output/page_marks.h"
#include "shell/output/testing/page_book_reader.h"
#include "platform/page_identity.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "shell/output/page_id.h"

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
            if (entry.is_regular_file() && !IsPageBookFile(entry.path().filename().c_str()))
                return false;
        return true;
    }
};

TEST_F(OutputIntakeTest, ThePageBufferItselfIsWatchedAndItsPagesReachActive)
{
    TestMonitor& m = Make();
    drop(dir / "PageBuff", "stored.fax");
    // The list file is saved after the page is in the queue, and Rotate's line of it dropped after.
    ASSERT_TRUE(eventually([&] {
        return m.Queue(QUEUE_ACTIVE).GetCount() == 1 &&
               ListIds(Folder("Active").string() + "/") == Ids(QUEUE_ACTIVE) && isEmptyFolder(Folder("Rotate"));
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

// A start holds the page a note names with its reason on it before it moves: a Held queue
// that refuses it is said once, as what happened, and the page waits unlisted in the Active
// folder; the start after the folder is mended holds it, and its reason, moved with it, shows
// at every later start.
TEST_F(OutputIntakeTest, AnUntoldPageHeldRefusesIsSaidOnceAndHeldWithItsReasonOnceHeldTakesIt)
{
    TestMonitor& m = Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    Page page;
    ASSERT_EQ(m.FindPage(a, page), 1);
    const std::string note = WriteUntoldRow(dir / "PageBuff", page.GetName(), "a.fax");
    ASSERT_FALSE(note.empty());
    const fs::path away = dir / "HeldAway";
    fs::rename(Folder("Held"), away);
    std::ofstream(Folder("Held")) << "in the way";
    Logs();

    m.HoldUntoldPages();

    // The intake may say meanwhile that the file in Held's way is no page: only the page's
    // own lines count.
    std::vector<std::string> lines = Logs();
    std::erase_if(lines, [&](const std::string& line) { return !line.starts_with(page.GetName() + ":"); });
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with(page.GetName() + ": the Held queue refused it (")) << lines[0];
    EXPECT_EQ(lines[0].find("put into the Held queue"), std::string::npos) << lines[0];
    EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
    const fs::path unlisted = Folder("Active") / fs::path(page.GetPath()).filename();
    EXPECT_TRUE(fs::exists(unlisted));
    EXPECT_NE(lines[0].find("unqueued as " + unlisted.string()), std::string::npos) << lines[0];
    EXPECT_TRUE(IsUntold(Folder(""), note));

    fs::remove(Folder("Held"));
    fs::rename(away, Folder("Held"));
    monitor.reset();
    Make(true, true);
    lines = Logs();
    ASSERT_EQ(Ids(QUEUE_HELD).size(), 1u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                                return line.starts_with(page.GetName() +
                                                        ": stored before the restart, but its client was not told; "
                                                        "put into the Held queue (");
                            }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(IsUntold(Folder(""), note));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        const uint32_t held = Ids(QUEUE_HELD).at(0);
        EXPECT_EQ(ReadPageMarks(PathOf(held).string(), held).untold, UntoldMark::kNotTold);
        ASSERT_EQ(monitor->FindPage(held, page), 1);
        EXPECT_EQ(page.GetMarks().untold, UntoldMark::kNotTold);
        monitor.reset();
        Make(true, true);
    }
}

// A page a note names that waits in Held already (moved there by the operator, or by a start
// killed before its note went) is said to be there in the words of what its client may have
// read, as a start that holds it says them, and carries that reason in its mark: Page Info
// and its row show it at every later start, which says nothing more of it.
TEST_F(OutputIntakeTest, AnUntoldPageFoundInHeldIsSaidAndMarkedAsItsClientMayHaveReadIt)
{
    const std::string notTold = ": stored before the restart, but its client was not told; it is in the Held queue (";
    const std::string mayNotHaveRead = ": stored before the restart; its client may not have read that it was, as the "
                                       "restart came while it was told; it is in the Held queue (";
    const struct {
        const char* what;
        const char* file;
        bool telling;         // its note says the line was being written to the client
        UntoldMark carried;   // the reason the page carries into the start
        UntoldMark reason;    // what the start says, and the page carries after it
    } rows[] = {
        {"moved into Held by the operator, its client never told", "a.fax", false, UntoldMark::kNone,
         UntoldMark::kNotTold},
        {"moved into Held by the operator, its client told as the shell ended", "b.fax", true, UntoldMark::kNone,
         UntoldMark::kMayNotHaveRead},
        {"held by a start killed before its note went, its client told as the shell ended", "c.fax", true,
         UntoldMark::kMayNotHaveRead, UntoldMark::kMayNotHaveRead},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TestMonitor& m = Make(true, true);
        const uint32_t id = Put(QUEUE_HELD, row.file, "JobH");
        Page page;
        ASSERT_EQ(m.FindPage(id, page), 1);
        if (row.carried != UntoldMark::kNone) {
            ASSERT_TRUE(WritePageMarks(PathOf(id).string(), {FilmMark::kNone, row.carried, id}));
        }
        const std::string note = WriteUntoldRow(Folder(""), page.GetName(), row.file);
        ASSERT_FALSE(note.empty());
        if (row.telling) {
            ASSERT_TRUE(MarkRowTelling(Folder(""), note));
        }
        monitor.reset();
        Logs();

        Make(true, true);
        const std::vector<std::string> said = Logs();
        const std::string line = page.GetName() + (row.reason == UntoldMark::kNotTold ? notTold : mayNotHaveRead) +
                                 page.GetFileName() + ")\r\n";
        EXPECT_EQ(std::ranges::count(said, line), 1) << ::testing::PrintToString(said);
        EXPECT_EQ(std::ranges::count_if(said, [&](const std::string& l) { return l.starts_with(page.GetName()); }), 1)
            << ::testing::PrintToString(said);
        EXPECT_FALSE(IsUntold(Folder(""), note));
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE(start);
            ASSERT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{id}));
            EXPECT_EQ(ReadPageMarks(PathOf(id).string(), id).untold, row.reason);
            ASSERT_EQ(monitor->FindPage(id, page), 1);
            EXPECT_EQ(page.GetMarks().untold, row.reason);
            EXPECT_EQ(PageMarksShortText(page.GetMarks()),
                      row.reason == UntoldMark::kNotTold ? "client not told" : "client may not know");
            monitor.reset();
            Make(true, true);
            const std::vector<std::string> later = Logs();
            EXPECT_EQ(std::ranges::count_if(later, [&](const std::string& l) { return l.starts_with(page.GetName()); }),
                      0)
                << ::testing::PrintToString(later);
        }
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
    }
}

// A page that may already be on film, its client not told it was stored, is held by the
// start: what may be on film is said of it where it waits, never that it is filmed again.
TEST_F(OutputIntakeTest, AnUntoldPageThatMayBeOnFilmIsSaidWhereTheStartHeldIt)
{
    TestMonitor& m = Make(true, true);
    const uint32_t id = Put(QUEUE_ACTIVE, "a.fax", "JobF");
    Page page;
    ASSERT_EQ(m.FindPage(id, page), 1);
    ASSERT_TRUE(WritePageMarks(PathOf(id).string(), {FilmMark::kFilmBegun, UntoldMark::kNone, id}));
    ASSERT_FALSE(WriteUntoldRow(Folder(""), page.GetName(), "a.fax").empty());
    monitor.reset();
    Logs();

    Make(true, true);
    std::vector<std::string> lines = Logs();
    std::erase_if(lines, [&](const std::string& line) { return !line.starts_with(page.GetName() + ":"); });
    ASSERT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{id}));
    ASSERT_EQ(monitor->FindPage(id, page), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         page.GetName() + ": stored before the restart, but its client was not told; put into the "
                                          "Held queue (" + page.GetFileName() + ")\r\n",
                         page.GetName() + ": may already be on film, perhaps whole: the shell ended once its film was "
                                          "started; it will be filmed again when released (Held)\r\n"}));
}

// A page whose client was not told it was stored is held at the next start whatever id and
// file it took after its note took its first: renumbered as it entered Active (its file
// named as a number a held page holds, or the id counter started again), given a new id by
// an intake tried again after Rotate refused its move, or moved into an Active folder on
// another file system by a start whose Held queue refused it.
TEST_F(OutputIntakeTest, AnUntoldPageIsHeldWhateverIdAndFileItTakes)
{
    enum class Road { kNumberNameTaken, kRotateRefusedOnce, kCounterLost, kHeldRefusedActiveElsewhere };
    const struct {
        const char* what;
        Road road;
        const char* file;   // as the page store named it
        const char* taken;  // a held page's file that holds the id the page comes with; none: ""
    } cases[] = {
        {"its file named as a number a held page holds", Road::kNumberNameTaken, "face.fax", "face.fax"},
        {"its file named as a padded number a held page holds", Road::kNumberNameTaken, "00000100.fax", "100.fax"},
        {"its move refused once by Rotate, then a new id", Road::kRotateRefusedOnce, "j000001p01sk.fax", ""},
        {"the id counter lost, its first id a held page's", Road::kCounterLost, "j000001p01sk.fax", "00000001.fax"},
        {"Held refusing, Active on another file system", Road::kHeldRefusedActiveElsewhere, "j000001p01sk.fax", ""},
    };
    const fs::path other = "/dev/shm";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
        fs::path elsewhere;
        if (c.road == Road::kHeldRefusedActiveElsewhere) {
            struct stat here {}, there {};
            if (::stat(dir.c_str(), &here) != 0 || ::stat(other.c_str(), &there) != 0 || here.st_dev == there.st_dev)
                VQ_PEER_MISSING("a second file system at " + other.string());
            elsewhere = other / ("vq-untold-" + std::to_string(::getpid()));
            fs::remove_all(elsewhere);
            fs::create_directories(elsewhere);
            fs::create_directories(Folder("Active").parent_path());
            fs::create_directory_symlink(elsewhere, Folder("Active"));
        }
        Make(true, true);
        std::vector<uint32_t> held;
        if (*c.taken)
            held.push_back(Put(QUEUE_HELD, c.taken, "Told"));
        if (c.road == Road::kCounterLost) {
            const std::string counter = ShellRegBaseKey() + "\\" + FILE_ID_SECTION;
            ASSERT_EQ(platform::reg_delete_tree(platform::HKEY_LOCAL_MACHINE, counter), platform::ERROR_SUCCESS);
        }
        // Held refusing, a start finds the page where the page store left it; Rotate refusing,
        // the intake does.
        if (c.road == Road::kHeldRefusedActiveElsewhere)
            monitor.reset();
        if (c.road == Road::kRotateRefusedOnce || c.road == Road::kHeldRefusedActiveElsewhere) {
            fs::rename(Folder(c.road == Road::kRotateRefusedOnce ? "Rotate" : "Held"), dir / "away");
            std::ofstream(Folder(c.road == Road::kRotateRefusedOnce ? "Rotate" : "Held")) << "in the way";
        }

        // Stored as the page store stores it: the note, then the file takes its name.
        harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.jobName = "Untold";
        harness::testing::write_file(dir / c.file,
                                     harness::testing::make_fax_file(make_marked_page(64, 40, 9), options));
        // Read with an id of its own, so that the counter is left as it is.
        const std::string name =
            Page(c.file, dir.string(), PAGE_STATUS_NEW, 0xffff, "", "", 0, -1, nullptr, "").GetName();
        const std::string note = WriteUntoldRow(Folder(""), name, c.file, NodeOf((dir / c.file).string()));
        ASSERT_FALSE(note.empty());
        fs::rename(dir / c.file, Folder(c.file));

        if (c.road == Road::kRotateRefusedOnce) {
            // The intake took the page's id, then could not move it.
            ASSERT_TRUE(eventually([&] {
                const std::vector<UntoldPage> notes = UntoldRows(Folder(""));
                return notes.size() == 1 && !notes[0].ids.empty();
            }));
            EXPECT_TRUE(fs::exists(Folder(c.file)));
            fs::remove(Folder("Rotate"));
            fs::rename(dir / "away", Folder("Rotate"));
            monitor->RescanMonitorFolders(0, 1);
        }
        if (c.road == Road::kHeldRefusedActiveElsewhere) {
            Logs();
            Make(true, true);
            std::vector<std::string> lines = Logs();
            EXPECT_EQ(std::ranges::count_if(lines, [&](const std::string& line) {
                          return line.starts_with(name + ": the Held queue refused it (");
                      }),
                      1)
                << ::testing::PrintToString(lines);
            EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
            monitor.reset();
            fs::remove(Folder("Held"));
            fs::rename(dir / "away", Folder("Held"));
        } else {
            // Taken into Active, perhaps under another id and file name.
            ASSERT_TRUE(eventually([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == 1; }));
            const std::vector<UntoldPage> notes = UntoldRows(Folder(""));
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_TRUE(notes[0].HasId(Ids(QUEUE_ACTIVE).at(0)));
        }

        monitor.reset();
        Logs();
        Make(true, true);
        const std::vector<std::string> lines = Logs();
        EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
        ASSERT_EQ(Ids(QUEUE_HELD).size(), held.size() + 1);
        Page page;
        ASSERT_EQ(monitor->FindPage(Ids(QUEUE_HELD).back(), page), 1);
        EXPECT_EQ(page.GetName(), name);
        EXPECT_EQ(page.GetMarks().untold, UntoldMark::kNotTold);
        EXPECT_EQ(std::ranges::count(lines, name + ": stored before the restart, but its client was not told; put "
                                                   "into the Held queue (" + page.GetFileName() + ")\r\n"),
                  1)
            << ::testing::PrintToString(lines);
        EXPECT_FALSE(IsUntold(Folder(""), note));
        monitor.reset();
        if (!elsewhere.empty())
            fs::remove_all(elsewhere);
    }
}

// A page is known by the identity its file carries: a hand copy of its file (its identity's
// row naming another file there, carrying it) is a page of its own, given an identity of its
// own and said, at a start and in the intake alike, so that neither the copy's hold nor its
// film is taken for its page's; a file whose identity a changed digit damaged, at the name its
// untold row names, is that row's page again, said, and held as its client was not told. A
// file of an unknown identity that no row names by its name is a plain new page.
TEST_F(OutputIntakeTest, AHandCopyTakesAnIdentityOfItsOwnAndADamagedOneIsKnownByItsName)
{
    const std::string identity = "00c0ffee00000abc";
    const std::string damaged = "00c0ffee00000abd";
    const std::string stranger = "0000000000000ccc";
    enum class Road {
        kCopyAtStart,
        kCopyFilmedFirst,
        kCopyOfTakenFilmedFirst,
        kDamagedAtStart,
        kDamagedDropped,
        kToldCopy,
    };
    const struct {
        const char* what;
        Road road;
    } cases[] = {
        {"an untold page's hand copy beside it in the watched folder, found by a start", Road::kCopyAtStart},
        {"a hand copy of an untold page given back with its film begun, dropped in the watched folder, filmed "
         "first",
         Road::kCopyFilmedFirst},
        {"a hand copy of an untold page the intake took, dropped in the watched folder, filmed first",
         Road::kCopyOfTakenFilmedFirst},
        {"a changed digit in an untold page's file, found by a start", Road::kDamagedAtStart},
        {"a changed digit in an untold page's file dropped in the watched folder, beside a file of an unknown "
         "identity no row names",
         Road::kDamagedDropped},
        {"a told page's hand copy dropped in the watched folder, both filmed", Road::kToldCopy},
    };
    // A page file as the page store leaves it, its identity in its header (a hand's edit, too).
    const auto carrying = [&](const fs::path& path, const std::string& id, int seed) {
        harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.jobName = "Untold";
        if (!fs::exists(path))
            harness::testing::write_file(path, harness::testing::make_fax_file(make_marked_page(64, 40, seed), options));
        const std::string field = platform::page_identity_field(id);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(platform::FAX_PAGE_IDENTITY_AT));
        file.write(field.data(), static_cast<std::streamsize>(field.size()));
        file.close();
        ASSERT_EQ(platform::read_page_identity(path.string()), id);
    };
    const auto copyInto = [&](const fs::path& from, const std::string& name) {
        fs::copy_file(from, dir / (name + ".part"));
        fs::rename(dir / (name + ".part"), Folder(name));
    };
    const auto idOfFile = [&](int queue, const std::string& stem) -> uint32_t {
        for (const uint32_t id : Ids(queue))
            if (PathOf(id).filename().string().starts_with(stem))
                return id;
        return 0;
    };
    const auto settled = [&](size_t active) {
        return eventually([&] {
            return monitor->Queue(QUEUE_ACTIVE).GetCount() == static_cast<int>(active) &&
                   ListIds(Folder("Active").string() + "/") == Ids(QUEUE_ACTIVE) && isEmptyFolder(Folder("Rotate"));
        });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
        Make(true, true);
        const bool atStart = c.road == Road::kCopyAtStart || c.road == Road::kDamagedAtStart;
        const bool copy = c.road != Road::kDamagedAtStart && c.road != Road::kDamagedDropped;
        std::string name;
        std::string note;
        fs::path original;
        // The file its row names the page by.
        fs::path stored;
        if (c.road == Road::kCopyFilmedFirst || c.road == Road::kToldCopy) {
            // Queued in Active with a row of its film begun, as a page given back by an abort:
            // the row names its file there.
            const uint32_t id = Put(QUEUE_ACTIVE, "u.fax", "Untold");
            original = PathOf(id);
            carrying(original, identity, 0);
            Page page;
            ASSERT_EQ(monitor->FindPage(id, page), 1);
            name = page.GetName();
            if (c.road == Road::kCopyFilmedFirst) {
                note = WriteUntoldRow(Folder(""), name, "u.fax", NodeOf(original.string()), identity);
                ASSERT_TRUE(AddUntoldRowId(Folder(""), note, id));
            }
            ASSERT_TRUE(WritePageMarks(original.string(), {FilmMark::kFilmBegun, UntoldMark::kNone, id}));
        } else {
            // Stored as the page store stores it: the row, then the file takes its name.
            if (atStart)
                monitor.reset();
            carrying(dir / "u.fax", identity, 1);
            name = Page("u.fax", dir.string(), PAGE_STATUS_NEW, 0xffff, "", "", 0, -1, nullptr, "").GetName();
            note = WriteUntoldRow(Folder(""), name, "u.fax", NodeOf((dir / "u.fax").string()), identity);
            ASSERT_FALSE(note.empty());
            if (!copy)
                carrying(dir / "u.fax", damaged, 1);
            if (c.road == Road::kDamagedDropped)
                carrying(dir / "v.fax", stranger, 2);
            original = Folder("u.fax");
            fs::rename(dir / "u.fax", original);
            if (c.road == Road::kDamagedDropped)
                fs::rename(dir / "v.fax", Folder("v.fax"));
            if (c.road == Road::kCopyOfTakenFilmedFirst) {
                // Its file is queued, its row still naming the file it was stored as.
                ASSERT_TRUE(settled(1));
                original = PathOf(Ids(QUEUE_ACTIVE).at(0));
                ASSERT_EQ(UntoldRows(Folder("")).at(0).ids, Ids(QUEUE_ACTIVE));
            }
        }
        stored = c.road == Road::kCopyOfTakenFilmedFirst ? Folder("u.fax") : original;
        if (copy)
            copyInto(original, "copy.fax");
        Logs();
        if (atStart)
            Make(true, true);
        const size_t copies = copy ? 1 : 0;
        const size_t queued = c.road == Road::kDamagedDropped ? 2 : atStart ? copies : 1 + copies;
        ASSERT_TRUE(settled(queued));
        std::vector<std::string> said = Logs();

        const uint32_t copyId = copy ? idOfFile(QUEUE_ACTIVE, "copy") : 0;
        if (copy) {
            ASSERT_NE(copyId, 0u);
            const std::string own = platform::read_page_identity(PathOf(copyId).string());
            EXPECT_FALSE(own.empty());
            EXPECT_NE(own, identity);
            EXPECT_EQ(std::ranges::count(said, Folder("copy.fax").string() + ": a copy of the page of " +
                                                   stored.string() + "; taken as a page of its own\r\n"),
                      1)
                << ::testing::PrintToString(said);
            if (!atStart) {
                EXPECT_EQ(platform::read_page_identity(original.string()), identity);
            }
        } else {
            EXPECT_EQ(std::ranges::count(said, original.string() + ": its page identity was damaged; known by its "
                                                                   "name in " + (dir / "PageBuff").string() + "\r\n"),
                      1)
                << ::testing::PrintToString(said);
        }
        if (c.road == Road::kToldCopy) {
            // Each page is filmed from its own file.
            for (const uint32_t id : {idOfFile(QUEUE_ACTIVE, "u"), copyId}) {
                ASSERT_EQ(monitor->StartImagingPage(id), 1) << id;
                ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1) << id;
            }
            ASSERT_EQ(Ids(QUEUE_COMPLETED).size(), 2u);
            std::set<std::string> identities;
            for (const uint32_t id : Ids(QUEUE_COMPLETED))
                identities.insert(platform::read_page_identity(PathOf(id).string()));
            EXPECT_EQ(identities.size(), 2u);
            EXPECT_TRUE(identities.contains(identity));
            continue;
        }
        if (c.road == Road::kCopyFilmedFirst || c.road == Road::kCopyOfTakenFilmedFirst) {
            ASSERT_EQ(monitor->StartImagingPage(copyId), 1);
            ASSERT_EQ(monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, ""), 1);
            const std::vector<UntoldPage> rows = UntoldRows(Folder(""));
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_FALSE(rows[0].filmed);
            EXPECT_FALSE(rows[0].copyFilmed);
        }
        if (c.road == Road::kDamagedDropped) {
            const uint32_t plain = idOfFile(QUEUE_ACTIVE, "v");
            ASSERT_NE(plain, 0u);
            EXPECT_EQ(platform::read_page_identity(PathOf(plain).string()), stranger);
            EXPECT_EQ(std::ranges::count_if(said, [](const std::string& l) { return l.find("v.fax") != l.npos; }), 0)
                << ::testing::PrintToString(said);
        }
        if (!atStart) {
            monitor.reset();
            Make(true, true);
            ASSERT_TRUE(settled(c.road == Road::kDamagedDropped ? 1 : 0));
            const std::vector<std::string> more = Logs();
            said.insert(said.end(), more.begin(), more.end());
        }

        // The untold page, and it alone, is held, its identity its row's.
        const std::vector<uint32_t> held = Ids(QUEUE_HELD);
        ASSERT_EQ(held.size(), 1u);
        Page page;
        ASSERT_EQ(monitor->FindPage(held[0], page), 1);
        EXPECT_EQ(page.GetName(), name);
        EXPECT_FALSE(page.GetFileName().starts_with("copy")) << page.GetFileName();
        EXPECT_EQ(platform::read_page_identity(page.GetPath()), identity);
        EXPECT_EQ(page.GetMarks().untold, UntoldMark::kNotTold);
        EXPECT_EQ(std::ranges::count(said, name + ": stored before the restart, but its client was not told; put "
                                                  "into the Held queue (" + page.GetFileName() + ")\r\n"),
                  1)
            << ::testing::PrintToString(said);
        EXPECT_EQ(std::ranges::count_if(said, [](const std::string& l) { return l.find("filmed before") != l.npos; }),
                  0)
            << ::testing::PrintToString(said);
        EXPECT_FALSE(IsUntold(Folder(""), note));
        if (c.road == Road::kCopyFilmedFirst || c.road == Road::kCopyOfTakenFilmedFirst) {
            EXPECT_EQ(Ids(QUEUE_COMPLETED), (std::vector<uint32_t>{copyId}));
        }
    }
}

// Rotate refusing for as long as it likes: a file offered again and again keeps the id it
// was first given, the untold page's note learns that one only, and nothing the intake
// writes wakes it again; a told page draws one id as well. Mended, both go under those ids.
TEST_F(OutputIntakeTest, AFileRotateRefusesKeepsItsFirstIdAtEveryOffer)
{
    TestMonitor& m = Make();
    // The offers are the test's own.
    m.StopFolderMonitors();
    fs::rename(Folder("Rotate"), dir / "away");
    std::ofstream(Folder("Rotate")) << "in the way";
    const uint32_t before = NextFileId();
    harness::testing::write_file(dir / "untold.fax", small_fax_page());
    const std::string name =
        Page("untold.fax", dir.string(), PAGE_STATUS_NEW, 0xffff, "", "", 0, -1, nullptr, "").GetName();
    ASSERT_FALSE(WriteUntoldRow(Folder(""), name, "untold.fax", NodeOf((dir / "untold.fax").string())).empty());
    fs::rename(dir / "untold.fax", Folder("untold.fax"));
    drop(Folder(""), "told.fax");

    for (int offer = 0; offer < 5; ++offer)
        for (const char* file : {"untold.fax", "told.fax"})
            EXPECT_EQ(m.AddFileToQueue(Folder(file).string(), QueueParameters{}, 0), 0);

    // One id a file.
    EXPECT_EQ(NextFileId() - before, 3u);
    std::vector<UntoldPage> notes = UntoldRows(Folder(""));
    ASSERT_EQ(notes.size(), 1u);
    ASSERT_EQ(notes[0].ids.size(), 1u);
    fs::remove(Folder("Rotate"));
    fs::rename(dir / "away", Folder("Rotate"));
    for (const char* file : {"untold.fax", "told.fax"})
        EXPECT_EQ(m.AddFileToQueue(Folder(file).string(), QueueParameters{}, 0), 1);
    ASSERT_TRUE(eventually([&] { return m.Queue(QUEUE_ACTIVE).GetCount() == 2; }));
    EXPECT_EQ(std::ranges::count(Ids(QUEUE_ACTIVE), notes[0].ids[0]), 1);
}

// The id counter lost, ids are handed out again: a start that finds files of two queues with
// one id lists both, the later one under a fresh id, rather than leaving its file unlisted;
// an unlisted page whose client was not told, behind a listed page of its id, is held by that
// start under its fresh id, the page buffer folder read from the settings as the shell reads
// it.
TEST_F(OutputIntakeTest, QueueFilesOfOneIdAreBothListedAtTheNextStart)
{
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "told" : "untold");
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
        Make(true, true);
        // Untold, the page waits behind a listed page of its id, to be renumbered as it is loaded.
        const int first = told ? QUEUE_COMPLETED : QUEUE_ACTIVE;
        const uint32_t filed = Put(first, "filed.fax");
        const fs::path filedPath = PathOf(filed);
        const std::string name = filedPath.filename().string();
        ASSERT_NE(name.find('~'), std::string::npos) << name;
        monitor.reset();
        // Waiting in Active, stored after the counter began again: the same id.
        const fs::path waiting = Folder("Active") / ("waiting.fax" + name.substr(name.find('~')));
        fs::copy_file(filedPath, waiting);
        if (!told) {
            const std::string page =
                Page(waiting.filename().string(), waiting.parent_path().string() + "/", PAGE_STATUS_NEW, filed, "", "",
                     0, -1, nullptr, "")
                    .GetName();
            const std::string note = WriteUntoldRow(Folder(""), page, waiting.filename().string(),
                                                     NodeOf(waiting.string()));
            ASSERT_TRUE(AddUntoldRowId(Folder(""), note, filed));
        }

        Make(true, true, true);
        const std::vector<uint32_t> waits = Ids(told ? QUEUE_ACTIVE : QUEUE_HELD), firsts = Ids(first);
        ASSERT_EQ(waits.size(), 1u);
        ASSERT_EQ(firsts.size(), 1u);
        EXPECT_NE(waits[0], firsts[0]);
        for (const char* folder : {told ? "Active" : "Held", told ? "Completed" : "Active"}) {
            SCOPED_TRACE(folder);
            EXPECT_EQ(ListIds(folder).size(), 1u);
        }
        EXPECT_TRUE(fs::exists(PathOf(waits[0])));
        EXPECT_TRUE(fs::exists(PathOf(firsts[0])));
    }
}
}  // namespace
}  // namespace vq::shell::test
