/*
 * Tests how files dropped into watched folders become pages in the queues: when a file counts as
 * finished, what happens when events are lost or a folder is replaced, and which files are left,
 * held or routed elsewhere. IntakeTest puts a CPageIntake on a stub host and a CFolderIntake on
 * top of it. After start() the monitor's thread feeds files to the intake, which hands pages to
 * the host, and the host files them straight into its Active list. The tests wait with
 * eventually() for a count and often let further scans pass to show that nothing is taken twice.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "queue_fixture.h"
#include "shell/base/registry_settings.h"
#include "shell/output/buffer_directory.h"
#include "shell/output/output_strings.h"
#include "shell/output/page_intake.h"
#include "shell/output/recipe_lookup.h"
#include "platform/tests/test_support.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

// Drives CFinishedFiles with made-up times, so the two seconds a quiet file needs to settle cost
// no waiting.
TEST(FinishedFilesTest, EventsAndSettledLooksDecide)
{
    using Clock = CFinishedFiles::Clock;
    const Clock::time_point t0{};
    // A step with an event is passed to OnEvent and its other fields are ignored; a step without
    // one asks IsFinished with the size and time given and compares the answer.
    struct Step {
        uint32_t event;     // 0: a look instead
        uint64_t size;
        int seconds;
        bool finished;      // what the look answers
    };
    // A file moved in or closed after writing is finished at the next look. Without such an event
    // its size must stay the same for two seconds: looks at 0, 1 and 2 s answer no, no, yes, and
    // growth at 2 s moves the yes to 4 s. A write event blocks that path, so the look at 5 s still
    // says no although the size has not changed. A delete wipes out an earlier close, and a new
    // file of that name starts afresh.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"moved in whole", {{IN_MOVED_TO, 0, 0, false}, {0, 10, 0, true}}},
        {"closed after its writes", {{IN_CREATE, 0, 0, false}, {IN_MODIFY, 0, 0, false}, {0, 5, 9, false},
                                     {IN_CLOSE_WRITE, 0, 0, false}, {0, 5, 0, true}}},
        {"a write after the close", {{IN_CLOSE_WRITE, 0, 0, false}, {IN_MODIFY, 0, 0, false}, {0, 5, 9, false}}},
        {"quiet file settles over two looks", {{0, 5, 0, false}, {0, 5, 1, false}, {0, 5, 2, true}}},
        {"a quiet file that grows starts again", {{0, 5, 0, false}, {0, 6, 2, false}, {0, 6, 3, false},
                                                  {0, 6, 4, true}}},
        {"a write makes a settled file unfinished", {{0, 5, 0, false}, {IN_MODIFY, 0, 0, false}, {0, 5, 5, false}}},
        {"gone and back", {{IN_CLOSE_WRITE, 0, 0, false}, {IN_DELETE, 0, 0, false}, {0, 5, 0, false}}},
    };
    for (const auto& c : cases) {
        CFinishedFiles files;
        bool last = false;
        for (const Step& step : c.steps) {
            if (step.event) {
                files.OnEvent("f", step.event);
            } else {
                last = files.IsFinished("f", step.size, 1, t0 + std::chrono::seconds(step.seconds));
                EXPECT_EQ(last, step.finished) << c.name << " at " << step.seconds << " s";
            }
        }
    }
    // Lost events: a file being written is judged by its looks again.
    CFinishedFiles files;
    // The write event alone would keep the file waiting for its close. ForgetEvents drops that,
    // the next look at t0 begins the settling, and the same size two seconds later finishes it.
    files.OnEvent("f", IN_MODIFY);
    EXPECT_FALSE(files.IsFinished("f", 5, 1, t0));
    files.ForgetEvents();
    EXPECT_FALSE(files.IsFinished("f", 5, 1, t0));
    EXPECT_TRUE(files.HasSettling());
    EXPECT_TRUE(files.IsFinished("f", 5, 1, t0 + 2s));
}

// The output monitor as the intake sees it: the rotate worker is immediate, filing each
// page into the Active queue.
class IntakeHost : public PageIntakeHost {
public:
    size_t GetPendingPageCount() override { return static_cast<size_t>(active.GetCount()); }
    // Doubles as a brake for the monitor's thread: while the gate is closed, the caller sleeps
    // here with waiting set, which tells the test that the thread is parked. The wait gives up the
    // lock, so SetGate can still open the gate.
    uint32_t GetMaxActivePages() override
    {
        std::unique_lock guard(lock);
        waiting = !gateOpen;
        gateChanged.wait(guard, [&] { return gateOpen; });
        waiting = false;
        return maxActive;
    }
    void SetGate(bool open)
    {
        {
            std::lock_guard guard(lock);
            gateOpen = open;
        }
        gateChanged.notify_all();
    }
    // Each list gets its own copy of the id, so nothing the first call does to its variable can
    // reach the second.
    bool IsFileQueued(uint32_t id, const std::string& fileName) override
    {
        uint32_t a = id;
        uint32_t h = id;
        return active.ContainsFile(a, fileName) || held.ContainsFile(h, fileName);
    }
    int32_t GetSetupCopies(const std::string&, const std::string&) override { return 1; }
    bool IsRipMode() override { return false; }
    int FileHeld(Page* page) override { return held.InsertPage(-1, page) >= 0 ? 1 : 0; }
    // The unique_ptr lets go of the page only when the list has accepted it; a refused page is
    // deleted on return. rotated counts refused pages too, so comparing it with the size of Active
    // shows whether a page was offered twice.
    void QueueForRotation(std::unique_ptr<Page> page) override
    {
        rotated++;
        if (active.InsertPage(-1, page.get()) >= 0)
            page.release();
    }
    void ReportError(const std::string& text) override
    {
        std::lock_guard guard(lock);
        errors.push_back(text);
    }
    void Log(const std::string& line) override
    {
        std::lock_guard guard(lock);
        log.push_back(line);
    }
    // The lookup function and its context are both set or both null; the function gets its
    // CRecipeLookup back through the context pointer.
    RecipePageLookup GetRecipeLookup() override { return lookup ? &CRecipeLookup::GetPages : nullptr; }
    void* GetRecipeLookupContext() override { return lookup; }

    CPageQueueList active;
    CPageQueueList held;
    CRecipeLookup* lookup = nullptr;  // none: no file is a recipe
    // The default is far above what the tests queue, so files are held back only where a test
    // lowers it. It is atomic because the monitor's thread reads it while a test may set it.
    std::atomic<uint32_t> maxActive{1000000};
    std::atomic<int> rotated{0};
    // Guards gateOpen, errors and log, which the monitor's thread and the test both use.
    std::mutex lock;
    std::vector<std::string> errors;
    std::vector<std::string> log;
    std::condition_variable gateChanged;
    bool gateOpen = true;  // closed, every feed waits: the monitor's thread stops reading events
    std::atomic<bool> waiting{false};
};

class IntakeTest : public QueueTest {
protected:
    void SetUp() override
    {
        QueueTest::SetUp();
        host.active.Init(0, 1, IDS_QUEUE_ACTIVE, PAGE_STATUS_ACTIVE, 123, true);
        host.held.Init(3, 2, IDS_QUEUE_HELD, PAGE_STATUS_HELD, 123, true);
        host.active.SetFolder(active.string() + "/", nullptr);
        host.held.SetFolder(held.string() + "/", nullptr);
        settings.miscFolder = mkdir("PageBuff/Misc").string() + "/";
        settings.rotateFolder = rotateFolder.string() + "/";
        settings.errorFolder = mkdir("PageBuff/Error").string() + "/";
        // The folder intake refers to this object and both refer to the host, so they are built in
        // this order and the folder intake has to go first.
        intake = std::make_unique<CPageIntake>(host, settings);
        // A quicker rescan than the shell's keeps the waits for "one more scan" short.
        folders = std::make_unique<CFolderIntake>(*intake, host, FolderMonitorTimes{1000ms, 30000ms});
        point.Directory = incoming.string() + "/";
    }
    void TearDown() override
    {
        // The monitors go first, since their thread uses the intake, the host, the lookup and the
        // queues. The host's pointer is cleared before the lookup it points to is destroyed. The
        // component folders are set through a free function and would otherwise carry over into
        // the next test.
        folders.reset();
        host.lookup = nullptr;
        lookup.reset();
        SetRecipeComponentFolders({});
        host.active.RemoveAll();
        host.held.RemoveAll();
        QueueTest::TearDown();
    }

    // Without points the fixture's own folder is watched. The default distribution names a file
    // that these tests do not write.
    void start(std::vector<CMonitorFolder> points = {}, const std::string& distribution = "no-distribution.csv")
    {
        if (points.empty())
            points = {point};
        folders->OpenMonitorFolders(points);
        folders->StartFolderMonitors(0, (dir / distribution).string());
    }

    // Recipes find their components as the output monitor's do: in Held, or, for a point
    // that asks for it, copied from the point "Parts" (not watched), where the
    // distribution's default sends every file.
    void startWithRecipes(int options)
    {
        parts = mkdir("Parts");
        CMonitorFolder components;
        components.Directory = parts.string() + "/";
        components.Enabled = 0;
        point.Options = static_cast<uint32_t>(options);
        std::ofstream(dir / "recipes.csv") << "Default,,,," << components.Directory << "\n";
        // The lookup has to be in place before start(), because the monitor's thread may ask the
        // host for it with the first file it finds.
        lookup = std::make_unique<CRecipeLookup>(RecipeLookupServices{&host.held, &folders->GetMultiPSet(), {}, {}, {}});
        host.lookup = lookup.get();
        SetRecipeComponentFolders({point.Directory, components.Directory});
        start({point, components}, "recipes.csv");
    }

    // A "Pair" recipe of the two files, written elsewhere and renamed into `folder`.
    void dropRecipe(const fs::path& folder, const std::string& first, const std::string& second)
    {
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the rename moves a complete file and the monitor sees it arrive in one step.
        std::ofstream(dir / "job.part") << "<?xml version=\"1.0\"?>\n<Image>"
                                        << "<Property name=\"Operation\" value=\"Pair\"/>"
                                        << "<Property name=\"Name\" value=\"Job 7\"/>"
                                        << "<Page><Property name=\"Filename\" value=\"" << first << "\"/></Page>"
                                        << "<Page><Property name=\"Filename\" value=\"" << second << "\"/></Page>"
                                        << "</Image>\n";
        fs::rename(dir / "job.part", folder / "job.xml");
    }

    std::set<std::string> namesIn(const fs::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    // Waits until the monitor has scanned `count` more times.
    void scans(int count)
    {
        // A scan that is already running may count as the first, so it takes scans(2) to be sure
        // that one whole scan began after the call. The ASSERT leaves only this helper, not the
        // test that called it.
        CFolderMonitor* monitor = folders->GetMonitors().at(0);
        const uint64_t target = monitor->GetScanCount() + static_cast<uint64_t>(count);
        ASSERT_TRUE(eventually([&] { return monitor->GetScanCount() >= target; }));
    }

    // Declared before the intake, which TearDown does not reset, so that the host outlives it when
    // the members are destroyed in reverse order.
    IntakeHost host;
    IntakeSettings settings;
    std::unique_ptr<CPageIntake> intake;
    std::unique_ptr<CFolderIntake> folders;
    std::unique_ptr<CRecipeLookup> lookup;
    CMonitorFolder point;
    // Empty until startWithRecipes makes the folder.
    fs::path parts;
};

TEST_F(IntakeTest, SlowWritesAreTakenOnlyWhenFinished)
{
    const std::vector<uint8_t>& bytes = small_fax_page();
    // early.fax stays one piece ahead of late.fax. The division rounds down and the loop takes up
    // the rest: for 103 bytes a piece is 25, early.fax gets 25 + 75 + 3, late.fax gets 75 + 3 in
    // the loop and its last 25 at the end.
    const size_t piece = bytes.size() / 4;
    // One writer is at work before the monitor starts.
    const int early = ::open((incoming / "early.fax").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(early, 0);
    ASSERT_EQ(::write(early, bytes.data(), piece), static_cast<ssize_t>(piece));
    start();
    const int late = ::open((incoming / "late.fax").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(late, 0);
    for (size_t at = piece; at < bytes.size(); at += piece) {
        const size_t length = std::min(piece, bytes.size() - at);
        ASSERT_EQ(::write(early, bytes.data() + at, length), static_cast<ssize_t>(length));
        ASSERT_EQ(::write(late, bytes.data() + at - piece, length), static_cast<ssize_t>(length));
        // A whole scan after the one that saw the write: neither file is taken meanwhile.
        scans(2);
        EXPECT_EQ(host.active.GetCount(), 0);
    }
    ::close(early);
    // Closing early.fax is what releases it, while late.fax, still open and a piece short, has to
    // stay in the folder.
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 1; }));
    EXPECT_TRUE(fs::exists(incoming / "late.fax"));
    ASSERT_EQ(::write(late, bytes.data() + bytes.size() - piece, piece), static_cast<ssize_t>(piece));
    ::close(late);
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 2; }));
    EXPECT_TRUE(fs::is_empty(incoming));
    EXPECT_EQ(intake->GetPendingCount(), 0u);
}

TEST_F(IntakeTest, BurstRenameAndFilesFromBeforeTheStartEndInActiveOnce)
{
    for (int i = 0; i < 5; ++i)
        pageFile(incoming, "before" + std::to_string(i) + ".fax");
    start();
    const fs::path outside = mkdir("Outside");
    pageFile(outside, "renamed.fax");
    constexpr int kBurst = 1000;
    for (int i = 0; i < kBurst; ++i) {
        // Half written under an excluded name and renamed, half written in place.
        const std::string name = "burst" + std::to_string(i) + ".fax";
        // The two ways of arriving end in different events: a rename reports a file moved in, a
        // write in place reports its close.
        if (i % 2) {
            pageFile(incoming, name + ".tmp");
            fs::rename(incoming / (name + ".tmp"), incoming / name);
        } else {
            pageFile(incoming, name);
        }
    }
    fs::rename(outside / "renamed.fax", incoming / "renamed.fax");
    // The wait ends at 1000 + 5 + 1 pages or more, so a page too many does not end in a timeout;
    // the exact count is checked after two more scans, when a file taken twice would have shown.
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() >= kBurst + 6; }, 60s))
        << host.active.GetCount();
    scans(2);
    EXPECT_EQ(host.active.GetCount(), kBurst + 6);
    EXPECT_EQ(host.rotated.load(), kBurst + 6);
    std::set<uint32_t> ids;
    // The list stays locked while its pages are read, because GetItem returns pointers to pages
    // that the list owns.
    host.active.Lock();
    for (int i = 0; i < host.active.GetCount(); ++i)
        ids.insert(host.active.GetItem(i)->GetId());
    host.active.Unlock();
    EXPECT_EQ(ids.size(), static_cast<size_t>(kBurst + 6));
    EXPECT_TRUE(fs::is_empty(incoming));
    EXPECT_TRUE(fs::is_empty(rotateFolder));
}

TEST_F(IntakeTest, LostEventsEndInAFullScan)
{
    start();
    pageFile(incoming, "first.fax");
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 1; }));
    // With the gate closed the monitor's thread stops reading events, so they pile up in the
    // system's queue until it overflows.
    host.SetGate(false);
    pageFile(incoming, "wake.fax");  // the monitor's thread takes it up and waits in the feed
    // The flood must not begin before the thread is parked, or it could read the events as they
    // come and none would be lost.
    ASSERT_TRUE(eventually([&] { return host.waiting.load(); }));
    for (int i = 0; i < 5; ++i)
        pageFile(incoming, "during" + std::to_string(i) + ".fax");
    // Writes to two files in turn are never merged: more events than the system keeps.
    std::ofstream a(incoming / "a.tmp");
    std::ofstream b(incoming / "b.tmp");
    // Each flush makes a write of its own, so this gives 18000 events against the 16384 that Linux
    // keeps by default. Both names end in .tmp and so never become pages.
    for (int i = 0; i < 9000; ++i) {
        a << 'x' << std::flush;
        b << 'x' << std::flush;
    }
    a.close();
    b.close();
    host.SetGate(true);
    // The seven are first.fax, wake.fax and the five written while the gate was closed.
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 7; }));
    EXPECT_GE(folders->GetMonitors().at(0)->GetLostEventCount(), 1u);
    scans(1);
    EXPECT_EQ(host.active.GetCount(), 7);
}

TEST_F(IntakeTest, AFolderMadeAgainIsWatchedAgain)
{
    start();
    pageFile(incoming, "first.fax");
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 1; }));
    // A watch belongs to the directory itself and not to its path, so it ends here and the new
    // folder needs another. second.fax may be written before that watch exists and then has to be
    // found by a scan.
    fs::remove_all(incoming);
    fs::create_directories(incoming);
    pageFile(incoming, "second.fax");
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 2; }));
    EXPECT_EQ(folders->GetMonitors().at(0)->GetExitCode(), 0);
}

// A file whose name leaves no room for the id suffix within the file system's 255 bytes is
// taken under a shorter name that keeps its extension; the page keeps its header's name.
TEST_F(IntakeTest, ANameTooLongForTheIdSuffixIsShortened)
{
    // The suffix "~%08x" takes nine characters: 246 + 9 = 255 just fits, 247 is the first length
    // that does not, and 255 is the longest name allowed.
    const size_t lengths[] = {246, 247, 255};
    std::map<char, size_t> lengthOf;
    start();
    char letter = 'a';
    for (size_t length : lengths) {
        // Each name repeats one letter, so the first character of the queued file tells how long
        // its name was when it was dropped.
        lengthOf[letter] = length;
        pageFile(incoming, std::string(length - 4, letter++).append(".fax"));
    }
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 3; }));
    EXPECT_TRUE(fs::is_empty(incoming));
    EXPECT_EQ(host.log, std::vector<std::string>{});
    host.active.Lock();
    for (int i = 0; i < host.active.GetCount(); ++i) {
        const Page* page = host.active.GetItem(i);
        const std::string file = fs::path(page->GetPath()).filename().string();
        const size_t length = lengthOf[file[0]];
        SCOPED_TRACE(length);
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".fax~%08x", page->GetId());
        EXPECT_TRUE(file.ends_with(suffix)) << file;
        // Only letters may have been cut. Of the 247 characters 243 are letters; the ending
        // ".fax~" with eight digits takes 13 of the 255, which leaves 242 letters.
        EXPECT_EQ(file.find_first_not_of(file[0]), file.size() - std::strlen(suffix)) << file;
        EXPECT_EQ(file.size(), std::min<size_t>(length + 9, 255)) << file;
        EXPECT_TRUE(fs::exists(page->GetPath())) << file;
        EXPECT_EQ(page->GetName(), "Queue job");
    }
    host.active.Unlock();
}

TEST_F(IntakeTest, MaxActivePagesHoldsAFileBackUntilAPageLeaves)
{
    host.maxActive = 2;
    start();
    pageFile(incoming, "one.fax");
    pageFile(incoming, "two.fax");
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 2; }));
    pageFile(incoming, "three.fax");
    scans(2);
    EXPECT_EQ(host.active.GetCount(), 2);
    EXPECT_EQ(intake->GetPendingCount(), 1u);
    // RemoveAt hands the page over to the caller, who has to delete it.
    delete host.active.RemoveAt(0);
    // The counts below are checked without waiting, so the rescan must have taken the file by the
    // time it returns.
    folders->RescanMonitorFolders(0, 1);
    EXPECT_EQ(host.active.GetCount(), 2);
    EXPECT_EQ(intake->GetPendingCount(), 0u);
}

TEST_F(IntakeTest, OtherSitesFaxPagesFollowBackupForHosts)
{
    // The page is meant for "Elsewhere" and this site is "Here". It is held when the backup list
    // is empty or names "Elsewhere"; with only "Third" in the list the file stays in its folder
    // and is no longer pending.
    const struct {
        std::vector<std::string> backup;
        bool held;
    } cases[] = {
        {{}, true},
        {{"Elsewhere"}, true},
        {{"Third"}, false},
    };
    for (const auto& c : cases) {
        IntakeSettings s = settings;
        s.siteName = "Here";
        s.backupHosts = c.backup;
        intake->SetSettings(s);
        harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.destinations = {"Elsewhere"};
        const fs::path file = incoming / "other.fax";
        harness::testing::write_file(file, harness::testing::make_fax_file(make_marked_page(64, 40, 3), options));
        const int heldBefore = host.held.GetCount();
        // No monitor runs in this test, so each call is one look at the folder, and the first only
        // starts the settling.
        intake->CollectMonitorFolder(point);  // a file from before any watch: settles first
        EXPECT_EQ(host.held.GetCount(), heldBefore);
        EXPECT_EQ(intake->GetPendingCount(), 1u);
        // Looked at again as the monitor's rescans do, until the intake has decided on it.
        ASSERT_TRUE(eventually([&] {
            intake->CollectMonitorFolder(point);
            return intake->GetPendingCount() == 0;
        }));
        EXPECT_EQ(host.held.GetCount(), heldBefore + (c.held ? 1 : 0));
        EXPECT_EQ(fs::exists(file), !c.held);
        EXPECT_EQ(host.active.GetCount(), 0);
        // The next case uses the same file name, so a file left behind is removed and the folder
        // collected once more to let the intake drop what it knew of it.
        fs::remove(file);
        intake->CollectMonitorFolder(point);
    }
    EXPECT_EQ(intake->GetPendingCount(), 0u);
}

TEST_F(IntakeTest, AddFileToQueueTakesTheOperatorsChoices)
{
    // The first case takes the job name from the file name, the second from the page's header; the
    // options must come back as the page's flags.
    const struct {
        int useQueueDevice;
        int fileNameAsJob;
        long options;
        const char* device;
        const char* name;
        int copies;
    } cases[] = {
        {1, 1, 0, "Laser", "op0.fax", 1},
        {0, 0, MONITOR_OPTION_KEEP_COPIES, "Laser", "Queue job", 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string file = "op" + std::to_string(n++) + ".fax";
        const fs::path path = pageFile(mkdir("Chosen"), file);
        CMonitorFolder chosen;
        chosen.Directory = (dir / "Chosen/").string();
        chosen.Device = "Laser";
        chosen.Setup = "A4";
        chosen.UseQueueDevice = c.useQueueDevice;
        chosen.FilenameIsJobName = c.fileNameAsJob;
        chosen.Options = c.options;
        ASSERT_EQ(intake->AddFileToQueue(path.string(), chosen, 0), 1) << file;
        EXPECT_FALSE(fs::exists(path));
        host.active.Lock();
        // The page just added is the last in the list, and no wait is needed because
        // AddFileToQueue files it before it returns.
        const Page* page = host.active.GetItem(host.active.GetCount() - 1);
        EXPECT_EQ(page->GetDevice(), c.device) << file;
        EXPECT_EQ(page->GetName(), c.name) << file;
        EXPECT_EQ(page->GetImage().GetNoCopies(), c.copies) << file;
        EXPECT_EQ(page->GetFlags(), static_cast<int>(c.options)) << file;
        host.active.Unlock();
    }
    // A file that is no page, and one a queue holds already, give no page.
    std::ofstream(dir / "text.txt") << "no page";
    EXPECT_EQ(intake->AddFileToQueue((dir / "text.txt").string(), point, 0), 0);
    uint32_t error = 0;
    const std::string queuedName = host.active.GetFileNameAt(0);
    EXPECT_EQ(intake->CreatePage(queuedName, active.string() + "/", false, PageRecord{}, &error), nullptr);
}

TEST_F(IntakeTest, SiteSettingsComeFromTheRegistry)
{
    IntakeSettings read;
    // The old value shows that a setting absent from the registry clears the field and does not
    // leave it as it was.
    read.siteName = "stale";
    ReadSiteSettings(read);
    EXPECT_EQ(read.siteName, "");
    EXPECT_TRUE(read.backupHosts.empty());
    ASSERT_EQ(ShellRegSetString(nullptr, "Site Name", "Here"), 1);
    ASSERT_EQ(ShellRegSetStringList(nullptr, "Backup for Hosts", {"North", "South"}), 1);
    ReadSiteSettings(read);
    EXPECT_EQ(read.siteName, "Here");
    EXPECT_EQ(read.backupHosts, (std::vector<std::string>{"North", "South"}));
}

TEST_F(IntakeTest, ExcludedNamesAndEmptyFilesAreNeverTaken)
{
    // The mixed spellings show that upper and lower case make no difference to the excluded
    // endings.
    for (const char* name : {"page.TMP", "page.tmp", "band.Map"})
        pageFile(incoming, name);
    std::ofstream(incoming / "empty.fax").close();
    start();
    // A good page proves that the monitor is at work, so the files still in the folder were passed
    // over and not merely unseen.
    pageFile(incoming, "good.fax");
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 1; }));
    scans(1);
    EXPECT_EQ(host.active.GetCount(), 1);
    EXPECT_TRUE(fs::exists(incoming / "page.TMP"));
    EXPECT_TRUE(fs::exists(incoming / "empty.fax"));
}

TEST_F(IntakeTest, AFileThatIsNoPageStaysWhereItIsAndTheLogSaysSoOnce)
{
    std::ofstream(incoming / "notes.txt", std::ios::binary) << "no page, only words\n";
    start();
    pageFile(incoming, "good.fax");
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 1; }));
    const std::string line = "notes.txt: not a page file, left in " + incoming.string() + "/\r\n";
    const auto logged = [&] {
        std::lock_guard guard(host.lock);
        return std::count(host.log.begin(), host.log.end(), line);
    };
    ASSERT_TRUE(eventually([&] { return logged() == 1; }));
    // Later scans meet the same file again; it stays pending, but a second log line would mean a
    // new one at every scan.
    scans(2);
    EXPECT_EQ(logged(), 1);
    EXPECT_TRUE(fs::exists(incoming / "notes.txt"));
    EXPECT_EQ(intake->GetPendingCount(), 1u);
    std::lock_guard guard(host.lock);
    EXPECT_EQ(host.log.size(), 1u) << ::testing::PrintToString(host.log);
}

// The recipe is written anew into Rotate with copies of its components; the file dropped
// leaves the watched folder with that, and no later scan takes anything again.
TEST_F(IntakeTest, ARecipeCopyingItsComponentsIsTakenOnceAndLeavesItsFolder)
{
    startWithRecipes(PAGE_FLAG_TO_ROTATION_FOLDER);
    pageFile(parts, "one.fax");
    pageFile(parts, "two.fax");
    dropRecipe(incoming, (parts / "one.fax").string(), (parts / "two.fax").string());
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 1; }));
    // ClonePageAt gives the test a page of its own, which can be read without locking the list.
    std::unique_ptr<Page> recipe(host.active.ClonePageAt(0));
    EXPECT_EQ(recipe->GetFileType(), PAGE_TYPE_RECIPE);
    EXPECT_EQ(recipe->SubPageCount(), 2);
    EXPECT_TRUE(fs::is_empty(incoming));
    const std::set<std::string> rotated = namesIn(rotateFolder);
    EXPECT_EQ(rotated.size(), 2u) << ::testing::PrintToString(rotated);  // the copies
    scans(2);
    EXPECT_EQ(host.active.GetCount(), 1);
    EXPECT_EQ(host.rotated.load(), 1);
    EXPECT_EQ(namesIn(rotateFolder), rotated);
    // The components were copied and not moved, so the second recipe below can name the same two
    // files.
    EXPECT_EQ(namesIn(parts), (std::set<std::string>{"one.fax", "two.fax"}));
    EXPECT_EQ(intake->GetPendingCount(), 0u);

    // One the operator queues from a folder of his own leaves it the same way.
    const fs::path own = mkdir("Own");
    dropRecipe(own, (parts / "one.fax").string(), (parts / "two.fax").string());
    EXPECT_EQ(intake->AddFileToQueue((own / "job.xml").string(), point, 0), 1);
    EXPECT_EQ(host.active.GetCount(), 2);
    EXPECT_TRUE(fs::is_empty(own));
    // Each component was taken from its folder once for each recipe.
    const std::vector<std::string> once = {"Multi-PSet: one.fax added to Default\r\n",
                                           "Multi-PSet: two.fax added to Default\r\n"};
    // The log is compared line by line and in order, so one extra or missing line for either
    // recipe fails the test.
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    std::lock_guard guard(host.lock);
    EXPECT_EQ(host.log, twice);
}

// A recipe whose components are not there yet waits in its folder; the log says once which
// component was missed and where it was looked for.
struct MissedComponent {
    const char* name;
    int options;
    bool inParts;  // looked for in the folder "Parts", else in Held
};

class RecipeWaitingTest : public IntakeTest, public ::testing::WithParamInterface<MissedComponent> {};

TEST_P(RecipeWaitingTest, NamesTheMissingComponentOnce)
{
    startWithRecipes(GetParam().options);
    pageFile(parts, "one.fax");
    // In Held nothing is found, the first component already; in Parts the second is missing.
    dropRecipe(incoming, (parts / "one.fax").string(), (parts / "two.fax").string());
    const std::string missed = GetParam().inParts ? "two.fax not found in " + parts.string() + "/" : "one.fax not found in Held";
    const std::string line = "job.xml: " + missed + ", left in " + incoming.string() + "/\r\n";
    const auto logged = [&] {
        std::lock_guard guard(host.lock);
        return std::count(host.log.begin(), host.log.end(), line);
    };
    ASSERT_TRUE(eventually([&] { return logged() == 1; })) << ::testing::PrintToString(host.log);
    scans(2);
    EXPECT_EQ(logged(), 1);
    EXPECT_EQ(host.active.GetCount(), 0);
    EXPECT_TRUE(fs::exists(incoming / "job.xml"));
    // one.fax is there in both cases, yet no copy of it may be left in Rotate while its partner is
    // missing.
    EXPECT_TRUE(fs::is_empty(rotateFolder));
    // The recipe's only line: a component found while another is missing is not said to be
    // added at each try.
    std::lock_guard guard(host.lock);
    EXPECT_EQ(std::count_if(host.log.begin(), host.log.end(),
                            [](const std::string& l) { return l.starts_with("job.xml: "); }),
              1)
        << ::testing::PrintToString(host.log);
    EXPECT_EQ(host.log.size(), 1u) << ::testing::PrintToString(host.log);
}

// The option decides where components are looked for: 0 means Held, the flag means the input
// folders.
INSTANTIATE_TEST_SUITE_P(Lookups, RecipeWaitingTest,
                         ::testing::Values(MissedComponent{"Held", 0, false},
                                           MissedComponent{"InputFolders", PAGE_FLAG_TO_ROTATION_FOLDER, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntakeTest, AnIncompleteFaxStaysPendingUntilItIsWhole)
{
    std::vector<uint8_t> file = small_fax_page();
    // The header now promises 100 bytes more than the file holds, so the file looks cut short
    // although its writer has closed it.
    set_fax_size(file, static_cast<uint32_t>(file.size() + 100));
    start();
    harness::testing::write_file(incoming / "short.fax", file);
    scans(1);
    ASSERT_TRUE(eventually([&] { return intake->GetPendingCount() == 1u; }));
    EXPECT_EQ(host.active.GetCount(), 0);
    // Writing the whole page under the same name is enough to have the file looked at again and
    // taken.
    harness::testing::write_file(incoming / "short.fax", small_fax_page());
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 1; }));
    // A page still arriving is no file of another kind.
    std::lock_guard guard(host.lock);
    EXPECT_TRUE(host.log.empty()) << ::testing::PrintToString(host.log);
}

TEST_F(IntakeTest, MultiPSetFolderRoutesBySoftwareTag)
{
    CMonitorFolder multi;
    multi.Directory = mkdir("Multi").string() + "/";
    multi.Device = kMultiPSetDevice;
    point.Device = "Laser";
    const std::string press = mkdir("Press").string() + "/";
    // The Laser row carries the software tag that laser.tif is given below, and its folder is the
    // one watched by point.
    std::ofstream(dir / "dist.csv") << "Laser,,305,Laser RIP," << point.Directory << "\nPress,,,," << press << "\n";
    // The Press folder is not among the points opened, hence the warning and the different
    // treatment: laser.tif is queued directly, while press.tif is only moved into its folder.
    folders->OpenMonitorFolders({multi, point});
    folders->StartFolderMonitors(0, (dir / "dist.csv").string());
    auto tiff = [&](const std::string& name, const std::string& software) {
        harness::testing::TiffImage image = harness::testing::tiff_image_from_page(make_marked_page(32, 16, 1), 0);
        image.software = software;
        const std::string temp = (dir / (name + ".part")).string();
        ASSERT_TRUE(harness::testing::write_tiff_file(temp, image, false));
        // The file is written outside the watched folder and renamed into it, so the monitor never
        // meets a half-written TIFF.
        fs::rename(temp, multi.Directory + name);
    };
    tiff("laser.tif", "Laser RIP");
    tiff("press.tif", "Press RIP");
    ASSERT_TRUE(eventually([&] { return host.active.GetCount() == 1 && fs::exists(press + "press.tif"); }));
    host.active.Lock();
    EXPECT_EQ(host.active.GetItem(0)->GetDevice(), "Laser");
    host.active.Unlock();
    std::lock_guard guard(host.lock);
    // The two files may be handled in either order, so the lines are compared as a set; the size
    // check after it catches a repeated line, which a set would hide.
    const std::set<std::string> expected = {
        "Warning! Multi-PSet Press at " + press + ": Folder is not monitored\r\n",
        "Multi-PSet: laser.tif added to Laser\r\n",
        "Multi-PSet: press.tif moved to Press as " + press + "press.tif\r\n",
    };
    EXPECT_EQ(std::set<std::string>(host.log.begin(), host.log.end()), expected);
    EXPECT_EQ(host.log.size(), expected.size());
}

}  // namespace
}  // namespace vq::shell::test
