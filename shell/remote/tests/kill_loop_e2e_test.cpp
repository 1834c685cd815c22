// The road under kills: small jobs sent through the real shell while the shell and its
// engine are killed at moments chosen at random among the road's states, the client sending
// again what a real client would: each job its answer did not tell stored or imaged, by
// eripsend's exit code and words. Each job must end on film exactly once; a job filmed twice
// is counted by its cause, and only a kill in the window after a whole film, or between a
// page's tell and its client's read, is one the system cannot prevent. A short run is CI's;
// scripts/kill_loop runs the long one. A second test measures, per page, how long after its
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

constexpr int kJobsASession = 5;

std::string JobName(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "k%02d", i);
    return name;
}

// The page of a job, as the log, the answer and the film name it.
std::string PageOf(const std::string& job) { return "1. " + job + "(Gray)"; }

// A one-inch page that prints its job's name.
void WriteJob(const fs::path& file, const std::string& name)
{
    WriteAll(file, "%!PS\n<< /PageSize [72 72] >> setpagedevice\n/Helvetica findfont 20 scalefont setfont\n"
                   "8 28 moveto (" + name + ") show showpage\n");
}

// The films whole on the recorder, by the name of their job.
std::map<std::string, int> FilmsByJob(const fs::path& folder, int jobs)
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
        for (int i = 1; i <= jobs; ++i)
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

// A send of a job whose answer did not tell it stored or imaged.
struct UntoldSend {
    std::string how;   // the round's kill and the client's exit code
    bool told = false;  // the shell traced its tell, which the kill kept from the client
};

// Why a job was filmed more than once, and whether the system could have prevented it.
struct Cause {
    const char* what;
    bool preventable;
};
constexpr Cause kAgainAfterRestart{"imaged again after a restart (killed after a whole film)", false};
constexpr Cause kToldTooLate{"sent again: told, but its shell was killed before the client read it", false};
constexpr Cause kNeverTold{"sent again: filmed, but its client was never told", true};
constexpr Cause kAgainUnlogged{"filmed again after a restart without its log line", true};

struct LoopBounds {
    int jobs;
    int maxKills;
    std::chrono::seconds limit;
};

class KillLoop : public RealShellTest {
protected:
    void SetUp() override
    {
        RealShellTest::SetUp();
        // The shells' steps tell whether a page's tell was made: a user-started shell's go to
        // "shell.err", those of a shell COM started to its client's output.
        TraceShellSteps();
    }
    void Run(const LoopBounds& bounds);
};

