// The output monitor without a window: its settings from "Shell.cfg" or the registry,
// the output state and counts it shows, free space and delete mode 1, the media lengths,
// the local and connected layouts, and the connection switch that purges Active.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "monitor_fixture.h"
#include "queue_fixture.h"
#include "shell/base/config_file.h"
#include "shell/base/registry_settings.h"

namespace vq::shell::test {
namespace {

// Each test builds a TestMonitor through the fixture's Make, sets up settings, free space or
// queued pages, calls one of the monitor's updating methods, and reads the outcome from its
// Control and Tabs records, its queues or the saved files. Settings have to be in place before the
// monitor is built or LoadSettings runs. The fixture keeps the monitor beyond the body of a test,
// so tests that hand it local objects detach them or destroy the monitor before those objects go
// out of scope.
constexpr const char* kHeader = "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n";

// Replaces any earlier "Shell.cfg" in the working directory. Binary mode keeps the header's CR LF
// pairs as written, and the temporary stream closes at the end of the statement, so the file is
// complete before a monitor reads it.
void WriteConfig(const std::string& body)
{
    std::ofstream("Shell.cfg", std::ios::binary) << kHeader << body;
}

// The first three members set the scene, the others are what the monitor must then hold. The cases
// fill it by position, so a member put in the middle shifts every row.
struct SettingsCase {
    const char* name;
    std::optional<std::string> config;  // none: no "Shell.cfg"
    bool registry;                      // registry values set
    int disable, mode;
    uint64_t reserve;
    int held, active;
    std::vector<std::string> excludes;
};

class MonitorSettings : public MonitorTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(MonitorSettings, AreReadFromTheFileElseTheRegistry)
{
    const SettingsCase& c = GetParam();
    if (c.config)
        WriteConfig(*c.config);
    if (c.registry) {
        ShellRegSetDWord("", "Disable", 1);
        ShellRegSetDWord("", "Delete Mode", 2);
        // 4000000000 is above 2147483647, so a reserve passed through a signed 32-bit value on its
        // way to the 64-bit member would fail the comparison below.
        ShellRegSetDWord("", "Reserved Disk Space", 4000000000u);
        ShellRegSetDWord("", "Max Held Pages", 3);
        ShellRegSetDWord("", "Max ActivePages", 12);
        ShellRegSetStringList("", "Exclude Files", {".part"});
    }
    // Built after the file and the registry are written: the members are checked straight away,
    // with no further load.
    TestMonitor& m = Make(false);
    EXPECT_EQ(m.m_bDisableOutput, c.disable);
    EXPECT_EQ(m.m_nDeleteMode, c.mode);
    EXPECT_EQ(m.m_nReservedDiskSpace, c.reserve);
    EXPECT_EQ(m.m_nMaxHeldPages, c.held);
    EXPECT_EQ(m.m_nMaxActivePages, c.active);
    EXPECT_EQ(m.m_excludeFiles, c.excludes);
    // The job history holds one entry more than the Active limit: 12 gives 13, the default 1000
    // gives 1001.
    EXPECT_EQ(m.GetJobHistory().GetMaxEntries(), c.active + 1);
}

// Expected with no file and no registry values, and also when the file's Shell section has no
// /ExcludeFiles. A file without that section gives an empty list instead.
const std::vector<std::string> kDefaultExcludes = {".tmp", ".map"};

// A file that exists replaces the registry as a whole, even when it lacks the Shell section: that
// case has Disable 1 in the registry and still expects 0. The default reserve of 52428800 is 50 *
// 1048576 bytes. /OutputEnabled has the opposite sense of Disable, so false gives 1, and a purge
// policy of 7 falls back to mode 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorSettings,
    ::testing::Values(
        SettingsCase{"Defaults", std::nullopt, false, 0, 0, 52428800, 0, 1000, kDefaultExcludes},
        SettingsCase{"Registry", std::nullopt, true, 1, 2, 4000000000u, 3, 12, {".part"}},
        SettingsCase{"FileWithoutShellSection", std::string("/CPSI << /IOTimeout 5 >> "), true, 0, 0, 52428800, 0,
                     1000, {}},
        SettingsCase{"FileOverRegistry",
                     std::string("/Shell << /OutputEnabled false /BufferPurgePolicy 1 /BufferReserveDisk 1000 "
                                 "/BufferMaxHeldFiles 4 /BufferMaxActiveFiles 9 /ExcludeFiles [ (.x) (.y) ] >> "),
                     true, 1, 1, 1000, 4, 9, {".x", ".y"}},
        SettingsCase{"FileWithoutExclusionsAndABadMode", std::string("/Shell << /BufferPurgePolicy 7 >> "), false, 0,
                     0, 52428800, 0, 1000, kDefaultExcludes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, DeleteModeIsTakenOnlyOnceItIsWritten)
{
    WriteConfig("/Shell << /OutputEnabled true >> ");
    TestMonitor& m = Make();
    // Modes outside the known ones give 0 and change nothing. A result of 1 means that the mode
    // was acceptable, not that it was stored: the failed write further down gives 1 as well.
    EXPECT_EQ(m.SetDeleteMode(3), 0);
    EXPECT_EQ(m.SetDeleteMode(-1), 0);
    EXPECT_EQ(m.m_nDeleteMode, DELETE_MODE_NEVER);

    EXPECT_EQ(m.SetDeleteMode(DELETE_MODE_ALWAYS), 1);
    EXPECT_EQ(m.m_nDeleteMode, DELETE_MODE_ALWAYS);
    EXPECT_EQ(m.Control(IDC_DELETE_MODE).value, DELETE_MODE_ALWAYS);
    // Reads the file afresh rather than asking the monitor, so this proves the write. The -1
    // cannot be mistaken for a stored mode.
    CConfigFile file;
    ASSERT_TRUE(file.Load("Shell.cfg"));
    int32_t stored = -1;
    EXPECT_EQ(file.GetInt("BufferPurgePolicy", stored, file.FindPath("Shell")), 1);
    EXPECT_EQ(stored, DELETE_MODE_ALWAYS);

    {
        // A disk that takes no byte more: the file is not replaced and the mode stays.
        FileSizeLimit full(16);
        EXPECT_EQ(m.SetDeleteMode(DELETE_MODE_WHEN_NECESSARY), 1);
    }
    // Member and control follow a successful write, so after the failed one both still show the
    // mode that the file holds.
    EXPECT_EQ(m.m_nDeleteMode, DELETE_MODE_ALWAYS);
    EXPECT_EQ(m.Control(IDC_DELETE_MODE).value, DELETE_MODE_ALWAYS);
}

TEST_F(MonitorTest, DisableOutputIsStoredWhereTheSettingsAreRead)
{
    TestMonitor& m = Make();
    // There is no "Shell.cfg" yet, so the switch goes to the registry. Once the file exists, the
    // next call must change the file, or a later load would miss it.
    m.SetDisableOutput(1);
    uint32_t word = 0;
    EXPECT_TRUE(ShellRegGetDWord("", "Disable", word, 7));
    EXPECT_EQ(word, 1u);
    EXPECT_EQ(m.Control(IDC_DISABLE_OUTPUT).value, 1);

    WriteConfig("/Shell << /LogNameMode 1 >> ");
    m.SetDisableOutput(0);
    CConfigFile file;
    ASSERT_TRUE(file.Load("Shell.cfg"));
    int enabled = 0;
    // The file's key says the reverse of the switch: disable 0 is stored as OutputEnabled true.
    EXPECT_EQ(file.GetBool("OutputEnabled", enabled, file.FindPath("Shell")), 1);
    EXPECT_EQ(enabled, 1);
    // The registry was given 1 above, so a reload that preferred it to the file would bring back
    // the disabled state.
    m.LoadSettings();
    EXPECT_EQ(m.m_bDisableOutput, 0);
}

TEST_F(MonitorTest, OutputStateTextsAndTheirClock)
{
    TestMonitor& m = Make();
    struct Case {
        int disable, state;
        const char* text;
    };
    const Case cases[] = {
        {0, OUTPUT_READY, "Ready"},      {0, OUTPUT_OFF_LINE, "Imager Off Line"}, {1, OUTPUT_READY, "Disabled"},
        {0, OUTPUT_DISABLED, "Disabled"}, {1, OUTPUT_IMAGING, "Imaging"},         {0, OUTPUT_ABORTING, "Aborting"},
    };
    // The switch turns Ready into "Disabled" but does not hide Imaging, as the two rows with
    // disable 1 show. Each round starts from the unknown state so that the one before has no
    // influence, and just the start of the text is compared because a clock may follow it.
    for (const Case& c : cases) {
        m.m_nOutputState = OUTPUT_STATE_UNKNOWN;
        m.m_bDisableOutput = c.disable;
        m.UpdateStatus(c.state);
        EXPECT_EQ(m.Control(IDC_OUTPUT_STATE).text.rfind(c.text, 0), 0u)
            << c.state << " " << m.Control(IDC_OUTPUT_STATE).text;
    }
    m.m_bDisableOutput = 0;
    m.UpdateStatus(OUTPUT_IMAGING);
    EXPECT_TRUE(m.Control(IDC_PROGRESS).visible);
    // Moving the start time back stands in for waiting. Seven seconds show as "7" and 125 as 2 *
    // 60 + 5, "2:05", padded so that both texts end in the same column. Reporting Imaging again
    // must not restart the clock, or the second text would show no elapsed minutes.
    m.m_timeStateStart = std::time(nullptr) - 7;
    m.UpdateStatus(OUTPUT_STATE_UNKNOWN);  // a refresh keeps the imaging state
    EXPECT_EQ(m.Control(IDC_OUTPUT_STATE).text, "Imaging          7");
    m.m_timeStateStart = std::time(nullptr) - 125;
    m.UpdateStatus(OUTPUT_IMAGING);
    EXPECT_EQ(m.Control(IDC_OUTPUT_STATE).text, "Imaging       2:05");
    m.UpdateStatus(OUTPUT_READY);
    EXPECT_FALSE(m.Control(IDC_PROGRESS).visible);
    EXPECT_EQ(m.Control(IDC_OUTPUT_STATE).text, "Ready");
}

TEST_F(MonitorTest, TheOutputStateIsReportedAtMostEveryFiveSeconds)
{
    TestMonitor& m = Make(true, true);
    Put(QUEUE_ACTIVE, "a.fax");
    Put(QUEUE_ACTIVE, "b.fax");
    // Drops what building the monitor and filing the two pages sent, so that the first count
    // starts from nothing.
    commands.clear();
    // Returns the output reports sent since the last call and empties the record, so each
    // expectation below covers its own step.
    auto reports = [&] {
        std::vector<std::pair<uintptr_t, intptr_t>> found;
        for (const auto& command : commands)
            if (LowHalf(command.first) == DEVCMD_SET_OUTPUT_ENABLED)
                found.push_back(command);
        commands.clear();
        return found;
    };
    // Makes a report due now. The first update sends it and moves the next one into the future,
    // which is why the two updates after it send nothing.
    m.m_timeNextReport = std::time(nullptr) - 1;
    m.UpdateStatus(OUTPUT_READY);
    m.UpdateStatus(OUTPUT_IMAGING);
    m.UpdateStatus(OUTPUT_READY);
    // One report: the switch in the high word, the Active and Imaging pages in lParam.
    EXPECT_EQ(reports(), (std::vector<std::pair<uintptr_t, intptr_t>>{{MakeWParam(DEVCMD_SET_OUTPUT_ENABLED, 0), 2}}));
    // A change of the switch is reported at once, although the interval since the last report has
    // not passed.
    m.SetDisableOutput(1);
    EXPECT_EQ(reports(), (std::vector<std::pair<uintptr_t, intptr_t>>{{MakeWParam(DEVCMD_SET_OUTPUT_ENABLED, 1), 2}}));
    m.UpdateStatus(OUTPUT_READY);
    EXPECT_TRUE(reports().empty());
}

TEST_F(MonitorTest, QueueCountsInKbMbAndGb)
{
    TestMonitor& m = Make();
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // Each unit is left one byte past its limit: 1048576 / 1024 is still "1024 Kb", and 1048577
    // becomes "1.000 Mb". The same step separates 1073741824 from 1073741825.
    const Case cases[] = {
        {1048576, "1 item   1024 Kb"},
        {1048577, "1 item   1.000 Mb"},
        {1073741824, "1 item   1024.000 Mb"},
        {1073741825, "1 item   1.000 GB"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "big" + std::to_string(++n) + ".fax";
        // NewPage writes a readable page file. Its Page object is then dropped and another made
        // over the grown file, so nothing read from the small file enters the count.
        Page* page = NewPage(name);
        // A sparse tail: the header still reads, the size is what counts.
        grow_fax_file(dir / "In" / name, static_cast<uint32_t>(c.bytes));
        delete page;
        page = new Page(name, (dir / "In").string(), PAGE_STATUS_NEW, 0, "imager", "", 0, -1, nullptr, "");
        ASSERT_EQ(m.AddPageToQueue(QUEUE_ACTIVE, page, -1, true), 1);
        m.UpdateQueueCount(QUEUE_ACTIVE);
        EXPECT_EQ(m.Control(IDC_COUNT_LEFT).text, c.text);
        // The page taken out belongs to the caller. Removing it keeps every case at "1 item".
        delete m.TakePageAt(QUEUE_ACTIVE, 0, true);
    }
    Put(QUEUE_ACTIVE, "a.fax");
    Put(QUEUE_ACTIVE, "b.fax");
    m.UpdateQueueCount(QUEUE_ACTIVE);
    EXPECT_EQ(m.Control(IDC_COUNT_LEFT).text.rfind("2 items   ", 0), 0u);
    // The Held queue is not the one its tab shows.
    const std::string before = m.Control(IDC_COUNT_LEFT).text;
    Put(QUEUE_HELD, "c.fax");
    m.UpdateQueueCount(QUEUE_HELD);
    EXPECT_EQ(m.Control(IDC_COUNT_LEFT).text, before);
}

TEST_F(MonitorTest, FreeSpaceTexts)
{
    TestMonitor& m = Make();
    struct Case {
        uint64_t free;
        const char* text;
    };
    // A limit itself still shows in the smaller unit: 1 << 30 bytes are "1024.000 Mb", one byte
    // more is "1.000 Gb". The delete mode is left at its default, so the reserve plays no part in
    // the figure.
    const Case cases[] = {
        {5 * (uint64_t{1} << 30), "5.000 Gb free"},
        {(uint64_t{1} << 30) + 1, "1.000 Gb free"},
        {uint64_t{1} << 30, "1024.000 Mb free"},
        {(uint64_t{1} << 20) + 1, "1.000 Mb free"},
        {uint64_t{1} << 20, "1024 Kb free"},
        {0, "0 Kb free"},
    };
    for (const Case& c : cases) {
        freeSpace = c.free;
        m.RefreshFreeSpace();
        EXPECT_EQ(m.Control(IDC_FREE_SPACE).text, c.text);
    }
}

TEST_F(MonitorTest, DeleteModeOneRemovesTheOldestCompletedPagePerRefresh)
{
    TestMonitor& m = Make();
    m.m_nMaxHeldPages = 1;
    // Filed while another mode was on: the refresh takes them one at a time.
    const uint32_t first = Put(QUEUE_COMPLETED, "c1.fax");
    const uint32_t second = Put(QUEUE_COMPLETED, "c2.fax");
    const uint32_t third = Put(QUEUE_COMPLETED, "c3.fax");
    m.m_nDeleteMode = DELETE_MODE_WHEN_NECESSARY;
    // With a limit of one page, three pages need two refreshes: the first removes c1, the second
    // c2, and the third finds one page and leaves it.
    m.RefreshFreeSpace();
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (std::vector<uint32_t>{second, third}));
    EXPECT_FALSE(fs::exists(Folder("Completed") / "c1.fax"));
    EXPECT_EQ(ListIds("Completed"), (std::vector<uint32_t>{second, third}));
    m.RefreshFreeSpace();
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (std::vector<uint32_t>{third}));
    m.RefreshFreeSpace();
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (std::vector<uint32_t>{third}));
    (void)first;

