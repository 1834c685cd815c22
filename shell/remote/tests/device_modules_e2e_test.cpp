// Every device module end to end through the real programs: the main road's set-up on one
// of the module's device types at the lowest resolution it lists from 300 dpi on, a small
// job that sets its own size sent by eripsend, its film equal to Ghostscript's render at
// that resolution. One row per module (one CTest entry each).
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <set>
#include <algorithm>
#include <string>
#include <tiffio.h>
#include <vector>

#include "platform/registry.h"
#include "shell/base/config_db_session.h"
#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

struct ModuleRow {
    const char* module;
    const char* type;
    const char* model;
    int dpi;
    std::vector<std::string> settings;
    const char* device = "BirchmontSB0";
    bool monitor = false;  // the platesetter monitor's double (simwatch) runs beside the shell
    const char* name = nullptr;  // the row's name where the module has more than one row
    bool filmResolution = true;  // the set-up gives the recorder the page's resolution
};

std::ostream& operator<<(std::ostream& out, const ModuleRow& row)
{
    return out << row.module;
}

const ModuleRow kRows[] = {
    {"halyard", "Primesetter 74", "halyard/Primesetter 74", 1200, {}},
    {"gunwale", "Screen FT-R 5055 (PIF)", "gunwale/Screen FT-R 5055 (PIF)", 1000,
     {"/ScreenPunchMode=Enable with RIP Margins", "/ScreenPunchMargin=62.7", "/DischargeMode=Immediate"}},
    {"cutwater", "cutwater 200", "cutwater/cutwater 200", 1016, {"/OpegdelayBetweenJobs=1"}},
    {"bollard", "6294", "bollard/6294", 300, {"/VovaSelPset=1", "/VovaPsetNum=3"}},
    {"tiderow", "DT-R 3100", "tiderow/DT-R 3100", 1200, {"/VovaCassetteSelection=Cassette #2"}},
    {"ballast", "Marlin 46", "ballast/Marlin 46", 1016, {"/OpegbOverScan=1", "/OpegimageSpacing=254"}},
    {"kestrel", "kestrel 74", "kestrel/kestrel 74", 2032, {"/szReferencePoint=Drum mid point", "/Opegfocus=300"}},
    {"marram", "Avantra 20", "marram/Avantra 20", 1200, {"/VovaSpindleSelectMode=Spindle B"}},
    {"quillon", "quillon 300", "quillon/quillon 300", 423, {}},
    // Type 0 sends no Start Page (its interface begins a page with the raster) and no
    // resolution, so its film carries none.
    {"quillon", "quillon LI2 Only", "quillon/quillon LI2 Only", 423, {}, "BirchmontSB0", false, "quillon_LI2", false},
    {"lanyard", "lanyard 3230", "lanyard", 1200, {}, "DorvaneScsiPrinter0", true},
    {"wherry", "Screen FT-R3035", "wherry", 1000, {}, "DorvaneScsiPrinter0"},
    {"mizzen", "mizzen Plus", "mizzen", 900, {}, "DorvaneScsiPrinter0"},
    {"yardarm", "F9000", "yardarm", 1219, {"/OpegszMediaSelection=1.Film 36"}, "DorvaneScsiPrinter0"},
    {"dinghy", "dinghy 8000", "dinghy", 1219, {}, "DorvaneScsiPrinter0"},
};

// simwatch for the simulated platesetter, up before the shell loads its plug-ins.
class MonitorDouble {
public:
    void Start(const fs::path& root, const std::string& device)
    {
        out_ = root / "simwatch.out";
        pid_ = Spawn({VQ_SIMWATCH, "--device", device}, out_);
        ASSERT_GT(pid_, 0);
        ASSERT_TRUE(WaitFor([&] { return ReadAll(out_).find("serving") != std::string::npos; },
                            std::chrono::seconds(60)))
            << ReadAll(out_);
    }
    ~MonitorDouble()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            Finish(pid_, std::chrono::seconds(30));
        }
    }

private:
    pid_t pid_ = -1;
    fs::path out_;
};

