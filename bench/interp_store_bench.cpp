// Jobs of the kind print shops send, at 2400 dpi through the interpreter host, module,
// engine and page store (psrun --store, a process per run, as a job costs it), beside
// Ghostscript alone (gs -sDEVICE=tiffg4 -r2400) on the same file in the same run: a text page
// in a dozen standard fonts from 4 to 72 points, a page of shadings, a page of images, a PDF
// of the three made by Ghostscript's pdfwrite, and the eight jobs of these files twice in a
// row (one psrun, one gs), and an empty job (the start and the end alone). Counter `ratio`:
// our wall time over Ghostscript's, `cpu_ratio` the same of the CPU time (the program's and
// the processes it waited for); with --benchmark_repetitions their min, median and max. The
// two sides take turns to go first. BM_EngineMemory runs fifty jobs through
// one engine and gives its resident memory (and peak) after 1, 8 and 50 jobs, in MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kLetter = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n";

std::string TextPage()
{
    std::string ps = kLetter;
    ps += "/fonts [/Times-Roman /Times-Bold /Times-Italic /Helvetica /Helvetica-Bold /Helvetica-Oblique\n"
          " /Courier /Courier-Bold /Palatino-Roman /NewCenturySchlbk-Roman /Bookman-Light /AvantGarde-Book] def\n"
          "/y 770 def /i 0 def\n"
          "[4 5 6 7 8 9 10 11 12 14 16 18 24 36 48 72] {\n"
          "  /size exch def\n"
          "  fonts i fonts length mod get findfont size scalefont setfont /i i 1 add def\n"
          "  y size 0.8 mul sub 20 lt { /y 770 def } if\n"
          "  size 24 le { 3 } { 1 } ifelse {\n"
          "    /y y size 1.15 mul sub def 24 y moveto\n"
          "    (Sphinx of black quartz, judge my vow: 0123456789 & the quick brown fox jumps.) show\n"
          "  } repeat\n"
          "} forall\n"
          "fonts { findfont 7 scalefont setfont /y y 9 sub def y 20 lt { /y 300 def } if 320 y moveto\n"
          " (Pack my box with five dozen liquor jugs.) show } forall\n"
          "showpage\n";
    return ps;
}

std::string ShadingPage()
{
    std::string ps = kLetter;
    ps += "0 1 3 { /r exch def 0 1 2 { /c exch def gsave\n"
          "  36 c 186 mul add 36 r 186 mul add translate 0 0 170 170 rectclip\n"
          "  r c add 2 mod 0 eq {\n"
          "    << /ShadingType 2 /ColorSpace /DeviceGray /Coords [0 0 170 170 c 1 add 0.1 mul mul]\n"
          "       /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> /Extend [true true] >> shfill\n"
          "  } {\n"
          "    << /ShadingType 3 /ColorSpace /DeviceGray /Coords [85 85 0 85 85 120]\n"
          "       /Function << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N r 1 add >> /Extend [true true] >> shfill\n"
          "  } ifelse grestore } for } for\n"
          "showpage\n";
    return ps;
}

std::string ImagePage()
{
    std::string ps = kLetter;
    ps += "/row 256 string def\n"
          "0 1 1 { /r exch def 0 1 1 { /c exch def gsave\n"
          "  36 c 280 mul add 60 r 350 mul add translate 260 330 scale\n"
          "  256 256 8 [256 0 0 -256 0 256]\n"
          "  { 0 1 255 { row exch dup 3 mul r c add 37 mul add 255 and put } for row } image\n"
          "  grestore } for } for\n"
          "showpage\n";
    return ps;
}

struct Times {
    double wall = -1;  // -1 when the program failed
    double cpu = 0;    // user and system, with the children it waited for
};

// A program's times. Its output to `out` when given, else nowhere.
Times Run(const std::vector<std::string>& args, const fs::path& out = "/dev/null")
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {seconds, sec(usage.ru_utime) + sec(usage.ru_stime)};
}

class Files {
public:
    Files()
    {
        char pattern[] = "/tmp/bench-store-XXXXXX";
        base = mkdtemp(pattern);
        store = base / "store";
        fs::create_directories(store);
        const std::pair<const char*, std::string> pages[] = {
            {"text", TextPage()}, {"shadings", ShadingPage()}, {"images", ImagePage()}};
        std::ofstream(base / "empty.ps") << "%!PS\n";
        files["empty"] = base / "empty.ps";
        std::vector<std::string> pdfArgs = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                            "-o", (base / "all.pdf").string()};
        for (const auto& [name, text] : pages) {
            const fs::path file = base / (std::string(name) + ".ps");
            std::ofstream(file) << text;
            files[name] = file;
            pdfArgs.push_back(file.string());
        }
        if (Run(pdfArgs).wall >= 0)
            files["pdf"] = base / "all.pdf";
    }
    ~Files()
    {
        std::error_code ec;
        fs::remove_all(base, ec);
    }

    // Our road: the files through psrun into the page store.
    Times Ours(const std::vector<fs::path>& jobs)
    {
        std::vector<std::string> args = {(fs::path(VQ_PROGRAM_DIR) / "psrun").string(), "--store", store.string(),
                                         "--resolution", "2400"};
        for (const fs::path& job : jobs)
            args.push_back(job.string());
        const Times times = Run(args);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(store, ec))
            fs::remove_all(entry.path(), ec);
        return times;
    }
    // Ghostscript alone on the same files, in one process.
    Times Theirs(const std::vector<fs::path>& jobs)
    {
        std::vector<std::string> args = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4", "-r2400",
                                         "-o", (base / "gs-%d.tif").string()};
        for (const fs::path& job : jobs)
            args.push_back(job.string());
        const Times times = Run(args);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(base, ec))
            if (entry.path().filename().string().starts_with("gs-"))
                fs::remove(entry.path(), ec);
        return times;
    }

    fs::path base, store;
    std::map<std::string, fs::path> files;
};

