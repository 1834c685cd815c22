// Small jobs sent back to back, one eripsend session each, through the real shell (RIP mode,
// buffered) to film at 2400 dpi on the simulated card, beside one Ghostscript process
// rendering the same files one after another at the same resolution: one job alone, eight and
// twenty in a row (`jobs:N`), each after a warm-up job of the shell's own. Counters: `ratio`
// (road over Ghostscript, both timed in the same run, every other run Ghostscript first;
// `--benchmark_repetitions` gives min, median and max), `ratio_untimed` (the same with the
// pages' waits for the output timer's tick taken out of the road's time), `send_ms` (a
// client's session, send to its end) and the road's split per page: `interpret_ms` (send
// until the page store begins the page), `store_ms` (until the page file is whole),
// `intake_ms` (until the intake has taken it into Active), `queue_ms` (until its film begins)
// and `image_ms` (one film's share of the time from the first film to the last page out of
// Active); `imaging_ms` (from the output's start of a page, its name in Active's imaging
// record, to its film) and `tick_wait_ms` (from the moment a page could image, in Active with
// the page before it filmed, to that start: the wait for the output timer's next tick). A
// hold of the input between sessions shows in `interpret_ms`. Stages are seen by polling the
// page buffer and the film folder every millisecond; `pages_seen` counts the pages seen at
// every stage.
// CPU, user and system, over the same span: `road_cpu_ms` of every process of the road, split
// into `shell_cpu_ms` (the shell, with any child it started and waited for within the span),
// `engine_cpu_ms` (the processes below the shell: the interpreter's engine and whatever they
// started and waited for) and `client_cpu_ms` (the eripsend clients); `gs_cpu_ms` of
// Ghostscript; `cpu_ratio` the road's over Ghostscript's. The shell's tree is read from
// /proc at the span's start and end, each process with the children it waited for, so that a
// process started and ended inside the span counts in its parent's; only a process that left
// the tree (given to init) or was never waited for would be missed. The clients and
// Ghostscript are this program's children, timed by what it waited for. The harness's own
// polling is in none of them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;
using Clock = std::chrono::steady_clock;

constexpr int kRoadDpi = 2400;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The CPU time of the children this process has waited for, user and system, in ms.
double ChildrenCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The CPU of the shell and of the processes below it since `start`, in ms. A process of
// `start` gone by now counts whole in its parent's (it was waited for), so the tree's sum
// over the span is the end's sum less the start's.
struct TreeCpu {
    double shell = 0, below = 0;
};
TreeCpu CpuSince(const std::map<pid_t, ProcessCpu>& start, pid_t shell)
{
    const auto end = ProcessTree(shell);
    const auto sum = [](const std::map<pid_t, ProcessCpu>& tree) {
        long ticks = 0;
        for (const auto& [pid, process] : tree)
            ticks += process.ticks;
        return ticks;
    };
    const auto ticksOf = [shell](const std::map<pid_t, ProcessCpu>& tree) {
        const auto it = tree.find(shell);
        return it == tree.end() ? 0 : it->second.ticks;
    };
    const double msPerTick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    const long shellTicks = ticksOf(end) - ticksOf(start);
    return {shellTicks * msPerTick, (sum(end) - sum(start) - shellTicks) * msPerTick};
}

// The fixture's real shell, outside a test.
class Road final : public RealShellTest {
public:
    void TestBody() override {}
    using RealShellTest::Films;
    using RealShellTest::Log;
    using RealShellTest::SetUp;
    using RealShellTest::StartShell;
    using RealShellTest::TearDown;
    using RealShellTest::root;
    using RealShellTest::sent;
    using RealShellTest::shell;
    using RealShellTest::program;
};

