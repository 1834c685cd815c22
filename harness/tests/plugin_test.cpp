#include "harness/plugin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"

namespace vq::harness {
namespace {

namespace fs = std::filesystem;
namespace p = vq::plugin;

// A plug-in object whose clocks the test moves.
class ClockedPlugin : public CAPlugin {
public:
    std::time_t now = 100000;
    uint32_t ticks = 0;
    std::vector<uint32_t> sleeps;

protected:
    std::time_t TimeNow() const override { return now; }
    uint32_t TickCount() const override { return ticks; }
    void SleepMs(uint32_t ms) override
    {
        sleeps.push_back(ms);
        ticks += ms;
    }
};

class Recorder : public CAPluginMonitor {
public:
    std::vector<std::string> calls;
    std::vector<uint16_t> errors;
    std::vector<std::string> errorTexts;
    ImagingProgress lastProgress{};
    int progressCount = 0;
    std::function<void()> onLog;

    long OnSelect(const char*, const char*, const char*) override { return 0; }
    long OnStartPage(const char*, const char*, unsigned long, const char*) override { return 0; }
    long OnError(uint16_t code, const char* text) override
    {
        errors.push_back(code);
        errorTexts.emplace_back(text);
        return 0;
    }
    long OnProgress(const ImagingProgress* progress) override
    {
        lastProgress = *progress;
        ++progressCount;
        return 0;
    }
    long OnMediaEvent(const MediaEvent*) override { return 0; }
    long OnLogMessage(const char* text) override
    {
        calls.push_back(std::string("log ") + text);
        if (onLog)
            onLog();
        return 0;
    }
    long OnUIMessage(const char* text, int style) override
    {
        calls.push_back("ui " + std::to_string(style) + " " + text);
        return 0;
    }
    long OnEndPage(uint16_t status) override
    {
        calls.push_back("endpage " + std::to_string(status));
        return 0;
    }
    long OnEndJob(uint16_t) override { return 0; }
    long OnDeselect() override
    {
        calls.push_back("deselect");
        return 0;
    }
    long AddRef() override { return 1; }
    long Release() override { return 0; }
};

const char* const kMulti = "guid 00112233445566778899aabbccddeeff\nsupports 15\ndevice Alpha kind=0x1440\n";

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One loaded copy of the scripted module, with its probe and a recording monitor.
struct Loaded {
    fs::path module;
    std::unique_ptr<test::PluginProbe> probe;
    std::unique_ptr<ClockedPlugin> plugin;
    Recorder monitor;

    Loaded(const fs::path& folder, const std::string& name, const std::string& script, bool keepLoadTrace = false)
    {
        module = test::add_scripted_plugin(folder, name, script);
        probe = std::make_unique<test::PluginProbe>(module);
        plugin = std::make_unique<ClockedPlugin>();
        created = plugin->Create(module, "/base/");
        plugin->RegisterMonitor(&monitor);
        if (!keepLoadTrace)
            probe->clear();
    }
    ~Loaded()
    {
        if (plugin)
            plugin->UnregisterMonitor(&monitor);
        plugin.reset();
    }
    int created = 0;
};

// A page of `height` lines of 100 bytes, with its bands of `linesPerBand` lines.
struct Page {
    CAPageImage image;
    std::vector<std::vector<uint8_t>> bands;
    std::vector<void*> table;

    Page(int height, int linesPerBand)
    {
        image.SetImageHeight(height);
        image.SetImageWidth(790);
        image.SetDataWidth(800);
        image.SetJobName("Job 7");
        image.SetTopMargin(11);
        image.SetBottomMargin(12);
        image.SetLeftMargin(13);
        image.SetRightMargin(14);
        image.SetMediaWidth(15);
        image.SetMediaHeight(16);
        const int count = (height + linesPerBand - 1) / linesPerBand;
        for (int i = 0; i < count; ++i) {
            bands.emplace_back(static_cast<size_t>(linesPerBand) * 100);
            table.push_back(bands.back().data());
        }
    }
};

class PluginTest : public ::testing::Test {
protected:
    test::TempFolder folder;

    std::unique_ptr<Loaded> Load(const std::string& script, const std::string& name = "alpha.so",
                                 bool keepLoadTrace = false)
    {
        auto loaded = std::make_unique<Loaded>(folder.path(), name, script, keepLoadTrace);
        EXPECT_EQ(loaded->created, 1) << name;
        return loaded;
    }

