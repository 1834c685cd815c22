// A page's life killed at each of its durable file-system steps: the shell counts its own
// renames, links, unlinks and synced writes below the page buffer and the film folder
// (platform/write_trace.h) and stops itself at the N-th; a first run finds the steps from the
// job's arrival to the page's filing, then each step is a kill, followed by one of three
// continuations: a start that images; a start with output off, the page moved into Held by
// the operator, a close, a start and its release; a start killed at its own first durable
// step, then a third. The client sends again what it was not told stored, as a real client
// does. After each: the page is on film or held with its reason, filmed twice only with
// "imaged again", and what the client was told agrees with what was kept. CI runs a sample;
// scripts/write_crash_loop runs every step with every continuation.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

constexpr const char* kJob = "w01";
const std::string kPage = std::string("1. ") + kJob + "(Gray)";
const std::string kImagedAgain = kPage + ": imaged again after a restart";
const std::string kHeldUntold = kPage + ": stored before the restart, but its client was not told";
// Held as its client may have read the line the kill cut short.
const std::string kHeldMaybeTold = kPage + ": stored before the restart; its client may not have read that it was";
const std::string kShellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";

// The queues as the network command service numbers them.
constexpr int kActiveQueue = 0;
constexpr int kHeldQueue = 3;

enum class Then { Images, HeldAndReleased, KilledInRecovery };
constexpr Then kContinuations[] = {Then::Images, Then::HeldAndReleased, Then::KilledInRecovery};

const char* Name(Then then)
{
    switch (then) {
    case Then::Images: return "a start that images";
    case Then::HeldAndReleased: return "output off, moved to Held, closed, started, released";
    case Then::KilledInRecovery: return "a start killed at its first durable step, then a third";
    }
    return "";
}

// One kill and what followed it.
struct Case {
    unsigned long step;
    Then then;
};

// What a case found wrong; empty when nothing.
struct Outcome {
    std::string stoppedAt;  // the trace line of the step the kill fell after
    std::string kept;       // what was kept and said at the end
    std::vector<std::string> faults;
};

// The "write N: ..." lines of a trace, in order (a line another trace left unended may
// precede one).
std::vector<std::string> WriteLines(const std::string& trace)
{
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        for (size_t at = line.find("write "); at != std::string::npos; at = line.find("write ", at + 1))
            if (at + 6 < line.size() && std::isdigit(static_cast<unsigned char>(line[at + 6]))) {
                lines.push_back(line.substr(at));
                break;
            }
    return lines;
}

// Whether the child has ended; it is left to be collected.
bool HasEnded(pid_t child)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

class WriteCrash : public RealShellTest {
protected:
    void SetUp() override
    {
        RealShellTest::SetUp();
        port = free_port();
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {"add", kShellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
                 {"add", kShellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d",
                  std::to_string(port)},
             })
            ASSERT_EQ(Reg(root, step), 0) << ReadAll(root / "vqreg.out");
        WriteSmallJob(root / "jobs" / (std::string(kJob) + ".ps"), kJob);
        TraceShellSteps();
        // The steps counted: the page buffer's and the film folder's, not the registry's nor
        // the log's.
        counted = fs::weakly_canonical(root / "PageBuff").string() + ":" +
                  fs::weakly_canonical(root / "film").string();
    }

    fs::path ClassEntry() const { return root / "run" / "com" / "classes" / kJobInputClass; }

    // The steps of a page's life from its job's arrival to its filing, by a run unharmed.
    std::vector<std::string> FindSteps(unsigned long& first);
    Outcome Run(const Case& c);

    // A shell counting its steps (output on or off), stopping itself after the `stopAt`-th;
    // waited for until it takes clients or has stopped. False when it did neither.
    bool Launch(bool output, unsigned long stopAt = 0);
    void Kill();
    int Close();
    // The shell's log kept whole once the shell has ended; the logs of the case so far.
    void KeepLog();
    std::string Logs();
    // The job sent again when its client was never told it stored or imaged, as a client
    // would, waited for until the client ends.
    void SendIfUntold(std::vector<std::string>& faults);
    void NoteAnswer(int code);
    // Every page of the job on film or held with a line, then nothing left on the road.
    bool Settle();
    bool Serving();
    // The page filed and its imaging record gone: its life's last step made.
    bool Filed();

    uint16_t port = 0;
    std::string counted;
    int starts = 0;
    std::vector<fs::path> kept;
    bool told = false;
    int sends = 0;
    fs::path trace;
};

