// The whole road at random, seeded and repeatable, through the real programs: the shell with
// its engine and an output plug-in on a simulated recorder (a card's and a SCSI one), pages from
// eripsend clients (told, frozen mid-job, killed) and from the monitored folder (number-named
// files), pages of one and of two copies, the operator's moves, releases, deletes, aborts and
// Disable through the network command service, closes and kills at any moment (also where the
// shell stops itself at a traced step or at a durable write), a power cut at a durable write
// (what no flush made durable undone before the next start), folders that refuse, a queue
// folder on another file system and the page id counter lost. Only what shows outside the shell is judged: the films and their records in
// the recorder's film folder, each client's output, the shell's log, the queue lists, folders
// and marks.
//
// VQ_ROAD_RANDOM_SEED=N (first seed), VQ_ROAD_RANDOM_SEEDS=N (how many), VQ_ROAD_RANDOM_STEPS=N
// (steps a seed), VQ_ROAD_RANDOM_SKIP=kind,kind (kinds left out: told, copies, frozen, crash,
// folder, move, release, delete, abort, disable, close, kill, stop, write, power, refuse,
// counter, and "elsewhere", a queue folder on another file system) choose the run; a failure
// prints its seed, step, the steps so far, the log's lines of the pages at fault, its tail and
// the replay line (with VQ_ROAD_RANDOM_KEEP=FOLDER the whole log and page buffer are kept
// there).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/power_cut.h"
#include "shell/netsvc/tests/net_command_client.h"
#include "shell/output/tests/immutable_folder.h"
#include "shell/remote/tests/real_shell_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

const std::string kShellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
constexpr int kActive = 0, kCompleted = 1, kImaging = 2, kHeld = 3, kSave = 4;
const char* const kQueueFolders[] = {"Active", "Completed", "Held", "Save"};
// Traced steps of a page's life where a start may stop itself, to be killed there.
const char* const kStops[] = {"page stored", "page told", "intake rotate", "page imaging",
                              "film written", "page imaged", "page filing", "page moved"};

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// Whether `word` stands in `text` as a whole: no letter or digit on either side.
bool HasWord(const std::string& text, const std::string& word)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
        const size_t end = at + word.size();
        const bool after = end >= text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
        if (before && after)
            return true;
    }
    return false;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct RoadRow {
    const char* name;
    ShellImager imager;
    // The recorder's film records name the page's job ("job=NAME"); the simulated SCSI
    // recorder numbers its jobs instead.
    bool filmsNamePages = true;
};

const RoadRow kRows[] = {
    {"halyard", {}},
    {"dinghy", {"dinghy", "dinghy 8000", "dinghy", 1219, {}, "DorvaneScsiPrinter0"}, false},
};

// A page file's name before its first dot: it stays as the page's id suffix changes.
std::string PageFileStem(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    return name.substr(0, name.find('.'));
}

// A page the test made: a client's job of one page, or a file dropped into the monitored folder.
struct Made {
    std::string token;  // the page's word in names, lists and film records
    int copies = 1;
    pid_t client = -1;  // its client while it runs
    bool dropped = false;  // a file of the monitored folder
    bool frozen = false;
    bool killed = false;
    bool told = false;        // its client's output says it was stored (or imaged)
    bool untoldAtEnd = false;  // its client ended with a shell's end, untold
    int filmsUntold = 0;       // its films then
    bool operatorTouched = false;  // moved, deleted or aborted by the operator
    bool deleted = false;
    int filmsReleased = -1;  // its films when the operator last released it (-1: not since)
    bool releasedSinceUntold = false;  // released since its client ended untold
    int releases = 0;        // releases after a film: each may film it again
};

class RoadRandom : public RealShellTest, public ::testing::WithParamInterface<RoadRow> {
protected:
    ShellImager Imager() const override { return GetParam().imager; }

    // The shell's next traced step of that name, from now on; false when none came in time.
    bool WaitForNextStep(const std::string& name, std::chrono::milliseconds limit)
    {
        const std::string traced = "step " + name;
        auto count = [&] {
            const std::string text = ReadText(root / "shell.err");
            size_t n = 0;
            for (size_t at = text.find(traced); at != std::string::npos; at = text.find(traced, at + 1))
                ++n;
            return n;
        };
        const size_t before = count();
        return WaitFor([&] { return count() > before; }, limit);
    }

