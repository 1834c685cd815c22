// Pages of real jobs rendered by the real engine into the shell's output device, which
// hands their bands to a recording plug-in in direct mode: the job's setup selects the
// imager, its colour type the layout of the bands the plug-in is given.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "scripted_plugin_fixture.h"
#include "shell/base/config_db_session.h"
#include "shell/interp/cpsi_config_handler.h"
#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/module_folder.h"
#include "shell/interp/psi_host.h"
#include "shell/interp/psi_output_device.h"
#include "shell/interp/testing/job_output_handler.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;
namespace ht = harness::test;

// A recorder at 300 dpi that keeps every line it is given.
constexpr const char* kRecorder =
    "guid 00112233445566778899aabbccddeeff\n"
    "device Recorder kind=0x8220 xres=300 yres=300 cfgx=300 cfgy=300 width=14 length=0 cassettes=1\n"
    "supports 48\nrecord\n";

const fs::path kSamples = VQ_SAMPLES_DIR;

// An RGB page as three planes of light, one after another.
struct RgbPlanes {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> samples;
};

// Ghostscript's render of the job on its 24-bit RGB TIFF device, split into planes.
RgbPlanes ReferencePlanes(const fs::path& job, int dpi, const fs::path& folder)
{
    const fs::path out = folder / "reference.tif", log = folder / "gs.log";
    const std::string device = "-sDEVICE=tiff24nc", resolution = "-r" + std::to_string(dpi);
    const std::string output = out.string(), input = job.string();
    const char* argv[] = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", device.c_str(), resolution.c_str(),
                          "-o", output.c_str(), input.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "gs", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    RgbPlanes page;
    TIFF* tiff = TIFFOpen(output.c_str(), "r");
    if (!tiff)
        return {};
    uint16_t samples = 0, bits = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (samples != 3 || bits != 8 || planar != PLANARCONFIG_CONTIG) {
        TIFFClose(tiff);
        return {};
    }
    const size_t area = size_t(page.width) * page.height;
    page.samples.resize(3 * area);
    std::vector<uint8_t> line(std::max<size_t>(3 * size_t(page.width), TIFFScanlineSize(tiff)));
    for (uint32_t y = 0; y < page.height; ++y) {
        if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) {
            TIFFClose(tiff);
            return {};
        }
        for (uint32_t x = 0; x < page.width; ++x)
            for (size_t plane = 0; plane < 3; ++plane)
                page.samples[plane * area + size_t(y) * page.width + x] = line[3 * size_t(x) + plane];
    }
    TIFFClose(tiff);
    return page;
}

class PluginOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = folder.path();
        program = base / "prog";
        disk = base / "disk";
        fs::create_directories(program);
        fs::create_directories(disk);
        const fs::path built(VQ_PROGRAM_DIR);
        fs::copy_file(built / "cpsi3011.so", program / "cpsi3011.so");
        fs::copy_file(built / "psengine", program / "psengine");
        fs::copy(built / "sys", program / "sys", fs::copy_options::recursive);
        setenv("VQ_DATA_ROOT", disk.c_str(), 1);
        CPSIEntryTable::Finalize(1);
        SetInterpreterModuleFolder(program);

        platform::registry_close_store();
        std::string error;
        ASSERT_EQ(platform::registry_open_store(base / "registry.db", &error), platform::ERROR_SUCCESS) << error;
        const fs::path plugins = base / "plugin" / "device";
        fs::create_directories(plugins);
        ht::add_scripted_plugin(plugins, "recorder.so", kRecorder);
        ASSERT_EQ(CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr), CONFIG_E_FAILED);
        ASSERT_NE(session, nullptr);
        CShellConfigDB* db = nullptr;
        ASSERT_EQ(session->Lock(&db, true, -1), platform::S_OK);
        harness::CAImagerConfig* imager = db->AddImageDevice("Recorder", "Recorder", "Recorder", "a", "Test");
        ASSERT_NE(imager, nullptr);
        // One setup a colour type, each at 300 dpi.
        const struct {
            const char* name;
            int colorType, colorBits;
        } setups[] = {{"Mono", 1, 1}, {"RGB planes", 5, 8}};
        for (const auto& s : setups) {
            auto setup = std::make_unique<harness::CAImagerSetup>(imager);
            setup->page.SetXResolution(300);
            setup->page.SetYResolution(300);
            setup->page.SetColorType(s.colorType);
            setup->page.SetColorBits(s.colorBits, 0, 0, 0);
            ASSERT_EQ(imager->AddImagerSetup(s.name, std::move(setup), 1), 1);
        }
        ASSERT_EQ(session->Unlock(db, true), platform::S_OK);
        probe = std::make_unique<ht::PluginProbe>(plugins / "recorder.so");
        probe->clear();

        config = std::make_unique<CPSIConfigHandler>(session);
        device.SetLogSink([this](const std::string& line) {
            std::lock_guard guard(logLock);
            log.push_back(line);
        });
        device.AttachOutput(session, nullptr, 1, nullptr);
    }

    void TearDown() override
    {
        if (host) {
            host->StopInterpreter();
            host->RemoveHandler(&output);
            host->RemoveHandler(config.get());
            CPSIHost::ReleaseInstance();
        }
        CPSIEntryTable::Finalize(1);
        SetInterpreterModuleFolder({});
        unsetenv("VQ_DATA_ROOT");
        device.EndJobOutput();
        config.reset();
        probe.reset();
        if (session)
            session->Release();
        platform::registry_close_store();
    }

    void Start()
    {
        host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
        ASSERT_NE(host, nullptr);
        host->AddHandler(&output);
        host->AddHandler(config.get());
        host->SetWorkingDirectory(disk);
        ASSERT_EQ(host->StartInterpreter({&device, 8u << 20}, nullptr, nullptr), 1);
    }

    void RunFile(const char* setup, const fs::path& job)
    {
        host->BeginJob(1);
        EXPECT_EQ(host->StartJobInit(setup, "e2e"), 1);
        EXPECT_EQ(host->SubmitFile(job.c_str()), 1);
        host->WriteJobData(nullptr, 0);
        host->EndJob();
    }

    fs::path WriteJob(const std::string& text)
    {
        return fs::path(ht::write_text(base / "job.ps", text));
    }

    // The line counts of the bands the plug-in was given, and the pages it opened.
    std::vector<uint32_t> BandLines(int* pages = nullptr)
    {
        std::vector<uint32_t> lines;
        int opened = 0;
        for (const std::string& call : probe->calls()) {
            if (call.starts_with("3 lines="))
                lines.push_back(static_cast<uint32_t>(std::stoul(call.substr(8))));
            opened += call.starts_with("2 job=");
        }
        if (pages)
            *pages = opened;
        return lines;
    }

    ht::TempFolder folder;
    fs::path base, program, disk;
    CConfigDBSession* session = nullptr;
    std::unique_ptr<CPSIConfigHandler> config;
    std::unique_ptr<ht::PluginProbe> probe;
    CPSIOutputDevice device;
    JobOutputHandler output;
    CPSILibraryHost* host = nullptr;
    std::mutex logLock;
    std::vector<std::string> log;
};

