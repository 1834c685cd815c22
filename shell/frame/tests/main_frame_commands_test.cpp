// The frame's menu commands in the application as the program runs it, stand-alone over
// the scripted plug-in: the "&Device" menu and its plug-in options, each conversation a job
// of its own; the image-file command; Configure RIP; the output monitor's window; the alarm
// flags. Last, the whole road: the menus opened and chosen by mouse, the real engine and
// the plug-in's trace.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWidgetAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "shell/output/ui/queue_config_wnd.h"
#include "harness/ui/plugin_dialog.h"
#include "page_files.h"
#include "platform/registry.h"
#include "scripted_plugin_fixture.h"
#include "shell/base/registry_settings.h"
#include "shell/base/shell_messages.h"
#include "shell/frame/configure_rip_dlg.h"
#include "shell/widgets/dialog_data.h"
#include "shell/frame/main_frame.h"
#include "shell/frame/rip_status_wnd.h"
#include "shell/frame/tests/shell_app_fixture.h"
#include "shell/output/output_dialogs.h"
#include "shell/output/page.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/testing/fake_output_monitor.h"
#include "shell/output/testing/scripted_engine_handler.h"
#include "shell/output/ui/output_monitor_wnd.h"
#include "shell/remote/erip_channel.h"
#include "shell/base/shell_strings.h"
#include "platform/com/unknown.h"
// After the fixture, whose test:: is the shell's.
#include "qt_test_support.h"
#include "shell_registry_key.h"

namespace vq::shell::ui {
namespace {

namespace fs = std::filesystem;
namespace p = vq::platform;

using test::kShellKey;
constexpr const char* kRecorder =
    "device Recorder kind=0x8220 xres=2400 yres=2400 cfgx=2400 cfgy=2400 width=14 length=0 cassettes=1\n";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A menu as "text=id", "-" and "text>" for a popup, with "*" after a checked item.
std::string Describe(QMenu* menu)
{
    std::string out;
    for (QAction* action : menu->actions()) {
        if (!out.empty())
            out += ' ';
        if (action->isSeparator())
            out += '-';
        else if (action->menu())
            out += action->text().toStdString() + ">";
        else
            out += action->text().toStdString() + "=" + std::to_string(action->data().toInt()) +
                   (action->isChecked() ? "*" : "");
    }
    return out;
}

// An engine whose job start, option list and options the test scripts; it tells every
// call of a menu conversation.
class MenuEngine : public shell::test::ScriptedEngineHandler {
public:
    using ScriptedEngineHandler::ScriptedEngineHandler;

    int SetJob(const JobStartRecord* record) override
    {
        calls.push_back("start " + (record ? record->deviceName : std::string()));
        return ScriptedEngineHandler::SetJob(record);
    }
    int ClearJob(int flag, const char* text) override
    {
        calls.push_back(std::string("end ") + (text ? text : ""));
        return ScriptedEngineHandler::ClearJob(flag, text);
    }
    int GetMenuOptions(void* record) override
    {
        calls.push_back("options");
        if (!optionsResult)
            return 0;
        *static_cast<std::vector<std::string>*>(record) = options;
        return 1;
    }
    int ConfigureDevices() override
    {
        calls.push_back("configure devices");
        return 1;
    }
    int RunMenuCommand(int index) override
    {
        calls.push_back("option " + std::to_string(index));
        if (!optionResult)
            SetError(DEVICE_STATUS_20006, "Head not parked");
        return optionResult;
    }

    std::vector<std::string> options = {"Calibrate", "", "Clean Head"};
    int optionsResult = 1;
    int optionResult = 1;
    std::vector<std::string> calls;
};

// The output monitor stand-in; it keeps what each queued file came with.
class QueueingMonitor : public shell::test::FakeOutputMonitor {
public:
    using FakeOutputMonitor::FakeOutputMonitor;
    int AddFileToQueue(const std::string& path, const QueueParameters& parameters, int reserved) override
    {
        queued.push_back({path, parameters});
        return FakeOutputMonitor::AddFileToQueue(path, parameters, reserved);
    }
    std::vector<std::pair<std::string, QueueParameters>> queued;
};

class FrameCommandsTest : public ShellAppTest {
protected:
    void TearDown() override
    {
        ShellAppTest::TearDown();
        CMainFrame::SetOutputMonitorFactory({});
        SetModalRunner(ModalRunner<CImageFile>{});
        SetModalRunner(ModalRunner<CPrintFile>{});
    }

    // The scripted plug-in playing `script` as the program's only plug-in, and `count`
    // imagers on it stored as the shell stores its configuration. Answers the module.
    fs::path WithImagers(size_t count, const std::string& script = {})
    {
        const fs::path device = folder / "plugin" / "device";
        fs::create_directories(device);
        const fs::path module = harness::test::add_scripted_plugin(device, "recorder.so", kRecorder + script);
        harness::CAPluginHarness harness;
        EXPECT_TRUE(harness.Create(device.c_str()));
        harness::CAPluginConfigDB database(&harness);
        for (size_t i = 1; i <= count; ++i)
            EXPECT_NE(database.AddImageDevice(("Imager " + std::to_string(i)).c_str(), "Recorder", "Recorder", "a",
                                              "Film"),
                      nullptr);
        harness::CAPluginArchive archive;
        EXPECT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 1, 1) && archive.SubGroup("Plugin") &&
                    archive.DeleteGroup() && archive.SubGroup("Config") && database.Archive(archive));
        return module;
    }

    MenuEngine& UseMenuEngine()
    {
        auto made = std::make_unique<MenuEngine>(&Frame().GetTarget());
        MenuEngine& engine = *made;
        Frame().ReplaceEngineHandler(std::move(made));
        return engine;
    }

