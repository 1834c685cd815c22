// The plug-in device: creation, its states and error codes, band sizing, the end of a
// job on the caller's thread and on the worker, notification targets, status texts and
// the report of a page whose file fails.
#include "harness/plugin_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "device_fixture.h"
#include "wait_idle.h"
#include "harness/harness_log.h"
#include "harness/page_file.h"
#include "page_pipeline_fixture.h"
#include "platform/message_target.h"
#include "platform/system_error.h"
#include "platform/tests/test_support.h"

namespace vq::harness {
namespace {

using test::DeviceFixture;

bool any_starts_with(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The device's close, on a thread of its own, within `limit`: its result. A close still
// running then holds the device, so nothing can end the test safely but an exit.
int CloseWithin(CAPluginDevice& device, std::chrono::seconds limit, const char* failure)
{
    std::promise<int> result;
    std::future<int> closed = result.get_future();
    std::thread([&device, result = std::move(result)]() mutable { result.set_value(device.Close()); }).detach();
    if (closed.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << failure;
        std::_Exit(1);
    }
    return closed.get();
}

// A page source with bands of its own.
class BandedPage : public CAPageImage {
public:
    BandedPage(int dataWidth, int height, int linesPerBand, int colorType = 1) : lines_(linesPerBand)
    {
        SetDataWidth(dataWidth);
        SetImageHeight(height);
        SetColorType(colorType);
    }
    int GetLinesPerBand() override { return lines_; }

private:
    int lines_;
};

// ---------------------------------------------------------------------------------
// Band sizing

struct BandCase {
    const char* name;
    int dataWidth;
    int height;
    int sourceLines;  // the source's bands; the page height for a source without bands
    int colorType;
    uint64_t budget;
    uint64_t limit;
    int count;
    int bytes;
    int lines;
};

void PrintTo(const BandCase& c, std::ostream* out)
{
    *out << c.name;
}

class BandSizeTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandSizeTest, SizesTheRing)
{
    const BandCase& c = GetParam();
    BandedPage page(c.dataWidth, c.height, c.sourceLines, c.colorType);
    CABandSize size;
    ASSERT_EQ(CAPluginDevice::ComputeBandSize(page, c.budget, c.limit, size), 1);
    EXPECT_EQ(size.count, c.count);
    EXPECT_EQ(size.bytes, c.bytes);
    EXPECT_EQ(size.linesPerBand, c.lines);
}

// The page size of this machine decides the rounding; the table assumes 4096 bytes.
INSTANTIATE_TEST_SUITE_P(
    Pages, BandSizeTest,
    ::testing::Values(
        // Two 100-line source bands of 2000-byte lines fit 512 KB: 400,000 bytes.
        BandCase{"two_source_bands", 16000, 5000, 100, 1, 4u << 20, 512u << 10, 10, 401408, 200},
        // A source band larger than the limit is taken whole.
        BandCase{"one_large_source_band", 16000, 5000, 400, 1, 4u << 20, 512u << 10, 5, 802816, 400},
        // Without bands of its own the band is the limit: 524288 / 4000 lines.
        BandCase{"no_source_bands", 32000, 3000, 3000, 1, 4u << 20, 512u << 10, 8, 524288, 131},
        // Planes count in the line: 4 planes of 1000 bytes.
        BandCase{"four_planes", 8000, 3000, 3000, 6, 4u << 20, 512u << 10, 8, 524288, 131},
        // A line longer than the limit still gets one line a band, and room for it.
        BandCase{"line_longer_than_limit", 8 * 600000, 100, 100, 1, 4u << 20, 512u << 10, 6, 602112, 1},
        // A band limit of 0 (a damaged configuration) too.
        BandCase{"limit_of_zero", 8000, 100, 100, 1, 4u << 20, 0, 1024, 4096, 1},
        // 3 MB bands in a 4 MB budget: 2 bands.
        BandCase{"budget_below_two_bands", 8 * 3072, 5000, 5000, 1, 4u << 20, 3u << 20, 2, 3u << 20, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BandSize, APageWithoutWidthIsRefused)
{
    CABandSize size;
    BandedPage noWidth(0, 100, 100);
    EXPECT_EQ(CAPluginDevice::ComputeBandSize(noWidth, 4u << 20, 512u << 10, size), 0);
    BandedPage negative(-64, 100, 100);
    EXPECT_EQ(CAPluginDevice::ComputeBandSize(negative, 4u << 20, 512u << 10, size), 0);
    // A band too large to address.
    BandedPage huge(INT32_MAX - 31, 1000, 100);
    EXPECT_EQ(CAPluginDevice::ComputeBandSize(huge, 4u << 20, 512u << 10, size), 0);
}

// ---------------------------------------------------------------------------------
// States and errors

class DeviceTest : public DeviceFixture {};

TEST_F(DeviceTest, CreateFromTheDatabaseTakesAPrivateCopyAndSelects)
{
    CAImagerConfig* stored = AddImager();
    ASSERT_NE(stored, nullptr);
    stored->bufferSize = 8;
    stored->deviceAddress = "b3:s1";
    CAPluginDevice device;
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CLOSED);
    ASSERT_EQ(device.Create(db.get(), "Imager", "Second"), 1);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CREATED);
    EXPECT_EQ(device.GetPlugin(), plugin);
    EXPECT_EQ(device.GetDeviceAddress(), "b3:s1");
    EXPECT_EQ(std::string(device.Capabilities().typeName), "Recorder");
    ASSERT_NE(device.DeviceConfig(), nullptr);
    EXPECT_NE(device.DeviceConfig(), stored);
    EXPECT_EQ(device.DeviceConfig()->bufferSize, 8u);
    EXPECT_EQ(monitor.Events(), std::vector<std::string>{"select Imager|Second|Recorder"});

    // The device never held the plug-in (no job): it has nothing to deselect.
    device.Close();
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CLOSED);
    EXPECT_EQ(monitor.Events(), std::vector<std::string>{"select Imager|Second|Recorder"});
}

TEST_F(DeviceTest, OnlyTheDeviceHoldingThePluginDeselectsIt)
{
    AddImager();
    CAPluginDevice holder;
    CAPluginDevice other;
    ASSERT_EQ(holder.Create(db.get(), "Imager", "A"), 1);
    ASSERT_EQ(holder.StartJob(1, "j", "Job", nullptr), 1);
    ASSERT_EQ(other.Create(db.get(), "Imager", "B"), 1);
    EXPECT_EQ(other.StartJob(2, "k", "Other", nullptr), 0);
    other.Close();
    EXPECT_EQ(plugin->CurrentDevice(), &holder);
    const auto events = monitor.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "deselect"), 0);
    ASSERT_EQ(holder.EndJob(0, 1), 1);
    holder.Close();
    EXPECT_EQ(monitor.Events().back(), "deselect");
}

