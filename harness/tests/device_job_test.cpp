// Stored pages imaged end to end as the shell's output engine does it: a configuration
// database committed to and loaded from the registry store, a plug-in device created
// from it, and three stored pages (a Sqz fax page, a G4 fax page, a G4 TIFF page) output
// as one job. Every line must reach the plug-in as stored, the notices must come in
// their order, and the media booked must be what the configuration says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "device_fixture.h"
#include "harness/plugin_archive.h"
#include "page_pipeline_fixture.h"
#include "platform/message_target.h"
#include "registry_fixture.h"
#include "wait_idle.h"

namespace vq::harness {
namespace {

namespace kt = vq::kz::testing;
namespace pf = vq::platform;

constexpr uint32_t WM_DEVICE_NOTIFY = pf::WM_USER + 6;
// The codes the output engine gives the device's notices.
constexpr uint16_t NOTIFY_PROGRESS = 319;
constexpr uint16_t NOTIFY_END_PAGE = 369;
constexpr uint16_t NOTIFY_LOG = 318;
constexpr uint16_t NOTIFY_MESSAGE = 509;
constexpr uint16_t NOTIFY_MEDIA = 508;
constexpr uint16_t NOTIFY_ERROR = 381;
constexpr uint16_t NOTIFY_END_JOB = 380;

const std::string kCutWarning = "log << Warning: Takeup cassette must be cleared after a cut >>";

// The engine's window: counts the device notices by code.
struct EngineWindow : pf::ThreadMessageLoop {
    std::map<uint16_t, int> counts;
    pf::MessageTarget target{*this, [this](pf::Message& m) -> intptr_t {
                                 if (m.id == WM_DEVICE_NOTIFY)
                                     ++counts[static_cast<uint16_t>(m.wparam & 0xFFFF)];
                                 return 0;
                             }};
};

struct StoredPage {
    std::string file;
    int type;
    kt::TestPage page;
    size_t stride;  // bytes of a delivered line
};

class JobTest : public test::RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        plugins = folder.path() / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        test::add_scripted_plugin(plugins, "recorder.so", test::kRecorderScript);
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        plugin = harness.GetPlugin("Recorder");
        ASSERT_NE(plugin, nullptr);
        probe = std::make_unique<test::PluginProbe>(plugins / "recorder.so");

