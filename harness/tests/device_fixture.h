// Test helpers for the plug-in device: a monitor that records every notice in order, and
// a fixture with a plug-in folder of scripted plug-ins, a harness over it and a
// configuration database.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harness/imager_config.h"
#include "harness/page_file_factory.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_device.h"
#include "harness/plugin_harness.h"
#include "page_files.h"
#include "platform/sync.h"
#include "scripted_plugin_fixture.h"
#include "test_pages.h"
#include "wait_idle.h"

namespace vq::harness::test {

// Records the notices of one plug-in as text, in the order they come; progress is
// counted rather than recorded.
class RecordingMonitor : public CAPluginMonitor {
public:
    long OnSelect(const char* deviceName, const char* secondName, const char* deviceType) override
    {
        return add("select " + text(deviceName) + "|" + text(secondName) + "|" + text(deviceType));
    }
    long OnStartPage(const char* jobName, const char* hostJobId, unsigned long pageNumber,
                     const char* colorName) override
    {
        return add("start " + text(jobName) + "|" + (hostJobId ? hostJobId : "(null)") + "|" +
                   std::to_string(pageNumber) + "|" + text(colorName));
    }
    long OnError(uint16_t code, const char* message) override
    {
        char head[32];
        std::snprintf(head, sizeof head, "error 0x%04X ", code);
        return add(head + text(message));
    }
    long OnProgress(const ImagingProgress* progress) override
    {
        std::lock_guard lock(mutex_);
        ++progressCount;
        lastProgress = *progress;
        return 0;
    }
    long OnMediaEvent(const MediaEvent* event) override
    {
        char line[256];
        std::snprintf(line, sizeof line, "media %d %s|%s|%s %.2f takeup=%d low=%d", event->event, event->deviceName,
                      event->cassetteName, event->slotName, double{event->mediaUsed}, event->clearTakeup,
                      event->mediaLow);
        return add(line);
    }
    long OnLogMessage(const char* message) override { return add("log " + text(message)); }
    long OnUIMessage(const char* message, int style) override
    {
        return add("ui " + std::to_string(style) + " " + text(message));
    }
    long OnEndPage(uint16_t status) override
    {
        char line[32];
        std::snprintf(line, sizeof line, "endpage 0x%04X", status);
        add(line);
        endPage.set();
        return 0;
    }
    long OnEndJob(uint16_t status) override
    {
        char line[32];
        std::snprintf(line, sizeof line, "endjob 0x%04X", status);
        add(line);
        endJob.set();
        return 0;
    }
    long OnDeselect() override { return add("deselect"); }
    long AddRef() override { return 1; }
    long Release() override { return 1; }

    std::vector<std::string> Events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The recorded notices whose text starts with `prefix`.
    std::vector<std::string> Events(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : Events())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
    int LinesDelivered() const
    {
        std::lock_guard lock(mutex_);
        return lastProgress.linesDelivered;
    }
    void Clear()
    {
        std::lock_guard lock(mutex_);
        events_.clear();
        progressCount = 0;
    }
    // Waits for the end-page notice (and resets it); false after `timeoutMs`.
    bool WaitEndPage(uint32_t timeoutMs = 30000)
    {
        const bool ok = platform::wait_for_single_object(endPage, timeoutMs) == platform::WAIT_OBJECT_0;
        endPage.reset();
        return ok;
    }
    bool WaitEndJob(uint32_t timeoutMs = 30000)
    {
        const bool ok = platform::wait_for_single_object(endJob, timeoutMs) == platform::WAIT_OBJECT_0;
        endJob.reset();
        return ok;
    }

