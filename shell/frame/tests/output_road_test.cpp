// The imaging road end to end, offscreen: the shell in stand-alone mode (a temporary page
// buffer and registry store, one imager on the null recorder, the main frame with its
// output timer and the plug-in engine) and its output monitor, into whose Active queue
// stored pages are put. Every page reaches the recorder line for line as stored; the
// delete mode decides what stays in Completed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QTabBar>
#include <QTest>
#include <QThreadPool>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness/plugin_archive.h"
#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "harness/setup/ui/device_setup_window.h"
#include "harness/setup/ui/new_imager_dialog.h"
#include "harness/setup/ui/new_setup_dialog.h"
#include "harness/setup/ui/property_page.h"
#include "modal_helper.h"
#include "page_files.h"
#include "page_sinks.h"
#include "platform/qt/qt_message_loop.h"
#include "platform/device.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "shell/base/config_db_session.h"
#include "shell/base/config_file.h"
#include "shell/base/config_settings.h"
#include "shell/base/log_doc.h"
#include "shell/base/registry_settings.h"
#include "shell/base/tests/stand_alone_program.h"
#include "shell/frame/frame_menus.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/alarm_dlg.h"
#include "shell/widgets/message_box.h"
#include "shell/widgets/progress_dlg.h"
#include "shell/frame/shell_app.h"
#include "shell/output/monitor_folder.h"
#include "shell/output/multi_pset.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page_intake.h"
#include "shell/output/page_queue_list.h"
#include "shell/output/recipe_page.h"
#include "shell/output/ui/output_monitor_wnd.h"
#include "shell/output/ui/page_queue_view.h"
#include "output_fixture.h"
#include "test_pages.h"
#include "shell_registry_key.h"

namespace vq::shell::ui {
namespace {

namespace fs = std::filesystem;
namespace p = vq::platform;
using kz::testing::TestPage;

using test::kShellKey;

bool pump_until(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The figures the null recorder logs for a page: its lines of `lineBytes`, rows padded to
// the line, in 32-bit words, hashed with FNV-1a.
std::string recorder_figures(const TestPage& page, size_t lineBytes)
{
    const uint64_t hash = harness::testing::recorder_hash(page, lineBytes);
    char text[128];
    std::snprintf(text, sizeof text, "%d lines of %zu bytes, FNV-1a 0x%016llx", page.height, lineBytes,
                  static_cast<unsigned long long>(hash));
    return text;
}

class OutputRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        here = fs::current_path();
        fs::create_directories(folder / "run");
        fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(folder / "In");
        ::setenv("VQ_DATA_ROOT", folder.path().c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", (folder / "run").c_str(), 1);
        ::setenv("VQ_REGISTRY", (folder / "registry.db").c_str(), 1);
        p::registry_close_store();
        std::string error;
        ASSERT_EQ(p::registry_open_store(folder / "registry.db", &error), p::ERROR_SUCCESS) << error;
        vq::shell::ui::test::MirrorPluginFolder(fs::path(VQ_PLUGIN_DIR).parent_path(), folder / "plugin");
        StoreImager();
    }

    // One imager on the null recorder with a second setup, for the operator to choose, and
    // what a test adds; stored as the shell stores its configuration.
    void StoreImager(const std::function<void(harness::CAImagerConfig&)>& adjust = {})
    {
        harness::CAPluginHarness harness;
        ASSERT_TRUE(harness.Create(VQ_PLUGIN_DIR));
        harness::CAPluginConfigDB database(&harness);
        harness::CAImagerConfig* imager =
            database.AddImageDevice("Imager 1", "Null Recorder", "Null Recorder", "a", "Film");
        ASSERT_NE(imager, nullptr);
        std::unique_ptr<harness::CAImagerSetup> second(new harness::CAImagerSetup(*imager->LookupSetup("", 1)));
        ASSERT_EQ(imager->AddImagerSetup("Second", std::move(second), 1), 1);
        if (adjust)
            adjust(*imager);
        harness::CAPluginArchive archive;
        ASSERT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 1, 1) && archive.SubGroup("Plugin") &&
                    archive.DeleteGroup() && archive.SubGroup("Config") && database.Archive(archive));
    }

    void TearDown() override
    {
        if (app)
            Close();
        QThreadPool::globalInstance()->waitForDone();
        fs::current_path(here);
        p::registry_close_store();
        for (const char* name : {"VQ_DATA_ROOT", "VQ_RUNTIME_DIR", "VQ_REGISTRY"})
            ::unsetenv(name);
    }

    void Start()
    {
        app = std::make_unique<CShellApp>(folder / "shell", std::vector<std::string>{}, loop);
        ASSERT_TRUE(app->InitInstance());
        ASSERT_NE(app->GetMainFrame(), nullptr);
        monitor = app->GetMainFrame()->GetOutputMonitor();
        ASSERT_NE(monitor, nullptr);
    }

    void Close()
    {
        bool destroyed = false;
        QObject::connect(app->GetMainFrame(), &CMainFrame::windowDestroyed, [&] { destroyed = true; });
        app->GetMainFrame()->PostClose();
        EXPECT_TRUE(pump_until([&] { return destroyed; }));
        app->DeleteMainFrame();
        app->ExitInstance();
        app.reset();
    }

    // The stored page files: a Sqz fax, a G4 fax, a G4 TIFF, and a G4 fax of two copies.
    void WritePages()
    {
        for (uint32_t i = 0; i < 5; ++i)
            pages.push_back(kz::testing::make_text_page(200 + 40 * static_cast<int>(i), 60 + 10 * static_cast<int>(i),
                                                        i + 1));
        harness::testing::FaxFileOptions sqz;
        sqz.compression = 1000;
        sqz.jobName = "Sqz";
        harness::testing::write_file(folder / "In" / "sqz.fax", harness::testing::make_fax_file(pages[0], sqz));
        harness::testing::FaxFileOptions g4;
        g4.compression = 2000;
        g4.jobName = "G4";
        harness::testing::write_file(folder / "In" / "g4.fax", harness::testing::make_fax_file(pages[1], g4));
        harness::testing::TiffImage tiff = harness::testing::tiff_image_from_page(pages[2]);
        tiff.pageName = "Tiff";
        ASSERT_TRUE(harness::testing::write_tiff_file(folder / "In" / "page.tif", tiff, false));
        g4.jobName = "Copies";
        harness::testing::write_file(folder / "In" / "copies.fax", harness::testing::make_fax_file(pages[3], g4));
        g4.jobName = "Held";
        harness::testing::write_file(folder / "In" / "held.fax", harness::testing::make_fax_file(pages[4], g4));
    }

    uint32_t Add(int queue, const std::string& name, int copies = 1, const std::string& imager = "Imager 1",
                 const std::string& setup = "")
    {
        auto* page = new Page(name, (folder / "In").string() + "/", PAGE_STATUS_NEW, 0, imager, setup, 0, -1,
                              nullptr, "");
        page->SetCopies(copies, 0);
        const uint32_t id = page->GetId();
        EXPECT_EQ(monitor->AddPageToQueue(queue, page, -1, true), 1) << name;
        return id;
    }

    // The null recorder's figures of every page received so far, in order.
    std::vector<std::string> Received()
    {
        static const std::regex figures(R"(null recorder: page \d+: (\d+ lines of (\d+) bytes, FNV-1a 0x[0-9a-f]+))");
        std::vector<std::string> received;
        for (const std::string& line : app->GetDocument()->GetLines()) {
            std::smatch m;
            if (std::regex_search(line, m, figures))
                received.push_back(m[1]);
        }
        return received;
    }