// Two devices on one plug-in, each on its own thread: the plug-in goes to one job at a time,
// the other device is refused while it is held and gets it once it is free (a
// ThreadSanitizer build checks the device and plug-in state shared between them).
TEST_F(DeviceTest, TwoDevicesOnOnePluginTakeTurns)
{
    AddImager();
    const auto page = TextPage(512, 60, 9);
    std::vector<std::unique_ptr<CAPageFile>> readers;
    for (int d = 0; d < 2; ++d)
        for (int i = 0; i < 4; ++i)
            readers.push_back(FaxPage("p" + std::to_string(d) + "_" + std::to_string(i) + ".fax", page, 2000));
    std::atomic<int> pages{0};
    std::atomic<int> wrong{0};
    auto run = [&](int d) {
        CAPluginDevice device;
        if (device.Create(db.get(), "Imager", d ? "B" : "A") != 1) {
            ++wrong;
            return;
        }
        for (int i = 0; i < 4;) {
            if (device.StartJob(i + 1, nullptr, "Job", nullptr) != 1) {
                if (device.GetLastError() != PD_ERROR_PLUGIN_HELD)
                    ++wrong;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            CAPageFile* reader = readers[static_cast<size_t>(d * 4 + i)].get();
            if (device.StartOutput(reader, nullptr, 0, 0) != 1 || !test::WaitIdle(device) ||
                !test::wait_for_readers(*reader) || device.GetLastError() != 0)
                ++wrong;
            else
                ++pages;
            if (device.EndJob(0, 1) != 1)
                ++wrong;
            ++i;
        }
        device.Close();
    };
    std::thread a(run, 0);
    std::thread b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(pages.load(), 8);
    EXPECT_EQ(plugin->CurrentDevice(), nullptr);
}

TEST_F(DeviceTest, CreateFromAPluginAfterTheDatabaseForgetsTheDatabase)
{
    CAImagerConfig* stored = AddImager();
    stored->bufferSize = 8;
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", "Second"), 1);
    ASSERT_NE(device.DeviceConfig(), nullptr);
    ASSERT_EQ(device.Create(plugin, "Recorder", nullptr, "a1"), 1);
    EXPECT_EQ(device.DeviceConfig(), nullptr);
    EXPECT_EQ(device.CurrentSetup(), nullptr);
    EXPECT_EQ(device.CurrentCassette(), nullptr);
    EXPECT_EQ(device.GetDeviceName(), "");
    EXPECT_EQ(device.GetDeviceAddress(), "a1");
}

TEST_F(DeviceTest, CreationFailures)
{
    AddImager();
    CAPluginDevice device;
    EXPECT_EQ(device.Create(db.get(), "Nobody", nullptr), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_NO_DEVICE);

    CAPluginConfigDB withoutHarness;
    withoutHarness.AddImageDevice("Imager", *db->FindDevice("Imager"));
    EXPECT_EQ(device.Create(&withoutHarness, "Imager", nullptr), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_NO_PLUGIN);

    db->FindDevice("Imager")->pluginName = "Gone";
    EXPECT_EQ(device.Create(db.get(), "Imager", nullptr), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_NO_PLUGIN);

    EXPECT_EQ(device.Create(&harness, "Gone", "Recorder", nullptr, nullptr), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_NO_PLUGIN);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CLOSED);

    // A single-device plug-in gives its one type whatever the name.
    ASSERT_EQ(device.Create(&harness, "recorder", "Other", nullptr, "a"), 1);
    EXPECT_EQ(std::string(device.Capabilities().typeName), "Recorder");
    EXPECT_EQ(device.GetParams().GetSize(), plugin->GetParams().GetSize());
}

