// The TIFF filter on real files made by libtiff's tools, feeding a real output device whose
// job runs on a scripted recorder that keeps every line: the lines it gets are compared
// with libtiff's own decode of the file, turned and mirrored here.
#include "shell/interp/cpsi_tiff_filter.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/media_cassette.h"
#include "harness/plugin_device.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "shell/base/config_db_session.h"
#include "shell/interp/psi_output_device.h"
#include "shell/interp/tests/tiff_fixture.h"

namespace vq::shell {
namespace {

namespace fs = std::filesystem;
namespace ht = harness::test;
using test::Bitmap;
using test::DamageStrip;
using test::Pattern;
using test::ReadTiff;
using test::Turned;

// A sheet recorder at 300 dpi, 14 inches wide, that keeps every line it is given.
constexpr const char* kRecorder2400 =
    "guid 00112233445566778899aabbccddeeff\n"
    "device Recorder kind=0x8220 xres=300 yres=300 cfgx=300 cfgy=300 width=14 length=20 cassettes=1\n"
    "supports 48\nrecord\n";

// The filter's log, for the test that runs.
std::mutex g_logLock;
std::vector<std::string> g_log;

int LogToTest(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard lock(g_logLock);
    g_log.emplace_back(text);
    return 0;
}

std::vector<std::string> TakeLog()
{
    std::lock_guard lock(g_logLock);
    return std::exchange(g_log, {});
}

// The image as a recorder on this machine keeps it: lines padded to 32 bits, the first
// pixel in each word's high bit, words in the machine's order.
std::vector<uint8_t> RecorderLines(const Bitmap& b)
{
    const size_t words = (static_cast<size_t>(b.width) + 31) / 32;
    std::vector<uint8_t> out(words * 4 * b.height, 0);
    for (int y = 0; y < b.height; ++y)
        for (size_t w = 0; w < words; ++w) {
            uint32_t word = 0;
            for (int i = 0; i < 32; ++i) {
                const size_t x = w * 32 + i;
                if (x < static_cast<size_t>(b.width) && b.at(static_cast<int>(x), y))
                    word |= 0x80000000u >> i;
            }
            std::memcpy(out.data() + (y * words + w) * 4, &word, 4);
        }
    return out;
}

// Pixels right of the width are no part of the image.
std::vector<uint8_t> WithoutPadding(std::vector<uint8_t> lines, int width)
{
    const size_t words = (static_cast<size_t>(width) + 31) / 32;
    const int used = width % 32;
    if (used == 0)
        return lines;
    const uint32_t mask = ~0u << (32 - used);
    for (size_t at = (words - 1) * 4; at + 4 <= lines.size(); at += words * 4) {
        uint32_t word;
        std::memcpy(&word, lines.data() + at, 4);
        word &= mask;
        std::memcpy(lines.data() + at, &word, 4);
    }
    return lines;
}

// A status thread that notes the progress it is given and what the decoder's memory switch
// reads meanwhile; it can abort the filter at a percentage.
class ProgressStatus : public CRipStatusLink {
public:
    void SetInterpreterActive() override {}
    void SetWorkingDirectory(const char*) override {}
    void InputPercent(uint32_t percent) override
    {
        percents.push_back(percent);
        uint32_t type = 0, value = 0, size = sizeof value;
        platform::RegKey key{};
        if (platform::reg_open_key(platform::HKEY_LOCAL_MACHINE, CPSITiffFilter::ImageRotationKey(),
                                   platform::KEY_READ, &key) == platform::ERROR_SUCCESS) {
            if (platform::reg_query_value(key, CPSITiffFilter::kAllowVirtualMemory, &type, &value, &size) ==
                platform::ERROR_SUCCESS)
                switchSeen = static_cast<int>(value);
            platform::reg_close_key(key);
        }
        if (abortFilter && percent >= 50)
            abortFilter->Abort();
    }
    std::vector<uint32_t> percents;
    int switchSeen = -1;
    CPSIFilter* abortFilter = nullptr;
};

// A plug-in device that stays busy while told to.
class BusyDevice : public harness::CAPluginDevice {
public:
    int IsBusy() override { return busy ? 1 : harness::CAPluginDevice::IsBusy(); }
    bool busy = false;
};

// An output device that aborts the filter at its first band.
class AbortingDevice : public CPSIOutputDevice {
public:
    int OutputBandDirect(RenderedBand* band, int32_t* repeat) override
    {
        if (filter)
            filter->Abort();
        ++bands;
        return CPSIOutputDevice::OutputBandDirect(band, repeat);
    }
    CPSIFilter* filter = nullptr;
    int bands = 0;
};

class TiffFilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TakeLog();
        platform::registry_close_store();
        std::string error;
        ASSERT_EQ(platform::registry_open_store(folder.path() / "registry.db", &error), platform::ERROR_SUCCESS)
            << error;
        // The shell's own start lets the image library decode TIFF files itself.
        SetSwitch("UseVeltraneDCMP", 1);
        plugins = folder.path() / "plugin" / "device";
        fs::create_directories(plugins);
        ht::add_scripted_plugin(plugins, "recorder.so", kRecorder2400);
        ASSERT_EQ(CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr), CONFIG_E_FAILED);
        ASSERT_NE(session, nullptr);
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, true, -1), platform::S_OK);
        harness::CAImagerConfig* imager = db->AddImageDevice("Imager", "Recorder", "Recorder", "a", "Test");
        ASSERT_NE(imager, nullptr);
        ASSERT_EQ(session->Unlock(db, true), platform::S_OK);
        probe = std::make_unique<ht::PluginProbe>(plugins / "recorder.so");
        probe->clear();
        UseDevice(std::make_unique<CPSIOutputDevice>());
    }
    void TearDown() override
    {
        SetRipStatusThread(nullptr);
        device.reset();
        probe.reset();
        if (session)
            session->Release();
        platform::registry_close_store();
    }

    void UseDevice(std::unique_ptr<CPSIOutputDevice> made)
    {
        device = std::move(made);
        device->SetInterpreterCalls([](RenderedBand*) {}, [] {});
        device->SetLogSink([](const std::string& line) { LogToTest("%s", line.c_str()); });
        device->SetPollInterval(std::chrono::milliseconds(1));
    }

    static void SetSwitch(const char* name, uint32_t value)
    {
        platform::RegKey key{};
        ASSERT_EQ(platform::reg_create_key(platform::HKEY_LOCAL_MACHINE, CPSITiffFilter::ImageRotationKey(),
                                           platform::KEY_ALL_ACCESS, &key),
                  platform::ERROR_SUCCESS);
        platform::reg_set_value(key, name, platform::REG_DWORD, &value, sizeof value);
        platform::reg_close_key(key);
    }
    // The switch's value, -1 when absent.
    static int Switch(const char* name)
    {
        platform::RegKey key{};
        if (platform::reg_open_key(platform::HKEY_LOCAL_MACHINE, CPSITiffFilter::ImageRotationKey(),
                                   platform::KEY_READ, &key) != platform::ERROR_SUCCESS)
            return -1;
        uint32_t type = 0, value = 0, size = sizeof value;
        const uint32_t code = platform::reg_query_value(key, name, &type, &value, &size);
        platform::reg_close_key(key);
        return code == platform::ERROR_SUCCESS ? static_cast<int>(value) : -1;
    }
    static void DeleteSwitch(const char* name)
    {
        platform::RegKey key{};
        if (platform::reg_open_key(platform::HKEY_LOCAL_MACHINE, CPSITiffFilter::ImageRotationKey(),
                                   platform::KEY_ALL_ACCESS, &key) != platform::ERROR_SUCCESS)
            return;
        platform::reg_delete_value(key, name);
        platform::reg_close_key(key);
    }

    // The default setup's effects, its cassette's size (inches; 0 0: the setup names none)
    // and the imager's band size (kilobytes).
    void Configure(uint32_t effects, float cassetteWidth = 0, float cassetteHeight = 0, uint32_t bandSize = 512)
    {
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, true, -1), platform::S_OK);
        harness::CAImagerConfig* imager = db->FindDevice("Imager");
        ASSERT_NE(imager, nullptr);
        harness::CAImagerSetup* setup = imager->LookupSetup("", 1);
        ASSERT_NE(setup, nullptr);
        setup->imageEffects = effects;
        setup->page.SetXResolution(300);
        setup->page.SetYResolution(300);
        setup->page.SetColorType(1);
        setup->page.SetColorBits(1, 0, 0, 0);
        imager->bandSize = bandSize;
        setup->cassette.clear();
        if (cassetteWidth > 0) {
            harness::ConfigPosition at = imager->GetStartCassettePosition();
            std::string name;
            harness::CACassette* cassette = nullptr;
            ASSERT_TRUE(at);
            imager->GetNextCassetteAssoc(at, name, cassette);
            ASSERT_NE(cassette, nullptr);
            cassette->width = cassetteWidth;
            cassette->height = cassetteHeight;
            setup->cassette = name;
        }
        ASSERT_EQ(session->Unlock(db, true), platform::S_OK);
    }

    void StartJob()
    {
        device->AttachOutput(session, nullptr, 1, nullptr);
        device->OnJobBegin(3);
        device->OnJobStarting("document: Scan");
        ASSERT_EQ(device->StartJobOutput("Imager", nullptr, false), 0u);
    }

    // A TIFF of the bitmap (dpi 0: no resolution).
    fs::path MakeTiff(const Bitmap& b, int dpi, const char* compression = "g4", const char* name = "image.tif")
    {
        const fs::path tiff = folder.path() / name;
        EXPECT_TRUE(test::MakeTiff(b, tiff, dpi, compression));
        return tiff;
    }

    // The filter's run on the file; its result.
    int Feed(const fs::path& file, CPSIOutputDevice* on = nullptr)
    {
        CPSITiffFilter filter(nullptr, &LogToTest, on ? on : device.get());
        const std::string name = file.string();
        const int result = filter.Write(name.c_str(), static_cast<uint32_t>(name.size()));
        filter.Write(nullptr, 0);
        device->OnEndOfData();
        return result;
    }

    static bool Logged(const std::vector<std::string>& log, const std::string& line)
    {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    ht::TempFolder folder;
    fs::path plugins;
    CConfigDBSession* session = nullptr;
    std::unique_ptr<ht::PluginProbe> probe;
    std::unique_ptr<CPSIOutputDevice> device;
};

