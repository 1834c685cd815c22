// A page's life killed at each of its durable file-system steps: the shell counts its own
// renames, links, unlinks, synced writes and file creations below the page buffer and the
// film folder, names each by its call, the role of its file and its count ("rename mark 2",
// platform/write_trace.h) and stops itself at the step of a name; a first run, the road with
// no fault, finds the steps from the job's arrival to the page's filing, then each step is a
// kill, followed by one of the continuations: a start that images; a start with output off,
// the page moved into Held by the operator, a close, a start and its release; a start killed
// at a step of its own recovery, then a third; a start with output off killed at a step of
// the operator's move into Held, then a start and the release. The client sends again what
// it was not told stored, as a real client does. After each, against what happened (the
// films made, what the client printed): the page is on film or held with its reason, filmed
// twice only with "imaged again", and what the operator reads agrees: the log's lines, the
// page's mark beside it, the words of its row in the queue view and of Page Info (read
// through the test driver inside the shell). CI runs a sample; scripts/write_crash_loop runs
// every step with every continuation.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/netsvc/tests/net_command_client.h"
#include "shell/output/testing/page_book_reader.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

constexpr const char* kJob = "w01";
const std::string kPage = std::string("1. ") + kJob + "(Gray)";
const std::string kImagedAgain = kPage + ": imaged again after a restart";
// Imaged after a kill that may have left a film: a second film said to be possible.
const std::string kImagedMaybeAgain = kPage + ": imaged after a restart; it may already be on film";
const std::string kHeldUntold = kPage + ": stored before the restart, but its client was not told";
// Held as its client may have read the line the kill cut short.
const std::string kHeldMaybeTold = kPage + ": stored before the restart; its client may not have read that it was";
const std::string kFilmBegun = kPage + ": may already be on film, perhaps whole: the shell ended once its film was";
const std::string kNotImagedAgain = kPage + ": filmed before the restart, not imaged again";
const std::string kShellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";

// The words a page's marks show beside it in the queue view and in Page Info.
constexpr const char* kMayBeOnFilm = "may already be on film";
constexpr const char* kFilmBegunWords = "may already be on film, perhaps whole";
constexpr const char* kNotTold = "its client was not told it was stored";
constexpr const char* kMayNotHaveRead = "its client may not have read that it was stored";
constexpr const char* kNotFiled = "on film, not filed";
constexpr const char* kMarkWords[] = {kMayBeOnFilm, kFilmBegunWords, kNotTold, kMayNotHaveRead, kNotFiled};

// Lines the log holds only after a fault or a kill.
constexpr const char* kFaultLines[] = {"imaged again", "may already be on film", "its film had begun",
                                       "before the restart", "not filed", "kept in", "not saved",
                                       "not read", "waits:", "cannot be"};

// The queues as the network command service numbers them.
constexpr int kActiveQueue = 0;
constexpr int kHeldQueue = 3;

enum class Then { Images, HeldAndReleased, KilledInRecovery, KilledInMove };

// What follows a kill; `at`: the step of the second kill, by name or number.
struct Continuation {
    Then then;
    const char* at;
    const char* name;
};
constexpr Continuation kImages{Then::Images, "", "a start that images"};
constexpr Continuation kHeldAndReleased{Then::HeldAndReleased, "",
                                        "output off, moved to Held by the operator, closed, started, released"};
constexpr Continuation kKilledAtFirst{Then::KilledInRecovery, "1",
                                      "a start killed at its first durable step, then a third"};
constexpr Continuation kKilledHolding{Then::KilledInRecovery, "rename Held page file 1",
                                      "a start killed as it moves the page into Held, then a third"};
constexpr Continuation kKilledInMoveFile{Then::KilledInMove, "rename Held page file 1",
                                         "output off, killed as the operator's move takes the page file into Held, "
                                         "then a start, Held released"};
// The start writes every list once: the move's is the second.
constexpr Continuation kKilledInMoveList{Then::KilledInMove, "rename Held queue list 2",
                                         "output off, killed as the operator's move lists the page in Held, "
                                         "then a start, Held released"};