TEST_F(DeviceTest, AMultiDevicePluginLooksTheTypeUpAndSelectsTheDevice)
{
    CAPlugin* multi = LoadExtra("multi.so",
                                "supports 15 48\ndevice Alpha kind=0x8220\ndevice Beta kind=0x8220 flags=4\n"
                                "on 17 2 result -1\n",
                                "multi");
    ASSERT_NE(multi, nullptr);
    test::PluginProbe& multiProbe = *extraProbe;

    CAPluginDevice device;
    EXPECT_EQ(device.Create(multi, "Gamma", nullptr, nullptr), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_NO_DEVICE_TYPE);
    ASSERT_EQ(device.Create(multi, "Beta", nullptr, "b1:x7"), 1);
    EXPECT_EQ(std::string(device.Capabilities().typeName), "Beta");
    ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);

    auto page = TextPage(256, 64, 3);
    auto reader = FaxPage("p.fax", page, 2000);
    multiProbe.clear();
    ASSERT_EQ(device.StartOutput(reader.get(), nullptr, 0, 0), 1);
    const auto calls = multiProbe.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().rfind("17 level=4 type=Beta addr=b1:x7 dir=", 0), 0u) << calls.front();
    ASSERT_TRUE(test::WaitIdle(device));

    // The second selection is refused: the page does not start.
    auto again = FaxPage("q.fax", page, 2000);
    EXPECT_EQ(device.StartOutput(again.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_SELECT);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_JOB_STARTED);
    EXPECT_FALSE(device.IsBusy());
}

