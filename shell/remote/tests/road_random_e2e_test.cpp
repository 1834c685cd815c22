// The whole road at random, seeded and repeatable, through the real programs: the shell with
// its engine and an output plug-in on a simulated recorder (a card's and a SCSI one), pages from
// eripsend clients (told, frozen mid-job, killed, gone unread; jobs of several pages; jobs of
// several separations, each plate a page of its own; two jobs of one name from two clients)
// and from the monitored folder (number-named files), pages of
// one and of two copies (the setup's, as each page is taken in), pages dropped into a second
// watched folder whose point names a setup of its own (two copies, whatever the first point's),
// the operator's moves, releases, deletes (one at a time, and every page once imaged), pages put
// in order within their queue, aborts, Disable, the abort alarm's Redo Page, Disable and Cancel
// Page (raised by a write fault) and delete mode "When necessary" (the oldest Completed pages
// beyond two deleted by the shell) through the network command service, the page buffer's disk
// full (a file of the test's takes its room) and given room again, closes and kills at any
// moment (also where the shell stops itself at a traced step or at a durable write, and while
// the operator's abort is answered), a power cut at a durable write (what no flush made durable
// undone before the next start), folders that refuse (Rotate among them), a queue folder on
// another file system, the registry's counters started again and a recorder's fault (offline,
// media out, busy, a write fault). Only what shows outside the
// shell is judged, each page known by the test alone: every page draws a serial of its own
// into its raster as a row of blocks (each plate of a separated page a serial of its own, drawn
// in its own ink alone: a plate's film is a bare 1-bit raster, so its serial is all that tells
// it from its sibling plates), and each film is read back to the page it shows (never through
// the shell's lists or traces). Judged, each page by its serial: each film beyond the
// page's copies (as the test knows them) and its own releases asked has a line of its own
// ("imaged again", a line a film), said in the run that filmed it and naming that page ("N.
// job(Sep)": page N of the job, and of a separated job its plate Sep, never a sibling plate);
// a page held as not told was not told; a page whose client was
// not told is not filmed unreleased, and one filmed while its client was not told is named so
// by a later start; a page a client was told of, dropped or handled by the operator ends
// filmed, in one list, in the Error folder with its line, or deleted by a delete asked (or one
// the operator filed into Completed, by "When necessary"), each by its own name; a page put in
// order shows there among the pages its queue still lists; a page the shell filed into
// Completed (not moved there by the operator, not cancelled) has a film, made since its abort
// when it was aborted; a close takes 10 s at most; no page file in two lists, in none, or
// listed with no file; a mark where the
// shell stopped with a page on film. An answer the operator lost is a request maybe done.
//
// VQ_ROAD_RANDOM_SEED=N (first seed), VQ_ROAD_RANDOM_SEEDS=N (how many), VQ_ROAD_RANDOM_STEPS=N
// (steps a seed), VQ_ROAD_RANDOM_SKIP=kind,kind (kinds left out: told, copies, frozen, crash,
// folder, move, release, delete, abort, disable, close, kill, stop, write, power, refuse,
// counter, pages, twin, purge, fault, unread, hot, order, alarm, necessary, full, seps, and
// "elsewhere", a queue folder on another file system; without "full" the page buffer is a small
// file system of its own where the test may mount one) choose
// the run; a failure prints its seed, step, the steps so far, the log's lines of the pages at
// fault, its tail and the replay line (with VQ_ROAD_RANDOM_KEEP=FOLDER the whole log, page
// buffer and films are kept there). VQ_ROAD_RANDOM_STOPS=step,step keeps the traced steps a
// "stop" may fall on to those, a "-" for each blank (default: every one). VQ_ROAD_RANDOM_FAULT=NAME starts the shell with that fault
// put into it (testing/faultshim): the liveness rows expect the judging to find it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/power_cut.h"
#include "platform/tests/small_file_system.h"
#include "shell/netsvc/tests/net_command_client.h"
#include "shell/output/tests/immutable_folder.h"
#include "shell/output/testing/page_book_reader.h"
#include "shell/remote/tests/real_shell_fixture.h"
#include "testing/faultshim/fault_shim.h"