    QueueingMonitor*& WithQueueingMonitor()
    {
        CMainFrame::SetOutputMonitorFactory([this](p::MessageTarget* owner) {
            auto made = std::make_unique<QueueingMonitor>(owner);
            monitor = made.get();
            return std::unique_ptr<COutputDlg>(std::move(made));
        });
        return monitor;
    }

    QueueingMonitor* monitor = nullptr;
};

TEST_F(FrameCommandsTest, TheDeviceMenuListsTheImagersAndTheCheckedOnesOptionsEachInAJob)
{
    WithImagers(3);
    Start();
    ASSERT_NE(Frame().GetDeviceSession(), nullptr) << Log();
    QMenu* device = Frame().GetDeviceMenu();
    ASSERT_NE(device, nullptr);
    std::vector<std::string> bar;
    for (QAction* action : Frame().menuBar()->actions())
        bar.push_back(action->text().toStdString());
    EXPECT_EQ(bar, (std::vector<std::string>{"&File", "&Output", "&Device", "&Reset", "&Help"}));
    EXPECT_EQ(Frame().GetMenu(2), device);
    EXPECT_EQ(Describe(device), "&Select Device>");
    QMenu* select = device->actions()[0]->menu();
    EXPECT_EQ(Describe(select), "Imager 1=6000 Imager 2=6001 Imager 3=6002");

    MenuEngine& engine = UseMenuEngine();
    Frame().OnCommand(6001);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"start Imager 2", "options", "end Job done"}));
    EXPECT_EQ(Frame().GetImagingState(), 0);
    EXPECT_EQ(Describe(device), "&Select Device> - Calibrate=6200 - Clean Head=6201");
    select = device->actions()[0]->menu();
    EXPECT_EQ(Describe(select), "Imager 1=6000 Imager 2=6001* Imager 3=6002");

    // An option: the checked imager's job around it, the index counting no separator.
    engine.calls.clear();
    Frame().OnCommand(6201);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"start Imager 2", "option 1", "end Job done"}));
    EXPECT_EQ(Frame().GetImagingState(), 0);

    // Another imager moves the check and replaces the options.
    engine.calls.clear();
    engine.options = {"Flush"};
    Frame().OnCommand(6002);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"start Imager 3", "options", "end Job done"}));
    EXPECT_EQ(Describe(device), "&Select Device> - Flush=6200");
    EXPECT_EQ(Describe(device->actions()[0]->menu()), "Imager 1=6000 Imager 2=6001 Imager 3=6002*");

    // The checked imager again: unchecked, its options gone, the engine not asked.
    engine.calls.clear();
    Frame().OnCommand(6002);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(Describe(device), "&Select Device>");
    EXPECT_EQ(Describe(device->actions()[0]->menu()), "Imager 1=6000 Imager 2=6001 Imager 3=6002");
    // Without a checked imager an option does nothing.
    Frame().OnCommand(6200);
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(Frame().GetImagingState(), 0);
}