    // A reserve beyond 4 GB is held whole: 4.5 GB free is short of a 5 GB reserve.
    m.m_nMaxHeldPages = 0;
    // The comparison needs 64 bits. Cut to 32 bits the reserve would be 1 GB and the free space
    // 0.5 GB, both far from the real amounts.
    m.m_nReservedDiskSpace = 5 * (uint64_t{1} << 30);
    freeSpace = 9 * (uint64_t{1} << 29);
    m.RefreshFreeSpace();
    // A refresh short of disk space takes even the last page, unlike filing, which spares the
    // newest one.
    EXPECT_TRUE(Ids(QUEUE_COMPLETED).empty());
    EXPECT_EQ(m.Control(IDC_FREE_SPACE).text, "0 Kb free");

    // Other modes leave Completed alone and show the free space itself.
    m.m_nDeleteMode = DELETE_MODE_NEVER;
    const uint32_t kept = Put(QUEUE_COMPLETED, "c4.fax");
    m.RefreshFreeSpace();
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (std::vector<uint32_t>{kept}));
    EXPECT_EQ(m.Control(IDC_FREE_SPACE).text, "4.500 Gb free");
}

// In mode 1 a page filed into Completed or Held makes room at once: the oldest Completed
// pages go with their files until the limit and the disk are content, all but the newest.
TEST_F(MonitorTest, DeleteModeOneMakesRoomAsPagesAreFiled)
{
    TestMonitor& m = Make();
    m.m_nDeleteMode = DELETE_MODE_WHEN_NECESSARY;
    m.m_nMaxHeldPages = 2;
    Put(QUEUE_COMPLETED, "c1.fax");
    const uint32_t second = Put(QUEUE_COMPLETED, "c2.fax");
    // The third page exceeds the limit of two, so c1 goes during this very call, with no refresh.
    const uint32_t third = Put(QUEUE_COMPLETED, "c3.fax");
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (std::vector<uint32_t>{second, third}));
    EXPECT_FALSE(fs::exists(Folder("Completed") / "c1.fax"));
    EXPECT_EQ(ListIds("Completed"), (std::vector<uint32_t>{second, third}));

    // The disk short of its reserve: a page held empties Completed but for its newest page.
    m.m_nMaxHeldPages = 0;
    // 1048576 bytes free are below the default reserve of 52428800, so the disk alone now forces
    // the deletion.
    freeSpace = 1 << 20;
    const uint32_t held = Put(QUEUE_HELD, "h.fax");
    EXPECT_EQ(Ids(QUEUE_COMPLETED), std::vector<uint32_t>{third});
    EXPECT_EQ(Ids(QUEUE_HELD), std::vector<uint32_t>{held});
    EXPECT_TRUE(fs::exists(PathOf(held)));

    // Other modes file without deleting.
    m.m_nDeleteMode = DELETE_MODE_NEVER;
    // The disk is still short here, so the page that stays beside the new one shows that the mode
    // decides, not the space.
    const uint32_t kept = Put(QUEUE_COMPLETED, "c4.fax");
    EXPECT_EQ(Ids(QUEUE_COMPLETED), (std::vector<uint32_t>{third, kept}));
}