    // Starts `page` on the plug-in with its bands set.
    static void Start(Loaded& l, Page& page, int linesPerBand)
    {
        l.plugin->SetBands(page.table.data(), static_cast<int>(page.table.size()), 100 * linesPerBand, linesPerBand);
        ASSERT_EQ(l.plugin->StartPage(page.image, l.plugin->Capabilities().front()), 1);
    }
};

TEST_F(PluginTest, LoadAsksInOrderAndKeepsTheAnswers)
{
    auto l = Load("guid 00112233445566778899aabbccddeeff\n"
                  "supports 15 100\n"
                  "device Alpha kind=0x1440 flags=4 xres=1200,2400 yres=1200,2400 cfgx=1200 cfgy=1200 "
                  "guid=01000000000000000000000000000000\n"
                  "device Beta kind=1 guid=02000000000000000000000000000000\n"
                  "device Gamma kind=2 guid=03000000000000000000000000000000\n"
                  "item 1 /VovaMaxPageWidth 0 0\n"
                  "item 8 /XSteermanPipeName 252 64\n"
                  "settings 396\n"
                  "default 0 3600\n"
                  "format 1 1 0 0 0 0 0 0 65535 -1\n"
                  "format 2 8 0 0 0 0 0 0 255 5\n",
                  "alpha.so", true);
    const std::vector<std::string> expected = {
        "103",        "0 level=2",  "13 102",     "13 15",       "15 first=1",  "104",         "15 first=0",
        "104",        "15 first=0", "104",        "15 first=0",  "21",          "23",          "22",
        "24",         "13 100",     "100 index=0", "100 index=1", "100 index=2",
    };
    EXPECT_EQ(l->probe->calls(), expected);

    const CAPlugin& plugin = *l->plugin;
    EXPECT_EQ(plugin.GetName(), "alpha.so");
    EXPECT_EQ(plugin.GetDevName(), "alpha");
    EXPECT_EQ(plugin.IsMultipleDevice(), 1);
    EXPECT_EQ(plugin.IsKRTDEV(), 0);
    EXPECT_EQ(plugin.GetDefaultBandSize(), 0x80000u);
    EXPECT_EQ(plugin.PluginGUID().bytes[0], 0x00);
    EXPECT_EQ(plugin.PluginGUID().bytes[15], 0xff);

    ASSERT_EQ(plugin.Capabilities().size(), 3u);
    ASSERT_EQ(plugin.Configs().size(), 3u);
    ASSERT_EQ(plugin.DeviceGUIDs().size(), 3u);
    EXPECT_STREQ(plugin.Capabilities()[0].typeName, "Alpha");
    EXPECT_EQ(plugin.Capabilities()[0].kindWord, 0x1440u);
    EXPECT_EQ(plugin.Capabilities()[0].xCount, 2u);
    EXPECT_EQ(plugin.Capabilities()[0].xResolutions[1], 2400);
    EXPECT_STREQ(plugin.Capabilities()[2].typeName, "Gamma");
    EXPECT_EQ(plugin.Configs()[0].defaultXResolution, 1200);
    EXPECT_EQ(plugin.Configs()[1].defaultXResolution, 1800);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<size_t>(plugin.DeviceGUIDs()[i].bytes[0]), i + 1);

    ASSERT_EQ(plugin.GetDictionary().GetCount(), 2);
    const p::dictstruction* pipe = plugin.GetDictionary().FindKey("/XSteermanPipeName");
    ASSERT_NE(pipe, nullptr);
    EXPECT_EQ(pipe->offset, 252u);
    EXPECT_EQ(pipe->size, 64u);
    ASSERT_TRUE(plugin.HasParams());
    EXPECT_EQ(plugin.GetParams().GetSize(), 396u);
    uint32_t type = p::DICT_TYPE_INTEGER;
    int32_t size = 4;
    int32_t width = 0;
    EXPECT_EQ(plugin.GetParams().GetValue(plugin.GetDictionary(), "/VovaMaxPageWidth", &type, &size, &width), 1);
    EXPECT_EQ(width, 3600);

    ASSERT_EQ(plugin.RasterFormats().size(), 2u);
    EXPECT_EQ(plugin.RasterFormats()[1].compression, 5);