class DeviceModuleRoad : public RealShellTest, public ::testing::WithParamInterface<ModuleRow> {
protected:
    ShellImager Imager() const override
    {
        const ModuleRow& row = GetParam();
        return {row.module, row.type, row.model, row.dpi, row.settings, row.device};
    }
    void SetUp() override
    {
        RealShellTest::SetUp();
        if (GetParam().monitor)
            monitor.Start(root, GetParam().device);
    }
    MonitorDouble monitor;
};

// About 3 x 4 inches: a whole number of 32-pixel words across at the resolution, as the
// recorder takes its lines, and text, rules and a box in black.
std::string SmallJob(int dpi, int width, int height)
{
    const double w = width * 72.0 / dpi, h = height * 72.0 / dpi;
    char size[96];
    std::snprintf(size, sizeof size, "<< /PageSize [%.6f %.6f] >> setpagedevice\n", w, h);
    return std::string("%!PS-Adobe-3.0\n") + size +
           "/Helvetica-Bold findfont 24 scalefont setfont\n"
           "18 220 moveto (Device module) show\n"
           "18 190 moveto (road 0123456789) show\n"
           "4 setlinewidth 18 170 moveto 190 170 lineto stroke\n"
           "30 40 120 100 rectfill\n"
           "1 setgray 50 60 80 60 rectfill 0 setgray\n"
           "showpage\n";
}

TEST_P(DeviceModuleRoad, AJobReachesFilmEqualToGhostscriptsRender)
{
    const int dpi = GetParam().dpi;
    const int width = 32 * static_cast<int>(std::lround(3.0 * dpi / 32));
    const int height = 4 * dpi;
    WriteAll(root / "jobs" / "small.ps", SmallJob(dpi, width, height));
    ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(dpi), "-o", (root / "small-gs.tif").string(),
                           (root / "jobs" / "small.ps").string()}),
              0)
        << ReadAll(root / "gs.out");
    StartShell();
    ASSERT_EQ(Send({"small.ps"}), 0) << ReadAll(sent);

    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "small-gs.tif"), Equal(static_cast<uint64_t>(width) * height)) << Log();
    fs::path sidecar = films[0];
    sidecar.replace_extension(".txt");
    // The whole film is the image window: no margins (or, for a module that sets none, no window).
    const std::string lines = ReadAll(sidecar);
    EXPECT_TRUE(lines.find("window=0,0,0,0") != std::string::npos || lines.find("window=-") != std::string::npos)
        << lines;
    EXPECT_EQ(FilmResolution(films[0]), GetParam().filmResolution ? dpi : 0);
}

INSTANTIATE_TEST_SUITE_P(Modules, DeviceModuleRoad, ::testing::ValuesIn(kRows), [](const auto& info) {
    return std::string(info.param.name ? info.param.name : info.param.module);
});

// A step of vqreg on the test's registry store; its exit status.
int Reg(const fs::path& root, const std::vector<std::string>& args)
{
    std::vector<std::string> step{(kProgramDir / "vqreg").string()};
    step.insert(step.end(), args.begin(), args.end());
    return Finish(Spawn(step, root / "step.out"), 60s);
}

// A recorder fault through the real shell: a SCSI recorder out of media in the middle of a
// page, which fails, or before it, the page waiting until the shell is told to end; a card's
// recorder refusing the page's size, which a module passes over to End Page, answered as
// failed; a platesetter that restarts under its plate, whose ready report after the restart
// is no plate made. Either way the page's job status line names the fault in the recorder's
// words, and there is no film.
struct RecorderFaultRow {
    const char* name;
    const char* module;
    const char* type;
    const char* model;
    const char* device;
    int dpi;
    const char* faults;
    const char* words;  // the fault in the page's job status line
    bool waits;  // the page waits for the recorder: the shell is ended while it does
    const char* watchState = nullptr;  // the platesetter monitor's double runs beside the shell so
};