// Past 16 imagers the "&Select Device" popup shows a column per 16, each after a
// dividing line; past 64 no more are listed.
TEST_F(FrameCommandsTest, ManyImagersShowInColumnsOfSixteen)
{
    WithImagers(65);
    Start();
    ASSERT_NE(Frame().GetDeviceMenu(), nullptr) << Log();
    QMenu* select = Frame().GetDeviceMenu()->actions()[0]->menu();
    ASSERT_EQ(select->actions().size(), 1);
    auto* holder = qobject_cast<QWidgetAction*>(select->actions()[0]);
    ASSERT_NE(holder, nullptr);
    auto* grid = qobject_cast<QGridLayout*>(holder->defaultWidget()->layout());
    ASSERT_NE(grid, nullptr);
    std::map<int, std::vector<int>> columns;  // grid column: the ids down it
    int lines = 0;
    QToolButton* seventeenth = nullptr;
    for (int index = 0; index < grid->count(); ++index) {
        int row = 0, column = 0, rows = 0, spanned = 0;
        grid->getItemPosition(index, &row, &column, &rows, &spanned);
        QWidget* widget = grid->itemAt(index)->widget();
        if (auto* button = qobject_cast<QToolButton*>(widget)) {
            const int id = button->defaultAction()->data().toInt();
            columns[column].push_back(id);
            EXPECT_EQ(row, (id - 6000) % 16) << id;
            if (id == 6016)
                seventeenth = button;
        } else if (qobject_cast<QFrame*>(widget)) {
            ++lines;
        }
    }
    EXPECT_EQ(lines, 3);
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[0].front(), 6000);
    EXPECT_EQ(columns[0].back(), 6015);
    EXPECT_EQ(columns[2].front(), 6016);
    EXPECT_EQ(columns[4].front(), 6032);
    EXPECT_EQ(columns[6].front(), 6048);
    EXPECT_EQ(columns[6].back(), 6063);
    // The database's order: the seventeenth listed is the one at 6016.
    const std::string name = seventeenth->text().toStdString();
    EXPECT_EQ(name, Frame().GetDeviceMenuModel().FindImager(6016)->text);

    // A click in the second column chooses its imager.
    MenuEngine& engine = UseMenuEngine();
    Frame().show();
    Frame().GetDeviceMenu()->popup(Frame().mapToGlobal(QPoint(10, 10)));
    select->popup(Frame().mapToGlobal(QPoint(40, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(select));
    QTest::mouseClick(seventeenth, Qt::LeftButton);
    ASSERT_TRUE(pump_until([&] { return !engine.calls.empty() && Frame().GetImagingState() == 0; }));
    EXPECT_EQ(engine.calls.front(), "start " + name);
    EXPECT_EQ(Frame().GetDeviceMenuModel().Checked()->id, 6016);
    // The menus closed; the popup was made again with the check.
    EXPECT_FALSE(Frame().GetDeviceMenu()->isVisible());
    EXPECT_FALSE(Frame().GetDeviceMenu()->actions()[0]->menu()->isVisible());
}

// The engine refuses the job, the option list or the option: a job started is always
// ended, nothing else is asked, and the frame is idle again.
TEST_F(FrameCommandsTest, AFailingEngineEndsTheConversationAndLeavesTheFrameIdle)
{
    WithImagers(2);
    Start();
    ASSERT_NE(Frame().GetDeviceMenu(), nullptr) << Log();
    MenuEngine& engine = UseMenuEngine();

    engine.m_nStartJobResult = 0;
    Frame().OnCommand(6000);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"start Imager 1"});
    EXPECT_EQ(Describe(Frame().GetDeviceMenu()), "&Select Device>");
    EXPECT_EQ(Frame().GetImagingState(), 0);

    engine.calls.clear();
    engine.m_nStartJobResult = 1;
    engine.optionsResult = 0;
    Frame().OnCommand(6000);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"start Imager 1", "options", "end Job done"}));
    EXPECT_EQ(Describe(Frame().GetDeviceMenu()), "&Select Device> -");
    EXPECT_EQ(Frame().GetImagingState(), 0);

    engine.calls.clear();
    engine.optionsResult = 1;
    Frame().OnCommand(6000);  // unchecks
    Frame().OnCommand(6000);
    ASSERT_EQ(Describe(Frame().GetDeviceMenu()), "&Select Device> - Calibrate=6200 - Clean Head=6201");
    engine.calls.clear();
    engine.optionResult = 0;
    engine.m_nStartJobResult = 0;
    Frame().OnCommand(6200);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"start Imager 1"});
    EXPECT_EQ(Log().find("option Calibrate failed"), std::string::npos);
    engine.calls.clear();
    engine.m_nStartJobResult = 1;
    Frame().OnCommand(6200);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"start Imager 1", "option 0", "end Job done"}));
    EXPECT_NE(Log().find("Device Imager 1 option Calibrate failed: Head not parked\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Frame().GetImagingState(), 0);
}

TEST_F(FrameCommandsTest, ImageFileQueuesEveryChosenFileAndShowsTheOneThatFailed)
{
    WithImagers(1);
    WithQueueingMonitor();
    Start();
    ASSERT_NE(monitor, nullptr);
    const fs::path pages = folder / "pages";
    fs::create_directories(pages);
    std::ofstream(pages / "a.tif") << "a";
    std::ofstream(pages / "c.tif") << "c";
    const std::string missing = (pages / "b.tif").string();

    bool locked = false;
    CImageFile shown;
    SetModalRunner(ModalRunner<CImageFile>([&](CImageFile& dialog) {
        shown = dialog;
        locked = dialog.m_pConfigDB != nullptr;
        dialog.m_files = {(pages / "a.tif").string(), missing, (pages / "c.tif").string()};
        dialog.m_strDevice = "Imager 1";
        dialog.m_strPSet = "PSet 2";
        dialog.m_nRotation = 5;  // To Fit (-90 degrees)
        dialog.m_bOverrideDevice = 1;
        dialog.m_bWrongRead = 0;
        dialog.m_bUseCopyCount = 0;
        dialog.m_bFileNameAsJobName = 1;
        dialog.m_nFilterIndex = 2;
        return IDOK;
    }));
    Frame().OnCommand(ID_IMAGE_FILE);
    EXPECT_TRUE(locked);
    EXPECT_EQ(shown.m_strFilter, "TIFF files (*.tif)|*.tif|Valdrin2 files (*.fax)|*.fax|All files (*.*)|*.*||");
    EXPECT_EQ(shown.m_strDefaultExtension, "tif");
    EXPECT_EQ(shown.m_bOverrideJob, 1);
    EXPECT_EQ(shown.m_bFileNameAsJobName, 0);
    ASSERT_EQ(monitor->queued.size(), 3u);
    EXPECT_EQ(monitor->queued[1].first, missing);
    for (const auto& [path, parameters] : monitor->queued) {
        EXPECT_EQ(parameters.deviceName, "Imager 1");
        EXPECT_EQ(parameters.psetName, "PSet 2");
        EXPECT_EQ(parameters.options, 0x20u + 0x08u + 0x40u);
        EXPECT_EQ(parameters.overrideJob, 1);
        EXPECT_EQ(parameters.fileNameAsJobName, 1);
        EXPECT_EQ(parameters.copies, 1);
    }
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text.toStdString(), "Unable to add " + missing + " to Active Queue");

    // The choices are kept for the next time; Override Device off keeps only the copy count.
    SetModalRunner(ModalRunner<CImageFile>([&](CImageFile& dialog) {
        shown = dialog;
        dialog.m_files = {(pages / "c.tif").string()};
        dialog.m_bOverrideDevice = 0;
        dialog.m_bUseCopyCount = 1;
        return IDOK;
    }));
    Frame().OnCommand(ID_IMAGE_FILE);
    EXPECT_EQ(shown.m_strFolder, pages.string());
    EXPECT_EQ(shown.m_nFilterIndex, 2);
    EXPECT_EQ(shown.m_strDevice, "Imager 1");
    EXPECT_EQ(shown.m_strPSet, "PSet 2");
    EXPECT_EQ(shown.m_nRotation, 5);
    EXPECT_EQ(shown.m_bOverrideDevice, 1);
    EXPECT_EQ(shown.m_bFileNameAsJobName, 1);
    ASSERT_EQ(monitor->queued.size(), 4u);
    EXPECT_EQ(monitor->queued[3].second.options, 0x80u);

    // Cancelled: nothing queued.
    SetModalRunner(ModalRunner<CImageFile>([&](CImageFile&) { return IDCANCEL; }));
    Frame().OnCommand(ID_IMAGE_FILE);
    EXPECT_EQ(monitor->queued.size(), 4u);
}

