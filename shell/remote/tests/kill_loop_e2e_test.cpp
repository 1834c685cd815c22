// The road under kills: small jobs sent through the real shell while the shell is killed
// where it stops itself at one of the road's traced steps, and its engine while a job is
// processed, the client sending again what a real client would: each job its answer did not
// tell stored or imaged, by eripsend's exit code and words. Each moment is waited for while
// anything of its round is on the road, past the client's end, and every kill planned must be
// made. Each job must end on film exactly once; a job filmed twice is counted by its cause,
// and only a kill after a whole film (logged "imaged again" by a later start), or between a
// page's tell and its client's read, is one the system cannot prevent. A page stored whose
// client was never told is held by the next start, not filmed (one whose line the kill caught
// while it was written to the client may have been read: it waits in Held). A short run is CI's;
// scripts/kill_loop runs the long one. A second test measures, per page, the windows of its
// tell and how long after its film is whole the shell records it imaged: a kill inside that
// window images it again.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

// Whether the child has ended; it is left to be collected.
bool HasEnded(pid_t child)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

// A send of a job whose answer did not tell it stored or imaged.
struct UntoldSend {
    std::string how;      // the round's kill and the client's exit code
    bool said = false;    // the shell traced its tell made, which the kill kept from the client
    bool stored = false;  // the shell traced its page stored, its tell about to be made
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

// A moment of the road where a kill lands: the shell stops itself at a traced step and is
// killed there; the engine is killed while the client sends, once the log says a job is
// processed.
struct Moment {
    const char* what;
    const char* step;  // null: the engine
};
constexpr Moment kMoments[] = {
    {"a page written", "page band stored"},
    {"a page stored, its client not yet told", "page stored"},
    {"a page told", "page told"},
    {"a page taken in", "intake rotate"},
    {"imaging", "page imaging"},
    {"a film", "film written"},
    {"a page recorded imaged", "page imaged"},
    {"filing", "page filing"},
    {"a page moved", "page moved"},  // to Completed, or back to the top of Active at a start
    {"a page filed", "page filed"},
    {"the engine, a job processed", nullptr},
};
constexpr size_t kMomentCount = std::size(kMoments);

struct LoopBounds {
    int jobs;
    int maxKills;
    std::chrono::seconds limit;
    // The moments the kills are drawn from, by index; none: all.
    std::vector<size_t> moments = {};
};

// The job whose film was whole at a shell's kill while its page was not yet off the Active
// list (empty: none): the one kill that may image a page again, with a later start's line.
struct KillRecord {
    std::string wholeAtKill;
};

class KillLoop : public RealShellTest {
protected:
    void SetUp() override
    {
        RealShellTest::SetUp();
        // The shells' steps tell whether a page's tell was made and let a shell stop at a
        // moment: a user-started shell's go to "shell.err", those of a shell COM started to
        // its client's output.
        TraceShellSteps();
    }
    void Run(const LoopBounds& bounds);

    // The shell, stopping itself at the step of `moment` (none: at no step).
    void StartLoopShell(std::optional<size_t> moment);
    void KillShell(int jobs);
    // The moment the shell stopped at, in words: a page moved says where to.
    std::string StoppedAt(size_t moment);
    // Nothing of the shell's is left to film or file once its client has ended.
    bool RoadQuiet();

    fs::path ClassEntry() const { return root / "run" / "com" / "classes" / kJobInputClass; }

    std::optional<size_t> armed;
    std::vector<KillRecord> kills;
    // The logs of the shells in the order they ran; the last is "shell.log".
    std::vector<fs::path> segments;
};

void KillLoop::StartLoopShell(std::optional<size_t> moment)
{
    // A shell COM started for the last client ends once that client has gone: only then is
    // a shell started here the one clients reach.
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(ClassEntry()); }, 120s)) << "a shell COM started stayed";
    armed = moment;
    if (moment)
        ::setenv("VQ_STOP_AT", kMoments[*moment].step, 1);
    shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    ::unsetenv("VQ_STOP_AT");
    ASSERT_GT(shell, 0);
    // A shell may stop at its moment before it takes clients: filming what a kill left.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(ClassEntry()) || IsStopped(shell); }, 60s))
        << ReadAll(root / "shell.err");
}

