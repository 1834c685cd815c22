// Configure Queue: the dialog's rules without a window, the Input Monitor Folder, image
// file and print file dialogs' lists and orientation, and what the monitor stores and
// restarts after OK.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/plugin_config_db.h"
#include "monitor_fixture.h"
#include "page_files.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "queue_fixture.h"
#include "shell/base/config_file.h"
#include "shell/base/registry_settings.h"
#include "shell/output/configure_queue_dlg.h"
#include "shell/output/job_status_history.h"

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

// Replaces a dialog's modal runner for one test.
template <class Dialog>
class ScriptedRunner {
public:
    // Keeps the runner that was in place, and the destructor puts it back. Runners for the same
    // dialog class must therefore end in the reverse order of their start; runners for different
    // classes do not affect each other.
    explicit ScriptedRunner(ModalRunner<Dialog> runner) : previous_(SetModalRunner(std::move(runner))) {}
    ~ScriptedRunner() { SetModalRunner(std::move(previous_)); }

private:
    ModalRunner<Dialog> previous_;
};

// The Input Monitor Folder dialog answering OK with these values.
ModalRunner<CInputMonitorFolderDlg> FolderAnswer(std::function<void(CInputMonitorFolderDlg&)> fill)
{
    // The fill function is held by value, since the runner is used after this call has returned.
    // Neither OnInitDialog nor OnOK runs here, so the caller gets the fields back exactly as fill
    // left them.
    return [fill](CInputMonitorFolderDlg& dialog) {
        fill(dialog);
        return IDOK;
    };
}

CMonitorFolder Point(const std::string& folder, const std::string& device = "Imager")
{
    CMonitorFolder point;
    point.Directory = folder;
    point.Device = device;
    return point;
}

// ---- The Configure Queue dialog ----

class ConfigureQueueDlgTest : public ::testing::Test {
protected:
    // The message callback holds the fixture's address, so the dialog must not outlive the test.
    // The 50 MB lie inside the accepted range; without them OnOK could refuse a dialog for a
    // reason the test is not about.
    CConfigureQueueDlg Open(bool rip = false)
    {
        CConfigureQueueDlg dialog(rip);
        dialog.m_message = [this](const std::string& text) { messages.push_back(text); };
        dialog.m_nFreeDiskMB = 50;
        return dialog;
    }
    std::vector<std::string> messages;
};