namespace {

using namespace std::chrono_literals;
using namespace vq::shell::test;

const std::string kShellKey = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell";
// The second watched folder's setup: its pages take its copies, whatever the first point's.
const std::string kHotSetup = "Twice";
constexpr int kHotCopies = 2;
// The Completed pages delete mode "When necessary" keeps; the oldest beyond go.
constexpr int kCompletedKept = 2;
constexpr int kActive = 0, kCompleted = 1, kImaging = 2, kHeld = 3, kSave = 4;
const char* const kQueueFolders[] = {"Active", "Completed", "Held", "Save"};
// Traced steps of a page's life where a start may stop itself, to be killed there.
const char* const kStops[] = {"page stored", "page told", "intake rotate", "page imaging",
                              "film written", "page imaged", "page filing", "page moved"};

// Whether VQ_ROAD_RANDOM_SKIP leaves out that kind of step.
bool Skipped(const std::string& kind)
{
    const char* text = std::getenv("VQ_ROAD_RANDOM_SKIP");
    std::istringstream in(text ? text : "");
    for (std::string word; std::getline(in, word, ',');)
        if (word == kind)
            return true;
    return false;
}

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

// A page's serial as its raster shows it: a row of 21 cells 3 pt wide at the page's foot,
// black, white, 16 bits (the highest first), white, black, black, so that a film read either
// way round names its page.
constexpr int kCells = 21;

// The row of a serial's cells, `height` pt high from `y` up, in the current colour.
std::string SerialRow(int serial, int y, int height)
{
    std::string row;
    auto cell = [&](int i) {
        row += std::to_string(4.5 + 3 * i) + " " + std::to_string(y) + " 3 " + std::to_string(height) + " rectfill\n";
    };
    cell(0);
    for (int bit = 0; bit < 16; ++bit)
        if ((serial >> (15 - bit)) & 1)
            cell(2 + bit);
    cell(19);
    cell(20);
    return row;
}

// The process inks a job of several separations asks for, in its plate order, each with the
// letter its plates' names carry ("1. job(C)") and its colour.
struct Ink {
    const char* name;
    const char* letter;
    const char* cmyk;
};
constexpr Ink kInks[] = {{"Cyan", "C", "1 0 0 0"}, {"Magenta", "M", "0 1 0 0"}, {"Yellow", "Y", "0 0 1 0"},
                         {"Black", "K", "0 0 0 1"}};

// A job of small pages (an inch square), each showing `label` and its serial. With `plates`
// (of kInks) the job asks for those separations, each page's plates in turn taking the next
// serials: each plate's serial is drawn in its own ink alone, in a row of its own (a later
// fill knocks out an earlier ink beneath it), so that a plate's film shows its serial and no
// sibling's.
void WriteSerialJob(const fs::path& file, const std::string& label, const std::vector<int>& serials,
                    const std::vector<std::string>& plates = {})
{
    std::string job = "%!PS\n<< /PageSize [72 72] ";
    if (!plates.empty()) {
        job += "/ProcessColorModel /DeviceCMYK /Separations true /SeparationOrder [";
        for (const std::string& letter : plates)
            for (const Ink& ink : kInks)
                if (letter == ink.letter)
                    job += std::string(" /") + ink.name;
        job += " ] ";
    }
    job += ">> setpagedevice\n/Helvetica findfont " + std::string(plates.empty() ? "14" : "10") +
           " scalefont setfont\n";
    if (plates.empty()) {
        for (int serial : serials)
            job += "8 36 moveto (" + label + ") show\n" + SerialRow(serial, 6, 12) + "showpage\n";
    } else {
        for (size_t page = 0; page < serials.size() / plates.size(); ++page) {
            job += "0 0 0 1 setcmykcolor 8 60 moveto (" + label + ") show\n";
            for (size_t plate = 0; plate < plates.size(); ++plate)
                for (const Ink& ink : kInks)
                    if (plates[plate] == ink.letter)
                        job += std::string(ink.cmyk) + " setcmykcolor\n" +
                               SerialRow(serials[page * plates.size() + plate], 4 + 13 * static_cast<int>(plate), 10);
            job += "showpage\n";
        }
    }
    WriteAll(file, job);
}

// The serial a line of `n` pixels shows (`black(i)`), or -1 when it shows none.
template <typename Black>
int SerialOfLine(uint32_t n, Black black)
{
    uint32_t first = n, last = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (black(i)) {
            first = std::min(first, i);
            last = i;
        }
    if (first >= last)
        return -1;
    const double cell = (last - first + 1) / static_cast<double>(kCells);
    if (cell < 6)
        return -1;
    bool shown[kCells];
    for (int i = 0; i < kCells; ++i) {
        // A cell is one colour across: a line through letters is not a row of cells.
        const bool middle = black(static_cast<uint32_t>(first + (i + 0.5) * cell));
        if (black(static_cast<uint32_t>(first + (i + 0.2) * cell)) != middle ||
            black(static_cast<uint32_t>(first + (i + 0.8) * cell)) != middle)
            return -1;
        shown[i] = middle;
    }
    const bool ahead = shown[0] && !shown[1] && !shown[18] && shown[19] && shown[20];
    const bool mirrored = shown[0] && shown[1] && !shown[2] && !shown[19] && shown[20];
    if (ahead == mirrored)
        return -1;
    int serial = 0;
    for (int bit = 0; bit < 16; ++bit)
        serial = serial * 2 + (shown[ahead ? 2 + bit : 18 - bit] ? 1 : 0);
    return serial;
}

// The serial a film shows, read with libtiff across its rows (or its columns, turned), the one
// most lines show; -1 when none does.
int SerialOfFilm(const fs::path& film)
{
    TIFF* tiff = TIFFOpen(film.c_str(), "r");
    if (!tiff)
        return -1;
    uint32_t width = 0, height = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE, bits = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    const tmsize_t row = TIFFScanlineSize(tiff);
    std::vector<uint8_t> raster;
    bool read = bits == 1 && row > 0 && width > 0 && height > 0;
    if (read)
        raster.resize(static_cast<size_t>(row) * height);
    for (uint32_t y = 0; read && y < height; ++y)
        read = TIFFReadScanline(tiff, raster.data() + static_cast<size_t>(row) * y, y) >= 0;
    TIFFClose(tiff);
    if (!read)
        return -1;
    const bool oneIsBlack = photometric == PHOTOMETRIC_MINISWHITE;
    auto black = [&](uint32_t x, uint32_t y) {
        return ((raster[static_cast<size_t>(row) * y + x / 8] >> (7 - x % 8)) & 1) == (oneIsBlack ? 1 : 0);
    };
    for (const bool turned : {false, true}) {
        std::map<int, int> votes;
        const uint32_t lines = turned ? width : height;
        for (uint32_t at = 0; at < lines; at += 3) {
            const int serial = turned ? SerialOfLine(height, [&](uint32_t i) { return black(at, i); })
                                      : SerialOfLine(width, [&](uint32_t i) { return black(i, at); });
            if (serial >= 0)
                ++votes[serial];
        }
        const auto best = std::max_element(votes.begin(), votes.end(),
                                           [](const auto& a, const auto& b) { return a.second < b.second; });
        if (best != votes.end() && best->second >= 3)
            return best->first;
    }
    return -1;
}

// A page's films of one run paid for, what pays them used up: first the run's lines said of the
// page as it began a film that may not be its first, as a line counts only in its run (or, left
// unused, the next), then the films its copies and releases allow, which count in any run. The
// films neither pays.
int FilmsUnpaid(int filmed, int& lines, int& credits)
{
    const int byLines = std::clamp(lines, 0, filmed);
    lines -= byLines;
    const int byCredits = std::clamp(credits, 0, filmed - byLines);
    credits -= byCredits;
    return filmed - byLines - byCredits;
}

struct RoadRow {
    const char* name;
    ShellImager imager;
    // How long a close may take: its page's abort, its lists saved, its objects let go.
    std::chrono::milliseconds closeBound;
};

const RoadRow kRows[] = {
    {"halyard", {}, 10s},
    {"dinghy", {"dinghy", "dinghy 8000", "dinghy", 1219, {}, "DorvaneScsiPrinter0"}, 10s},
};

// A page file's name before its first dot: it stays as the page's id suffix changes.
std::string PageFileStem(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    return name.substr(0, name.find('.'));
}

// The log's lines said as a page begins a film that may not be its first.
const char* const kAgainLines[] = {": imaged again after a restart", ": imaged again: it was already on film",
                                   ": imaged again: its last film was cut short",
                                   ": imaged again: its last film was aborted once its recorder held it whole",
                                   ": imaged after a restart; it may already be on film"};
// The start's lines of a page whose client may not know it was stored, every wording.
const char* const kUntoldLines[] = {"but its client was not told", "its client may not have read that it was",
                                    "but its client may not know it was stored"};

// The number a page's name begins with ("2. job(Gray)": 2); a dropped file's one page is 1.
int PageNumber(const std::string& name)
{
    const size_t dot = name.find(". ");
    if (dot == 0 || dot == std::string::npos || name.find_first_not_of("0123456789") != dot)
        return 1;
    return std::atoi(name.c_str());
}

// What a page's name says in brackets at its end ("2. job(C)": "C"), empty when nothing.
std::string ColorOfName(const std::string& name)
{
    const size_t close = name.find_last_not_of(" \t\r\n");
    if (close == std::string::npos || name[close] != ')')
        return {};
    const size_t open = name.rfind('(', close);
    return open == std::string::npos ? std::string() : name.substr(open + 1, close - open - 1);
}

// Which of a job's serials a page's name stands for: of a job of several separations (`plates`,
// their letters) the plate of that page and letter, a plate being a page of its own; of any
// other job page N, never a plate's name. None when the name is no page of the job.
std::optional<size_t> SerialIndexOfName(const std::string& name, size_t serials, const std::vector<std::string>& plates)
{
    const int number = PageNumber(name);
    const std::string color = ColorOfName(name);
    const bool plateName = std::ranges::any_of(kInks, [&](const Ink& ink) { return color == ink.letter; });
    size_t index = static_cast<size_t>(number - 1);
    if (plates.empty() == plateName || number < 1)
        return std::nullopt;
    if (!plates.empty()) {
        const auto plate = std::ranges::find(plates, color);
        if (plate == plates.end())
            return std::nullopt;
        index = index * plates.size() + static_cast<size_t>(plate - plates.begin());
    }
    return index < serials ? std::optional<size_t>(index) : std::nullopt;
}

// A job the test made: a client's job (of one page or several), or a file dropped into the
// monitored folder.
struct Made {
    std::string token;        // the job's word in names, lists and log lines
    std::vector<int> serials;  // its pages' serials, as their rasters show them (a plate's, each plate)
    std::vector<std::string> plates;  // a job of several separations: its plates' letters, in order
    int copies = 1;           // its copies a page (the most it may have taken)
    int copiesLeast = 1;      // the least it may have taken
    pid_t client = -1;        // its client while it runs
    bool dropped = false;     // a file of the monitored folder
    bool hot = false;         // dropped into the second watched folder, whose setup is its own
    bool frozen = false;
    bool killed = false;
    bool unread = false;       // its client left once it sent the job, its answer unread
    bool told = false;         // its client's output says a page of it was stored (or imaged)
    std::set<std::string> toldPages;  // the pages it names so
    int toldStep = -1;         // the step its client was seen ended, told
    bool untoldAtEnd = false;  // its client ended with a shell's end, untold
    int filmsUntold = 0;       // its films then
    bool operatorTouched = false;  // moved, deleted or aborted by the operator (or maybe)
    bool deleted = false;          // a delete of it done, or asked and its answer lost
    int filmsReleased = -1;  // its films when the operator last surely released it (-1: not since)
    bool releasedSinceUntold = false;  // released (or maybe) since its client ended untold
    // What the test knows of each page, as `serials`.
    struct Page {
        int releases = 0;     // releases of it asked, done or maybe: each may film it again
        int creditsUsed = 0;  // films its copies and its releases allowed, used
        bool touched = false;   // moved, released, deleted, aborted or cancelled by the operator (or maybe)
        bool deleted = false;   // a delete of it done, or asked and its answer lost
        bool filedByOperator = false;  // moved into Completed by the operator, or cancelled (or maybe)
        int filmsBefore = 0;  // its films when the operator's abort last put it back into Active
    };
    std::vector<Page> each;

    // Whether `name` (as the shell's lines and lists say it) is its page of serial `index`.
    bool Names(const std::string& name, size_t index) const
    {
        return SerialIndexOfName(name, serials.size(), plates) == index;
    }
    // Its page of serial `index` as the faults say it: "page 2", or "page 2, plate C".
    std::string PageText(size_t index) const
    {
        if (plates.empty())
            return "page " + std::to_string(index + 1);
        return "page " + std::to_string(index / plates.size() + 1) + ", plate " + plates[index % plates.size()];
    }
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
        buffer = root / "PageBuff";
        hot = root / "Hot";
        fs::create_directories(hot);
        WriteShellConfig("  /BufferDirectory [ (" + buffer.string() + "/\tImager 1\tDefault\t0\t0\t0\t1\t\t) (" +
                         hot.string() + "/\tImager 1\t" + kHotSetup + "\t0\t0\t0\t1\t\t) ]\n  /BufferMaxHeldFiles " +
                         std::to_string(kCompletedKept) + "\n");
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