void KillLoop::KillShell(int jobs)
{
    ::kill(shell, SIGKILL);
    Finish(shell, 30s);
    shell = -1;
    fs::remove(ClassEntry());
    // The steps of this shell alone: each start writes its own. A film written whose page
    // the shell had not yet taken off the Active list was whole at the kill.
    const std::string steps = ReadText(root / "shell.err");
    const std::string filmStep = "step film written: ";
    std::string whole;
    const size_t film = steps.rfind(filmStep);
    if (film != std::string::npos && steps.find("step page off the Active list", film) == std::string::npos) {
        const size_t from = film + filmStep.size();
        const fs::path sidecar = fs::path(steps.substr(from, steps.find('\n', from) - from)).replace_extension(".txt");
        const std::string text = ReadText(sidecar);
        const size_t job = text.find("job=");
        const std::string named =
            job == std::string::npos ? std::string() : text.substr(job, text.find('\n', job) - job);
        for (int i = 1; i <= jobs && whole.empty(); ++i)
            if (named.find(JobName(i)) != std::string::npos)
                whole = JobName(i);
    }
    kills.push_back({whole});
    // Each shell's log is kept whole for the figures.
    const fs::path kept = root / "log" / ("shell" + std::to_string(segments.size()) + ".log");
    std::error_code none;  // a shell killed before its first line wrote none
    fs::rename(root / "log" / "shell.log", kept, none);
    segments.push_back(kept);
}

std::string KillLoop::StoppedAt(size_t moment)
{
    std::string what = kMoments[moment].what;
    if (!kMoments[moment].step || kMoments[moment].step != std::string_view("page moved"))
        return what;
    const std::string steps = ReadText(root / "shell.err");
    const std::string step = "step page moved: ";
    const size_t at = steps.rfind(step);
    if (at == std::string::npos)
        return what;
    const size_t from = at + step.size();
    // The page's new path: its folder is the queue's.
    const fs::path path = steps.substr(from, steps.find('\n', from) - from);
    return what + " to " + path.parent_path().filename().string();
}

bool KillLoop::RoadQuiet()
{
    const std::string steps = ReadText(root / "shell.err");
    return BufferQuiet() && Occurrences(steps, "step page off the Active list") >=
                                Occurrences(steps, "step page imaging");
}