const RecorderFaultRow kRecorderFaultRows[] = {
    {"MediaOutMidPage", "dinghy", "dinghy 8000", "dinghy", "DorvaneScsiPrinter0", 1219, "media-out block=2 page=1",
     "Medium not present", false},
    {"WaitingWhenTheShellEnds", "wherry", "Screen FT-R3035", "wherry", "DorvaneScsiPrinter0", 1000, "media-out page=1",
     "Medium not present", true},
    {"RefusedPageSize", "ballast", "Marlin 46", "ballast/Marlin 46", "BirchmontSB0", 1016, "refuse command=0x81 page=1",
     "Command Error", false},
    {"PlatesetterRestartWhileImaging", "lanyard", "lanyard 3230", "lanyard", "DorvaneScsiPrinter0", 1200, "",
     "Restarted under plate", false, "restart-after=P\n"},
};

class RecorderFault : public RealShellTest, public ::testing::WithParamInterface<RecorderFaultRow> {
protected:
    ShellImager Imager() const override
    {
        const RecorderFaultRow& row = GetParam();
        return {row.module, row.type, row.model, row.dpi, {}, row.device};
    }
    void SetUp() override
    {
        RealShellTest::SetUp();
        const RecorderFaultRow& row = GetParam();
        if (!row.watchState)
            return;
        const fs::path state = root / "run" / "simwatch" / (std::string(row.device) + ".state");
        fs::create_directories(state.parent_path());
        WriteAll(state, row.watchState);
        monitor.Start(root, row.device);
    }
    MonitorDouble monitor;
};