void KillLoop::Run(const LoopBounds& bounds)
{
    const char* seedText = std::getenv("VQ_KILL_LOOP_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    std::mt19937 random(seed);
    std::printf("kill loop seed %u\n", seed);
    std::set<std::string> pending;
    for (int i = 1; i <= bounds.jobs; ++i) {
        WriteJob(root / "jobs" / (JobName(i) + ".ps"), JobName(i));
        pending.insert(JobName(i));
    }
    const fs::path classEntry = root / "run" / "com" / "classes" / kJobInputClass;
    const auto start = Clock::now();
    int shellKills = 0, engineKills = 0, rounds = 0, directRounds = 0;
    std::map<std::string, int> sends;
    std::map<std::string, std::vector<UntoldSend>> untold;
    while (!pending.empty() && Clock::now() - start < bounds.limit) {
        ++rounds;
        if (shell <= 0) {
            // A shell COM started for the last client ends once that client has gone: only
            // then is a shell started here the one clients reach.
            EXPECT_TRUE(WaitFor([&] { return !fs::exists(classEntry); }, 120s)) << "a shell COM started stayed";
            StartShell();
        }
        std::vector<std::string> jobs;
        for (const std::string& job : pending)
            if (jobs.size() < kJobsASession)
                jobs.push_back(job);
        std::vector<std::string> files;
        for (const std::string& job : jobs)
            files.push_back(job + ".ps");
        const size_t films = Films().size();
        const std::string log = Log();
        const size_t traced = ReadText(root / "shell.err").size();
        const size_t imaging = Occurrences(log, "\tImaging\t"), processed = Occurrences(log, "Processing \"");
        const pid_t sender = StartSending(files);
        std::string killed = "no kill";
        if (shellKills + engineKills < bounds.maxKills) {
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
        const int code = Finish(sender, 300s);
        const std::string said = ReadText(sent);
        const std::string steps = ReadText(root / "shell.err");
        const std::string trace = said + (traced < steps.size() ? steps.substr(traced) : std::string());
        directRounds += said.find("%%[ Imaged: ") != std::string::npos;
        // What a client does with the answer: a session that ended well took every job; one
        // that reported failed jobs took the others; one cut short took the jobs it was told
        // stored or imaged. The pages of a failed job stored or imaged are not sent again.
        for (const std::string& job : jobs) {
            ++sends[job];
            const std::string page = PageOf(job);
            const bool failed = said.find("eripsend: job " + (root / "jobs" / (job + ".ps")).string() + " failed") !=
                                std::string::npos;
            const bool told = code == 0 || (code == 3 && !failed) ||
                              said.find("%%[ Stored: " + page + " ]%%") != std::string::npos ||
                              said.find("%%[ Imaged: " + page + " ]%%") != std::string::npos;
            if (told) {
                pending.erase(job);
                continue;
            }
            const bool traceTold = trace.find("step page stored: " + page + "\n") != std::string::npos ||
                                   trace.find("step page imaged directly: " + page + "\n") != std::string::npos;
            untold[job].push_back({killed + ", exit code " + std::to_string(code), traceTold});
        }
        std::printf("round %d at %.1f s: %s, exit code %d, %zu jobs left\n", rounds,
                    std::chrono::duration<double>(Clock::now() - start).count(), killed.c_str(), code, pending.size());
        std::fflush(stdout);
    }
    if (shell <= 0) {
        EXPECT_TRUE(WaitFor([&] { return !fs::exists(classEntry); }, 120s)) << "a shell COM started stayed";
        StartShell();
    }
    WaitForFilms(static_cast<size_t>(bounds.jobs));
    const std::map<std::string, int> films = FilmsByJob(root / "film", bounds.jobs);
    std::string logs;
    for (const auto& entry : fs::directory_iterator(root / "log"))
        if (entry.path().filename() != "shell.log")
            logs += ReadText(entry.path());
    logs += Log();

    int filmed = 0, duplicates = 0, losses = 0;
    std::map<const Cause*, int> causes;
    for (int i = 1; i <= bounds.jobs; ++i) {
        const std::string job = JobName(i);
        const auto it = films.find(job);
        const int n = it == films.end() ? 0 : it->second;
        filmed += n;
        losses += n == 0;
        EXPECT_NE(n, 0) << job << " was lost";
        if (n < 2)
            continue;
        duplicates += n - 1;
        // Each film past the first: a restart's logged film again, a send whose film its
        // client was not told, else a film again that nothing logged.
        int extra = n - 1;
        const int logged = static_cast<int>(Occurrences(logs, PageOf(job) + ": imaged again after a restart"));
        causes[&kAgainAfterRestart] += std::min(extra, logged);
        extra -= std::min(extra, logged);
        std::printf("%s filmed %d times, sent %d times\n", job.c_str(), n, sends[job]);
        // A send whose tell the shell made stored its page, which was filmed; one without
        // may have stored nothing: films are laid to the first kind first.
        std::stable_partition(untold[job].begin(), untold[job].end(), [](const UntoldSend& s) { return s.told; });
        for (const UntoldSend& send : untold[job]) {
            std::printf("  a send not told: %s%s\n", send.how.c_str(), send.told ? " (the shell had told it)" : "");
            if (extra > 0) {
                ++causes[send.told ? &kToldTooLate : &kNeverTold];
                --extra;
            }
        }
        causes[&kAgainUnlogged] += extra;
        for (size_t at = logs.find(PageOf(job)); at != std::string::npos; at = logs.find(PageOf(job), at + 1))
            std::printf("  %s\n", logs.substr(at, logs.find('\n', at) - at).c_str());
    }
    std::printf("kill loop: seed %u, %d jobs, %d rounds (%d by a shell COM started), %d kills (shell %d, engine %d), "
                "%d films, %d duplicates, %d losses, %zu jobs never told stored\n",
                seed, bounds.jobs, rounds, directRounds, shellKills + engineKills, shellKills, engineKills, filmed,
                duplicates, losses, pending.size());
    for (const Cause* cause : {&kAgainAfterRestart, &kToldTooLate, &kNeverTold, &kAgainUnlogged}) {
        std::printf("  duplicates %s: %d (%s)\n", cause->what, causes[cause],
                    cause->preventable ? "preventable" : "not preventable");
        if (cause->preventable) {
            EXPECT_EQ(causes[cause], 0) << cause->what;
        }
    }
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// The long run, by scripts/kill_loop.
TEST_F(KillLoop, EveryJobIsFilmedExactlyOnce) { Run({40, 20, 10min}); }

// CI's run: a few jobs and a handful of kills.
TEST_F(KillLoop, AShortRunFilmsEveryJobOnce) { Run({5, 3, 60s}); }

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