    std::string Log()
    {
        std::string text;
        for (const std::string& line : app->GetDocument()->GetLines())
            text += line;
        return text;
    }

    std::vector<uint32_t> Ids(int queue)
    {
        std::vector<uint32_t> ids(64);
        int count = 0;
        monitor->Queue(queue).GetIds(ids.data(), count, 64, 0);
        ids.resize(static_cast<size_t>(count));
        return ids;
    }

    // Waits for page `id` to be filed into Completed with a film's sidecar closed by its
    // status (written last); the sidecars in the film folder.
    std::vector<fs::path> WaitForFiledSidecars(uint32_t id)
    {
        std::vector<fs::path> sidecars;
        EXPECT_TRUE(pump_until(
            [&] {
                sidecars.clear();
                std::error_code ec;
                for (const auto& entry : fs::directory_iterator(folder / "film", ec))
                    if (entry.path().extension() == ".txt")
                        sidecars.push_back(entry.path());
                return Ids(QUEUE_COMPLETED) == std::vector<uint32_t>{id} && !sidecars.empty() &&
                       p::test::read_text(sidecars.back()).find("status=") != std::string::npos;
            },
            120000))
            << Log();
        return sidecars;
    }

    // Waits for page `id` to be filed into Completed with its one film whole, and returns
    // what libtiff's tiffinfo says of that film.
    std::string FilmInfo(uint32_t id)
    {
        const std::vector<fs::path> sidecars = WaitForFiledSidecars(id);
        EXPECT_EQ(sidecars.size(), 1u) << Log();
        if (sidecars.size() != 1)
            return {};
        fs::path film = sidecars[0];
        film.replace_extension(".tif");
        EXPECT_EQ(p::test::run_program({"/usr/bin/tiffinfo", film.string()}, folder / "tiffinfo.out"), 0)
            << p::test::read_text(folder / "tiffinfo.out");
        return p::test::read_text(folder / "tiffinfo.out");
    }

    std::set<std::string> PageFiles(const std::string& queueFolder)
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder / "PageBuff" / queueFolder))
            if (entry.path().filename() != "Queue.Lst")
                names.insert(entry.path().filename().string());
        return names;
    }

    // Puts the five pages into the queues (the held one first) and waits until the four
    // Active pages have reached the recorder, the one of two copies twice.
    void ImageAll(std::vector<uint32_t>& ids)
    {
        WritePages();
        held = Add(QUEUE_HELD, "held.fax");
        for (const char* name : {"sqz.fax", "g4.fax", "page.tif"})
            ids.push_back(Add(QUEUE_ACTIVE, name));
        ids.push_back(Add(QUEUE_ACTIVE, "copies.fax", 2));
        ASSERT_TRUE(pump_until([&] {
            return Received().size() >= 5 && monitor->Queue(QUEUE_ACTIVE).GetCount() == 0 &&
                   monitor->Queue(QUEUE_IMAGING).GetCount() == 0;
        })) << Log();
        const std::vector<std::string> received = Received();
        ASSERT_EQ(received.size(), 5u) << Log();
        const int order[] = {0, 1, 2, 3, 3};
        for (size_t i = 0; i < received.size(); ++i) {
            const size_t bytes = std::stoul(received[i].substr(received[i].find(" of ") + 4));
            EXPECT_EQ(received[i], recorder_figures(pages[static_cast<size_t>(order[i])], bytes)) << i;
        }
        // The page moved to Held first is never imaged.
        EXPECT_EQ(Ids(QUEUE_HELD), std::vector<uint32_t>{held});
    }

    fs::path here;
    p::test::TempDir folder;
    p::QtMessageLoop loop;
    ScriptedMessageBoxes boxes;
    std::unique_ptr<CShellApp> app;
    COutputDlg* monitor = nullptr;
    std::vector<TestPage> pages;
    uint32_t held = 0;
};