// The image's lines are decoded top line first, so a turn "by 90 degrees" is a quarter
// turn counter-clockwise as the page is seen; a mirrored image is turned the other way
// before it is flipped.
TEST_F(TiffFilterTest, TheImageReachesTheDeviceTurnedAndMirroredAsTheSetupAsks)
{
    const struct {
        uint32_t effects;
        int clockwise;
        bool mirror;
    } cases[] = {{0, 0, false},     {1, 180, false},    {2, 270, false},    {4, 90, false},
                 {0x100, 0, true},  {0x101, 180, true}, {0x102, 90, true},  {0x104, 270, true},
                 {3, 0, false}};
    const Bitmap image = Pattern(70, 41);
    const fs::path file = MakeTiff(image, 300);
    ASSERT_EQ(ReadTiff(file).ink, image.ink);  // libtiff reads back what was written
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effects);
        probe->clear();
        Configure(c.effects);
        StartJob();
        ASSERT_EQ(Feed(file), 0);
        const Bitmap expected = Turned(ReadTiff(file), c.clockwise, c.mirror);
        EXPECT_EQ(WithoutPadding(probe->recorded(), expected.width), RecorderLines(expected));
        EXPECT_EQ(device->GetRecord().ImageWidth, expected.width);
        EXPECT_EQ(device->GetRecord().ImageHeight, expected.height);
        EXPECT_EQ(device->GetRecord().XResolution, 300);
        EXPECT_EQ(device->GetDeviceParams()->linesPerBand >= expected.height, true);
        EXPECT_EQ(device->GetBandCounter(), 1);  // a band taller than the image: one band
        EXPECT_EQ(std::string(device->GetJobName()), "1. Scan(Gray)");
        // A page imaged directly is logged as the output engine logs it: nothing else.
        const std::vector<std::string> log = TakeLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].rfind("1. Scan(Gray)\tImaging\t", 0), 0u) << log[0];
        EXPECT_EQ(log[1].rfind("1. Scan(Gray)\tCompleted\t", 0), 0u) << log[1];
    }
}