bool WriteCrash::Launch(bool output, unsigned long stopAt)
{
    WriteShellConfig({}, output);
    ::setenv("VQ_WRITE_STEPS", counted.c_str(), 1);
    if (stopAt)
        ::setenv("VQ_STOP_AT_WRITE", std::to_string(stopAt).c_str(), 1);
    trace = root / ("shell" + std::to_string(++starts) + ".err");
    shell = Spawn({(program / "shell").string()}, trace, program);
    ::unsetenv("VQ_STOP_AT_WRITE");
    ::unsetenv("VQ_WRITE_STEPS");
    return shell > 0 && WaitFor([&] { return fs::exists(ClassEntry()) || IsStopped(shell); }, 60s);
}

void WriteCrash::Kill()
{
    if (shell <= 0)
        return;
    ::kill(shell, SIGKILL);
    Finish(shell, 30s);
    shell = -1;
    // A killed shell leaves its class entry; a client would take it for a shell running.
    fs::remove(ClassEntry());
    KeepLog();
}

int WriteCrash::Close()
{
    const int code = CloseShell(60s);
    KeepLog();
    return code;
}

void WriteCrash::KeepLog()
{
    const fs::path segment = root / "log" / ("shell" + std::to_string(kept.size()) + ".log");
    std::error_code none;  // a shell killed before its first line wrote none
    fs::rename(root / "log" / "shell.log", segment, none);
    kept.push_back(segment);
}

std::string WriteCrash::Logs()
{
    std::string logs;
    for (const fs::path& segment : kept)
        logs += ReadText(segment);
    return logs + Log();
}

void WriteCrash::NoteAnswer(int code)
{
    const std::string said = ReadText(sent);
    told = told || code == 0 || said.find(PageAnswer("Stored", kPage)) != std::string::npos ||
           said.find(PageAnswer("Imaged", kPage)) != std::string::npos;
}

void WriteCrash::SendIfUntold(std::vector<std::string>& faults)
{
    if (told)
        return;
    ++sends;
    const int code = Send({std::string(kJob) + ".ps"});
    NoteAnswer(code);
    if (code != 0)
        faults.push_back("the job sent again ended with " + std::to_string(code) + ": " + ReadText(sent));
}

bool WriteCrash::Serving() { return ListensOn(shell, port); }

bool WriteCrash::Filed()
{
    return ReadText(root / "PageBuff" / "Completed" / "Queue.Lst").find(kPage) != std::string::npos &&
           BufferQuiet() && !fs::exists(root / "PageBuff" / "Active" / ".Imaging") &&
           ReadText(trace).find("step page off the Active list") != std::string::npos;
}

bool WriteCrash::Settle()
{
    const fs::path held = root / "PageBuff" / "Held" / "Queue.Lst";
    const bool placed = WaitFor([&] {
        return !Films().empty() ||
               (ReadText(held).find(kPage) != std::string::npos && (Logs().find(kHeldUntold) != std::string::npos ||
                                                                     Logs().find(kHeldMaybeTold) != std::string::npos));
    }, 180s);
    return WaitFor([&] { return BufferQuiet(); }, 60s) && placed;
}