TEST_F(ConfigureQueueDlgTest, TypedFileTypesMustStartWithTheirOnlyDotAndAreListedOnce)
{
    struct Case {
        const char* typed;
        bool accepted;
        std::vector<std::string> listed;
    };
    // Spaces around the type are trimmed before it is checked. ".TMP" is accepted but adds
    // nothing, because it matches the listed ".tmp" without regard to case; a missing dot, a later
    // dot or a second dot is refused.
    const Case cases[] = {
        {".ps", true, {".tmp", ".ps"}},
        {"  .ps  ", true, {".tmp", ".ps"}},
        {".TMP", true, {".tmp"}},
        {"tmp", false, {".tmp"}},
        {"a.tmp", false, {".tmp"}},
        {".a.tmp", false, {".tmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        messages.clear();
        CConfigureQueueDlg dialog = Open();
        dialog.m_excludeFiles = {".tmp"};
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.m_nSelectedType, 0);
        // The same button has two steps: the first call opens the entry with a dot already typed,
        // and the call after the typing checks the text and adds it.
        dialog.OnAddType();
        EXPECT_TRUE(dialog.m_bTypeEntry);
        EXPECT_EQ(dialog.m_strTypeText, ".");
        EXPECT_EQ(dialog.AddTypeCaption(), "Add to list");
        EXPECT_EQ(dialog.DeleteTypeCaption(), "Cancel");
        dialog.m_strTypeText = c.typed;
        dialog.OnAddType();
        // A refused text leaves the entry open, so the operator can correct it instead of typing
        // it again.
        EXPECT_EQ(dialog.m_bTypeEntry, !c.accepted);
        EXPECT_EQ(dialog.m_types, c.listed);
        EXPECT_EQ(messages, c.accepted ? std::vector<std::string>{} : std::vector<std::string>{"Invalid type entered!!"});
    }
}

TEST_F(ConfigureQueueDlgTest, TypeEntryIsCancelledDeletedAndTakenOnOK)
{
    CConfigureQueueDlg dialog = Open();
    dialog.m_excludeFiles = {".tmp", ".map", ".bak"};
    dialog.OnInitDialog();
    dialog.OnAddType();
    // While the entry is open this button cancels it and leaves the list alone, so all three types
    // are still there. With the entry closed, the same call deletes the selected type.
    dialog.OnDeleteType();  // Cancel
    EXPECT_FALSE(dialog.m_bTypeEntry);
    EXPECT_EQ(dialog.m_types.size(), 3u);
    dialog.m_nSelectedType = 2;
    dialog.OnDeleteType();
    EXPECT_EQ(dialog.m_types, (std::vector<std::string>{".tmp", ".map"}));
    EXPECT_EQ(dialog.m_nSelectedType, 1);  // the last one when the deleted one was last
    dialog.OnAddType();
    dialog.m_strTypeText = ".ps";
    // The entry is still open here: OnOK takes the typed ".ps" by itself, without a second
    // OnAddType.
    ASSERT_TRUE(dialog.OnOK());
    EXPECT_EQ(dialog.m_excludeFiles, (std::vector<std::string>{".tmp", ".map", ".ps"}));

    // With the RIP template the button opens no entry, so the type list cannot be extended there.
    CConfigureQueueDlg rip = Open(true);
    rip.OnInitDialog();
    rip.OnAddType();
    EXPECT_FALSE(rip.m_bTypeEntry);
}

TEST_F(ConfigureQueueDlgTest, OKKeepsTheRowsInOrderWithTheirChecksAndSeparators)
{
    CConfigureQueueDlg dialog = Open();
    dialog.m_monitors = {Point("/data/in"), Point(""), Point("/data/two/"), Point("c:\\In\\")};
    dialog.OnInitDialog();
    ASSERT_EQ(dialog.m_rows.size(), 4u);
    // Row 2 is "/data/two/". The empty point before it still has a row but is dropped by OnOK, so
    // the cleared check must turn up at index 1 of the result, not at 2.
    dialog.m_rows[2].checked = false;
    ASSERT_TRUE(dialog.OnOK());
    ASSERT_EQ(dialog.m_monitors.size(), 3u);
    EXPECT_EQ(dialog.m_monitors[0].Directory, "/data/in/");
    EXPECT_EQ(dialog.m_monitors[0].Enabled, 1);
    EXPECT_EQ(dialog.m_monitors[1].Directory, "/data/two/");
    EXPECT_EQ(dialog.m_monitors[1].Enabled, 0);
    // A path that ends in a backslash counts as closed and gets no slash, whereas "/data/in" above
    // gained one.
    EXPECT_EQ(dialog.m_monitors[2].Directory, "c:\\In\\");
}

TEST_F(ConfigureQueueDlgTest, TheRipTemplateMonitorsTheQueueFolderAlone)
{
    CConfigureQueueDlg dialog = Open(true);
    EXPECT_EQ(dialog.GetTemplate(), CConfigureQueueDlg::IDD_RIP);
    EXPECT_EQ(Open(false).GetTemplate(), CConfigureQueueDlg::IDD_STAND_ALONE);
    // Both presets are to be thrown away: OnOK builds the list afresh from the queue folder, as
    // one enabled point with no device.
    dialog.m_monitors = {Point("/a/"), Point("/b/")};
    dialog.m_strQueueFolder = "/rip/queue";
    dialog.OnInitDialog();
    ASSERT_TRUE(dialog.OnOK());
    ASSERT_EQ(dialog.m_monitors.size(), 1u);
    EXPECT_EQ(dialog.m_monitors[0].Directory, "/rip/queue/");
    EXPECT_EQ(dialog.m_monitors[0].Device, "");
    EXPECT_EQ(dialog.m_monitors[0].Enabled, 1);

    // The second OnOK starts from the list the first one left. An empty queue folder must give an
    // empty list, not a point without a directory.
    dialog.m_strQueueFolder.clear();
    ASSERT_TRUE(dialog.OnOK());
    EXPECT_TRUE(dialog.m_monitors.empty());
}

TEST_F(ConfigureQueueDlgTest, ValuesOutOfRangeKeepTheDialogOpen)
{
    struct Case {
        int maxPages;
        uint32_t freeMB;
        int maxActive;
        const char* message;  // null: accepted
    };
    // The reserve is kept in bytes: 4095 MB are 4293918720 and still fit in 32 bits, while 4096 MB
    // would be exactly 2^32. The two page limits differ at their lower end: 0 held pages are
    // accepted in the last row, but 0 active pages are not.
    const Case cases[] = {
        {1000, 4095, 1000, nullptr},
        {1000, 4096, 1000, "Please enter an integer between 1 and 4095."},
        {1000, 0, 1000, "Please enter an integer between 1 and 4095."},
        {65536, 50, 1000, "Please enter an integer between 0 and 65535."},
        {0, 50, 0, "Please enter an integer between 1 and 65535."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.freeMB));
        messages.clear();
        CConfigureQueueDlg dialog = Open();
        dialog.m_monitors = {Point("/in/")};
        dialog.OnInitDialog();
        dialog.m_nMaxPages = c.maxPages;
        dialog.m_nFreeDiskMB = c.freeMB;
        dialog.m_nMaxActivePages = c.maxActive;
        EXPECT_EQ(dialog.OnOK(), c.message == nullptr);
        // Each refused case gives exactly one message, so the check has to stop at the first bad
        // value.
        EXPECT_EQ(messages, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
}

TEST_F(ConfigureQueueDlgTest, AddAndEditBuildTheOptionBitsAndAllowOneMultiPSetPoint)
{
    CConfigureQueueDlg dialog = Open();
    dialog.m_monitors = {Point("/multi/", kMultiPSetDevice)};
    dialog.OnInitDialog();
    {
        ScriptedRunner<CInputMonitorFolderDlg> runner(FolderAnswer([](CInputMonitorFolderDlg& d) {
            d.m_strFolder = "/second/";
            d.m_strDevice = kMultiPSetDevice;
        }));
        dialog.OnAddMonitor();
    }
    // The refusal comes after the folder dialog has answered OK; the new point is dropped and the
    // list keeps its one row.
    EXPECT_EQ(dialog.m_rows.size(), 1u);
    EXPECT_EQ(messages, std::vector<std::string>{"Only one monitor point for Multi-PSet is allowed"});
    {
        // The edited point itself is no second one.
        ScriptedRunner<CInputMonitorFolderDlg> runner(FolderAnswer([](CInputMonitorFolderDlg& d) {
            // Checked inside the runner, because only there can the test see what the edit presets
            // before the answer changes it.
            EXPECT_EQ(d.m_strFolder, "/multi/");
            d.m_strFolder = "/multi2/";
        }));
        dialog.m_nSelectedRow = 0;
        dialog.OnEditMonitor();
    }
    EXPECT_EQ(dialog.m_rows[0].entry.Directory, "/multi2/");
    {
        ScriptedRunner<CInputMonitorFolderDlg> runner(FolderAnswer([](CInputMonitorFolderDlg& d) {
            d.m_strFolder = "/hot/";
            d.m_strDevice = "Imager";
            d.m_strSetup = "Film";
            d.m_bOverrideDevice = 1;
            d.SetFromRotationItem(4);
            d.m_bWrongRead = 1;
            d.m_bHoldPage = 1;
            d.m_bUseCopyCount = 1;
        }));
        dialog.OnAddMonitor();
    }
    ASSERT_EQ(dialog.m_rows.size(), 2u);
    const CMonitorFolder& added = dialog.m_rows[1].entry;
    // 0x20 is Override Device, 0x02 with 0x40 the turn To Fit, 0x01 wrong reading, 0x80 and
    // 0x40000000 the held page and the copy count. Together they make 0x400000E3.
    EXPECT_EQ(added.Options, 0x20 | 0x02 | 0x40 | 0x01 | 0x80 | 0x40000000);
    EXPECT_EQ(added.Enabled, 1);
    // Editing shows the point's options again; without Override Device the turn is dropped.
    dialog.m_nSelectedRow = 1;
    // Cleared before the edit to show that a row keeps its check when its point is replaced.
    dialog.m_rows[1].checked = false;
    {
        ScriptedRunner<CInputMonitorFolderDlg> runner(FolderAnswer([](CInputMonitorFolderDlg& d) {
            EXPECT_EQ(d.GetRotationItem(), 4);
            EXPECT_EQ(d.m_bWrongRead, 1);
            EXPECT_EQ(d.m_bHoldPage, 1);
            EXPECT_EQ(d.m_bUseCopyCount, 1);
            d.m_bOverrideDevice = 0;
        }));
        dialog.OnEditMonitor();
    }
    // Taking Override Device away removes 0x20 and also the turn and the mirror, 0x63 in all. The
    // hold and copy count bits do not depend on it and stay.
    EXPECT_EQ(dialog.m_rows[1].entry.Options, 0x80 | 0x40000000);
    EXPECT_FALSE(dialog.m_rows[1].checked);
    dialog.OnDeleteMonitor();
    EXPECT_EQ(dialog.m_rows.size(), 1u);
}

TEST(ConfigureQueueRows, ColumnsShowTheTurnAndMirrorOnlyWhenTheyCount)
{
    struct Case {
        std::string device;
        long options;
        std::string rot, wr;
    };
    // Without 0x20 the turn bits are ignored and the column says "Dev", but the mirror bit still
    // shows as "Yes". With it, 0x40 wins over the 0x02 beside it and gives "Fit". A Multi-PSet
    // point leaves both columns blank whatever its bits say.
    const Case cases[] = {
        {"Imager", 0x02 | 0x01, "Dev", "Yes"},  {"Imager", 0x20 | 0x40 | 0x02, "Fit", "No"},
        {"Imager", 0x20 | 0x02, "90", "No"},    {"Imager", 0x20 | 0x04 | 0x01, "180", "Yes"},
        {"Imager", 0x20 | 0x08, "270", "No"},   {"Imager", 0x20, "0", "No"},
        {kMultiPSetDevice, 0x20 | 0x02, "", ""},
    };
    for (const Case& c : cases) {
        CMonitorFolder point = Point("/in/", c.device);
        point.Setup = "Film";
        point.Options = c.options;
        const auto texts = CConfigureQueueDlg::RowTexts(point);
        EXPECT_EQ(texts[0], "/in/");
        EXPECT_EQ(texts[2], c.device == kMultiPSetDevice ? "" : "Film");
        EXPECT_EQ(texts[3], c.rot);
        EXPECT_EQ(texts[4], c.wr);
    }
    // The setup column and the one before it share what is left of half the width: (200 - 30 - 34
    // - 16) / 2 = 60 each. The folder column then gets 400 - 16 - 60 - 60 - 34 - 30 = 200, so the
    // columns fill the list exactly.
    const auto widths = CConfigureQueueDlg::ColumnWidths(400, 16, 20, 16);
    EXPECT_EQ(widths[3], 34);
    EXPECT_EQ(widths[4], 30);
    EXPECT_EQ(widths[1], (200 - 30 - 34 - 16) / 2);
    EXPECT_EQ(widths[1], widths[2]);
    EXPECT_EQ(widths[0] + widths[1] + widths[2] + widths[3] + widths[4] + 16, 400);
}

// ---- The monitor folder, image file and print file dialogs ----

class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness::CAImagerConfig config(&db);
        harness::CAImagerConfig* imager = db.AddImageDevice("Imager", config);
        ASSERT_NE(imager, nullptr);
        imager->AddImagerSetup("", nullptr, 1);
        imager->AddImagerSetup("Film", nullptr, 1);
        imager->AddImagerSetup("Fit", nullptr, 1);
        // These words use other bits than a monitor point's options: here 8 means To Fit, whereas
        // 0x08 in a point turns by 270 degrees. The Film value below reads as 90 degrees, wrong
        // reading.
        imager->LookupSetup("Fit", 0)->imageEffects = 8;
        imager->LookupSetup("Film", 0)->imageEffects = 0x100 | 2;
        harness::CAImagerConfig* proof = db.AddImageDevice("Proof", config);
        proof->AddImagerSetup("Plain", nullptr, 1);
    }
    harness::CAPluginConfigDB db;
};