// Turned to fit the cassette, or the setter when the setup names none; an image without
// resolution is measured in pixels as if they were inches.
TEST_F(TiffFilterTest, RotateToFitTurnsOnlyAnImageThatFitsTurned)
{
    const struct {
        const char* what;
        uint32_t effects;
        float cassetteWidth, cassetteHeight;
        int width, height, dpi;
        int clockwise;  // as seen; -1: not turned, the log says so
    } cases[] = {
        {"too wide, fits turned by 90", 8, 0.2f, 0.5f, 120, 45, 300, 270},
        {"too wide, fits turned by 270", 16, 0.2f, 0.5f, 120, 45, 300, 90},
        {"fits unturned", 8, 0.5f, 0.5f, 120, 45, 300, -1},
        {"fits neither way", 16, 0.1f, 0.1f, 120, 45, 300, -1},
        {"no resolution, pixels against inches", 8, 50, 200, 120, 45, 0, 270},
        {"no resolution, fits unturned", 8, 200, 200, 120, 45, 0, -1},
        {"the setter's size without a cassette", 16, 0, 0, 4500, 1500, 300, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        probe->clear();
        Configure(c.effects, c.cassetteWidth, c.cassetteHeight);
        StartJob();
        const Bitmap image = Pattern(c.width, c.height);
        const fs::path file = MakeTiff(image, c.dpi);
        ASSERT_EQ(Feed(file), 0);
        const Bitmap expected = Turned(ReadTiff(file), c.clockwise < 0 ? 0 : c.clockwise, false);
        EXPECT_EQ(WithoutPadding(probe->recorded(), expected.width), RecorderLines(expected));
        const std::vector<std::string> log = TakeLog();
        EXPECT_EQ(Logged(log, CPSITiffFilter::kNotFitted), c.clockwise < 0);
        // Without its own resolution the image goes out pixel for pixel at the setup's.
        EXPECT_EQ(device->GetRecord().XResolution, c.dpi ? c.dpi : 300);
        EXPECT_EQ(device->GetRecord().ImageWidth, expected.width);
    }
}

TEST_F(TiffFilterTest, ATallImageGoesOutInBandsOfTheDevicesHeight)
{
    Configure(0, 0, 0, 1);  // one kilobyte: 256 lines of 4 bytes
    StartJob();
    const Bitmap image = Pattern(30, 600);
    ASSERT_EQ(Feed(MakeTiff(image, 300, "packbits")), 0);
    EXPECT_EQ(device->GetDeviceParams()->linesPerBand, 256);
    EXPECT_EQ(device->GetBandCounter(), 3);
    EXPECT_EQ(WithoutPadding(probe->recorded(), 30), RecorderLines(image));
}

// A device that asks for the page again gets the whole image again from its first line.
TEST_F(TiffFilterTest, APageTheDeviceAsksForAgainIsSentAgainFromItsStart)
{
    Configure(0, 0, 0, 1);  // bands of 128 lines of 8 bytes
    StartJob();
    probe->script("on 2 1 set status 0x2002\non 2 2+ set status 0\n");  // at the opening of each page
    const Bitmap image = Pattern(40, 300);
    ASSERT_EQ(Feed(MakeTiff(image, 300)), 0);
    // The recorder ends the first try early; the second brings the whole image.
    const std::vector<uint8_t> whole = RecorderLines(image);
    const std::vector<uint8_t> recorded = WithoutPadding(probe->recorded(), 40);
    ASSERT_GT(recorded.size(), whole.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), recorded.end() - static_cast<ptrdiff_t>(whole.size())));
    EXPECT_EQ(device->GetBandCounter(), 6);  // three bands, twice
    EXPECT_EQ(device->GetPageCounter(), 1);  // the same page, sent twice
    EXPECT_EQ(std::string(device->GetJobName()), "1. Scan(Gray)");
}