    void SetUp() override
    {
        RealShellTest::SetUp();
        if (HasFailure())
            return;
        port = free_port();
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {"add", kShellKey, "-v", "Start Server", "-t", "REG_DWORD", "-d", "1"},
                 {"add", kShellKey + "\\Net Api", "-v", "Sheetlink Port", "-t", "REG_DWORD", "-d",
                  std::to_string(port)},
             })
            ASSERT_EQ(Reg(root, step), 0) << ReadAll(root / "vqreg.out");
        TraceShellSteps();
        const int dpi = GetParam().imager.dpi;
        WriteSmallJob(root / "small.ps", "folder");
        ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(dpi), "-o", (root / "small.tif").string(),
                               (root / "small.ps").string()}),
                  0)
            << ReadAll(root / "gs.out");
        buffer = root / "PageBuff";
    }

    void TearDown() override
    {
        Mend();
        RemoveElsewhere();
        for (Made& made : pages)
            EndClient(made, true);
        RealShellTest::TearDown();
    }

    void RunSeed(int seed, int steps);

    // The setup's copies a page for the starts from here on (the shell is down).
    void SetCopies(int n);
    // The shell, armed to stop itself at a traced step or a durable write when one is given,
    // its steps journalled for a power cut there when `cut`.
    void Start(const std::string& stopAt = {}, const std::string& stopAtWrite = {}, bool cut = false);
    // SIGTERM or SIGKILL; the clients then end (frozen ones are killed) and what they were
    // told is read. Whether the shell was closed (a stopped one is killed instead).
    bool Down(bool kill);
    void EndClient(Made& made, bool kill);
    void ReadTold(Made& made);
    bool Stopped() { return shell > 0 && IsStopped(shell); }

    // The operator's view: the pages of a queue as id and name.
    std::vector<std::pair<std::string, std::string>> QueuePages(int queue);
    Made* ByName(const std::string& name);
    std::string Call(const char* name, std::initializer_list<int32_t> ints = {}, const std::string& text = {});

    // Films whole on the recorder, by token.
    std::map<std::string, int> Films();
    // Each film's page file from the shell's traced steps: the page imaging before it.
    void ReadFilmSteps();
    // The lines of every queue's list, by queue folder.
    std::map<std::string, std::vector<std::string>> Lists();

    // What must hold with the shell ended, each fault found added to `faults`; `closed`: it
    // was closed, not killed, so that its lists and folders are its last word.
    void CheckDown(bool closed);
    // Marks beside no page and marks where the pages are filed.
    void CheckMarks();
    void Fault(const std::string& what) { faults.push_back(what); }
    void Mend();
    void Settle();
    // A client whose activation started the program just before it was moved away may have
    // a shell of its own once this one ended: killed, as the road has only the test's shell.
    void KillStrayShells()
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code gone;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
            if (gone || (exe != program / "shell" && exe != program / "shell.down"))
                continue;
            ::kill(std::stoi(pid), SIGKILL);
            history.push_back("(a shell a client started as the test's went down, killed)");
            // Ended, it is its client's to reap: gone or a zombie, it has no program.
            WaitFor([&] { return !fs::exists(entry.path() / "exe", gone) || gone; }, 30s);
        }
    }
    void RemoveElsewhere()
    {
        std::error_code ec;
        if (!elsewhere.empty())
            fs::remove_all(elsewhere.parent_path(), ec);
        elsewhere.clear();
    }

    fs::path ClassEntry() const { return root / "run" / "com" / "classes" / kJobInputClass; }

    uint16_t port = 0;
    fs::path buffer;
    std::optional<NetService> net;
    std::vector<Made> pages;
    std::vector<std::string> history, faults;
    // The simulated SCSI recorder numbers its jobs, its films name no page: they are matched
    // through the page file each was imaged from (by the film's and the file's stems).
    std::map<std::string, std::string> pageFileOfFilm, tokenOfPageFile;
    // As Films() last counted: the most films of one page file of each token (a job its client
    // sent again is a page of its own).
    std::map<std::string, int> mostOnOnePage;
    std::set<std::string> refused;
    bool disabled = false;
    bool powerCut = false;  // the shell's steps journalled for a power cut at its stop
    fs::path elsewhere;     // a queue folder's place on another file system, if any
    bool elsewhereUsed = false;
    int copies = 1;
    std::mt19937 random;
    int madeCount = 0;
    int powerCuts = 0, undoneSteps = 0;
};

void RoadRandom::SetCopies(int n)
{
    const ShellImager imager = GetParam().imager;
    std::vector<std::string> line = {(kProgramDir / "shelldb").string(), "--plugin", imager.plugin, "--type",
                                     imager.type, "--resolution", std::to_string(imager.dpi), "--copies",
                                     std::to_string(n)};
    for (const std::string& setting : imager.settings)
        line.insert(line.end(), {"--set", setting});
    ASSERT_EQ(Finish(Spawn(line, root / "shelldb.out", program), 60s), 0) << ReadAll(root / "shelldb.out");
    copies = n;
}