// A page as its header gives it to the queues.
std::string HeaderOf(Page& page)
{
    const harness::CAPageImage& image = page.GetImage();
    std::ostringstream out;
    out << page.GetName() << " device=" << page.GetDevice() << " setup=" << page.GetSetup()
        << " flags=" << page.GetFlags() << " rotation=" << page.GetRotation() << " wrong=" << page.GetWrongReading()
        << " copies=" << image.GetNoCopies() << " size=" << image.GetImageWidth() << "x" << image.GetImageHeight()
        << " data=" << image.GetDataWidth() << " res=" << image.GetXResolution() << "x" << image.GetYResolution();
    return out.str();
}

// A file queued by hand with the image-file options, and the same file dropped into a
// monitored folder whose point carries the same options, give the same page.
TEST_F(FrameCommandsTest, AFileQueuedByHandIsThePageOfAMonitoredFolderWithItsOptions)
{
    WithImagers(1);
    const fs::path incoming = folder / "Incoming";
    const fs::path chosen = folder / "Chosen";
    fs::create_directories(incoming);
    fs::create_directories(chosen);
    // To Fit (-90 degrees) with Override Device, the copy count from the file.
    WriteConfig("", "/BufferDirectory [ (" + incoming.string() + "/\tImager 1\tPSet 2\t1\t0\t232\t1\t\t) ]");
    Start();
    COutputDlg* monitor = Frame().GetOutputMonitor();
    ASSERT_NE(monitor, nullptr) << Log();
    // An engine that is not ready images nothing: the pages stay in Active.
    UseMenuEngine();

    harness::testing::FaxFileOptions fax;
    fax.compression = 2000;
    fax.jobName = "Same job";
    const std::vector<uint8_t> bytes = harness::testing::make_fax_file(kz::testing::make_text_page(96, 40, 4), fax);
    harness::testing::write_file(chosen / "hand.fax", bytes);
    SetModalRunner(ModalRunner<CImageFile>([&](CImageFile& dialog) {
        dialog.m_files = {(chosen / "hand.fax").string()};
        dialog.m_strDevice = "Imager 1";
        dialog.m_strPSet = "PSet 2";
        dialog.m_bOverrideJob = 1;
        dialog.m_bFileNameAsJobName = 0;
        dialog.m_nRotation = 5;
        dialog.m_bOverrideDevice = 1;
        dialog.m_bWrongRead = 0;
        dialog.m_bUseCopyCount = 1;
        return IDOK;
    }));
    Frame().OnCommand(ID_IMAGE_FILE);
    ASSERT_TRUE(boxes.Shown().empty()) << boxes.Shown()[0].text.toStdString();
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == 1; })) << Log();
    harness::testing::write_file(folder / "dropped.part", bytes);
    fs::rename(folder / "dropped.part", incoming / "dropped.fax");
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == 2; })) << Log();

    std::unique_ptr<Page> hand(monitor->Queue(QUEUE_ACTIVE).ClonePageAt(0));
    std::unique_ptr<Page> dropped(monitor->Queue(QUEUE_ACTIVE).ClonePageAt(1));
    ASSERT_TRUE(hand && dropped);
    EXPECT_EQ(hand->GetFlags(), 0x20 + 0x08 + 0x40 + 0x80);
    EXPECT_EQ(HeaderOf(*hand), HeaderOf(*dropped));
}