TEST_F(MonitorTest, MediaLengthsShowTakeUpAndExposedOnlyWhenThere)
{
    TestMonitor& m = Make();
    MediaRecord media;
    media.supply = 12.5;
    media.exposed = 3.25;
    m.ShowMediaFootage(media);
    EXPECT_EQ(m.Control(IDC_SUPPLY).text, "12.50 Feet");
    // The supply text is filled in although its control is hidden; showing the lengths does not
    // make it visible.
    EXPECT_FALSE(m.Control(IDC_SUPPLY).visible);
    EXPECT_TRUE(m.Control(IDC_EXPOSED).visible);
    EXPECT_EQ(m.Control(IDC_EXPOSED).text, "3.25 Feet");
    EXPECT_FALSE(m.Control(IDC_TAKEUP).visible);
    // Reverses which of the two lengths is present, so the second call has to hide what the first
    // one showed, label included.
    media.exposed = 0;
    media.takeUp = 1;
    m.ShowMediaFootage(media);
    EXPECT_FALSE(m.Control(IDC_EXPOSED).visible);
    EXPECT_FALSE(m.Control(IDC_EXPOSED_LABEL).visible);
    EXPECT_TRUE(m.Control(IDC_TAKEUP_LABEL).visible);
    EXPECT_EQ(m.Control(IDC_TAKEUP).text, "1.00 Feet");
}