void RoadRandom::Start(const std::string& stopAt, const std::string& stopAtWrite, bool cut)
{
    if (fs::exists(program / "shell.down"))
        fs::rename(program / "shell.down", program / "shell");
    if (!stopAt.empty())
        ::setenv("VQ_STOP_AT", stopAt.c_str(), 1);
    if (!stopAtWrite.empty()) {
        const std::string counted =
            fs::weakly_canonical(buffer).string() + ":" + fs::weakly_canonical(root / "film").string();
        ::setenv("VQ_WRITE_STEPS", counted.c_str(), 1);
        ::setenv("VQ_STOP_AT_WRITE", stopAtWrite.c_str(), 1);
    }
    // The recorder's films are no part of the shell's disk: only the page buffer loses steps.
    powerCut = cut;
    if (cut) {
        std::string journalled = (root / "journal").string() + ":" + fs::weakly_canonical(buffer).string();
        if (!elsewhere.empty())
            journalled += ":" + fs::weakly_canonical(elsewhere).string();
        ::setenv("VQ_POWER_CUT", journalled.c_str(), 1);
    }
    // Each start's traces, kept for a failure to be read whole.
    if (std::getenv("VQ_ROAD_RANDOM_KEEP"))
        std::ofstream(root / "shell.err.all", std::ios::app) << ReadText(root / "shell.err") << "-- a start\n";
    shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    for (const char* name : {"VQ_STOP_AT", "VQ_WRITE_STEPS", "VQ_STOP_AT_WRITE", "VQ_POWER_CUT"})
        ::unsetenv(name);
    ASSERT_GT(shell, 0);
    ASSERT_TRUE(WaitFor([&] { return (fs::exists(ClassEntry()) && ListensOn(shell, port)) || IsStopped(shell); },
                        120s))
        << ReadAll(root / "shell.err");
    net.reset();
    if (!IsStopped(shell)) {
        net.emplace();
        // An armed shell may stop itself before the service answers: it is killed there later.
        if (!net->Connect(port)) {
            net.reset();
            ASSERT_TRUE(IsStopped(shell)) << "the network command service did not answer\n" << Log();
            return;
        }
        if (disabled)
            Call("setdisableoutput", {1});
    }
}

bool RoadRandom::Down(bool kill)
{
    net.reset();
    // While it is down no client may start a shell of its own through COM (one that images
    // directly): its program is away until the next start.
    fs::rename(program / "shell", program / "shell.down");
    // A shell armed to stop itself may have stopped meanwhile: SIGTERM would wait for ever.
    bool stopped = Stopped();
    if (!kill && stopped) {
        history.push_back("(the shell, stopped where armed, killed instead of closed)");
        kill = true;
    }
    if (!kill) {
        // Its close makes durable steps too: one may be where it was armed to stop.
        ::kill(shell, SIGTERM);
        int status = 0;
        bool ended = false;
        WaitFor([&] { return (ended = ::waitpid(shell, &status, WNOHANG) == shell) || (stopped = IsStopped(shell)); },
                90s);
        if (stopped)
            history.push_back("(the shell, stopped where armed in its close, killed there)");
        else if (!ended)
            Fault("the shell did not end within 90 s of SIGTERM");
        kill = !ended;
    }
    if (kill) {
        ::kill(shell, SIGKILL);
        Finish(shell, 30s);
    }
    shell = -1;
    KillStrayShells();
    ReadFilmSteps();
    // Stopped at its write, the shell meets its power cut there; any other end loses nothing.
    if (powerCut && stopped) {
        const std::vector<std::string> undone = vq::platform::test::undo_unflushed(root / "journal");
        ++powerCuts;
        undoneSteps += static_cast<int>(undone.size());
        std::string text = "(a power cut there: " + std::to_string(undone.size()) + " steps undone";
        for (std::string line : undone) {
            if (const size_t at = line.find(root.string()); at != std::string::npos)
                line.erase(at, root.string().size() + 1);
            text += "; " + line;
        }
        history.push_back(text + ")");
    }
    powerCut = false;
    fs::remove_all(root / "journal");
    fs::create_directories(root / "journal");
    // A killed shell leaves its class entry; a client would take it for a shell running.
    std::error_code ec;
    fs::remove(ClassEntry(), ec);
    for (Made& made : pages) {
        if (made.client <= 0)
            continue;
        EndClient(made, made.frozen);
        made.killed = made.killed || made.frozen;
        if (!made.told && !made.killed) {
            made.untoldAtEnd = true;
            made.releasedSinceUntold = false;
            made.filmsUntold = Films()[made.token];
        }
    }
    return !kill;
}

void RoadRandom::EndClient(Made& made, bool kill)
{
    if (made.client <= 0)
        return;
    if (kill)
        ::kill(made.client, SIGKILL);
    if (Finish(made.client, 60s) < 0)
        Fault(made.token + ": its client did not end within 60 s of its shell's end");
    made.client = -1;
    if (!kill)
        ReadTold(made);
}

void RoadRandom::ReadTold(Made& made)
{
    for (const std::string& line : Lines(ReadText(root / ("client-" + made.token + ".out"))))
        if ((line.find("%%[ Stored: ") != std::string::npos || line.find("%%[ Imaged: ") != std::string::npos) &&
            HasWord(line, made.token))
            made.told = true;
}

