// The device side at random through the real shell, seeded and repeatable, judged from outside: the
// shell in RIP mode images jobs of a few pages, each page's raster its own, through the output
// plug-in of a family drawn by the seed on its simulated recorder (card families on the simulated
// card, SCSI families on the simulated SCSI recorder, lanyard through the real platewatch on a
// platesetter of the test's own on a pseudo-terminal), under the faults the simulators know (busy
// at a page, media out, a write fault, offline, not ready at a page's open or the job's end, the
// card's line dropping after a page's lines (its End Page never answered; the simulated SCSI
// recorder has no drop: its faults all answer); for lanyard a restart at a plate's load or
// exposure, during the monitor's catalogue read or between runs, the catalogue changed by it, and
// the platesetter's line losing a command or its answer, or silent for a few commands), and the
// operator's cancels: an abort through the network command service (sent again at once, or once
// the first waits for its recorder), Disable of the output, the shell's close (SIGTERM or
// Ctrl-C's SIGINT), each as a page begins imaging, as its film is written or as it waits for its
// recorder. A run is a shell's life:
// started, the job sent, the cancel, the operator's answers (the fault taken away, output enabled
// again, the shell started again), every page filed, the shell closed. Judged only from the films,
// the platesetter's own record and what the operator reads (each page's log lines and the queue it
// ends in): every film is one of the run's pages whole, or cut where a fault or cancel may cut it;
// every page ends in Completed; a page filed Completed has a whole film; a whole film beyond a
// page's filings has its "imaged again" line (no whole film "failed" unsaid); every plate's slot
// and value are its medium's in the catalogue the platesetter held then, and no more pages were
// filed Completed than plates exposed with no restart taking them; an abort ends its page's
// imaging within 5 s (a second more for the suite's load; the plug-in's minute where the log says
// the abort waits for its recorder, busy or starting up), a second abort within 3 s of it;
// Disable starts no page while output is off, the page imaging ending on its own; a close ends
// the shell within 10 s.
//
// VQ_DEVICE_RANDOM_SEED=N (the seed: it draws the family too), VQ_DEVICE_RANDOM_STEPS=N (runs),
// VQ_DEVICE_RANDOM_SKIP=kind,kind (draws left out: none, busy, media, io, offline, ready, end,
// drop (drop-exposure, drop-load, drop-catalogue, drop-poll: where the platesetter's line drops),
// cancel, abort, again, disable, close, imaging, film (the moments), restart, exposure, load,
// catalogue, between, bay, change) choose the run (the drops, the second abort and the
// close's signal are drawn from a stream of their own, so that a seed's other draws stay as
// they were); a
// failure prints the seed, the run's draw, the shell's log of the run and the replay line, and
// ends in "judged faulty". VQ_DEVICE_RANDOM_FAULT=NAME starts the shell with the device test's
// shim and that fault (restart-hidden, slot-kept, cancel-ignored, sigint-ignored): the liveness
// rows expect the judging to find it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "plugins/devices/tests/device_random_judge.h"
#include "shell/netsvc/tests/net_command_client.h"
#include "shell/remote/tests/real_shell_fixture.h"
#include "tools/platewatch/monitor_profile.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;
using namespace vq::devtest::random;
using Clock = std::chrono::steady_clock;

const std::string kShellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
constexpr int kImagingQueue = 2;
constexpr std::chrono::seconds kLoad{1};

// The lines a page's film that may not be its first begins with.
const char* const kAgainLines[] = {": imaged again after a restart", ": imaged again: it was already on film",
                                   ": imaged again: its last film was cut short",
                                   ": imaged again: its last film was aborted once its recorder held it whole",
                                   ": imaged after a restart; it may already be on film"};

std::vector<std::string> TextLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// tiffcompare's summary of a film equal to its page's render of `pixels` pixels, with any lines
// the recorder adds after it (lanyard's end of the plate) white.
bool Whole(const std::string& summary, uint64_t pixels)
{
    unsigned long long differ = 1, of = 0;
    return std::sscanf(summary.c_str(), "%llu of %llu pixels differ", &differ, &of) == 2 && differ == 0 &&
           of >= pixels;
}

// A cancel of the operator's: what, and at which moment of the run.
struct Cancel {
    std::string what;        // "abort", "disable", "close"; empty: none
    std::string moment;      // "imaging", "film" (its film written), "waits" (for its recorder)
    int occurrence = 1;      // of the moment
    std::string again;       // an abort's second: "at once", "once it waits"; empty: none
    int signal = SIGTERM;    // a close's
};