std::vector<std::string> WriteCrash::FindSteps(unsigned long& first)
{
    EXPECT_TRUE(Launch(true)) << ReadAll(trace);
    // Idle once its start has taken up the imaging record: what it counts from here is the
    // job's.
    EXPECT_TRUE(WaitFor([&] { return ReadText(trace).find("step imaging record taken up") != std::string::npos; },
                        60s));
    first = WriteLines(ReadText(trace)).size() + 1;
    EXPECT_EQ(Send({std::string(kJob) + ".ps"}), 0) << ReadText(sent);
    EXPECT_TRUE(WaitFor([&] { return Filed(); }, 180s)) << Log();
    const std::vector<std::string> lines = WriteLines(ReadText(trace));
    EXPECT_EQ(Close(), 0);
    EXPECT_EQ(Films().size(), 1u);
    return {lines.begin() + static_cast<long>(std::min<size_t>(first - 1, lines.size())), lines.end()};
}

Outcome WriteCrash::Run(const Case& c)
{
    Outcome outcome;
    std::vector<std::string>& faults = outcome.faults;
    // A fresh page buffer, film folder and log.
    for (const char* sub : {"PageBuff", "film", "log"}) {
        fs::remove_all(root / sub);
        fs::create_directories(root / sub);
    }
    kept.clear();
    told = false;
    sends = 1;

    if (!Launch(true, c.step)) {
        faults.push_back("the shell did not start");
        Kill();
        return outcome;
    }
    if (IsStopped(shell)) {
        faults.push_back("stopped before it took clients");
        Kill();
        return outcome;
    }
    const pid_t sender = StartSending({std::string(kJob) + ".ps"});
    WaitFor([&] { return IsStopped(shell) || (HasEnded(sender) && Filed()); }, 180s);
    if (!IsStopped(shell)) {
        outcome.stoppedAt = "(not reached)";
        Finish(sender, 60s);
        Close();
        return outcome;
    }
    const std::vector<std::string> lines = WriteLines(ReadText(trace));
    outcome.stoppedAt = lines.empty() ? "?" : lines.back();
    Kill();
    NoteAnswer(Finish(sender, 60s));
    const bool toldAtKill = told;

    auto close = [&](const char* when) {
        if (const int code = Close(); code != 0)
            faults.push_back(std::string("the close ") + when + " ended with " + std::to_string(code));
    };
    auto start = [&](bool output, unsigned long stopAt = 0) {
        const bool up = Launch(output, stopAt);
        if (!up)
            faults.push_back("a start did not come up");
        return up;
    };
    int moved = -1;  // the pages the operator moved into Held
    switch (c.then) {
    case Then::Images:
        if (!start(true))
            break;
        SendIfUntold(faults);
        if (!Settle())
            faults.push_back("the road did not settle after the start");
        close("after the start");
        break;
    case Then::HeldAndReleased: {
        if (!start(false))
            break;
        SendIfUntold(faults);
        if (!WaitFor([&] { return IntakeQuiet() && Serving() &&
                                  ReadText(trace).find("step imaging record taken up") != std::string::npos; },
                     60s))
            faults.push_back("the start with output off did not settle");
        NetService net;
        if (!net.Connect(port)) {
            faults.push_back("no network command service");
            break;
        }
        // The operator moves every page of Active into Held.
        std::istringstream active(net.Call("queuepagelist", {kActiveQueue}).value_or(""));
        int count = 0;
        active >> count;
        std::string ids;
        for (int i = 0; i < count; ++i) {
            std::string id;
            active >> id;
            ids += (ids.empty() ? "" : " ") + id;
        }
        moved = count;
        if (count > 0) {
            const std::string answer = net.Call("movepage", {kHeldQueue, -1, count}, ids).value_or("");
            if (answer.rfind(std::to_string(count) + "\n", 0) != 0)
                faults.push_back("the move into Held answered " + answer);
        }
        net.client.reset();
        close("with output off");
        if (!start(true))
            break;
        if (!WaitFor([&] { return Serving() && net.Connect(port); }, 60s)) {
            faults.push_back("no network command service after the close");
            break;
        }
        // The pages moved, the last of Held, released into Active.
        std::istringstream held(net.Call("queuepagelist", {kHeldQueue}).value_or(""));
        int inHeld = 0;
        held >> inHeld;
        std::vector<std::string> heldIds(static_cast<size_t>(std::max(inHeld, 0)));
        for (std::string& id : heldIds)
            held >> id;
        if (count > 0) {
            if (inHeld < count) {
                faults.push_back("Held holds " + std::to_string(inHeld) + " pages after the close, " +
                                 std::to_string(count) + " were moved");
                count = inHeld;
            }
            std::string release;
            for (size_t i = heldIds.size() - static_cast<size_t>(count); i < heldIds.size(); ++i)
                release += (release.empty() ? "" : " ") + heldIds[i];
            const std::string released = net.Call("movepage", {kActiveQueue, -1, count}, release).value_or("");
            if (released.rfind(std::to_string(count) + "\n", 0) != 0)
                faults.push_back("the release answered " + released);
        }
        net.client.reset();
        if (!Settle())
            faults.push_back("the road did not settle after the release");
        close("after the release");
        break;
    }
    case Then::KilledInRecovery:
        if (!start(true, 1))
            break;
        WaitFor([&] {
            return IsStopped(shell) ||
                   (fs::exists(ClassEntry()) && BufferQuiet() &&
                    ReadText(trace).find("step imaging record taken up") != std::string::npos);
        }, 120s);
        if (IsStopped(shell)) {
            const std::vector<std::string> second = WriteLines(ReadText(trace));
            outcome.stoppedAt += " / then " + (second.empty() ? std::string("?") : second.back());
            Kill();
        } else {
            outcome.stoppedAt += " / then no durable step: closed";
            close("of the second start");
        }
        if (!start(true))
            break;
        SendIfUntold(faults);
        if (!Settle())
            faults.push_back("the road did not settle after the third start");
        close("after the third start");
        break;
    }

    // A shell a fault left running.
    if (shell > 0 && IsStopped(shell))
        Kill();
    else if (shell > 0)
        close("after a fault");

    // What was kept, against what the client was told.
    const std::string logs = Logs();
    // One job: every film is its page's. A film is whole once it has its name, whether or not
    // its sidecar was written before the kill.
    const int films = static_cast<int>(Films().size());
    const int held = static_cast<int>(Occurrences(ReadText(root / "PageBuff" / "Held" / "Queue.Lst"), kPage));
    const int heldLines = static_cast<int>(Occurrences(logs, kHeldUntold) + Occurrences(logs, kHeldMaybeTold));
    const int againLines = static_cast<int>(Occurrences(logs, kImagedAgain));
    outcome.kept = std::to_string(films) + " films, " + std::to_string(held) + " held, client told " +
                   (toldAtKill ? "at the kill" : told ? "after sending again" : "never") + ", sent " +
                   std::to_string(sends) + " times, " + std::to_string(againLines) + " \"imaged again\", " +
                   std::to_string(heldLines) + " \"not told\" lines" +
                   (moved >= 0 ? ", " + std::to_string(moved) + " moved into Held by the operator" : "");
    if (films == 0 && held == 0)
        faults.push_back("the page was lost: no film, not held");
    if (films > 1 && againLines < films - 1)
        faults.push_back("filmed " + std::to_string(films) + " times (sent " + std::to_string(sends) + " times), " +
                         std::to_string(againLines) + " \"imaged again\" lines");
    if (held > heldLines)
        faults.push_back("held " + std::to_string(held) + " times, " + std::to_string(heldLines) + " lines say why");
    if (toldAtKill && Occurrences(logs, kHeldUntold) > 0 && films == 0)
        faults.push_back("its client printed it stored, yet it was held as never told");
    if (!BufferQuiet())
        faults.push_back("a page was left on the road");
    return outcome;
}