        // The operator's configuration: media bookkeeping on, half an inch of feed between
        // pages, a quarter inch added to each, half an inch to a cut, a cut after every
        // two pages, no take-up cassette, small bands so that the ring turns.
        CAPluginConfigDB edited(&harness);
        CAImagerConfig* config = edited.AddImageDevice("Imager", "Recorder", "Recorder", "a", "Film");
        ASSERT_NE(config, nullptr);
        config->disableMM = 0;
        config->disableCM = 0;
        config->feedLengthBetweenPage = 0.5f;
        config->feedPageAdjust = 0.25f;
        config->feedCutAdjust = 0.5f;
        config->cutAfterPage = 1;
        config->cutAfterPageCount = 2;
        config->takeupOLP = 0;
        config->bufferSize = 1;
        config->bandSize = 64;
        ASSERT_EQ(edited.LoadMediaCassette("Imager", "Cassette  1", "Slot A", 100.0f), 1);
        {
            CAPluginArchive ar;
            ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kBase, 1, 1), 1);
            ASSERT_EQ(ar.SubGroup("Plugin"), 1);
            ASSERT_EQ(ar.DeleteGroup(), 1);
            ASSERT_EQ(ar.SubGroup("Config"), 1);
            ASSERT_EQ(edited.Archive(ar), 1);
        }
        db = std::make_unique<CAPluginConfigDB>(&harness);
        CAPluginArchive ar;
        ASSERT_EQ(ar.Create(pf::HKEY_LOCAL_MACHINE, kBase, 0, 1), 1);
        ASSERT_EQ(ar.SubGroup("Plugin"), 1);
        ASSERT_EQ(ar.SubGroup("Config"), 1);
        ASSERT_EQ(db->Archive(ar), 1);
        ASSERT_NE(db->FindDevice("Imager"), nullptr);

        plugin->RegisterMonitor(&monitor);
        MakePages();
    }
    void TearDown() override
    {
        if (plugin)
            plugin->UnregisterMonitor(&monitor);
        RegistryTest::TearDown();
    }

    std::string Path(const std::string& name) const { return (folder.path() / name).string(); }

    void MakePages()
    {
        auto halftone = kt::make_halftone_page(1000, 1200, 128);
        halftone.clear_padding();
        testing::FaxFileOptions sqz;
        sqz.compression = 1000;
        sqz.pageNumber = 1;
        sqz.numberOfPages = 3;
        sqz.jobName = "Brochure";
        testing::write_file(Path("page1.fax"), testing::make_fax_file(halftone, sqz));
        pages.push_back({"page1.fax", PAGE_FILE_FAX, halftone, 128});

        auto text = kt::make_text_page(4000, 2400, 31, 500);
        text.clear_padding();
        testing::FaxFileOptions g4 = sqz;
        g4.compression = 2000;
        g4.pageNumber = 2;
        testing::write_file(Path("page2.fax"), testing::make_fax_file(text, g4));
        pages.push_back({"page2.fax", PAGE_FILE_FAX, text, 500});

        auto tiffPage = kt::make_text_page(1200, 3600, 47, 152);
        tiffPage.clear_padding();
        auto image = testing::tiff_image_from_page(tiffPage);
        image.compression = 4;  // G4
        image.rowsPerStrip = 500;
        image.page = 2;
        image.pages = 3;
        ASSERT_TRUE(testing::write_tiff_file(Path("page3.tif"), image, false));
        pages.push_back({"page3.tif", PAGE_FILE_TIFF, tiffPage, 152});
    }

    std::unique_ptr<CAPageFile> Open(const StoredPage& page)
    {
        uint32_t error = 0;
        auto reader = OpenPageFile(page.type, Path(page.file).c_str(), &error);
        EXPECT_NE(reader, nullptr) << page.file << ": " << error;
        return reader;
    }

    // Outputs the page and waits for its end; the lines the plug-in received.
    std::vector<uint8_t> Image(CAPluginDevice& device, const StoredPage& page)
    {
        probe->clear();
        auto reader = Open(page);
        if (!reader)
            return {};
        EXPECT_EQ(device.StartOutput(reader.get(), nullptr, 0, 0), 1) << std::hex << device.GetLastError();
        EXPECT_TRUE(monitor.WaitEndPage());
        EXPECT_TRUE(test::WaitIdle(device));
        for (const auto& call : probe->calls())
            calls.push_back(call);
        EXPECT_TRUE(test::wait_for_readers(*reader));
        return probe->recorded();
    }

    static void ExpectLinesAsStored(const std::vector<uint8_t>& lines, const StoredPage& page)
    {
        EXPECT_EQ(lines.size(), page.stride * static_cast<size_t>(page.page.height)) << page.file;
        EXPECT_EQ(test::first_mismatch(lines, test::expected_lines(page.page, page.stride), page.stride, true), -1)
            << page.file;
    }

    std::vector<std::string> OpenCalls() const
    {
        std::vector<std::string> out;
        for (const auto& call : calls)
            if (call.rfind("2 job=", 0) == 0)
                out.push_back(call.substr(call.find(" cut=")));
        return out;
    }

    std::filesystem::path plugins;
    CAPluginHarness harness;
    std::unique_ptr<CAPluginConfigDB> db;
    CAPlugin* plugin = nullptr;
    std::unique_ptr<test::PluginProbe> probe;
    test::RecordingMonitor monitor;
    std::vector<StoredPage> pages;
    std::vector<std::string> calls;
};