class DeviceRandomShell : public RealShellTest, public ::testing::WithParamInterface<std::string> {
protected:
    DeviceRandomShell()
        : seed_(EnvInt("VQ_DEVICE_RANDOM_SEED", 1))
    {
        // Through a seed sequence: seeds one apart would otherwise begin alike.
        std::seed_seq sequence{static_cast<uint32_t>(seed_),
                               GetParam() == "cards" ? 1u : GetParam() == "scsi" ? 2u : 3u};
        random_.seed(sequence);
        std::seed_seq more{static_cast<uint32_t>(seed_), GetParam() == "cards" ? 1u : GetParam() == "scsi" ? 2u : 3u,
                           4u};
        more_.seed(more);
        const char* fault = std::getenv("VQ_DEVICE_RANDOM_FAULT");
        fault_ = fault ? fault : "";
        // Seeds one after the other go round the families.
        const size_t round = static_cast<size_t>(std::max(seed_ - 1, 0));
        if (GetParam() == "cards")
            family_ = kCards[round % std::size(kCards)];
        else if (GetParam() == "scsi")
            family_ = kScsi[round % std::size(kScsi)];
        else {
            bay_ = !skip_.count("bay") && Draw(2) == 0;
            const char* const media[] = {"Plate A", "Plate B", "Plate C"};
            medium_ = media[Draw(3)];
            family_ = {"lanyard", bay_ ? "lanyard 3230" : "lanyard 4557", 1200,
                       {"/GripperMargin=0", "/MediaName=" + medium_}};
            if (bay_)
                family_.settings.push_back("/Bay=Using Bay 1");
        }
    }

    ShellImager Imager() const override
    {
        const bool card = GetParam() == "cards";
        ShellImager imager;
        imager.plugin = family_.module;
        imager.type = family_.type;
        imager.model = card ? std::string(family_.module) + "/" + family_.type : std::string(family_.module);
        imager.dpi = static_cast<int>(family_.dpi);
        imager.settings = family_.settings;
        imager.device = card ? "BirchmontSB0" : "DorvaneScsiPrinter0";
        return imager;
    }