TEST_F(DeviceTest, JobAndOutputRefusals)
{
    AddImager();
    CAPluginDevice device;
    auto page = TextPage(512, 100, 5);
    auto reader = FaxPage("p.fax", page, 2000);

    // Nothing bound yet.
    EXPECT_EQ(device.StartOutput(reader.get(), 0, 0), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_BUSY);
    EXPECT_EQ(device.AbortPage(), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_NOT_HOLDER);

    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    EXPECT_EQ(device.StartOutput(reader.get(), 0, 0), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_NO_JOB);

    ASSERT_EQ(device.StartJob(0, "H1", "Job", nullptr), 1);
    EXPECT_EQ(device.StartJob(2, "H2", "Job", nullptr), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_JOB_STARTED);

    // A second device of the same plug-in cannot start a job while the first holds it.
    CAPluginDevice other;
    ASSERT_EQ(other.Create(db.get(), "Imager", nullptr), 1);
    EXPECT_EQ(other.StartJob(1, nullptr, "Other", nullptr), 0);
    EXPECT_EQ(other.GetLastError(), PD_ERROR_PLUGIN_HELD);
    EXPECT_EQ(other.AbortPage(), 0);
    EXPECT_EQ(other.GetLastError(), PD_ERROR_NOT_HOLDER);
    EXPECT_EQ(other.IsActive(), 0);
    EXPECT_EQ(device.IsActive(), 1);
    // Ending a job the device never held leaves the holder alone.
    EXPECT_EQ(other.EndJob(0, 1), 1);
    EXPECT_EQ(device.IsActive(), 1);

    // A disabled configuration refuses output before anything else.
    device.DeviceConfig()->enable = 0;
    EXPECT_EQ(device.StartOutput(reader.get(), 0, 0), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_DISABLED);
    device.DeviceConfig()->enable = 1;

    // The plug-in refuses the page start.
    probe->script("on 2 1 result -1\n");
    EXPECT_EQ(device.StartOutput(reader.get(), 0, 0), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_PAGE_START);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_JOB_STARTED);
    EXPECT_FALSE(device.IsBusy());

    // A page without a line width is refused with the band error.
    CAPageImage blank;
    blank.SetImageWidth(512);
    blank.SetImageHeight(100);
    blank.SetColorType(5);  // first ColorBits value 0: no line
    EXPECT_EQ(device.StartOutput(&blank, 0, 0), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_BANDS);
}

TEST_F(DeviceTest, OutputWhileAPageRunsIsBusyAndTheNextPageWaitsItsTurn)
{
    AddImager();
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);
    // The plug-in images nothing of the first page until told: the page stays in output.
    probe->script("on 4 * set imaged 0\n");
    auto page = TextPage(512, 200, 7);
    auto first = FaxPage("a.fax", page, 2000);
    auto second = FaxPage("b.fax", page, 2000);
    ASSERT_EQ(device.StartOutput(first.get(), 0, 0), 1);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_PAGE_OUTPUT);
    EXPECT_EQ(device.StartOutput(second.get(), 0, 0), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_BUSY);
    EXPECT_EQ(device.EndJob(0, 0), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_BUSY);

    ASSERT_EQ(device.AbortPage(), 1);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_JOB_STARTED);
    EXPECT_FALSE(device.IsBusy());
    EXPECT_EQ(monitor.Events("endpage").size(), 1u);
    EXPECT_TRUE(any_starts_with(monitor.Events(), "media 4 Imager|Cassette  1|Slot A"));
}

// A source that hands in the first band of its page and then lets go of it, as an
// interpreter stopped in the middle of a page does.
class CutSource : public CAPageImage {
public:
    CutSource()
    {
        SetDataWidth(512);
        SetImageHeight(200);
        SetColorType(1);
    }
    int GetLinesPerBand() override { return 10; }
    int StartImageSource(CAPageImageSink* sink, unsigned) override
    {
        sink->AttachSource();
        int band = 0, lines = 0;
        if (void* buffer = sink->GetFreeBuffer(&band, &lines))
            sink->PutDataBuffer(buffer, lines);
        sink->DetachSource();
        return 1;
    }
};

TEST_F(DeviceTest, TheCloseAbortsAPageWhoseSourceLetGoBeforeItsEnd)
{
    AddImager();
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    device.SetDeviceName("Imager");
    ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);
    CutSource page;
    ASSERT_EQ(device.StartOutput(&page, 0, 0), 1);
    // The page waits for bands no source will bring.
    EXPECT_TRUE(device.IsBusy());

    std::vector<std::string> logged;
    const HarnessLogSink before = set_harness_log_sink([&](std::string_view line) { logged.emplace_back(line); });
    // Generous, for a loaded machine: the close takes a fraction of a second alone.
    const int closed = CloseWithin(device, std::chrono::seconds(60), "the close did not end");
    set_harness_log_sink(before);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(device.IsBusy());
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CLOSED);
    // The plug-in was told the page ended aborted.
    EXPECT_EQ(monitor.Events("endpage").size(), 1u);
    EXPECT_TRUE(any_starts_with(logged, "device Imager: output still running at the close; aborted")) << logged.size();
}