void KillLoop::Run(const LoopBounds& bounds)
{
    const char* seedText = std::getenv("VQ_KILL_LOOP_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : std::random_device{}();
    std::mt19937 random(seed);
    std::printf("kill loop seed %u\n", seed);
    std::set<std::string> pending;
    for (int i = 1; i <= bounds.jobs; ++i) {
        WriteSmallJob(root / "jobs" / (JobName(i) + ".ps"), JobName(i));
        pending.insert(JobName(i));
    }
    // The kills to make, drawn so that each moment comes in turn before any comes again.
    std::vector<size_t> drawn = bounds.moments;
    if (drawn.empty())
        for (size_t m = 0; m < kMomentCount; ++m)
            drawn.push_back(m);
    std::vector<size_t> plan;
    while (plan.size() < static_cast<size_t>(bounds.maxKills)) {
        std::shuffle(drawn.begin(), drawn.end(), random);
        plan.insert(plan.end(), drawn.begin(), drawn.end());
    }
    plan.resize(static_cast<size_t>(bounds.maxKills));
    // A shell stops at the first kill of the plan that is the shell's; the engine's are
    // made while a shell runs.
    auto nextShellMoment = [&]() -> std::optional<size_t> {
        for (size_t m : plan)
            if (kMoments[m].step)
                return m;
        return std::nullopt;
    };
    auto planned = [&](size_t moment) { return std::find(plan.begin(), plan.end(), moment); };
    constexpr size_t kEngine = kMomentCount - 1;

    const auto start = Clock::now();
    int engineKills = 0, rounds = 0, directRounds = 0;
    std::vector<std::pair<int, size_t>> fell;  // round, moment
    std::map<std::string, int> sends;
    std::map<std::string, std::vector<UntoldSend>> untold;
    auto killShell = [&](int round) {
        fell.emplace_back(round, *armed);
        if (const auto at = planned(*armed); at != plan.end())
            plan.erase(at);
        std::printf("round %d: shell killed at %s\n", round, StoppedAt(*armed).c_str());
        KillShell(bounds.jobs);
    };
    while (!pending.empty() && Clock::now() - start < bounds.limit) {
        ++rounds;
        if (shell > 0 && IsStopped(shell))
            killShell(rounds);
        if (shell <= 0) {
            StartLoopShell(nextShellMoment());
            if (IsStopped(shell)) {
                killShell(rounds);
                continue;
            }
        }
        // Jobs are kept for the kills still to come: each round sends its share.
        const size_t killsLeft = plan.size();
        const size_t share = std::max<size_t>(1, (pending.size() + killsLeft) / (killsLeft + 1));
        std::vector<std::string> jobs;
        for (const std::string& job : pending)
            if (jobs.size() < std::min<size_t>(share, kJobsASession))
                jobs.push_back(job);
        std::vector<std::string> files;
        for (const std::string& job : jobs)
            files.push_back(job + ".ps");
        const size_t traced = ReadText(root / "shell.err").size();
        const size_t processed = Occurrences(Log(), "Processing \"");
        const pid_t sender = StartSending(files);
        const bool engineRound = planned(kEngine) != plan.end();
        auto rendering = [&] { return engineRound && Occurrences(Log(), "Processing \"") > processed; };
        // The moment is waited for while anything of the round's jobs is on the road,
        // after its client has ended too; the sender, once ended, is left for Finish.
        EXPECT_TRUE(WaitFor([&] {
            return IsStopped(shell) || (rendering() && !HasEnded(sender)) || (HasEnded(sender) && RoadQuiet());
        }, 300s)) << "round " << rounds << " never ended";
        std::string killed = "no kill";
        if (IsStopped(shell)) {
            killed = "shell killed at " + StoppedAt(*armed);
            killShell(rounds);
        } else if (rendering() && !HasEnded(sender)) {
            const std::vector<pid_t> engines = Children(shell, "psengine");
            if (!engines.empty()) {
                ::kill(engines[0], SIGKILL);
                ++engineKills;
                fell.emplace_back(rounds, kEngine);
                plan.erase(planned(kEngine));
                killed = "engine killed";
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
                              said.find(PageAnswer("Stored", page)) != std::string::npos ||
                              said.find(PageAnswer("Imaged", page)) != std::string::npos;
            if (told) {
                pending.erase(job);
                continue;
            }
            const bool traceSaid = trace.find("step page told: " + page + "\n") != std::string::npos ||
                                   trace.find("step page imaged directly: " + page + "\n") != std::string::npos;
            const bool traceStored = trace.find("step page stored: " + page + "\n") != std::string::npos;
            untold[job].push_back({killed + ", exit code " + std::to_string(code), traceSaid, traceStored});
        }
        std::printf("round %d at %.1f s: %zu jobs sent, %s, exit code %d, %zu jobs left\n", rounds,
                    std::chrono::duration<double>(Clock::now() - start).count(), jobs.size(), killed.c_str(), code,
                    pending.size());
        std::fflush(stdout);
    }
    // A shell stopped at its moment after its round ended is killed there too.
    if (shell > 0 && RoadQuiet() && IsStopped(shell))
        killShell(rounds);
    // Held as not told, or as maybe told (killed as its line was written to the client).
    const std::string heldLine = ": stored before the restart";
    // Every job on film or held; then any page too many is still on the road.
    auto settle = [&] {
        WaitFor([&] {
            std::string logs;
            for (const fs::path& segment : segments)
                logs += ReadText(segment);
            logs += Log();
            const std::map<std::string, int> now = FilmsByJob(root / "film", bounds.jobs);
            for (int i = 1; i <= bounds.jobs; ++i)
                if (!now.contains(JobName(i)) && logs.find(PageOf(JobName(i)) + heldLine) == std::string::npos)
                    return false;
            return true;
        }, 180s);
        WaitFor([&] { return BufferQuiet(); }, 60s);
    };
    if (shell <= 0)
        StartLoopShell(std::nullopt);
    settle();
    if (shell > 0 && IsStopped(shell)) {
        killShell(rounds);
        StartLoopShell(std::nullopt);
        settle();
    }
    const std::map<std::string, int> films = FilmsByJob(root / "film", bounds.jobs);
    segments.push_back(root / "log" / "shell.log");
    std::vector<std::string> logs;
    std::string allLogs;
    for (const fs::path& segment : segments) {
        logs.push_back(ReadText(segment));
        allLogs += logs.back();
    }

    const std::string heldList = ReadText(root / "PageBuff" / "Held" / "Queue.Lst");
    int filmed = 0, duplicates = 0, losses = 0, held = 0, heldTold = 0;
    std::map<const Cause*, int> causes;
    for (int i = 1; i <= bounds.jobs; ++i) {
        const std::string job = JobName(i);
        const auto it = films.find(job);
        const int n = it == films.end() ? 0 : it->second;
        const int heldHere = static_cast<int>(Occurrences(allLogs, PageOf(job) + heldLine));
        held += heldHere;
        filmed += n;
        // A kill while the shell writes its line to the client holds a page whose client may
        // have read it and not send it again: not filmed, it waits in Held for the operator.
        const bool waitsInHeld = n == 0 && heldHere > 0;
        heldTold += waitsInHeld;
        if (waitsInHeld) {
            EXPECT_NE(heldList.find(job + "(Gray)"), std::string::npos) << job << " is not in Held\n" << heldList;
        }
        losses += n == 0 && !waitsInHeld;
        EXPECT_TRUE(n > 0 || waitsInHeld) << job << " was lost";
        if (n < 2 && !heldHere)
            continue;
        std::printf("%s filmed %d times, sent %d times, held %d times%s\n", job.c_str(), n, sends[job], heldHere,
                    waitsInHeld ? ", its client told: waits in Held" : "");
        if (n >= 2)
            duplicates += n - 1;
        // Each film past the first: a restart's logged film again after a kill that found
        // its film whole, its page not yet done (each such kill excuses one line of a later
        // shell's log; a film of the job the killed shell had finished with excuses none), a
        // send whose client the shell had told but did not read it, else a film nothing
        // excuses.
        int extra = std::max(0, n - 1);
        int credits = 0, excused = 0;
        for (size_t s = 0; s < logs.size(); ++s) {
            const int lines = static_cast<int>(Occurrences(logs[s], PageOf(job) + ": imaged again after a restart"));
            const int use = std::min({lines, credits, extra - excused});
            excused += use;
            credits -= use;
            if (s < kills.size())
                credits += kills[s].wholeAtKill == job;
        }
        causes[&kAgainAfterRestart] += excused;
        extra -= excused;
        // A send whose tell the shell made stored its page, which was filmed; one whose page
        // was stored but not told is held by the next start (each held line accounts for
        // one), so a film of it is one the system should have prevented; one with neither
        // stored nothing. Films are laid to the first kind first.
        std::stable_partition(untold[job].begin(), untold[job].end(), [](const UntoldSend& s) { return s.said; });
        int heldLeft = heldHere;
        for (const UntoldSend& send : untold[job]) {
            const bool wasHeld = !send.said && send.stored && heldLeft > 0;
            heldLeft -= wasHeld;
            std::printf("  a send not told: %s%s\n", send.how.c_str(),
                        send.said ? " (the shell had told it)" : wasHeld ? " (its page held)" :
                        send.stored ? " (its page stored)" : "");
            if (extra > 0 && (send.said || (send.stored && !wasHeld))) {
                ++causes[send.said ? &kToldTooLate : &kNeverTold];
                --extra;
            }
        }
        causes[&kAgainUnlogged] += extra;
        for (size_t s = 0; s < logs.size(); ++s)
            for (size_t at = logs[s].find(PageOf(job)); at != std::string::npos; at = logs[s].find(PageOf(job), at + 1))
                std::printf("  shell %zu: %s\n", s + 1, logs[s].substr(at, logs[s].find('\n', at) - at).c_str());
    }
    std::printf("kill loop: seed %u, %d jobs, %d rounds (%d by a shell COM started), %zu kills (shell %zu, engine %d), "
                "%d films, %d duplicates, %d losses, %d pages held (their clients not told; %d of them told as the "
                "kill fell and left in Held), %zu jobs never told stored\n",
                seed, bounds.jobs, rounds, directRounds, fell.size(), kills.size(), engineKills, filmed, duplicates,
                losses, held, heldTold, pending.size());
    std::map<size_t, int> where;
    for (const auto& [round, moment] : fell)
        ++where[moment];
    for (const auto& [moment, count] : where)
        std::printf("  kills at %s: %d\n", kMoments[moment].what, count);
    for (const Cause* cause : {&kAgainAfterRestart, &kToldTooLate, &kNeverTold, &kAgainUnlogged}) {
        std::printf("  duplicates %s: %d (%s)\n", cause->what, causes[cause],
                    cause->preventable ? "preventable" : "not preventable");
        if (cause->preventable) {
            EXPECT_EQ(causes[cause], 0) << cause->what;
        }
    }
    // Every kill planned is made while jobs are left; the run says where each fell.
    EXPECT_EQ(fell.size(), static_cast<size_t>(bounds.maxKills)) << (pending.empty() ? "the jobs ran out" : "");
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(CloseShell(), 0) << ReadAll(root / "shell.err");
}

// The long run, by scripts/kill_loop: every moment in turn.
TEST_F(KillLoop, EveryJobIsFilmedExactlyOnce) { Run({40, 22, 15min}); }

// CI's run: a few jobs, killed where the client is told and where the page is imaged,
// filmed and filed.
TEST_F(KillLoop, AShortRunFilmsEveryJobOnce) { Run({5, 4, 200s, {1, 4, 5, 7}}); }

// The lines a program writes into a fifo that hold `part`, each with the time it was read,
// from a reader of their own; the fifo is made by the constructor, and the lines are whole
// once the writer has closed it and Join returned.
class TimedLines {
public:
    TimedLines(fs::path fifo, std::string part) : m_fifo(std::move(fifo)), m_part(std::move(part))
    {
        m_made = ::mkfifo(m_fifo.c_str(), 0600) == 0;
        if (m_made)
            m_reader = std::thread([this] { Read(); });
    }
    ~TimedLines() { Join(); }
    bool Made() const { return m_made; }
    void Join()
    {
        if (m_reader.joinable())
            m_reader.join();
    }
    // The time of the first line that holds `text`.
    std::optional<Clock::time_point> Find(const std::string& text) const
    {
        for (const auto& [when, line] : lines)
            if (line.find(text) != std::string::npos)
                return when;
        return std::nullopt;
    }

    std::vector<std::pair<Clock::time_point, std::string>> lines;

private:
    void Read()
    {
        const int fd = ::open(m_fifo.c_str(), O_RDONLY | O_CLOEXEC);
        std::string partial;
        char buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            const auto now = Clock::now();
            partial.append(buffer, static_cast<size_t>(n));
            for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1))
                if (partial.substr(0, end).find(m_part) != std::string::npos)
                    lines.emplace_back(now, partial.substr(0, end));
        }
        if (fd >= 0)
            ::close(fd);
    }

    fs::path m_fifo;
    std::string m_part;
    bool m_made = false;
    std::thread m_reader;
};