    // The setup's copies a page for the starts from here on (the shell is down): the road's
    // monitor point names the imager and its setup, so a page takes them as it is taken in.
    void SetCopies(int n);
    // The shell, armed to stop itself at a traced step or a durable write when one is given,
    // its steps journalled for a power cut there when `cut`.
    void Start(const std::string& stopAt = {}, const std::string& stopAtWrite = {}, bool cut = false);
    // SIGTERM or SIGKILL; the clients then end (frozen ones are killed) and what they were
    // told is read. Whether the shell was closed (a stopped one is killed instead).
    bool Down(bool kill);
    void EndClient(Made& made, bool kill);
    void ReadTold(Made& made);
    // Each client's output: two jobs of one name have two.
    fs::path ClientOutput(const Made& made) const
    {
        return root / ("client-" + made.token + "-" + std::to_string(made.serials.at(0)) + ".out");
    }
    bool Stopped() { return shell > 0 && IsStopped(shell); }

    // The operator's view: the pages of a queue as id and name.
    std::vector<std::pair<std::string, std::string>> QueuePages(int queue);
    // The jobs whose word a page's name holds (two jobs of one name: both), a frozen client's
    // aside: its job never ends, so no page is its.
    std::vector<Made*> ByName(const std::string& name);
    // The pages a name (as the shell's lines and lists say it) names: page N of each job of its
    // word. Two jobs of one name share their pages' names.
    std::vector<std::pair<Made*, size_t>> PagesNamed(const std::string& name);
    // A page's name as the test keys it: its job's word, number and plate, shared by two jobs of
    // one name.
    static std::string PageKey(const Made& made, size_t index)
    {
        if (made.plates.empty())
            return made.token + "#" + std::to_string(index + 1);
        return made.token + "#" + std::to_string(index / made.plates.size() + 1) + "(" +
               made.plates[index % made.plates.size()] + ")";
    }
    std::string PageKeyOf(const std::string& name)
    {
        const auto named = PagesNamed(name);
        return named.empty() ? std::string() : PageKey(*named[0].first, named[0].second);
    }
    int FilmsOfSerial(int serial)
    {
        int count = 0;
        for (const auto& [name, film] : films)
            count += film.serial == serial;
        return count;
    }
    std::string Call(const char* name, std::initializer_list<int32_t> ints = {}, const std::string& text = {});
    // An answer that says the request was done; one lost says it was maybe done.
    static bool Done(const std::string& answer) { return answer.rfind("1\n", 0) == 0; }
    static bool Lost(const std::string& answer) { return answer.empty(); }

    // Reads the whole films not read yet, each to the serial its pixels show, in this run.
    void ReadFilms();
    int FilmsOf(const Made& made);
    // The lines of every queue's list, by queue folder.
    std::map<std::string, std::vector<std::string>> Lists();
    // The films of the run just ended against what the test allowed and the run's lines.
    void CheckFilms();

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
    // The steps this start's close traced, each on a line.
    std::string CloseSteps()
    {
        std::string steps;
        for (const std::string& line : Lines(ReadText(root / "shell.err")))
            if (line.starts_with("close: "))
                steps += "  " + line + "\n";
        return steps;
    }
    // Shells of the test's program other than the test's own (a client's activation may start
    // one), each with its command line.
    std::string OtherShells()
    {
        std::string found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(shell))
                continue;
            std::error_code gone;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", gone);
            if (gone || (exe != program / "shell" && exe != program / "shell.down"))
                continue;
            std::string line = ReadAll(entry.path() / "cmdline");
            std::replace(line.begin(), line.end(), '\0', ' ');
            found += "another shell runs: " + pid + " " + line + "\n";
        }
        return found;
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
    fs::path buffer, hot;
    std::optional<NetService> net;
    std::vector<Made> pages;
    std::vector<std::string> history, faults;
    // Each whole film read: the serial its pixels show (-1: none) and the run that made it.
    struct Film {
        int serial = -1;
        int run = 0;
    };
    std::map<std::string, Film> films;
    std::map<std::string, int> againLeft;  // the last run's lines no film used, by page key
    // Pages filmed while their client was not told, by page key: the run whose end left them
    // so, a later start to name them.
    std::map<std::string, int> untoldFilmed;
    std::map<std::string, std::string> untoldFilmedName;
    // The shell's runs: the log's length as each began, and the step it began at.
    std::vector<size_t> runLog;
    std::vector<int> runStep;
    bool notesBack = false;  // a power cut brought an untold note back, its page not held yet
    int step = 0;
    int nextSerial = 1;
    std::string armedStop;  // the traced step the running shell was armed to stop at
    std::set<std::string> refused;
    bool disabled = false;
    bool purge = false;    // delete mode "Always"
    bool necessary = false;  // delete mode "When necessary"
    // The page buffer on a file system of its own, which a file that takes its room fills.
    std::optional<vq::platform::test::SmallFileSystem> small;
    bool full = false;
    bool necessaryUsed = false;
    bool faulted = false;  // the recorder has a fault script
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
    std::vector<std::string> line = ShelldbLine(n);
    line.insert(line.end(), {"--setup", kHotSetup + ":" + std::to_string(kHotCopies)});
    ASSERT_EQ(Finish(Spawn(line, root / "shelldb.out", program), 60s), 0) << ReadAll(root / "shelldb.out");
    copies = n;
    // A page with a page not yet on film may not have been taken in: it may take these.
    ReadFilms();
    for (Made& made : pages)
        if (!made.hot && std::ranges::any_of(made.serials, [&](int serial) {
                return std::ranges::none_of(films, [&](const auto& film) { return film.second.serial == serial; });
            })) {
            made.copies = std::max(made.copies, n);
            made.copiesLeast = std::min(made.copiesLeast, n);
        }
}