    const p::PluginContext& ctx = plugin.GetContext();
    EXPECT_STREQ(ctx.baseFolder, "/base/");
    EXPECT_EQ(ctx.hostLevel, 2);
    EXPECT_EQ(ctx.deviceFlags, 0x4220u);
    EXPECT_NE(ctx.entryPoint, nullptr);
    EXPECT_EQ(plugin.GetProgress().always1, 1);
}

TEST_F(PluginTest, SingleDevicePluginIsNamedAfterItsType)
{
    auto l = Load("device Solo kind=3\n", "solo.so", true);
    const std::vector<std::string> expected = {"103", "0 level=2", "13 102", "13 15", "20",
                                               "21",  "13 100",    "13 46"};
    EXPECT_EQ(l->probe->calls(), expected);
    EXPECT_EQ(l->plugin->IsMultipleDevice(), 0);
    EXPECT_EQ(l->plugin->GetDevName(), "Solo");
    EXPECT_FALSE(l->plugin->HasParams());
    ASSERT_EQ(l->plugin->RasterFormats().size(), 1u);
    const p::rasterFormat& f = l->plugin->RasterFormats()[0];
    EXPECT_EQ(f.colorType, 1);
    EXPECT_EQ(f.colorBits[0], 1);
    EXPECT_EQ(f.colorValues[3], 65535);
    EXPECT_EQ(f.compression, -1);

    l->probe->clear();
    EXPECT_EQ(l->plugin->ValidateAddress("anything"), 1);  // not asked
    EXPECT_TRUE(l->probe->calls().empty());
}

TEST_F(PluginTest, RefusedDeviceIdentityIsKeptAsZero)
{
    auto l = Load("supports 15\ndevice Alpha guid=01\ndevice Beta guid=02\non 104 1 result -1\n");
    ASSERT_EQ(l->plugin->DeviceGUIDs().size(), 2u);
    EXPECT_EQ(l->plugin->DeviceGUIDs()[0].bytes[0], 0);
    EXPECT_EQ(l->plugin->DeviceGUIDs()[1].bytes[0], 2);
}

TEST_F(PluginTest, FormatsOfSelector46HaveTheirCompressionRewritten)
{
    auto l = Load("supports 46\nformat 1 1 0 0 0 0 0 0 1 7\nformat 1 1 0 0 0 0 0 0 1 0\n");
    ASSERT_EQ(l->plugin->RasterFormats().size(), 2u);
    EXPECT_EQ(l->plugin->RasterFormats()[0].compression, 400);
    EXPECT_EQ(l->plugin->RasterFormats()[1].compression, -1);
}

TEST_F(PluginTest, PluginRefusingItsIdentityIsNotUsableButIsShutDown)
{
    Loaded l(folder.path(), "mute.so", "on 103 * result -1\n", true);
    EXPECT_EQ(l.created, 0);
    EXPECT_EQ(l.plugin->GetLastError(), 0xFFFFFFFFu);
    EXPECT_EQ(l.probe->calls(), std::vector<std::string>{"103"});
    l.plugin->UnregisterMonitor(&l.monitor);
    l.plugin.reset();
    EXPECT_EQ(l.probe->calls().back(), "6");
}

TEST_F(PluginTest, ModulesThatDoNotLoad)
{
    CAPlugin missing;
    EXPECT_EQ(missing.Create(folder.path() / "none.so"), 0);
    EXPECT_EQ(missing.GetLastError(), platform::ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(missing.IsLoaded());

    CAPlugin notModule;
    test::write_text(folder.path() / "text.so", "not a module");
    EXPECT_EQ(notModule.Create(folder.path() / "text.so"), 0);
    EXPECT_EQ(notModule.GetLastError(), 193u);

    CAPlugin noEntry;
    fs::copy_file(VQ_NO_ENTRY_MODULE, folder.path() / "noentry.so");
    EXPECT_EQ(noEntry.Create(folder.path() / "noentry.so"), 0);
    EXPECT_EQ(noEntry.GetLastError(), platform::ERROR_PROC_NOT_FOUND);
    EXPECT_FALSE(noEntry.IsLoaded());
    // Every selector of an unloaded plug-in is refused.
    std::string text;
    noEntry.GetStatusMessage(text, 0x3011);
    EXPECT_EQ(text, "Offline");
    EXPECT_EQ(noEntry.OnOpenEndJob(), 0);
}

TEST_F(PluginTest, ProductLinePrefixIgnoresCase)
{
    auto l = Load("", "KrtDevAlpha.so");
    EXPECT_EQ(l->plugin->IsKRTDEV(), 1);
}

TEST_F(PluginTest, PendingMessagesAreFetchedAndDispatchedInsideTheLock)
{
    auto l = Load(std::string(kMulti) +
                  "on 10 1 message 1 %$log line\n"
                  "on 14 1 message 3 again\n"
                  "on 10 2 message 2 style one\n"
                  "on 10 3 message 4 style zero\n"
                  "on 10 4 message 5 dropped\n");
    bool heldElsewhere = false;
    l->monitor.onLog = [&] {
        std::thread other([&] {
            heldElsewhere = !l->plugin->try_lock();
            if (!heldElsewhere)
                l->plugin->unlock();
        });
        other.join();
    };
    platform::Event logEvent(true, false);
    l->plugin->Dispatch().SetLogNotify(&logEvent);

    l->plugin->OnOpenEndJob();
    EXPECT_TRUE(heldElsewhere);
    // The message raised while answering D_LIB_SELECT is fetched in the same call.
    EXPECT_EQ(l->probe->calls(),
              (std::vector<std::string>{"10", "14 kind=0 size=1024", "14 kind=0 size=1024"}));
    EXPECT_EQ(l->plugin->GetContext().pendingKind, 0);

    l->plugin->OnOpenEndJob();
    l->plugin->OnOpenEndJob();
    l->plugin->OnOpenEndJob();
    EXPECT_EQ(l->monitor.calls, (std::vector<std::string>{"log %$log line", "ui 2 again", "ui 1 style one",
                                                          "ui 0 style zero"}));
    EXPECT_EQ(l->plugin->GetLogMessage().value_or(""), "%$log line");
    // Kind 5 was fetched, not dispatched.
    const auto calls = l->probe->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "14 kind=0 size=1024"), 5);
}

