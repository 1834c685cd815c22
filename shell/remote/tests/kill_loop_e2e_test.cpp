// The road under kills, run by scripts/kill_loop (not by CTest: its length is the point):
// many small jobs sent through the real shell while the shell and its engine are killed at
// moments chosen at random among the road's states, the client sending again only the jobs
// it was not told stored, until every job was told stored or the bounds are reached. Each
// job must end on film exactly once. A second test measures, per page, how long after its
// film is whole the shell records it imaged: a kill inside that window images it again.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/staged_file.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;
using Clock = std::chrono::steady_clock;

constexpr int kJobs = 40;
constexpr int kJobsASession = 5;
constexpr int kMaxKills = 20;
constexpr auto kTimeLimit = 10min;

std::string JobName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "k%02d", i);
    return name;
}

// A one-inch page that prints its job's name.
void WriteJob(const fs::path& file, const std::string& name)
{
    WriteAll(file, "%!PS\n<< /PageSize [72 72] >> setpagedevice\n/Helvetica findfont 20 scalefont setfont\n"
                   "8 28 moveto (" + name + ") show showpage\n");
}

// The films whole on the recorder, by the name of their job.
std::map<std::string, int> FilmsByJob(const fs::path& folder)
{
    std::map<std::string, int> films;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".txt")
            continue;
        const std::string text = ReadText(entry.path());
        if (text.find("status=ok\n") == std::string::npos)
            continue;
        const size_t at = text.find("job=");
        if (at == std::string::npos)
            continue;
        const std::string job = text.substr(at + 4, text.find('\n', at) - at - 4);
        for (int i = 1; i <= kJobs; ++i)
            if (job.find(JobName(i)) != std::string::npos)
                ++films[JobName(i)];
    }
    return films;
}

bool HasStagingFile(const fs::path& folder)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (vq::platform::is_staging_name(entry.path().filename().string()))
            return true;
    return false;
}

// Whether the child has ended; it is left to be collected.
bool HasEnded(pid_t child)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

using KillLoop = RealShellTest;