TEST_F(DeviceTest, DeferredStartChoosesTheSetupAndStartsLater)
{
    CAImagerConfig* config = AddImager();
    auto setup = std::make_unique<CAImagerSetup>(config);
    setup->page.SetExposure(77);
    setup->cassette = "Cassette  1";
    ASSERT_EQ(db->AddImagerSetup("Imager", "PSet  3", std::move(setup), 1), 1);
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);
    auto page = TextPage(512, 100, 8);
    auto reader = FaxPage("p.fax", page, 2000);

    probe->clear();
    ASSERT_EQ(device.StartOutput(reader.get(), 3, 1), 1);
    EXPECT_EQ(device.SetupNumber(), 3);
    ASSERT_NE(device.CurrentSetup(), nullptr);
    EXPECT_EQ(device.CurrentSetup()->page.GetExposure(), 77);
    EXPECT_FALSE(device.IsBusy());
    EXPECT_TRUE(probe->calls().empty());  // nothing reached the plug-in yet

    // Started later with the flag: the setup stops overriding the job's attributes.
    ASSERT_EQ(device.StartPage(reader.get(), 1), 1);
    ASSERT_TRUE(monitor.WaitEndPage());
    EXPECT_EQ(device.CurrentSetup()->overrideJob, 0);
    EXPECT_NE(device.GetPage().GetExposure(), 77);
}

// ---------------------------------------------------------------------------------
// End of job

TEST_F(DeviceTest, EndJobWithoutWaitReturnsAtOnceAndTheWorkerSendsTheNotice)
{
    AddImager();
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);

    // Without a page the job ends at once, without selectors.
    ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);
    probe->clear();
    EXPECT_EQ(device.EndJob(0, 0), 1);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CREATED);
    EXPECT_TRUE(probe->calls().empty());

    std::unique_ptr<CAPageFile> reader;
    ASSERT_TRUE(ImageOnePage(device, 2, TextPage(512, 100, 9), reader));

    // The plug-in stays busy after selector 10 until its next idle call.
    probe->script("on 10 * set busy 1\n");
    probe->clear();
    platform::Event ended(true, false);
    device.SetEndJobNotify(&ended);
    EXPECT_EQ(device.EndJob(0, 0), 1);
    ASSERT_EQ(platform::wait_for_single_object(ended, 10000), platform::WAIT_OBJECT_0);
    ASSERT_TRUE(monitor.WaitEndJob());
    ASSERT_TRUE(test::WaitIdle(device));
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CREATED);
    const auto calls = probe->calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front(), "10");
    EXPECT_EQ(calls[1], "4 ring=0");
    EXPECT_EQ(calls.back(), "11 flag=0");
    EXPECT_EQ(monitor.Events().back(), "endjob 0x0000");
}

TEST_F(DeviceTest, AnAbortEndsTheEndOfJobWait)
{
    AddImager();
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    std::unique_ptr<CAPageFile> reader;
    ASSERT_TRUE(ImageOnePage(device, 1, TextPage(512, 100, 9), reader));

    // A plug-in that never stops being busy.
    probe->script("on 10 * set busy 1\non 4 * set busy 1\n");
    probe->clear();
    ASSERT_EQ(device.EndJob(0, 0), 1);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_ENDING_JOB);
    EXPECT_EQ(device.EndJob(0, 0), 0);  // one end sequence at a time
    EXPECT_EQ(device.StartJob(3, nullptr, "Next", nullptr), 0);
    EXPECT_EQ(device.GetLastError(), PD_ERROR_JOB_STARTED);
    ASSERT_EQ(device.AbortPage(), 1);
    ASSERT_TRUE(monitor.WaitEndJob());
    EXPECT_FALSE(device.IsBusy());
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CREATED);
    EXPECT_EQ(probe->calls().back(), "11 flag=1");
}

// A close during the end of a job: one that waits for its recorder (a warning standing
// between the plug-in's calls) is aborted at once, well within the close's own-end wait; one
// that works ends by itself.
struct EndOfJobCloseCase {
    const char* name;
    const char* script;
    const char* closeEnd;  // the end-of-job selector's line
    const char* logged;    // the close's line; none: nothing logged
    const char* cause = nullptr;  // what closes the device, when not the close
};

class EndOfJobCloseTest : public DeviceFixture, public ::testing::WithParamInterface<EndOfJobCloseCase> {};