TEST_F(OutputRoad, DeleteModeNeverKeepsEveryPageAndFileInCompleted)
{
    Start();
    std::vector<uint32_t> ids;
    ImageAll(ids);
    EXPECT_EQ(Ids(QUEUE_COMPLETED), ids);
    EXPECT_EQ(PageFiles("Completed").size(), 4u);
    EXPECT_TRUE(PageFiles("Active").empty());
    Page page;
    ASSERT_EQ(monitor->FindPage(ids[3], page), 1);
    EXPECT_EQ(page.GetImage().GetCtCopies(), 2);
    EXPECT_TRUE(fs::exists(page.GetPath()));
    // The Completed list names the four pages in order, the Active list none.
    CPageRecordArray listed;
    ASSERT_EQ(monitor->Queue(QUEUE_COMPLETED).ReadList(listed), 1);
    ASSERT_EQ(listed.GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(listed.GetAt(i)->PageId, ids[static_cast<size_t>(i)]);
    EXPECT_EQ(listed.GetAt(3)->CopiesDone, 2);
    CPageRecordArray active;
    monitor->Queue(QUEUE_ACTIVE).ReadList(active);
    EXPECT_EQ(active.GetCount(), 0);

    // The copies of a setup come from the frame's device configuration.
    int copies = -7;
    EXPECT_EQ(monitor->GetSetupCopies("No such imager", "", copies), 0);
    EXPECT_EQ(copies, -7);
    EXPECT_EQ(monitor->GetSetupCopies("Imager 1", "No such setup", copies), 1);
    EXPECT_GE(copies, 0);
}

TEST_F(OutputRoad, DeleteModeAlwaysDeletesEachFileAfterItsLastCopy)
{
    ShellRegSetDWord("", "Delete Mode", DELETE_MODE_ALWAYS);
    Start();
    std::vector<uint32_t> ids;
    ImageAll(ids);
    EXPECT_TRUE(pump_until([&] { return Ids(QUEUE_COMPLETED).empty(); })) << Log();
    EXPECT_TRUE(PageFiles("Completed").empty());
    EXPECT_TRUE(PageFiles("Active").empty());
    EXPECT_EQ(PageFiles("Held").size(), 1u);
}

// "When necessary" acts during the day: each page filmed into Completed past its limit
// takes the oldest one's place, and a disk running short empties Completed one page per
// tick of the output timer, which also shows the free space left above the reserve.
TEST_F(OutputRoad, DeleteModeWhenNecessaryKeepsCompletedWithinItsLimitsAsPagesAreFilmed)
{
    ShellRegSetDWord("", "Delete Mode", DELETE_MODE_WHEN_NECESSARY);
    ShellRegSetDWord("", "Max Held Pages", 3);
    Start();
    // The monitor asks it until the shell closes, after the test's own variables are gone.
    auto space = std::make_shared<uint64_t>(uint64_t{3} << 30);
    monitor->SetFreeSpaceSource([space] { return *space; });
    std::vector<uint32_t> ids;
    ImageAll(ids);
    EXPECT_EQ(Ids(QUEUE_COMPLETED), std::vector<uint32_t>(ids.begin() + 1, ids.end()));
    // The fifth page filmed.
    monitor->MovePagesToQueue(QUEUE_ACTIVE, -1, {held});
    // Filmed first, filed into Completed after: wait for the filing, not for the film.
    const std::vector<uint32_t> kept{ids[2], ids[3], held};
    ASSERT_TRUE(pump_until([&] { return Received().size() == 6 && Ids(QUEUE_COMPLETED) == kept; }))
        << ::testing::PrintToString(Ids(QUEUE_COMPLETED)) << Log();
    EXPECT_EQ(PageFiles("Completed").size(), 3u);
    EXPECT_TRUE(pump_until([&] { return monitor->Control(IDC_FREE_SPACE).text == "2.951 Gb free"; }))
        << monitor->Control(IDC_FREE_SPACE).text;

    *space = 1 << 20;  // below the reserve of 50 MB
    EXPECT_TRUE(pump_until([&] { return Ids(QUEUE_COMPLETED).empty(); })) << Log();
    EXPECT_TRUE(PageFiles("Completed").empty());
    EXPECT_EQ(monitor->Control(IDC_FREE_SPACE).text, "0 Kb free");
}

// Pages of monitored folders are turned on their way into Active: one whose folder leaves
// the turn to the device ("Dev") as its setup says, one whose folder asks for a turn to fit
// ("Fit") when it is wider than the imager's media. The stored page is the file turned so.
TEST_F(OutputRoad, MonitoredPagesAreTurnedAsTheirSetupOrTheMediaAsks)
{
    StoreImager([](harness::CAImagerConfig& imager) {
        std::unique_ptr<harness::CAImagerSetup> turned(new harness::CAImagerSetup(*imager.LookupSetup("", 1)));
        turned->imageEffects = 0x104;  // 270 degrees, wrong reading
        ASSERT_EQ(imager.AddImagerSetup("Turned", std::move(turned), 1), 1);
    });
    const fs::path dev = folder / "Dev";
    const fs::path fit = folder / "Fit";
    fs::create_directories(dev);
    fs::create_directories(fit);
    // Directory, device, setup, use the folder's device, file name as job name, options.
    ASSERT_EQ(ShellRegSetStringList("", "Buffer Directory",
                                    {dev.string() + "/\tImager 1\tTurned\t1\t1\t0\t1",
                                     fit.string() + "/\tImager 1\t\t1\t1\t" + std::to_string(0x20 | 0x40) + "\t1"}),
              1);
    ShellRegSetDWord("", "Disable", 1);  // the pages wait in Active
    Start();

    // 15 by 5 inches: wider than the null recorder's 14 inch roll, it fits turned.
    harness::testing::TiffImage tiff = harness::testing::tiff_image_from_page(shell::test::make_marked_page(150, 50, 7));
    tiff.xResolution = tiff.yResolution = 10;
    ASSERT_TRUE(harness::testing::write_tiff_file(folder / "page.part", tiff, false));
    // The reference is libtiff's reading of the file dropped.
    TestPage source;
    ASSERT_TRUE(shell::test::read_tiff_page(folder / "page.part", source));
    fs::copy_file(folder / "page.part", folder / "dev.part");
    fs::rename(folder / "dev.part", dev / "dev.tif");
    fs::rename(folder / "page.part", fit / "fit.tif");
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == 2; })) << Log();

    const struct {
        const char* name;
        int angle;
        bool mirror;
    } expected[] = {{"dev.tif", 270, true}, {"fit.tif", 90, false}};
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<Page> page(monitor->Queue(QUEUE_ACTIVE).ClonePageAt(i));
        const auto* e = std::find_if(std::begin(expected), std::end(expected),
                                     [&](const auto& x) { return page->GetName() == x.name; });
        ASSERT_NE(e, std::end(expected)) << page->GetName();
        SCOPED_TRACE(e->name);
        EXPECT_EQ(page->GetRotation(), e->angle);
        EXPECT_EQ(page->GetWrongReading() != 0, e->mirror);
        TestPage stored;
        ASSERT_TRUE(shell::test::read_tiff_page(page->GetPath(), stored)) << page->GetPath();
        EXPECT_TRUE(shell::test::same_pixels(stored, shell::test::turn_page(source, e->angle, e->mirror)));
    }

    // Each turn showed a progress window; the shell keeps where the last one was. A window's
    // corner is heard in its last queued step, posted before its page was filed; the close
    // comes through the frame's own queue, which may run first.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    Close();
    int32_t left = -1, top = -1;
    EXPECT_EQ(ShellRegLoadPlacement("window", "Rotate Progress", &left, &top, nullptr, nullptr),
              PLACEMENT_LEFT | PLACEMENT_TOP);
    EXPECT_GE(left, 0);
    EXPECT_GE(top, 0);
}

// A page of two copies is logged imaging for each copy and completed once, after the
// last: never completed while a copy is still to come.
TEST_F(OutputRoad, APageOfTwoCopiesIsCompletedAfterItsLastCopy)
{
    Start();
    WritePages();
    const uint32_t id = Add(QUEUE_ACTIVE, "copies.fax", 2);
    ASSERT_TRUE(pump_until([&] { return Ids(QUEUE_COMPLETED) == std::vector<uint32_t>{id}; })) << Log();
    EXPECT_EQ(Received().size(), 2u) << Log();
    const std::string log = Log();
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("\tImaging\t"), 2u) << log;
    ASSERT_EQ(count("\tCompleted\t"), 1u) << log;
    EXPECT_GT(log.find("\tCompleted\t"), log.rfind("\tImaging\t")) << log;
}

TEST_F(OutputRoad, AnOperatorAbortReturnsThePageToActive)
{
    Start();
    // A page large enough to be caught while it is imaged.
    const TestPage big = kz::testing::make_text_page(8000, 6000, 9);
    harness::testing::FaxFileOptions g4;
    g4.compression = 2000;
    g4.jobName = "Big";
    harness::testing::write_file(folder / "In" / "big.fax", harness::testing::make_fax_file(big, g4));
    const uint32_t id = Add(QUEUE_ACTIVE, "big.fax");
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_IMAGING).GetCount() == 1; }, 20000)) << Log();
    // Output off first, so that the returned page is not started again at once.
    FlagRecord off;
    off.value = 1;
    monitor->HandleCommand(WM_SHELL_REQUEST, REQ_SET_DISABLE_OUTPUT, reinterpret_cast<intptr_t>(&off));
    app->GetMainFrame()->OnSendAbort();
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_IMAGING).GetCount() == 0; }, 20000)) << Log();
    EXPECT_EQ(Ids(QUEUE_ACTIVE), std::vector<uint32_t>{id}) << Log();
    EXPECT_TRUE(Ids(QUEUE_COMPLETED).empty());
    Page page;
    ASSERT_EQ(monitor->FindPage(id, page), 1);
    EXPECT_TRUE(fs::exists(page.GetPath()));
}