TEST_F(JobTest, ThreeStoredPagesAsOneJob)
{
    EngineWindow window;
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    device.SetProgressNotify(&window.target, WM_DEVICE_NOTIFY, NOTIFY_PROGRESS, 0);
    device.SetEndPageNotify(&window.target, WM_DEVICE_NOTIFY, NOTIFY_END_PAGE, 1);
    device.SetLogNotify(&window.target, WM_DEVICE_NOTIFY, NOTIFY_LOG, 1);
    device.SetMessageNotify(&window.target, WM_DEVICE_NOTIFY, NOTIFY_MESSAGE, 1);
    device.SetMediaNotify(&window.target, WM_DEVICE_NOTIFY, NOTIFY_MEDIA, 0);
    device.SetErrorNotify(&window.target, WM_DEVICE_NOTIFY, NOTIFY_ERROR, 1);
    device.SetEndJobNotify(&window.target, WM_DEVICE_NOTIFY, NOTIFY_END_JOB, 1);
    ASSERT_EQ(device.StartJob(7, "HJ-7", "Brochure", nullptr), 1);

    for (const StoredPage& page : pages) {
        SCOPED_TRACE(page.file);
        const auto lines = Image(device, page);
        ExpectLinesAsStored(lines, page);
        EXPECT_EQ(monitor.lastProgress.linesImaged, page.page.height);
    }
    ASSERT_EQ(device.EndJob(0, 0), 1);
    ASSERT_TRUE(monitor.WaitEndJob());
    EXPECT_TRUE(test::WaitIdle(device));
    // The engine's window got the same story; it takes the queued texts and events
    // before the device closes.
    window.pump();
    EXPECT_EQ(window.counts[NOTIFY_END_PAGE], 3);
    EXPECT_EQ(window.counts[NOTIFY_END_JOB], 1);
    EXPECT_EQ(window.counts[NOTIFY_MEDIA], 6);
    EXPECT_EQ(window.counts[NOTIFY_LOG], 1);
    EXPECT_EQ(window.counts[NOTIFY_ERROR], 0);
    EXPECT_EQ(window.counts[NOTIFY_PROGRESS], monitor.progressCount);
    EXPECT_EQ(device.GetLogMessage(), kCutWarning.substr(4));
    std::vector<int> media;
    while (auto event = device.GetMediaEvent())
        media.push_back(event->event);
    EXPECT_EQ(media, (std::vector<int>{1, 3, 1, 3, 1, 3}));
    device.Close();

    // The notices, in their order.
    EXPECT_EQ(monitor.Events(), (std::vector<std::string>{
                                    "select Imager||Recorder",
                                    "media 1 Imager|Cassette  1|Slot A 1.25 takeup=0 low=0",
                                    "start Brochure|HJ-7|1|black",
                                    "media 3 Imager|Cassette  1|Slot A 1.25 takeup=0 low=0",
                                    "endpage 0x0000",
                                    "media 1 Imager|Cassette  1|Slot A 1.75 takeup=0 low=0",
                                    "start Brochure|HJ-7|2|black",
                                    "media 3 Imager|Cassette  1|Slot A 1.75 takeup=0 low=0",
                                    "endpage 0x0000",
                                    "media 1 Imager|Cassette  1|Slot A 2.75 takeup=0 low=0",
                                    "start Brochure|HJ-7|3|black",
                                    kCutWarning,
                                    "media 3 Imager|Cassette  1|Slot A 2.75 takeup=1 low=0",
                                    "endpage 0x0000",
                                    "endjob 0x0000",
                                    "deselect",
                                }));
    EXPECT_GT(monitor.progressCount, 3);

    // What the plug-in saw of each page: the slot, the media width, the feeds, and the
    // cut on the third page after the last cut.
    EXPECT_EQ(OpenCalls(), (std::vector<std::string>{
                               " cut=0 select=1 mw=33600 mh=0 pre=600 post=600 res=2400+0.00x2400+0.00 neg=0 copies=1 params=0",
                               " cut=0 select=1 mw=33600 mh=0 pre=600 post=600 res=2400+0.00x2400+0.00 neg=0 copies=1 params=0",
                               " cut=1 select=1 mw=33600 mh=0 pre=600 post=600 res=2400+0.00x2400+0.00 neg=0 copies=1 params=0",
                           }));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "5 abort=0"), 3);

    // The media booked, in the device's own copy of the configuration: the cut set the
    // counters back and, without a take-up cassette, disabled the device.
    const CAImagerConfig* mine = device.DeviceConfig();
    EXPECT_FLOAT_EQ(mine->LookupCassette("Cassette  1")->length, 100.0f - 1.25f - 1.75f - 2.75f);
    EXPECT_EQ(mine->pagesSinceCut, 0u);
    EXPECT_EQ(mine->feedLengthSinceCut, 0.0f);
    EXPECT_EQ(mine->enable, 0);
    EXPECT_FLOAT_EQ(db->FindDevice("Imager")->LookupCassette("Cassette  1")->length, 100.0f);

}