TEST_F(PluginTest, PageOf950LinesReleasesItsBandsByConsumedLines)
{
    auto l = Load(std::string(kMulti) + "on 3 * set consumed 250\non 3 10 set consumed 950\n");
    Page page(950, 100);
    ASSERT_EQ(page.table.size(), 10u);
    Start(*l, page, 100);

    std::vector<long> released;
    for (size_t k = 0; k < 10; ++k)
        released.push_back(l->plugin->OnWriteData(page.table[k], k < 9 ? 100 : 50, k == 9, -1));
    EXPECT_EQ(released, (std::vector<long>{2, 0, 0, 0, 0, 0, 0, 0, 0, 8}));

    const p::PluginContext& ctx = l->plugin->GetContext();
    EXPECT_EQ(ctx.linesDelivered, 950);
    EXPECT_EQ(ctx.linesReleased, 950);
    EXPECT_EQ(l->probe->calls()[1], "3 lines=100 ring=0 value=-1 delivered=100");
    EXPECT_EQ(l->probe->calls().back(), "3 lines=50 ring=1 value=-1 delivered=950");

    EXPECT_EQ(l->monitor.progressCount, 10);
    EXPECT_EQ(l->monitor.lastProgress.linesDelivered, 950);
    EXPECT_EQ(l->monitor.lastProgress.linesImaged, 950);
    EXPECT_EQ(l->monitor.lastProgress.bytesImaged, 95000u);
    EXPECT_EQ(l->monitor.lastProgress.totalBytes, 95000u);
}

TEST_F(PluginTest, StartPageSetsTheCallBlockAndProgress)
{
    auto l = Load(std::string(kMulti) + "on 3 1 set status 0x0123\n");
    Page refused(100, 100);
    refused.image.GetRecord().PageHeaderVersion = 9;
    l->plugin->SetBands(refused.table.data(), 1, 10000, 100);
    EXPECT_EQ(l->plugin->StartPage(refused.image, l->plugin->Capabilities().front()), 0);
    EXPECT_EQ(l->probe->calls().back(), "2 refused");
    EXPECT_EQ(l->plugin->GetContext().endState, END_IDLE);

    Page page(100, 100);
    Start(*l, page, 100);
    EXPECT_EQ(l->probe->calls().back(), "2 job=Job 7 height=100 flags=5184");
    ASSERT_EQ(l->plugin->OnWriteData(page.table[0], 100, 0, -1), 1);  // a class-0 code is only reported
    EXPECT_EQ(l->plugin->GetContext().reportedCode, 0x0123u);

    l->plugin->now += 3;
    Start(*l, page, 100);
    const p::PluginContext& ctx = l->plugin->GetContext();
    EXPECT_EQ(ctx.endState, END_DATA_ENDING);
    EXPECT_EQ(ctx.deviceFlags, 0x1440u);
    EXPECT_EQ(ctx.pageRecord, &page.image.GetRecord());
    EXPECT_EQ(ctx.reportedCode, 0u);
    EXPECT_EQ(ctx.errorCode, 0u);
    EXPECT_EQ(ctx.busy, 1);  // the plug-in works on the page
    EXPECT_EQ(l->plugin->GetImagingStatus(), 0);
    const ImagingProgress progress = l->plugin->GetProgress();
    EXPECT_EQ(progress.totalBytes, 10000u);
    EXPECT_EQ(progress.imageWidth, 790);
    EXPECT_EQ(progress.imageHeight, 100);
    EXPECT_EQ(progress.deviceFlags, 0x1440u);
    EXPECT_EQ(progress.topMargin, 11);
    EXPECT_EQ(progress.bottomMargin, 12);
    EXPECT_EQ(progress.leftMargin, 13);
    EXPECT_EQ(progress.rightMargin, 14);
    EXPECT_EQ(progress.mediaWidth, 15);
    EXPECT_EQ(progress.mediaHeight, 16);
    EXPECT_EQ(progress.elapsedSeconds, 0);
    EXPECT_EQ(progress.always1, 1);
}