std::string RoadRandom::Call(const char* name, std::initializer_list<int32_t> ints, const std::string& text)
{
    // A shell stopped where it was armed answers nothing until it is killed there.
    if (shell <= 0 || Stopped())
        return {};
    if (!net) {
        net.emplace();
        if (!net->Connect(port, 10000))
            net.reset();
    }
    if (!net)
        return {};
    std::optional<std::string> reply = net->Call(name, ints, text);
    // A reply that did not come leaves the stream where no later one can be read.
    if (!reply)
        net.reset();
    std::string answer = reply.value_or("");
    std::erase(answer, '\0');
    return answer;
}

std::vector<std::pair<std::string, std::string>> RoadRandom::QueuePages(int queue)
{
    std::vector<std::pair<std::string, std::string>> found;
    const std::vector<std::string> lines = Lines(Call("queuepages", {queue, 0}));
    // first, count, then "id name" lines, then the status message
    const size_t count = lines.size() > 1 ? static_cast<size_t>(std::max(std::atoi(lines[1].c_str()), 0)) : 0;
    for (size_t i = 2; i < lines.size() && i < 2 + count; ++i) {
        const size_t blank = lines[i].find(' ');
        if (blank != std::string::npos && blank > 0)
            found.emplace_back(lines[i].substr(0, blank), lines[i].substr(blank + 1));
    }
    return found;
}

Made* RoadRandom::ByName(const std::string& name)
{
    for (Made& made : pages)
        if (HasWord(name, made.token))
            return &made;
    return nullptr;
}

void RoadRandom::ReadFilmSteps()
{
    std::string imaging;
    for (const std::string& line : Lines(ReadText(root / "shell.err"))) {
        if (line.rfind("step page imaging: ", 0) == 0)
            imaging = PageFileStem(line.substr(19));
        else if (line.rfind("step film written: ", 0) == 0 && !imaging.empty())
            pageFileOfFilm[fs::path(line.substr(19)).stem().string()] = imaging;
    }
}

std::map<std::string, int> RoadRandom::Films()
{
    ReadFilmSteps();
    std::map<std::string, int> films, byFile, unmatched;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "film", ec)) {
        if (entry.path().extension() != ".txt")
            continue;
        const std::string text = ReadText(entry.path());
        if (text.find("status=ok\n") == std::string::npos)
            continue;
        const size_t at = text.find("job=");
        const std::string job = at == std::string::npos ? "" : text.substr(at + 4, text.find('\n', at) - at - 4);
        const Made* made = GetParam().filmsNamePages ? ByName(job) : nullptr;
        const auto file = pageFileOfFilm.find(entry.path().stem().string());
        const bool known = file != pageFileOfFilm.end() && tokenOfPageFile.contains(file->second);
        if (!made && known)
            made = ByName(tokenOfPageFile[file->second]);
        if (!made)
            continue;
        ++films[made->token];
        ++(known && tokenOfPageFile[file->second] == made->token ? byFile[file->second] : unmatched[made->token]);
    }
    // Films of a token's one page file at most, those matched to none counted with each.
    mostOnOnePage.clear();
    for (const auto& [stem, count] : byFile)
        mostOnOnePage[tokenOfPageFile[stem]] = std::max(mostOnOnePage[tokenOfPageFile[stem]], count);
    for (const auto& [token, count] : unmatched)
        mostOnOnePage[token] += count;
    return films;
}

std::map<std::string, std::vector<std::string>> RoadRandom::Lists()
{
    std::map<std::string, std::vector<std::string>> lists;
    for (const char* queue : kQueueFolders) {
        lists[queue] = Lines(ReadText(buffer / queue / "Queue.Lst"));
        for (const std::string& line : lists[queue]) {
            const size_t name = line.rfind('\t');
            if (Made* made = name == std::string::npos ? nullptr : ByName(line.substr(name + 1)))
                tokenOfPageFile[PageFileStem(line.substr(0, line.find('\t')))] = made->token;
        }
    }
    return lists;
}