// The decoder may use virtual memory while it decodes unturned; the value is put back.
TEST_F(TiffFilterTest, AllowVirtualMemoryIsOnWhileDecodingAndRestoredAfter)
{
    const struct {
        int before;  // -1: absent
        int after;
    } cases[] = {{-1, 1}, {0, 0}, {1, 1}, {7, 7}};
    const fs::path file = MakeTiff(Pattern(64, 400), 300);
    ProgressStatus status;
    SetRipStatusThread(&status);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        if (c.before < 0)
            DeleteSwitch(CPSITiffFilter::kAllowVirtualMemory);
        else
            SetSwitch(CPSITiffFilter::kAllowVirtualMemory, static_cast<uint32_t>(c.before));
        status.percents.clear();
        status.switchSeen = -1;
        Configure(0);
        StartJob();
        ASSERT_EQ(Feed(file), 0);
        EXPECT_EQ(Switch(CPSITiffFilter::kAllowVirtualMemory), c.after);
        EXPECT_EQ(status.switchSeen, c.before == 0 || c.before < 0 ? 1 : c.before);
        EXPECT_FALSE(status.percents.empty());  // the decoder's progress reached the status thread
    }
}

TEST_F(TiffFilterTest, AFileThatCannotBeDecodedFailsWithItsTextAndNoPage)
{
    const fs::path damaged = MakeTiff(Pattern(200, 300), 300, "g4", "damaged.tif");
    ASSERT_TRUE(DamageStrip(damaged));
    const fs::path notTiff = folder.path() / "text.tif";
    std::ofstream(notTiff) << "II*\0 not really";
    for (const fs::path& file : {damaged, notTiff, folder.path() / "missing.tif"}) {
        SCOPED_TRACE(file.string());
        probe->clear();
        Configure(0);
        StartJob();
        EXPECT_EQ(Feed(file), 1);
        const std::vector<std::string> log = TakeLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].rfind(CPSITiffFilter::kErrorPrefix, 0), 0u) << log[0];
        EXPECT_EQ(log[0].back(), '\n');
        EXPECT_TRUE(probe->recorded().empty());
        EXPECT_EQ(device->GetPageCounter(), 0);
    }
}

