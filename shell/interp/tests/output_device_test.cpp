#include "shell/interp/psi_output_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/imager_config.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"
#include "platform/message_target.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "wait_idle.h"
#include "shell/base/config_db_session.h"
#include "shell/base/shell_messages.h"
#include "shell/psvalue/ps_value_tree.h"
#include "shell/interp/band_copy.h"

namespace vq::shell {
namespace {

namespace ht = harness::test;

// A roll-fed recorder at 2400 dpi that keeps every line it is given.
constexpr const char* kRecorder300 =
    "guid 00112233445566778899aabbccddeeff\n"
    "device Recorder kind=0x8220 xres=2400 yres=2400 cfgx=2400 cfgy=2400 width=14 length=0 cassettes=1\n"
    "supports 48\nrecord\n";

// A plug-in device that stays busy for its first `stuckCalls` looks.
class StuckDevice : public harness::CAPluginDevice {
public:
    int IsBusy() override
    {
        const int n = ++calls;
        return n <= stuckCalls ? 1 : harness::CAPluginDevice::IsBusy();
    }
    std::atomic<int> calls{0};
    int stuckCalls = 0;
};

class OutputDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::registry_close_store();
        std::string error;
        ASSERT_EQ(platform::registry_open_store(folder.path() / "registry.db", &error), platform::ERROR_SUCCESS)
            << error;
        plugins = folder.path() / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        ht::add_scripted_plugin(plugins, "recorder.so", kRecorder300);
        // Nothing is stored yet, so the session starts with an empty database.
        ASSERT_EQ(CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr), CONFIG_E_FAILED);
        ASSERT_NE(session, nullptr);
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, true, -1), platform::S_OK);
        harness::CAImagerConfig* imager = db->AddImageDevice("Imager", "Recorder", "Recorder", "a", "Test");
        ASSERT_NE(imager, nullptr);
        imager->bandSize = 1;  // kilobytes: bands of 32 lines of the test page
        ASSERT_EQ(session->Unlock(db, true), platform::S_OK);
        probe = std::make_unique<ht::PluginProbe>(plugins / "recorder.so");
        probe->clear();

        device = std::make_unique<CPSIOutputDevice>();
        device->SetInterpreterCalls([this](RenderedBand*) { ++returned; }, [this] { ++interrupts; });
        device->SetLogSink([this](const std::string& line) { log.push_back(line); });
        device->SetPollInterval(std::chrono::milliseconds(1));
    }
    void TearDown() override
    {
        device.reset();
        borrowed.reset();
        probe.reset();
        if (session)
            session->Release();
        platform::registry_close_store();
    }

    // A job on the imager in direct mode with a 1-bit page of `width` x `height` pixels
    // at 2400 dpi.
    void StartJob(const char* name, int colorType = 1, bool separations = false, const char* order = nullptr,
                  platform::MessageTarget* notify = nullptr)
    {
        device->AttachOutput(session, borrowed.get(), borrowed ? 2 : 1, notify);
        device->OnJobBegin(7);
        device->OnJobStarting(name);
        ASSERT_EQ(device->StartJobOutput("Imager", nullptr, false), 0u);
        // A borrowed device's output is started by its owner.
        if (borrowed) {
            ASSERT_EQ(borrowed->StartOutput(&borrowed->GetPage(), "", -1, 1), 1);
        }
        device->SetColorType(colorType);
        device->SetColorBits(colorType == 2 ? 8 : 1, 0, 0, 0);
        params = *device->GetDeviceParams();
        std::string text = "/PageSize [7.2 7.2] /HWResolution [2400 2400] /Orientation 0 /OutputPage true";
        const char* model = colorType == 4 ? "DeviceCMYK" : colorType == 3 ? "DeviceRGB" : "DeviceGray";
        text += separations ? std::string(" /Separations true /ProcessColorModel (DeviceCMYK)")
                            : std::string(" /ProcessColorModel (") + model + ")";
        if (order)
            text += std::string(" /SeparationOrder ") + order + " /SeparationColorNames " + order;
        CPSValueTree request(text.c_str());
        ASSERT_EQ(device->SetPageDevice(reinterpret_cast<intptr_t>(&params),
                                        reinterpret_cast<intptr_t>(request.GetRoot()), 0, 0), 1);
        ASSERT_EQ(GetAcceptance(request.Find("PageSize")), 1);
        device->SetPageDevice(reinterpret_cast<intptr_t>(&params), reinterpret_cast<intptr_t>(request.GetRoot()), 1, 0);
        ASSERT_EQ(params.pageWidth, 240);
        ASSERT_EQ(params.pageHeight, 240);
        ASSERT_EQ(params.linesPerBand, colorType == 1 ? 32 : 1);  // 960-byte lines of chunky pages
    }

    // The plug-in device of buffered mode, lent to the output device by StartJob.
    template <class Device = harness::CAPluginDevice>
    Device* Borrow()
    {
        auto made = std::make_unique<Device>();
        Device* d = made.get();
        CShellConfigDB* db = nullptr;
        EXPECT_EQ(session->Lock(&db, false, 0), platform::S_OK);
        // Made from the database, its bands are those of the imager.
        EXPECT_TRUE(d->Create(db, "Imager", nullptr));
        session->Unlock(db, false);
        borrowed = std::move(made);
        return d;
    }

    // One page in bands of the device's height, its bytes made from `seed` (0: blank); with
    // `lines`, only its first lines, as an interpreter that ends mid-page.
    std::vector<uint8_t> RenderPage(const char* colorant, uint8_t seed, bool arm = true, int lines = -1)
    {
        const int bandLines = params.linesPerBand;
        if (arm)
            device->ArmPage(colorant ? colorant : "Gray");
        const int lineBytes = params.bytesPerLine;
        std::vector<uint8_t> page(static_cast<size_t>(lineBytes) * params.pageHeight);
        for (size_t i = 0; i < page.size(); ++i)
            page[i] = seed ? static_cast<uint8_t>(i * 7 + seed) : 0;
        const int end = lines < 0 ? params.pageHeight : std::min(lines, params.pageHeight);
        for (int first = 0; first < end; first += bandLines) {
            RenderedBand band{};
            band.samples = page.data() + static_cast<size_t>(first) * lineBytes;
            band.colorant = colorant;
            band.firstLine = static_cast<uint32_t>(first);
            band.lineCount = static_cast<uint32_t>(std::min(bandLines, params.pageHeight - first));
            int32_t repeat = 0;
            device->OutputBand(&params, &band, &repeat);
            lastRepeat = repeat;
        }
        return page;
    }

    // The log's "Processing" lines, and its job-status lines without their times ("NAME\tImaging").
    std::vector<std::string> Processing() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : log)
            if (line.rfind("Processing ", 0) == 0)
                lines.push_back(line);
        return lines;
    }
    std::vector<std::string> JobStatus() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : log)
            if (const size_t tab = line.find('\t'); tab != std::string::npos)
                lines.push_back(line.substr(0, line.find('\t', tab + 1)));
        return lines;
    }

    // The recorder takes whole words, the first pixel in the high bit of each.
    static std::vector<uint8_t> AsWords(const std::vector<uint8_t>& page)
    {
        std::vector<uint8_t> out(page.size());
        SwapBytes32(out.data(), page.data(), page.size());
        return out;
    }

    ht::TempFolder folder;
    std::filesystem::path plugins;
    CConfigDBSession* session = nullptr;
    std::unique_ptr<ht::PluginProbe> probe;
    std::unique_ptr<harness::CAPluginDevice> borrowed;
    std::unique_ptr<CPSIOutputDevice> device;
    DeviceParams params{};
    std::atomic<int> returned{0};
    std::atomic<int> interrupts{0};
    std::vector<std::string> log;
    int32_t lastRepeat = 0;
};