// When each name was first seen in a folder, and when the output began imaging each page
// (its name in Active's imaging record), polled until stopped.
class Watch {
public:
    Watch(std::vector<fs::path> folders, fs::path imagingRecord)
        : m_folders(std::move(folders)), m_record(std::move(imagingRecord))
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                // "imaging<TAB>id<TAB>copies<TAB>file name"
                std::ifstream record(m_record);
                std::string line;
                if (std::getline(record, line) && line.starts_with("imaging\t")) {
                    const std::string file = fs::path(line.substr(line.rfind('\t') + 1)).filename().string();
                    const auto now = Clock::now();
                    std::lock_guard lock(m_lock);
                    m_imaging.emplace(file.substr(0, file.find(".tif")), now);
                }
                for (size_t i = 0; i < m_folders.size(); ++i) {
                    std::error_code ec;
                    for (const auto& entry : fs::directory_iterator(m_folders[i], ec)) {
                        const std::string name = entry.path().filename().string();
                        if (name.starts_with("Queue.Lst") || !entry.is_regular_file(ec))
                            continue;
                        const bool empty = entry.file_size(ec) == 0;
                        const auto now = Clock::now();
                        std::lock_guard lock(m_lock);
                        m_seen[i].emplace(name, now);
                        if (!empty && !ec)
                            m_filled[i].emplace(name, now);
                    }
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~Watch()
    {
        m_stop = true;
        m_thread.join();
    }
    // When a name of folder `i` ending in `end` was first seen (or first seen with bytes in
    // it), by the page it names (its name up to ".tif", without a leading dot).
    std::map<std::string, Clock::time_point> Pages(size_t i, const std::string& end, bool filled = false)
    {
        std::lock_guard lock(m_lock);
        std::map<std::string, Clock::time_point> pages;
        for (const auto& [name, at] : (filled ? m_filled : m_seen)[i]) {
            const size_t tif = name.find(".tif");
            if (tif == std::string::npos || !name.ends_with(end))
                continue;
            const size_t from = name.starts_with('.') ? 1 : 0;
            pages.emplace(name.substr(from, tif - from), at);
        }
        return pages;
    }
    // When each page's imaging began, by its name up to ".tif".
    std::map<std::string, Clock::time_point> Imaging()
    {
        std::lock_guard lock(m_lock);
        return m_imaging;
    }

private:
    std::vector<fs::path> m_folders;
    fs::path m_record;
    std::map<std::string, Clock::time_point> m_imaging;
    std::mutex m_lock;
    std::map<size_t, std::map<std::string, Clock::time_point>> m_seen, m_filled;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_JobsToFilmBesideGhostscript(benchmark::State& state)
{
    const int jobCount = static_cast<int>(state.range(0));
    Road road;
    road.SetUp();
    // The imager's setup at the road's resolution.
    const pid_t db = Spawn({(kProgramDir / "shelldb").string(), "--plugin", "halyard", "--type", "Primesetter 74",
                            "--resolution", std::to_string(kRoadDpi)},
                           road.root / "step.out", road.program);
    if (Finish(db, 60s) != 0) {
        state.SkipWithError("shelldb failed");
        return;
    }
    std::vector<fs::path> jobs;
    for (int i = 1; i <= jobCount; ++i) {
        jobs.push_back(road.root / "jobs" / ("job" + std::to_string(i) + ".ps"));
        fs::copy_file(kSample, jobs.back());
    }
    // A name of its own: its film's sidecar would otherwise pass for the first timed job's.
    const fs::path warmUp = road.root / "jobs" / "warm-up.ps";
    fs::copy_file(kSample, warmUp);
    road.StartShell();
    // One job first: the interpreter and the card are warm for both sides alike. Its page
    // is the shell's first, whose imaging is shown apart (`first_imaging_ms`).
    double firstImaging = 0;
    {
        const fs::path active = road.root / "PageBuff" / "Active";
        Watch first({road.root / "film"}, active / ".Imaging");
        if (Finish(Spawn({(kProgramDir / "eripsend").string(), "--path", warmUp.string()}, road.sent), 120s) != 0 ||
            !WaitFor([&] { return road.Films().size() == 1; }, 120s)) {
            state.SkipWithError("the warm-up job was not filmed");
            return;
        }
        const auto began = first.Imaging();
        const auto film = first.Pages(0, ".tif");
        if (began.size() == 1 && film.size() == 1)
            firstImaging = Ms(film.begin()->second - began.begin()->second);
    }
    size_t filmed = 1;
    // Ghostscript's jobs, timed, wall and CPU; false when one failed. One process renders them
    // all, as the shell's engine stays up between jobs, each page into a file of its own.
    const auto ghostscript = [&](double* ms, double* cpuMs) {
        std::vector<std::string> args{"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4",
                                      "-r" + std::to_string(kRoadDpi), "-o", (road.root / "gs-%d.tif").string()};
        for (const fs::path& job : jobs)
            args.push_back(job.string());
        const double cpuStart = ChildrenCpuMs();
        const auto gsStart = Clock::now();
        if (Finish(Spawn(args, road.root / "gs.out"), 240s) != 0)
            return false;
        *ms = Ms(Clock::now() - gsStart);
        *cpuMs = ChildrenCpuMs() - cpuStart;
        return true;
    };
    // Runs interleave: every other one starts with Ghostscript, so neither side always
    // runs on the machine the other just left.
    static std::map<int, int> runs;
    for (auto _ : state) {
        const bool gsFirst = runs[jobCount]++ % 2 == 0;
        double gsMs = 0, gsCpu = 0;
        if (gsFirst && !ghostscript(&gsMs, &gsCpu)) {
            state.SkipWithError("Ghostscript failed");
            return;
        }

        const fs::path buffer = road.root / "PageBuff";
        const std::vector<fs::path> filmsBefore = road.Films();
        Watch watch({buffer, buffer / "Active", road.root / "film"}, buffer / "Active" / ".Imaging");
        std::vector<Clock::time_point> sendStart, sendEnd;
        const auto treeStart = ProcessTree(road.shell);
        const double clientStart = ChildrenCpuMs();
        const auto start = Clock::now();
        for (const fs::path& job : jobs) {
            sendStart.push_back(Clock::now());
            if (Finish(Spawn({(kProgramDir / "eripsend").string(), "--path", job.string()}, road.sent), 120s) != 0) {
                state.SkipWithError("a job was not sent");
                return;
            }
            sendEnd.push_back(Clock::now());
        }
        const double clientCpu = ChildrenCpuMs() - clientStart;
        filmed += jobCount;
        // Filmed, and out of Active.
        const bool done = WaitFor([&] { return road.Films().size() >= filmed; }, 240s) &&
                          WaitFor([&] {
                              std::error_code ec;
                              for (const auto& entry : fs::directory_iterator(buffer / "Active", ec))
                                  if (entry.is_regular_file() && entry.path().filename() != "Queue.Lst" &&
                                      !entry.path().filename().string().starts_with('.'))
                                      return false;
                              return true;
                          }, 60s);
        const auto end = Clock::now();
        const TreeCpu treeCpu = CpuSince(treeStart, road.shell);
        if (!done) {
            state.SkipWithError("the jobs were not filmed");
            return;
        }
        const double roadMs = Ms(end - start);
        state.SetIterationTime(roadMs / 1000);
        if (!gsFirst && !ghostscript(&gsMs, &gsCpu)) {
            state.SkipWithError("Ghostscript failed");
            return;
        }

        // Each page: storing begun (its hidden file), stored, taken into Active, its film begun.
        // The page store reserves the page's name with an empty file before it stages the page,
        // so the page is whole when its name first holds bytes (the staged file renamed onto it).
        // A film is the job's whose page its sidecar names ("job=" the page's name, as
        // "1. job3(Gray)"); pages are stored one session after another, so the k-th page
        // staged is the k-th job's.
        const auto staged = watch.Pages(0, ".tmp"), stored = watch.Pages(0, ".tif", true),
                   taken = watch.Pages(1, "");
        std::vector<Clock::time_point> films;
        std::map<std::string, Clock::time_point> filmOf;
        for (const auto& [name, at] : watch.Pages(2, ".tif")) {
            // The warm-up's film (or an earlier run's) is there from the start.
            if (std::find(filmsBefore.begin(), filmsBefore.end(), road.root / "film" / (name + ".tif")) !=
                filmsBefore.end())
                continue;
            films.push_back(at);
            std::ifstream sidecar(road.root / "film" / (name + ".txt"));
            for (std::string line; std::getline(sidecar, line);)
                if (line.starts_with("job="))
                    filmOf.emplace(line.substr(4), at);
        }
        std::sort(films.begin(), films.end());
        double send = 0, interpret = 0, store = 0, intake = 0, queue = 0, image = 0;
        for (int i = 0; i < jobCount; ++i)
            send += Ms(sendEnd[i] - sendStart[i]);
        std::vector<std::pair<Clock::time_point, std::string>> order;
        for (const auto& [page, at] : staged)
            order.emplace_back(at, page);
        std::sort(order.begin(), order.end());
        const auto imagingFrom = watch.Imaging();
        double imaging = 0, tickWait = 0;
        size_t imaged = 0;
        Clock::time_point lastFilm{};
        size_t pages = 0;
        for (size_t k = 0; k < order.size() && k < jobs.size(); ++k) {
            const auto& [at, page] = order[k];
            const auto done = stored.find(page), in = taken.find(page);
            const auto film = filmOf.find("1. " + jobs[k].stem().string() + "(Gray)");
            if (in == taken.end() || film == filmOf.end())
                continue;
            // A page taken into Active between two polls was whole by then.
            const Clock::time_point whole = done == stored.end() ? in->second : std::min(done->second, in->second);
            interpret += Ms(at - sendStart[k]);
            store += Ms(whole - at);
            intake += Ms(in->second - whole);
            queue += Ms(film->second - in->second);
            ++pages;
            // How long the page imaged, and how long it waited, once it could image (in
            // Active and the page before filmed), for the output timer to start it.
            if (const auto began = imagingFrom.find(page); began != imagingFrom.end()) {
                imaging += Ms(film->second - began->second);
                tickWait += Ms(began->second - std::max(in->second, lastFilm));
                ++imaged;
            }
            lastFilm = film->second;
        }
        // Each film lasts until the next begins; the last one until the end of the run.
        for (size_t i = 0; i + 1 < films.size(); ++i)
            image += Ms(films[i + 1] - films[i]);
        if (!films.empty())
            image += Ms(end - films.back());
        state.counters["road_ms"] = roadMs;
        state.counters["gs_ms"] = gsMs;
        state.counters["ratio"] = roadMs / gsMs;
        state.counters["ratio_untimed"] = (roadMs - tickWait) / gsMs;
        state.counters["road_cpu_ms"] = treeCpu.shell + treeCpu.below + clientCpu;
        state.counters["shell_cpu_ms"] = treeCpu.shell;
        state.counters["engine_cpu_ms"] = treeCpu.below;
        state.counters["client_cpu_ms"] = clientCpu;
        state.counters["gs_cpu_ms"] = gsCpu;
        state.counters["cpu_ratio"] = (treeCpu.shell + treeCpu.below + clientCpu) / gsCpu;
        state.counters["send_ms"] = send / jobCount;
        state.counters["interpret_ms"] = pages ? interpret / pages : 0;
        state.counters["store_ms"] = pages ? store / pages : 0;
        state.counters["intake_ms"] = pages ? intake / pages : 0;
        state.counters["queue_ms"] = pages ? queue / pages : 0;
        state.counters["image_ms"] = films.empty() ? 0 : image / films.size();
        state.counters["pages_seen"] = static_cast<double>(pages);
        state.counters["imaging_ms"] = imaged ? imaging / imaged : 0;
        state.counters["tick_wait_ms"] = imaged ? tickWait / imaged : 0;
        state.counters["first_imaging_ms"] = firstImaging;
    }
    road.TearDown();
}
BENCHMARK(BM_JobsToFilmBesideGhostscript)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(8)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