// In RIP mode the input channel attaches the frame as it starts, so Print File (Ctrl+P) is
// on: it offers the setups the interpreter announced, and the chosen files run as jobs of
// the channel's session with the chosen setup, which the dialog shows again next time.
TEST_F(FrameCommandsTest, PrintFileHandsTheChosenFilesToTheInterpreter)
{
    WithPlugins();
    WithHost(1 << 20);
    Start();
    CERipChannel* channel = Frame().GetInputChannel();
    ASSERT_NE(channel, nullptr) << Log();
    shell::test::FakePSIHost::Job job{"setups", 1, {}};
    job.events.push_back({shell::test::FakePSIHost::Event::EXT_CALL, "infosetups", "/infosetups [(Film) (Plate)]", {}});
    host->SubmitJob(job);
    ASSERT_TRUE(host->WaitIdle());
    EXPECT_TRUE(Frame().GetInputPort().HasSource());
    EXPECT_TRUE(UpdateCommand(ID_IMAGE_FILE, Frame().GetMenuState())->enabled);

    CPrintFile shown;
    int runs = 0;
    SetModalRunner(ModalRunner<CPrintFile>([&](CPrintFile& dialog) {
        ++runs;
        shown = dialog;
        dialog.m_files = {"/jobs/one.ps", "/jobs/two.pdf"};
        dialog.m_strSetup = "Plate";
        dialog.m_nFilterIndex = 3;
        // The font dialog is only looked at: jobs of its files would still be read as the
        // test ends.
        return runs == 1 ? IDOK : IDCANCEL;
    }));
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    QTest::keyClick(Frame().windowHandle(), Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(pump_until([&] { return runs == 1; }));
    EXPECT_EQ(shown.m_strFilter, LoadShellText(IDS_PRINT_FILE_FILTER));
    EXPECT_EQ(shown.m_setups, (std::vector<std::string>{"Film", "Plate"}));
    EXPECT_EQ(shown.m_strSetup, "Default");
    EXPECT_EQ(channel->GetPrintFileSetup(), "Plate");

    // Each file a job of its own with the chosen setup.
    auto input = [&] {
        std::vector<std::string> files;
        std::set<std::string> setups;
        for (const std::string& line : host->JobInput()) {
            if (line.starts_with("file "))
                files.push_back(line.substr(5));
            else
                setups.insert(line.substr(4, line.find(' ', 4) - 4));
        }
        return std::make_pair(files, setups);
    };
    ASSERT_TRUE(pump_until([&] { return input().first.size() == 2; })) << Log();
    EXPECT_EQ(input().first, (std::vector<std::string>{"/jobs/one.ps", "/jobs/two.pdf"}));
    EXPECT_EQ(input().second, std::set<std::string>{"Plate"});

    // The font command: its own filter, the folder of the last file, the filter and the
    // setup kept.
    Frame().OnImageFile(IDS_FONT_FILE_FILTER);
    ASSERT_EQ(runs, 2);
    EXPECT_EQ(shown.m_strFilter, "PS Fonts (*.pfb)|*.pfb|All files (*.*)|*.*||");
    EXPECT_EQ(shown.m_strFolder, "/jobs");
    EXPECT_EQ(shown.m_nFilterIndex, 3);
    EXPECT_EQ(shown.m_strSetup, "Plate");
}

// With no setup announced the dialog offers none: a file would run with no device for its
// pages and leave nothing, so it is not sent, and the log says why.
TEST_F(FrameCommandsTest, PrintFileWithoutASetupSaysWhyNothingRuns)
{
    WithPlugins();
    WithHost(1 << 20);
    Start();
    CERipChannel* channel = Frame().GetInputChannel();
    ASSERT_NE(channel, nullptr) << Log();
    ASSERT_TRUE(pump_until([&] { return Frame().GetInputPort().HasSource(); }));
    CPrintFile shown;
    SetModalRunner(ModalRunner<CPrintFile>([&](CPrintFile& dialog) {
        shown = dialog;
        dialog.m_files = {"/jobs/one.ps", "/jobs/two.pdf"};
        dialog.m_strSetup.clear();  // what an empty list leaves chosen
        return IDOK;
    }));
    Frame().OnImageFile(IDS_PRINT_FILE_FILTER);
    EXPECT_TRUE(shown.m_setups.empty());
    for (const char* file : {"/jobs/one.ps", "/jobs/two.pdf"})
        EXPECT_TRUE(pump_until([&] {
            return Log().find(std::string("Print File: ") + file + " not interpreted: no page setup to print it with") !=
                   std::string::npos;
        })) << Log();
    EXPECT_EQ(channel->GetPrintFileSetup(), "Default");
    for (const std::string& line : host->JobInput())
        EXPECT_FALSE(line.starts_with("file ")) << line;
}

// Configure Queue is the output monitor's; the interpreter's panels are not registered
// here, so their commands do nothing; 32792 never runs.
TEST_F(FrameCommandsTest, TheQueueAndPanelCommands)
{
    WithImagers(1);
    WithQueueingMonitor();
    Start();
    ASSERT_NE(monitor, nullptr);
    // The calls but the rules' questions.
    auto asked = [&] {
        std::vector<std::string> calls;
        for (const std::string& call : monitor->TakeCalls())
            if (call != "IsRemoteMode()")
                calls.push_back(call);
        return calls;
    };
    asked();
    const size_t lines = app->GetDocument()->GetLines().size();
    for (int id : {ID_CONFIGURE_QUEUE, ID_PANEL_PAUSE, ID_PANEL_SETUPS, ID_PANEL_INPUTS, ID_PANEL_MAINTENANCE,
                   ID_ALWAYS_DISABLED})
        Frame().OnCommand(id);
    EXPECT_EQ(asked(), std::vector<std::string>{"ConfigureQueue()"});
    EXPECT_EQ(app->GetDocument()->GetLines().size(), lines) << Log();
    EXPECT_TRUE(boxes.Shown().empty());

    // A remote monitor keeps its queue to itself.
    monitor->m_bRemoteMode = 1;
    Frame().OnCommand(ID_CONFIGURE_QUEUE);
    EXPECT_TRUE(asked().empty());
    monitor->m_bRemoteMode = 0;
}

// Without a device session Configure Devices is the engine's to run.
TEST_F(FrameCommandsTest, ConfigureDevicesWithoutASessionAsksTheEngine)
{
    WithImagers(1);
    Start();
    MenuEngine& engine = UseMenuEngine();
    Frame().CloseDeviceSession();
    Frame().OnCommand(ID_CONFIGURE_DEVICES);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"configure devices"});
}

// RIP mode: its menu bar, no "&Device" menu, and Show Status toggling the status window,
// which checks its item itself.
TEST_F(FrameCommandsTest, RipModeMenusAndShowStatus)
{
    WithPlugins();
    WithHost(1 << 20);
    Start();
    std::vector<std::string> bar;
    for (QAction* action : Frame().menuBar()->actions())
        bar.push_back(action->text().toStdString());
    EXPECT_EQ(bar, (std::vector<std::string>{"&File", "&Configure", "&Output", "&Rip", "Fo&nt", "&Help"}));
    EXPECT_EQ(Frame().GetDeviceMenu(), nullptr);

    CRipStatusWnd* window = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* status = qobject_cast<CRipStatusWnd*>(widget))
            window = status;
    ASSERT_NE(window, nullptr);
    QMenu* rip = Frame().GetMenu(3);
    QAction* showStatus = nullptr;
    for (QAction* action : rip->actions())
        if (action->data().toInt() == ID_SHOW_STATUS)
            showStatus = action;
    ASSERT_NE(showStatus, nullptr);
    for (int turn = 0; turn < 2; ++turn) {
        const bool was = window->IsMarkedVisible();
        Frame().OnCommand(ID_SHOW_STATUS);
        ASSERT_TRUE(pump_until([&] { return window->IsMarkedVisible() != was; }));
        Q_EMIT rip->aboutToShow();
        EXPECT_EQ(showStatus->isChecked(), !was);
    }
}