    int progressCount = 0;
    ImagingProgress lastProgress{};
    platform::Event endPage{true, false};
    platform::Event endJob{true, false};

private:
    static std::string text(const char* s) { return s ? s : ""; }
    long add(std::string line)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(line));
        return 0;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// A roll-fed recorder with one supply slot at 2400 dpi, as a single-device plug-in.
inline constexpr const char* kRecorderScript =
    "guid 00112233445566778899aabbccddeeff\n"
    "device Recorder kind=0x8220 xres=2400 yres=2400 cfgx=2400 cfgy=2400 width=14 length=0 cassettes=1\n"
    "supports 48\nrecord\npagefields\n";

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugins = folder.path() / "plugin" / "device";
        std::filesystem::create_directories(plugins);
        test::add_scripted_plugin(plugins, "recorder.so", kRecorderScript);
        ASSERT_EQ(harness.Create(plugins.c_str()), 1);
        db = std::make_unique<CAPluginConfigDB>(&harness);
        plugin = harness.GetPlugin("Recorder");
        ASSERT_NE(plugin, nullptr);
        probe = std::make_unique<PluginProbe>(plugins / "recorder.so");
        plugin->RegisterMonitor(&monitor);
        probe->clear();
    }
    void TearDown() override
    {
        if (plugin)
            plugin->UnregisterMonitor(&monitor);
    }

    // Another scripted plug-in, loaded by a harness of its own; `devName` is the name it
    // is known by (the type of a single-device plug-in, the file's stem otherwise).
    CAPlugin* LoadExtra(const std::string& file, const std::string& script, const std::string& devName)
    {
        const auto dir = folder.path() / "extra";
        std::filesystem::create_directories(dir);
        const auto path = test::add_scripted_plugin(dir, file, script);
        if (!extra.Create(path.c_str()))
            return nullptr;
        extraProbe = std::make_unique<PluginProbe>(path);
        return extra.GetPlugin(devName);
    }

    // An imager on the recorder, its media bookkeeping on, the first cassette loaded in
    // "Slot A" with `length` inches.
    CAImagerConfig* AddImager(const char* name = "Imager", float length = 100.0f)
    {
        CAImagerConfig* config = db->AddImageDevice(name, "Recorder", "Recorder", "a", "Test");
        EXPECT_NE(config, nullptr);
        if (!config)
            return nullptr;
        config->disableMM = 0;
        config->disableCM = 0;
        EXPECT_EQ(db->LoadMediaCassette(name, "Cassette  1", "Slot A", length), 1);
        return config;
    }

    std::string Path(const std::string& name) const { return (folder.path() / name).string(); }

    // A fax page file of `page`, opened.
    std::unique_ptr<CAPageFile> FaxPage(const std::string& name, const kz::testing::TestPage& page,
                                        int compression, int pageNumber = 1, const std::string& jobName = "Job")
    {
        testing::FaxFileOptions options;
        options.compression = compression;
        options.pageNumber = pageNumber;
        options.numberOfPages = 3;
        options.jobName = jobName;
        testing::write_file(Path(name), testing::make_fax_file(page, options));
        uint32_t error = 0;
        auto reader = OpenPageFile(PAGE_FILE_FAX, Path(name).c_str(), &error);
        EXPECT_NE(reader, nullptr) << error;
        return reader;
    }

    // Job `job` started on `device` and one page of `page` imaged through it, the device idle
    // after; `reader` is the page's file, which the device may read until the job's end.
    ::testing::AssertionResult ImageOnePage(CAPluginDevice& device, int job, const kz::testing::TestPage& page,
                                            std::unique_ptr<CAPageFile>& reader)
    {
        if (device.StartJob(job, nullptr, "Job", nullptr) != 1)
            return ::testing::AssertionFailure() << "job " << job << " not started";
        reader = FaxPage("p.fax", page, 2000);
        if (!reader || device.StartOutput(reader.get(), 0, 0) != 1)
            return ::testing::AssertionFailure() << "the page not started";
        if (!monitor.WaitEndPage())
            return ::testing::AssertionFailure() << "no end of the page";
        if (!test::WaitIdle(device))
            return ::testing::AssertionFailure() << "the device busy after the page";
        return ::testing::AssertionSuccess();
    }

    static kz::testing::TestPage TextPage(int width, int height, uint32_t seed)
    {
        auto page = kz::testing::make_text_page(width, height, seed, (width + 31) / 32 * 4);
        page.clear_padding();
        return page;
    }

    TempFolder folder;
    std::filesystem::path plugins;
    CAPluginHarness harness;
    CAPluginHarness extra;
    std::unique_ptr<PluginProbe> extraProbe;
    std::unique_ptr<CAPluginConfigDB> db;
    CAPlugin* plugin = nullptr;
    std::unique_ptr<PluginProbe> probe;
    RecordingMonitor monitor;
};

}  // namespace vq::harness::test