    void SetUp() override
    {
        RealShellTest::SetUp();
        if (HasFailure())
            return;
        port_ = free_port();
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {"add", kShellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
                 {"add", kShellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d",
                  std::to_string(port_)},
                 // A failed page disables output until the operator enables it again.
                 {"add", kShellKey + "\\Alarm", "-v", "Alarm on Abort", "-t", "REG_DWORD", "-d", "0"},
                 {"add", kShellKey + "\\Alarm", "-v", "Audible Alarm", "-t", "REG_DWORD", "-d", "0"},
             })
            ASSERT_EQ(Reg(root, step), 0) << ReadAll(root / "vqreg.out");
        TraceShellSteps();
    }

    void TearDown() override
    {
        net_.client.reset();
        RealShellTest::TearDown();
    }

    int Draw(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    int More(int n) { return static_cast<int>(more_() % static_cast<uint32_t>(n)); }

    std::string Device() const { return "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\" + Imager().device; }
    void SetFaults(const std::string& script)
    {
        if (script.empty())
            Reg(root, {"delete", Device(), "-v", "Faults"});
        else
            ASSERT_EQ(Reg(root, {"add", Device(), "-v", "Faults", "-d", script}), 0) << ReadAll(root / "vqreg.out");
    }

    // The shell started (with the test's shim and its fault when one is asked for) and its
    // network command service attached; its log so far kept, as a start may begin it anew.
    void Start()
    {
        const std::string before = Log();
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string sanitizer = asan ? asan : "";
        if (!fault_.empty()) {
            ::setenv("LD_PRELOAD", VQ_DEVICE_FAULT_SHIM, 1);
            ::setenv("VQ_DEVICE_FAULT", fault_.c_str(), 1);
            // The shim comes before the sanitizer's runtime.
            const std::string options = (sanitizer.empty() ? sanitizer : sanitizer + ":") + "verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        StartShell();
        for (const char* name : {"LD_PRELOAD", "VQ_DEVICE_FAULT"})
            ::unsetenv(name);
        if (!fault_.empty() && asan)
            ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
        else if (!fault_.empty())
            ::unsetenv("ASAN_OPTIONS");
        if (HasFailure())
            return;
        if (!Log().starts_with(before))
            carried_ += before;
        ASSERT_TRUE(WaitFor([&] { return ListensOn(shell, port_); }, 60s))
            << "port " << port_ << " was taken by another program\n" << Log() << ReadAll(root / "shell.err");
        ASSERT_TRUE(net_.Connect(port_)) << Log();
    }
    bool Running() const
    {
        const char state = vq::platform::test::proc_state(shell);
        return shell > 0 && state != 0 && state != 'Z';
    }
    // SIGTERM (or `signal`); how long the shell took to end, or nothing when it did not end
    // within `limit`.
    std::optional<Clock::duration> Close(std::chrono::milliseconds limit, int signal = SIGTERM)
    {
        net_.client.reset();
        const auto sent = Clock::now();
        const int code = CloseShell(limit, signal);
        if (code < 0)
            return std::nullopt;
        return Clock::now() - sent;
    }
    static constexpr std::chrono::milliseconds kCloseBound = 10s;

    // Every log line of this test's shells.
    std::string RunLog() { return carried_ + Log(); }
    std::vector<std::pair<std::string, std::string>> Imaging()
    {
        std::vector<std::pair<std::string, std::string>> found;
        const std::optional<std::string> text = net_.Call("queuepages", {kImagingQueue, 0});
        const std::vector<std::string> lines = TextLines(text ? *text : std::string());
        const size_t count = lines.size() > 1 ? static_cast<size_t>(std::max(std::atoi(lines[1].c_str()), 0)) : 0;
        for (size_t i = 2; i < lines.size() && i < 2 + count; ++i)
            if (const size_t blank = lines[i].find(' '); blank != std::string::npos && blank > 0)
                found.emplace_back(lines[i].substr(0, blank), lines[i].substr(blank + 1));
        return found;
    }
    // A page's abort the recorder holds, said in the log from `from` on, is given the plug-in's
    // minute for its recorder: whether `ended` came within it.
    bool Held(size_t from, const std::function<bool()>& ended)
    {
        const auto held = [&] {
            const std::string log = RunLog();
            return log.find("abort waits for the recorder: ", std::min(from, log.size())) != std::string::npos;
        };
        if (!held())
            return false;
        Note("the abort waits for the recorder");
        return WaitFor(ended, 65s);
    }
    size_t Steps(const std::string& name) { return Occurrences(ReadText(root / "shell.err"), "step " + name); }
    size_t Ends(const std::string& page)
    {
        const std::string log = RunLog();
        return Occurrences(log, "\n" + page + "\tAborted\t") + Occurrences(log, "\n" + page + "\tCompleted\t");
    }

    // A job of `count` pages an inch square at the imager's resolution, each with its own text and
    // box; Ghostscript's render of each beside it ("<job>-gs-N.tif"). Its pixels a page.
    uint64_t MakeJob(const std::string& job, int count)
    {
        const double dpi = family_.dpi;
        const int width = 32 * static_cast<int>(std::lround(dpi / 32));
        const int height = static_cast<int>(std::lround(dpi));
        char size[96];
        std::snprintf(size, sizeof size, "<< /PageSize [%.6f %.6f] >> setpagedevice\n", width * 72.0 / dpi,
                      height * 72.0 / dpi);
        std::string ps = std::string("%!PS-Adobe-3.0\n") + size + "/Helvetica-Bold findfont 11 scalefont setfont\n";
        for (int i = 1; i <= count; ++i)
            ps += "4 52 moveto (" + job + ") show 4 38 moveto (page " + std::to_string(i) + ") show\n" +
                  std::to_string(6 + 12 * i) + " 6 10 24 rectfill showpage\n";
        WriteAll(root / "jobs" / (job + ".ps"), ps);
        EXPECT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(dpi), "-o",
                               (root / (job + "-gs-%d.tif")).string(), (root / "jobs" / (job + ".ps")).string()}),
                  0)
            << ReadAll(root / "gs.out");
        return static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    }

    // One run: its faults set, the shell started, the job sent, cancelled as drawn, the operator's
    // answers, every page filed and the shell closed; the faults found into `faults`.
    void Run(const std::string& job, int count, const std::string& script, const Cancel& cancel, bool cut,
             std::vector<std::string>& faults);
    void Report(int step, const std::string& draw, const std::vector<std::string>& faults, const std::string& extra);
    void RecorderRuns(int steps);
    void LanyardRuns(int steps);

    std::set<std::string> skip_ = Skipped();
    int seed_;
    std::mt19937 random_;
    std::mt19937 more_;  // the draws added later, so that a seed's others stay as they were
    std::string fault_;
    Family family_{};
    bool bay_ = false;
    std::string medium_;
    uint16_t port_ = 0;
    NetService net_;
    std::string carried_;
    size_t runLogFrom_ = 0;
    // What the run did, each step timed from its start.
    std::string timeline_;
    Clock::time_point runStart_;
    void Note(const std::string& what)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - runStart_).count();
        timeline_ += "  +" + std::to_string(ms) + " ms: " + what + "\n";
    }
};