TEST_F(DeviceListTest, AVanishedDeviceOpensWithTheEmptyEntry)
{
    CInputMonitorFolderDlg dialog;
    dialog.SetConfigDB(&db);
    dialog.m_strDevice = "Gone";
    dialog.m_strSetup = "Film";
    dialog.OnInitDialog();
    // The empty entry comes first and Multi-PSet last, with the configured devices between them.
    // Other tests pick entries by these places.
    EXPECT_EQ(dialog.m_devices, (std::vector<std::string>{"", "Imager", "Proof", kMultiPSetDevice}));
    EXPECT_EQ(dialog.m_nDeviceItem, 0);
    // The unknown device is cleared along with its setup, so pressing OK cannot store a setup for
    // a device that is gone. Choosing a real device then selects its first setup.
    EXPECT_EQ(dialog.m_strDevice, "");
    EXPECT_TRUE(dialog.m_setups.empty());
    EXPECT_EQ(dialog.m_strSetup, "");

    dialog.m_nDeviceItem = 1;
    dialog.OnDeviceChange();
    ASSERT_FALSE(dialog.m_setups.empty());
    EXPECT_EQ(dialog.m_strSetup, dialog.m_setups[0]);
}

TEST_F(DeviceListTest, MultiPSetHidesItsControlsAndOKClearsWhatItCannotUse)
{
    CInputMonitorFolderDlg dialog;
    dialog.SetConfigDB(&db);
    dialog.m_strFolder = "/in/";
    dialog.m_strDevice = "Imager";
    dialog.m_strSetup = "Film";
    dialog.m_strStitchCommand = "double-up";
    dialog.m_strStitchSettings = "settings";
    dialog.m_bUseQueueDeviceAndSetup = 0;
    dialog.OnInitDialog();
    EXPECT_EQ(dialog.m_bDoubleBurn, 1);
    EXPECT_TRUE(dialog.m_bConfigureEnabled);
    EXPECT_FALSE(dialog.m_bMultiPSet);

    // Multi-PSet is the last entry of the list. The test sets the item and calls the handlers
    // itself, as no window is there to do it.
    dialog.m_nDeviceItem = static_cast<int>(dialog.m_devices.size()) - 1;
    dialog.OnDeviceChange();
    dialog.OnEnable();
    EXPECT_TRUE(dialog.m_bMultiPSet);
    EXPECT_TRUE(dialog.m_setups.empty());
    EXPECT_FALSE(dialog.m_bConfigureEnabled);
    // Set after the device change, so the values are still there when OnOK runs and it has to
    // clear them itself. The queue's device and setup go the other way: they were off and are
    // forced on.
    dialog.m_bWrongRead = 1;
    dialog.m_bFileNameAsJobName = 1;
    dialog.OnOK();
    EXPECT_EQ(dialog.m_strDevice, kMultiPSetDevice);
    EXPECT_EQ(dialog.m_strSetup, "");
    EXPECT_EQ(dialog.m_strStitchCommand, "");
    EXPECT_EQ(dialog.m_strStitchSettings, "");
    EXPECT_EQ(dialog.m_bUseQueueDeviceAndSetup, 1);
    EXPECT_EQ(dialog.m_bOverrideDevice, 0);
    EXPECT_EQ(dialog.m_bWrongRead, 0);
    EXPECT_EQ(dialog.m_bFileNameAsJobName, 0);
}