// The operator's hands on the Output Monitor of the running shell: two pages handed to the
// viewer as one argument, pages dropped on the "&Held" tab caption, the held page dragged
// onto "&Active", output switched on, and that page imaged line for line into Completed.
TEST_F(OutputRoad, TheOperatorMovesPagesWithTheMouseAndTheDraggedPageIsImaged)
{
    const fs::path viewer = folder / "viewer.sh";
    const fs::path record = folder / "viewer.args";
    std::ofstream(viewer) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record.string() << ".part'\nmv '"
                          << record.string() << ".part' '" << record.string() << "'\n";
    fs::permissions(viewer, fs::perms::owner_all);
    ASSERT_TRUE(ShellRegSetString(nullptr, "Viewer", viewer.c_str()));
    Start();
    FlagRecord off;
    off.value = 1;
    monitor->HandleCommand(WM_SHELL_REQUEST, REQ_SET_DISABLE_OUTPUT, reinterpret_cast<intptr_t>(&off));
    WritePages();
    held = Add(QUEUE_HELD, "held.fax");
    const uint32_t g4 = Add(QUEUE_ACTIVE, "g4.fax");
    const uint32_t tif = Add(QUEUE_ACTIVE, "page.tif");
    app->GetMainFrame()->ToggleMonitorWindow();
    COutputMonitorWnd* window = app->GetMainFrame()->GetMonitorWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pump_until([&] { return window->isVisible(); }));
    auto list = [&](int id) { return qobject_cast<CPageQueueView*>(window->Control(id)); };
    auto rowPoint = [&](int id, int row) { return list(id)->visualRect(list(id)->model()->index(row, 0)).center(); };
    auto select = [&](int id, std::initializer_list<int> rows) {
        ASSERT_TRUE(pump_until([&] { return list(id)->count() > *std::max_element(rows.begin(), rows.end()); }));
        list(id)->clearSelection();
        for (int row : rows)
            list(id)->item(row)->setSelected(true);
    };
    // From a row of a list to a point of another widget, with the mouse.
    auto drag = [&](int id, int row, QWidget* onto, const QPoint& at) {
        QWidget* viewport = list(id)->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, rowPoint(id, row));
        const QPoint there = viewport->mapFrom(window, onto->mapTo(window, at));
        QTest::mouseMove(viewport, there);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, there);
    };
    QTabBar* left = window->TabBar(IDC_TAB_LEFT);
    // The start-up splash takes the operator's first key or click.
    QTest::keyClick(window, Qt::Key_Shift);

    select(IDC_LIST_ACTIVE, {0, 1});
    qobject_cast<QPushButton*>(window->Control(IDC_VIEW))->click();
    ASSERT_TRUE(pump_until([&] { return fs::exists(record); })) << Log();
    std::ifstream in(record);
    std::string count, argument;
    std::getline(in, count);
    std::getline(in, argument);
    Page first, second;
    ASSERT_TRUE(monitor->FindPage(g4, first) && monitor->FindPage(tif, second));
    EXPECT_EQ(count, "1");
    EXPECT_EQ(argument, first.GetOutputPath() + ";" + second.GetOutputPath());

    drag(IDC_LIST_ACTIVE, 0, left, left->tabRect(1).center());
    ASSERT_TRUE(pump_until([&] { return Ids(QUEUE_HELD).size() == 3; })) << Log();
    EXPECT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{held, g4, tif}));
    EXPECT_TRUE(Ids(QUEUE_ACTIVE).empty());
    EXPECT_EQ(PageFiles("Held").size(), 3u);

    left->setCurrentIndex(1);
    select(IDC_LIST_HELD, {0});
    drag(IDC_LIST_HELD, 0, left, left->tabRect(0).center());
    ASSERT_TRUE(pump_until([&] { return Ids(QUEUE_ACTIVE).size() == 1; })) << Log();
    EXPECT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{g4, tif}));
    EXPECT_TRUE(Received().empty());  // output is still off

    qobject_cast<QCheckBox*>(window->Control(IDC_DISABLE_OUTPUT))->click();
    ASSERT_TRUE(pump_until([&] { return Ids(QUEUE_COMPLETED) == std::vector<uint32_t>{held}; })) << Log();
    const std::vector<std::string> received = Received();
    ASSERT_EQ(received.size(), 1u) << Log();
    const size_t bytes = std::stoul(received[0].substr(received[0].find(" of ") + 4));
    EXPECT_EQ(received[0], recorder_figures(pages[4], bytes));
    EXPECT_EQ(Ids(QUEUE_HELD), (std::vector<uint32_t>{g4, tif}));
}

// The operator's modal windows, driven as they open: each step acts on the window of its
// name once that window is the active modal one. A step whose window has not come within
// the deadline, or a modal window still open that long after the last step, fails the
// driver, which then closes the modal windows, so that the command under test returns.
class ModalDriver {
public:
    using Step = std::function<void(QWidget& window)>;
    explicit ModalDriver(int deadlineMs = 60000) : deadline_(deadlineMs) {}
    void Add(const QString& name, Step step) { steps_.push_back({name, std::move(step)}); }
    void Start()
    {
        clock_.start();
        Schedule();
    }
    // Every step ran and nothing had to be closed.
    bool Done() const { return next_ == steps_.size() && failure_.isEmpty(); }
    std::string Failure() const { return failure_.toStdString(); }

private:
    // One shot at a time, rescheduled before each step: a step may open a nested modal loop,
    // in which a timer still running its slot would not fire again. The shot is the
    // context's, so it dies with the driver.
    void Schedule() { QTimer::singleShot(20, &context_, [this] { Poll(); }); }
    void Poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        const bool stepsDone = next_ == steps_.size();
        if (stepsDone && !modal)
            return;
        if (clock_.elapsed() > deadline_) {
            failure_ = stepsDone ? "window " + modal->objectName() + " still open after the last step"
                                 : "window " + steps_[next_].first + " did not come";
            for (int i = 0; i < 16 && QApplication::activeModalWidget(); ++i) {
                QWidget* open = QApplication::activeModalWidget();
                if (auto* dialog = qobject_cast<QDialog*>(open))
                    dialog->reject();
                else
                    open->close();
            }
            return;
        }
        Schedule();
        if (stepsDone || !modal ||
            !(modal->objectName() == steps_[next_].first || modal->findChild<QWidget*>(steps_[next_].first)))
            return;
        Step step = steps_[next_++].second;
        clock_.start();
        step(*modal);
    }
    std::vector<std::pair<QString, Step>> steps_;
    size_t next_ = 0;
    QObject context_;
    QElapsedTimer clock_;
    int deadline_;
    QString failure_;
};

template <class Widget>
Widget* Child(QWidget& window, int id)
{
    return window.findChild<Widget*>(QString::number(id));
}