// A view that only knows the width of its tab controls.
class TabView : public OutputMonitorView {
public:
    void ControlChanged(int) override {}
    void TabsChanged(int) override { ++tabChanges; }
    // Two tabs on this width get items of 100 each; a single tab takes the whole 204.
    int TabClientWidth(int) override { return 204; }
    void ShowDisconnectedPopup(bool show) override { popup = show; }
    void SetCaption(const std::string&) override {}
    int ConfirmRemove(const std::string&) override { return 2; }
    int RunPageInfo(CPageInfoDlg&) override { return 2; }
    int tabChanges = 0;
    bool popup = false;
};

TEST_F(MonitorTest, LocalAndConnectedLayouts)
{
    TestMonitor& m = Make(false);
    TabView view;
    FakeEntity server;
    EntityFrame frame(&server);
    m.SetView(&view);
    m.SetMainFrame(&frame);
    // The view and the frame are set before Create, so the popup check below covers the first
    // layout as well.
    m.Create();
    EXPECT_EQ(m.Tabs(IDC_TAB_LEFT).queues, (std::vector<int>{QUEUE_ACTIVE, QUEUE_HELD}));
    EXPECT_EQ(m.Tabs(IDC_TAB_RIGHT).queues, (std::vector<int>{QUEUE_COMPLETED, QUEUE_ARCHIVE}));
    EXPECT_EQ(m.Tabs(IDC_TAB_LEFT).itemWidth, 100);
    EXPECT_EQ(m.Control(IDC_DISABLE_OUTPUT).text, "&Disable Output");
    EXPECT_TRUE(m.Control(IDC_LIST_ACTIVE).visible);
    EXPECT_FALSE(m.Control(IDC_LIST_HELD).visible);
    EXPECT_TRUE(m.Control(IDC_REMOVE).visible);
    EXPECT_FALSE(m.Control(IDC_STITCH).visible);
    EXPECT_FALSE(view.popup);

    // The mode and the server state are set first, then ConfigureControls rebuilds the tabs,
    // buttons and lists from them.
    m.SetRopMode(true);
    m.SetServerState(1);
    m.ConfigureControls();
    EXPECT_EQ(m.Tabs(IDC_TAB_LEFT).queues, (std::vector<int>{QUEUE_ACTIVE}));
    EXPECT_EQ(m.Tabs(IDC_TAB_RIGHT).queues, (std::vector<int>{QUEUE_COMPLETED}));
    EXPECT_EQ(m.Tabs(IDC_TAB_RIGHT).itemWidth, 204);
    EXPECT_EQ(m.Control(IDC_SERVER_BUTTON).text, "Disconnect From Server");
    EXPECT_EQ(m.Control(IDC_DISABLE_OUTPUT).text, "&Pause Output");
    EXPECT_FALSE(m.Control(IDC_LIST_ACTIVE).enabled);
    EXPECT_FALSE(m.Control(IDC_REMOVE).visible);
    EXPECT_TRUE(m.Control(IDC_SERVER_ICON).visible);
    EXPECT_EQ(m.Control(IDC_SERVER_ICON).value, IDI_SERVER_CONNECTED);
    // While connected, these limits and the delete mode replace the operator's own values in
    // memory. The stored mode must survive, because disconnecting reads it back.
    EXPECT_EQ(m.m_nMaxActivePages, 7);
    EXPECT_EQ(m.m_nMaxHeldPages, 1);
    EXPECT_EQ(m.m_nDeleteMode, DELETE_MODE_WHEN_NECESSARY);
    EXPECT_EQ(m.IsRemoteMode(), 1);

    m.SetServerState(0);
    m.ConfigureControls();
    EXPECT_EQ(m.Control(IDC_SERVER_BUTTON).text, "Connect To Server");
    EXPECT_TRUE(view.popup);
    EXPECT_EQ(m.m_nDeleteMode, DELETE_MODE_NEVER);  // the stored mode again
    // The view, the frame and the server are locals, so the monitor has to let go of them before
    // the test ends. The count of 1 afterwards shows that it gave back every reference it took on
    // the server.
    m.SetView(nullptr);
    monitor.reset();
    EXPECT_EQ(server.references, 1u);
}