TEST_F(OutputDeviceTest, ThreePageJobReachesTheRecorder)
{
    StartJob("document: Brochure;second");
    std::vector<uint8_t> expected;
    for (uint8_t seed : {1, 2, 3}) {
        const std::vector<uint8_t> page = AsWords(RenderPage(nullptr, seed));
        expected.insert(expected.end(), page.begin(), page.end());
    }
    device->OnEndOfData();
    EXPECT_EQ(returned.load(), 3 * 8);
    EXPECT_EQ(device->GetPageCounter(), 3);
    EXPECT_EQ(probe->recorded(), expected);
    EXPECT_EQ(Processing(), (std::vector<std::string>{"Processing \"1. Brochure(Gray)\" - complete.",
                                                     "Processing \"2. Brochure(Gray)\" - complete.",
                                                     "Processing \"3. Brochure(Gray)\" - complete."}));
    // In direct mode each page is on the recorder from its first band: the log records it as
    // the output engine records the pages it images.
    EXPECT_EQ(JobStatus(), (std::vector<std::string>{"1. Brochure(Gray)\tImaging", "1. Brochure(Gray)\tCompleted",
                                                     "2. Brochure(Gray)\tImaging", "2. Brochure(Gray)\tCompleted",
                                                     "3. Brochure(Gray)\tImaging", "3. Brochure(Gray)\tCompleted"}));
    EXPECT_FALSE(device->IsJobStarted());
    EXPECT_EQ(device->GetPluginDevice(), nullptr);  // the job's own device went with the job
}

TEST_F(OutputDeviceTest, BandsBeforeArmingAreReturnedAndCounted)
{
    StartJob("Job");
    RenderPage(nullptr, 5, false);
    EXPECT_EQ(returned.load(), 8);
    EXPECT_EQ(device->GetPageCounter(), 1);
    EXPECT_TRUE(probe->recorded().empty());
    const std::vector<uint8_t> page = AsWords(RenderPage(nullptr, 6));
    device->OnEndOfData();
    EXPECT_EQ(probe->recorded(), page);
    EXPECT_EQ(device->GetPageCounter(), 2);
}