void DeviceRandomShell::Run(const std::string& job, int count, const std::string& script, const Cancel& cancel,
                            bool cut, std::vector<std::string>& faults)
{
    const auto say = [&](const std::string& what) { faults.push_back(what); };
    runLogFrom_ = RunLog().size();
    runStart_ = Clock::now();
    timeline_.clear();
    const uint64_t pixels = MakeJob(job, count);
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back(std::to_string(i) + ". " + job + "(Gray)");
    const std::vector<fs::path> filmsBefore = Films();
    SetFaults(script);
    ASSERT_NO_FATAL_FAILURE(Start());
    Note("the shell started");
    const pid_t client = StartSending({job + ".ps"});
    const auto filed = [&] {
        const std::string log = RunLog();
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
            return Occurrences(log, "\n" + name + "\tCompleted\t") > 0;
        });
    };

    if (!cancel.what.empty()) {
        const std::string step = cancel.moment == "film" ? "film written" : "page imaging";
        const auto reached = [&] {
            if (cancel.moment == "waits")
                return Occurrences(RunLog().substr(runLogFrom_), "waits for the recorder: ") > 0;
            return Steps(step) >= static_cast<size_t>(cancel.occurrence);
        };
        // A page the fault failed waits for the operator, who answers it before the moment.
        const auto until = Clock::now() + 180s;
        while (!WaitFor([&] { return reached() || filed() || !Running(); }, 1s) && Clock::now() < until)
            if (net_.OutputDisabled() == 1) {
                Note("the fault taken away, output enabled again");
                SetFaults("");
                net_.Call("setdisableoutput", {0});
            }
        if (reached() && Running()) {
            Note("the moment came: " + cancel.what);
            if (cancel.what == "close") {
                const auto took = Close(kCloseBound, cancel.signal);
                if (!took)
                    say(std::string("the close (") + (cancel.signal == SIGINT ? "SIGINT" : "SIGTERM") +
                        ") did not end the shell within " + std::to_string(kCloseBound.count() / 1000) +
                        " s; its threads then:\n" + closeStacks);
            } else {
                const auto imaging = Imaging();
                if (cancel.what == "abort" && !imaging.empty()) {
                    const std::string name = imaging[0].second;
                    const size_t ends = Ends(name);
                    const size_t from = RunLog().size();
                    const int32_t id = static_cast<int32_t>(std::stoul(imaging[0].first, nullptr, 16));
                    net_.Call("abortimaging", {id, 0});
                    const auto ended = [&] { return Ends(name) > ends; };
                    const auto waits = [&] {
                        const std::string log = RunLog();
                        return log.find("abort waits for the recorder: ", std::min(from, log.size())) !=
                               std::string::npos;
                    };
                    // The operator's second abort, while the first is still under way.
                    const bool again =
                        cancel.again == "at once" ? !ended()
                        : cancel.again == "once it waits" ? WaitFor([&] { return ended() || waits(); }, 5s + kLoad) &&
                                                                !ended()
                                                          : false;
                    if (again) {
                        const bool waited = waits();
                        Note(waited ? "the abort sent again as the first waits" : "the abort sent again");
                        const size_t secondFrom = RunLog().size();
                        net_.Call("abortimaging", {id, 0});
                        const auto said = [&] {
                            const std::string log = RunLog();
                            return log.find(name + ": aborted again", std::min(secondFrom, log.size())) !=
                                   std::string::npos;
                        };
                        if (!WaitFor(ended, 3s + kLoad))
                            say("the operator's second abort of " + name + " did not end its imaging within 3 s" +
                                (WaitFor(ended, 60s) ? " (it ended later)" : " (nor within a minute)"));
                        else if (waited && !WaitFor(said, 1s))
                            say("the second abort of " + name + " came as the first waited for the recorder, but "
                                "the shell did not say it was aborted again");
                    } else if (!WaitFor(ended, 5s + kLoad) && !Held(from, ended))
                        say("the operator's abort of " + name + " did not end its imaging within 5 s" +
                            (WaitFor(ended, 60s) ? " (it ended later)" : " (nor within a minute)"));
                } else if (cancel.what == "disable") {
                    // Disable switches output off: the page imaging goes on to its own end, busy
                    // recorder or restart included, and no other page starts until output is on.
                    const size_t begun = Steps("page imaging");
                    net_.Call("setdisableoutput", {1});
                    if (!WaitFor([&] { return Imaging().empty(); }, 120s))
                        say("with output disabled, the page imaging did not end within two minutes");
                    else if (Steps("page imaging") > begun)
                        say("a page began imaging while output was disabled");
                    net_.Call("setdisableoutput", {0});
                }
            }
        }
    }

    // The operator's answers until every page is filed: the fault taken away, output enabled
    // again, the shell started again.
    const auto limit = Clock::now() + 240s;
    while (!HasFailure() && Clock::now() < limit && !(filed() && BufferQuiet())) {
        if (!Running()) {
            Note("the fault taken away, the shell started again");
            SetFaults("");
            ASSERT_NO_FATAL_FAILURE(Start());
        }
        if (net_.OutputDisabled() == 1) {
            Note("the fault taken away, output enabled again");
            SetFaults("");
            net_.Call("setdisableoutput", {0});
        }
        WaitFor([&] { return filed() && BufferQuiet(); }, 1s);
    }
    Note(filed() ? "every page filed" : "not every page filed");
    if (!filed())
        say("not every page was filed Completed within 4 minutes, the operator having answered");
    if (shell > 0 && !Close(kCloseBound))
        say("the close did not end the shell within " + std::to_string(kCloseBound.count() / 1000) +
            " s; its threads then:\n" + closeStacks);
    Note("the shell closed");
    std::printf("%s", timeline_.c_str());
    std::fflush(stdout);
    Finish(client, 30s);
    SetFaults("");

    // Each new film against the pages' renders.
    std::vector<int> whole(names.size(), 0);
    for (const fs::path& film : Films()) {
        if (std::find(filmsBefore.begin(), filmsBefore.end(), film) != filmsBefore.end())
            continue;
        bool matched = false;
        for (size_t i = 0; i < names.size() && !matched; ++i)
            if (Whole(Compare(film, root / (job + "-gs-" + std::to_string(i + 1) + ".tif")), pixels)) {
                ++whole[i];
                matched = true;
            }
        if (!matched && !cut)
            say("a film no fault or cancel cut is not its page's raster: " + film.filename().string());
    }
    const std::string log = RunLog();
    const std::string completedList = ReadText(root / "PageBuff" / "Completed" / "Queue.Lst");
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const size_t completed = Occurrences(log, "\n" + name + "\tCompleted\t");
        size_t again = 0;
        for (const char* line : kAgainLines)
            again += Occurrences(log, name + line);
        if (completed > 0 && whole[i] == 0) {
            std::string against;
            for (const fs::path& film : Films())
                if (std::find(filmsBefore.begin(), filmsBefore.end(), film) == filmsBefore.end())
                    against += "\n    " + film.filename().string() + ": " +
                               Compare(film, root / (job + "-gs-" + std::to_string(i + 1) + ".tif"));
            say(name + " was filed Completed, but no film of it is whole; the run's films against its render:" +
                against);
        }
        if (static_cast<size_t>(whole[i]) > completed + again)
            say(name + ": " + std::to_string(whole[i]) + " whole film(s), but filed Completed " +
                std::to_string(completed) + " time(s) and said imaged again " + std::to_string(again) + " time(s)");
        if (completed > 0 && completedList.find(name) == std::string::npos)
            say(name + " was filed Completed, but Completed does not list it");
    }
}