TEST_F(DeviceListTest, TheSetupsWordTurnsThePreviewUnlessTheDeviceIsOverridden)
{
    CInputMonitorFolderDlg dialog;
    dialog.SetConfigDB(&db);
    dialog.m_strDevice = "Imager";
    dialog.m_strSetup = "Fit";
    dialog.OnInitDialog();
    // The rotation item is an index into kRotationTexts, and item 4 is To Fit. The choice stays
    // disabled until Override Device is set, because until then the setup decides the turn.
    EXPECT_EQ(kRotationTexts[static_cast<size_t>(dialog.GetRotationItem())], std::string("To Fit (+90 degrees)"));
    EXPECT_EQ(dialog.m_nBitmap, 0xDF);
    EXPECT_FALSE(dialog.m_bRotationEnabled);

    // Looks the setup up by name, so the test does not depend on the list's order. A name that is
    // missing would give the list's size, which is no valid item.
    const auto item = [&](const char* name) {
        return static_cast<int>(std::find(dialog.m_setups.begin(), dialog.m_setups.end(), name) -
                                dialog.m_setups.begin());
    };
    dialog.m_nSetupItem = item("Film");  // 90 degrees, wrong reading
    dialog.OnSetupChange();
    EXPECT_EQ(dialog.GetRotationItem(), 1);
    EXPECT_EQ(dialog.m_bWrongRead, 1);
    EXPECT_EQ(dialog.m_nBitmap, 0xDE);

    dialog.m_bOverrideDevice = 1;
    dialog.OnOverrideDevice();
    EXPECT_TRUE(dialog.m_bRotationEnabled);
    dialog.SetFromRotationItem(2);
    dialog.UpdatePreview();
    // Fit would set item 4, as it did at the start. With the device overridden, the operator's
    // item 2 must survive the change of setup.
    dialog.m_nSetupItem = item("Fit");
    dialog.OnSetupChange();
    EXPECT_EQ(dialog.GetRotationItem(), 2);
    EXPECT_EQ(dialog.m_nBitmap, 0xDA);
}