TEST_F(OutputDeviceTest, SeparatedJobNamesPlatesAndDropsBlankOnes)
{
    StartJob("document: Brochure;second", 1, true, "[(Cyan) (Magenta) (Yellow) (Black)]");
    device->SetBlankCheckList({"Yellow"});
    std::vector<uint8_t> expected;
    for (const char* plate : {"Cyan", "Magenta", "Yellow", "Black"}) {
        const bool blank = std::strcmp(plate, "Yellow") == 0;
        const std::vector<uint8_t> page = AsWords(RenderPage(plate, blank ? 0 : 9));
        if (!blank)
            expected.insert(expected.end(), page.begin(), page.end());
        if (std::strcmp(plate, "Cyan") == 0) {
            EXPECT_EQ(std::string(device->GetJobName()), "1. Brochure(C)");
            EXPECT_EQ(device->GetRecord().ColorValues[0], 65535);
        }
    }
    device->OnEndOfData();
    EXPECT_EQ(probe->recorded(), expected);
    EXPECT_EQ(Processing(), (std::vector<std::string>{"Processing \"1. Brochure(C)\" - complete.",
                                                     "Processing \"1. Brochure(M)\" - complete.",
                                                     "Processing \"1. Brochure(Y)\" - ignored (blank).",
                                                     "Processing \"1. Brochure(K)\" - complete."}));
    // The blank plate never reached the recorder.
    EXPECT_EQ(JobStatus(), (std::vector<std::string>{"1. Brochure(C)\tImaging", "1. Brochure(C)\tCompleted",
                                                     "1. Brochure(M)\tImaging", "1. Brochure(M)\tCompleted",
                                                     "1. Brochure(K)\tImaging", "1. Brochure(K)\tCompleted"}));
}

TEST_F(OutputDeviceTest, ListedPlateWithContentIsRenderedAgainInDirectMode)
{
    StartJob("Job", 1, true, "[(Cyan) (Spot)]");
    device->SetBlankCheckList({"Spot"});
    device->SetBlankMargins(0, 0, 0, 0);
    RenderPage("Spot", 4);
    EXPECT_EQ(lastRepeat, 1);
    EXPECT_TRUE(probe->recorded().empty());
    EXPECT_TRUE(log.empty());
    const std::vector<uint8_t> page = AsWords(RenderPage("Spot", 4, false));
    EXPECT_EQ(lastRepeat, 0);
    device->OnEndOfData();
    EXPECT_EQ(probe->recorded(), page);
    EXPECT_EQ(device->GetPageCounter(), 1);  // the second rendering is the same page
    EXPECT_EQ(std::string(device->GetColorName()), "Spot");
    EXPECT_EQ(device->GetRecord().ColorValues[3], 13107);
}

TEST_F(OutputDeviceTest, ChunkyPixelsArePlacedByColorValues)
{
    const struct {
        int type;
        const char* order;  // output bytes of rendered components 0 1 2 (3)
    } cases[] = {{4, "3210"}, {3, "210"}};
    for (const auto& c : cases) {
        StartJob("Job", c.type);
        device->SetColorValues(1, 2, 3, 4);
        const std::vector<uint8_t> page = RenderPage(nullptr, 11);
        device->OnEndOfData();
        const int n = static_cast<int>(std::strlen(c.order));
        const int outLineBytes = (params.pageWidth * n * 8 + 31) / 32 * 32 / 8;
        std::vector<uint8_t> expected(static_cast<size_t>(outLineBytes) * params.pageHeight);
        for (int y = 0; y < params.pageHeight; ++y)
            for (int x = 0; x < params.pageWidth; ++x)
                for (int k = 0; k < n; ++k)
                    expected[static_cast<size_t>(y) * outLineBytes + x * n + (c.order[k] - '0')] =
                        page[static_cast<size_t>(y) * params.bytesPerLine + x * 4 + k];
        EXPECT_EQ(probe->recorded(), expected) << c.type;
        probe->clear();
    }
}

TEST_F(OutputDeviceTest, DirectBandsAreByteSwappedForALittleEndianDevice)
{
    StartJob("document: Scan");
    const DeviceParams own = *device->GetDeviceParams();
    ASSERT_EQ(own.pageHeight, 240);
    std::vector<uint8_t> page(static_cast<size_t>(own.bytesPerLine) * own.pageHeight);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i * 5 + 1);
    for (int first = 0; first < own.pageHeight; first += own.linesPerBand) {
        RenderedBand band{};
        band.samples = page.data() + static_cast<size_t>(first) * own.bytesPerLine;
        band.firstLine = static_cast<uint32_t>(first);
        band.lineCount = static_cast<uint32_t>(std::min(own.linesPerBand, own.pageHeight - first));
        int32_t repeat = 0;
        device->OutputBandDirect(&band, &repeat);
    }
    device->OnEndOfData();
    std::vector<uint8_t> expected(page.size());
    SwapBytes32(expected.data(), page.data(), page.size());
    EXPECT_EQ(probe->recorded(), expected);
    EXPECT_EQ(std::string(device->GetJobName()), "1. Scan(Gray)");
    EXPECT_EQ(returned.load(), 0);  // the direct road's bands are the caller's
}