TEST_F(MonitorTest, ConnectingPurgesActiveUnlessTheOperatorCancels)
{
    TestMonitor& m = Make();
    FakeEntity server;
    EntityFrame frame(&server);
    m.SetMainFrame(&frame);
    m.SetRopMode(true);
    const uint32_t id = Put(QUEUE_ACTIVE, "a.fax");
    std::vector<std::string> asked;
    int answer = 2;
    // The callback captures by reference, so assigning answer later changes the next reply: 2
    // cancels, 1 continues.
    m.SetOperatorPrompt([&](const std::string& text, const std::string& caption) {
        asked.push_back(caption + ": " + text);
        return answer;
    });
    m.SetServerState(1);
    m.PurgeQueue();
    // The purge comes after the state is set, so cancelling has to put the state back to 0 as well
    // as keep the page.
    EXPECT_EQ(m.m_nServerState, 0);
    EXPECT_EQ(Ids(QUEUE_ACTIVE), (std::vector<uint32_t>{id}));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Rastrel Warning: Continuing will delete all pages in Active queue");

    answer = 1;
    m.SetServerState(1);
    m.PurgeQueue();
    EXPECT_EQ(m.m_nServerState, 1);
    EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
    EXPECT_TRUE(ListIds("Active").empty());
    EXPECT_FALSE(fs::exists(Folder("Active") / "a.fax"));
    // One entry, although connecting was tried twice: the cancelled attempt told the server
    // nothing.
    EXPECT_EQ(server.states, (std::vector<int32_t>{1}));

    // Disconnecting with nothing waiting asks nothing and stops the server's output.
    m.SetServerState(0);
    m.PurgeQueue();
    // Still the two questions from the connecting attempts, since Active was empty this time.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(server.states, (std::vector<int32_t>{1, 0}));
    monitor.reset();
}