// CI's sample: steps of each part of the page's life, found among the steps by what they do
// (the first step whose line holds both parts), each with a continuation.
struct SampleRow {
    const char* what;
    const char* has;
    const char* alsoHas;
    Then then;
};
constexpr SampleRow kSample[] = {
    {"the staged page synced", "fdatasync ", "", Then::Images},
    {"the imaging record written", "rename ", "/Active/.Imaging", Then::HeldAndReleased},
    {"the untold note removed", "unlink ", "/.untold.", Then::Images},
    {"the film whole", "rename ", "/film/", Then::Images},
    {"the film whole", "rename ", "/film/", Then::HeldAndReleased},
    {"the page moved into Completed", "/PageBuff/Completed/j", "", Then::KilledInRecovery},
    {"the Completed list written", "rename ", "/Completed/Queue.Lst", Then::Images},
};

// Whether the trace line of a step is one of the row's kind.
bool Matches(const SampleRow& row, const std::string& line)
{
    const std::string rest = line.substr(line.find(": ") + 2);
    return rest.find(row.has) != std::string::npos && rest.find(row.alsoHas) != std::string::npos;
}

// The cases: every step with every continuation (VQ_WRITE_CRASH_ALL); the steps listed in
// VQ_WRITE_CRASH_STEPS ("N,N,...") with every continuation; else CI's sample.
std::vector<Case> Cases(const std::vector<std::string>& steps, unsigned long first)
{
    std::vector<Case> cases;
    if (std::getenv("VQ_WRITE_CRASH_ALL")) {
        for (size_t s = 0; s < steps.size(); ++s)
            for (Then then : kContinuations)
                cases.push_back({first + s, then});
        return cases;
    }
    if (const char* listed = std::getenv("VQ_WRITE_CRASH_STEPS")) {
        std::istringstream in(listed);
        for (std::string step; std::getline(in, step, ',');)
            for (Then then : kContinuations)
                cases.push_back({std::stoul(step), then});
        return cases;
    }
    for (const SampleRow& row : kSample) {
        const auto found =
            std::find_if(steps.begin(), steps.end(), [&](const std::string& line) { return Matches(row, line); });
        if (found == steps.end()) {
            ADD_FAILURE() << "no step of the kind \"" << row.what << "\" among the page's steps";
            continue;
        }
        cases.push_back({first + static_cast<unsigned long>(found - steps.begin()), row.then});
    }
    return cases;
}