TEST_F(OutputDeviceTest, AFatalPluginStatusFailsTheJob)
{
    StartJob("Job");
    probe->script("on 3 1 set status 0x4001\n");
    RenderPage(nullptr, 3);
    EXPECT_EQ(interrupts.load(), 1);
    EXPECT_TRUE(device->IsJobFailed());
    EXPECT_EQ(device->GetStatusWord() >> 12, 4);
    EXPECT_EQ(device->IsInterruptPending(), 1);
    const char* status = device->GetStatusText();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(std::string(status).rfind("%%[ PrinterError: ", 0), 0u);
    EXPECT_EQ(std::string(status).substr(std::strlen(status) - 5), " ]%%\n");
    EXPECT_EQ(device->GetStatusText(), nullptr);  // offered once
    std::string reply;
    EXPECT_EQ(device->GetPrinterError(reply), 0);
    EXPECT_EQ(device->IsInterruptPending(), 0);

    const int before = returned.load();
    const size_t recorded = probe->recorded().size();
    RenderPage(nullptr, 4);  // every later band goes back unused
    EXPECT_EQ(returned.load(), before + 8);
    EXPECT_EQ(probe->recorded().size(), recorded);
    device->OnEndOfData();
}

TEST_F(OutputDeviceTest, NoticesArePostedWithTheirRecords)
{
    platform::ThreadMessageLoop loop;
    std::vector<std::pair<uintptr_t, intptr_t>> notices;
    std::vector<PageStartedRecord> started;
    platform::MessageTarget window(loop, [&](platform::Message& m) -> intptr_t {
        if (m.id == WM_RIP_DEVICE_NOTIFY) {
            notices.emplace_back(m.wparam, m.lparam);
            if (auto* r = m.record_as<PageStartedRecord>())
                started.push_back(*r);
        }
        return 0;
    });
    StartJob("document: Leaflet", 1, false, nullptr, &window);
    RenderPage(nullptr, 2);
    EXPECT_EQ(device->OnEndPage(), 1);
    device->OnEndOfData();
    loop.pump();
    const auto id = static_cast<intptr_t>(device->GetId());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].jobName, "1. Leaflet(Gray)");
    EXPECT_EQ(started[0].pageNumber, 1);
    EXPECT_EQ(started[0].colorName, "Gray");
    auto has = [&](uintptr_t code, intptr_t lparam) {
        return std::find(notices.begin(), notices.end(), std::make_pair(code, lparam)) != notices.end();
    };
    EXPECT_TRUE(has(NOTIFY_PAGE_STARTED, id));
    EXPECT_TRUE(has(NOTIFY_OUTPUT_DONE, id));
    EXPECT_TRUE(has(NOTIFY_END_PAGE, id));  // the plug-in device's notice, routed by the device
}

TEST_F(OutputDeviceTest, NamedColoursOutputTheLastPlateOfEachPage)
{
    StartJob("Job", 1, true, "[(Cyan) (Black)]");
    device->AnnounceColor("Cyan");
    device->AnnounceColor("Black");
    RenderPage("Cyan", 1);  // suppressed: not the last of the order
    EXPECT_TRUE(probe->recorded().empty());
    const std::vector<uint8_t> page = AsWords(RenderPage("Black", 2));
    EXPECT_EQ(probe->recorded(), page);
    EXPECT_EQ(returned.load(), 16);
    device->OnEndOfData();
}

TEST_F(OutputDeviceTest, WithoutASeparationOrderNoPageIsSuppressed)
{
    StartJob("Job", 1, true, nullptr);
    device->AnnounceColor("Spot");
    const std::vector<uint8_t> page = AsWords(RenderPage("Spot", 3));
    device->OnEndOfData();
    EXPECT_EQ(probe->recorded(), page);
    EXPECT_EQ(Processing(), std::vector<std::string>{"Processing \"1. Job(Spot)\" - complete."});
}