TEST_F(MonitorTest, QueueObserversHearOfEverySavedQueue)
{
    TestMonitor& m = Make();
    struct Observer : QueueObserver {
        // Turns a notification into one line, the queue number and then the page names in order,
        // such as "3: First Second" for Held with two pages.
        void OnQueueState(const QueueStateRecord& state) override
        {
            std::string line = std::to_string(state.queue) + ":";
            for (int i = 0; i < state.count; ++i)
                line += " " + std::string(state.entries[i].name);
            lines.push_back(line);
        }
        std::vector<std::string> lines;
    } observer;
    m.AddQueueObserver(&observer);
    EXPECT_EQ(m.MovePage(QUEUE_HELD, NewPage("h1.fax", "First"), -1, true), 1);
    EXPECT_EQ(m.MovePage(QUEUE_HELD, NewPage("h2.fax", "Second"), -1, true), 1);
    EXPECT_EQ(m.AddPageToQueue(QUEUE_HELD, NewPage("h4.fax", "Worker's"), -1, true), 1);  // as the workers file pages
    // The observer is a local, so it must be taken off before the test returns. The page filed
    // next still enters Held but adds no fourth line.
    m.RemoveQueueObserver(&observer);
    EXPECT_EQ(m.MovePage(QUEUE_HELD, NewPage("h3.fax", "Third"), -1, true), 1);
    EXPECT_EQ(observer.lines, (std::vector<std::string>{"3: First", "3: First Second", "3: First Second Worker's"}));
}

}  // namespace
}  // namespace vq::shell::test