TEST_F(DeviceListTest, TheImageFileDialogFallsBackToTheFirstDeviceAndFollowsItsSetups)
{
    CImageFile dialog;
    dialog.m_pConfigDB = &db;
    dialog.m_strDevice = "Gone";
    dialog.m_strPSet = "Fit";
    dialog.OnInitDialog();
    // Unlike the monitor folder dialog, this one offers no empty entry and no Multi-PSet, so an
    // unknown device becomes the first real one. The setup "Fit" is kept because that device has
    // it.
    EXPECT_EQ(dialog.m_devices, (std::vector<std::string>{"Imager", "Proof"}));
    EXPECT_EQ(dialog.m_strDevice, "Imager");
    EXPECT_EQ(dialog.m_strPSet, "Fit");
    EXPECT_EQ(dialog.m_nRotation, 4);
    EXPECT_EQ(dialog.m_nBitmap, 0xDF);

    dialog.m_bOverrideDevice = 1;
    dialog.OnOverrideDevice();
    dialog.m_nRotation = 3;
    dialog.m_nDeviceItem = 1;
    // Proof has no "Fit", so its only setup is taken. The turn set by hand stays at 3, since the
    // override is on.
    dialog.OnDeviceChange();
    EXPECT_EQ(dialog.m_setups, std::vector<std::string>{"Plain"});
    EXPECT_EQ(dialog.m_strPSet, "Plain");
    EXPECT_EQ(dialog.m_nRotation, 3);

    // Without a configuration database there is nothing to check the device against, so its name
    // is kept and the list stays empty.
    CImageFile without;
    without.m_strDevice = "Kept";
    without.OnInitDialog();
    EXPECT_EQ(without.m_strDevice, "Kept");
    EXPECT_TRUE(without.m_devices.empty());
}