TEST_P(RecorderFault, TheFaultIsNamedInThePagesLogLine)
{
    const RecorderFaultRow& row = GetParam();
    const int width = 32 * static_cast<int>(std::lround(3.0 * row.dpi / 32));
    WriteAll(root / "jobs" / "small.ps", SmallJob(row.dpi, width, 4 * row.dpi));
    if (*row.faults) {
        ASSERT_EQ(Reg(root, {"add", std::string("HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\") + row.device, "-v",
                             "Faults", "-d", row.faults}),
                  0)
            << ReadAll(root / "step.out");
    }
    StartShell();
    ASSERT_EQ(Send({"small.ps"}), 0) << ReadAll(sent);
    if (row.waits) {
        ASSERT_TRUE(WaitFor([&] { return Log().find(row.words) != std::string::npos; }, 180s)) << Log();
        ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    } else {
        ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), "\tAborted\t") >= 1; }, 180s)) << Log();
    }
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "\tAborted\t\t"), 0u) << log;
    EXPECT_EQ(Occurrences(log, std::string("\tAborted\t") + row.words + "\t"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "\tCompleted\t"), 0u) << log;
    EXPECT_TRUE(Films().empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, RecorderFault, ::testing::ValuesIn(kRecorderFaultRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A SCSI recorder that goes not ready after a job's one page: the job's end waits for it to
// warm up, and the shell told to end then does so without running out that wait or the close's
// own; the page is on film once. The plug-in's lines of that wait, the later lines of a message
// that begins with the inquiry's, and the close's abort of it are in the log, whole.
class JobEndWaiting : public RealShellTest {
protected:
    static constexpr int kDpi = 1000;
    ShellImager Imager() const override
    {
        return {"wherry", "Screen FT-R3035", "wherry", kDpi, {}, "DorvaneScsiPrinter0"};
    }
};

TEST_F(JobEndWaiting, TheShellEndsAtOnceWhileTheJobsEndWaitsForTheRecorder)
{
    const int width = 32 * static_cast<int>(std::lround(3.0 * kDpi / 32));
    WriteAll(root / "jobs" / "small.ps", SmallJob(kDpi, width, 4 * kDpi));
    // Every INQUIRY after the page is on film answers "becoming ready": the job's end's open.
    ASSERT_EQ(Reg(root, {"add", "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\DorvaneScsiPrinter0", "-v", "Faults", "-d",
                         "sense=2/4/1 command=0x12 page=2"}),
              0)
        << ReadAll(root / "step.out");
    StartShell();
    ASSERT_EQ(Send({"small.ps"}), 0) << ReadAll(sent);
    // The job's end's open finds the recorder warming up; its wait begins.
    ASSERT_TRUE(WaitForLog("The recorder is not ready for its Standard Inquiry", 180s)) << Log();
    EXPECT_TRUE(WaitForLog("The job's end waits for the recorder: Initializing\n", 60s)) << Log();
    // Both waits are 30 s or more: a shell that ends well within that ran out neither.
    EXPECT_EQ(CloseShell(15s), 0) << ReadAll(root / "shell.err") << Log();
    const std::string log = Log();
    EXPECT_EQ(Films().size(), 1u) << log;
    EXPECT_EQ(Occurrences(log, "\tCompleted\t"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "\tAborted\t"), 0u) << log;
    EXPECT_EQ(Occurrences(log, ": the job's end waits for its recorder at the close; aborted\n"), 1u) << log;
}

// A card recorder that stays busy, at the page's set-up or at the job's end after the page
// is on film: the shell told to end does so within seconds, where the page's abort would
// give the recorder a minute and the close would give the job's end 30 s. The wait is said
// in the log before; the page is aborted in the recorder's words, or on film once.
struct BusyAtCloseRow {
    const char* name;
    const char* faults;
    const char* waiter;  // who waits, as the plug-in's log line says it
    size_t films;
};

const BusyAtCloseRow kBusyAtCloseRows[] = {
    {"AtTheSetUp", "busy count=100000000 page=1", "The page", 0},
    {"AtTheJobsEnd", "busy count=100000000 command=0xF2", "The job's end", 1},
};

class BusyAtClose : public RealShellTest, public ::testing::WithParamInterface<BusyAtCloseRow> {
protected:
    static constexpr int kDpi = 1200;
    ShellImager Imager() const override { return {"halyard", "Primesetter 74", "halyard/Primesetter 74", kDpi, {}}; }
};

TEST_P(BusyAtClose, TheShellEndsWithinSeconds)
{
    const BusyAtCloseRow& row = GetParam();
    const int width = 32 * static_cast<int>(std::lround(3.0 * kDpi / 32));
    WriteAll(root / "jobs" / "small.ps", SmallJob(kDpi, width, 4 * kDpi));
    ASSERT_EQ(Reg(root, {"add", "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\BirchmontSB0", "-v", "Faults", "-d",
                         row.faults}),
              0)
        << ReadAll(root / "step.out");
    StartShell();
    ASSERT_EQ(Send({"small.ps"}), 0) << ReadAll(sent);
    const std::string words = "Recorder busy: Primesetter 74 takes no command";
    ASSERT_TRUE(WaitForLog(std::string(row.waiter) + " waits for the recorder: " + words, 180s)) << Log();
    EXPECT_EQ(CloseShell(25s), 0) << ReadAll(root / "shell.err") << Log();
    const std::string log = Log();
    EXPECT_EQ(Films().size(), row.films) << log;
    EXPECT_EQ(Occurrences(log, "\tCompleted\t"), row.films) << log;
    EXPECT_EQ(Occurrences(log, "\tAborted\t" + words + "\t"), row.films == 0 ? 1u : 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(Halyard, BusyAtClose, ::testing::ValuesIn(kBusyAtCloseRows),
                         [](const auto& info) { return std::string(info.param.name); });

// tiderow in preload mode: a two-page job waits in the Active queue, output off, until the
// Queue.Lst the shell writes lists both pages; with output on, the first page's set-up finds
// the second, for the same device and magazine, in that list and preloads. Both films equal
// Ghostscript's render.
class TiderowPreloadRoad : public RealShellTest {
protected:
    static constexpr int kPreloadDpi = 1200;
    ShellImager Imager() const override
    {
        return {"tiderow", "PT-R 4000", "tiderow/PT-R 4000", kPreloadDpi,
                {"/VovaSetExposureMode=1", "/VovaExposureMode=Preload: auto-discharge with preload",
                 "/VovaVirtualSelection=Virtual Magazine #2"}};
    }
    int Reg(const std::vector<std::string>& args) { return ::Reg(root, args); }
};

TEST_F(TiderowPreloadRoad, TheFirstPageFindsTheNextInTheShellsQueueListAndPreloads)
{
    const int dpi = kPreloadDpi;
    const int width = 32 * static_cast<int>(std::lround(3.0 * dpi / 32));
    const int height = 4 * dpi;
    std::string job = SmallJob(dpi, width, height);
    job += "/Helvetica-Bold findfont 24 scalefont setfont\n18 220 moveto (Second page) show\n"
           "60 60 90 120 rectfill\nshowpage\n";
    WriteAll(root / "jobs" / "two.ps", job);
    ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(dpi), "-o", (root / "two-gs-%d.tif").string(),
                           (root / "jobs" / "two.ps").string()}),
              0)
        << ReadAll(root / "gs.out");
    // The operator's configuration accepted once: the shell's session stores it, and the
    // device backup the plug-in reads beside the plug-ins.
    {
        vq::shell::CConfigDBSession* session = nullptr;
        ASSERT_EQ(vq::shell::CConfigDBSession::Open(&session, "Plugin", (program / "plugin" / "device").c_str(), nullptr),
                  vq::platform::S_OK);
        vq::shell::CShellConfigDB* database = nullptr;
        ASSERT_EQ(session->Lock(&database, true, 0), vq::platform::S_OK);
        EXPECT_EQ(session->Unlock(database, true), vq::platform::S_OK) << session->GetErrorText();
        session->Release();
        vq::platform::registry_close_store();
    }
    ASSERT_TRUE(fs::exists(program / "plugin" / "device" / "DeviceBackup"));
    // The preload lines are the plug-in's warnings.
    WriteAll(program / "dorvane33.ini", "[General]\nDebug Level=2\n[tiderow]\nStartPageSettle=0\n");
    const std::string shellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
    const uint16_t port = free_port();
    ASSERT_EQ(Reg({"add", shellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"}), 0) << ReadAll(root / "step.out");
    ASSERT_EQ(Reg({"add", shellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d", std::to_string(port)}),
              0)
        << ReadAll(root / "step.out");

    StartShell();
    ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port); }, 60s))
        << "port " << port << " was taken by another program\n" << Log() << ReadAll(root / "shell.err");
    NetService net;
    ASSERT_TRUE(net.Connect(port)) << Log();
    ASSERT_TRUE(net.Call("setdisableoutput", {1}));
    ASSERT_EQ(Send({"two.ps"}), 0) << ReadAll(sent);
    const fs::path list = root / "PageBuff" / "Active" / "Queue.Lst";
    ASSERT_TRUE(WaitFor([&] { return Occurrences(ReadText(list), "\n") == 2; }, 180s)) << ReadText(list) << Log();
    EXPECT_TRUE(Films().empty());
    ASSERT_TRUE(net.Call("setdisableoutput", {0}));

    const std::vector<fs::path> films = WaitForFilms(2);
    ASSERT_EQ(films.size(), 2u) << Log();
    const std::string equal = Equal(static_cast<uint64_t>(width) * height);
    EXPECT_EQ(Compare(films[0], root / "two-gs-1.tif"), equal) << Log();
    EXPECT_EQ(Compare(films[1], root / "two-gs-2.tif"), equal) << Log();
    const std::string log = Log();
    EXPECT_EQ(Occurrences(log, "Device used in next tiff is Imager 1"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Next magazine selection is the same"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "Found Queue"), 1u) << log;
    // The last page has none after it.
    EXPECT_EQ(Occurrences(log, "Cant Preload, setting for JUST auto-discharge"), 1u) << log;
    net.client.reset();
}

// lanyard loading its plates from bay 1: while the first page of a two-page job images, the
// shell's Active queue shows the second for the same device, so its plate is picked then.
class LanyardPrePick : public RealShellTest {
protected:
    ShellImager Imager() const override
    {
        return {"lanyard", "lanyard 3230", "lanyard", 1200, {"/GripperMargin=0", "/Bay=Using Bay 1"},
                "DorvaneScsiPrinter0"};
    }
    void SetUp() override
    {
        RealShellTest::SetUp();
        monitor.Start(root, "DorvaneScsiPrinter0");
    }
    MonitorDouble monitor;
};

TEST_F(LanyardPrePick, TheSecondPlateOfATwoPageJobIsPickedFromTheShellsQueue)
{
    const int dpi = 1200;
    const int width = 32 * static_cast<int>(std::lround(3.0 * dpi / 32));
    std::string job = SmallJob(dpi, width, 4 * dpi);
    job += "18 220 moveto (second plate) show showpage\n";
    WriteAll(root / "jobs" / "two.ps", job);
    StartShell();
    ASSERT_EQ(Send({"two.ps"}), 0) << ReadAll(sent);
    ASSERT_EQ(WaitForFilms(2).size(), 2u) << Log();
    const std::string requests = ReadAll(root / "run" / "simwatch" / "DorvaneScsiPrinter0.log");
    EXPECT_EQ(Occurrences(requests, "PASSCB B1"), 1u) << requests;
    EXPECT_EQ(Occurrences(requests, "PASSI1 B1\r"), 1u) << requests;
    EXPECT_EQ(Occurrences(requests, "PASSI2 B1\r"), 1u) << requests;
    EXPECT_LT(requests.find("PASSI2 B1\r"), requests.find("PASSP2 M"));
}

// lanyard's platesetter starts again between jobs with its media set up anew, while the
// shell runs: each job's plate is loaded with the slot and exposed with the value its medium
// has now; a medium gone from the catalogue goes out as medium 0, warned of in the shell's log.
class LanyardCatalogue : public RealShellTest {
protected:
    ShellImager Imager() const override
    {
        return {"lanyard", "lanyard 3230", "lanyard", 1200, {"/GripperMargin=0", "/MediaName=Violet Plate"},
                "DorvaneScsiPrinter0"};
    }
    void SetUp() override
    {
        RealShellTest::SetUp();
        SetUpMedia("Thermal Plate:7,Violet Plate:9");
        monitor.Start(root, "DorvaneScsiPrinter0");
    }
    // The platesetter's catalogue as simwatch answers it from its next request on.
    void SetUpMedia(const std::string& media)
    {
        const fs::path state = root / "run" / "simwatch" / "DorvaneScsiPrinter0.state";
        fs::create_directories(state.parent_path());
        WriteAll(fs::path(state).concat(".new"), "media=" + media + "\n");
        fs::rename(fs::path(state).concat(".new"), state);
    }
    MonitorDouble monitor;
};

TEST_F(LanyardCatalogue, EachJobsPlateGoesOutOnTheMediumThePlatesetterHoldsNow)
{
    const int dpi = 1200;
    WriteAll(root / "jobs" / "plate.ps", SmallJob(dpi, 32 * static_cast<int>(std::lround(3.0 * dpi / 32)), 4 * dpi));
    const std::string warning = "Warning: the medium \"Violet Plate\" is not in the platesetter monitor's catalogue; "
                                "the plate goes out as medium 0";
    const struct {
        const char* media;     // set up before the job; null: as the shell started
        const char* load;      // the job's plate load ends so
        const char* exposure;  // and its exposure
        size_t warnings;       // in the shell's log by then
    } jobs[] = {
        {nullptr, " P2\r", " 3:9\r", 0},
        {"Thermal Plate:7,Blue Plate:5,Violet Plate:11", " P3\r", " 3:11\r", 0},
        {"Thermal Plate:7,Blue Plate:5", " P0\r", " 3:0\r", 1},
    };
    StartShell();
    for (size_t job = 1; job <= std::size(jobs); ++job) {
        SCOPED_TRACE(job);
        const auto& j = jobs[job - 1];
        if (j.media)
            SetUpMedia(j.media);
        ASSERT_EQ(Send({"plate.ps"}), 0) << ReadAll(sent);
        ASSERT_EQ(WaitForFilms(job).size(), job) << Log();
        ASSERT_TRUE(WaitFor([&] { return Occurrences(Log(), "\tCompleted\t") == job; }, 60s)) << Log();
        EXPECT_EQ(Occurrences(Log(), warning), j.warnings) << Log();
        // simwatch logs a request a line.
        const std::string requests = "\n" + ReadAll(root / "run" / "simwatch" / "DorvaneScsiPrinter0.log");
        const auto request = [&](const std::string& begin) {
            const size_t at = requests.find("\n" + begin);
            return at == std::string::npos ? std::string()
                                           : requests.substr(at + 1, requests.find('\n', at + 1) - at - 1);
        };
        const std::string load = request("PASSI" + std::to_string(job) + " X");
        EXPECT_TRUE(load.ends_with(j.load)) << ::testing::PrintToString(load) << requests;
        const std::string exposure = request("PASSP" + std::to_string(job) + " M");
        EXPECT_TRUE(exposure.ends_with(j.exposure)) << ::testing::PrintToString(exposure) << requests;
    }
    EXPECT_EQ(Occurrences(Log(), "\tAborted\t"), 0u) << Log();
}

// The modules whose "device" is a folder: the page is a raster file there (a 2048-byte
// header, then its lines) and the job's ink keys a file beside it.
const ModuleRow kFileRows[] = {
    {"oriel", "Dimension 200", "", 1270, {"/OpegbMakeInkKeys=1"}},
};

// Ghostscript's render's lines, most significant bit first, 1 = black.
std::vector<uint8_t> RenderRows(const fs::path& tif, uint32_t* width, uint32_t* height)
{
    std::vector<uint8_t> rows;
    TIFF* tiff = TIFFOpen(tif.c_str(), "r");
    if (!tiff)
        return rows;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, height);
    const auto line = static_cast<size_t>(TIFFScanlineSize(tiff));
    rows.resize(line * *height);
    for (uint32_t y = 0; y < *height; ++y)
        if (TIFFReadScanline(tiff, rows.data() + y * line, y) != 1)
            rows.clear();
    TIFFClose(tiff);
    return rows;
}

class FileModuleRoad : public DeviceModuleRoad {};

TEST_P(FileModuleRoad, AJobReachesAFileEqualToGhostscriptsRender)
{
    const int dpi = GetParam().dpi;
    const int width = 32 * static_cast<int>(std::lround(3.0 * dpi / 32));
    const int height = 4 * dpi;
    WriteAll(root / "jobs" / "small.ps", SmallJob(dpi, width, height));
    ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(dpi), "-o", (root / "small-gs.tif").string(),
                           (root / "jobs" / "small.ps").string()}),
              0)
        << ReadAll(root / "gs.out");
    StartShell();
    ASSERT_EQ(Send({"small.ps"}), 0) << ReadAll(sent);

    // The default destination, "D:\Images", lies below the data root.
    const fs::path images = root / "Images";
    fs::path raster;
    const auto found = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(images, ec))
            if (entry.path().extension() != ".ink" && entry.path().extension() != ".BMP")
                raster = entry.path();
        return !raster.empty() && BufferQuiet();
    };
    ASSERT_TRUE(WaitFor(found, std::chrono::seconds(240))) << Log();
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> render = RenderRows(root / "small-gs.tif", &w, &h);
    ASSERT_EQ(w, static_cast<uint32_t>(width));
    ASSERT_EQ(h, static_cast<uint32_t>(height));
    ASSERT_TRUE(WaitFor([&] { return fs::file_size(raster) == 2048 + render.size(); }, std::chrono::seconds(60)))
        << raster << " " << fs::file_size(raster);
    const std::string file = ReadAll(raster);
    EXPECT_EQ(std::string(file.c_str()), "ORIEL, INC.                    ");
    const size_t line = w / 8;
    for (uint32_t y = 0; y < h; ++y)
        ASSERT_EQ(file.compare(2048 + y * line, line, reinterpret_cast<const char*>(render.data() + y * line), line), 0)
            << "line " << y;

    // The job ends with the shell: its ink keys are written then.
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    fs::path ink = raster;
    ink.replace_extension(".ink");
    EXPECT_TRUE(fs::exists(ink)) << ink;
    EXPECT_EQ(ReadAll(ink).rfind("[AREA_COVER_HEADER]\r\r", 0), 0u) << ReadAll(ink);
}