TEST_F(KillLoop, EveryJobIsFilmedExactlyOnce)
{
    const char* seedText = std::getenv("VQ_KILL_LOOP_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    std::mt19937 random(seed);
    std::printf("kill loop seed %u\n", seed);
    std::set<std::string> pending;
    for (int i = 1; i <= kJobs; ++i) {
        WriteJob(root / "jobs" / (JobName(i) + ".ps"), JobName(i));
        pending.insert(JobName(i));
    }
    const fs::path classEntry = root / "run" / "com" / "classes" / kJobInputClass;
    const auto start = Clock::now();
    int shellKills = 0, engineKills = 0, rounds = 0;
    while (!pending.empty() && Clock::now() - start < kTimeLimit) {
        ++rounds;
        if (shell <= 0)
            StartShell();
        std::vector<std::string> jobs;
        for (const std::string& job : pending)
            if (jobs.size() < kJobsASession)
                jobs.push_back(job + ".ps");
        const size_t films = Films().size();
        const std::string log = Log();
        const size_t imaging = Occurrences(log, "\tImaging\t"), processed = Occurrences(log, "Processing \"");
        const pid_t sender = StartSending(jobs);
        std::string killed = "no kill";
        if (shellKills + engineKills < kMaxKills) {
            // The moment: one of the road's states, picked at random, and the next pass of the
            // poll after it.
            const int moment = static_cast<int>(random() % 5);
            const bool engine = random() % 4 == 0;
            static const char* const kMoments[] = {"a film", "imaging", "a page written", "a page rendered",
                                                   "a page completed"};
            auto reached = [&] {
                switch (moment) {
                case 0: return Films().size() > films;
                case 1: return Occurrences(Log(), "\tImaging\t") > imaging;
                case 2: return HasStagingFile(root / "PageBuff");
                case 3: return Occurrences(Log(), "Processing \"") > processed;
                default: return Occurrences(Log(), "\tCompleted\t") > Occurrences(log, "\tCompleted\t");
                }
            };
            // The sender, once it has ended, is left for Finish to collect.
            if (WaitFor([&] { return reached() || HasEnded(sender); }, 120s) && reached()) {
                const std::vector<pid_t> engines = Children(shell, "psengine");
                killed = std::string(engine && !engines.empty() ? "engine" : "shell") + " killed at " + kMoments[moment];
                if (engine && !engines.empty()) {
                    ::kill(engines[0], SIGKILL);
                    ++engineKills;
                } else {
                    ::kill(shell, SIGKILL);
                    Finish(shell, 30s);
                    shell = -1;
                    fs::remove(classEntry);
                    // Each run's log is kept whole for the figures.
                    std::error_code none;  // a shell killed before its first line wrote none
                    fs::rename(root / "log" / "shell.log", root / "log" / ("run" + std::to_string(rounds) + ".log"),
                               none);
                    ++shellKills;
                }
            }
        }
        Finish(sender, 300s);
        const std::string said = ReadAll(sent);
        for (int i = 1; i <= kJobs; ++i)
            if (said.find("%%[ Stored: 1. " + JobName(i) + "(Gray) ]%%") != std::string::npos)
                pending.erase(JobName(i));
        std::printf("round %d at %.1f s: %s, %zu jobs left\n", rounds,
                    std::chrono::duration<double>(Clock::now() - start).count(), killed.c_str(), pending.size());
        std::fflush(stdout);
    }
    if (shell <= 0)
        StartShell();
    WaitForFilms(kJobs);
    const std::map<std::string, int> films = FilmsByJob(root / "film");
    int filmed = 0, duplicates = 0, losses = 0;
    for (int i = 1; i <= kJobs; ++i) {
        const auto it = films.find(JobName(i));
        const int n = it == films.end() ? 0 : it->second;
        filmed += n;
        duplicates += std::max(0, n - 1);
        losses += n == 0;
        EXPECT_EQ(n, 1) << JobName(i);
    }
    std::string logs;
    for (const auto& entry : fs::directory_iterator(root / "log"))
        if (entry.path().filename() != "shell.log")
            logs += ReadText(entry.path());
    logs += Log();
    // How each job filmed twice got there.
    for (int i = 1; i <= kJobs; ++i) {
        const auto it = films.find(JobName(i));
        if (it == films.end() || it->second < 2)
            continue;
        const std::string page = "1. " + JobName(i) + "(Gray)";
        for (size_t at = logs.find(page); at != std::string::npos; at = logs.find(page, at + 1))
            std::printf("  %s\n", logs.substr(at, logs.find('\n', at) - at).c_str());
    }
    std::printf("kill loop: %d jobs, %d rounds, %d kills (shell %d, engine %d), %d films, %d duplicates, "
                "%d losses, %zu jobs never told stored\n",
                kJobs, rounds, shellKills + engineKills, shellKills, engineKills, filmed, duplicates, losses,
                pending.size());
    EXPECT_TRUE(pending.empty());
    const std::string imagedAgain = "imaged again after a restart";
    std::printf("log: %zu pages imaged again after a restart\n", Occurrences(logs, imagedAgain));
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// Per page: the time from the recorder's film being whole to the shell's record of the page
// imaged ("page imaged"), and to the page's end as the plug-in reports it after its close
// ("page end"), read from the shell's debug output as it comes.
TEST_F(KillLoop, WindowFromAWholeFilmToItsRecord)
{
    constexpr int kPages = 12;
    std::vector<std::string> jobs;
    for (int i = 1; i <= kPages; ++i) {
        WriteJob(root / "jobs" / (JobName(i) + ".ps"), JobName(i));
        jobs.push_back(JobName(i) + ".ps");
    }
    const fs::path fifo = root / "shell.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::pair<Clock::time_point, std::string>> lines;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        std::string partial;
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            const auto now = Clock::now();
            partial.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
                if (partial.compare(0, 5, "step ") == 0)
                    lines.emplace_back(now, partial.substr(0, end));
        }
        if (fd >= 0)
            ::close(fd);
    });
    ::setenv("VQ_DEBUG", "1", 1);
    shell = Spawn({(program / "shell").string()}, fifo, program);
    ::unsetenv("VQ_DEBUG");
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(root / "run" / "com" / "classes" / kJobInputClass); }, 60s));
    EXPECT_EQ(Send(jobs), 0) << ReadAll(sent);
    EXPECT_EQ(WaitForFilms(kPages).size(), static_cast<size_t>(kPages));
    EXPECT_EQ(CloseShell(), 0);
    reader.join();

    std::vector<double> toRecord, toEnd;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].second.rfind("step film written", 0) != 0)
            continue;
        for (size_t j = i + 1; j < lines.size(); ++j) {
            const auto micros = std::chrono::duration<double, std::micro>(lines[j].first - lines[i].first).count();
            if (lines[j].second.rfind("step page imaged", 0) == 0 && toRecord.size() < toEnd.size() + 1)
                toRecord.push_back(micros);
            if (lines[j].second.rfind("step page end", 0) == 0) {
                toEnd.push_back(micros);
                break;
            }
        }
    }
    ASSERT_EQ(toRecord.size(), static_cast<size_t>(kPages));
    ASSERT_EQ(toEnd.size(), static_cast<size_t>(kPages));
    auto summary = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        char text[96];
        std::snprintf(text, sizeof text, "min %.0f us, median %.0f us, max %.0f us", v.front(), v[v.size() / 2],
                      v.back());
        return std::string(text);
    };
    std::printf("film whole -> recorded imaged: %s\n", summary(toRecord).c_str());
    std::printf("film whole -> page end after the close: %s\n", summary(toEnd).c_str());
}

}  // namespace