TEST_F(TiffFilterTest, AnAbortWhileDecodingStopsTheDecoderAndNothingIsOutput)
{
    ProgressStatus status;
    SetRipStatusThread(&status);
    const fs::path file = MakeTiff(Pattern(64, 800), 300);
    Configure(2);  // turned: the rotation engine's road
    StartJob();
    CPSITiffFilter filter(nullptr, &LogToTest, device.get());
    status.abortFilter = &filter;
    const std::string name = file.string();
    EXPECT_EQ(filter.Write(name.c_str(), static_cast<uint32_t>(name.size())), 1);
    EXPECT_TRUE(filter.IsAborted());
    const std::vector<std::string> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(CPSITiffFilter::kErrorPrefix, 0), 0u);
    EXPECT_TRUE(probe->recorded().empty());
    EXPECT_EQ(device->GetBandCounter(), 0);
    filter.Write(nullptr, 0);  // the end of the job clears the abort
    EXPECT_FALSE(filter.IsAborted());
    device->OnEndOfData();
}

// An abort while the bands go out: the page is still finished, then the abort is logged.
// A page that never started (the job failed already) ends the wait after the device's
// looks without progress, with a log line, instead of waiting for ever.
TEST_F(TiffFilterTest, AnAbortWhileFeedingFinishesThePageAndNeverWaitsForEver)
{
    const struct {
        bool jobFailed;
        bool recorded;
        bool timedOut;
    } cases[] = {{false, true, false}, {true, false, true}};
    const Bitmap image = Pattern(40, 300);
    const fs::path file = MakeTiff(image, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jobFailed);
        probe->clear();
        auto made = std::make_unique<AbortingDevice>();
        AbortingDevice* aborting = made.get();
        UseDevice(std::move(made));
        Configure(0, 0, 0, 1);
        StartJob();
        if (c.jobFailed)
            device->OnAbort();
        CPSITiffFilter filter(nullptr, &LogToTest, device.get());
        aborting->filter = &filter;
        const std::string name = file.string();
        EXPECT_EQ(filter.Write(name.c_str(), static_cast<uint32_t>(name.size())), 1);
        EXPECT_EQ(aborting->bands, 3);  // every band is handed over
        const std::vector<std::string> log = TakeLog();
        EXPECT_TRUE(Logged(log, "CPSITiffFilter: Job aborted!\n"));
        EXPECT_EQ(Logged(log, "CPSITiffFilter: the output device did not end the page\n"), c.timedOut);
        device->OnEndOfData();
        EXPECT_EQ(!probe->recorded().empty(), c.recorded);
        if (c.recorded) {
            EXPECT_EQ(WithoutPadding(probe->recorded(), 40), RecorderLines(image));
        }
    }
}

// The end of an aborted job stops the device's page only while its plug-in device is
// still busy; the filter is ready for the next job either way.
TEST_F(TiffFilterTest, TheEndOfAnAbortedJobAbortsTheDeviceOnlyWhileItIsBusy)
{
    const struct {
        bool aborted, busy, deviceAborted;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.aborted) + " " + std::to_string(c.busy));
        Configure(0);
        BusyDevice plugin;
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, false, 0), platform::S_OK);
        ASSERT_TRUE(plugin.Create(db, "Imager", nullptr));
        session->Unlock(db, false);
        device->AttachOutput(session, &plugin, 1, nullptr);
        device->OnJobStarting("Scan");
        ASSERT_EQ(device->StartJobOutput("Imager", nullptr, false), 0u);
        CPSITiffFilter filter(nullptr, &LogToTest, device.get());
        if (c.aborted)
            filter.Abort();
        plugin.busy = c.busy;
        EXPECT_EQ(filter.Write(nullptr, 0), 0);
        EXPECT_EQ(device->IsJobFailed(), c.deviceAborted);
        EXPECT_FALSE(filter.IsAborted());
        plugin.busy = false;
        device->OnEndOfData();
        device->AttachOutput(session, nullptr, 1, nullptr);
    }
}

}  // namespace
}  // namespace vq::shell
