// The imaging road end to end, offscreen: the shell in stand-alone mode (a temporary page
// buffer and registry store, one imager on the null recorder, the main frame with its
// output timer and the plug-in engine) and its output monitor, into whose Active queue
// stored pages are put. Every page reaches the recorder line for line as stored; the
// delete mode decides what stays in Completed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "page_files.h"
#include "page_sinks.h"
#include "platform/qt/qt_message_loop.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"
#include "shell/base/log_doc.h"
#include "shell/base/registry_settings.h"
#include "shell/frame/main_frame.h"
#include "shell/widgets/message_box.h"
#include "shell/frame/shell_app.h"
#include "shell/output/output_dlg.h"
#include "shell/output/page_queue_list.h"
#include "test_pages.h"

namespace vq::shell::ui {
namespace {

namespace fs = std::filesystem;
namespace p = vq::platform;
using kz::testing::TestPage;

constexpr const char* kShellKey = "SOFTWARE\\Veltrane Quenbry\\Shell";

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
        fs::create_directory_symlink(fs::path(VQ_PLUGIN_DIR).parent_path(), folder / "plugin");
        // One imager on the null recorder, stored as the shell stores its configuration.
        harness::CAPluginHarness harness;
        ASSERT_TRUE(harness.Create(VQ_PLUGIN_DIR));
        harness::CAPluginConfigDB database(&harness);
        ASSERT_NE(database.AddImageDevice("Imager 1", "Null Recorder", "Null Recorder", "a", "Film"), nullptr);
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

    uint32_t Add(int queue, const std::string& name, int copies = 1)
    {
        auto* page = new Page(name, (folder / "In").string() + "/", PAGE_STATUS_NEW, 0, "Imager 1", "", 0, -1,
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

TEST_F(OutputRoad, DeleteModeWhenNecessaryRemovesTheOldestCompletedPagePerRefresh)
{
    ShellRegSetDWord("", "Delete Mode", DELETE_MODE_WHEN_NECESSARY);
    ShellRegSetDWord("", "Max Held Pages", 1);
    Start();
    // Plenty of room: only the Completed limit counts.
    monitor->SetFreeSpaceSource([] { return uint64_t{1} << 40; });
    std::vector<uint32_t> ids;
    ImageAll(ids);
    ASSERT_EQ(Ids(QUEUE_COMPLETED), ids);
    for (size_t removed = 1; removed <= 3; ++removed) {
        monitor->RefreshFreeSpace();
        EXPECT_EQ(Ids(QUEUE_COMPLETED), std::vector<uint32_t>(ids.begin() + static_cast<long>(removed), ids.end()));
        EXPECT_EQ(PageFiles("Completed").size(), 4 - removed);
    }
    monitor->RefreshFreeSpace();
    EXPECT_EQ(Ids(QUEUE_COMPLETED), std::vector<uint32_t>{ids[3]});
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

}  // namespace
}  // namespace vq::shell::ui
