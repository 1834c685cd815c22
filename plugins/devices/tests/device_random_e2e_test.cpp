// The device side at random, seeded and repeatable, judged from outside: imagepage drives a
// module of each family on its simulated recorder (card modules through cardport on the
// simulated card, SCSI modules through cdbport on the simulated SCSI recorder, lanyard through
// the real platewatch on a platesetter of the test's own on a pseudo-terminal) with a few pages
// a run, each page's raster its own, under faults the simulators already know (busy at a
// page's commands, media out, a write fault, offline, not ready at a page's open or at the
// job's end; for lanyard a restart at a plate's load, pick or exposure, during the monitor's
// catalogue read or between runs, the catalogue changed by it) and cancels (Ctrl-C, SIGTERM, a
// second one) sent as a line or a state of the run is seen. Judged only from the films the
// recorder made, the platesetter's own record of loads and exposures, and what imagepage told
// its user: each film is a page's raster, or cut only where a fault or a cancel cut it; a page
// ended without error has its film; the end words and exit status agree with the films (no
// whole run called failed, no missing film called whole); every plate lanyard reported made
// had an exposure no restart took, of a plate loaded since the last restart, with its medium's
// slot and value in the catalogue the platesetter held at that exposure; a cancel ends the run
// (its last words) within 5 s, a second one within 3 s, each with a second more for the load of
// the whole suite.
//
// VQ_DEVICE_RANDOM_SEED=N (first seed), VQ_DEVICE_RANDOM_SEEDS=N (how many), VQ_DEVICE_RANDOM_STEPS=N
// (runs a seed), VQ_DEVICE_RANDOM_SKIP=kind,kind (draws left out: busy, media, io, offline, ready,
// end, end-ready (a job's end whose recorder becomes ready: one that refuses instead), cancel,
// second, stop, restart, exposure, load, catalogue, between, bay, change; MODULE-KIND
// leaves a kind out of that module's runs only, "dinghy-cancel" say) choose the
// run; a failure prints the seed, the run's draw, imagepage's output and the replay line, and ends
// in "judged faulty". VQ_DEVICE_RANDOM_FAULT=NAME preloads the test's shim with that fault
// (restart-hidden, slot-kept, cancel-ignored): the liveness rows expect the judging to find it.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "plugins/devices/lanyard/tests/monitor_chain.h"
#include "plugins/devices/tests/device_random_judge.h"
#include "plugins/devices/testing/child_program.h"
#include "plugins/devices/testing/scsi_road_fixture.h"
#include "tools/platewatch/monitor_profile.h"

namespace vq::devtest::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platewatch::test::FakePlatesetter;
using namespace vq::devtest::random;

constexpr std::chrono::seconds kLoad{1};

// A cancel: the signals and the moment, a line of imagepage's output or its stop at a traced step.
struct Cancel {
    int first = 0;   // 0: none
    int second = 0;  // sent once the first is answered; 0: none
    std::string line;
    int occurrence = 1;  // of the line
    bool stop = false;   // at the recorder's "film written"
};

// What imagepage made of a run.
struct Outcome {
    int exit = -1;
    std::string output;
    bool cancelled = false;  // a cancel was sent
    std::string late;        // a cancel that did not end the run in time, in words
    std::string timeline;    // the output after the cancel, its lines timed from it
};

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The pages' end statuses in order, from imagepage's "end page" lines; a page a cancel aborted
// (whatever its status) as -1.
std::vector<long> EndStatuses(const std::string& output)
{
    std::vector<long> statuses;
    size_t from = 0;
    for (size_t at = output.find("end page: status 0x"); at != std::string::npos;
         at = output.find("end page: status 0x", at + 1)) {
        const bool aborted = output.substr(from, at - from).find("cancelled: the page is aborted") != std::string::npos;
        statuses.push_back(aborted ? -1 : static_cast<long>(std::strtoul(output.c_str() + at + 19, nullptr, 16)));
        from = at;
    }
    return statuses;
}