TEST_F(JobTest, AnAbortInTheSecondPageLeavesTheDeviceReadyForTheNextJob)
{
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    ASSERT_EQ(device.StartJob(7, "HJ-7", "Brochure", nullptr), 1);

    // The plug-in keeps every band of the second page it is given: the ring fills and the
    // reader waits in the middle of the page.
    CABandSize first;
    CABandSize second;
    {
        auto one = Open(pages[0]);
        auto two = Open(pages[1]);
        ASSERT_TRUE(one && two);
        ASSERT_EQ(CAPluginDevice::ComputeBandSize(*one, 1u << 20, 64u << 10, first), 1);
        ASSERT_EQ(CAPluginDevice::ComputeBandSize(*two, 1u << 20, 64u << 10, second), 1);
    }
    const int firstBands = (pages[0].page.height + first.linesPerBand - 1) / first.linesPerBand;
    const int secondBands = (pages[1].page.height + second.linesPerBand - 1) / second.linesPerBand;
    ASSERT_GT(secondBands, second.count);
    probe->script("on 3 " + std::to_string(firstBands + 1) + "-" + std::to_string(firstBands + second.count) +
                  " set consumed 0\n");

    ExpectLinesAsStored(Image(device, pages[0]), pages[0]);

    probe->clear();
    auto reader = Open(pages[1]);
    ASSERT_EQ(device.StartOutput(reader.get(), nullptr, 0, 0), 1);
    const int held = second.count * second.linesPerBand;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (monitor.LinesDelivered() < held && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(monitor.LinesDelivered(), held);
    EXPECT_TRUE(reader->IsLocked());  // the reader waits for a band
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_PAGE_OUTPUT);

    ASSERT_EQ(device.AbortPage(), 1);
    EXPECT_TRUE(monitor.WaitEndPage());
    EXPECT_TRUE(test::wait_for_readers(*reader));
    EXPECT_FALSE(device.IsBusy());
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_JOB_STARTED);
    EXPECT_EQ(device.SourceCount(), 0);
    const auto aborted = probe->calls();
    EXPECT_NE(std::find(aborted.begin(), aborted.end(), "5 abort=1"), aborted.end());

    ASSERT_EQ(device.EndJob(0, 1), 1);
    EXPECT_TRUE(monitor.WaitEndJob());
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CREATED);

    // The next job: the third page is imaged whole, and its cut is the third page's since
    // the last cut (the aborted page counts; its media was not booked).
    ASSERT_EQ(device.StartJob(8, "HJ-8", "Brochure", nullptr), 1);
    calls.clear();
    ExpectLinesAsStored(Image(device, pages[2]), pages[2]);
    ASSERT_EQ(OpenCalls().size(), 1u);
    EXPECT_EQ(OpenCalls()[0].substr(0, 6), " cut=1");
    EXPECT_FLOAT_EQ(device.CurrentCassette()->length, 100.0f - 1.25f - 2.75f);

    const auto media = monitor.Events("media ");
    EXPECT_EQ(media, (std::vector<std::string>{
                         "media 1 Imager|Cassette  1|Slot A 1.25 takeup=0 low=0",
                         "media 3 Imager|Cassette  1|Slot A 1.25 takeup=0 low=0",
                         "media 1 Imager|Cassette  1|Slot A 1.75 takeup=0 low=0",
                         "media 4 Imager|Cassette  1|Slot A 1.75 takeup=0 low=0",
                         "media 1 Imager|Cassette  1|Slot A 2.75 takeup=0 low=0",
                         "media 3 Imager|Cassette  1|Slot A 2.75 takeup=1 low=0",
                     }));
    EXPECT_EQ(monitor.Events("endpage"), std::vector<std::string>(3, "endpage 0x0000"));
}

}  // namespace
}  // namespace vq::harness