TEST_F(OutputRoad, AMonitorPointAddedInConfigureQueueFeedsActiveAndTheImageFileDialogQueuesWithItsChoice)
{
    // Pages stay in Active.
    ShellRegSetDWord("", "Disable", 1);
    Start();
    const fs::path hot = folder / "Hot";
    fs::create_directories(hot);

    ModalDriver driver;
    driver.Add("105", [](QWidget& window) { Child<QPushButton>(window, 419)->click(); });
    driver.Add("208", [&](QWidget& window) {
        Child<QLineEdit>(window, 397)->setText(QString::fromStdString(hot.string()));
        auto* device = Child<QComboBox>(window, 412);
        device->setCurrentIndex(device->findText("Imager 1"));
        auto* setup = Child<QComboBox>(window, 413);
        setup->setCurrentIndex(setup->findText("Second"));
        Child<QCheckBox>(window, 557)->click();
        auto* rotation = Child<QComboBox>(window, 555);
        rotation->setCurrentIndex(rotation->findText("90 degrees"));
        window.findChild<QPushButton*>("1")->click();
    });
    driver.Add("105", [](QWidget& window) { window.findChild<QPushButton*>("1")->click(); });
    driver.Start();
    app->GetMainFrame()->OnCommand(ID_CONFIGURE_QUEUE);
    ASSERT_TRUE(driver.Done()) << driver.Failure();

    harness::testing::TiffImage tiff = harness::testing::tiff_image_from_page(kz::testing::make_text_page(200, 60, 1));
    ASSERT_TRUE(harness::testing::write_tiff_file(folder / "drop.part", tiff, false));
    fs::rename(folder / "drop.part", hot / "drop.tif");
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == 1; })) << Log();
    {
        std::unique_ptr<Page> page(monitor->Queue(QUEUE_ACTIVE).ClonePageAt(0));
        EXPECT_EQ(page->GetDevice(), "Imager 1");
        EXPECT_EQ(page->GetSetup(), "Second");
        EXPECT_EQ(page->GetRotation(), 90);
    }

    // The point outlives the shell.
    Close();
    Start();
    const std::vector<CMonitorFolder>& points = monitor->GetFolderIntake()->GetPoints();
    const auto point = std::find_if(points.begin(), points.end(),
                                    [&](const CMonitorFolder& p) { return p.Directory == hot.string() + "/"; });
    ASSERT_NE(point, points.end());
    EXPECT_EQ(point->Device, "Imager 1");
    EXPECT_EQ(point->Setup, "Second");

    const fs::path chosen = folder / "chosen.tif";
    ASSERT_TRUE(harness::testing::write_tiff_file(chosen, tiff, false));
    ModalDriver files;
    files.Add("205", [&](QWidget& window) {
        auto* device = Child<QComboBox>(window, 412);
        device->setCurrentIndex(device->findText("Imager 1"));
        auto* setup = Child<QComboBox>(window, 413);
        setup->setCurrentIndex(setup->findText("Second"));
        auto& dialog = static_cast<QFileDialog&>(window);
        // With the window active and its file box focused, as an operator has it.
        dialog.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog, 60000));
        harness::testing::choose_file(dialog, QString::fromStdString(chosen.string()));
        QMetaObject::invokeMethod(&dialog, "accept");
    });
    files.Start();
    const int before = monitor->Queue(QUEUE_ACTIVE).GetCount();
    app->GetMainFrame()->OnCommand(ID_IMAGE_FILE);
    ASSERT_TRUE(files.Done()) << files.Failure();
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == before + 1; })) << Log();
    std::unique_ptr<Page> page(monitor->Queue(QUEUE_ACTIVE).ClonePageAt(before));
    EXPECT_EQ(page->GetDevice(), "Imager 1");
    EXPECT_EQ(page->GetSetup(), "Second");
}

// Records the progress windows shown: their captions and texts.
class ProgressWindowsShown : public QObject {
public:
    ProgressWindowsShown() { qApp->installEventFilter(this); }
    ~ProgressWindowsShown() override { qApp->removeEventFilter(this); }
    std::vector<std::pair<std::string, std::string>> shown;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* window = qobject_cast<QWidget*>(object);
        if (event->type() == QEvent::Show && window && window->isWindow() &&
            window->objectName() == QString::number(IDD_PROGRESS)) {
            auto* text = window->findChild<QLabel*>(QString::number(IDC_PROGRESS_TEXT));
            shown.emplace_back(window->windowTitle().toStdString(), text ? text->text().toStdString() : "");
        }
        return false;
    }
};

// A recipe dropped into an input folder whose point takes the components from the input
// folders (option 0x10): each component is copied into the page buffer under the copy
// progress window. The components' folder is a point of the shell that is not watched, so
// that only the recipe takes its files.
TEST_F(OutputRoad, ARecipeCopyingItsComponentsFromAnInputFolderShowsTheCopyingWindowForEach)
{
    ShellRegSetDWord("", "Disable", 1);  // pages stay in Active
    Start();
    Close();
    const fs::path hot = folder / "Hot", parts = folder / "Parts";
    fs::create_directories(hot);
    fs::create_directories(parts);
    CMonitorFolder recipes, components;
    recipes.Directory = hot.string() + "/";
    recipes.Device = components.Device = "Imager 1";
    recipes.Options = PAGE_FLAG_TO_ROTATION_FOLDER;
    components.Directory = parts.string() + "/";
    components.Enabled = 0;
    std::vector<std::string> lines = {FormatMonitorFolderLine(recipes), FormatMonitorFolderLine(components)};
    const std::array<ConfigSetting, 1> points = {{{CFG_BUFFER_DIRECTORY, &lines}}};
    write_config_settings(points, (folder / SHELL_CONFIG_FILE).c_str());
    // Files of no target point go to the default one: the components' folder.
    std::ofstream(folder / kMultiPSetFileName) << "Default,,,," << components.Directory << "\n";

    ProgressWindowsShown windows;
    Start();
    // Written once the shell runs, as a client drops them.
    harness::testing::FaxFileOptions fax;
    fax.compression = 2000;
    for (const char* name : {"one.fax", "two.fax"})
        harness::testing::write_file(parts / name, harness::testing::make_fax_file(kz::testing::make_text_page(120, 40, 1), fax));
    std::ofstream(folder / "job.part") << "<?xml version=\"1.0\"?>\n<Image>"
                                       << "<Property name=\"Operation\" value=\"Pair\"/>"
                                       << "<Property name=\"Name\" value=\"Job 7\"/>"
                                       << "<Page><Property name=\"Filename\" value=\"" << (parts / "one.fax").string()
                                       << "\"/></Page><Page><Property name=\"Filename\" value=\""
                                       << (parts / "two.fax").string() << "\"/></Page></Image>\n";
    fs::rename(folder / "job.part", hot / "job.xml");
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == 1 && windows.shown.size() == 2; }))
        << Log();
    std::unique_ptr<Page> recipe(monitor->Queue(QUEUE_ACTIVE).ClonePageAt(0));
    EXPECT_EQ(recipe->SubPageCount(), 2);
    for (size_t i = 0; i < 2; ++i) {
        const std::string from = "Copying\r\nFrom:\t" + (parts / (i == 0 ? "one.fax" : "two.fax")).string() + "\r\nTo:\t";
        EXPECT_EQ(windows.shown[i].first.substr(0, from.size()), from) << windows.shown[i].first;
        EXPECT_EQ(windows.shown[i].second, "Copying");
    }
    // Copies: the input folder keeps its files.
    EXPECT_TRUE(fs::exists(parts / "one.fax") && fs::exists(parts / "two.fax"));
}

// A recipe dropped into the page buffer takes its job's pages out of Held: Held's list,
// which a start reads, names them no more.
TEST_F(OutputRoad, ARecipeTakingItsPagesOutOfHeldLeavesThemOffHeldsList)
{
    ShellRegSetDWord("", "Disable", 1);  // pages stay in Active
    Start();
    harness::testing::FaxFileOptions fax;
    fax.compression = 2000;
    for (const char* name : {"one.fax", "two.fax", "other.fax"}) {
        harness::testing::write_file(folder / "In" / name,
                                     harness::testing::make_fax_file(kz::testing::make_text_page(120, 40, 1), fax));
        Add(QUEUE_HELD, name);
    }
    const fs::path list = folder / "PageBuff" / "Held" / "Queue.Lst";
    ASSERT_TRUE(pump_until([&] { return p::test::read_text(list).find("two.fax") != std::string::npos; }));
    std::ofstream(folder / "job.part") << "<?xml version=\"1.0\"?>\n<Image>"
                                       << "<Property name=\"Operation\" value=\"Pair\"/>"
                                       << "<Page><Property name=\"Filename\" value=\"one.fax\"/></Page>"
                                       << "<Page><Property name=\"Filename\" value=\"two.fax\"/></Page></Image>\n";
    fs::rename(folder / "job.part", folder / "PageBuff" / "job.xml");
    ASSERT_TRUE(pump_until([&] { return monitor->Queue(QUEUE_ACTIVE).GetCount() == 1; })) << Log();
    EXPECT_EQ(monitor->Queue(QUEUE_HELD).GetCount(), 1);
    const std::string listed = p::test::read_text(list);
    EXPECT_EQ(listed.find("one.fax"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("two.fax"), std::string::npos) << listed;
    EXPECT_NE(listed.find("other.fax"), std::string::npos) << listed;
}

}  // namespace
}  // namespace vq::shell::ui