TEST_P(EndOfJobCloseTest, TheCloseAbortsOnlyAWaitForTheRecorder)
{
    const EndOfJobCloseCase& c = GetParam();
    AddImager();
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    device.SetDeviceName("Imager");
    std::unique_ptr<CAPageFile> reader;
    ASSERT_TRUE(ImageOnePage(device, 1, TextPage(512, 100, 9), reader));

    probe->script(c.script);
    probe->clear();
    monitor.Clear();
    ASSERT_EQ(device.EndJob(0, 0), 1);
    if (c.logged) {
        // Closed once the plug-in has told what it waits for.
        ASSERT_TRUE(platform::test::wait_until([&] { return !monitor.Events("error 0x0FFE").empty(); },
                                               std::chrono::seconds(30)));
    }

    std::vector<std::string> logged;
    const HarnessLogSink before = set_harness_log_sink([&](std::string_view line) { logged.emplace_back(line); });
    if (c.cause)
        device.SetCloseCause(c.cause);
    // The close's own-end wait is 30 s: a close that ends well before it did not run it out.
    const int closed = CloseWithin(device, std::chrono::seconds(15), "the close did not cut the end of job short");
    set_harness_log_sink(before);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CLOSED);
    const auto calls = probe->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.closeEnd), calls.end());
    EXPECT_EQ(monitor.Events("endjob ").size(), 1u);
    if (c.logged)
        EXPECT_TRUE(any_starts_with(logged, c.logged)) << logged.size();
    else
        EXPECT_TRUE(logged.empty()) << (logged.empty() ? std::string() : logged.front());
}

INSTANTIATE_TEST_SUITE_P(
    Close, EndOfJobCloseTest,
    ::testing::Values(
        EndOfJobCloseCase{"WaitingForTheRecorder",
                          "on 10 * set busy 1\non 10 * set status 0x0FFE\n"
                          "on 4 * set busy 1\non 8 * set status 0x0FFE\n",
                          "11 flag=1", "device Imager: the job's end waits for its recorder at the close; aborted"},
        // Its device deleted as the next page's job starts: said so, not as a close.
        EndOfJobCloseCase{"WaitingForTheRecorderAtTheNextJob",
                          "on 10 * set busy 1\non 10 * set status 0x0FFE\n"
                          "on 4 * set busy 1\non 8 * set status 0x0FFE\n",
                          "11 flag=1",
                          "device Imager: the job's end waits for its recorder at the next job's start; aborted",
                          "the next job's start"},
        // Busy until its next idle call.
        EndOfJobCloseCase{"Working", "on 10 * set busy 1\n", "11 flag=0", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceTest, APluginWithoutTheEndOfJobStillEndsTheJob)
{
    AddImager();
    std::vector<std::string> log;
    auto previous = set_harness_log_sink([&](std::string_view line) { log.emplace_back(line); });
    for (int wait : {1, 0}) {
        SCOPED_TRACE(wait);
        CAPluginDevice device;
        ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
        ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);
        auto page = TextPage(512, 100, 9);
        auto reader = FaxPage("p.fax", page, 2000);
        ASSERT_EQ(device.StartOutput(reader.get(), 0, 0), 1);
        ASSERT_TRUE(monitor.WaitEndPage());
        probe->script("on 10 * result -1\n");
        probe->clear();
        ASSERT_TRUE(test::WaitIdle(device));
        ASSERT_EQ(device.EndJob(0, wait), 1);
        ASSERT_TRUE(monitor.WaitEndJob());
        ASSERT_TRUE(test::WaitIdle(device));
        EXPECT_EQ(device.GetState(), CAPluginDevice::PD_CREATED);
        EXPECT_EQ(probe->calls(), std::vector<std::string>{"10"});
        device.Close();
    }
    set_harness_log_sink(previous);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("does not support the end of a job (selector 10)"), std::string::npos) << log[0];
}

// ---------------------------------------------------------------------------------
// Notices, status texts, settings