void RoadRandom::Start(const std::string& stopAt, const std::string& stopAtWrite, bool cut)
{
    if (fs::exists(program / "shell.down"))
        fs::rename(program / "shell.down", program / "shell");
    if (!stopAt.empty())
        ::setenv("VQ_STOP_AT", stopAt.c_str(), 1);
    armedStop = stopAt;
    if (!stopAtWrite.empty()) {
        std::string counted = fs::weakly_canonical(buffer).string() + ":" +
                              fs::weakly_canonical(root / "film").string() + ":" + fs::weakly_canonical(hot).string();
        // The other file system's folder flushes are steps to stop at too.
        if (!elsewhere.empty())
            counted += ":" + fs::weakly_canonical(elsewhere).string();
        ::setenv("VQ_WRITE_STEPS", counted.c_str(), 1);
        ::setenv("VQ_STOP_AT_WRITE", stopAtWrite.c_str(), 1);
    }
    // The recorder's films are no part of the shell's disk: only the page buffer loses steps.
    powerCut = cut;
    if (cut) {
        // The second watched folder's files move into the page buffer: their moves are undone whole.
        std::string journalled = (root / "journal").string() + ":" + fs::weakly_canonical(buffer).string() + ":" +
                                 fs::weakly_canonical(hot).string();
        if (!elsewhere.empty())
            journalled += ":" + fs::weakly_canonical(elsewhere).string();
        ::setenv("VQ_POWER_CUT", journalled.c_str(), 1);
    }
    // Each start's traces, kept for a failure to be read whole.
    if (std::getenv("VQ_ROAD_RANDOM_KEEP"))
        std::ofstream(root / "shell.err.all", std::ios::app) << ReadText(root / "shell.err") << "-- a start\n";
    runLog.push_back(Log().size());
    runStep.push_back(notesBack ? -1 : step);
    // A page the Held queue refuses keeps its note: a later start holds it.
    notesBack = notesBack && refused.contains("Held");
    {
        // The faults a liveness row puts into the shell alone.
        std::optional<vq::test::FaultShimArmed> armed;
        if (const char* fault = std::getenv("VQ_ROAD_RANDOM_FAULT"); fault && *fault)
            armed.emplace(fault);
        shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    }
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
        const auto asked = std::chrono::steady_clock::now();
        int status = 0;
        bool ended = false;
        auto down = [&] { return (ended = ::waitpid(shell, &status, WNOHANG) == shell) || (stopped = IsStopped(shell)); };
        // A close past its bound shows where it waits.
        std::string stacks;
        if (!WaitFor(down, GetParam().closeBound)) {
            stacks = ThreadStacks(shell);
            for (const pid_t engine : Children(shell, "psengine"))
                stacks += "its interpreter engine's:\n" + ThreadStacks(engine);
            stacks += "its close's steps so far:\n" + CloseSteps() + OtherShells();
            WaitFor(down, 90s);
        }
        // Stopped where armed, or by the leak check at its exit, its close took as long.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        if (stopped)
            history.push_back("(the shell, stopped where armed in its close, killed there)");
        else if (!ended)
            Fault("the shell did not end within 90 s of SIGTERM; its threads past " +
                  std::to_string(GetParam().closeBound.count()) + " ms:\n" + stacks);
        if ((stopped || ended) && took > GetParam().closeBound)
            Fault("the shell took " + std::to_string(took.count()) + " ms to close, more than " +
                  std::to_string(GetParam().closeBound.count()) + " ms" +
                  (stacks.empty() ? std::string() : "; its threads then:\n" + stacks));
        kill = !ended;
    }
    if (kill) {
        ::kill(shell, SIGKILL);
        Finish(shell, 30s);
    }
    shell = -1;
    KillStrayShells();
    ReadFilms();
    // Stopped once a page's film was written or recorded, the shell leaves its mark.
    if (stopped && (armedStop == "film written" || armedStop == "page imaged")) {
        const std::vector<vq::shell::test::BookRow> rows = vq::shell::test::ReadBook(buffer);
        const bool marked = std::any_of(rows.begin(), rows.end(), [&](const vq::shell::test::BookRow& row) {
            const std::string folder = fs::path(row.path).parent_path().filename().string();
            return std::any_of(std::begin(kQueueFolders), std::end(kQueueFolders),
                               [&](const char* queue) { return folder == queue; });
        });
        if (!marked)
            Fault("the shell stopped at \"" + armedStop + "\", yet no queue folder holds a page's mark");
    }
    armedStop.clear();
    // A start with notes back, stopped where armed, may not have held their pages yet.
    if (stopped && !runStep.empty() && runStep.back() < 0)
        notesBack = true;
    // Stopped at its write, the shell meets its power cut there; any other end loses nothing.
    bool undoneAny = false;
    if (powerCut && stopped) {
        const std::vector<std::string> undone = vq::platform::test::undo_unflushed(root / "journal");
        undoneAny = !undone.empty();
        ++powerCuts;
        undoneSteps += static_cast<int>(undone.size());
        std::string text = "(a power cut there: " + std::to_string(undone.size()) + " steps undone";
        // A commit of the page book the cut undid may bring a page's untold state back: its
        // page is held as maybe unread.
        notesBack = notesBack || std::any_of(undone.begin(), undone.end(), [](const std::string& line) {
                        return line.find("/.PageBook") != std::string::npos;
                    });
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
        // A client gone unread was never told, however long before this end it left.
        if (made.client <= 0 && (!made.unread || made.untoldAtEnd))
            continue;
        EndClient(made, made.frozen);
        made.killed = made.killed || made.frozen;
        if (!made.told && !made.killed) {
            made.untoldAtEnd = true;
            made.releasedSinceUntold = false;
            made.filmsUntold = FilmsOf(made);
        }
        // Its pages filmed that it was not told of are a later start's to name, unless a power
        // cut took back what the shell had noted of them.
        if (made.killed || undoneAny)
            continue;
        for (size_t i = 0; i < made.serials.size(); ++i)
            if (FilmsOfSerial(made.serials[i]) > 0 && !made.each[i].deleted &&
                std::ranges::none_of(made.toldPages, [&](const std::string& told) { return made.Names(told, i); })) {
                untoldFilmed.try_emplace(PageKey(made, i), static_cast<int>(runLog.size()));
                untoldFilmedName.try_emplace(PageKey(made, i), made.token + ": its " + made.PageText(i));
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
    for (const std::string& line : Lines(ReadText(ClientOutput(made))))
        for (const char* answer : {"%%[ Stored: ", "%%[ Imaged: "})
            if (const size_t at = line.find(answer); at != std::string::npos && HasWord(line, made.token)) {
                made.told = true;
                const size_t from = at + std::strlen(answer);
                made.toldPages.insert(line.substr(from, line.find(" ]%%", from) - from));
            }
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

std::vector<Made*> RoadRandom::ByName(const std::string& name)
{
    std::vector<Made*> found;
    for (Made& made : pages)
        if (!made.frozen && HasWord(name, made.token))
            found.push_back(&made);
    return found;
}

std::vector<std::pair<Made*, size_t>> RoadRandom::PagesNamed(const std::string& name)
{
    std::vector<std::pair<Made*, size_t>> found;
    for (Made* made : ByName(name))
        if (const auto index = SerialIndexOfName(name, made->serials.size(), made->plates))
            found.emplace_back(made, *index);
    return found;
}

void RoadRandom::ReadFilms()
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "film", ec)) {
        const std::string name = entry.path().stem().string();
        if (entry.path().extension() != ".txt" || films.contains(name))
            continue;
        // Its record is written last: a film is whole once its record says so.
        if (ReadText(entry.path()).find("status=ok\n") == std::string::npos)
            continue;
        const int serial = SerialOfFilm(fs::path(entry.path()).replace_extension(".tif"));
        films[name] = {serial, static_cast<int>(runLog.size())};
        if (serial < 0)
            Fault("film " + name + ": its pixels show no page's serial");
        else if (serial >= nextSerial)
            Fault("film " + name + ": it shows serial " + std::to_string(serial) + ", a page the test never made");
    }
}

int RoadRandom::FilmsOf(const Made& made)
{
    ReadFilms();
    int count = 0;
    for (const auto& [name, film] : films)
        count += static_cast<int>(std::count(made.serials.begin(), made.serials.end(), film.serial));
    return count;
}

std::map<std::string, std::vector<std::string>> RoadRandom::Lists()
{
    std::map<std::string, std::vector<std::string>> lists;
    for (const char* queue : kQueueFolders)
        lists[queue] = Lines(ReadText(buffer / queue / "Queue.Lst"));
    return lists;
}

void RoadRandom::CheckFilms()
{
    ReadFilms();
    const int run = static_cast<int>(runLog.size());
    const std::string log = Log();
    const std::vector<std::string> lines = Lines(log.substr(std::min(runLog.back(), log.size())));
    // The run's lines said as a film began that may not be the page's first, by the page each
    // names; those of the run before that no film used count too, for a recorder that ended its
    // film once the shell had ended.
    std::map<std::string, int> again = std::exchange(againLeft, {}), lineCount;
    for (const std::string& line : lines)
        for (const char* said : kAgainLines)
            if (const size_t at = line.find(said); at != std::string::npos) {
                const std::string key = PageKeyOf(line.substr(0, at));
                if (key.empty())
                    continue;
                ++again[key];
                ++lineCount[key];
            }
    for (Made& made : pages)
        for (size_t i = 0; i < made.serials.size(); ++i) {
            Made::Page& page = made.each[i];
            int filmed = 0;
            for (const auto& [name, film] : films)
                filmed += film.run == run && film.serial == made.serials[i];
            // Its copies and the releases of it asked allow so many films, in any run; each
            // film more is one the run said of this page as it began it, a line a film.
            const int allowed = made.copies * (1 + page.releases);
            int credits = std::max(allowed - page.creditsUsed, 0);
            const std::string key = PageKey(made, i);
            const int beyond = FilmsUnpaid(filmed, again[key], credits);
            page.creditsUsed = allowed - credits;
            if (beyond > 0)
                Fault(made.token + ": " + std::to_string(beyond) + " of the films of its " + made.PageText(i) +
                      " (serial " + std::to_string(made.serials[i]) + ") in this run beyond its " +
                      std::to_string(made.copies) + " copies and " + std::to_string(page.releases) +
                      " releases, with no line of this run naming that page at them");
        }
    for (const auto& [key, left] : again)
        if (left > 0 && lineCount[key] > 0)
            againLeft[key] = std::min(left, lineCount[key]);
    // A page filmed while its client was not told is named so by a later start.
    for (const std::string& line : lines)
        for (const char* said : kUntoldLines)
            if (line.find(said) != std::string::npos)
                if (const auto owed = untoldFilmed.find(PageKeyOf(line.substr(0, line.find(": "))));
                    owed != untoldFilmed.end() && owed->second < run) {
                    untoldFilmedName.erase(owed->first);
                    untoldFilmed.erase(owed);
                }
    // A page whose client was told (and seen ended a step before the shell's end) is no page
    // a start says its client may not know of (but after a power cut that brought its note
    // back, -1).
    const int began = runStep.back();
    for (const std::string& line : lines)
        for (const char* said : kUntoldLines)
            if (const size_t at = line.find(said); at != std::string::npos) {
                // The page as the line names it: the client's answer names it alike.
                const std::string page = line.substr(0, line.find(": "));
                const std::vector<Made*> named = ByName(page);
                const bool anyUntold = std::any_of(named.begin(), named.end(),
                                                   [&](const Made* made) { return !made->toldPages.contains(page); });
                for (const Made* made : named)
                    if (!anyUntold && began >= 0 &&
                        (std::string(said) == kUntoldLines[0] || (made->toldStep >= 0 && made->toldStep + 1 < began)))
                        Fault(made->token + ": its client was told " + page + " was stored, yet a start said: " + line);
            }
}