// The interpreter's panel component is outside the system and none is installed here: its
// commands and the monitor's "Pause RIP" are there but disabled, and the log says why.
TEST_F(FrameCommandsTest, WithoutThePanelComponentItsCommandsAreDisabled)
{
    WithPlugins();
    WithPageStore();
    WithHost(1 << 20);
    WriteConfig("/BufferedMode true");
    Start();
    std::map<int, QAction*> items;
    for (int menu : {1, 3, 4}) {
        QMenu* popup = Frame().GetMenu(menu);
        ASSERT_NE(popup, nullptr) << menu;
        Q_EMIT popup->aboutToShow();
        for (QAction* action : popup->actions())
            items[action->data().toInt()] = action;
    }
    for (int id : {ID_PANEL_SETUPS, ID_PANEL_INPUTS, ID_PANEL_PAUSE, ID_PANEL_MAINTENANCE}) {
        ASSERT_TRUE(items.count(id)) << id;
        EXPECT_FALSE(items[id]->isEnabled()) << items[id]->text().toStdString();
    }
    EXPECT_TRUE(items[ID_RESET_IMAGER]->isEnabled());
    // The log says once why they are greyed.
    const std::string log = Log();
    const std::string why = "The interpreter's panel component could not be made: ";
    ASSERT_NE(log.find(why), std::string::npos) << log;
    EXPECT_EQ(log.find(why, log.find(why) + 1), std::string::npos) << log;

    ASSERT_NE(Frame().GetOutputMonitor(), nullptr);
    Frame().OnCommand(ID_OUTPUT_MONITOR);
    ASSERT_NE(Frame().GetMonitorWindow(), nullptr);
    auto* pause = qobject_cast<QPushButton*>(Frame().GetMonitorWindow()->Control(IDC_SERVER_BUTTON));
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(pause->text(), "Pause RIP");
    EXPECT_EQ(Frame().GetMonitorWindow()->windowTitle(), "Output Monitor (Buffered Jobs)");
    EXPECT_TRUE(pause->isVisible());
    EXPECT_FALSE(pause->isEnabled());
}

// Configure > sheetbank...'s "Ad&vanced..." opens the page store's own settings dialog on a
// copy of its settings: what "Shell.cfg" keeps shows, the folder as the page store uses it
// (the page buffer's, not the empty one an earlier OK stored), every control readable and
// apart. OK there and in Configure Queue stores them in "Shell.cfg".
TEST_F(FrameCommandsTest, AdvancedEditsThePageStoresSettings)
{
    WithPlugins();
    WithPageStore();
    WithHost(1 << 20);
    WriteConfig("/BufferedMode true /BufferParams << /QZXFolder () /QZXCompress (JBIG) /QZXViewQuality (Fast) >>");
    Start();
    ASSERT_NE(Frame().GetBufferedDevice(), nullptr) << Log();
    QString title, advanced, format, compression, quality, shownFolder;
    std::vector<std::string> overlaps;
    std::vector<std::string> tallLists;
    test::when_modal<CConfigureQueueWnd>([&](CConfigureQueueWnd* queue) {
        title = queue->windowTitle();
        auto* button = queue->findChild<QPushButton*>("424");
        ASSERT_NE(button, nullptr);
        advanced = button->text();
        test::when_modal([](QWidget* w) { return dynamic_cast<harness::CAPluginDialog*>(w) != nullptr; },
                         [&](QWidget* w) {
                             auto* settings = dynamic_cast<harness::CAPluginDialog*>(w);
                             shownFolder = settings->Controls().Text(1002);
                             compression = settings->Controls().Text(1009);
                             quality = settings->Controls().Text(1031);
                             overlaps = test::overlapping_controls(settings);
                             const int line = settings->Control(1028)->height();
                             for (QComboBox* list : settings->findChildren<QComboBox*>())
                                 if (list->height() > line + line / 2)
                                     tallLists.push_back("at y " + std::to_string(list->y()) + ": " +
                                                         std::to_string(list->height()));
                             auto* list = qobject_cast<QComboBox*>(settings->Control(1016));
                             ASSERT_NE(list, nullptr);
                             list->setCurrentIndex(list->findText("ZQN FAX file format"));
                             format = list->currentText();
                             settings->accept();
                         });
        button->click();
        queue->findChild<QPushButton*>("1")->click();
    });
    Frame().OnCommand(ID_CONFIGURE_QUEUE);
    EXPECT_EQ(test::pending_modal_actions(), 0);
    EXPECT_EQ(title, "Configure sheetbank");
    EXPECT_EQ(advanced, "Ad&vanced...");
    EXPECT_EQ(shownFolder.toStdString(), (folder / "PageBuff/").string());
    EXPECT_EQ(compression, "JBIG");
    EXPECT_EQ(quality, "Fast");
    EXPECT_EQ(overlaps, std::vector<std::string>{});
    EXPECT_EQ(tallLists, std::vector<std::string>{});
    EXPECT_EQ(format, "ZQN FAX file format");
    std::ifstream stored(folder / "Shell.cfg");
    const std::string text((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("BufferParams"), std::string::npos) << text;
    EXPECT_NE(text.find("ZQN FAX file format"), std::string::npos) << text;
    // What the operator did not change is stored as it was shown, not as the defaults.
    EXPECT_NE(text.find("(JBIG)"), std::string::npos) << text;
    EXPECT_NE(text.find("(" + (folder / "PageBuff/").string() + ")"), std::string::npos) << text;
}

TEST_F(FrameCommandsTest, ConfigureRipStoresOnlyAChangeThatFits)
{
    WithImagers(1);
    WriteConfig("", "/ReservedMemory 33554432 /IOMemorySize 1048576 /IOBufferSize 4096 /IOTimeout 120000");
    Start();
    const std::string before = ReadFile(folder / "Shell.cfg");
    auto run = [&](const std::function<void(CConfigureRipDlg*)>& act) {
        ui::test::when_modal<CConfigureRipDlg>(act);
        Frame().OnConfigureRip();
    };
    auto press = [](CConfigureRipDlg* dialog, int id) {
        qobject_cast<QAbstractButton*>(dialog->findChild<QWidget*>(QString::number(id)))->click();
    };
    auto type = [](CConfigureRipDlg* dialog, int id, const char* text) {
        dialog->findChild<QLineEdit*>(QString::number(id))->setText(text);
    };

    // OK on the values as they were: nothing written, no message.
    run([&](CConfigureRipDlg* d) { press(d, ID_OK); });
    EXPECT_EQ(ReadFile(folder / "Shell.cfg"), before);
    EXPECT_TRUE(boxes.Shown().empty());

    // 4096 MB would be stored as 0: refused, and nothing written when the operator gives up.
    run([&](CConfigureRipDlg* d) {
        type(d, 414, "4096");
        press(d, ID_OK);
        EXPECT_TRUE(d->isVisible());
        press(d, ID_CANCEL);
    });
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, "Please enter an integer between 10 and 2047.");
    EXPECT_EQ(ReadFile(folder / "Shell.cfg"), before);
    EXPECT_EQ(Frame().GetSettings().reservedMemory, 33554432);

    run([&](CConfigureRipDlg* d) {
        type(d, 414, "2047");
        press(d, ID_OK);
    });
    ASSERT_EQ(boxes.Shown().size(), 2u);
    EXPECT_EQ(boxes.Shown()[1].text, "KRT VAV3 must be restarted for these changes to take effect!");
    EXPECT_EQ(Frame().GetSettings().reservedMemory, 2047 << 20);
    EXPECT_NE(ReadFile(folder / "Shell.cfg").find("/ReservedMemory 2146435072"), std::string::npos)
        << ReadFile(folder / "Shell.cfg");
    EXPECT_EQ(ui::test::pending_modal_actions(), 0);
}