TEST_F(WriteCrash, EveryDurableStepOfAPageKilledAndContinued)
{
    unsigned long first = 0;
    const std::vector<std::string> steps = FindSteps(first);
    ASSERT_FALSE(steps.empty());
    std::printf("write crash: %zu durable steps of a page's life (from write %lu):\n", steps.size(), first);
    const std::string rootText = root.string();
    auto shown = [&](std::string line) {
        for (size_t at; (at = line.find(rootText)) != std::string::npos;)
            line.replace(at, rootText.size(), "");
        return line;
    };
    for (const std::string& line : steps)
        std::printf("  %s\n", shown(line).c_str());
    std::fflush(stdout);

    const std::vector<Case> cases = Cases(steps, first);
    int failed = 0, reached = 0;
    for (const Case& c : cases) {
        const Outcome outcome = Run(c);
        reached += outcome.stoppedAt != "(not reached)";
        failed += !outcome.faults.empty();
        std::printf("step %lu, %s: %s\n  %s\n", c.step, Name(c.then), shown(outcome.stoppedAt).c_str(),
                    outcome.kept.c_str());
        for (const std::string& fault : outcome.faults)
            std::printf("  FAULT: %s\n", fault.c_str());
        std::fflush(stdout);
        EXPECT_TRUE(outcome.faults.empty()) << "step " << c.step << " (" << outcome.stoppedAt << "), " << Name(c.then);
    }
    std::printf("write crash: %zu steps, %zu cases, %d reached their step, %d failed\n", steps.size(), cases.size(),
                reached, failed);
}

}  // namespace