TEST(PrintFileSetups, TheCurrentSetupElseDefaultElseTheFirstIsPreselected)
{
    CPrintFile dialog;
    // "Default" stands second on purpose: were it first, the fallback to "Default" could not be
    // told from the fallback to the first setup. An empty list gives -1, which is no item at all.
    dialog.m_setups = {"Proof", "Default", "Film"};
    dialog.m_strSetup = "Film";
    EXPECT_EQ(dialog.InitialSetupItem(), 2);
    dialog.m_strSetup = "Gone";
    EXPECT_EQ(dialog.InitialSetupItem(), 1);
    dialog.m_setups = {"Proof", "Film"};
    EXPECT_EQ(dialog.InitialSetupItem(), 0);
    dialog.m_setups.clear();
    EXPECT_EQ(dialog.InitialSetupItem(), -1);
}

// ---- What the monitor stores and restarts ----

class RestartCountingFrame : public EntityFrame {
public:
    // Stands in for the main frame and only counts the restarts the monitor asks for. A test that
    // does not pass it to SetMainFrame sees no count.
    RestartCountingFrame() : EntityFrame(nullptr) {}
    void RestartInterpreterInput() override { ++restarts; }
    int restarts = 0;
};

class ConfigureQueueTest : public MonitorTest {
protected:
    // Has to run before Make, because the monitor reads its settings as it is built. Each call
    // replaces the whole file, so a test passes all its entries at once.
    void WriteConfig(const std::string& shell = "")
    {
        std::ofstream(dir / "Shell.cfg") << "%\r\n% Created by KRT VAV3 Shell - DO NOT MODIFY\r\n%\r\n"
                                            "/Shell << /OutputEnabled true "
                                         << shell << " >>\r\n";
    }
    // Runs Configure Queue with the dialog changed by `edit` and answered OK.
    void Configure(const std::function<void(CConfigureQueueDlg&)>& edit)
    {
        // OnInitDialog runs before the edit, so the edit finds the rows and types filled in and
        // can change them. If OnOK refuses a value the answer is IDCANCEL and nothing is stored,
        // so a bad edit shows up in the checks that follow.
        ScriptedRunner<CConfigureQueueDlg> runner([&](CConfigureQueueDlg& dialog) {
            dialog.OnInitDialog();
            edit(dialog);
            return dialog.OnOK() ? IDOK : IDCANCEL;
        });
        monitor->ConfigureQueue();
    }
    CConfigFile& Stored()
    {
        // Every call reads the file from disk again into the same member. Look sections up after
        // the last call, as a pointer taken earlier belongs to the contents loaded before.
        EXPECT_TRUE(stored.Load("Shell.cfg"));
        return stored;
    }
    uint32_t VirtualMemoryFlag()
    {
        platform::RegKey key{};
        const std::string path = CRegistryRoot("Shell", ".cfg").GetCompanyKey() + "VAD\\1.0\\ImageRotation";
        // 99 stands for "not there": it is returned when the key cannot be opened, and it also
        // stays in the value when the query finds nothing to write. Only 0 and 1 come from the
        // switch.
        if (platform::reg_open_key(platform::HKEY_LOCAL_MACHINE, path, platform::KEY_READ, &key) !=
            platform::ERROR_SUCCESS)
            return 99;
        uint32_t type = 0, value = 99, size = sizeof value;
        platform::reg_query_value(key, "AllowVirtualMemory", &type, &value, &size);
        platform::reg_close_key(key);
        return value;
    }
    RestartCountingFrame frame;
    CConfigFile stored;
};