TEST_F(DeviceTest, NotificationTargetsPostOwnedRecords)
{
    AddImager();
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);

    struct Window : platform::ThreadMessageLoop {
        std::vector<std::pair<uint32_t, intptr_t>> seen;  // code, lParam
        std::vector<ImagingProgress> progress;
        platform::MessageTarget target{*this, [this](platform::Message& m) -> intptr_t {
            seen.emplace_back(static_cast<uint32_t>(m.wparam & 0xFFFF), m.lparam);
            if (auto* p = m.record_as<ImagingProgress>())
                progress.push_back(*p);
            return 0;
        }};
    } window;
    const uint32_t WM_DEVICE_NOTIFY = platform::WM_USER + 6;
    device.SetProgressNotify(&window.target, WM_DEVICE_NOTIFY, 319, 0);
    device.SetEndPageNotify(&window.target, WM_DEVICE_NOTIFY, 369, 0);
    device.SetEndJobNotify(&window.target, WM_DEVICE_NOTIFY, 380, 4711);
    device.SetMediaNotify(&window.target, WM_DEVICE_NOTIFY, 508, 0);
    device.SetLogNotify(&window.target, WM_DEVICE_NOTIFY, 318, 0);

    std::unique_ptr<CAPageFile> reader;
    ASSERT_TRUE(ImageOnePage(device, 1, TextPage(512, 300, 4), reader));
    ASSERT_EQ(device.EndJob(0, 1), 1);
    window.pump();

    std::vector<uint32_t> codes;
    for (const auto& [code, lparam] : window.seen)
        if (codes.empty() || codes.back() != code)
            codes.push_back(code);
    EXPECT_EQ(codes, (std::vector<uint32_t>{508, 319, 508, 369, 380}));
    ASSERT_FALSE(window.progress.empty());
    EXPECT_EQ(window.progress.back().linesDelivered, 300);
    EXPECT_EQ(window.seen.back().second, 4711);  // the fixed parameter
    // Each media message stands for one event in the media queue, in order.
    auto taken = device.GetMediaEvent();
    auto ended = device.GetMediaEvent();
    ASSERT_TRUE(taken && ended);
    EXPECT_EQ(taken->event, MEDIA_EVENT_TAKEN);
    EXPECT_EQ(ended->event, MEDIA_EVENT_PAGE_ENDED);
    EXPECT_FALSE(device.GetMediaEvent());
    EXPECT_EQ(device.GetProgress()->linesImaged, 300);
}

TEST_F(DeviceTest, StatusTexts)
{
    CAPluginDevice unbound;
    std::string text;
    unbound.GetStatusMessage(text, 0x3011);
    EXPECT_EQ(text, "Offline");
    unbound.GetStatusMessage(text, PD_ERROR_NO_JOB);
    EXPECT_EQ(text, "Error Code - a");
    EXPECT_FALSE(unbound.GetProgress());
    EXPECT_EQ(unbound.GetImagingStatus(), 0);
    EXPECT_FALSE(unbound.GetLogMessage());

    CAPluginDevice bound;
    ASSERT_EQ(bound.Create(plugin, nullptr, nullptr, nullptr), 1);
    probe->script("errortext Drum door open\n");
    bound.GetStatusMessage(text, 0x3011);
    EXPECT_EQ(text, "Drum door open");
}