TEST_F(PluginTest, EndOfDataWaitsOnClose)
{
    auto l = Load("supports 15 48\ndevice Alpha kind=1\non 4 1 set busy 1\non 48 1 out 1\non 48 2 out 1\n");
    Page page(100, 100);
    Start(*l, page, 100);
    ASSERT_EQ(l->plugin->OnWriteData(page.table[0], 100, 1, -1), 1);
    l->probe->clear();

    long bands = -5;
    EXPECT_EQ(l->plugin->OnEndOfData(0, 0, bands), 0);  // still busy
    EXPECT_EQ(bands, 0);
    EXPECT_EQ(l->plugin->GetContext().endState, END_DATA_ENDING);
    EXPECT_EQ(l->plugin->OnEndOfData(0, 0, bands), 0);
    EXPECT_EQ(l->plugin->GetContext().endState, END_WAITING_ON_CLOSE);
    EXPECT_EQ(l->plugin->OnEndOfData(0, 0, bands), 0);
    EXPECT_EQ(l->plugin->OnEndOfData(0, 0, bands), 1);
    EXPECT_EQ(l->plugin->GetContext().endState, END_IDLE);
    EXPECT_EQ(l->probe->calls(), (std::vector<std::string>{"4 ring=0", "4 ring=0", "5 abort=0", "13 48",
                                                           "48 abort=0", "48 abort=0", "48 abort=0"}));
    l->plugin->OnEndPage(0);
    EXPECT_EQ(l->monitor.calls.back(), "endpage 0");
    EXPECT_EQ(l->plugin->IsBusy(), 0);
}

TEST_F(PluginTest, EndOfDataHoldsForTheEndPageDelay)
{
    auto l = Load(kMulti);
    Page page(100, 100);
    long bands = 0;

    // Not aborted: the configured delay.
    l->plugin->SetEndPageDelay(3);
    Start(*l, page, 100);
    l->plugin->OnWriteData(page.table[0], 100, 1, -1);
    EXPECT_EQ(l->plugin->OnEndOfData(0, 0, bands), 0);
    EXPECT_EQ(l->plugin->GetContext().endState, END_PAGE_DELAY);
    l->plugin->now += 2;
    EXPECT_EQ(l->plugin->OnEndOfData(0, 0, bands), 0);
    l->plugin->now += 1;
    EXPECT_EQ(l->plugin->OnEndOfData(0, 0, bands), 1);

    // Aborted: at least 5 seconds, whatever is configured.
    l->plugin->SetEndPageDelay(0);
    Start(*l, page, 100);
    l->probe->clear();
    EXPECT_EQ(l->plugin->OnEndOfData(0, 1, bands), 0);
    EXPECT_TRUE(contains(l->probe->calls(), "5 abort=1"));
    l->plugin->now += 4;
    EXPECT_EQ(l->plugin->OnEndOfData(0, 1, bands), 0);
    l->plugin->now += 1;
    EXPECT_EQ(l->plugin->OnEndOfData(0, 1, bands), 1);
}

struct ErrorCase {
    const char* what;
    const char* rules;
    long result;                     // of OnWriteData
    uint16_t imagingStatus;
    std::vector<uint32_t> sleeps;
    std::vector<uint16_t> notices;   // error notices sent
};

TEST_F(PluginTest, ErrorHandlerByStatusClass)
{
    const ErrorCase cases[] = {
        {"class 0 with a clean page goes on", "on 3 1 set status 0x0123\n", 1, 0x0123, {}, {0x0123}},
        {"class 1 cleared by the plug-in gives up", "on 3 1 set status 0x1011\n", -1, 0x1011, {}, {0x1011}},
        {"class 2 kept, then cleared",
         "on 3 1 set status 0x2010\non 8 1 set status 0x2010\non 8 2 set status 0x2010\n", -1, 0x2010, {50, 50},
         {0x2010}},
        {"class 3 still waiting for the operator", "on 3 1 set status 0x3011\non 8 * set status 0x3011\n", -1,
         0x3011, {}, {0x3011}},
        {"class 3 cleared", "on 3 1 set status 0x3011\n", -1, 0x3011, {50}, {0x3011, 0}},
        {"class 4 is fatal", "on 3 1 set status 0x4001\non 8 * set status 0x4001\n", -1, 0x4001, {}, {0x4001}},
        {"class 5 is taken as fatal", "on 3 1 set status 0x5001\non 8 * set status 0x5001\n", -1, 0x5001, {},
         {0x5001}},
        {"class 15 is taken as fatal", "on 3 1 set status 0xF123\non 8 * set status 0xF123\n", -1, 0xF123, {},
         {0xF123}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto l = Load(std::string(kMulti) + c.rules, "err" + std::to_string(n++) + ".so");
        Page page(100, 100);
        Start(*l, page, 100);
        EXPECT_EQ(l->plugin->OnWriteData(page.table[0], 100, 1, -1), c.result);
        EXPECT_EQ(l->plugin->GetImagingStatus(), c.imagingStatus);
        EXPECT_EQ(l->plugin->sleeps, c.sleeps);
        EXPECT_EQ(l->monitor.errors, c.notices);
        const auto calls = l->probe->calls();
        EXPECT_TRUE(contains(calls, "12 code=" + std::to_string(c.notices[0] & 0xFFF)));
        EXPECT_TRUE(contains(calls, "44 code=" + std::to_string(c.notices[0] & 0xFFF)));
        EXPECT_TRUE(contains(calls, "8"));
        // Waits of classes 1 and 2 idle the plug-in without a record.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "4 null"),
                  c.notices[0] >> 12 == 2 ? 2 : 0);
    }
}