void RoadRandom::CheckDown(bool closed)
{
    const std::string log = Log();
    const std::map<std::string, int> films = Films();
    const auto lists = Lists();
    // By page file: a client's job sent again is a second page of the same name.
    std::map<std::string, std::vector<std::string>> listedIn;
    std::map<std::string, std::string> tokenOf;
    for (const auto& [queue, lines] : lists)
        for (const std::string& line : lines) {
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');)
                fields.push_back(field);
            Made* made = fields.size() == 9 ? ByName(fields[8]) : nullptr;
            if (!made)
                continue;
            listedIn[PageFileStem(fields[0])].push_back(queue);
            tokenOf[PageFileStem(fields[0])] = made->token;
            made->copies = std::max(made->copies, std::atoi(fields[6].c_str()));
        }
    // Every page in one list, or named in the log.
    for (const auto& [file, queues] : listedIn)
        if (closed && queues.size() > 1)
            Fault(tokenOf[file] + ": its page file " + file + " listed " + std::to_string(queues.size()) + " times (" +
                  queues[0] + ", " + queues[1] + ")");
    for (const auto& [queue, lines] : lists)
        for (const std::string& file : closed ? QueueFiles(buffer / queue) : std::vector<std::string>{}) {
            const bool listed = std::any_of(lines.begin(), lines.end(),
                                            [&](const std::string& line) { return line.rfind(file + "\t", 0) == 0; });
            if (!listed && log.find(file) == std::string::npos)
                Fault(std::string(queue) + "/" + file + ": a page file in no list, not named in the log");
        }
    const std::vector<std::string> logLines = Lines(log);
    auto logged = [&](const std::string& token, std::initializer_list<const char*> words) {
        return std::any_of(logLines.begin(), logLines.end(), [&](const std::string& line) {
            return HasWord(line, token) && std::any_of(words.begin(), words.end(), [&](const char* word) {
                       return line.find(word) != std::string::npos;
                   });
        });
    };
    for (const Made& made : pages) {
        const int filmed = films.contains(made.token) ? films.at(made.token) : 0;
        const int onOnePage = mostOnOnePage[made.token];
        // Every film after a page's first has its line, unless the operator asked for it.
        if (onOnePage > made.copies * (1 + made.releases) &&
            !logged(made.token, {"imaged again", "may already be on film", "filmed again"}))
            Fault(made.token + ": one page of it filmed " + std::to_string(onOnePage) + " times for " +
                  std::to_string(made.copies) +
                  " copies and " + std::to_string(made.releases) + " releases, no line says it was imaged again");
        if (made.frozen && filmed > 0)
            Fault(made.token + ": its client froze mid-job, yet it reached film");
        if (made.told && logged(made.token, {"its client was not told"}))
            Fault(made.token + ": its client was told, but a start held it as not told");
        if (made.untoldAtEnd && !made.releasedSinceUntold && filmed > made.filmsUntold)
            Fault(made.token + ": its client was not told when the shell ended, yet it was filmed unreleased");
    }
}

void RoadRandom::CheckMarks()
{
    for (const char* queue : kQueueFolders) {
        std::error_code ec;
        // The listed pages' ids, each with the page made of it (if the test made it).
        std::map<std::string, const Made*> ids;
        for (const std::string& line : Lines(ReadText(buffer / queue / "Queue.Lst"))) {
            std::istringstream fields(line);
            std::string file, time, id;
            std::getline(fields, file, '\t');
            std::getline(fields, time, '\t');
            std::getline(fields, id, '\t');
            std::transform(id.begin(), id.end(), id.begin(), ::toupper);
            const size_t name = line.rfind('\t');
            ids[id] = name == std::string::npos ? nullptr : ByName(line.substr(name + 1));
        }
        for (const auto& entry : fs::directory_iterator(buffer / queue, ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with('.') || !name.ends_with(".marks"))
                continue;
            std::string id = name.substr(1, name.size() - 7);
            std::transform(id.begin(), id.end(), id.begin(), ::toupper);
            const std::string words = ReadText(entry.path());
            if (!ids.contains(id))
                Fault(std::string(queue) + "/" + name + ": a mark beside no listed page: " + words);
            // A page the operator moved into Completed keeps what is known of its film.
            else if (std::string(queue) == "Completed" && words.find("not filed") == std::string::npos &&
                     !(ids[id] && ids[id]->operatorTouched))
                Fault(std::string(queue) + "/" + name + ": a mark beside a filed page: " + words);
        }
    }
}

void RoadRandom::Mend()
{
    for (const std::string& name : refused)
        SetImmutable(buffer / name, false);
    refused.clear();
}

// The road run out: folders mended, output on, every held page released, the clients ended,
// and the shell closed once nothing is left to film.
void RoadRandom::Settle()
{
    Mend();
    disabled = false;
    // A start after the mend takes up what the refusing folders left aside; it is armed at
    // nothing.
    if (shell > 0) {
        const bool closed = Down(Stopped());
        history.push_back(closed ? "(closed for the settling start)" : "(killed for the settling start)");
        CheckDown(closed);
    }
    Start();
    if (HasFailure())
        return;
    Call("setdisableoutput", {0});
    for (Made& made : pages)
        if (made.client > 0 && made.frozen) {
            EndClient(made, true);
            made.killed = true;
        }
    for (Made& made : pages)
        if (made.client > 0) {
            const int code = Finish(made.client, 240s);
            made.client = -1;
            if (code < 0)
                Fault(made.token + ": its client did not end within 4 minutes of the settling start");
            else
                ReadTold(made);
        }
    // A page held as its client was not told waits for the operator: he releases it.
    for (const auto& [id, name] : QueuePages(kHeld)) {
        if (Made* made = ByName(name)) {
            made->filmsReleased = Films()[made->token];
            made->releases += made->filmsReleased > 0;
            made->releasedSinceUntold = true;
        }
        Call("movepage", {kActive, -1, 1}, id);
    }
    WaitFor([&] { return BufferQuiet(); }, 240s);
    // A page too many is still on the road then: its film comes before the list is empty.
    WaitFor([&] { return QueuePages(kActive).empty(); }, 120s);
    CheckDown(Down(false));
    CheckMarks();
    const std::map<std::string, int> films = Films();
    const auto lists = Lists();
    for (const Made& made : pages) {
        const int filmed = films.contains(made.token) ? films.at(made.token) : 0;
        // A film the operator asked for is made; a told page untouched is on film.
        if (made.filmsReleased >= 0 && !made.deleted && filmed <= made.filmsReleased)
            Fault(made.token + ": released by the operator, never filmed after");
        if ((made.told || made.dropped) && !made.operatorTouched && filmed < made.copies)
            Fault(made.token + (made.told ? ": told stored" : ": dropped into the monitored folder") +
                  ", untouched by the operator, yet " + std::to_string(filmed) + " films of " +
                  std::to_string(made.copies));
    }
}