class DeviceRandom : public ScsiRoadFixture, public ::testing::WithParamInterface<std::string> {
protected:
    DeviceRandom() : ScsiRoadFixture(GetParam() == "cards" ? "halyard" : GetParam() == "scsi" ? "dinghy" : "lanyard")
    {
    }

    void SetUp() override
    {
        ScsiRoadFixture::SetUp();
        // No module waits for its recorder to settle on the simulators.
        std::string sections;
        for (const auto& family : kCards)
            sections += std::string("[") + family.module + "]\nStartPageSettle=0\n";
        for (const auto& family : kScsi)
            sections += std::string("[") + family.module + "]\nStartPageSettle=0\n";
        WriteSettingsFile(sections);
        const char* fault = std::getenv("VQ_DEVICE_RANDOM_FAULT");
        fault_ = fault ? fault : "";
    }

    // Runs imagepage with `args`, cancelled as drawn; how it ended.
    Outcome Run(const std::vector<std::string>& args, const Cancel& cancel)
    {
        if (cancel.stop)
            ::setenv("VQ_STOP_AT", "film written", 1);
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string sanitizer = asan ? asan : "";
        if (!fault_.empty()) {
            ::setenv("LD_PRELOAD", VQ_DEVICE_FAULT_SHIM, 1);
            ::setenv("VQ_DEVICE_FAULT", fault_.c_str(), 1);
            // The shim comes before the sanitizer's runtime.
            const std::string options = (sanitizer.empty() ? sanitizer : sanitizer + ":") + "verify_asan_link_order=0";
            ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        }
        Program imaging(args);
        for (const char* name : {"VQ_STOP_AT", "LD_PRELOAD", "VQ_DEVICE_FAULT"})
            ::unsetenv(name);
        if (!fault_.empty() && asan)
            ::setenv("ASAN_OPTIONS", sanitizer.c_str(), 1);
        else if (!fault_.empty())
            ::unsetenv("ASAN_OPTIONS");
        Outcome out;
        if (!imaging.started()) {
            out.late = "imagepage did not start";
            return out;
        }
        const auto running = [&] {
            const char state = platform::test::proc_state(imaging.pid());
            return state != 0 && state != 'Z';
        };
        bool sent = false;
        if (cancel.first != 0) {
            if (cancel.stop) {
                // Stopped at the step, or ended before it.
                const auto stopped = [&] { return platform::test::proc_state(imaging.pid()) == 'T'; };
                platform::test::wait_until([&] { return !running() || stopped(); }, 180s);
                sent = stopped();
            } else {
                const auto seen = [&] {
                    return Occurrences(imaging.output(), cancel.line) >= static_cast<size_t>(cancel.occurrence);
                };
                const auto limit = Clock::now() + 180s;
                while (!seen() && running() && Clock::now() < limit)
                    imaging.wait_for("\x01", 0s);
                sent = seen() && running();
            }
        }
        if (!sent) {
            out.exit = imaging.finish(std::chrono::seconds(240));
            out.output = imaging.output();
            if (out.exit == -1)
                out.late = "imagepage did not end within 4 minutes";
            return out;
        }
        out.cancelled = true;
        const size_t cancelFrom = imaging.output().size();
        imaging.signal(cancel.first);
        // A cancel's bound, and a second's, with a second for a machine the whole suite loads.
        auto deadline = Clock::now() + 5s + kLoad;
        const char* bound = "the cancel";
        bool again = false;
        if (cancel.stop)
            imaging.signal(SIGCONT);
        if (cancel.second != 0 && imaging.wait_for("cancelled:", 5s) && running()) {
            imaging.signal(cancel.second);
            again = true;
            deadline = std::min(deadline, Clock::now() + 3s + kLoad);
            bound = "the second cancel";
        }
        // The lines that come after the cancel, with their times, for the report.
        const auto signalled = Clock::now();
        size_t seen = imaging.output().size();
        // The run ends for its user with its last words; the sanitizer's check at exit is the
        // test build's own.
        auto said = signalled;
        while (running() && Clock::now() < signalled + 8s) {
            imaging.wait_for("\x01", 0s);
            // An abort may wait for a recorder that is busy or starting up: its user's second
            // cancel ends that wait.
            if (!again && imaging.output().find("abort waits for the recorder", cancelFrom) != std::string::npos) {
                again = true;
                imaging.signal(SIGINT);
                deadline = Clock::now() + 3s + kLoad;
                bound = "the second cancel, as the abort waited for the recorder,";
            }
            if (imaging.output().size() == seen)
                continue;
            said = Clock::now();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(said - signalled).count();
            out.timeline += "  +" + std::to_string(ms) + " ms: " + imaging.output().substr(seen);
            seen = imaging.output().size();
        }
        const auto ended = running() ? Clock::now() : said;
        out.exit = imaging.finish(std::chrono::seconds(1));
        // The output is read every 100 ms or so: the end is known that much late.
        if (out.exit == -1 || ended > deadline + 150ms) {
            out.late = std::string(bound) + " did not end the run in time (" +
                       (out.exit == -1 ? std::string("still running 8 s after it")
                                       : "ended " +
                                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                ended - deadline)
                                                                .count()) +
                                             " ms late") +
                       ")";
            if (out.exit == -1) {
                imaging.signal(SIGCONT);
                imaging.signal(SIGKILL);
                imaging.finish(std::chrono::seconds(30));
            }
        }
        out.output = imaging.output();
        return out;
    }

    // Judges a run of `pages` from its films and what imagepage said. `cut`: a fault or cancel
    // may have cut a film; `failing`: a fault of the run may fail a page; `endFails`: its job's end.
    void JudgeRun(const std::vector<kz::testing::TestPage>& pages, const Outcome& out, bool failing, bool cut,
                  bool endFails, std::vector<std::string>& faults)
    {
        const auto say = [&](const std::string& what) { faults.push_back(what); };
        if (!out.late.empty())
            say(out.late);
        std::vector<std::vector<uint8_t>> rasters;
        for (const auto& page : pages)
            rasters.push_back(PageRows(page));
        std::vector<int> whole(pages.size(), 0);
        for (const Film& film : NewFilms()) {
            if (film.path.empty())
                continue;
            const auto it = std::find(rasters.begin(), rasters.end(), film.rows);
            if (it != rasters.end())
                ++whole[static_cast<size_t>(it - rasters.begin())];
            else if (!cut)
                say("a film no fault or cancel cut is not its page's raster: " + film.path.filename().string());
        }
        const bool allWhole = std::all_of(whole.begin(), whole.end(), [](int n) { return n > 0; });
        const std::vector<long> statuses = EndStatuses(out.output);
        for (size_t i = 0; i < statuses.size() && i < pages.size(); ++i)
            if (statuses[i] == 0 && whole[i] == 0)
                say("page " + std::to_string(i + 1) + " ended without error, but no film of it is whole");
        const struct {
            int exit;
            const char* words;
        } ends[] = {{0, "Every page ended without error."},
                    {1, "A page failed."},
                    {3, "Every page was imaged, but the job's end failed."},
                    {4, "Every page was imaged, but the job's end was cancelled."},
                    {5, "may already be on film, perhaps whole."}};
        bool known = false;
        for (const auto& end : ends)
            if (end.exit == out.exit) {
                known = true;
                if (out.output.find(end.words) == std::string::npos)
                    say("exit " + std::to_string(out.exit) + " without \"" + end.words + "\"");
            }
        if (!known && out.late.empty())
            say("exit status " + std::to_string(out.exit));
        if ((out.exit == 0 || out.exit == 3 || out.exit == 4) && !allWhole)
            say("exit " + std::to_string(out.exit) +
                " says every page was imaged, but not every page is on film whole");
        if (out.exit == 1 && allWhole && !failing)
            say("every page is on film whole, no fault failed one, yet \"A page failed.\"");
        if ((out.exit == 4 || out.exit == 5) && !out.cancelled)
            say("exit " + std::to_string(out.exit) + " with no cancel sent");
        if (!out.cancelled && !failing && out.exit != 0 && !(endFails && out.exit == 3))
            say("no cancel and no fault to fail a page, yet exit " + std::to_string(out.exit));
    }

    std::vector<kz::testing::TestPage> MakePages(int count, uint32_t serial, int width, int height)
    {
        std::vector<kz::testing::TestPage> pages;
        for (int i = 0; i < count; ++i) {
            auto page = kz::testing::make_text_page(width, height, serial + static_cast<uint32_t>(i));
            page.clear_padding();
            pages.push_back(std::move(page));
        }
        return pages;
    }

    void Report(int seed, int step, const std::string& draw, const Outcome& out,
                const std::vector<std::string>& faults, const std::string& extra = "")
    {
        std::string text = "seed " + std::to_string(seed) + " run " + std::to_string(step) + ": " + draw + "\n";
        for (const std::string& fault : faults)
            text += "  FAULT: " + fault + "\n";
        text += "imagepage (exit " + std::to_string(out.exit) + "):\n" + out.output + extra;
        if (!out.timeline.empty())
            text += "after the cancel:\n" + out.timeline;
        text += "replay: VQ_DEVICE_RANDOM_SEED=" + std::to_string(seed) +
                " VQ_DEVICE_RANDOM_SEEDS=1 VQ_DEVICE_RANDOM_STEPS=" + std::to_string(step) +
                (fault_.empty() ? std::string() : " VQ_DEVICE_RANDOM_FAULT=" + fault_) +
                (std::getenv("VQ_DEVICE_RANDOM_SKIP") ? std::string(" VQ_DEVICE_RANDOM_SKIP=") +
                                                            std::getenv("VQ_DEVICE_RANDOM_SKIP")
                                                      : std::string()) +
                " device_random_e2e_tests --gtest_filter=Kinds/DeviceRandom.Lives/" + GetParam() + "\n";
        ADD_FAILURE() << text << "judged faulty";
    }

    void RecorderRuns(int seed, int steps);
    void LanyardRuns(int seed, int steps);

    std::string fault_;
    std::set<std::string> skip_ = Skipped();
};