TEST_F(PluginTest, InformationWhileTheImagingStatusIsWorseIsWaitedOutForTwoSeconds)
{
    auto l = Load(std::string(kMulti) + "on 3 1 set status 0x2010\non 3 2 set status 0x0050\non 8 2+ set status 0x0050\n");
    Page page(200, 100);
    Start(*l, page, 100);
    EXPECT_EQ(l->plugin->OnWriteData(page.table[0], 100, 0, -1), -1);
    l->plugin->sleeps.clear();
    l->plugin->ticks = 0;
    EXPECT_EQ(l->plugin->OnWriteData(page.table[1], 100, 0, -1), -1);
    EXPECT_EQ(l->plugin->GetImagingStatus(), 0x2010);  // information does not lower it
    ASSERT_EQ(l->plugin->sleeps.size(), 58u);          // 29 rounds of 20 + 50 ms
    EXPECT_EQ(l->plugin->ticks, 2030u);
}

TEST_F(PluginTest, BreakFlagClearsTheErrorWord)
{
    auto l = Load(std::string(kMulti) + "on 3 1 set status 0x3011\non 8 * set status 0x3011\n");
    Page page(100, 100);
    Start(*l, page, 100);
    l->plugin->SetBreakErrorHandlerFlag(1);
    EXPECT_EQ(l->plugin->OnWriteData(page.table[0], 100, 1, -1), -1);
    EXPECT_EQ(l->plugin->GetContext().errorCode, 0u);
    EXPECT_EQ(l->monitor.errors, (std::vector<uint16_t>{0x3011, 0}));
    EXPECT_EQ(l->plugin->GetBreakErrorHandlerFlag(), 1);
}

TEST_F(PluginTest, ErrorTextAndIconFromThePlugin)
{
    auto l = Load(std::string(kMulti) +
                  "errortext Film jammed\non 3 1 set status 0x3011\non 44 * result 0\non 44 * out 7\n");
    Page page(100, 100);
    Start(*l, page, 100);
    l->plugin->OnWriteData(page.table[0], 100, 1, -1);
    EXPECT_EQ(l->monitor.errorTexts.front(), "Film jammed");
    EXPECT_STREQ(l->plugin->GetProgress().errorText, "Film jammed");
    EXPECT_EQ(l->plugin->GetProgress().errorIcon, 7);
}

TEST_F(PluginTest, StatusTexts)
{
    auto l = Load(kMulti);
    const std::pair<uint32_t, const char*> cases[] = {
        {0x3011, "Offline"},           {0x3FFF, "Error Code - 3fff"}, {0x1010, "Busy"},
        {0x13011, "Offline"},          {0x13FFF, "Error Code - 3fff"}, {0x2100, "Error Code - 2100"},
        {0x3092, "Misplaced Cassette"},
    };
    for (const auto& [code, text] : cases) {
        std::string out;
        l->plugin->GetStatusMessage(out, code);
        EXPECT_EQ(out, text) << std::hex << code;
    }
    EXPECT_EQ(l->probe->calls().front(), "12 code=17");

    auto withText = Load(std::string(kMulti) + "errortext Lid open\n", "texted.so");
    std::string out;
    withText->plugin->GetStatusMessage(out, 0x3011);
    EXPECT_EQ(out, "Lid open");
}

TEST_F(PluginTest, EndJobSequence)
{
    auto l = Load(std::string(kMulti) + "on 10 1 set status 0x4001\non 8 1 set status 0x4001\non 10 2 result -1\n");
    EXPECT_EQ(l->plugin->OnOpenEndJob(), 1);  // handled, after the error went through the handler
    EXPECT_EQ(l->probe->calls(), (std::vector<std::string>{"10", "12 code=1", "44 code=1", "8"}));
    EXPECT_EQ(l->monitor.errors, std::vector<uint16_t>{0x4001});
    EXPECT_EQ(l->plugin->OnOpenEndJob(), 0);
    l->probe->clear();
    EXPECT_EQ(l->plugin->OnCloseEndJob(1), 1);
    EXPECT_EQ(l->probe->calls(), std::vector<std::string>{"11 flag=1"});
}