TEST_F(DeviceTest, TheHostJobIdComesFromTheSettingsWhenTheJobHasNone)
{
    CAPlugin* hosted = LoadExtra("hosted.so",
                                 "device Hosted kind=0x8220\nitem 8 QZXHostJobID 0 12\nsettings 16\n"
                                 "default 0 0x44434241\ndefault 4 0x48474645\n",
                                 "Hosted");
    ASSERT_NE(hosted, nullptr);
    test::RecordingMonitor own;
    hosted->RegisterMonitor(&own);
    auto page = TextPage(256, 50, 2);
    for (const char* id : {"", "H-17"}) {
        CAPluginDevice device;
        ASSERT_EQ(device.Create(hosted, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(device.StartJob(1, id, "", nullptr), 1);
        auto reader = FaxPage("p.fax", page, 2000, 4, "Named");
        ASSERT_EQ(device.StartOutput(reader.get(), 0, 0), 1);
        ASSERT_TRUE(own.WaitEndPage());
        ASSERT_TRUE(test::WaitIdle(device));
        // The page gets the device's settings when it has none of its own.
        EXPECT_EQ(device.GetPage().GetPluginParams(), device.GetParams().GetData());
    }
    hosted->UnregisterMonitor(&own);
    // The job's name is empty: the page's name stands in.
    EXPECT_EQ(own.Events("start"), (std::vector<std::string>{"start 4. Named|ABCDEFGH|4|black",
                                                             "start 4. Named|H-17|4|black"}));
}

TEST_F(DeviceTest, ADamagedPageFileEndsThePageWithAnOperatorError)
{
    AddImager();
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);
    auto page = TextPage(1000, 1500, 17);
    testing::FaxFileOptions options;
    options.compression = 2000;
    auto file = testing::make_fax_file(page, options);
    const size_t body = file.size() - 4096;
    for (size_t i = 4096 + body / 2; i < 4096 + body / 2 + 64; ++i)
        file[i] = 0;  // a run of zero bits is no G4 code
    testing::write_file(Path("damaged.fax"), file);
    auto reader = OpenPageFile(PAGE_FILE_FAX, Path("damaged.fax").c_str());
    ASSERT_NE(reader, nullptr);

    ASSERT_EQ(device.StartOutput(reader.get(), 0, 0), 1);
    ASSERT_TRUE(monitor.WaitEndPage());
    ASSERT_TRUE(test::WaitIdle(device));
    EXPECT_EQ(device.GetLastError(), ERROR_INVALID_DATA);
    const auto errors = monitor.Events("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("error 0x30A0 Invalid Data: page file: ", 0), 0u) << errors[0];
    EXPECT_EQ(monitor.Events("endpage"), std::vector<std::string>{"endpage 0x30A0"});
    // Aborted: booked as such, the cassette keeps its media.
    EXPECT_TRUE(any_starts_with(monitor.Events(), "media 4 "));
    EXPECT_FLOAT_EQ(device.CurrentCassette()->length, 100.0f);
    EXPECT_EQ(device.GetState(), CAPluginDevice::PD_JOB_STARTED);
}

TEST_F(DeviceTest, StoredRowsWiderThanThePagesLineAreRefusedNotOverrun)
{
    // A 16-bit grey TIFF: the device gives a grey page 8 bits a pixel, half a stored row.
    AddImager();
    testing::TiffImage image;
    image.width = 300;
    image.height = 40;
    image.bitsPerSample = 16;
    image.photometric = 1;
    image.compression = 1;
    image.rows.assign(image.RowBytes() * image.height, 0x5A);
    ASSERT_TRUE(testing::write_tiff_file(Path("grey16.tif"), image, false));
    uint32_t error = 0;
    auto reader = OpenPageFile(PAGE_FILE_TIFF, Path("grey16.tif").c_str(), &error);
    ASSERT_NE(reader, nullptr) << error;
    ASSERT_EQ(reader->GetDataWidth(), 16 * 300);

    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);
    ASSERT_EQ(device.StartOutput(reader.get(), 0, 0), 1);
    ASSERT_TRUE(monitor.WaitEndPage());
    ASSERT_TRUE(test::WaitIdle(device));
    EXPECT_EQ(reader->GetDataWidth(), 8 * 300);
    EXPECT_EQ(device.GetLastError(), ERROR_INVALID_DATA);
    EXPECT_EQ(monitor.Events("endpage"), std::vector<std::string>{"endpage 0x30A0"});
    EXPECT_TRUE(probe->recorded().empty());
}

TEST_F(DeviceTest, TheBandBudgetRisesToTwoBands)
{
    CAImagerConfig* config = AddImager();
    config->bufferSize = 4;
    config->bandSize = 3072;  // KB
    CAPluginDevice device;
    ASSERT_EQ(device.Create(db.get(), "Imager", nullptr), 1);
    ASSERT_EQ(device.StartJob(1, nullptr, "Job", nullptr), 1);
    auto page = TextPage(8 * 3072, 300, 1);  // lines of 3 KB: a source without bands of its own
    auto reader = FaxPage("wide.fax", page, 2000);
    ASSERT_EQ(device.StartOutput(reader.get(), 0, 0), 1);
    ASSERT_TRUE(monitor.WaitEndPage());
    EXPECT_EQ(device.GetBandCount(), 2);
    EXPECT_EQ(device.GetBandSize(), size_t{3} << 20);
    EXPECT_EQ(device.DeviceConfig()->bufferSize, 6u);
    EXPECT_EQ(db->FindDevice("Imager")->bufferSize, 4u);  // the stored configuration is not touched
    EXPECT_EQ(plugin->GetContext().bandCount, 2);
    EXPECT_EQ(plugin->GetContext().linesPerBand, 1024);
}

}  // namespace
}  // namespace vq::harness