namespace vq::shell::ui {
namespace {

using harness::testing::when_modal;

template <class T>
T* control(QWidget* parent, int id)
{
    return parent->findChild<T*>(QString::number(id));
}

void press(QWidget* parent, int id)
{
    auto* button = control<QAbstractButton>(parent, id);
    ASSERT_NE(button, nullptr) << id;
    button->click();
}

void answer_yes()
{
    when_modal<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }, 60000);
}

// The simulated card, set up before the shell loads halyard, which lists the cards then;
// `faults` is its fault script (none: it works).
void SimulatedCard(const char* faults = nullptr)
{
    std::vector<std::pair<const char*, const char*>> values{{"Backend", "sim"}, {"Model", "halyard/Primesetter 74"}};
    if (faults)
        values.emplace_back("Faults", faults);
    std::string key = p::DEVICES_KEY;
    key += "\\BirchmontSB0";
    for (const auto& [name, value] : values) {
        p::RegKey card;
        ASSERT_EQ(p::reg_create_key(p::HKEY_LOCAL_MACHINE, key, p::KEY_ALL_ACCESS, &card), 0u);
        EXPECT_EQ(p::reg_set_value(card, name, p::REG_SZ, value, static_cast<uint32_t>(std::strlen(value) + 1)), 0u);
        p::reg_close_key(card);
    }
}

// New Device in the configuration window: halyard's Primesetter 74 at address "a"
// ("Primesetter 74-0").
void NewPrimesetter(QWidget* window)
{
    when_modal<harness::CANewImager>(
        [](harness::CANewImager* d) {
            auto* drivers = control<QComboBox>(d, 1019);
            drivers->setCurrentText("halyard");
            Q_EMIT drivers->textActivated("halyard");
            auto* types = control<QComboBox>(d, 1010);
            types->setCurrentText("Primesetter 74");
            Q_EMIT types->textActivated("Primesetter 74");
            // A card module's device hangs on a port of the card: Address.. is offered.
            EXPECT_TRUE(control<QWidget>(d, 1056)->isEnabled());
            QTest::keyClicks(control<QLineEdit>(d, 1011), "a");
            press(d, 1);
        },
        60000);
    press(window, 1031);
}

// The operator's road through Configure Devices: a new imager on halyard's Primesetter 74
// with a numbered setup, applied, then Cancel; the shell keeps the applied database, stores
// it, and images a page on the new imager onto the simulated card's film.
TEST_F(OutputRoad, ConfigureDevicesStoresTheAppliedImagerThatFilmsAPage)
{
    SimulatedCard();
    Start();
    using Window = harness::CADeviceSetupWindow;
    QStringList shown;
    when_modal<Window>(
        [&](Window* w) {
            w->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(w, 60000));
            QTest::keyClick(w, Qt::Key_Shift);  // the splash's
            NewPrimesetter(w);
            // A text-named setup (the switch asked with string 14), then a numbered one
            // (asked again), renamed to 12.
            when_modal<harness::CANewSetup>(
                [](harness::CANewSetup* d) {
                    control<QAbstractButton>(d, 1141)->click();
                    control<QLineEdit>(d, 1033)->setText("Proof");
                    press(d, 1);
                },
                60000);
            answer_yes();
            press(w, 1032);
            when_modal<harness::CANewSetup>(
                [](harness::CANewSetup* d) {
                    control<QAbstractButton>(d, 1141)->click();
                    press(d, 1);
                },
                60000);
            answer_yes();
            press(w, 1032);
            const auto found = w->Tree()->findItems("Primesetter 74-0", Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            QTreeWidgetItem* device = found.front();
            ASSERT_EQ(device->childCount(), 2);
            w->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(w, 60000));
            w->Tree()->setCurrentItem(device->child(0));
            QTest::keyClick(w->Tree(), Qt::Key_F2);
            auto* editor = w->Tree()->viewport()->findChild<QLineEdit*>();
            ASSERT_NE(editor, nullptr);
            editor->setText("12");
            QTest::keyClick(editor, Qt::Key_Return);
            EXPECT_TRUE(pump_until([&] { return w->Tree()->viewport()->findChildren<QLineEdit*>().isEmpty(); }));
            for (int i = 0; i < device->childCount(); ++i)
                shown << device->child(i)->text(0);
            press(w, 5);
            press(w, 2);
        },
        60000);
    app->GetMainFrame()->OnCommand(ID_CONFIGURE_DEVICES);
    EXPECT_EQ(shown, (QStringList{"PSet 12", "Proof"}));

    // Stored: a fresh load from the registry store, on the shell's own plug-ins. A second
    // harness would load the same modules, whose state is one per process: its start and
    // end would reset halyard under the shell's job.
    harness::CAPluginHarness* plugins = app->GetMainFrame()->GetDeviceSession()->GetHarness();
    ASSERT_NE(plugins, nullptr);
    harness::CAPluginConfigDB stored(plugins);
    harness::CAPluginArchive archive;
    ASSERT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 0, 1) && archive.SubGroup("Plugin") &&
                archive.SubGroup("Config") && stored.Archive(archive));
    const harness::CAImagerConfig* imager = stored.FindDevice("Primesetter 74-0");
    ASSERT_NE(imager, nullptr) << Log();
    EXPECT_EQ(imager->GetCategory(), "Imager Setups");
    EXPECT_EQ(imager->GetPluginName(), "halyard");
    EXPECT_NE(imager->LookupSetup("PSet 12", 0), nullptr);
    EXPECT_NE(imager->LookupSetup("Proof", 0), nullptr);
    EXPECT_NE(stored.FindDevice("Imager 1"), nullptr);

    // A page imaged by the shell on the new imager, at its setup's resolution, reaches film
    // on the simulated card as it is: the film and the page agree pixel for pixel.
    const harness::CAImagerSetup* pset = imager->LookupSetup("PSet 12", 0);
    ASSERT_NE(pset, nullptr);
    harness::testing::TiffImage tiff = harness::testing::tiff_image_from_page(kz::testing::make_text_page(640, 200, 23));
    tiff.xResolution = static_cast<float>(pset->page.GetXResolution());
    tiff.yResolution = static_cast<float>(pset->page.GetYResolution());
    ASSERT_TRUE(harness::testing::write_tiff_file(folder / "page.tif", tiff, false));
    fs::copy_file(folder / "page.tif", folder / "In" / "film.tif");
    const uint32_t id = Add(QUEUE_ACTIVE, "film.tif", 1, "Primesetter 74-0", "PSet 12");
    const std::vector<fs::path> sidecars = WaitForFiledSidecars(id);
    ASSERT_EQ(sidecars.size(), 1u) << Log();
    EXPECT_NE(p::test::read_text(sidecars[0]).find("status=ok"), std::string::npos) << p::test::read_text(sidecars[0]);
    fs::path film = sidecars[0];
    film.replace_extension(".tif");
    EXPECT_EQ(p::test::run_program({VQ_TIFFCOMPARE, film.string(), (folder / "page.tif").string()},
                                   folder / "compare.out"),
              0)
        << p::test::read_text(folder / "compare.out");
}