TEST_F(FrameCommandsTest, TheMonitorWindowFollowsItsCommandAndTheFramesSize)
{
    WithImagers(1);
    Start();
    ASSERT_NE(Frame().GetOutputMonitor(), nullptr);
    Frame().show();
    Frame().OnCommand(ID_OUTPUT_MONITOR);
    ASSERT_NE(Frame().GetMonitorWindow(), nullptr);
    EXPECT_TRUE(Frame().IsMonitorWindowVisible());
    EXPECT_EQ(UpdateCommand(ID_OUTPUT_MONITOR, Frame().GetMenuState())->checked, true);

    // The window system may tell the state again later: each state is waited for.
    Frame().showMinimized();
    EXPECT_FALSE(Frame().IsMonitorWindowVisible());
    EXPECT_FALSE(pump_until([&] { return Frame().IsMonitorWindowVisible(); }, 300));
    Frame().showNormal();
    EXPECT_TRUE(Frame().IsMonitorWindowVisible());
    EXPECT_FALSE(pump_until([&] { return !Frame().IsMonitorWindowVisible(); }, 300));

    // The window's close box hides it through the command.
    Frame().GetMonitorWindow()->close();
    EXPECT_TRUE(pump_until([&] { return !Frame().IsMonitorWindowVisible(); }));
    EXPECT_EQ(UpdateCommand(ID_OUTPUT_MONITOR, Frame().GetMenuState())->checked, false);
    // Ctrl+O, the accelerator of the item.
    Frame().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Frame()));
    QTest::keyClick(Frame().windowHandle(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(pump_until([&] { return Frame().IsMonitorWindowVisible(); }));
}

// First shown beside the main window, clear of its log (below its menus where the screen
// has no room beside it), with its own caption; Escape leaves it shown; the counts are
// those of the queues when it opens.
TEST_F(FrameCommandsTest, TheMonitorWindowOpensBesideTheLogWithFreshCounts)
{
    WithImagers(1);
    // The page stays in Active until it is removed.
    ShellRegSetDWord("", "Disable", 1);
    Start();
    COutputDlg* monitor = Frame().GetOutputMonitor();
    ASSERT_NE(monitor, nullptr);
    // A page comes and goes before the window was ever made.
    fs::create_directories(folder / "In");
    harness::testing::FaxFileOptions fax;
    fax.compression = 2000;
    harness::testing::write_file(folder / "In" / "gone.fax",
                                 harness::testing::make_fax_file(kz::testing::make_text_page(96, 40, 5), fax));
    auto* page = new Page("gone.fax", (folder / "In").string() + "/", PAGE_STATUS_NEW, 0, "Imager 1", "", 0, -1,
                          nullptr, "");
    const uint32_t id = page->GetId();
    ASSERT_EQ(monitor->AddPageToQueue(QUEUE_ACTIVE, page, -1, true), 1);
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == 1; }));
    monitor->OnQueueChanged(QUEUE_ACTIVE);
    ASSERT_TRUE(monitor->RemovePage(id));
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == 0; }));
    monitor->OnQueueChanged(QUEUE_ACTIVE);
    // A main window that leaves the screen room on its right.
    const QRect screen = Frame().screen()->availableGeometry();
    Frame().setGeometry(screen.left(), screen.top() + 40, screen.width() / 4, screen.height() / 2);
    Frame().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Frame()));
    Frame().OnCommand(ID_OUTPUT_MONITOR);
    COutputMonitorWnd* window = Frame().GetMonitorWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Output Monitor");
    const QRect log(Frame().centralWidget()->mapToGlobal(QPoint(0, 0)), Frame().centralWidget()->size());
    EXPECT_FALSE(window->frameGeometry().intersects(log)) << "the monitor covers the log";
    EXPECT_TRUE(screen.contains(window->geometry()));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(Frame().IsMonitorWindowVisible());
    auto* count = qobject_cast<QLabel*>(window->Control(IDC_COUNT_LEFT));
    ASSERT_NE(count, nullptr);
    EXPECT_TRUE(count->text().startsWith("0 items")) << count->text().toStdString();
}