constexpr Continuation kContinuations[] = {kImages,         kHeldAndReleased,  kKilledAtFirst,
                                           kKilledHolding,  kKilledInMoveFile, kKilledInMoveList};

// One kill (after the step of that name) and what followed it.
struct Case {
    std::string step;
    Continuation then;
};

// What a case found wrong; empty when nothing.
struct Outcome {
    std::string stoppedAt;  // the trace line of the step the kill fell after
    std::string kept;       // what was kept and said at the end
    std::vector<std::string> faults;
};

// A traced step: "write N (NAME): CALL PATH[ -> PATH]".
struct Step {
    std::string name;
    std::string line;
};

// The steps of a trace, in order (a line another trace left unended may precede one).
std::vector<Step> Steps(const std::string& trace)
{
    std::vector<Step> steps;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);)
        for (size_t at = line.find("write "); at != std::string::npos; at = line.find("write ", at + 1)) {
            const size_t open = line.find(" (", at), close = line.find("): ", at);
            if (at + 6 < line.size() && std::isdigit(static_cast<unsigned char>(line[at + 6])) &&
                open != std::string::npos && close != std::string::npos && open < close) {
                steps.push_back({line.substr(open + 2, close - open - 2), line.substr(at)});
                break;
            }
        }
    return steps;
}

// The lines of `text` that begin with `head`, without it.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& head)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find(head); at != std::string::npos)
            lines.push_back(line.substr(at + head.size()));
    return lines;
}

// The mark words `text` shows, joined.
std::string MarkWordsIn(const std::string& text)
{
    std::string words;
    for (const char* word : kMarkWords)
        if (text.find(word) != std::string::npos)
            words += (words.empty() ? "\"" : ", \"") + std::string(word) + "\"";
    return words;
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
        // the log's; named by the roles of their files.
        const std::string buffer = fs::weakly_canonical(root / "PageBuff").string();
        const std::string film = fs::weakly_canonical(root / "film").string();
        counted = buffer + ":" + film;
        for (const auto& [role, pattern] : std::vector<std::pair<std::string, std::string>>{
                 {"page book", buffer + "/.PageBook*"},
                 {"Held mark", buffer + "/Held/*.marks"},
                 {"Held mark", buffer + "/Held/*.marks.*"},
                 {"mark", "*.marks"},
                 {"mark", "*.marks.*"},
                 {"imaging record", buffer + "/Active/.Imaging*"},
                 {"Held queue list", buffer + "/Held/Queue.Lst*"},
                 {"queue list", "*/Queue.Lst*"},
                 {"page buffer folder", buffer},
                 {"Active folder", buffer + "/Active"},
                 {"Completed folder", buffer + "/Completed"},
                 {"Held folder", buffer + "/Held"},
                 {"Rotate folder", buffer + "/Rotate"},
                 {"Save folder", buffer + "/Save"},
                 {"film folder", film},
                 {"film", film + "/*"},
                 {"Held page file", buffer + "/Held/*"},
                 {"page file", buffer + "/*"},
             })
            roles += (roles.empty() ? "" : ";") + role + "=" + pattern;
    }

    fs::path ClassEntry() const { return root / "run" / "com" / "classes" / kJobInputClass; }

    // The steps of a page's life from its job's arrival to its filing, by a run unharmed
    // that shows no mark words and no fault line.
    std::vector<Step> FindSteps();
    Outcome Run(const Case& c);

    // A shell counting its steps (output on or off), stopping itself after the step `stopAt`
    // (a name or a number; none when empty); waited for until it takes clients or has
    // stopped. False when it did neither. Its last start in a case (`last`) shows its
    // page's Page Info once ReadPageInfo asks.
    bool Launch(bool output, const std::string& stopAt = {}, bool last = false);
    void Kill();
    int Close();
    // A shell armed to stop at a step it has not reached yet, closed; it may reach the step
    // as it closes, and is then killed there (`stoppedAt` says so).
    void CloseArmed(std::string& stoppedAt, std::vector<std::string>& faults, const char* when);
    // The shell's log and trace kept whole once the shell has ended; the logs, the traces of
    // the case so far.
    void KeepLog();
    std::string Logs();
    std::string Traces();
    // The job sent again when its client was never told it stored or imaged, as a client
    // would, waited for until the client ends.
    void SendIfUntold(std::vector<std::string>& faults);
    void NoteAnswer(int code);
    // Every page of the job on film or held with a line, then nothing left on the road.
    bool Settle();
    bool Serving();
    // The page filed and its imaging record gone: its life's last step made.
    bool Filed();
    // The pages of a queue, by id, as the network command service lists them.
    std::vector<std::string> QueueIds(NetService& net, int queue);
    // The pages `ids` moved into `queue` by the operator; false, with the fault, when the
    // answer says otherwise.
    bool MovePages(NetService& net, int queue, const std::vector<std::string>& ids, std::vector<std::string>& faults,
                   const char* what);
    // Page Info of the page as the last start shows it, its texts joined; nullopt when it
    // did not show.
    std::optional<std::string> ReadPageInfo();
    // The marks the page book keeps, by their page file's folder and in words, and those
    // whose page file is not where their row says.
    struct Mark {
        std::string folder;
        std::string words;
        bool lonely = false;
    };
    std::vector<Mark> Marks();
    // The step the shell last stopped at; "?" without one.
    std::string LastStep() const;

    uint16_t port = 0;
    std::string counted, roles;
    int starts = 0;
    std::vector<fs::path> kept;
    bool told = false;
    int sends = 0;
    fs::path trace;
};