TEST_F(PluginTest, BusyAndEndJobFollowThePage)
{
    auto l = Load(kMulti);
    int d1 = 0, d2 = 0;
    auto* dev1 = reinterpret_cast<CAPluginDevice*>(&d1);
    auto* dev2 = reinterpret_cast<CAPluginDevice*>(&d2);
    EXPECT_EQ(l->plugin->EndJob(0), 0);
    EXPECT_EQ(l->plugin->Open(dev1), 1);
    EXPECT_EQ(l->plugin->Open(dev1), 1);
    EXPECT_EQ(l->plugin->Open(dev2), 0);
    EXPECT_EQ(l->plugin->CurrentDevice(), dev1);
    EXPECT_EQ(l->plugin->EndJob(0), 0);  // no page yet

    Page page(100, 100);
    EXPECT_EQ(l->plugin->IsBusy(), 0);
    Start(*l, page, 100);
    EXPECT_EQ(l->plugin->IsBusy(), 1);
    EXPECT_EQ(l->plugin->EndJob(0), 1);
    l->plugin->OnEndPage(1);
    EXPECT_EQ(l->plugin->IsBusy(), 1);  // the plug-in's busy flag from D_OPEN
    l->plugin->OnIdle(0);
    EXPECT_EQ(l->plugin->IsBusy(), 0);

    l->plugin->Close();
    EXPECT_EQ(l->monitor.calls.back(), "deselect");
    EXPECT_EQ(l->plugin->IsActive(), 0);
    EXPECT_EQ(l->plugin->Open(dev2), 1);
}

TEST_F(PluginTest, SelectDeviceDescribesTheDevice)
{
    auto l = Load(std::string(kMulti) + "device Beta flags=4\non 17 3 result -1\n");
    const auto& caps = l->plugin->Capabilities();
    EXPECT_EQ(l->plugin->SelectDevice(caps[0], l->plugin->Configs()[0], "ad:s1"), 1);
    EXPECT_EQ(l->plugin->SelectDevice(caps[1], l->plugin->Configs()[1], std::string(300, 'x').c_str()), 1);
    EXPECT_EQ(l->plugin->SelectDevice(caps[0], l->plugin->Configs()[0], nullptr), 0);
    EXPECT_EQ(l->plugin->GetLastError(), 0xFFFFFFFFu);
    const auto calls = l->probe->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "17 level=3 type=Alpha addr=ad:s1");
    EXPECT_EQ(calls[1], "17 level=4 type=Beta addr=" + std::string(256, 'x') + " dir=/base/");
    EXPECT_EQ(calls[2], "17 level=3 type=Alpha addr=");
}

TEST_F(PluginTest, AddressValidationAndRasterFormatChoice)
{
    auto l = Load(std::string(kMulti) + "on 19 2 out 0\n");
    EXPECT_EQ(l->plugin->ValidateAddress("ad"), 1);
    EXPECT_EQ(l->plugin->ValidateAddress("zz"), 0);
    EXPECT_EQ(l->probe->calls(), (std::vector<std::string>{"19 addr=ad", "19 addr=zz"}));

    l->probe->clear();
    p::rasterFormat format{};
    EXPECT_EQ(l->plugin->WhichRasterFormat(format, nullptr), 1);
    EXPECT_EQ(l->probe->calls(), std::vector<std::string>{"13 47"});
    EXPECT_EQ(format.colorType, 1);
    EXPECT_EQ(format.colorBits[0], 1);
    EXPECT_EQ(format.colorValues[3], 65535);
    EXPECT_EQ(format.compression, 0);

    auto chooser = Load(std::string(kMulti) + "supports 47\nwhich 2 5\n", "chooser.so");
    const int settings = 0;
    EXPECT_EQ(chooser->plugin->WhichRasterFormat(format, &settings), 1);
    EXPECT_EQ(chooser->probe->calls(), (std::vector<std::string>{"13 47", "47 compression=0"}));
    EXPECT_EQ(format.colorType, 2);
    EXPECT_EQ(format.compression, 5);
}

TEST_F(PluginTest, CheckFormatMatchesColourTypeBitsAndCompression)
{
    auto l = Load(std::string(kMulti) + "supports 100\nformat 2 8 0 0 0 0 0 0 255 5\n");
    CAPageImage page;
    page.SetColorType(2);
    page.SetColorBits(8, 0, 0, 0);
    EXPECT_EQ(l->plugin->CheckFormat(page, 5), 5);
    EXPECT_EQ(l->plugin->CheckFormat(page, 6), -1);
    page.SetColorBits(8, 1, 0, 0);
    EXPECT_EQ(l->plugin->CheckFormat(page, 5), -1);

    auto plain = Load(kMulti, "plain.so");  // the default format only
    for (int type : {0, 3, 4, 5, 6}) {
        page.SetColorType(type);
        page.SetColorBits(1, 0, 0, 0);
        EXPECT_EQ(plain->plugin->CheckFormat(page, -1), -1) << type;
    }
    page.SetColorType(1);
    EXPECT_EQ(plain->plugin->CheckFormat(page, 0), -1);
    EXPECT_EQ(plain->plugin->CheckFormat(page, -1), -1);  // the match itself: uncompressed
}