void RoadRandom::CheckDown(bool closed)
{
    CheckFilms();
    const std::string log = Log();
    const auto lists = Lists();
    // A list the run said it could not save (its disk full) leaves the lists no last word.
    if (log.find("Queue list not saved: ", std::min(runLog.back(), log.size())) != std::string::npos) {
        if (closed)
            history.push_back("(a queue list not saved in that run, said so: its lists not judged)");
        closed = false;
    }
    // By page file, its id suffix and all: with the job counter started again two pages may
    // share a stem.
    std::map<std::string, std::vector<std::string>> listedIn;
    for (const auto& [queue, lines] : lists)
        for (const std::string& line : lines) {
            const std::string file = line.substr(0, line.find('\t'));
            listedIn[file].push_back(queue);
            // Closed, its lists are its last word: each names a file there.
            std::error_code ec;
            if (closed && !file.empty() && !fs::exists(buffer / queue / file, ec))
                Fault(std::string(queue) + "/" + file + ": listed, but no such file: " + line);
        }
    // Every page in one list, or named in the log.
    for (const auto& [file, queues] : listedIn)
        if (closed && queues.size() > 1)
            Fault(file + ": its page file listed " + std::to_string(queues.size()) + " times (" + queues[0] + ", " +
                  queues[1] + ")");
    for (const auto& [queue, lines] : lists)
        for (const std::string& file : closed ? QueueFiles(buffer / queue) : std::vector<std::string>{}) {
            const bool listed = std::any_of(lines.begin(), lines.end(),
                                            [&](const std::string& line) { return line.rfind(file + "\t", 0) == 0; });
            if (!listed && log.find(file) == std::string::npos)
                Fault(std::string(queue) + "/" + file + ": a page file in no list, not named in the log");
        }
    // A page the shell filed into Completed has its film, one made since an abort put it back
    // into Active: only the operator's move and a cancel file one there unfilmed.
    for (const std::string& line : lists.at("Completed")) {
        const size_t tab = line.rfind('\t');
        if (tab == std::string::npos)
            continue;
        std::string name = line.substr(tab + 1);
        while (!name.empty() && (name.back() == '\r' || name.back() == '\n'))
            name.pop_back();
        const auto named = PagesNamed(name);
        if (named.empty() || std::ranges::any_of(named, [&](const auto& page) {
                const Made::Page& state = page.first->each[page.second];
                return state.filedByOperator || FilmsOfSerial(page.first->serials[page.second]) > state.filmsBefore;
            }))
            continue;
        const bool cancelled = std::ranges::any_of(Lines(log), [&](const std::string& said) {
            return said.starts_with(name + "\tCancelled") || said.starts_with(name + ": cancelled before the restart");
        });
        if (!cancelled)
            Fault(named[0].first->token + ": its page " + name + " filed into Completed, never moved there by the " +
                  "operator nor cancelled, yet no film of it came: " + line);
    }
    // A page file kept in the Error folder is said where it is, in any wording.
    for (const std::string& file : closed ? QueueFiles(buffer / "Error") : std::vector<std::string>{})
        if (!std::ranges::any_of(Lines(log), [&](const std::string& line) {
                return (line.find("kept in") != std::string::npos || line.find("its file stays at") != std::string::npos ||
                        line.find("; kept as ") != std::string::npos) &&
                       line.find(PageFileStem(file)) != std::string::npos;
            }))
            Fault("Error/" + file + ": a page file kept in the Error folder, no line says so");
    for (const Made& made : pages) {
        const int filmed = FilmsOf(made);
        if (made.frozen && filmed > 0)
            Fault(made.token + ": its client froze mid-job, yet it reached film");
        if (made.untoldAtEnd && !made.releasedSinceUntold && filmed > made.filmsUntold)
            Fault(made.token + ": its client was not told when the shell ended, yet it was filmed unreleased");
    }
}

void RoadRandom::CheckMarks()
{
    for (const char* queue : kQueueFolders) {
        // The listed pages' ids, each with whether the operator touched a job of its name.
        std::map<std::string, bool> ids;
        for (const std::string& line : Lines(ReadText(buffer / queue / "Queue.Lst"))) {
            std::istringstream fields(line);
            std::string file, time, id;
            std::getline(fields, file, '\t');
            std::getline(fields, time, '\t');
            std::getline(fields, id, '\t');
            std::transform(id.begin(), id.end(), id.begin(), ::toupper);
            const size_t name = line.rfind('\t');
            const std::vector<Made*> made = name == std::string::npos ? std::vector<Made*>{} : ByName(line.substr(name + 1));
            ids[id] = std::any_of(made.begin(), made.end(), [](const Made* job) { return job->operatorTouched; });
        }
        for (const vq::shell::test::BookRow& row : vq::shell::test::ReadBook(buffer)) {
            if (fs::path(row.path).parent_path().filename() != queue)
                continue;
            char digits[16];
            std::snprintf(digits, sizeof digits, "%08X", row.id);
            const std::string id = digits;
            const std::string name = fs::path(row.path).filename().string();
            const std::string words = vq::shell::test::MarksWords(row.marks);
            if (!ids.contains(id))
                Fault(std::string(queue) + "/" + name + ": a mark beside no listed page: " + words);
            // A page the operator moved into Completed keeps what is known of its film.
            else if (std::string(queue) == "Completed" && words.find("not filed") == std::string::npos &&
                     !ids[id])
                Fault(std::string(queue) + "/" + name + ": a mark beside a filed page: " + words);
        }
    }
}