// A card or SCSI run: the family, its pages, one fault at most and a cancel at most.
void DeviceRandom::RecorderRuns(int seed, int steps)
{
    const bool scsi = GetParam() == "scsi";
    std::mt19937 random(static_cast<uint32_t>(seed) * 7919u + (scsi ? 1u : 0u));
    const auto draw = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    for (int step = 1; step <= steps; ++step) {
        const Family& family = scsi ? kScsi[draw(std::size(kScsi))] : kCards[draw(std::size(kCards))];
        const int count = 1 + draw(3);
        // One fault at most, on a page drawn or the job's end.
        std::vector<std::string> kinds = {"none", "busy", "media", "io", "offline"};
        if (scsi)
            kinds.insert(kinds.end(), {"ready", "end"});
        std::erase_if(kinds, [&](const std::string& k) {
            return skip_.count(k) > 0 || skip_.count(std::string(family.module) + "-" + k) > 0;
        });
        const std::string kind = kinds[static_cast<size_t>(draw(static_cast<int>(kinds.size())))];
        const int hit = 1 + draw(count);
        const bool failing = FailsAPage(kind);
        Cancel cancel;
        const bool cancelled = draw(5) < 3;
        if (!skip_.count("cancel") && !skip_.count(std::string(family.module) + "-cancel") && cancelled) {
            cancel.first = draw(2) ? SIGINT : SIGTERM;
            if (!skip_.count("second") && draw(4) == 0)
                cancel.second = draw(2) ? SIGINT : SIGTERM;
            std::vector<std::string> moments = {"start", "ended"};
            if (!skip_.count("stop"))
                moments.push_back("stop");
            if (kind == "busy" || kind == "ready")
                moments.push_back("waits");
            if (kind == "end")
                moments.push_back("end");
            const std::string moment = moments[static_cast<size_t>(draw(static_cast<int>(moments.size())))];
            if (moment == "start") {
                cancel.line = "start page: ";
                cancel.occurrence = 1 + draw(count);
            }
            else if (moment == "ended")
                cancel.line = "end page: status";
            else if (moment == "stop")
                cancel.stop = true;
            else if (moment == "waits")
                cancel.line = "The page waits for the recorder: ";
            else
                cancel.line = "The job's end waits for the recorder: ";
        }
        std::string script;
        bool endFails = false;
        if (kind == "busy")
            script = PageFault(kind, hit, scsi, draw(2) == 0);
        else if (kind != "end")
            script = PageFault(kind, hit, scsi, false);
        else {
            // The recorder goes not ready for the job's end, the page after the last one started:
            // for good where a cancel is sure to come before it or in its wait.
            // Else it becomes ready after a few answers, or (end-ready left out) refuses the INQUIRY.
            const bool atStart = cancel.first != 0 && cancel.line == "start page: ";
            const bool forGood = atStart || (cancel.first != 0 && cancel.line.starts_with("The job's end"));
            const std::string end = " page=" + std::to_string(atStart ? cancel.occurrence + 1 : count + 1);
            if (forGood)
                script = "sense=2/4/1 command=0x12" + end;
            else if (skip_.count("end-ready"))
                script = "sense=5/0x24/0 command=0x12" + end;
            else
                script = "sense=2/4/1 command=0x12 count=4" + end;
            endFails = forGood || skip_.count("end-ready") > 0;
        }
        std::string description = std::string(family.module) + " \"" + family.type + "\", " + std::to_string(count) +
                                  " page(s), fault \"" + script + "\", cancel ";
        if (cancel.first == 0)
            description += "none";
        else
            description += std::string(cancel.first == SIGINT ? "SIGINT" : "SIGTERM") +
                           (cancel.second ? std::string(" then ") + (cancel.second == SIGINT ? "SIGINT" : "SIGTERM")
                                          : std::string()) +
                           " at " + (cancel.stop ? std::string("film written") : "\"" + cancel.line + "\"") +
                           (cancel.occurrence > 1 ? " " + std::to_string(cancel.occurrence) : std::string());
        std::printf("seed %d run %d: %s\n", seed, step, description.c_str());
        std::fflush(stdout);

        if (scsi)
            UseRecorder(family.module, script);
        else
            UseCard("pci", std::string(family.module) + "/" + family.type, script);
        const uint32_t serial = static_cast<uint32_t>(seed) * 1000u + static_cast<uint32_t>(step) * 10u;
        const auto pages = MakePages(count, serial, 1024, 700);
        std::vector<std::string> args = {IMAGEPAGE, "--plugin", family.module, "--type", family.type};
        for (const std::string& setting : family.settings)
            args.insert(args.end(), {"--set", setting});
        for (size_t i = 0; i < pages.size(); ++i)
            args.push_back(
                Store(pages[i], "tiff", static_cast<int>(serial) + static_cast<int>(i), family.dpi).string());
        platform::registry_close_store();
        NewFilms();
        const Outcome out = Run(args, cancel);
        std::vector<std::string> faults;
        JudgeRun(pages, out, failing, failing || cancel.first != 0, endFails, faults);
        if (!faults.empty()) {
            Report(seed, step, description, out, faults);
            return;
        }
    }
}

