// A letter page at 2400 dpi, 1-bit, through the real host, interpreter module and engine
// into a counting plug-in device (the null recorder, in direct mode), beside Ghostscript
// rendering the same page to pbmraw into /dev/null in the same run. The counters give the
// peak resident memory of the engine and of this process (the module's) after the letter
// page and after a page of four times its area: the band ring keeps them flat.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "shell/base/config_db_session.h"
#include "shell/interp/cpsi_config_handler.h"
#include "shell/interp/cpsi_entry_table.h"
#include "shell/interp/module_folder.h"
#include "shell/interp/psi_host.h"
#include "shell/interp/psi_output_device.h"
#include "shell/interp/testing/job_output_handler.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vq::shell;

// The page body: text, tints and strokes over the whole page.
std::string Job(double width, double height)
{
    char head[128];
    std::snprintf(head, sizeof head, "%%!PS\n<< /PageSize [%g %g] >> setpagedevice\n", width, height);
    return std::string(head) +
           "/Helvetica findfont 24 scalefont setfont\n"
           "0 1 9 { dup 0.1 mul setgray 60 mul 36 add 36 50 700 rectfill } for\n"
           "0 setgray 36 72 576 { 36 exch moveto (The quick brown fox jumps over the lazy dog) show } for\n"
           "2 setlinewidth 0 36 576 { 0 moveto 612 792 lineto stroke } for\n"
           "showpage\n";
}

// Peak resident memory of a process, in KiB (VmHWM).
long PeakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The engine this process started.
pid_t EnginePid()
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        std::ifstream status(entry.path() / "status");
        std::string line, name;
        pid_t parent = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("PPid:", 0) == 0)
                parent = std::atoi(line.c_str() + 5);
        }
        if (name == "psengine" && parent == getpid())
            return pid;
    }
    return -1;
}

class Rig {
public:
    Rig()
    {
        char pattern[] = "/tmp/bench-interp-XXXXXX";
        base = mkdtemp(pattern);
        const fs::path built = VQ_PROGRAM_DIR;
        const fs::path program = base / "prog", disk = base / "disk", plugins = base / "plugin";
        for (const fs::path& folder : {program, disk, plugins})
            fs::create_directories(folder);
        fs::copy_file(built / "cpsi3011.so", program / "cpsi3011.so");
        fs::copy_file(built / "psengine", program / "psengine");
        fs::copy(built / "sys", program / "sys", fs::copy_options::recursive);
        fs::copy_file(VQ_NULL_RECORDER_MODULE, plugins / "nullrecorder.so");
        setenv("VQ_DATA_ROOT", disk.c_str(), 1);
        setenv("VQ_RUNTIME_DIR", base.c_str(), 1);
        SetInterpreterModuleFolder(program);
        vq::platform::registry_open_store(base / "registry.db");
        CConfigDBSession::Open(&session, "Plugin", plugins.c_str(), nullptr);
        CShellConfigDB* db = nullptr;
        if (!session || session->Lock(&db, true, -1) != vq::platform::S_OK)
            return;
        vq::harness::CAImagerConfig* imager =
            db->AddImageDevice("Imager", "Null Recorder", "Null Recorder", "a", "Bench");
        if (imager) {
            auto setup = std::make_unique<vq::harness::CAImagerSetup>(imager);
            setup->page.SetXResolution(2400);
            setup->page.SetYResolution(2400);
            setup->page.SetColorType(1);
            setup->page.SetColorBits(1, 0, 0, 0);
            imager->AddImagerSetup("Bench", std::move(setup), 1);
        }
        session->Unlock(db, imager != nullptr);
        config = std::make_unique<CPSIConfigHandler>(session);
        device.SetLogSink([](const std::string&) {});
        device.SetPollInterval(std::chrono::milliseconds(1));
        device.AttachOutput(session, nullptr, 1, nullptr);
        host = static_cast<CPSILibraryHost*>(CPSIHost::GetInstance());
        if (!host)
            return;
        host->AddHandler(config.get());
        host->AddHandler(&output);
        host->SetWorkingDirectory(disk);
        running = host->StartInterpreter({&device, 64u << 20}, nullptr, nullptr) == 1;
    }
    ~Rig()
    {
        if (host) {
            host->StopInterpreter();
            host->RemoveHandler(config.get());
            host->RemoveHandler(&output);
            CPSIHost::ReleaseInstance();
        }
        CPSIEntryTable::Finalize(1);
        device.EndJobOutput();
        config.reset();
        if (session)
            session->Release();
        vq::platform::registry_close_store();
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // One job; the bands the device received.
    int Run(const std::string& job)
    {
        host->BeginJob(++number);
        host->StartJobInit("Bench", "letter");
        host->WriteJobData(job.data(), static_cast<uint32_t>(job.size()));
        host->WriteJobData(nullptr, 0);
        host->EndJob();
        return device.GetBandCounter();
    }

    fs::path base;
    CConfigDBSession* session = nullptr;
    std::unique_ptr<CPSIConfigHandler> config;
    test::JobOutputHandler output;  // what the jobs print, for a run that went wrong
    CPSIOutputDevice device;
    CPSILibraryHost* host = nullptr;
    bool running = false;
    uint32_t number = 0;
};

Rig& TheRig()
{
    static Rig rig;
    return rig;
}

void BM_HostLetterPage2400(benchmark::State& state)
{
    Rig& rig = TheRig();
    if (!rig.running) {
        state.SkipWithError("the interpreter did not start");
        return;
    }
    const std::string letter = Job(612, 792);
    int bands = 0;
    for (auto _ : state)
        bands = rig.Run(letter);
    state.counters["bands"] = bands;
    if (bands == 0) {
        state.SkipWithError(("no bands: " + rig.output.Text()).c_str());
        return;
    }
    const pid_t engine = EnginePid();
    const double engineLetter = PeakKiB(engine) / 1024.0, moduleLetter = PeakKiB(getpid()) / 1024.0;
    // Four times the area, once, as wide as the null recorder takes (14 inches): the peaks
    // may only grow by the ring's longer lines.
    const int bigBands = rig.Run(Job(1008, 4 * 612.0 * 792.0 / 1008));
    const double engineBig = PeakKiB(engine) / 1024.0, moduleBig = PeakKiB(getpid()) / 1024.0;
    state.counters["big_bands"] = bigBands;
    if (bigBands == 0) {
        const std::string text = rig.output.Text();
        state.SetLabel("4x page not output: " + text.substr(text.size() > 300 ? text.size() - 300 : 0));
    }
    state.counters["engine_peak_MiB"] = engineLetter;
    state.counters["engine_peak_4x_MiB"] = engineBig;
    state.counters["module_peak_MiB"] = moduleLetter;
    state.counters["module_peak_4x_MiB"] = moduleBig;
}
BENCHMARK(BM_HostLetterPage2400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Ghostscript alone on the same page: a process per page, as the engine's own start is
// not counted above.
void BM_GhostscriptLetterPage2400(benchmark::State& state)
{
    const fs::path job = fs::temp_directory_path() / ("bench-interp-letter-" + std::to_string(getpid()) + ".ps");
    std::ofstream(job) << Job(612, 792);
    std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r2400",
                                     "-o", "/dev/null", job.string()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    long peak = 0;
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("gs cannot be started");
            break;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        peak = usage.ru_maxrss;
    }
    state.counters["gs_peak_MiB"] = peak / 1024.0;
    std::error_code ec;
    fs::remove(job, ec);
}
BENCHMARK(BM_GhostscriptLetterPage2400)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