// The Settings page's resolution is what reaches film: a new Primesetter's setup set to
// 1200 dpi through the page, OK, and a 1200 dpi page imaged by the shell gives film whose
// TIFF resolution tag reads 1200, with no resolution warning in the shell's log.
TEST_F(OutputRoad, TheSettingsPagesResolutionReachesTheFilm)
{
    SimulatedCard();
    Start();
    using Window = harness::CADeviceSetupWindow;
    when_modal<Window>(
        [&](Window* w) {
            w->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(w, 60000));
            QTest::keyClick(w, Qt::Key_Shift);  // the splash's
            NewPrimesetter(w);
            when_modal<harness::CANewSetup>([](harness::CANewSetup* d) { press(d, 1); }, 60000);
            press(w, 1032);
            const auto found = w->Tree()->findItems("PSet  1", Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(found.size(), 1);
            w->Tree()->setCurrentItem(found.front());
            QTabBar* tabs = w->Tabs();
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == "Settings")
                    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
            ASSERT_NE(w->CurrentPage(), nullptr);
            auto* xres = control<QComboBox>(w->CurrentPage(), 1005);
            ASSERT_NE(xres, nullptr);
            const int at = xres->findText("1200");
            ASSERT_GE(at, 0);
            xres->setCurrentIndex(at);
            Q_EMIT xres->activated(at);
            EXPECT_EQ(control<QComboBox>(w->CurrentPage(), 1004)->currentText(), "1200");
            press(w, 1);
        },
        60000);
    app->GetMainFrame()->OnCommand(ID_CONFIGURE_DEVICES);

    harness::CAPluginHarness* plugins = app->GetMainFrame()->GetDeviceSession()->GetHarness();
    ASSERT_NE(plugins, nullptr);
    harness::CAPluginConfigDB stored(plugins);
    harness::CAPluginArchive archive;
    ASSERT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 0, 1) && archive.SubGroup("Plugin") &&
                archive.SubGroup("Config") && stored.Archive(archive));
    const harness::CAImagerConfig* imager = stored.FindDevice("Primesetter 74-0");
    ASSERT_NE(imager, nullptr) << Log();
    const harness::CAImagerSetup* pset = imager->LookupSetup("PSet  1", 0);
    ASSERT_NE(pset, nullptr);
    EXPECT_EQ(pset->page.GetXResolution(), 1200);
    EXPECT_EQ(pset->page.GetYResolution(), 1200);

    harness::testing::TiffImage tiff = harness::testing::tiff_image_from_page(kz::testing::make_text_page(640, 200, 29));
    tiff.xResolution = 1200.0f;
    tiff.yResolution = 1200.0f;
    ASSERT_TRUE(harness::testing::write_tiff_file(folder / "page.tif", tiff, false));
    fs::copy_file(folder / "page.tif", folder / "In" / "film.tif");
    const uint32_t id = Add(QUEUE_ACTIVE, "film.tif", 1, "Primesetter 74-0", "PSet  1");
    // tiffinfo of libtiff, the independent reader of the film's tags.
    const std::string info = FilmInfo(id);
    EXPECT_TRUE(std::regex_search(info, std::regex("Resolution: 1200, 1200"))) << info;
    EXPECT_EQ(Log().find("Page resolution different"), std::string::npos) << Log();
}

// The imager that shelldb stores for scripts/run, with its setup, is the one Configure
// Devices shows: the operator sees and changes it instead of adding a second one.
TEST_F(OutputRoad, ConfigureDevicesShowsTheImagerShelldbStores)
{
    // shelldb takes the plug-ins below its own folder and stores into $VQ_REGISTRY.
    ASSERT_EQ(p::test::run_program({VQ_SHELLDB, "--resolution", "1200"}, folder / "shelldb.out"), 0)
        << p::test::read_text(folder / "shelldb.out");
    Start();
    QStringList shown;
    when_modal<harness::CADeviceSetupWindow>(
        [&](harness::CADeviceSetupWindow* w) {
            QTreeWidget* tree = w->Tree();
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* device = tree->topLevelItem(i);
                shown << device->text(0);
                for (int c = 0; c < device->childCount(); ++c)
                    shown << device->text(0) + "/" + device->child(c)->text(0);
            }
            press(w, 2);
        },
        60000);
    app->GetMainFrame()->OnCommand(ID_CONFIGURE_DEVICES);
    EXPECT_EQ(shown, (QStringList{"Imager 1", "Imager 1/Default"}));
}

// A setup's margins as the registry store keeps them (no device backup beside the
// plug-ins): the Settings page shows them, leaving it keeps them, and the film has them.
TEST_F(OutputRoad, SetupMarginsFromTheRegistryStoreAreShownKeptAndFilmed)
{
    SimulatedCard();
    constexpr int kTop = 300, kBottom = 150;  // 0.25 and 0.125 in at 1200 dpi
    {
        harness::CAPluginHarness harness;
        ASSERT_TRUE(harness.Create(VQ_PLUGIN_DIR));
        harness::CAPluginConfigDB database(&harness);
        harness::CAImagerConfig* setter =
            database.AddImageDevice("Setter", "halyard", "Primesetter 74", "a", "Imager Setups");
        ASSERT_NE(setter, nullptr);
        auto setup = std::make_unique<harness::CAImagerSetup>(setter);
        setup->page.SetXResolution(1200);
        setup->page.SetYResolution(1200);
        setup->topMargin = 0.25f;
        setup->bottomMargin = 0.125f;
        setup->page.SetTopMargin(kTop);
        setup->page.SetBottomMargin(kBottom);
        ASSERT_TRUE(database.AddImagerSetup("Setter", "Margins", std::move(setup), 1));
        harness::CAPluginArchive archive;
        ASSERT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 1, 1) && archive.SubGroup("Plugin") &&
                    archive.DeleteGroup() && archive.SubGroup("Config") && database.Archive(archive));
    }
    Start();
    QStringList margins;
    when_modal<harness::CADeviceSetupWindow>(
        [&](harness::CADeviceSetupWindow* w) {
            const auto found = w->Tree()->findItems("Margins", Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(found.size(), 1);
            w->Tree()->setCurrentItem(found.front());
            QTabBar* tabs = w->Tabs();
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == "Settings")
                    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
            ASSERT_NE(w->CurrentPage(), nullptr);
            for (int id : {1028, 1032})
                margins << control<QLineEdit>(w->CurrentPage(), id)->text();
            press(w, 1);
        },
        60000);
    app->GetMainFrame()->OnCommand(ID_CONFIGURE_DEVICES);
    EXPECT_EQ(margins, (QStringList{"0.25", "0.12"}));

    harness::CAPluginHarness* plugins = app->GetMainFrame()->GetDeviceSession()->GetHarness();
    ASSERT_NE(plugins, nullptr);
    harness::CAPluginConfigDB stored(plugins);
    harness::CAPluginArchive archive;
    ASSERT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 0, 1) && archive.SubGroup("Plugin") &&
                archive.SubGroup("Config") && stored.Archive(archive));
    const harness::CAImagerConfig* setter = stored.FindDevice("Setter");
    ASSERT_NE(setter, nullptr) << Log();
    const harness::CAImagerSetup* pset = setter->LookupSetup("Margins", 0);
    ASSERT_NE(pset, nullptr);
    EXPECT_EQ(pset->page.GetTopMargin(), kTop);
    EXPECT_EQ(pset->page.GetBottomMargin(), kBottom);

    const kz::testing::TestPage page = kz::testing::make_text_page(640, 200, 31);
    harness::testing::TiffImage tiff = harness::testing::tiff_image_from_page(page);
    tiff.xResolution = 1200.0f;
    tiff.yResolution = 1200.0f;
    ASSERT_TRUE(harness::testing::write_tiff_file(folder / "In" / "film.tif", tiff, false));
    const uint32_t id = Add(QUEUE_ACTIVE, "film.tif", 1, "Setter", "Margins");
    // tiffinfo of libtiff reads the film's length: the top margin's lines, then the page's
    // (the card's framework leaves the bottom margin out unless told otherwise).
    const std::string info = FilmInfo(id);
    EXPECT_TRUE(std::regex_search(info, std::regex("Image Length: " + std::to_string(kTop + page.height) + "\\b")))
        << info;
}