bool WriteCrash::Launch(bool output, const std::string& stopAt, bool last)
{
    WriteShellConfig({}, output);
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanBefore = asan ? asan : "";
    ::setenv("VQ_WRITE_STEPS", counted.c_str(), 1);
    ::setenv("VQ_WRITE_ROLES", roles.c_str(), 1);
    if (!stopAt.empty())
        ::setenv("VQ_STOP_AT_WRITE", stopAt.c_str(), 1);
    // The driver opens the imager monitor as an operator does and tells every row its queue
    // view shows; in the last start, Page Info of the page once the test has written
    // "read-info".
    std::string driver = "trigger Imager Monitor...;rows";
    if (last)
        driver += ";await " + (root / "read-info").string() + ";info " + kPage + ";texts Page Info";
    fs::remove(root / "read-info");
    ::setenv("LD_PRELOAD", VQ_QT_DRIVER, 1);
    ::setenv("VQ_QT_DRIVER_STEPS", driver.c_str(), 1);
    // The driver comes before the sanitizer's runtime in the load order.
    ::setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(), 1);
    trace = root / ("shell" + std::to_string(++starts) + ".err");
    shell = Spawn({(program / "shell").string()}, trace, program);
    for (const char* name : {"VQ_STOP_AT_WRITE", "VQ_WRITE_STEPS", "VQ_WRITE_ROLES", "LD_PRELOAD", "VQ_QT_DRIVER_STEPS"})
        ::unsetenv(name);
    ::setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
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