void DeviceRandomShell::Report(int step, const std::string& draw, const std::vector<std::string>& faults,
                               const std::string& extra)
{
    std::string text = "seed " + std::to_string(seed_) + " run " + std::to_string(step) + " (" + family_.module +
                       " \"" + family_.type + "\"): " + draw + "\n";
    for (const std::string& fault : faults)
        text += "  FAULT: " + fault + "\n";
    const std::string log = RunLog();
    text += "the run:\n" + timeline_ + "the shell's log of the run:\n" + log.substr(std::min(runLogFrom_, log.size())) +
            extra;
    text += "replay: VQ_DEVICE_RANDOM_SEED=" + std::to_string(seed_) + " VQ_DEVICE_RANDOM_STEPS=" +
            std::to_string(step) + (fault_.empty() ? std::string() : " VQ_DEVICE_RANDOM_FAULT=" + fault_) +
            (std::getenv("VQ_DEVICE_RANDOM_SKIP") ? std::string(" VQ_DEVICE_RANDOM_SKIP=") +
                                                        std::getenv("VQ_DEVICE_RANDOM_SKIP")
                                                  : std::string()) +
            " device_random_shell_e2e_tests --gtest_filter=Kinds/DeviceRandomShell.Lives/" + GetParam() + "\n";
    ADD_FAILURE() << text << "judged faulty";
}