// The imager "Primesetter" on halyard's Primesetter 74, on the simulated card with the
// fault script `faults`, beside the null recorder's; a page at its resolution in
// "In/fault.tif".
void FaultyPrimesetter(const fs::path& folder, const char* faults)
{
    SimulatedCard(faults);
    harness::CAPluginHarness harness;
    ASSERT_TRUE(harness.Create(VQ_PLUGIN_DIR));
    harness::CAPluginConfigDB database(&harness);
    ASSERT_NE(database.AddImageDevice("Imager 1", "Null Recorder", "Null Recorder", "a", "Film"), nullptr);
    harness::CAImagerConfig* imager = database.AddImageDevice("Primesetter", "halyard", "Primesetter 74", "a", "Film");
    ASSERT_NE(imager, nullptr);
    harness::testing::TiffImage tiff = harness::testing::tiff_image_from_page(kz::testing::make_text_page(640, 200, 7));
    tiff.xResolution = static_cast<float>(imager->LookupSetup("", 1)->page.GetXResolution());
    tiff.yResolution = static_cast<float>(imager->LookupSetup("", 1)->page.GetYResolution());
    ASSERT_TRUE(harness::testing::write_tiff_file(folder / "In" / "fault.tif", tiff, false));
    harness::CAPluginArchive archive;
    ASSERT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 1, 1) && archive.SubGroup("Plugin") &&
                archive.DeleteGroup() && archive.SubGroup("Config") && database.Archive(archive));
}

// A recorder fault ends in the abort alarm, which names the page and says what the
// recorder said (the log's words), not only that the page was aborted. Cancel Page there
// files the page in Completed.
TEST_F(OutputRoad, TheAbortAlarmSaysTheRecordersWords)
{
    FaultyPrimesetter(folder.path(), "media-out");
    ShellRegSetDWord("Alarm", "Alarm on Abort", 1);
    ShellRegSetDWord("Alarm", "Audible Alarm", 0);
    Start();
    std::string alarm;
    when_modal<CAlarmDlg>(
        [&](CAlarmDlg* d) {
            alarm = control<QLabel>(d, IDC_ALARM_TEXT)->text().toStdString();
            press(d, ID_ALARM_CANCEL_PAGE);
        },
        120000);
    const uint32_t id = Add(QUEUE_ACTIVE, "fault.tif", 1, "Primesetter");
    ASSERT_TRUE(pump_until([&] { return Ids(QUEUE_COMPLETED) == std::vector<uint32_t>{id}; }, 120000)) << Log();
    const std::string name = monitor->GetPageName(id);
    EXPECT_EQ(alarm.substr(0, name.size()), name) << alarm;
    EXPECT_NE(alarm.find("Plate cassette empty"), std::string::npos) << alarm;
    EXPECT_NE(Log().find("Plate cassette empty"), std::string::npos) << Log();
    // In Completed it shows as cancelled, not as a page that reached film.
    app->GetMainFrame()->OnCommand(ID_OUTPUT_MONITOR);
    ASSERT_NE(app->GetMainFrame()->GetMonitorWindow(), nullptr);
    auto* completed = qobject_cast<QListWidget*>(app->GetMainFrame()->GetMonitorWindow()->Control(IDC_LIST_COMPLETED));
    ASSERT_NE(completed, nullptr);
    ASSERT_TRUE(pump_until([&] { return completed->count() == 1; })) << Log();
    EXPECT_EQ(completed->item(0)->text().toStdString(), name + "  (Cancelled)");
    // The log says so too, after the engine's line of the page's end.
    const std::string log = Log();
    const size_t cancelled = log.find(name + "\tCancelled\tPlate cassette empty");
    ASSERT_NE(cancelled, std::string::npos) << log;
    EXPECT_LT(log.find(name + "\tAborted\t"), cancelled) << log;
}

// Disable at the alarm sends the page back on top of Active: Page Info says it waits for
// output, disabled at the recorder's fault, not that it was cancelled.
TEST_F(OutputRoad, DisableAtTheAlarmSaysWhyThePageWaits)
{
    FaultyPrimesetter(folder.path(), "media-out");
    ShellRegSetDWord("Alarm", "Alarm on Abort", 1);
    ShellRegSetDWord("Alarm", "Audible Alarm", 0);
    Start();
    when_modal<CAlarmDlg>([&](CAlarmDlg* d) { press(d, ID_ALARM_DISABLE); }, 120000);
    const uint32_t id = Add(QUEUE_ACTIVE, "fault.tif", 1, "Primesetter");
    ASSERT_TRUE(pump_until([&] { return monitor->m_bDisableOutput == 1 && Ids(QUEUE_ACTIVE) == std::vector<uint32_t>{id}; },
                           120000))
        << Log();
    Page back;
    ASSERT_TRUE(monitor->FindPage(id, back));
    EXPECT_EQ(back.GetStatusText(), "Active Queue (Output disabled: Plate cassette empty)");
    EXPECT_EQ(Log().find("\tCancelled\t"), std::string::npos) << Log();
}

// Unattended (no alarm), a fault disables output; the log tells the page's end first and
// then that output is off and waits for the operator, and once the operator enables output again, that it is on.
TEST_F(OutputRoad, UnattendedTheLogSaysThePagesEndBeforeOutputDisabled)
{
    FaultyPrimesetter(folder.path(), "media-out");
    ShellRegSetDWord("Alarm", "Alarm on Abort", 0);
    ShellRegSetDWord("Alarm", "Audible Alarm", 0);
    Start();
    const uint32_t id = Add(QUEUE_ACTIVE, "fault.tif", 1, "Primesetter");
    ASSERT_TRUE(pump_until([&] { return monitor->m_bDisableOutput == 1 && Log().find("Output disabled: waiting for the operator") != std::string::npos; },
                           120000))
        << Log();
    EXPECT_EQ(Ids(QUEUE_ACTIVE), std::vector<uint32_t>{id});
    // Page Info says the page is back from the alarm, not only that it waits in Active.
    Page back;
    ASSERT_TRUE(monitor->FindPage(id, back));
    EXPECT_EQ(back.GetStatusText(), "Active Queue (Output disabled: Plate cassette empty)");
    const std::string log = Log();
    const size_t aborted = log.find("\tAborted\t");
    ASSERT_NE(aborted, std::string::npos) << log;
    EXPECT_LT(aborted, log.find("Output disabled: waiting for the operator")) << log;
    monitor->SetDisableOutput(0);
    EXPECT_TRUE(pump_until([&] { return Log().find("Output enabled.") != std::string::npos; })) << Log();
}

}  // namespace
}  // namespace vq::shell::ui