TEST_F(ConfigureQueueTest, TheDialogShowsTheSettingsAndItsValuesAreStoredAndTakenOver)
{
    // 209715200 bytes are 200 * 1048576, which the dialog shows as 200 MB. The dialog has no field
    // for the Keep entry, so its 7 must survive the rewriting of the section.
    WriteConfig("/BufferReserveDisk 209715200 /BufferMaxHeldFiles 12 /BufferMaxActiveFiles 34 "
                "/ExcludeFiles [ (.tmp) ] /Keep 7");
    TestMonitor& m = Make();
    m.SetMainFrame(&frame);
    Configure([&](CConfigureQueueDlg& dialog) {
        EXPECT_EQ(dialog.m_nFreeDiskMB, 200u);
        EXPECT_EQ(dialog.m_nMaxPages, 12);
        EXPECT_EQ(dialog.m_nMaxActivePages, 34);
        EXPECT_EQ(dialog.m_types, std::vector<std::string>{".tmp"});
        EXPECT_EQ(dialog.m_bAllowVirtualMemory, 0);
        ASSERT_EQ(dialog.m_rows.size(), 1u);  // the buffer directory in use
        EXPECT_EQ(dialog.m_rows[0].entry.Directory, m.GetBufferDirectory());
        dialog.m_nFreeDiskMB = 100;
        dialog.m_nMaxPages = 5;
        dialog.m_nMaxActivePages = 6;
        dialog.m_types.push_back(".ps");
        dialog.m_bAllowVirtualMemory = 1;
    });
    CConfigFile& file = Stored();
    PSValue* shell = file.FindPath("Shell");
    int32_t value = 0;
    ASSERT_TRUE(file.GetInt("BufferReserveDisk", value, shell));
    // 100 MB times 1048576, so the dialog's megabytes are turned back into bytes before they are
    // stored.
    EXPECT_EQ(value, 104857600);
    ASSERT_TRUE(file.GetInt("BufferMaxHeldFiles", value, shell));
    EXPECT_EQ(value, 5);
    ASSERT_TRUE(file.GetInt("BufferMaxActiveFiles", value, shell));
    EXPECT_EQ(value, 6);
    ASSERT_TRUE(file.GetInt("Keep", value, shell));
    EXPECT_EQ(value, 7);
    std::vector<std::string> types;
    file.GetStringList("ExcludeFiles", types, shell);
    EXPECT_EQ(types, (std::vector<std::string>{".tmp", ".ps"}));
    // The running monitor takes the new values over at once, without being built again.
    EXPECT_EQ(m.m_nReservedDiskSpace, 104857600u);
    EXPECT_EQ(m.m_nMaxHeldPages, 5);
    EXPECT_EQ(m.m_nMaxActivePages, 6);
    EXPECT_EQ(m.GetJobHistory().GetMaxEntries(), 7);
    EXPECT_EQ(VirtualMemoryFlag(), 1u);
    // All the changes together cause a single restart, not one for each value.
    EXPECT_EQ(frame.restarts, 1);

    // The monitor's own load reads back what was stored.
    TestMonitor again(nullptr);
    EXPECT_EQ(again.m_nReservedDiskSpace, 104857600u);
    EXPECT_EQ(again.m_excludeFiles, (std::vector<std::string>{".tmp", ".ps"}));
}

TEST_F(ConfigureQueueTest, AnEmptiedListStoresTheBufferDirectorysPoint)
{
    // A line holds folder, device, setup, four numbers and two more texts, with tabs between them.
    // The last of the four numbers is the enabled flag, 1 here.
    WriteConfig("/BufferDirectory [ (/x/\tImager\tFilm\t0\t0\t0\t1\t\t) ]");
    TestMonitor& m = Make();
    Configure([](CConfigureQueueDlg& dialog) {
        ASSERT_EQ(dialog.m_rows.size(), 1u);
        EXPECT_EQ(dialog.m_rows[0].entry.Directory, "/x/");
        dialog.m_nSelectedRow = 0;
        dialog.OnDeleteMonitor();
    });
    // Deleting the last row does not leave an empty list: the monitor's own buffer directory is
    // stored in its place, enabled and with neither device nor setup.
    EXPECT_EQ(ReadMonitorFolderLines(), std::vector<std::string>{m.GetBufferDirectory() + "\t\t\t0\t0\t0\t1\t\t"});
}

TEST_F(ConfigureQueueTest, AnUnchangedDirectoryReloadsNoQueueAndAChangedOneOpensTheNewBuffer)
{
    WriteConfig();
    TestMonitor& m = Make();
    // A page file the Active list does not name: only a reload of the buffer would queue it.
    harness::testing::write_file(Folder("Active") / "unlisted.fax", small_fax_page());
    Configure([](CConfigureQueueDlg& dialog) { EXPECT_EQ(dialog.m_strQueueFolder, ".\\PageBuff\\"); });
    EXPECT_EQ(m.Queue(QUEUE_ACTIVE).GetCount(), 0);
    // The shown directory is the default, and leaving it unchanged writes no entry, so the file
    // goes on without one.
    EXPECT_EQ(Stored().Find("BufferQueueDirectory", Stored().FindPath("Shell")), nullptr);

    const std::string moved = (dir / "Moved").string();
    Configure([&](CConfigureQueueDlg& dialog) { dialog.m_strQueueFolder = moved; });
    CConfigFile& file = Stored();
    std::string stored;
    ASSERT_TRUE(file.GetString("BufferQueueDirectory", stored, file.FindPath("Shell")));
    // The file keeps the path as it was typed; the closing slash is added only to the directory
    // the monitor uses.
    EXPECT_EQ(stored, moved);
    EXPECT_EQ(m.GetBufferDirectory(), moved + "/");
    EXPECT_TRUE(fs::is_directory(dir / "Moved" / "Active"));
}