void RoadRandom::RunSeed(int seed, int steps)
{
    random.seed(static_cast<unsigned>(seed));
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::set<std::string> skip;
    if (const char* text = std::getenv("VQ_ROAD_RANDOM_SKIP")) {
        std::istringstream in(text);
        for (std::string kind; std::getline(in, kind, ',');)
            skip.insert(kind);
    }
    // Kinds with their weights.
    const std::vector<std::pair<std::string, int>> kinds = {
        {"told", 6},  {"copies", 1}, {"frozen", 1}, {"crash", 1}, {"folder", 3}, {"move", 2},
        {"release", 2}, {"delete", 1}, {"abort", 1}, {"disable", 1}, {"close", 1}, {"kill", 1}, {"stop", 1},
        {"write", 1}, {"power", 1}, {"refuse", 1}, {"counter", 1}};
    int total = 0;
    for (const auto& [kind, weight] : kinds)
        total += skip.contains(kind) ? 0 : weight;
    ASSERT_GT(total, 0) << "every kind of step skipped";
    // A queue folder on another file system: the moves into and out of it copy.
    if (const int queue = pick(6); queue < 4 && !skip.contains("elsewhere")) {
        struct stat here {}, there {};
        std::string made = "/dev/shm/vq-road-XXXXXX";
        if (::stat(buffer.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 && here.st_dev != there.st_dev &&
            ::mkdtemp(made.data())) {
            elsewhere = fs::path(made) / kQueueFolders[queue];
            elsewhereUsed = true;
            fs::create_directories(elsewhere);
            fs::create_directory_symlink(elsewhere, buffer / kQueueFolders[queue]);
            history.push_back(std::string("(") + kQueueFolders[queue] + " on another file system)");
        }
    }

    Start();
    if (HasFailure())
        return;
    for (int step = 1; step <= steps && faults.empty() && !HasFailure(); ++step) {
        std::string done;
        if (Stopped()) {
            history.push_back("(the shell, stopped where armed, killed there)");
            Down(true);
            CheckDown(false);
            Start();
            continue;
        }
        Lists();
        // Clients that ended tell what they were told.
        for (Made& page : pages)
            if (int status = 0; page.client > 0 && ::waitpid(page.client, &status, WNOHANG) == page.client) {
                page.client = -1;
                ReadTold(page);
            }
        int draw = pick(total);
        std::string kind;
        for (const auto& [name, weight] : kinds)
            if (!skip.contains(name) && (draw -= weight) < 0) {
                kind = name;
                break;
            }
        std::vector<std::pair<std::string, std::string>> all;
        for (int queue : {kActive, kHeld, kCompleted, kSave})
            for (const auto& page : QueuePages(queue))
                all.push_back(page);
        if (kind == "told" || kind == "frozen") {
            Made page;
            page.token = "rq" + std::string(1, static_cast<char>('a' + madeCount / 26 % 26)) +
                         std::string(1, static_cast<char>('a' + madeCount % 26));
            ++madeCount;
            page.copies = 1;  // until a list says more
            page.frozen = kind == "frozen";
            const fs::path job = root / "jobs" / (page.token + ".ps");
            WriteSmallJob(job, page.token);
            // By path the page takes its job's name; a frozen client's bytes stop mid-job.
            std::vector<std::string> args = {(kProgramDir / "eripsend").string()};
            args.insert(args.end(), {page.frozen ? "--stall-after" : "--path"});
            if (page.frozen)
                args.push_back(std::to_string(1 + pick(60)));
            args.push_back(job.string());
            page.client = Spawn(args, root / ("client-" + page.token + ".out"));
            done = std::string(page.frozen ? "a client frozen mid-job: " : "a client sends ") + page.token +
                   " (the setup: " + std::to_string(copies) + " copies)";
            pages.push_back(page);
        } else if (kind == "crash") {
            std::vector<Made*> running;
            for (Made& page : pages)
                if (page.client > 0)
                    running.push_back(&page);
            if (running.empty())
                continue;
            Made& page = *running[static_cast<size_t>(pick(static_cast<int>(running.size())))];
            EndClient(page, true);
            page.killed = true;
            done = "the client of " + page.token + " killed";
        } else if (kind == "folder") {
            // Number-named: the first two as the road has met them, then numbers of their own.
            static const char* const kFirst[] = {"00000001", "100"};
            Made page;
            page.copies = 1;  // until a list says more
            page.dropped = true;
            page.token = madeCount < 2 && pick(2) == 0 ? kFirst[madeCount % 2] : std::to_string(1000 + madeCount);
            for (const Made& other : pages)
                if (other.token == page.token)
                    page.token = std::to_string(2000 + madeCount);
            ++madeCount;
            fs::copy_file(root / "small.tif", buffer / ("." + page.token + ".tif"));
            fs::rename(buffer / ("." + page.token + ".tif"), buffer / (page.token + ".tif"));
            done = "a page dropped into the monitored folder: " + page.token + ".tif";
            pages.push_back(page);
        } else if (kind == "move" || kind == "release" || kind == "delete") {
            if (all.empty())
                continue;
            const auto& [id, name] = all[static_cast<size_t>(pick(static_cast<int>(all.size())))];
            Made* page = ByName(name);
            if (kind == "delete") {
                const std::string answer = Call("deletepage", {1}, id);
                done = "the operator deletes " + name + ": " + answer.substr(0, answer.find('\n'));
                if (page && answer.rfind("1\n", 0) == 0)
                    page->deleted = true;
            } else {
                const int to = kind == "release" ? kActive : std::vector<int>{kHeld, kCompleted, kSave}[pick(3)];
                const std::string answer = Call("movepage", {to, kind == "release" ? 0 : -1, 1}, id);
                const bool moved = answer.rfind("1\n", 0) == 0;
                done = "the operator moves " + name + " to queue " + std::to_string(to) + ": " +
                       answer.substr(0, answer.find('\n'));
                if (page && moved && to == kActive) {
                    page->filmsReleased = Films()[page->token];
                    page->releases += page->filmsReleased > 0;
                    page->releasedSinceUntold = true;
                } else if (page && moved) {
                    page->filmsReleased = -1;
                }
            }
            if (page)
                page->operatorTouched = true;
        } else if (kind == "abort") {
            const auto imaging = QueuePages(kImaging);
            if (imaging.empty())
                continue;
            const int cancel = pick(2);
            done = std::string("the operator ") + (cancel ? "cancels " : "aborts ") + imaging[0].second + ": " +
                   Call("abortimaging", {static_cast<int32_t>(std::stoul(imaging[0].first, nullptr, 16)), cancel});
            if (Made* page = ByName(imaging[0].second)) {
                page->operatorTouched = true;
                page->filmsReleased = -1;
            }
        } else if (kind == "disable") {
            disabled = !disabled;
            Call("setdisableoutput", {disabled ? 1 : 0});
            done = disabled ? "output disabled" : "output enabled";
        } else if (kind == "close" || kind == "kill") {
            // At any moment of a film: as a page begins imaging, once its recorder holds every
            // line, once it is recorded imaged, as it is filed; or at once.
            static const char* const kFilmMoments[] = {"page imaging", "film written", "page imaged", "page filing"};
            if (pick(2) == 0)
                WaitForNextStep(kFilmMoments[pick(4)], 20s);
            const bool closed = Down(kind == "kill");
            done = kind == "kill" ? "the shell killed" : "the shell closed";
            history.push_back(done);
            CheckDown(closed);
            Start();
            continue;
        } else if (kind == "copies") {
            const bool closed = Down(false);
            SetCopies(copies == 1 ? 2 : 1);
            done = "the shell closed, its setup set to " + std::to_string(copies) + " copies a page";
            history.push_back(done);
            CheckDown(closed);
            Start();
            continue;
        } else if (kind == "stop" || kind == "write" || kind == "power") {
            Down(true);
            const std::string where = kind == "stop" ? kStops[pick(static_cast<int>(std::size(kStops)))]
                                                     : std::to_string(1 + pick(120));
            done = "the shell killed, the next armed to stop at " + std::string(kind == "stop" ? "" : "durable write ") +
                   where + (kind == "power" ? ", its power cut there" : "");
            history.push_back(done);
            CheckDown(false);
            if (kind == "stop")
                Start(where);
            else
                Start({}, where, kind == "power");
            continue;
        } else if (kind == "refuse") {
            const std::string queue = pick(2) == 0 ? "Held" : "Completed";
            if (refused.contains(queue)) {
                SetImmutable(buffer / queue, false);
                refused.erase(queue);
                done = queue + " mended";
            } else if (SetImmutable(buffer / queue, true)) {
                refused.insert(queue);
                done = queue + " made immutable";
            } else {
                continue;
            }
        } else if (kind == "counter") {
            Reg(root, {"delete", kShellKey + "\\FileId", "-v", "Number"});
            done = "the page id counter's value removed: " + ReadText(root / "vqreg.out");
        }
        history.push_back(done);
        // The next step falls at a moment of the road drawn by the seed: its next page stored,
        // queued, imaging, filmed or filed, or, the road idle, once the bound drawn ends.
        static const char* const kRoadMoments[] = {"page stored", "page queued", "page imaging", "film written",
                                                   "page filed"};
        WaitForNextStep(kRoadMoments[pick(5)], std::chrono::milliseconds(200 + pick(1500)));
    }
    if (faults.empty() && !HasFailure()) {
        history.push_back("(settled: folders mended, output on, held pages released, the shell closed)");
        Settle();
    }
}

TEST_P(RoadRandom, Lives)
{
    const int first = EnvInt("VQ_ROAD_RANDOM_SEED", 1);
    const int seeds = EnvInt("VQ_ROAD_RANDOM_SEEDS", 1);
    const int steps = EnvInt("VQ_ROAD_RANDOM_STEPS", 12);
    for (int seed = first; seed < first + seeds && !HasFailure(); ++seed) {
        pages.clear();
        history.clear();
        faults.clear();
        madeCount = 0;
        powerCuts = undoneSteps = 0;
        elsewhereUsed = false;
        disabled = false;
        SetCopies(1);
        // Each seed begins from an empty page buffer and film folder.
        for (const fs::path& place : {buffer, root / "film"}) {
            fs::remove_all(place);
            fs::create_directories(place);
        }
        fs::remove(root / "log" / "shell.log");
        fs::remove(root / "shell.err.all");
        RunSeed(seed, steps);
        if (shell > 0)
            Down(true);
        RemoveElsewhere();
        std::string text;
        for (size_t i = 0; i < history.size(); ++i)
            text += "  " + std::to_string(i + 1) + ". " + history[i] + "\n";
        int filmed = 0;
        for (const auto& [token, count] : Films())
            filmed += count;
        std::printf("seed %d: %zu steps, %zu pages, %d films, %d power cuts undoing %d steps%s\n", seed,
                    history.size(), pages.size(), filmed, powerCuts, undoneSteps,
                    elsewhereUsed ? ", a queue folder on another file system" : "");
        if (faults.empty() && !HasFailure())
            continue;
        // The whole log and page buffer, for a failure the lines below do not explain.
        if (const char* keep = std::getenv("VQ_ROAD_RANDOM_KEEP"); keep && *keep) {
            const fs::path kept = fs::path(keep) / (std::string(GetParam().name) + "-" + std::to_string(seed));
            std::error_code ec;
            fs::create_directories(kept, ec);
            fs::copy(root / "log", kept / "log", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
            fs::copy(buffer, kept / "PageBuff",
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing,
                     ec);
            std::ofstream(kept / "shell.err") << ReadText(root / "shell.err.all") << ReadText(root / "shell.err");
            fs::remove(root / "shell.err.all", ec);
        }
        std::string faultText;
        // The log's lines of each page a fault names (its token, or its file's stem).
        std::set<std::string> named;
        for (const std::string& fault : faults) {
            faultText += "  " + fault + "\n";
            const std::string subject = fault.substr(0, fault.find(':'));
            if (subject.find(' ') != std::string::npos)
                continue;
            if (PageFileStem(subject).empty())
                continue;
            named.insert(PageFileStem(subject));
            if (tokenOfPageFile.contains(PageFileStem(subject)))
                named.insert(tokenOfPageFile[PageFileStem(subject)]);
        }
        const std::vector<std::string> logLines = Lines(Log());
        std::string tail, ofPages;
        for (size_t i = logLines.size() > 40 ? logLines.size() - 40 : 0; i < logLines.size(); ++i)
            tail += "  | " + logLines[i] + "\n";
        for (const std::string& line : logLines)
            if (std::any_of(named.begin(), named.end(), [&](const std::string& page) { return HasWord(line, page); }))
                ofPages += "  | " + line + "\n";
        ADD_FAILURE() << "seed " << seed << ", step " << history.size() << ":\n"
                      << faultText << "steps:\n"
                      << text << "log's lines of those pages:\n"
                      << ofPages << "log's last lines:\n"
                      << tail << "replay: VQ_ROAD_RANDOM_SEED=" << seed
                      << " VQ_ROAD_RANDOM_SEEDS=1 VQ_ROAD_RANDOM_STEPS=" << steps
                      << (std::getenv("VQ_ROAD_RANDOM_SKIP")
                              ? std::string(" VQ_ROAD_RANDOM_SKIP=") + std::getenv("VQ_ROAD_RANDOM_SKIP")
                              : std::string())
                      << " build/ci/tests/road_random_e2e_tests --gtest_filter=Road/RoadRandom.Lives/"
                      << GetParam().name;
    }
}

void PrintTo(const RoadRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Road, RoadRandom, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