TEST_F(OutputDeviceTest, UnknownDeviceAndMissingDatabase)
{
    device->AttachOutput(nullptr, nullptr, 1, nullptr);
    EXPECT_EQ(device->StartJobOutput("Imager", nullptr, false), PSI_DEVICE_NO_DATABASE);
    device->AttachOutput(session, nullptr, 1, nullptr);
    device->OnJobStarting("Job");
    EXPECT_EQ(device->StartJobOutput("Nowhere", nullptr, false), PSI_DEVICE_UNKNOWN);
    EXPECT_EQ(device->StartJobOutput("Missing", "Recorder", true), harness::PD_ERROR_NO_PLUGIN);
    EXPECT_EQ(device->StartJobOutput("Recorder", "Recorder", true), 0u);
    EXPECT_TRUE(device->IsJobStarted());
    device->OnEndOfData();
}

TEST_F(OutputDeviceTest, EndJobOutputGivesUpOnAStuckDevice)
{
    StuckDevice stuck;
    CShellConfigDB* db = nullptr;
    ASSERT_EQ(session->Lock(&db, false, 0), platform::S_OK);
    ASSERT_TRUE(stuck.Create(session->GetHarness(), "Recorder", "Recorder", nullptr, nullptr));
    session->Unlock(db, false);
    device->AttachOutput(session, &stuck, 2, nullptr);
    device->OnJobStarting("Job");
    ASSERT_EQ(device->StartJobOutput("Imager", nullptr, false), 0u);
    params = *device->GetDeviceParams();
    RenderedBand band{};
    band.lineCount = 1;
    device->OutputBand(&params, &band, nullptr);  // refused, but it is a band
    stuck.stuckCalls = 80;
    device->EndJobOutput();
    EXPECT_GE(stuck.calls.load(), 53);
    EXPECT_LT(stuck.calls.load(), 80);
    EXPECT_FALSE(device->IsJobStarted());
    EXPECT_EQ(device->GetPluginDevice(), &stuck);  // borrowed: still there
    device->AttachOutput(nullptr, nullptr, 1, nullptr);
}

// A longer poll interval keeps its give-up, 52 intervals, but a busy device is looked at
// every 2 ms meanwhile: a sink busy for 200 looks is waited for, not given up.
TEST_F(OutputDeviceTest, ABusyDeviceIsLookedAtOftenWithinTheSameGiveUp)
{
    StuckDevice stuck;
    CShellConfigDB* db = nullptr;
    ASSERT_EQ(session->Lock(&db, false, 0), platform::S_OK);
    ASSERT_TRUE(stuck.Create(session->GetHarness(), "Recorder", "Recorder", nullptr, nullptr));
    session->Unlock(db, false);
    device->SetPollInterval(std::chrono::milliseconds(10));
    device->AttachOutput(session, &stuck, 2, nullptr);
    device->OnJobStarting("Job");
    ASSERT_EQ(device->StartJobOutput("Imager", nullptr, false), 0u);
    params = *device->GetDeviceParams();
    RenderedBand band{};
    band.lineCount = 1;
    device->OutputBand(&params, &band, nullptr);
    stuck.stuckCalls = 200;
    device->EndJobOutput();
    EXPECT_GT(stuck.calls.load(), 200);  // every busy look, then an idle one
    EXPECT_FALSE(device->IsJobStarted());
    device->AttachOutput(nullptr, nullptr, 1, nullptr);
}

TEST_F(OutputDeviceTest, StatusTextAndKeys)
{
    EXPECT_EQ(device->GetStatusText(), nullptr);
    std::string reply;
    EXPECT_EQ(device->GetPrinterError(reply), 1);
    EXPECT_NE(reply.find("PrinterError"), std::string::npos);
    const PSValue* keys = device->GetPageDeviceKeys();
    int n = 0;
    for (const PSValue* k = keys; k; k = k->next)
        ++n;
    EXPECT_EQ(n, 14);
    EXPECT_STREQ(keys->value.string, "DeferredMediaSelection");
    EXPECT_EQ(device->GetMemoryRequirement(), 524288u + 8388608u);
    std::string text;
    EXPECT_EQ(device->GetPluginLogMessage(text), 0);
    EXPECT_EQ(device->OnEndPage(), 1);
}