TEST_F(FrameCommandsTest, TheAlarmFlagsToggleInTheRegistryAndCheckTheirItems)
{
    ASSERT_EQ(ShellRegSetDWord("Alarm", "Alarm on Abort", 1), 1);
    ASSERT_EQ(ShellRegSetDWord("Alarm", "Audible Alarm", 0), 1);
    WithImagers(1);
    Start();
    QMenu* output = Frame().GetMenu(1);
    ASSERT_EQ(output->title().toStdString(), "&Output");
    auto item = [&](int id) {
        for (QAction* action : output->actions())
            if (action->data().toInt() == id)
                return action;
        return static_cast<QAction*>(nullptr);
    };
    Q_EMIT output->aboutToShow();
    EXPECT_TRUE(item(ID_ALARM_ON_ABORT)->isChecked());
    EXPECT_FALSE(item(ID_AUDIBLE_ALARM)->isChecked());

    Frame().OnCommand(ID_ALARM_ON_ABORT);
    Frame().OnCommand(ID_AUDIBLE_ALARM);
    int32_t value = -1;
    ShellRegGetBool("Alarm", "Alarm on Abort", value, 1);
    EXPECT_EQ(value, 0);
    ShellRegGetBool("Alarm", "Audible Alarm", value, 0);
    EXPECT_EQ(value, 1);
    Q_EMIT output->aboutToShow();
    EXPECT_FALSE(item(ID_ALARM_ON_ABORT)->isChecked());
    EXPECT_TRUE(item(ID_AUDIBLE_ALARM)->isChecked());
}

// The application as the program starts it, its real engine over the scripted plug-in:
// the menus are opened and chosen with the mouse.
TEST_F(FrameCommandsTest, EndToEndTheOperatorChoosesAnImagerAndItsOption)
{
    const fs::path module =
        WithImagers(2, "supports 42 43\nmenu 0 1 Calibrate\nmenu 1 0 -\nmenu 2 1 Clean Head\non 43 2 result -1\n");
    Start();
    Frame().show();
    ASSERT_NE(Frame().GetDeviceMenu(), nullptr) << Log();
    harness::test::PluginProbe probe(module);
    probe.clear();

    auto choose = [&](QMenu* menu, const std::string& text) {
        menu->popup(Frame().mapToGlobal(QPoint(10, 10)));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
        QAction* found = nullptr;
        for (QAction* action : menu->actions())
            if (action->text().toStdString() == text)
                found = action;
        EXPECT_NE(found, nullptr) << text << " in " << Describe(menu);
        if (!found)
            return;
        EXPECT_TRUE(found->isEnabled()) << text;
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(found).center());
    };
    QMenu* device = Frame().GetDeviceMenu();
    choose(device->actions()[0]->menu(), "Imager 2");
    ASSERT_TRUE(pump_until([&] { return Describe(device).find("Clean Head") != std::string::npos; }))
        << Describe(device) << "\n" << Log() << probe.trace();
    EXPECT_EQ(Describe(device), "&Select Device> - Calibrate=6200 - Clean Head=6201");
    EXPECT_EQ(Frame().GetImagingState(), 0);
    // The list asked in a job of Imager 2 until the plug-in had no more.
    EXPECT_EQ(probe.calls(), (std::vector<std::string>{"13 42", "42 index=0 text0=0", "13 42", "42 index=1 text0=0",
                                                       "13 42", "42 index=2 text0=0", "13 42", "42 index=3 text0=0"}));

    // The second option is the plug-in's third entry. A job start refused while the last
    // job still ran would leave the plug-in unasked: each conversation ended its job.
    probe.clear();
    choose(device, "Clean Head");
    ASSERT_TRUE(pump_until([&] { return !probe.calls().empty() && Frame().GetImagingState() == 0; })) << Log();
    EXPECT_EQ(probe.calls(), (std::vector<std::string>{"13 43", "43 index=2"}));
    EXPECT_EQ(Log().find("failed"), std::string::npos) << Log();

    // The plug-in fails the option the second time: its line in the log.
    probe.clear();
    choose(device, "Clean Head");
    ASSERT_TRUE(pump_until([&] { return Log().find("Device Imager 2 option Clean Head failed: ") != std::string::npos; }))
        << Log() << probe.trace();
    EXPECT_EQ(probe.calls().at(1), "43 index=2");
    EXPECT_EQ(Frame().GetImagingState(), 0);
    EXPECT_FALSE(Frame().IsJobActive());

    // Imager 2 chosen again is unchecked and its options go.
    choose(device->actions()[0]->menu(), "Imager 2");
    ASSERT_TRUE(pump_until([&] { return Describe(device) == "&Select Device>"; })) << Describe(device);
}

}  // namespace
}  // namespace vq::shell::ui