TEST_F(ConfigureQueueTest, WithoutShellCfgTheRegistryKeepsTheValues)
{
    TestMonitor& m = Make();
    m.SetMainFrame(&frame);
    Configure([](CConfigureQueueDlg& dialog) {
        dialog.m_nFreeDiskMB = 4095;
        // The row is put in unchecked, so the last of the four numbers in the stored line is 0.
        // OnOK also adds the slash that the folder lacks.
        dialog.m_rows = {{Point("/reg/in"), false}};
    });
    uint32_t word = 0;
    ASSERT_TRUE(ShellRegGetDWord("", "Reserved Disk Space", word, 0));
    // This is 4293918720, above the largest signed 32-bit number, so the comparison is made with
    // unsigned values.
    EXPECT_EQ(word, 4095u << 20);
    std::vector<std::string> lines;
    ASSERT_TRUE(ShellRegGetStringList("", "Buffer Directory", lines));
    EXPECT_EQ(lines, std::vector<std::string>{"/reg/in/\tImager\t\t0\t0\t0\t0\t\t"});
    EXPECT_EQ(m.m_nReservedDiskSpace, uint64_t{4095} << 20);
    // The new reserve and folder list are taken over without a restart of the interpreter's input.
    EXPECT_EQ(frame.restarts, 0);
}

TEST_F(ConfigureQueueTest, CancelStoresNothingButCreatesTheVirtualMemorySwitch)
{
    WriteConfig("/BufferReserveDisk 209715200");
    TestMonitor& m = Make();
    {
        // Sets a field and then cancels, without OnInitDialog or OnOK, so any trace of the 1 MB
        // would have come from the monitor itself.
        ScriptedRunner<CConfigureQueueDlg> runner([](CConfigureQueueDlg& dialog) {
            dialog.m_nFreeDiskMB = 1;
            return IDCANCEL;
        });
        m.ConfigureQueue();
    }
    int32_t value = 0;
    CConfigFile& file = Stored();
    ASSERT_TRUE(file.GetInt("BufferReserveDisk", value, file.FindPath("Shell")));
    EXPECT_EQ(value, 209715200);
    EXPECT_EQ(m.m_nReservedDiskSpace, 209715200u);
    // 0 and not 99: the switch is there after a cancelled dialog, so it is created whatever the
    // answer.
    EXPECT_EQ(VirtualMemoryFlag(), 0u);
}

TEST_F(ConfigureQueueTest, AStoredPointFeedsTheQueueWithItsDeviceSetupAndTurn)
{
    WriteConfig();
    TestMonitor& m = Make();
    const fs::path hot = mkdir("Hot");
    Configure([&](CConfigureQueueDlg& dialog) {
        // Runs inside the edit of the Configure Queue dialog. The two runners belong to different
        // dialog classes, so both can be in place, and this one is gone before OnOK runs.
        ScriptedRunner<CInputMonitorFolderDlg> folder(FolderAnswer([&](CInputMonitorFolderDlg& d) {
            d.m_strFolder = hot.string();
            d.m_strDevice = "Imager";
            d.m_strSetup = "Second";
            d.m_bOverrideDevice = 1;
            d.SetFromRotationItem(1);
        }));
        dialog.OnAddMonitor();
    });
    const std::vector<std::string> lines = ReadMonitorFolderLines();
    // No folder list was configured, so the first line is the buffer directory's own row and the
    // added folder comes second.
    ASSERT_EQ(lines.size(), 2u);
    const CMonitorFolder point = ParseMonitorFolderLine(lines[1]);
    EXPECT_EQ(point.Directory, hot.string() + "/");
    // 0x20 for Override Device and 0x02 for 90 degrees, the turn of rotation item 1.
    EXPECT_EQ(point.Options, 0x22);
    EXPECT_EQ(point.UseQueueDevice, 1);

    // Written in full under another name outside the watched folder and then renamed into it, so
    // the monitor cannot pick up a page that is only half there.
    harness::testing::write_file(dir / "drop.part", small_fax_page());
    fs::rename(dir / "drop.part", hot / "drop.fax");
    // The monitor picks the file up in its own time, so the test polls; the 20 seconds are an
    // upper limit and not a fixed wait.
    ASSERT_TRUE(platform::test::wait_until([&] { return m.Queue(QUEUE_ACTIVE).GetCount() == 1; }, 20s));
    // The clone belongs to the test, and the unique_ptr deletes it; the queue keeps its own page.
    std::unique_ptr<Page> page(m.Queue(QUEUE_ACTIVE).ClonePageAt(0));
    EXPECT_EQ(page->GetDevice(), "Imager");
    EXPECT_EQ(page->GetSetup(), "Second");
    EXPECT_EQ(page->GetRotation(), 90);
}

}  // namespace
}  // namespace vq::shell::test