// An RGB page of planes: each band holds the red, green and blue planes of its lines one
// after another. Ghostscript's own 8-bit RGB devices round some tints one level apart from
// one another and place a few pixels of thin strokes differently: the planes match its
// 24-bit TIFF device within one level but for a handful of pixels.
TEST_F(PluginOutputTest, RgbPlanesMatchGhostscriptsRgbDeviceWithinOneLevel)
{
    Start();
    const fs::path job = kSamples / "colors.ps";
    RunFile("RGB planes", job);
    EXPECT_EQ(output.Text().find("Error"), std::string::npos) << output.Text();
    const RgbPlanes reference = ReferencePlanes(job, 300, base);
    ASSERT_EQ(reference.width, 1200u);
    ASSERT_EQ(reference.height, 900u);

    int pages = 0;
    const std::vector<uint32_t> bands = BandLines(&pages);
    EXPECT_EQ(pages, 1);
    const std::vector<uint8_t> recorded = probe->recorded();
    const size_t lineBytes = reference.width;  // 8 bits a sample: whole words already
    const size_t area = size_t(reference.width) * reference.height;
    ASSERT_EQ(recorded.size(), 3 * area);
    size_t first = 0, at = 0, apart[3] = {0, 0, 0};
    for (uint32_t lines : bands) {
        for (size_t plane = 0; plane < 3; ++plane)
            for (size_t l = 0; l < lines; ++l, at += lineBytes) {
                const uint8_t* want = reference.samples.data() + plane * area + (first + l) * reference.width;
                for (size_t x = 0; x < reference.width; ++x)
                    apart[plane] += std::abs(int(recorded[at + x]) - int(want[x])) > 1;
            }
        first += lines;
    }
    EXPECT_EQ(first, reference.height);
    for (size_t plane = 0; plane < 3; ++plane)
        EXPECT_LE(apart[plane], 20u) << "plane " << plane;
}

// A plug-in that reports a status of class 2 at the page's last band has the page
// rendered again: the engine replays it from its command list, the second rendering's
// bands equal the first, only the second goes out whole, and the page counts once.
TEST_F(PluginOutputTest, AStatusOfClassTwoHasThePageRenderedAgainAndStoredOnce)
{
    probe->script("on 3 2 set status 8194\n");  // 0x2002, at the second band
    Start();
    RunFile("Mono", kSamples / "sample.ps");
    EXPECT_NE(output.Text().find("%%[ PrinterError: Error Code - 2002 ]%%"), std::string::npos) << output.Text();

    int pages = 0;
    const std::vector<uint32_t> bands = BandLines(&pages);
    // 3000 lines of 300 bytes: bands of 2048 lines, twice.
    EXPECT_EQ(bands, (std::vector<uint32_t>{2048, 952, 2048, 952}));
    EXPECT_EQ(pages, 2);
    std::vector<std::string> opened, closed;
    for (const std::string& call : probe->calls()) {
        if (call.starts_with("2 job="))
            opened.push_back(call.substr(0, call.find(" height=")));
        if (call.starts_with("5 abort="))
            closed.push_back(call);
    }
    // The same page each time, the first given up, the second closed as written.
    EXPECT_EQ(opened, (std::vector<std::string>(2, "2 job=1. sample(Gray)")));
    EXPECT_EQ(closed, (std::vector<std::string>{"5 abort=1", "5 abort=0"}));
    EXPECT_EQ(device.GetPageCounter(), 1);

    const std::vector<uint8_t> recorded = probe->recorded();
    ASSERT_EQ(recorded.size(), 2u * 300 * 3000);
    const auto half = recorded.begin() + static_cast<std::ptrdiff_t>(recorded.size() / 2);
    EXPECT_TRUE(std::equal(recorded.begin(), half, half));
    EXPECT_NE(std::count(recorded.begin(), half, uint8_t{0}), half - recorded.begin());  // the page has ink
}

}  // namespace
}  // namespace vq::shell::test