std::string Summary(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "min %.0f us, median %.0f us, max %.0f us", v.front(), v[v.size() / 2],
                  v.back());
    return text;
}

// Per page: the time from the recorder's film being whole to the shell's record of the page
// imaged ("page imaged"), and to the page's end as the plug-in reports it after its close
// ("page end"); and the windows of a page's tell: from the shell's step "page stored" (its
// tell about to be made, the page held if the shell is killed from here) to "page told" (the
// tell made and its note gone), and on to the client's read of the line (a page the client
// sends again if the shell is killed before). Read from the shell's debug output and the
// client's output as they come.
TEST_F(KillLoop, WindowFromAWholeFilmToItsRecord)
{
    constexpr int kPages = 12;
    std::vector<std::string> jobs;
    for (int i = 1; i <= kPages; ++i) {
        WriteSmallJob(root / "jobs" / (JobName(i) + ".ps"), JobName(i));
        jobs.push_back(JobName(i) + ".ps");
    }
    TimedLines steps(root / "shell.fifo", "step ");
    ASSERT_TRUE(steps.Made());
    ::setenv("VQ_DEBUG", "1", 1);
    shell = Spawn({(program / "shell").string()}, root / "shell.fifo", program);
    ::unsetenv("VQ_DEBUG");
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(root / "run" / "com" / "classes" / kJobInputClass); }, 60s));
    // The client prints a job's answer once the job has ended.
    TimedLines client(root / "client.fifo", "%%[ Stored: ");
    ASSERT_TRUE(client.Made());
    sent = root / "client.fifo";
    EXPECT_EQ(Send(jobs), 0);
    client.Join();
    EXPECT_EQ(WaitForFilms(kPages).size(), static_cast<size_t>(kPages));
    EXPECT_EQ(CloseShell(), 0);
    steps.Join();

    std::vector<double> toTold, toClient;
    for (const std::string& job : jobs) {
        const std::string page = PageOf(job.substr(0, job.size() - 3));
        const auto stored = steps.Find("step page stored: " + page);
        const auto told = steps.Find("step page told: " + page);
        const auto read = client.Find(PageAnswer("Stored", page));
        ASSERT_TRUE(stored && told && read) << page;
        toTold.push_back(std::chrono::duration<double, std::micro>(*told - *stored).count());
        toClient.push_back(std::chrono::duration<double, std::micro>(*read - *told).count());
    }
    std::printf("page stored -> told (a kill holds the page): %s\n", Summary(toTold).c_str());
    std::printf("told -> the client prints it (a kill has it sent again): %s\n", Summary(toClient).c_str());
    const auto& lines = steps.lines;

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
    std::printf("film whole -> recorded imaged: %s\n", Summary(toRecord).c_str());
    std::printf("film whole -> page end after the close: %s\n", Summary(toEnd).c_str());
}

}  // namespace