TEST_F(OutputDeviceTest, PluginStatusClassesDecideThePage)
{
    const struct {
        uint16_t status;
        bool fails;  // else the page is rendered again
    } cases[] = {{0x1001, true}, {0x2002, false}, {0x3003, true}, {0x5005, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        interrupts = 0;
        StartJob("Job");
        // The latest rule wins: every band of this job reports the status.
        probe->script("on 3 * set status " + std::to_string(c.status) + "\n");
        RenderPage(nullptr, 3);
        const bool repeats = !c.fails && c.status >> 12 == 2;
        EXPECT_EQ(device->GetStatusWord(), c.status);
        EXPECT_EQ(device->IsJobFailed(), c.fails);
        EXPECT_EQ(interrupts.load(), c.fails ? 1 : 0);
        EXPECT_EQ(device->IsInterruptPending(), c.fails ? 1 : 0);
        EXPECT_EQ(lastRepeat, repeats ? 1 : 0);
        EXPECT_EQ(device->GetStatusText() != nullptr, c.fails || repeats);
        device->AcknowledgeInterrupt();
        if (repeats) {
            // Rendered again, the page keeps its number and counts once.
            probe->script("on 3 * set status 0\n");
            RenderPage(nullptr, 3, false);
            EXPECT_EQ(lastRepeat, 0);
            EXPECT_EQ(device->GetPageCounter(), 1);
            EXPECT_EQ(std::string(device->GetJobName()), "1. Job(Gray)");
            EXPECT_FALSE(device->IsJobFailed());
        }
        device->OnEndOfData();
        probe->script("on 3 * set status 0\n");
    }
}

TEST_F(OutputDeviceTest, BufferedBlankPlatesAreDroppedAndListedPlatesWithContentGoAtOnce)
{
    Borrow();
    StartJob("document: Brochure", 1, true, "[(Cyan) (Yellow) (Black)]");
    device->SetBlankCheckList({"Yellow", "Black"});
    const std::vector<uint8_t> cyan = AsWords(RenderPage("Cyan", 9));
    RenderPage("Yellow", 0);
    const std::vector<uint8_t> black = AsWords(RenderPage("Black", 5));
    EXPECT_EQ(lastRepeat, 0);  // no second rendering in buffered mode
    device->OnEndOfData();
    EXPECT_EQ(log, (std::vector<std::string>{"Processing \"1. Brochure(C)\" - complete.",
                                              "Processing \"1. Brochure(Y)\" - ignored (blank).",
                                              "Processing \"1. Brochure(K)\" - complete."}));
    EXPECT_EQ(device->GetPageCounter(), 3);
    // The blank plate's bands went on before it was found blank: only zero lines of it
    // may have reached the recorder, between the two plates.
    const std::vector<uint8_t> got = probe->recorded();
    ASSERT_GE(got.size(), cyan.size() + black.size());
    EXPECT_TRUE(std::equal(cyan.begin(), cyan.end(), got.begin()));
    EXPECT_TRUE(std::equal(black.begin(), black.end(), got.end() - static_cast<std::ptrdiff_t>(black.size())));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(cyan.size()),
                            got.end() - static_cast<std::ptrdiff_t>(black.size()), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(device->GetPluginDevice(), borrowed.get());
}

// In the page store each page stored whole is told to the job's client once the store has
// given it its name, at the next page's open or the job's end; a job that fails ends with
// the pages it stored, one that ends well with nothing more.
TEST_F(OutputDeviceTest, StoredPagesAreToldToTheClientAndAFailedJobNamesThem)
{
    enum class End { Whole, ErrorReported, Aborted, AbortedMidPage, SecondPageFails, SecondOpenRefused };
    const std::string first = "%%[ Stored: 1. Job(Gray) ]%%\n", second = "%%[ Stored: 2. Job(Gray) ]%%\n";
    const struct {
        const char* name;
        End end;
        std::vector<std::string> said;
    } cases[] = {
        {"whole", End::Whole, {first, second}},
        {"error reported", End::ErrorReported,
         {first, second, "%%[ Job failed; pages stored: 1. Job(Gray), 2. Job(Gray) ]%%\n"}},
        {"aborted", End::Aborted, {first, second, "%%[ Job failed; pages stored: 1. Job(Gray), 2. Job(Gray) ]%%\n"}},
        // On the thread that fed the page, as an interpreter that died: the abort ends.
        {"aborted mid-page", End::AbortedMidPage, {first, "%%[ Job failed; pages stored: 1. Job(Gray) ]%%\n"}},
        {"second page fails", End::SecondPageFails, {first, "%%[ Job failed; pages stored: 1. Job(Gray) ]%%\n"}},
        // The store refuses the next page with an error when the page before could not take
        // its name: that page was never stored. Last, as its rules stay.
        {"second page's open refused", End::SecondOpenRefused, {}},
    };
    std::vector<std::string> said;
    device->SetOutputSink([&](const std::string& line) { said.push_back(line); });
    Borrow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        StartJob("Job");
        RenderPage(nullptr, 3);
        if (c.end == End::SecondPageFails)
            probe->script("on 3 * set status 4097\n");
        if (c.end == End::SecondOpenRefused)
            probe->script("on 2 * result -1\non 2 * set status 4097\n");
        RenderPage(nullptr, 4, true, c.end == End::AbortedMidPage ? params.pageHeight / 2 : -1);
        const std::string error = "%%[ Error: undefined; OffendingCommand: x ]%%\n";
        if (c.end == End::ErrorReported)
            device->OnOutput(error.data(), static_cast<uint32_t>(error.size()));
        if (c.end == End::Aborted || c.end == End::AbortedMidPage)
            device->OnAbort();
        device->OnEndOfData();
        EXPECT_EQ(said, c.said);
        probe->script("on 3 * set status 0\n");
    }
}