Files& TheFiles()
{
    static Files files;
    return files;
}

void Compare(benchmark::State& state, const std::vector<fs::path>& jobs)
{
    Times ours{0, 0}, theirs{0, 0};
    bool oursFirst = true;
    for (auto _ : state) {
        Times a, b;
        if (oursFirst) {
            a = TheFiles().Ours(jobs);
            b = TheFiles().Theirs(jobs);
        } else {
            b = TheFiles().Theirs(jobs);
            a = TheFiles().Ours(jobs);
        }
        oursFirst = !oursFirst;
        if (a.wall < 0 || b.wall < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        ours.wall += a.wall;
        ours.cpu += a.cpu;
        theirs.wall += b.wall;
        theirs.cpu += b.cpu;
        state.SetIterationTime(a.wall);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000 * ours.wall / n;
    state.counters["gs_ms"] = 1000 * theirs.wall / n;
    state.counters["ratio"] = ours.wall / theirs.wall;
    state.counters["ours_cpu_ms"] = 1000 * ours.cpu / n;
    state.counters["gs_cpu_ms"] = 1000 * theirs.cpu / n;
    state.counters["cpu_ratio"] = ours.cpu / theirs.cpu;
}

void BM_StoreVsGhostscript(benchmark::State& state, const char* page)
{
    const auto found = TheFiles().files.find(page);
    if (found == TheFiles().files.end()) {
        state.SkipWithError("the page was not made");
        return;
    }
    Compare(state, {found->second});
}

void BM_EightJobsVsGhostscript(benchmark::State& state)
{
    std::vector<fs::path> jobs;
    for (int round = 0; round < 2; ++round)
        for (const char* page : {"text", "shadings", "images", "pdf"})
            if (TheFiles().files.count(page))
                jobs.push_back(TheFiles().files.at(page));
    Compare(state, jobs);
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Two runs of each a repetition, timed by hand: our wall time.
void Store(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
    b->ComputeStatistics("min", Min)->ComputeStatistics("max", Max);
}

BENCHMARK_CAPTURE(BM_StoreVsGhostscript, empty, "empty")->Apply(Store);
BENCHMARK_CAPTURE(BM_StoreVsGhostscript, text, "text")->Apply(Store);
BENCHMARK_CAPTURE(BM_StoreVsGhostscript, shadings, "shadings")->Apply(Store);
BENCHMARK_CAPTURE(BM_StoreVsGhostscript, images, "images")->Apply(Store);
BENCHMARK_CAPTURE(BM_StoreVsGhostscript, pdf, "pdf")->Apply(Store);
BENCHMARK(BM_EightJobsVsGhostscript)->Apply(Store);

// A line of /proc/PID/status in MiB.
double StatusMiB(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::string(field).size() + 1) / 1024.0;
    return 0;
}

// The engine psrun started.
pid_t EngineOf(pid_t parent)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        std::ifstream status(entry.path() / "status");
        std::string line, name;
        pid_t ppid = 0;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("PPid:", 0) == 0)
                ppid = std::atoi(line.c_str() + 5);
        }
        if (name == "psengine" && ppid == parent)
            return pid;
    }
    return -1;
}

// Fifty jobs (the four files in turn) through one engine; its memory read as each job
// ends (when psrun names the next one, or shuts the engine down after the last).
void BM_EngineMemory(benchmark::State& state)
{
    Files& files = TheFiles();
    std::vector<std::string> args = {(fs::path(VQ_PROGRAM_DIR) / "psrun").string(), "--store", files.store.string(),
                                     "--resolution", "2400"};
    const char* pages[] = {"text", "shadings", "images", "pdf"};
    for (int i = 0; i < 50; ++i)
        if (files.files.count(pages[i % 4]))
            args.push_back(files.files.at(pages[i % 4]).string());
    std::map<int, std::pair<double, double>> at;  // jobs done: resident, peak
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        pid_t pid = -1;
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        FILE* out = fdopen(pipeFds[0], "r");
        char line[4096];
        int started = 0;
        pid_t engine = -1;
        while (out && std::fgets(line, sizeof line, out)) {
            const std::string text(line);
            const bool next = text.rfind("[job]", 0) == 0, end = text.find("shellstop") != std::string::npos;
            if (!next && !end)
                continue;
            if (engine < 0)
                engine = EngineOf(pid);
            if (started > 0 && engine > 0)
                at[started] = {StatusMiB(engine, "VmRSS:"), StatusMiB(engine, "VmHWM:")};
            if (next)
                ++started;
            // The store keeps no pages between jobs: the disk is not what is measured.
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(files.store, ec))
                fs::remove_all(entry.path(), ec);
        }
        if (out)
            std::fclose(out);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    for (int jobs : {1, 8, 50}) {
        if (!at.count(jobs))
            continue;
        state.counters["rss_" + std::to_string(jobs) + "_MiB"] = at[jobs].first;
        state.counters["peak_" + std::to_string(jobs) + "_MiB"] = at[jobs].second;
    }
}
BENCHMARK(BM_EngineMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(1);

}  // namespace
