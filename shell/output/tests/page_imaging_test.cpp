// End to end: a stored page made into a Page, turned by Page::Rotate, and the turned file
// imaged through the harness on the null recorder, whose line hash must equal the hash of
// the reference turn.
#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <thread>

#include "harness/imager_config.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_device.h"
#include "harness/plugin_event_dispatch.h"
#include "harness/plugin_harness.h"
#include "output_fixture.h"
#include "page_sinks.h"
#include "platform/sync.h"
#include "shell/output/page.h"

namespace vq::shell::test {
namespace {

constexpr const char* RECORDER = "Null Recorder";
// The configuration, the cassette, the page and the device all refer to the imager by this name,
// so they must agree on it.
constexpr const char* IMAGER = "Imager 1";

// Keeps the log lines and signals the end of a page; the other callbacks just answer 0. AddRef and
// Release return a constant because the monitor lives on the test's stack and must not be deleted
// by a count.
class LogMonitor : public harness::CAPluginMonitor {
public:
    long OnSelect(const char*, const char*, const char*) override { return 0; }
    long OnStartPage(const char*, const char*, unsigned long, const char*) override { return 0; }
    long OnError(uint16_t, const char*) override { return 0; }
    long OnProgress(const harness::ImagingProgress*) override { return 0; }
    long OnMediaEvent(const harness::MediaEvent*) override { return 0; }
    long OnLogMessage(const char* text) override
    {
        // Guards the list because a log line may arrive on another thread while the test waits for
        // the page to end.
        std::lock_guard lock(mutex);
        logs.emplace_back(text);
        return 0;
    }
    long OnUIMessage(const char*, int) override { return 0; }
    long OnEndPage(uint16_t) override
    {
        pageEnded.set();
        return 0;
    }
    long OnEndJob(uint16_t) override { return 0; }
    long OnDeselect() override { return 0; }
    long AddRef() override { return 1; }
    long Release() override { return 1; }

    std::mutex mutex;
    std::vector<std::string> logs;
    platform::Event pageEnded{true, false};
};

using PageImagingTest = OutputTest;

TEST_F(PageImagingTest, ATurnedPageImagesAsTheReferenceTurn)
{
    harness::CAPluginHarness pluginHarness;
    ASSERT_TRUE(pluginHarness.Create(VQ_NULL_RECORDER_FOLDER));
    harness::CAPlugin* recorder = pluginHarness.GetPlugin(RECORDER);
    ASSERT_NE(recorder, nullptr);
    harness::CAPluginConfigDB db(&pluginHarness);
    harness::CAImagerConfig* config = db.AddImageDevice(IMAGER, RECORDER, RECORDER, "a", "Film");
    ASSERT_NE(config, nullptr);
    db.LoadMediaCassette(IMAGER, "Cassette  1", "Slot A", 1800.0f);

    // A page as the page store keeps it: a G4 fax page file in the buffer.
    TestPage page = kz::testing::make_text_page(640, 480, 77);
    page.clear_padding();
    harness::testing::FaxFileOptions options;
    options.compression = 2000;
    options.jobName = "Turned";
    const fs::path active = mkdir("Active");
    harness::testing::write_file(active / "Turned.fax", harness::testing::make_fax_file(page, options));
    Page p("Turned.fax", active.string(), PAGE_STATUS_NEW, 0x51, IMAGER, "", 0, -1, nullptr, "");
    ASSERT_TRUE(p.IsReady());
    ASSERT_EQ(p.Rotate(90, 0, nullptr, nullptr), 0) << p.GetErrorText();
    // The new name is built from the old one without its extension, the id 0x51 as eight hex
    // digits and the angle.
    ASSERT_EQ(p.GetFileName(), "Turned~00000051_R90");

    int fileType = 0;
    auto reader = CreatePageReader(p.GetOutputPath(), fileType);
    ASSERT_NE(reader, nullptr);
    // A quarter turn makes 480 x 640 out of 640 x 480, so the size checks alone would already show
    // a page that was not turned.
    const TestPage expected = turn_page(page, 90, false);
    ASSERT_EQ(reader->GetImageWidth(), expected.width);
    ASSERT_EQ(reader->GetImageHeight(), expected.height);

    LogMonitor monitor;
    recorder->RegisterMonitor(&monitor);
    {
        // This scope destroys the device before the monitor is unregistered, so the monitor is
        // still there for whatever the device reports while it closes.
        harness::CAPluginDevice device;
        ASSERT_TRUE(device.Create(&db, IMAGER, nullptr));
        ASSERT_TRUE(device.StartJob(1, "turned", p.GetName().c_str(), nullptr));
        ASSERT_TRUE(device.StartOutput(reader.get(), nullptr, 0, 0));
        ASSERT_EQ(platform::wait_for_single_object(monitor.pageEnded, 60000), platform::WAIT_OBJECT_0);
        // The end of the page does not yet mean that the device is idle, so the job is ended only
        // after it stops being busy or after 60000 sleeps of at least a millisecond.
        for (int i = 0; i < 60000 && device.IsBusy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        device.EndJob(0, 1);
        device.Close();
    }
    recorder->UnregisterMonitor(&monitor);

    // The data width counts the pixels of a line with its padding, one bit each. The reference
    // hash must run over lines of the same length in bytes, or equal pictures would give different
    // hashes.
    const size_t lineBytes = static_cast<size_t>(reader->GetDataWidth()) / 8;
    int64_t lines = -1;
    uint64_t hash = 0;
    size_t bytes = 0;
    for (const auto& log : monitor.logs) {
        int number = 0;
        // sscanf answers 4 only for a line that holds all four values, so other log lines are
        // passed over. If the recorder logs nothing of the kind, lines keeps its -1 and the height
        // check fails.
        if (std::sscanf(log.c_str(), "null recorder: page %d: %" SCNd64 " lines of %zu bytes, FNV-1a 0x%" SCNx64,
                        &number, &lines, &bytes, &hash) == 4)
            break;
    }
    EXPECT_EQ(lines, expected.height);
    EXPECT_EQ(bytes, lineBytes);
    EXPECT_EQ(hash, harness::testing::recorder_hash(expected, lineBytes));
}

}  // namespace
}  // namespace vq::shell::test