// A loop whose next post lets a call in before the poster goes on: the job's abort as it
// reaches the device between a page's first band and the page's start on the store. The
// call comes from a thread of its own, as an abort does, and takes no lock in the poster's
// thread, which holds the loop's.
class PostHook : public platform::ThreadMessageLoop {
public:
    std::function<void()> onPost;

protected:
    void wake_locked() override
    {
        if (auto call = std::exchange(onPost, nullptr))
            std::thread(std::move(call)).join();
    }
};

TEST_F(OutputDeviceTest, APageStartedAsTheJobIsAbortedIsAbortedOnTheStore)
{
    PostHook loop;
    platform::MessageTarget window(loop, [](platform::Message&) -> intptr_t { return 0; });
    harness::CAPluginDevice* store = Borrow();
    std::vector<std::string> said;
    device->SetOutputSink([&](const std::string& line) { said.push_back(line); });
    StartJob("Job", 1, false, nullptr, &window);
    RenderPage(nullptr, 3);
    ASSERT_TRUE(ht::WaitIdle(*store));
    loop.pump();
    probe->clear();

    // The abort finds no page on the store; the page whose first band was taken starts after it.
    loop.onPost = [&] { device->OnAbort(); };
    RenderPage(nullptr, 4);
    EXPECT_FALSE(loop.onPost);
    // Generous: the abort takes a moment alone.
    const bool idle = ht::WaitIdle(*store, std::chrono::seconds(60));
    EXPECT_TRUE(idle) << "the page is left open on the store";
    if (!idle)
        store->AbortPage();
    // The store was told the page ended aborted; the page before is told stored.
    const std::vector<std::string> calls = probe->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "5 abort=1"), calls.end()) << ::testing::PrintToString(calls);
    device->OnEndOfData();
    EXPECT_EQ(said, (std::vector<std::string>{"%%[ Stored: 1. Job(Gray) ]%%\n",
                                              "%%[ Job failed; pages stored: 1. Job(Gray) ]%%\n"}));
    loop.pump();
}