void DeviceRandom::LanyardRuns(int seed, int steps)
{
    std::mt19937 random(static_cast<uint32_t>(seed) * 7919u + 2u);
    const auto draw = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    auto setter = std::make_shared<Platesetter>();
    setter->random.seed(static_cast<uint32_t>(seed));
    setter->catalogues.push_back({"Plate A", "Plate B"});
    FakePlatesetter line([setter](const std::string& command) { return setter->Answer(command); });
    ASSERT_TRUE(platewatch::write_profile_string("CommPort", line.path()));
    UseRecorder("lanyard");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const lanyard::test::MonitorEnder ender;
    Program monitor({VQ_PLATEWATCH});
    ASSERT_TRUE(monitor.started());
    const auto ready = [&] {
        return platform::test::wait_until([] { return lanyard::test::MonitorState() == 0; }, 120s);
    };
    ASSERT_TRUE(ready()) << line.received();

    for (int step = 1; step <= steps; ++step) {
        ASSERT_TRUE(ready()) << line.received();
        const bool bay = !skip_.count("bay") && draw(2) == 0;
        const int count = 1 + draw(2);
        const std::vector<std::string> pool = {"Plate A", "Plate B", "Plate C"};
        const std::string medium = pool[static_cast<size_t>(draw(3))];
        std::string description = std::string(bay ? "bay" : "manual") + " plates, " + std::to_string(count) +
                                  " page(s) on \"" + medium + "\"";
        const auto drawn = setter->DrawRestarts(skip_, count, draw, description);
        const size_t platesBefore = drawn.platesBefore;
        const bool restarted = drawn.any, between = drawn.between;
        // The platesetter restarts on its own before the run, and says so.
        if (between)
            line.say("initializing, 30");
        Cancel cancel;
        if (!skip_.count("cancel") && draw(5) < 2) {
            cancel.first = draw(2) ? SIGINT : SIGTERM;
            if (!skip_.count("second") && draw(4) == 0)
                cancel.second = draw(2) ? SIGINT : SIGTERM;
            cancel.line = draw(2) ? "start page: " : "end page: status";
            cancel.occurrence = 1 + draw(count);
            description += std::string(", cancel ") + (cancel.first == SIGINT ? "SIGINT" : "SIGTERM") + " at \"" +
                           cancel.line + "\" " + std::to_string(cancel.occurrence);
        }
        std::printf("seed %d run %d: %s\n", seed, step, description.c_str());
        std::fflush(stdout);

        const uint32_t serial = static_cast<uint32_t>(seed) * 1000u + static_cast<uint32_t>(step) * 10u;
        const auto pages = MakePages(count, serial, 512, 256);
        std::vector<std::string> args = {IMAGEPAGE, "--plugin", "lanyard", "--type",
                                         bay ? "lanyard 3230" : "lanyard 4557",
                                         "--set", "/GripperMargin=0", "--set", "/MediaName=" + medium};
        if (bay)
            args.insert(args.end(), {"--set", "/Bay=Using Bay 1"});
        for (size_t i = 0; i < pages.size(); ++i)
            args.push_back(Store(pages[i], "tiff", static_cast<int>(serial) + static_cast<int>(i)).string());
        platform::registry_close_store();
        NewFilms();
        const Outcome out = Run(args, cancel);
        std::vector<std::string> faults;
        // A restart may cut a film the module sent on, or lose a plate whose film is whole.
        JudgeRun(pages, out, restarted, true, false, faults);

        // Every plate reported made had an exposure of its own that no restart took.
        std::string record;
        {
            std::lock_guard lock(setter->mutex);
            const std::vector<long> statuses = EndStatuses(out.output);
            setter->Judge(platesBefore, medium, static_cast<int>(std::count(statuses.begin(), statuses.end(), 0L)),
                          faults, record);
            setter->triggers.clear();
        }
        if (!faults.empty()) {
            std::string sent = line.received();
            for (char& c : sent)
                c = c == '\r' ? '|' : c;
            Report(seed, step, description, out, faults,
                   "platesetter's plates:\n" + record + "the platesetter's line, last commands: " +
                       sent.substr(sent.size() > 1500 ? sent.size() - 1500 : 0) + "\n");
            return;
        }
    }
}

TEST_P(DeviceRandom, Lives)
{
    const int first = EnvInt("VQ_DEVICE_RANDOM_SEED", 1);
    const int seeds = EnvInt("VQ_DEVICE_RANDOM_SEEDS", 1);
    const int steps = EnvInt("VQ_DEVICE_RANDOM_STEPS", 4);
    for (int seed = first; seed < first + seeds && !HasFailure(); ++seed) {
        std::printf("seed %d (%s): replay with VQ_DEVICE_RANDOM_SEED=%d VQ_DEVICE_RANDOM_SEEDS=1\n", seed,
                    GetParam().c_str(), seed);
        if (GetParam() == "lanyard")
            LanyardRuns(seed, steps);
        else
            RecorderRuns(seed, steps);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceRandom, ::testing::Values("cards", "scsi", "lanyard"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vq::devtest::test