INSTANTIATE_TEST_SUITE_P(Modules, FileModuleRoad, ::testing::ValuesIn(kFileRows),
                         [](const auto& info) { return std::string(info.param.module); });

// oriel's separations of one job, sent as four TIFF files in one session: the press gets
// one base name with the four process extensions, one ink-key file and one thumbnail.
class OrielSeparationsRoad : public RealShellTest {
protected:
    ShellImager Imager() const override { return {"oriel", "Dimension 200", "", 1270, {"/OpegbMakeInkKeys=1"}}; }
    // The files oriel has written into its default folder below the data root.
    std::set<std::string> ImageNames() const
    {
        std::set<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / "Images", ec))
            found.insert(entry.path().filename().string());
        return found;
    }
};

TEST_F(OrielSeparationsRoad, FourSeparationsShareOneBaseNameOneInkFileAndOneThumbnail)
{
    const std::vector<std::string> colours = {"Cyan", "Magenta", "Yellow", "Black"};
    std::vector<std::string> jobs;
    for (size_t i = 0; i < colours.size(); ++i) {
        // About an inch square, a different box on each plate.
        const std::string ps = "%!PS\n<< /PageSize [72.567 72] >> setpagedevice\n" + std::to_string(8 + 12 * i) +
                               " 10 20 50 rectfill showpage\n";
        const std::string name = "Brochure_" + colours[i];
        WriteAll(root / (name + ".ps"), ps);
        ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r1270", "-o", (root / "jobs" / (name + ".tif")).string(),
                               (root / (name + ".ps")).string()}),
                  0)
            << ReadAll(root / "gs.out");
        jobs.push_back(name + ".tif");
    }
    StartShell();
    ASSERT_EQ(Send(jobs), 0) << ReadAll(sent);

    const fs::path images = root / "Images";
    const std::set<std::string> plates = {"Brochure_0.CYN", "Brochure_0.MAG", "Brochure_0.YEL", "Brochure_0.BLK"};
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::set<std::string> found = ImageNames();
            return std::includes(found.begin(), found.end(), plates.begin(), plates.end()) && BufferQuiet();
        },
        std::chrono::seconds(240)))
        << Log() << ::testing::PrintToString(ImageNames());
    // The job ends with the shell: its ink keys and thumbnail are written then.
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    std::set<std::string> expected = plates;
    expected.insert({"Brochure_0.ink", "Brochure_0.BMP"});
    EXPECT_EQ(ImageNames(), expected);
    const std::string ink = ReadAll(images / "Brochure_0.ink");
    for (const char* key : {"$;CYN;8:", "$;MAG;8:", "$;YEL;8:", "$;BLK;8:"})
        EXPECT_EQ(Occurrences(ink, key), 1u) << ink;
    EXPECT_EQ(ReadAll(images / "Brochure_0.BMP").rfind("BM", 0), 0u);
}