// A cancel drawn: none, or one of the operator's at a moment of the run's `count` pages;
// "waits" only where the fault makes a page wait for its recorder. An abort's second and a
// close's signal by `more`.
Cancel DrawCancel(const std::set<std::string>& skip, int count, bool waits, const std::function<int(int)>& draw,
                  const std::function<int(int)>& more)
{
    Cancel cancel;
    if (skip.count("cancel") || draw(5) >= 3)
        return cancel;
    std::vector<std::string> kinds;
    for (const char* kind : {"abort", "disable", "close"})
        if (!skip.count(kind))
            kinds.push_back(kind);
    if (kinds.empty())
        return cancel;
    cancel.what = kinds[static_cast<size_t>(draw(static_cast<int>(kinds.size())))];
    std::vector<std::string> moments;
    for (const char* moment : {"imaging", "film"})
        if (!skip.count(moment))
            moments.push_back(moment);
    if (waits)
        moments.push_back("waits");
    if (moments.empty())
        return {};
    cancel.moment = moments[static_cast<size_t>(draw(static_cast<int>(moments.size())))];
    cancel.occurrence = cancel.moment == "waits" ? 1 : 1 + draw(count);
    if (cancel.what == "abort" && !skip.count("again")) {
        const char* const again[] = {"", "at once", "once it waits"};
        cancel.again = again[more(3)];
    }
    if (cancel.what == "close")
        cancel.signal = more(2) == 0 ? SIGTERM : SIGINT;
    return cancel;
}

std::string Described(const Cancel& cancel)
{
    if (cancel.what.empty())
        return "no cancel";
    return cancel.what + (cancel.what == "close" ? cancel.signal == SIGINT ? " (SIGINT)" : " (SIGTERM)" : "") +
           " at " +
           (cancel.moment == "waits" ? std::string("its wait for the recorder")
                                     : (cancel.moment == "film" ? "film written " : "page imaging ") +
                                           std::to_string(cancel.occurrence)) +
           (cancel.again.empty() ? "" : ", again " + cancel.again);
}

void DeviceRandomShell::RecorderRuns(int steps)
{
    const bool scsi = GetParam() == "scsi";
    const auto draw = [&](int n) { return Draw(n); };
    const auto more = [&](int n) { return More(n); };
    for (int step = 1; step <= steps && !HasFailure(); ++step) {
        const int count = 1 + Draw(3);
        std::vector<std::string> kinds = {"none", "busy", "media", "io", "offline"};
        if (scsi)
            kinds.insert(kinds.end(), {"ready", "end"});
        std::erase_if(kinds, [&](const std::string& k) { return skip_.count(k) > 0; });
        std::string kind = kinds[static_cast<size_t>(Draw(static_cast<int>(kinds.size())))];
        const int hit = 1 + Draw(count);
        // The card's line drops in place of the fault drawn, one run in five.
        if (!scsi && !skip_.count("drop") && More(5) == 0)
            kind = "drop";
        // The job's end: the recorder warming up for a few answers after the job's last page.
        const std::string script = kind == "none" ? ""
                                   : kind == "end"
                                       ? "sense=2/4/1 command=0x12 count=4 page=" + std::to_string(count + 1)
                                   : kind == "drop" ? CardDrop(hit)
                                                    : PageFault(kind, hit, scsi, Draw(2) == 0);
        const Cancel cancel =
            DrawCancel(skip_, count, kind == "busy" || kind == "ready" || kind == "end", draw, more);
        const std::string description = std::to_string(count) + " page(s), fault \"" + script + "\", " +
                                        Described(cancel);
        std::printf("seed %d run %d (%s): %s\n", seed_, step, family_.module, description.c_str());
        std::fflush(stdout);
        std::vector<std::string> faults;
        Run("s" + std::to_string(seed_) + "r" + std::to_string(step), count, script, cancel,
            FailsAPage(kind) || !cancel.what.empty(), faults);
        if (!faults.empty())
            Report(step, description, faults, "");
    }
}