// In direct mode each page imaged whole is told to the job's client at its end, and logged
// with its end; a job that fails ends with the pages imaged.
TEST_F(OutputDeviceTest, ImagedPagesAreToldToTheClientAndLoggedInDirectMode)
{
    enum class End { Whole, SecondPageFails, AbortedMidPage };
    const std::string first = "%%[ Imaged: 1. Job(Gray) ]%%\n", second = "%%[ Imaged: 2. Job(Gray) ]%%\n";
    const struct {
        const char* name;
        End end;
        std::vector<std::string> said;
        std::vector<std::string> logged;
    } cases[] = {
        {"whole", End::Whole, {first, second},
         {"1. Job(Gray)\tImaging", "1. Job(Gray)\tCompleted", "2. Job(Gray)\tImaging", "2. Job(Gray)\tCompleted"}},
        {"second page fails", End::SecondPageFails, {first, "%%[ Job failed; pages imaged: 1. Job(Gray) ]%%\n"},
         {"1. Job(Gray)\tImaging", "1. Job(Gray)\tCompleted", "2. Job(Gray)\tImaging", "2. Job(Gray)\tAborted"}},
        // On the thread that fed the page, as an interpreter that died.
        {"aborted mid-page", End::AbortedMidPage, {first, "%%[ Job failed; pages imaged: 1. Job(Gray) ]%%\n"},
         {"1. Job(Gray)\tImaging", "1. Job(Gray)\tCompleted", "2. Job(Gray)\tImaging", "2. Job(Gray)\tAborted"}},
    };
    std::vector<std::string> said;
    device->SetOutputSink([&](const std::string& line) { said.push_back(line); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        said.clear();
        log.clear();
        StartJob("Job");
        RenderPage(nullptr, 3);
        if (c.end == End::SecondPageFails)
            probe->script("on 3 * set status 4097\n");
        RenderPage(nullptr, 4, true, c.end == End::AbortedMidPage ? params.pageHeight / 2 : -1);
        if (c.end == End::AbortedMidPage)
            device->OnAbort();
        device->OnEndOfData();
        EXPECT_EQ(said, c.said);
        EXPECT_EQ(JobStatus(), c.logged);
        probe->script("on 3 * set status 0\n");
    }
}

// A plug-in device that hands out no band buffer and stays busy until its sink is stopped.
class NoBufferDevice : public harness::CAPluginDevice {
public:
    void* GetFreeBuffer(int*, int*) override { return nullptr; }
    int IsBusy() override
    {
        ++looks;
        return stopped.load() ? harness::CAPluginDevice::IsBusy() : 1;
    }
    void StopImageSink(int abort, int wait) override
    {
        stopped = true;
        harness::CAPluginDevice::StopImageSink(abort, wait);
    }
    std::atomic<int> looks{0};
    std::atomic<bool> stopped{false};
};

TEST_F(OutputDeviceTest, APageWithoutBandBuffersIsGivenUpAndFailsTheJob)
{
    auto* stuck = Borrow<NoBufferDevice>();
    StartJob("Job");
    RenderPage(nullptr, 7);
    EXPECT_TRUE(stuck->stopped.load());
    EXPECT_GE(stuck->looks.load(), CPSIOutputDevice::kBusyWaits);
    EXPECT_LT(stuck->looks.load(), 2 * CPSIOutputDevice::kBusyWaits);  // once, not once per band
    EXPECT_TRUE(device->IsJobFailed());
    EXPECT_EQ(interrupts.load(), 1);
    EXPECT_EQ(returned.load(), 8);
    EXPECT_EQ(device->IsNoBuffer(), 1);
    device->OnEndOfData();
    EXPECT_FALSE(device->IsJobStarted());
}

// Notes what the page devices and pages tell it.
class StatusLink : public CRipStatusLink {
public:
    void SetInterpreterActive() override {}
    void SetWorkingDirectory(const char*) override {}
    void SetTrapping(bool on) override { calls.push_back(std::string("trapping ") + (on ? "on" : "off")); }
    void SetInputJobName(const char* name) override { calls.push_back(std::string("job ") + name); }
    std::vector<std::string> calls;
};

class EndingProfile : public CPSIColorProfile {
public:
    void EndPage() override { ++pages; }
    int pages = 0;
};

TEST_F(OutputDeviceTest, PageDevicesReachTheStatusThreadAndPagesEndTheProfile)
{
    StatusLink link;
    SetRipStatusThread(&link);
    EndingProfile profile;
    device->SetColorProfile(&profile);

    // Before the job's output starts, a request is not looked at.
    device->AttachOutput(session, nullptr, 1, nullptr);
    DeviceParams own = *device->GetDeviceParams();
    CPSValueTree early("/Trapping true");
    device->SetPageDevice(reinterpret_cast<intptr_t>(&own), reinterpret_cast<intptr_t>(early.GetRoot()), 0, 0);
    EXPECT_TRUE(link.calls.empty());

    StartJob("document: Leaflet");  // checks and installs a request without Trapping
    EXPECT_EQ(link.calls, (std::vector<std::string>{"trapping off", "job document: Leaflet", "trapping off",
                                                    "job document: Leaflet"}));
    link.calls.clear();
    CPSValueTree trapping("/Trapping true");
    device->SetPageDevice(reinterpret_cast<intptr_t>(&params), reinterpret_cast<intptr_t>(trapping.GetRoot()), 0, 0);
    EXPECT_EQ(link.calls, (std::vector<std::string>{"trapping on", "job document: Leaflet"}));

    RenderPage(nullptr, 1);
    RenderPage(nullptr, 0);
    EXPECT_EQ(profile.pages, 2);
    EXPECT_EQ(params.colorConversion, nullptr);
    device->OnEndOfData();
    SetRipStatusThread(nullptr);
}

TEST_F(OutputDeviceTest, MemoryRequirementFollowsTheLargestDevice)
{
    CShellConfigDB* db = nullptr;
    ASSERT_EQ(session->Lock(&db, true, -1), platform::S_OK);
    harness::CAImagerConfig* first = db->FindDevice("Imager");
    harness::CAImagerConfig* second = db->AddImageDevice("Second", "Recorder", "Recorder", "b", "Test");
    ASSERT_NE(second, nullptr);
    first->bufferSize = 4;
    first->bandSize = 512;  // kilobytes
    second->bufferSize = 16;  // megabytes
    second->bandSize = 256;
    ASSERT_EQ(session->Unlock(db, true), platform::S_OK);
    const struct {
        int buffers;
        uint64_t bytes;
    } cases[] = {{1, 512 * 1024 + (16u << 20)}, {3, 3 * 512 * 1024 + (16u << 20)}};
    for (const auto& c : cases) {
        device->AttachOutput(session, nullptr, c.buffers, nullptr);
        EXPECT_EQ(device->GetMemoryRequirement(), c.bytes) << c.buffers;
    }
}

TEST(OutputDeviceNames, JobNameCut)
{
    EXPECT_EQ(CutJobName("document: Brochure;second"), "Brochure");
    EXPECT_EQ(CutJobName("  plain name  "), "plain name");
    EXPECT_EQ(CutJobName("a;b"), "a");
    // A line break of a file name would split every log line and reply of its pages.
    EXPECT_EQ(CutJobName("two\nlines.ps"), "two lines.ps");
    EXPECT_EQ(CutJobName("a\r\nb"), "a  b");
    EXPECT_EQ(CutJobName("\rname\n"), "name");
    char field[8];
    CopyBounded(field, sizeof field, "much longer than eight");
    EXPECT_STREQ(field, "much lo");
}

}  // namespace
}  // namespace vq::shell