void WriteCrash::CloseArmed(std::string& stoppedAt, std::vector<std::string>& faults, const char* when)
{
    ::kill(shell, SIGTERM);
    WaitFor([&] { return HasEnded(shell) || IsStopped(shell); }, 60s);
    if (IsStopped(shell)) {
        stoppedAt += std::string(" / then, ") + when + ", " + LastStep();
        Kill();
        return;
    }
    stoppedAt += " / then no such step: closed";
    if (const int code = Close(); code != 0)
        faults.push_back(std::string("the close, ") + when + ", ended with " + std::to_string(code));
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

std::string WriteCrash::Traces()
{
    std::string traces;
    for (int i = 1; i <= starts; ++i)
        traces += ReadText(root / ("shell" + std::to_string(i) + ".err"));
    return traces;
}

std::string WriteCrash::LastStep() const
{
    const std::vector<Step> steps = Steps(ReadText(trace));
    return steps.empty() ? "?" : steps.back().line;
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

std::vector<std::string> WriteCrash::QueueIds(NetService& net, int queue)
{
    std::istringstream list(net.Call("queuepagelist", {queue}).value_or(""));
    int count = 0;
    list >> count;
    std::vector<std::string> ids(static_cast<size_t>(std::max(count, 0)));
    for (std::string& id : ids)
        list >> id;
    return ids;
}

bool WriteCrash::MovePages(NetService& net, int queue, const std::vector<std::string>& ids,
                           std::vector<std::string>& faults, const char* what)
{
    if (ids.empty())
        return true;
    std::string list;
    for (const std::string& id : ids)
        list += (list.empty() ? "" : " ") + id;
    const std::string answer =
        net.Call("movepage", {queue, -1, static_cast<int>(ids.size())}, list).value_or("(no answer)");
    if (answer.rfind(std::to_string(ids.size()) + "\n", 0) == 0)
        return true;
    faults.push_back(std::string(what) + " answered " + answer);
    return false;
}

std::optional<std::string> WriteCrash::ReadPageInfo()
{
    WriteAll(root / "read-info", "");
    if (!WaitFor([&] { return ReadText(trace).find("qtdriver: done texts Page Info") != std::string::npos; }, 30s))
        return std::nullopt;
    std::string texts;
    for (const std::string& text : LinesAfter(ReadText(trace), "qtdriver: text Page Info: "))
        texts += text + " | ";
    return texts;
}

std::vector<WriteCrash::Mark> WriteCrash::Marks()
{
    std::vector<Mark> marks;
    const fs::path buffer = root / "PageBuff";
    for (const vq::shell::test::BookRow& row : vq::shell::test::ReadBook(buffer)) {
        const fs::path folder = fs::path(row.path).parent_path();
        // Its page: the file the row is bound to.
        std::error_code ec;
        Mark mark{folder == buffer ? std::string() : folder.filename().string(),
                  vq::shell::test::MarksWords(row.marks), !fs::exists(row.path, ec)};
        marks.push_back(mark);
    }
    return marks;
}

std::vector<Step> WriteCrash::FindSteps()
{
    EXPECT_TRUE(Launch(true, {}, true)) << ReadAll(trace);
    // Idle once its start has taken up the imaging record: what it counts from here is the
    // job's.
    EXPECT_TRUE(WaitFor([&] { return ReadText(trace).find("step imaging record taken up") != std::string::npos; },
                        60s));
    const size_t first = Steps(ReadText(trace)).size();
    EXPECT_EQ(Send({std::string(kJob) + ".ps"}), 0) << ReadText(sent);
    EXPECT_TRUE(WaitFor([&] { return Filed(); }, 180s)) << Log();
    const std::vector<Step> steps = Steps(ReadText(trace));
    // The road with no fault: the operator reads no mark words and no fault line.
    const std::optional<std::string> info = ReadPageInfo();
    EXPECT_TRUE(info) << ReadText(trace);
    EXPECT_EQ(MarkWordsIn(info.value_or("")), "") << *info;
    for (const std::string& row : LinesAfter(ReadText(trace), "qtdriver: row "))
        EXPECT_EQ(MarkWordsIn(row), "") << row;
    EXPECT_EQ(Close(), 0);
    // The settings that stop it mid-write, named at its start in its log and on its errors;
    // the count alone stops nothing.
    EXPECT_NE(Logs().find(std::string("Set in the environment, for tests: VQ_WRITE_STEPS=")
                              .append(counted)
                              .append("; the shell counts its writes there and does not stop itself")),
              std::string::npos)
        << Logs();
    EXPECT_NE(ReadText(trace).find("shell: set in the environment, for tests: VQ_WRITE_STEPS="), std::string::npos);
    for (const char* line : kFaultLines)
        EXPECT_EQ(Logs().find(line), std::string::npos) << line << " in\n" << Logs();
    EXPECT_TRUE(Marks().empty());
    EXPECT_EQ(Films().size(), 1u);
    return {steps.begin() + static_cast<long>(std::min(first, steps.size())), steps.end()};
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
    for (; starts > 0; --starts)
        fs::remove(root / ("shell" + std::to_string(starts) + ".err"));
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
    // The last step's file gone, the shell stops a moment after.
    if (!IsStopped(shell))
        WaitFor([&] { return IsStopped(shell); }, 5s);
    if (!IsStopped(shell)) {
        outcome.stoppedAt = "(not reached)";
        Finish(sender, 60s);
        Close();
        return outcome;
    }
    outcome.stoppedAt = LastStep();
    if (outcome.stoppedAt.find("(" + c.step + ")") == std::string::npos)
        faults.push_back("stopped at another step than " + c.step);
    Kill();
    NoteAnswer(Finish(sender, 60s));
    const bool toldAtKill = told;
    // Whether any film had begun when the shell was killed: a film whole, or its part.
    bool filmAtKill = false;
    for (const auto& entry : fs::directory_iterator(root / "film"))
        filmAtKill = filmAtKill || entry.path().filename().string().find(".tif") != std::string::npos;

    auto close = [&](const char* when) {
        if (const int code = Close(); code != 0)
            faults.push_back(std::string("the close ") + when + " ended with " + std::to_string(code));
    };
    auto start = [&](bool output, const std::string& stopAt = {}, bool last = false) {
        const bool up = Launch(output, stopAt, last);
        if (!up)
            faults.push_back("a start did not come up");
        return up;
    };
    std::optional<std::string> info;  // Page Info at the end
    bool infoRead = false;
    auto readInfo = [&] {
        infoRead = true;
        info = ReadPageInfo();
    };
    int moved = -1;  // the pages the operator moved into Held
    switch (c.then.then) {
    case Then::Images:
        if (!start(true, {}, true))
            break;
        SendIfUntold(faults);
        if (!Settle())
            faults.push_back("the road did not settle after the start");
        readInfo();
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
        const std::vector<std::string> active = QueueIds(net, kActiveQueue);
        moved = static_cast<int>(active.size());
        MovePages(net, kHeldQueue, active, faults, "the move into Held");
        net.client.reset();
        close("with output off");
        if (!start(true, {}, true))
            break;
        if (!WaitFor([&] { return Serving() && net.Connect(port); }, 60s)) {
            faults.push_back("no network command service after the close");
            break;
        }
        // The pages moved, the last of Held, released into Active.
        std::vector<std::string> held = QueueIds(net, kHeldQueue);
        if (held.size() < active.size())
            faults.push_back("Held holds " + std::to_string(held.size()) + " pages after the close, " +
                             std::to_string(active.size()) + " were moved");
        held.erase(held.begin(), held.end() - static_cast<long>(std::min(held.size(), active.size())));
        MovePages(net, kActiveQueue, held, faults, "the release");
        net.client.reset();
        if (!Settle())
            faults.push_back("the road did not settle after the release");
        readInfo();
        close("after the release");
        break;
    }
    case Then::KilledInRecovery:
        if (!start(true, c.then.at))
            break;
        WaitFor([&] {
            return IsStopped(shell) ||
                   (fs::exists(ClassEntry()) && BufferQuiet() &&
                    ReadText(trace).find("step imaging record taken up") != std::string::npos);
        }, 120s);
        if (IsStopped(shell)) {
            outcome.stoppedAt += " / then " + LastStep();
            Kill();
        } else {
            CloseArmed(outcome.stoppedAt, faults, "as the second start closed");
        }
        if (!start(true, {}, true))
            break;
        SendIfUntold(faults);
        if (!Settle())
            faults.push_back("the road did not settle after the third start");
        readInfo();
        close("after the third start");
        break;
    case Then::KilledInMove: {
        // The client sends again once the kills are through: a shell stopped in its start
        // would keep it waiting.
        if (!start(false, c.then.at))
            break;
        // The start's own work may reach the step (a page it holds as untold lists Held):
        // settled only once the output monitor is up, after which only the move writes there.
        WaitFor([&] {
            return IsStopped(shell) || (IntakeQuiet() && Serving() &&
                                        ReadText(trace).find("step imaging record taken up") != std::string::npos &&
                                        Log().find("Output monitor: ") != std::string::npos);
        }, 60s);
        if (IsStopped(shell)) {
            outcome.stoppedAt += " / then, before the move, " + LastStep();
            Kill();
        } else {
            NetService net;
            if (!net.Connect(port)) {
                faults.push_back("no network command service");
                break;
            }
            const std::vector<std::string> active = QueueIds(net, kActiveQueue);
            moved = static_cast<int>(active.size());
            // The answer never comes when the shell stops in the move: the kill ends the call.
            std::atomic<bool> answered{false};
            std::vector<std::string> moveFaults;
            std::thread move([&] {
                MovePages(net, kHeldQueue, active, moveFaults, "the move into Held");
                answered = true;
            });
            WaitFor([&] { return answered || IsStopped(shell); }, 60s);
            if (IsStopped(shell)) {
                outcome.stoppedAt += " / then, in the move, " + LastStep();
                Kill();
                move.join();
            } else {
                move.join();
                faults.insert(faults.end(), moveFaults.begin(), moveFaults.end());
                net.client.reset();
                CloseArmed(outcome.stoppedAt, faults, "after the move, as the start with output off closed");
            }
        }
        if (!start(true, {}, true))
            break;
        SendIfUntold(faults);
        NetService net;
        if (!WaitFor([&] { return Serving() && net.Connect(port); }, 60s)) {
            faults.push_back("no network command service after the kill");
            break;
        }
        // The pages the operator moved, the last of Held, released into Active; a page a start
        // held for its own reason stays held.
        std::vector<std::string> held = QueueIds(net, kHeldQueue);
        held.erase(held.begin(), held.end() - static_cast<long>(std::min<size_t>(held.size(), std::max(moved, 0))));
        MovePages(net, kActiveQueue, held, faults, "the release");
        net.client.reset();
        if (!Settle())
            faults.push_back("the road did not settle after the release");
        readInfo();
        close("after the release");
        break;
    }
    }

    // A shell a fault left running.
    if (shell > 0 && IsStopped(shell))
        Kill();
    else if (shell > 0)
        close("after a fault");

    // What was kept, against what the client was told.
    const std::string logs = Logs();
    const std::string traces = Traces();
    // One job: every film is its page's. A film is whole once it has its name, whether or not
    // its sidecar was written before the kill.
    const int films = static_cast<int>(Films().size());
    const int held = static_cast<int>(Occurrences(ReadText(root / "PageBuff" / "Held" / "Queue.Lst"), kPage));
    const int filed = static_cast<int>(Occurrences(ReadText(root / "PageBuff" / "Completed" / "Queue.Lst"), kPage));
    const int untoldLines = static_cast<int>(Occurrences(logs, kHeldUntold));
    const int heldLines = untoldLines + static_cast<int>(Occurrences(logs, kHeldMaybeTold));
    const int againLines = static_cast<int>(Occurrences(logs, kImagedAgain));
    const std::vector<Mark> marks = Marks();
    std::string markText;
    for (const Mark& mark : marks)
        markText += (markText.empty() ? "" : "; ") + (mark.folder.empty() ? std::string("PageBuff") : mark.folder) +
                    ": " + mark.words + (mark.lonely ? " (no page beside it)" : "");
    outcome.kept = std::to_string(films) + " films (" + (filmAtKill ? "one begun" : "none begun") + " at the kill), " +
                   std::to_string(filed) + " filed, " + std::to_string(held) + " held, client told " +
                   (toldAtKill ? "at the kill" : told ? "after sending again" : "never") + ", sent " +
                   std::to_string(sends) + " times, " + std::to_string(againLines) + " \"imaged again\", " +
                   std::to_string(heldLines) + " \"not told\" lines" +
                   (moved >= 0 ? ", " + std::to_string(moved) + " moved into Held by the operator" : "") +
                   (marks.empty() ? "" : ", marks: " + markText) +
                   (infoRead ? ", Page Info: " + (info ? (MarkWordsIn(*info).empty() ? "no mark words"
                                                                                     : MarkWordsIn(*info))
                                                       : std::string("(not shown)"))
                             : "");

    // The page kept.
    if (films == 0 && held == 0)
        faults.push_back("the page was lost: no film, not held");
    if (!BufferQuiet())
        faults.push_back("a page was left on the road");
    // The log, against the films made.
    // A kill between a band's going to the recorder and its mark leaves the page said to be
    // maybe on film: a second film is said either way.
    const int maybeAgainLines = static_cast<int>(Occurrences(logs, kImagedMaybeAgain));
    if (films > 1 && againLines + maybeAgainLines < films - 1)
        faults.push_back("filmed " + std::to_string(films) + " times (sent " + std::to_string(sends) + " times), " +
                         std::to_string(againLines) + " \"imaged again\" lines, " + std::to_string(maybeAgainLines) +
                         " \"may already be on film\"");
    // A film cut short by the kill is a film too.
    if (againLines > 0 && films < 2 && !filmAtKill)
        faults.push_back("\"imaged again\" said of a page filmed once");
    if (!filmAtKill && Occurrences(logs, kFilmBegun) > 0)
        faults.push_back("\"once its film was started\" said when no film had begun");
    if (films > 1 && Occurrences(logs, kNotImagedAgain) > 0)
        faults.push_back("\"not imaged again\" said, yet it was filmed again");
    if (held > heldLines)
        faults.push_back("held " + std::to_string(held) + " times, " + std::to_string(heldLines) + " lines say why");
    // What the client printed.
    if (toldAtKill && untoldLines > 0)
        faults.push_back("its client printed it stored, yet it was held as never told");
    // The marks beside the pages.
    for (const Mark& mark : marks) {
        if (mark.lonely)
            faults.push_back("a mark with no page beside it in " + mark.folder + ": " + mark.words);
        else if (mark.folder == "Completed")
            faults.push_back("the filed page keeps a mark: " + mark.words);
    }
    if (held > 0 && heldLines > 0 && std::none_of(marks.begin(), marks.end(), [](const Mark& m) {
            return m.folder == "Held" && !m.words.empty();
        }))
        faults.push_back("held with a line, its reason not on the page");
    // The words the operator reads: Page Info at the end, every row the queue view showed.
    if (infoRead && !info)
        faults.push_back("Page Info did not show");
    const std::string infoText = info.value_or("");
    if (info && held == 0 && filed > 0 && !MarkWordsIn(infoText).empty())
        faults.push_back("Page Info of the filed page reads " + MarkWordsIn(infoText));
    if (info && held > 0 && heldLines > 0 && infoText.find(kNotTold) == std::string::npos &&
        infoText.find(kMayNotHaveRead) == std::string::npos)
        faults.push_back("Page Info of the page held as untold gives no reason: " + infoText);
    if (info && toldAtKill && infoText.find(kNotTold) != std::string::npos)
        faults.push_back("its client printed it stored, yet Page Info reads \"" + std::string(kNotTold) + "\"");
    if (info && Occurrences(logs, kHeldMaybeTold) > 0 && untoldLines == 0 && infoText.find(kNotTold) != std::string::npos)
        faults.push_back("the log says its client may have read it, Page Info that it was not told");
    for (const std::string& row : LinesAfter(traces, "qtdriver: row "))
        if (!filmAtKill && row.find(kFilmBegunWords) != std::string::npos) {
            faults.push_back("no film had begun, yet a row read: " + row);
            break;
        }
    if (!filmAtKill && infoText.find(kFilmBegunWords) != std::string::npos)
        faults.push_back("no film had begun, yet Page Info reads \"" + std::string(kFilmBegunWords) + "\"");
    return outcome;
}

// CI's sample: steps of each part of the page's life, found among the steps by what they do
// (the first step whose name begins so and whose line holds `alsoHas`; where `after` is
// given, the `nth` such step after the first step whose name begins with `after`), each with
// a continuation.
struct SampleRow {
    const char* what;
    const char* name;
    const char* alsoHas;
    Continuation then;
    const char* after = nullptr;
    int nth = 1;
};
const SampleRow kSample[] = {
    {"the staged page synced", "fdatasync page file", "", kImages},
    {"the imaging record written", "rename imaging record", "", kHeldAndReleased},
    {"the page stored whole, its client not yet told", "rename page file", "", kKilledHolding},
    // The page book's commits of the page's telling: the first, its row untold as the page
    // store opens it; once its file has its name, being told, then told as its client reads
    // "Stored".
    {"the page's row written untold, the page book's first commit", "fdatasync page book", "", kImages},
    {"the page's row told", "fdatasync page book", "", kImages, "rename page file", 2},
    {"the film whole", "rename film", "", kImages},
    {"the film whole", "rename film", "", kHeldAndReleased},
    {"the film whole", "rename film", "", kKilledInMoveFile},
    {"the page moved into Completed", "rename page file", "/Completed/", kKilledAtFirst},
    {"the Completed list written", "rename queue list", "/Completed/", kImages},
};

// The cases: every step with every continuation (VQ_WRITE_CRASH_ALL); the steps named in
// VQ_WRITE_CRASH_STEPS ("NAME,NAME,...") with every continuation; else CI's sample.
std::vector<Case> Cases(const std::vector<Step>& steps)
{
    std::vector<Case> cases;
    if (std::getenv("VQ_WRITE_CRASH_ALL")) {
        for (const Step& step : steps)
            for (const Continuation& then : kContinuations)
                cases.push_back({step.name, then});
        return cases;
    }
    if (const char* listed = std::getenv("VQ_WRITE_CRASH_STEPS")) {
        std::istringstream in(listed);
        for (std::string step; std::getline(in, step, ',');)
            for (const Continuation& then : kContinuations)
                cases.push_back({step, then});
        return cases;
    }
    for (const SampleRow& row : kSample) {
        auto from = steps.begin();
        if (row.after)
            from = std::find_if(steps.begin(), steps.end(),
                                [&](const Step& step) { return step.name.rfind(row.after, 0) == 0; });
        int seen = 0;
        const auto found = std::find_if(from, steps.end(), [&](const Step& step) {
            return step.name.rfind(row.name, 0) == 0 && step.line.find(row.alsoHas) != std::string::npos &&
                   ++seen == (row.after ? row.nth : 1);
        });
        if (found == steps.end()) {
            ADD_FAILURE() << "no step of the kind \"" << row.what << "\" among the page's steps";
            continue;
        }
        cases.push_back({found->name, row.then});
    }
    return cases;
}

TEST_F(WriteCrash, EveryDurableStepOfAPageKilledAndContinued)
{
    const std::vector<Step> steps = FindSteps();
    ASSERT_FALSE(steps.empty());
    std::printf("write crash: %zu durable steps of a page's life:\n", steps.size());
    const std::string rootText = root.string();
    auto shown = [&](std::string line) {
        for (size_t at; (at = line.find(rootText)) != std::string::npos;)
            line.replace(at, rootText.size(), "");
        return line;
    };
    for (const Step& step : steps)
        std::printf("  %s\n", shown(step.line).c_str());
    std::fflush(stdout);

    const std::vector<Case> cases = Cases(steps);
    int failed = 0, reached = 0;
    for (const Case& c : cases) {
        const Outcome outcome = Run(c);
        reached += outcome.stoppedAt != "(not reached)";
        failed += !outcome.faults.empty();
        std::printf("%s, %s: %s\n  %s\n", c.step.c_str(), c.then.name, shown(outcome.stoppedAt).c_str(),
                    outcome.kept.c_str());
        for (const std::string& fault : outcome.faults)
            std::printf("  FAULT: %s\n", fault.c_str());
        std::fflush(stdout);
        EXPECT_TRUE(outcome.faults.empty()) << c.step << " (" << outcome.stoppedAt << "), " << c.then.name;
    }
    std::printf("write crash: %zu steps, %zu cases, %d reached their step, %d failed\n", steps.size(), cases.size(),
                reached, failed);
}

}  // namespace