TEST_F(PluginTest, DeviceTypesAndDialogs)
{
    auto l = Load(std::string(kMulti) + "device Beta kind=2\non 25 1 out 1\non 25 2 out 2\n");
    p::deviceCapabilities caps{};
    p::deviceConfig config{};
    EXPECT_EQ(l->plugin->LookupDeviceType("Beta", &caps, &config), 1);
    EXPECT_STREQ(caps.typeName, "Beta");
    EXPECT_EQ(l->plugin->LookupDeviceType("beta", &caps, &config), 0);
    EXPECT_EQ(l->plugin->LookupDeviceType("", &caps, &config), 1);
    EXPECT_STREQ(caps.typeName, "Alpha");
    EXPECT_EQ(l->plugin->LookupDeviceType(nullptr, &caps, nullptr), 1);

    EXPECT_EQ(l->plugin->HasDialog(2, "Beta", nullptr), 1);
    EXPECT_EQ(l->plugin->HasDialog(3, "Nope", "text"), 1);  // falls back to the first type
    EXPECT_EQ(l->plugin->HasDialog(2, "Beta", nullptr), 0);  // no dialog objects
    EXPECT_EQ(l->plugin->HasDialog(0, "Beta", nullptr), 0);  // refused
    EXPECT_EQ(l->plugin->GetLastError(), 0xFFFFFFFFu);
    const auto calls = l->probe->calls();
    EXPECT_EQ(calls[0], "25 kind=2 level=2 type=Beta");
    EXPECT_EQ(calls[1], "25 kind=3 level=3 type=Alpha");
}

TEST_F(PluginTest, StringsAndMenus)
{
    auto l = Load(std::string(kMulti) + "string 4 0 Film\nsupports 42 43\nmenu 0 1 Discharge media\n"
                                        "on 42 2 result -3\non 43 2 result -2\n");
    char buffer[64] = {};
    p::PluginStringQuery query{4, 0, sizeof buffer, buffer};
    EXPECT_EQ(l->plugin->GetNextString(&query), 0);
    EXPECT_STREQ(buffer, "Film");
    query.index = 9;
    EXPECT_EQ(l->plugin->GetNextString(&query), -1);
    query.index = 0;
    query.size = 4;  // the text does not fit with its terminator
    EXPECT_EQ(l->plugin->GetNextString(&query), -1);

    EXPECT_EQ(l->plugin->GetMenuOption(nullptr), 1);
    p::PluginMenuOptionQuery menu{};
    std::memset(menu.text, 'X', sizeof menu.text);
    EXPECT_EQ(l->plugin->GetMenuOption(&menu), 1);
    EXPECT_STREQ(menu.text, "Discharge media");
    EXPECT_EQ(menu.kind, 1u);
    EXPECT_TRUE(contains(l->probe->calls(), "42 index=0 text0=0"));  // cleared before the call
    EXPECT_EQ(l->plugin->GetMenuOption(&menu), 0);
    EXPECT_EQ(l->plugin->GetLastError(), 0xFFFFFFFDu);

    p::PluginMenuOption option{2};
    EXPECT_EQ(l->plugin->DoMenuOption(&option), 1);
    EXPECT_TRUE(contains(l->probe->calls(), "43 index=2"));
    EXPECT_EQ(l->plugin->DoMenuOption(&option), 0);
    EXPECT_EQ(l->plugin->GetLastError(), 0xFFFFFFFEu);

    auto bare = Load(kMulti, "bare.so");
    std::memset(menu.text, 'X', sizeof menu.text);
    EXPECT_EQ(bare->plugin->GetMenuOption(&menu), 1);
    EXPECT_EQ(menu.text[0], '\0');
    EXPECT_EQ(bare->plugin->DoMenuOption(&option), 1);
    EXPECT_EQ(bare->probe->calls(), (std::vector<std::string>{"13 42", "13 43"}));
}

TEST_F(PluginTest, DestroyingTheObjectShutsThePluginDown)
{
    auto l = Load(kMulti);
    l->plugin->UnregisterMonitor(&l->monitor);
    l->plugin.reset();
    EXPECT_EQ(l->probe->calls(), std::vector<std::string>{"6"});
}

TEST(PluginBaseFolder, ALongCurrentFolderIsKeptWhole)
{
    const fs::path start = fs::current_path();
    fs::path deep = fs::temp_directory_path() / ("vq_base_" + std::to_string(::getpid()));
    for (int i = 0; i < 8; ++i)
        deep /= std::string(40, static_cast<char>('a' + i));
    fs::create_directories(deep);
    ASSERT_GT(deep.string().size(), 260u);
    fs::current_path(deep);
    std::string seen;
    {
        CAPlugin plugin;
        seen = plugin.GetBaseFolder();
    }
    fs::current_path(start);
    fs::remove_all(fs::temp_directory_path() / ("vq_base_" + std::to_string(::getpid())));
    EXPECT_EQ(seen, deep.string());
}

}  // namespace
}  // namespace vq::harness