void RoadRandom::Mend()
{
    if (full) {
        std::error_code ec;
        fs::remove(buffer / ".room", ec);
        full = false;
    }
    for (const std::string& name : refused)
        SetImmutable(buffer / name, false);
    refused.clear();
    if (faulted)
        Reg(root, {"delete", "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\" + GetParam().imager.device, "-v", "Faults"});
    faulted = false;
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
    if (purge || necessary)
        Call("setdeletemode", {0});
    purge = necessary = false;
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
    // A page held as its client was not told waits for the operator: he releases it, and
    // from then on it is his to see filmed.
    for (const auto& [id, name] : QueuePages(kHeld)) {
        const std::string answer = Call("movepage", {kActive, -1, 1}, id);
        for (Made* made : ByName(name)) {
            made->operatorTouched = true;
            if (!Done(answer) && !Lost(answer))
                continue;
            made->filmsReleased = Done(answer) ? FilmsOf(*made) : -1;
            made->releasedSinceUntold = true;
        }
        for (const auto& [made, index] : PagesNamed(name)) {
            made->each[index].touched = true;
            made->each[index].releases += Done(answer) || Lost(answer);
        }
    }
    // Waits until nothing waits for film, for as long as films keep coming: a backlog takes
    // its time.
    auto drained = [&] {
        return BufferQuiet() && QueuePages(kActive).empty() && QueuePages(kImaging).empty();
    };
    for (size_t seen = films.size(); !drained();) {
        WaitFor(drained, 120s);
        ReadFilms();
        if (films.size() == seen)
            break;
        seen = films.size();
    }
    CheckDown(Down(false));
    CheckMarks();
    const std::string log = Log();
    const auto lists = Lists();
    // The lines that keep a page's file in the Error folder, by the page they name.
    std::vector<std::pair<std::string, std::string>> kept;
    for (const std::string& line : Lines(log))
        for (const char* said : {": page file kept in ", ": in no queue: ", ": on film, not filed, in no queue: "})
            if (const size_t at = line.find(said); at != std::string::npos && line.find("/Error/") != std::string::npos) {
                kept.emplace_back(line.substr(0, at), line);
                break;
            }
    const std::vector<std::string> errorFiles = QueueFiles(buffer / "Error");
    for (const Made& made : pages) {
        const int filmed = FilmsOf(made);
        // A film the operator asked for is made; a told page untouched is on film. A release
        // names one page: of jobs of one name, one filmed after it answers for all.
        if (made.filmsReleased >= 0 && !made.deleted && filmed <= made.filmsReleased &&
            std::ranges::none_of(pages, [&](const Made& twin) {
                return &twin != &made && twin.token == made.token && twin.filmsReleased >= 0 &&
                       FilmsOf(twin) > twin.filmsReleased;
            }))
            Fault(made.token + ": released by the operator, never filmed after");
        // A page of the second folder whose file a start took up unlisted (named by its file, id
        // and all) takes the page buffer folder's point, as any file no list names.
        const bool takenUnlisted =
            made.hot && std::ranges::any_of(Lines(log), [&](const std::string& line) {
                return line.starts_with(made.token + ".tif~");
            });
        const int least = takenUnlisted ? 1 : made.copiesLeast;
        const int owedFilms = least * (made.dropped ? static_cast<int>(made.serials.size())
                                                    : static_cast<int>(made.toldPages.size()));
        if ((made.told || made.dropped) && !made.operatorTouched && filmed < owedFilms)
            Fault(made.token + (made.told ? ": told stored" : ": dropped into the monitored folder") +
                  ", untouched by the operator, yet " + std::to_string(filmed) + " films of " +
                  std::to_string(least) + " copies a page");
        if (!made.told && !made.dropped && !made.operatorTouched)
            continue;
        // Each page of it owed filmed, listed, kept in the Error folder with its line, or deleted
        // as asked: each by its own name, never by another page's of its job. A page its client
        // was never told of is owed once the operator handled it, unless that was a filmed page
        // of another job of its name.
        for (size_t i = 0; i < made.serials.size(); ++i) {
            if (FilmsOfSerial(made.serials[i]) > 0 || made.each[i].deleted)
                continue;
            const std::string key = PageKey(made, i);
            const bool toldOf =
                std::ranges::any_of(made.toldPages, [&](const std::string& told) { return made.Names(told, i); });
            const bool twinFilmed = std::ranges::any_of(pages, [&](const Made& twin) {
                if (&twin == &made || twin.token != made.token)
                    return false;
                for (size_t j = 0; j < twin.serials.size(); ++j)
                    if (PageKey(twin, j) == key && FilmsOfSerial(twin.serials[j]) > 0)
                        return true;
                return false;
            });
            if (!made.dropped && !toldOf && !(made.each[i].touched && !twinFilmed))
                continue;
            // Filed into Completed unfilmed, it is the shell's to delete as the oldest there.
            if (necessaryUsed && made.each[i].filedByOperator)
                continue;
            bool found = false;
            for (const auto& [queue, lines] : lists)
                for (const std::string& line : lines)
                    if (const size_t name = line.rfind('\t'); name != std::string::npos)
                        found = found || PageKeyOf(line.substr(name + 1)) == key;
            for (const auto& [page, line] : kept)
                found = found || (PageKeyOf(page) == key && std::ranges::any_of(errorFiles, [&](const std::string& file) {
                                      return line.find(file) != std::string::npos;
                                  }));
            if (!found)
                Fault(made.token + ": its " + made.PageText(i) + " (serial " +
                      std::to_string(made.serials[i]) + ") neither filmed, listed, kept in the Error folder with " +
                      "its line, nor deleted as asked");
        }
    }
    // Each page filmed while its client was not told was named so by a start after.
    for (const auto& [key, run] : untoldFilmed)
        if (run < static_cast<int>(runLog.size()))
            Fault(untoldFilmedName[key] + ": filmed while its client was not told, yet no later start said so (\"" +
                  kUntoldLines[2] + "\")");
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
    std::vector<std::string> stops(std::begin(kStops), std::end(kStops));
    if (const char* text = std::getenv("VQ_ROAD_RANDOM_STOPS"); text && *text) {
        stops.clear();
        std::istringstream in(text);
        for (std::string step; std::getline(in, step, ',');) {
            std::ranges::replace(step, '-', ' ');
            stops.push_back(step);
        }
    }
    // Kinds with their weights.
    const std::vector<std::pair<std::string, int>> kinds = {
        {"told", 6},  {"copies", 1}, {"frozen", 1}, {"crash", 1}, {"folder", 3}, {"move", 2},
        {"release", 2}, {"delete", 1}, {"abort", 1}, {"disable", 1}, {"close", 1}, {"kill", 1}, {"stop", 1},
        {"write", 1}, {"power", 1}, {"refuse", 1}, {"counter", 1}, {"pages", 1}, {"twin", 1}, {"purge", 1},
        {"fault", 1}, {"unread", 1}, {"hot", 2}, {"order", 1}, {"alarm", 1}, {"necessary", 1}, {"full", 1},
        {"seps", 2}};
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

    // A client's job of `kind` (told, frozen, pages, twin, unread, seps) sent; what was done, none
    // when there was nothing to do.
    auto send = [&](const std::string& kind) -> std::optional<std::string> {
        Made page;
        page.token = "rq" + std::string(1, static_cast<char>('a' + madeCount / 26 % 26)) +
                     std::string(1, static_cast<char>('a' + madeCount % 26));
        ++madeCount;
        page.copies = page.copiesLeast = copies;
        page.frozen = kind == "frozen";
        page.unread = kind == "unread";
        // A job of several separations: each plate of each page a page of its own, with a serial.
        if (kind == "seps")
            for (const Ink& ink : kInks)
                page.plates.push_back(ink.letter);
        const int plates = std::max<int>(static_cast<int>(page.plates.size()), 1);
        for (int n = (kind == "pages" ? 2 + pick(2) : kind == "seps" ? 1 + (pick(3) == 0) : 1) * plates; n > 0; --n)
            page.serials.push_back(nextSerial++);
        page.each.resize(page.serials.size());
        fs::path job = root / "jobs" / (page.token + ".ps");
        // Another client's job of an earlier job's name, from a folder of its own.
        if (kind == "twin") {
            std::vector<std::string> sent;
            for (const Made& other : pages)
                if (!other.dropped)
                    sent.push_back(other.token);
            if (sent.empty())
                return std::nullopt;
            --madeCount;
            page.token = sent[static_cast<size_t>(pick(static_cast<int>(sent.size())))];
            job = root / "jobs" / ("twin" + std::to_string(page.serials[0])) / (page.token + ".ps");
            fs::create_directories(job.parent_path());
        }
        WriteSerialJob(job, page.token, page.serials, page.plates);
        // By path the page takes its job's name; a frozen client's bytes stop mid-job.
        std::vector<std::string> args = {(kProgramDir / "eripsend").string()};
        args.insert(args.end(), {page.frozen ? "--stall-after" : "--path"});
        if (page.frozen)
            args.push_back(std::to_string(1 + pick(60)));
        if (page.unread)
            args.push_back("--send-only");
        args.push_back(job.string());
        page.client = Spawn(args, ClientOutput(page));
        std::string said = std::string(page.frozen   ? "a client frozen mid-job: "
                                       : page.unread ? "a client sends and leaves unread: "
                                                     : "a client sends ") +
                           page.token + " (" +
                           (page.plates.empty() ? std::to_string(page.serials.size()) + " pages"
                                                : std::to_string(page.serials.size() / page.plates.size()) +
                                                      " pages of " + std::to_string(page.plates.size()) + " plates") +
                           " from serial " + std::to_string(page.serials[0]) +
                           (kind == "twin" ? ", a job of an earlier job's name" : "") + "; the setup: " +
                           std::to_string(copies) + " copies)";
        pages.push_back(page);
        return said;
    };

    Start();
    if (HasFailure())
        return;
    for (step = 1; step <= steps && faults.empty() && !HasFailure(); ++step) {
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
                if (page.told)
                    page.toldStep = step;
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
        if (kind == "told" || kind == "frozen" || kind == "pages" || kind == "twin" || kind == "unread" ||
            kind == "seps") {
            const std::optional<std::string> sent = send(kind);
            if (!sent)
                continue;
            done = *sent;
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
        } else if (kind == "folder" || kind == "hot") {
            // Number-named: the first two as the road has met them, then numbers of their own.
            static const char* const kFirst[] = {"00000001", "100"};
            Made page;
            page.copies = page.copiesLeast = kind == "hot" ? kHotCopies : copies;
            page.dropped = true;
            page.hot = kind == "hot";
            const fs::path into = page.hot ? hot : buffer;
            page.serials = {nextSerial++};
            page.each.resize(1);
            page.token = madeCount < 2 && pick(2) == 0 ? kFirst[madeCount % 2] : std::to_string(1000 + madeCount);
            for (const Made& other : pages)
                if (other.token == page.token)
                    page.token = std::to_string(2000 + madeCount);
            ++madeCount;
            // Rendered aside, then moved in whole.
            WriteSerialJob(root / "drop.ps", page.token, page.serials);
            ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(GetParam().imager.dpi), "-o",
                                   (root / "drop.tif").string(), (root / "drop.ps").string()}),
                      0)
                << ReadAll(root / "gs.out");
            // A full page buffer takes no file: the page is never dropped.
            std::error_code ec;
            fs::copy_file(root / "drop.tif", into / ("." + page.token + ".tif"), fs::copy_options::overwrite_existing,
                          ec);
            if (ec) {
                fs::remove(into / ("." + page.token + ".tif"), ec);
                history.push_back("(" + page.token + ".tif not dropped: its folder's disk is full)");
                continue;
            }
            fs::rename(into / ("." + page.token + ".tif"), into / (page.token + ".tif"));
            done = std::string(page.hot ? "a page dropped into the second watched folder (" + kHotSetup + ", " +
                                              std::to_string(kHotCopies) + " copies): "
                                        : "a page dropped into the monitored folder: ") +
                   page.token + ".tif";
            pages.push_back(page);
        } else if (kind == "move" || kind == "release" || kind == "delete") {
            if (all.empty())
                continue;
            const auto& [id, name] = all[static_cast<size_t>(pick(static_cast<int>(all.size())))];
            const std::vector<Made*> named = ByName(name);
            // An answer lost (the shell stopped or ended meanwhile) is a request maybe done.
            std::string answer;
            const auto pagesNamed = PagesNamed(name);
            if (kind == "delete") {
                answer = Call("deletepage", {1}, id);
                done = "the operator deletes " + name + ": ";
                for (Made* page : named)
                    page->deleted = page->deleted || Done(answer) || Lost(answer);
                for (const auto& [made, index] : pagesNamed)
                    made->each[index].deleted = made->each[index].deleted || Done(answer) || Lost(answer);
            } else {
                const int to = kind == "release" ? kActive : std::vector<int>{kHeld, kCompleted, kSave}[pick(3)];
                answer = Call("movepage", {to, kind == "release" ? 0 : -1, 1}, id);
                done = "the operator moves " + name + " to queue " + std::to_string(to) + ": ";
                for (Made* page : named) {
                    if (!Done(answer) && !Lost(answer))
                        continue;
                    if (to == kActive) {
                        page->filmsReleased = Done(answer) ? FilmsOf(*page) : -1;
                        page->releasedSinceUntold = true;
                    } else {
                        page->filmsReleased = -1;
                    }
                }
                for (const auto& [made, index] : pagesNamed)
                    if (Done(answer) || Lost(answer)) {
                        made->each[index].releases += to == kActive;
                        made->each[index].filedByOperator = made->each[index].filedByOperator || to == kCompleted;
                    }
            }
            done += Lost(answer) ? std::string("(its answer lost)") : answer.substr(0, answer.find('\n'));
            for (Made* page : named)
                page->operatorTouched = true;
            for (const auto& [made, index] : pagesNamed)
                made->each[index].touched = true;
        } else if (kind == "abort") {
            const auto imaging = QueuePages(kImaging);
            if (imaging.empty())
                continue;
            const int cancel = pick(2);
            done = std::string("the operator ") + (cancel ? "cancels " : "aborts ") + imaging[0].second + ": " +
                   Call("abortimaging", {static_cast<int32_t>(std::stoul(imaging[0].first, nullptr, 16)), cancel});
            for (Made* page : ByName(imaging[0].second)) {
                page->operatorTouched = true;
                page->filmsReleased = -1;
            }
            for (const auto& [made, index] : PagesNamed(imaging[0].second)) {
                made->each[index].touched = true;
                made->each[index].filedByOperator = made->each[index].filedByOperator || cancel;
            }
            // The shell closed while the abort is answered.
            if (pick(3) == 0) {
                history.push_back(done);
                done = "the shell closed at once";
                const bool closed = Down(false);
                history.push_back(done);
                CheckDown(closed);
                Start();
                continue;
            }
            // An aborted page back in Active is to be filmed again: its films from then on,
            // the film its abort cut among them, which is read before the page leaves Imaging.
            const std::string id = imaging[0].first;
            auto inQueue = [&](int queue) {
                return std::ranges::any_of(QueuePages(queue), [&](const auto& page) { return page.first == id; });
            };
            if (!cancel && WaitFor([&] { return Stopped() || !inQueue(kImaging); }, 30s) && !Stopped() &&
                inQueue(kActive)) {
                ReadFilms();
                for (const auto& [made, index] : PagesNamed(imaging[0].second))
                    made->each[index].filmsBefore = FilmsOfSerial(made->serials[index]);
            }
        } else if (kind == "order") {
            // A page put elsewhere in its own queue: no release, so no film more is its due.
            const int queue = pick(2) == 0 ? kActive : kHeld;
            const auto before = QueuePages(queue);
            if (before.size() < 2)
                continue;
            const size_t from = static_cast<size_t>(pick(static_cast<int>(before.size())));
            const int to = pick(static_cast<int>(before.size()) + 1);
            const auto& [id, name] = before[from];
            const std::string answer = Call("movepage", {queue, to, 1}, id);
            done = "the operator puts " + name + " at " + std::to_string(to) + " in queue " + std::to_string(queue) +
                   ": " + (Lost(answer) ? std::string("(its answer lost)") : answer.substr(0, answer.find('\n')));
            // Done, the queue shows it there among the pages it held before that are still in it:
            // before the page that stood at that place.
            std::vector<std::string> asked;
            for (const auto& page : before)
                if (page.first != id)
                    asked.push_back(page.first);
            const size_t at = static_cast<size_t>(to) - (from < static_cast<size_t>(to) ? 1 : 0);
            asked.insert(asked.begin() + static_cast<std::ptrdiff_t>(std::min(at, asked.size())), id);
            std::vector<std::string> shown;
            for (const auto& page : QueuePages(queue))
                if (std::ranges::any_of(before, [&](const auto& old) { return old.first == page.first; }))
                    shown.push_back(page.first);
            std::erase_if(asked,
                          [&](const std::string& page) { return std::ranges::find(shown, page) == shown.end(); });
            if (Done(answer) && std::ranges::find(shown, id) != shown.end() && shown != asked) {
                auto text = [](const std::vector<std::string>& ids) {
                    std::string joined;
                    for (const std::string& one : ids)
                        joined += " " + one;
                    return joined;
                };
                Fault(name + ": put at " + std::to_string(to) + " in queue " + std::to_string(queue) +
                      ", answered done, yet the queue shows" + text(shown) + ", not" + text(asked));
            }
        } else if (kind == "alarm") {
            // The abort alarm and its answers: Redo Page, Disable, Cancel Page. A write fault
            // raises it at the first page of the next start; a page of a client's is sent to meet it.
            const bool met = !faulted;
            if (met) {
                Reg(root, {"add", "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\" + GetParam().imager.device, "-v",
                           "Faults", "-d", "io-error line=100 page=1"});
                faulted = true;
                history.push_back("the recorder's fault set: io-error line=100 page=1, for the alarm");
                const bool closed = Down(false);
                history.push_back("the shell closed for the fault");
                CheckDown(closed);
                Start();
                if (HasFailure())
                    return;
                if (disabled) {
                    disabled = false;
                    Call("setdisableoutput", {0});
                    history.push_back("output enabled");
                }
                history.push_back(*send("told"));
            }
            auto alarmWaits = [&] {
                const std::vector<std::string> lines = Lines(Call("imagingstatus"));
                return lines.size() > 1 && std::atol(lines[1].c_str()) == kAlarmWaiting;
            };
            // A page the full page buffer could not store never meets the fault: its client
            // reads its job flushed.
            const std::optional<fs::path> meeting =
                met && !pages.empty() ? std::optional<fs::path>(ClientOutput(pages.back())) : std::nullopt;
            auto unstored = [&] {
                return meeting && ReadText(*meeting).find("%%[ Flushing: ") != std::string::npos;
            };
            // A fault set before may have raised its alarm and been answered: none comes then.
            if (!WaitFor([&] { return Stopped() || alarmWaits() || unstored(); }, met ? 60s : 2s) || Stopped() ||
                !alarmWaits()) {
                done = "no alarm came";
                if (met) {
                    Reg(root, {"delete", "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\" + GetParam().imager.device,
                               "-v", "Faults"});
                    faulted = false;
                    done += "; the recorder's fault taken away";
                }
                history.push_back(done);
                continue;
            }
            // The page it stands for: the last one the log says aborted.
            std::string page;
            for (const std::string& line : Lines(Log()))
                if (const size_t tab = line.find("\tAborted"); tab != std::string::npos && tab > 0)
                    page = line.substr(0, tab);
            const int answer = pick(3);
            std::string reply;
            if (answer == 0) {
                reply = Call("setdisableoutput", {0});
                disabled = false;
            } else if (answer == 1) {
                reply = Call("setdisableoutput", {1});
                disabled = true;
            } else {
                const auto imaging = QueuePages(kImaging);
                const int32_t id =
                    imaging.empty() ? 0 : static_cast<int32_t>(std::stoul(imaging[0].first, nullptr, 16));
                reply = Call("abortimaging", {id, 1});
                for (Made* made : ByName(page)) {
                    made->operatorTouched = true;
                    made->filmsReleased = -1;
                }
                for (const auto& [made, index] : PagesNamed(page)) {
                    made->each[index].touched = true;
                    made->each[index].filedByOperator = true;
                }
            }
            done = std::string("the alarm for ") + (page.empty() ? "a page" : page) + " answered " +
                   (answer == 0 ? "Redo Page" : answer == 1 ? "Disable" : "Cancel Page") + ": " +
                   (Lost(reply) ? std::string("(its answer lost)") : reply.substr(0, reply.find('\n')));
            // Its fault goes with it: left, it would fail the first page of every later start.
            if (met) {
                Reg(root, {"delete", "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\" + GetParam().imager.device, "-v",
                           "Faults"});
                faulted = false;
                done += "; the recorder's fault taken away";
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
            const std::string where = kind == "stop" ? stops[static_cast<size_t>(pick(static_cast<int>(stops.size())))]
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
            const std::string queue = std::vector<std::string>{"Held", "Completed", "Rotate"}[pick(3)];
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
            // As a registry restored or made anew: the page ids, the job numbers, or both.
            const int which = pick(3);
            if (which != 1)
                Reg(root, {"delete", kShellKey + "\\FileId", "-v", "Number"});
            if (which != 0)
                Reg(root, {"delete", kShellKey, "-v", "SessionID"});
            done = std::string("the registry's ") + (which == 0 ? "page id counter" : which == 1 ? "job counter" : "counters") +
                   " started again";
        } else if (kind == "full") {
            // The page buffer's disk full, all but the room the shell's files hold, or given back.
            if (!small)
                continue;
            if (full) {
                fs::remove(buffer / ".room");
                full = false;
                done = "the page buffer's disk has room again";
            } else {
                const int fd = ::open((buffer / ".room").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                ASSERT_GE(fd, 0) << std::strerror(errno);
                const std::vector<char> block(1 << 20, 'x');
                for (size_t size = block.size(); size > 0; size /= 2)
                    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
                    }
                ::close(fd);
                full = true;
                done = "the page buffer's disk full";
            }
        } else if (kind == "necessary") {
            // The oldest Completed pages deleted by the shell beyond those it keeps.
            necessary = !necessary;
            necessaryUsed = true;
            purge = false;
            done = std::string("delete mode ") + (necessary ? "\"When necessary\"" : "\"Never\"") + ": " +
                   Call("setdeletemode", {necessary ? 1 : 0});
            done = done.substr(0, done.find('\n'));
        } else if (kind == "purge") {
            purge = !purge;
            necessary = false;
            done = std::string("delete mode ") + (purge ? "\"Always\"" : "\"Never\"") + ": " +
                   Call("setdeletemode", {purge ? 2 : 0});
            done = done.substr(0, done.find('\n'));
        } else if (kind == "fault") {
            // The recorder's fault, met from the next start on: it ends where the script says
            // or at the next such step.
            static const char* const kFaults[] = {"offline page=1", "media-out page=2", "busy count=40",
                                                  "io-error line=100 page=1", "busy command=0x0A count=30"};
            const std::string device = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\" + GetParam().imager.device;
            if (faulted) {
                Reg(root, {"delete", device, "-v", "Faults"});
                done = "the recorder's fault taken away";
            } else {
                const char* script = kFaults[pick(static_cast<int>(std::size(kFaults)))];
                Reg(root, {"add", device, "-v", "Faults", "-d", script});
                done = std::string("the recorder's fault set: ") + script;
            }
            faulted = !faulted;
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
        films.clear();
        againLeft.clear();
        untoldFilmed.clear();
        untoldFilmedName.clear();
        runLog.clear();
        runStep.clear();
        notesBack = false;
        step = 0;
        nextSerial = 1;
        powerCuts = undoneSteps = 0;
        elsewhereUsed = false;
        disabled = false;
        necessaryUsed = necessary = purge = false;
        // Each seed begins from an empty page buffer and film folder.
        small.reset();
        for (const fs::path& place : {buffer, root / "film"}) {
            fs::remove_all(place);
            fs::create_directories(place);
        }
        if (!Skipped("full")) {
            small.emplace(buffer, 64u << 20);
            if (!small->mounted())
                small.reset();
        }
        SetCopies(1);
        fs::remove(root / "log" / "shell.log");
        fs::remove(root / "shell.err.all");
        RunSeed(seed, steps);
        if (shell > 0)
            Down(true);
        RemoveElsewhere();
        std::string text;
        for (size_t i = 0; i < history.size(); ++i)
            text += "  " + std::to_string(i + 1) + ". " + history[i] + "\n";
        const size_t filmed = films.size();
        auto said = [&](const std::string& text) {
            return std::ranges::count_if(history,
                                         [&](const std::string& step) { return step.find(text) != std::string::npos; });
        };
        std::printf("seed %d: %zu steps, %zu jobs, %zu films, %d power cuts undoing %d steps%s; %td pages into the "
                    "second folder, %td put in order, %td alarms answered, %td times \"When necessary\", %td full, "
                    "%td jobs of several separations\n",
                    seed, history.size(), pages.size(), filmed, powerCuts, undoneSteps,
                    elsewhereUsed ? ", a queue folder on another file system" : "", said("second watched folder"),
                    said("the operator puts"), said("the alarm for"), said("\"When necessary\""),
                    said("disk full"), said(" plates from serial"));
        if (faults.empty() && !HasFailure())
            continue;
        // The whole log and page buffer, for a failure the lines below do not explain.
        if (const char* keep = std::getenv("VQ_ROAD_RANDOM_KEEP"); keep && *keep) {
            const fs::path kept = fs::path(keep) / (std::string(GetParam().name) + "-" + std::to_string(seed));
            std::error_code ec;
            fs::create_directories(kept, ec);
            fs::copy(root / "log", kept / "log", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
            fs::copy(root / "film", kept / "film", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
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
        }
        const std::vector<std::string> logLines = Lines(Log());
        std::string tail, ofPages;
        for (size_t i = logLines.size() > 40 ? logLines.size() - 40 : 0; i < logLines.size(); ++i)
            tail += "  | " + logLines[i] + "\n";
        for (const std::string& line : logLines)
            if (std::any_of(named.begin(), named.end(), [&](const std::string& page) { return HasWord(line, page); }))
                ofPages += "  | " + line + "\n";
        ADD_FAILURE() << "seed " << seed << ", step " << history.size()
                      << (faults.empty() ? ":\n" : ", judged faulty:\n")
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

// A page's films run by run, judged against what its copies allow and each run's lines.
TEST(RoadJudging, FilmsBeyondTheCopiesArePaidByTheirRunsLines)
{
    struct Run {
        int films, lines, unpaid;
    };
    struct Road {
        const char* what;
        int allowed;
        std::vector<Run> runs;
    };
    const Road roads[] = {
        {"whole at a kill, filmed again with its line, its second copy two runs on", 2,
         {{1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 0, 0}}},
        {"filmed again with no line", 1, {{1, 0, 0}, {1, 0, 1}}},
        {"twice in one run, one line", 1, {{2, 1, 0}}},
        {"a line whose film was cut short leaves the copies as they were", 1, {{0, 1, 0}, {1, 0, 0}, {1, 0, 1}}},
        {"films beyond both", 2, {{3, 0, 1}, {2, 1, 1}}},
    };
    for (const Road& road : roads) {
        int credits = road.allowed;
        for (size_t run = 0; run < road.runs.size(); ++run) {
            int lines = road.runs[run].lines;
            EXPECT_EQ(FilmsUnpaid(road.runs[run].films, lines, credits), road.runs[run].unpaid)
                << road.what << ", run " << run + 1;
        }
    }
}

// Each plate of a job of several separations is a page of its own: a name (a line's, a list's, a
// client's answer) stands for one plate of one page, so that a line pays for the films of the
// plate it names alone, never a sibling plate's; a plate's name is no page of a job of one plate
// a page, and a page's is no plate.
TEST(RoadPlates, ANameStandsForOnePlateOfOnePage)
{
    const std::vector<std::string> cmyk = {"C", "M", "Y", "K"}, none;
    const struct {
        const char* name;
        size_t serials;
        const std::vector<std::string>& plates;
        std::optional<size_t> index;
    } names[] = {
        {"1. rqaa(C)", 8, cmyk, 0},          {"1. rqaa(K)", 8, cmyk, 3},        {"2. rqaa(M)\r", 8, cmyk, 5},
        {"3. rqaa(C)", 8, cmyk, std::nullopt}, {"1. rqaa(Gray)", 8, cmyk, std::nullopt},
        {"1. rqaa", 8, cmyk, std::nullopt},  {"2. rqaa(Gray)", 2, none, 1},     {"1000", 1, none, 0},
        {"1. rqaa(C)", 2, none, std::nullopt},
    };
    for (const auto& c : names)
        EXPECT_EQ(SerialIndexOfName(c.name, c.serials, c.plates), c.index) << c.name;
}

void PrintTo(const RoadRow& row, std::ostream* out) { *out << row.name; }

INSTANTIATE_TEST_SUITE_P(Road, RoadRandom, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