void DeviceRandomShell::LanyardRuns(int steps)
{
    auto setter = std::make_shared<Platesetter>();
    setter->random.seed(static_cast<uint32_t>(seed_));
    setter->catalogues.push_back({"Plate A", "Plate B"});
    vq::platewatch::test::FakePlatesetter line(
        [setter](const std::string& command) { return setter->Answer(command); });
    ASSERT_TRUE(vq::platewatch::write_profile_string("CommPort", line.path()));
    vq::platform::registry_close_store();
    const vq::lanyard::test::MonitorEnder ender;
    vq::devtest::Program monitor({VQ_PLATEWATCH});
    ASSERT_TRUE(monitor.started());
    const auto ready = [&] {
        return vq::platform::test::wait_until([] { return vq::lanyard::test::MonitorState() == 0; }, 120s);
    };
    const auto draw = [&](int n) { return Draw(n); };
    const auto more = [&](int n) { return More(n); };

    for (int step = 1; step <= steps && !HasFailure(); ++step) {
        ASSERT_TRUE(ready()) << line.received();
        const int count = 1 + Draw(2);
        std::string description = std::string(bay_ ? "bay" : "manual") + " plates, " + std::to_string(count) +
                                  " page(s) on \"" + medium_ + "\"";
        const auto drawn = setter->DrawRestarts(skip_, count, draw, description);
        const size_t platesBefore = drawn.platesBefore;
        const bool restarted = drawn.any, between = drawn.between;
        if (between)
            line.say("initializing, 30");
        const Cancel cancel = DrawCancel(skip_, count, false, draw, more);
        const bool dropped = setter->DrawDrop(skip_, count, more, description);
        description += ", " + Described(cancel);
        std::printf("seed %d run %d (lanyard): %s\n", seed_, step, description.c_str());
        std::fflush(stdout);

        const std::string job = "s" + std::to_string(seed_) + "r" + std::to_string(step);
        std::vector<std::string> faults;
        // A restart or the line's drop may cut a film the module sent on.
        Run(job, count, "", cancel, restarted || dropped || !cancel.what.empty(), faults);
        if (HasFailure())
            return;
        std::string record;
        {
            std::lock_guard lock(setter->mutex);
            const std::string log = RunLog();
            int made = 0;
            for (int i = 1; i <= count; ++i)
                made += static_cast<int>(
                    Occurrences(log, "\n" + std::to_string(i) + ". " + job + "(Gray)\tCompleted\t"));
            setter->Judge(platesBefore, medium_, made, faults, record);
            setter->triggers.clear();
        }
        if (!faults.empty()) {
            std::string sent = line.received();
            for (char& c : sent)
                c = c == '\r' ? '|' : c;
            Report(step, description, faults,
                   "platesetter's plates:\n" + record + "the platesetter's line, last commands: " +
                       sent.substr(sent.size() > 1500 ? sent.size() - 1500 : 0) + "\n");
            return;
        }
    }
}

TEST_P(DeviceRandomShell, Lives)
{
    const int steps = EnvInt("VQ_DEVICE_RANDOM_STEPS", 3);
    std::printf("seed %d (%s, %s): replay with VQ_DEVICE_RANDOM_SEED=%d\n", seed_, GetParam().c_str(),
                family_.module, seed_);
    if (GetParam() == "lanyard")
        LanyardRuns(steps);
    else
        RecorderRuns(steps);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceRandomShell, ::testing::Values("cards", "scsi", "lanyard"),
                         [](const auto& info) { return info.param; });

}  // namespace