// Two jobs whose names differ after their last "_" are two jobs for the press: each its
// own base name, its own ink keys and its own thumbnail.
TEST_F(OrielSeparationsRoad, TwoJobsNamedAlikeStayTwoSets)
{
    const std::vector<std::string> jobs = {"Flyer_A.ps", "Flyer_B.ps"};
    for (size_t i = 0; i < jobs.size(); ++i)
        WriteAll(root / "jobs" / jobs[i], "%!PS\n<< /PageSize [72.567 72] >> setpagedevice\n" +
                                             std::to_string(8 + 20 * i) + " 10 20 50 rectfill showpage\n");
    StartShell();
    ASSERT_EQ(Send(jobs), 0) << ReadAll(sent);

    const fs::path images = root / "Images";
    ASSERT_TRUE(WaitFor([&] { return ImageNames().count("Flyer_B_0.S01") == 1 && BufferQuiet(); },
                        std::chrono::seconds(240)))
        << Log() << ::testing::PrintToString(ImageNames());
    ASSERT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
    const std::set<std::string> expected = {"Flyer_A_0.S01", "Flyer_A_0.ink", "Flyer_A_0.BMP",
                                            "Flyer_B_0.S01", "Flyer_B_0.ink", "Flyer_B_0.BMP"};
    EXPECT_EQ(ImageNames(), expected);
    for (const char* job : {"Flyer_A_0", "Flyer_B_0"}) {
        const std::string ink = ReadAll(images / (std::string(job) + ".ink"));
        EXPECT_EQ(Occurrences(ink, "$;XXX;8:"), 1u) << job << "\n" << ink;
        EXPECT_EQ(Occurrences(ink, "$;"), 1u) << job << "\n" << ink;
        EXPECT_EQ(ReadAll(images / (std::string(job) + ".BMP")).rfind("BM", 0), 0u) << job;
    }
}

}  // namespace
