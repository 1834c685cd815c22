// Pages' whole lives at random, seeded and repeatable: the real output monitor over its page
// buffer, driven through what can happen to a page (stored, also two jobs of one session under
// one staged name, told or never read, filmed whole or cut at the alarm, moved by the operator
// among the queues, deleted, folders that refuse and recover, Held on another file system,
// closes, starts, and kills after any durable file-system step of a child that does a start and
// one more step), with the test's own record of each page checked after every step.
//
// The child is this program again (PageLifeChild.Step), stopped by the write counter after its
// N-th durable step below the page buffer (VQ_WRITE_STEPS, VQ_STOP_AT_WRITE) and killed there.
// It tells the parent what it did through a file of events, written before each fact it names.
//
// VQ_PAGE_LIFE_SEED=N (first seed), VQ_PAGE_LIFE_SEEDS=N (how many), VQ_PAGE_LIFE_STEPS=N (steps
// a seed), VQ_PAGE_LIFE_SKIP=kind,kind (kinds of step left out: store, film, cut, move, delete,
// refuse, close, kill) choose the run; a failure prints the line that replays it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "immutable_folder.h"
#include "monitor_fixture.h"
#include "page_files.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "queue_fixture.h"
#include "shell/base/page_book.h"
#include "shell/output/testing/page_book_reader.h"
#include "shell/output/imaging_record.h"
#include "shell/output/page_info.h"
#include "shell/output/page_marks.h"
#include "shell/output/queue_list_file.h"

extern char** environ;

namespace vq::shell::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSeedVariable = "VQ_PAGE_LIFE_SEED";
constexpr const char* kSeedsVariable = "VQ_PAGE_LIFE_SEEDS";
constexpr const char* kStepsVariable = "VQ_PAGE_LIFE_STEPS";
constexpr const char* kSkipVariable = "VQ_PAGE_LIFE_SKIP";
constexpr const char* kChildVariable = "VQ_PAGE_LIFE_CHILD";
constexpr const char* kChildStepVariable = "VQ_PAGE_LIFE_CHILD_STEP";
// The CI's run: about a minute of the test build on two loaded cores.
constexpr unsigned kCiSeed = 1;
constexpr unsigned kCiSeeds = 3;
constexpr int kCiSteps = 80;
// A kill falls after one of the first durable steps of the child's start and step.
constexpr int kLastKilledWrite = 40;

unsigned long EnvNumber(const char* name, unsigned long fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

const char* QueueCaption(int queue)
{
    switch (queue) {
    case QUEUE_ACTIVE: return "Active";
    case QUEUE_COMPLETED: return "Completed";
    case QUEUE_IMAGING: return "Imaging";
    case QUEUE_HELD: return "Held";
    case QUEUE_ARCHIVE: return "Save";
    }
    return "?";
}

bool SaysFilmedAgain(const std::string& line, const std::string& name)
{
    return line.starts_with(name + ": ") &&
           (line.find("imaged again") != std::string::npos || line.find("it may already be on film") != std::string::npos);
}

// How an imaging ends: a whole film, or at the alarm (Disable, the page cancelled, the job
// aborted) or by a close, after part of the film or before any of it.
enum class Ending { kWhole, kDisable, kCancel, kAbort, kClose };

const char* EndingName(Ending ending)
{
    switch (ending) {
    case Ending::kWhole: return "whole";
    case Ending::kDisable: return "disable";
    case Ending::kCancel: return "cancel";
    case Ending::kAbort: return "abort";
    case Ending::kClose: return "close";
    }
    return "?";
}

// The monitor's fixture, also for the child, which works in the parent's folder.
class PageLifeBase : public MonitorTest {
protected:
    // Images the first Active page as the main frame and the engine do, saying each fact
    // before it is one: "S id" started, "L line" what the log said, "B id" a band on film,
    // "W id" the film whole, "F id queue" filed, "C id" given back. False when nothing started.
    bool FilmNext(Ending ending, bool bandsOut, const std::function<void(const std::string&)>& emit)
    {
        std::unique_ptr<Page> next(monitor->GetNextActivePage());
        if (!next)
            return false;
        const uint32_t id = next->GetId();
        if (monitor->StartImagingPage(id) != 1) {
            for (const std::string& line : Logs())
                emit("L " + line);
            return false;
        }
        emit("S " + std::to_string(id));
        for (const std::string& line : Logs())
            emit("L " + line);
        std::unique_ptr<Page> imaging(monitor->CloneImagingPage());
        const std::string path = imaging->GetPath();
        if (ending == Ending::kWhole || bandsOut) {
            // A band reached the recorder: the engine marks it so.
            emit("B " + std::to_string(id));
            PageMarks marks = ReadPageMarks(path, id);
            if (marks.film == FilmMark::kMayBeOnFilm) {
                marks.film = FilmMark::kFilmBegun;
                WritePageMarks(path, marks);
            }
        }
        if (ending == Ending::kWhole) {
            emit("W " + std::to_string(id));
            // The engine's imaged record, taken into place as the recorder ends the page.
            WriteImagingRecord(Folder("Active").string(),
                               ImagingRecord{true, id, imaging->GetImage().GetCtCopies() + 1, imaging->GetFileName()});
            monitor->CountImagingCopy();
            monitor->ReturnImagingPage(QUEUE_COMPLETED, 0, "");
            int queue = -1;
            Page filed;
            monitor->FindPage(id, filed, &queue);
            emit("F " + std::to_string(id) + " " + std::to_string(queue));
        } else if (ending == Ending::kCancel) {
            // Cut, as the operator hears before the page is given back.
            emit("C " + std::to_string(id));
            monitor->ReturnImagingPage(QUEUE_COMPLETED, 1, "Cancelled");
        } else {
            const char* note = ending == Ending::kDisable ? "Output disabled: recorder off line"
                               : ending == Ending::kAbort ? "Job aborted"
                                                          : "Shell closed";
            emit("C " + std::to_string(id));
            monitor->ReturnImagingPage(QUEUE_ACTIVE, 1, note);
        }
        for (const std::string& line : Logs())
            emit("L " + line);
        return true;
    }

    void Delete(uint32_t id)
    {
        DeletePageRecord record;
        record.ids = &id;
        record.count = 1;
        monitor->DeletePages(record);
    }
};

// The child: a start over the parent's page buffer, then the step it is given; stopped by the
// write counter, it is killed where it stands.
class PageLifeChild : public PageLifeBase {};

TEST_F(PageLifeChild, Step)
{
    const char* parent = std::getenv(kChildVariable);
    if (!parent)
        GTEST_SKIP() << "run by PageLife as its child";
    const fs::path own = dir;
    dir = parent;
    platform::registry_close_store();
    std::string error;
    ASSERT_EQ(platform::registry_open_store(dir / "registry.db", &error), 0u) << error;
    SetRotationFolder((dir / "Rotate").string());
    fs::current_path(dir);
    std::ofstream events(dir / "child.events", std::ios::app);
    auto emit = [&](const std::string& event) {
        std::string line = event;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        events << line << '\n' << std::flush;
    };
    Make(true, true);
    for (const std::string& line : Logs())
        emit("L " + line);
    std::istringstream step(std::getenv(kChildStepVariable) ? std::getenv(kChildStepVariable) : "");
    std::string kind;
    step >> kind;
    if (kind == "film") {
        int ending = 0;
        int bands = 0;
        step >> ending >> bands;
        FilmNext(static_cast<Ending>(ending), bands != 0, emit);
    } else if (kind == "move") {
        uint32_t id = 0;
        int queue = 0;
        step >> id >> queue;
        MovePage(id, queue);
    } else if (kind == "delete") {
        uint32_t id = 0;
        step >> id;
        Delete(id);
    }
    for (const std::string& line : Logs())
        emit("L " + line);
    emit("E");
    monitor.reset();
    platform::registry_close_store();
    dir = own;
    ASSERT_EQ(platform::registry_open_store(dir / "registry.db", &error), 0u) << error;
}

// The test's own record of a page.
struct Life {
    std::string name;
    std::string file;  // as stored
    bool told = false;  // its client printed "Stored"
    // A film of it may be on the recorder that the shell did not hear end whole, or one whole
    // that no folder filed: its next film must say so, and its mark stand until then.
    bool filmFact = false;
    // This attempt: a band went out, the film was whole.
    bool begun = false;
    bool whole = false;
    // Filmed whole in a run that heard it, kept from Completed: filed there, its film is done.
    bool onFilm = false;
    int films = 0;
    // Told apart by its page's size from pages of one name and staged file, wherever their
    // files go and however they were turned.
    int serial = 0;
};

// Each stored page is drawn a height of its own, which a turn may make its width.
int HeightOf(int serial)
{
    return 72 + 8 * serial;
}

int SerialOf(const Page& page)
{
    const int side = std::max(page.GetImage().GetImageWidth(), page.GetImage().GetImageHeight());
    return side > 72 && side % 8 == 0 ? (side - 72) / 8 : -1;
}

class PageLife : public PageLifeBase {
protected:
    void TearDown() override
    {
        for (const std::string& folder : refused)
            SetImmutable(Folder(folder), false);
        monitor.reset();
        if (!elsewhere.empty())
            fs::remove_all(elsewhere);
        PageLifeBase::TearDown();
    }

    // ---- The record and its checks ----

    void Fail(const std::string& invariant, const std::string& detail)
    {
        failures.push_back(invariant + ": " + detail);
    }

    // The events of one imaging, in this process or the child's.
    void Apply(const std::string& event)
    {
        if (event.empty())
            return;
        const char kind = event[0];
        std::istringstream in(event.substr(std::min<size_t>(2, event.size())));
        if (kind == 'L') {
            lines.push_back(event.substr(2));
            // The child's start says so too.
            TakeStartLines({lines.back()});
            return;
        }
        uint32_t id = 0;
        in >> id;
        auto page = pages.find(id);
        if (kind == 'S') {
            linesAtStart = lines.size();
            imagingId = id;
            return;
        }
        if (page == pages.end()) {
            if (kind != 'E')
                Fail("known pages", "the shell imaged page " + std::to_string(id) + ", which the test never stored");
            return;
        }
        Life& life = page->second;
        if (kind == 'B') {
            if (life.filmFact) {
                bool said = false;
                for (size_t i = linesAtStart; i < lines.size(); ++i)
                    said = said || SaysFilmedAgain(lines[i], life.name);
                if (!said)
                    Fail("a second film has its line",
                         life.name + " (" + std::to_string(id) + ") filmed again without \"imaged again\" or \"it may "
                                                                  "already be on film\" at its imaging");
            }
            life.begun = true;
            ++life.films;
        } else if (kind == 'W') {
            life.whole = true;
        } else if (kind == 'F') {
            int queue = -1;
            in >> queue;
            // Filed: heard whole; kept elsewhere it stays on film, not filed.
            life.filmFact = life.onFilm = queue != QUEUE_COMPLETED;
            life.begun = life.whole = false;
        } else if (kind == 'C') {
            // Cut at the alarm or by a close: the operator heard it; what the page came with stays.
            life.begun = life.whole = false;
        }
    }

    // A kill ended the imaging under way.
    void Killed()
    {
        for (auto& [id, life] : pages)
            if (life.begun) {
                life.filmFact = true;
                life.begun = false;
            }
    }

    // Once a start said a page it had recorded whole was filmed before the restart, its film
    // is heard.
    void TakeStartLines(const std::vector<std::string>& said)
    {
        for (const std::string& line : said)
            for (auto& [id, life] : pages)
                if (life.whole && line == life.name + ": filmed before the restart, not imaged again\r\n") {
                    life.whole = false;
                    life.filmFact = false;
                }
    }

    struct Listed {
        uint32_t id;
        int queue;
        std::string path;
        PageMarks shown;
        std::string name;
        int serial;
    };

    std::vector<Listed> ListedPages()
    {
        std::vector<Listed> listed;
        for (int q = 0; q < QUEUE_COUNT; ++q) {
            CPageQueueList& queue = monitor->Queue(q);
            for (int i = 0, n = queue.GetCount(); i < n; ++i)
                if (std::unique_ptr<Page> page(queue.ClonePageAt(i)); page)
                    listed.push_back({page->GetId(), q, page->GetPath(), page->GetMarks(), page->GetName(),
                                      SerialOf(*page)});
        }
        return listed;
    }

    // A page that entered a queue with an id another page held took a fresh one: its life
    // follows it, found by its size, when its old id is listed nowhere.
    void FollowRenumbered(const std::vector<Listed>& listed)
    {
        std::set<uint32_t> ids;
        for (const Listed& page : listed)
            ids.insert(page.id);
        for (const Listed& page : listed) {
            if (pages.count(page.id) || page.serial < 0)
                continue;
            for (auto life = pages.begin(); life != pages.end(); ++life)
                if (life->second.serial == page.serial && !ids.count(life->first)) {
                    pages[page.id] = life->second;
                    pages.erase(life);
                    break;
                }
        }
    }

    // The page files below the buffer: queue folders, Error, Rotate and the buffer itself.
    // The id a queued page's file name carries; 0 for none.
    static uint32_t IdOfFile(const fs::path& file)
    {
        const std::string name = file.filename().string();
        const size_t tilde = name.rfind('~');
        return tilde == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(name.c_str() + tilde + 1, nullptr, 16));
    }

    bool FileOfIdLeft(uint32_t id)
    {
        for (const fs::path& file : PageFiles())
            if (IdOfFile(file) == id)
                return true;
        return false;
    }

    std::vector<fs::path> PageFiles()
    {
        std::vector<fs::path> files;
        for (const char* folder : {"Active", "Held", "Completed", "Save", "Error", "Rotate", ""}) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(Folder(folder), ec)) {
                const std::string name = entry.path().filename().string();
                if (!entry.is_regular_file() || name.empty() || name[0] == '.' || name.starts_with(QUEUE_LIST_FILE_NAME))
                    continue;
                files.push_back(Folder(folder) / name);
            }
        }
        return files;
    }

    // After every step the shell is up for.
    void Check(bool afterStart)
    {
        const std::vector<Listed> listed = ListedPages();
        FollowRenumbered(listed);
        std::map<uint32_t, int> lists;
        std::map<std::string, int> paths;
        for (const Listed& page : listed) {
            ++lists[page.id];
            ++paths[fs::path(page.path).lexically_normal().string()];
            if (!pages.count(page.id))
                Fail("known pages", QueueCaption(page.queue) + std::string(" lists ") + page.name + " (" +
                                        std::to_string(page.id) + ", " + page.path + "), which the test never stored");
        }
        for (const auto& [path, count] : paths)
            if (count > 1)
                Fail("one list a page", path + " is listed " + std::to_string(count) + " times");
        const bool strict = refused.empty() && cleanSinceStart;
        // A page given back unfilmed that its queue refused is kept aside in the Error folder,
        // said so in the log; one on film has a start file it.
        std::set<uint32_t> keptAside;
        for (const fs::path& file : PageFiles())
            if (file.parent_path().filename() == "Error") {
                const uint32_t id = IdOfFile(file);
                if (auto life = pages.find(id); life != pages.end() && !life->second.onFilm) {
                    keptAside.insert(id);
                    ++paths[file.lexically_normal().string()];
                }
            }
        for (const auto& [id, life] : pages) {
            const int count = lists.count(id) ? lists[id] : 0;
            if (count > 1 || (count == 0 && strict && !keptAside.count(id)))
                Fail("one list a page", life.name + " (" + std::to_string(id) + ") is in " + std::to_string(count) +
                                            " queues' lists");
        }
        if (strict)
            for (const fs::path& file : PageFiles())
                if (!paths.count(file.lexically_normal().string()))
                    Fail("no page file in no list", file.string());
        for (const Listed& page : listed) {
            auto life = pages.find(page.id);
            if (life == pages.end())
                continue;
            if (page.queue == QUEUE_COMPLETED && life->second.onFilm)
                life->second.filmFact = life->second.onFilm = false;
            const PageMarks disk = ReadPageMarks(page.path, page.id);
            const std::string who = life->second.name + " (" + std::to_string(page.id) + ", " + QueueCaption(page.queue) + ")";
            if (life->second.told && (disk.untold != UntoldMark::kNone || page.shown.untold != UntoldMark::kNone))
                Fail("a told page is never held as not told", who + ": \"" + PageMarksText(page.shown) + "\"");
            if (life->second.filmFact && disk.film == FilmMark::kNone)
                Fail("a mark stands until a whole film or a delete", who + " has lost its film mark");
            if (afterStart && life->second.filmFact && page.shown.film == FilmMark::kNone)
                Fail("a mark stands until a whole film or a delete", who + " shows no film mark after a start");
            if (disk.untold != page.shown.untold)
                Fail("what is shown is the page's", who + " shows \"" + PageMarksText(page.shown) +
                                                        "\", its mark says \"" + PageMarksText(disk) + "\"");
            Page found;
            if (monitor->FindPage(page.id, found) == 1) {
                CPageInfoDlg info;
                info.SetPage(found);
                info.OnInitDialog();
                const std::string status = info.Control(IDC_INFO_STATUS).text;
                const std::string words = PageMarksText(found.GetMarks());
                const std::string firstLine = status.substr(0, status.find('\n'));
                bool other = false;
                for (const PageMarks& one : {PageMarks{FilmMark::kMayBeOnFilm}, PageMarks{FilmMark::kFilmBegun},
                                             PageMarks{FilmMark::kOnFilm},
                                             PageMarks{FilmMark::kNone, UntoldMark::kNotTold},
                                             PageMarks{FilmMark::kNone, UntoldMark::kMayNotHaveRead}})
                    other = other || (words.find(PageMarksText(one)) == std::string::npos &&
                                      firstLine.find(PageMarksText(one)) != std::string::npos);
                if (other || (!words.empty() && firstLine.find("(" + words + ")") == std::string::npos))
                    Fail("what is shown is the page's", who + ": Page Info reads \"" + firstLine + "\", its marks \"" +
                                                            words + "\"");
            }
        }
    }

    // ---- The steps ----

    // Waits until the intake has taken every page file out of the buffer and Rotate; the ids
    // that appeared in the lists, in order.
    std::vector<uint32_t> SettleIntake()
    {
        const bool settled = eventually(
            [&] {
                const std::vector<std::string> said = Logs();
                lines.insert(lines.end(), said.begin(), said.end());
                for (const char* folder : {"", "Rotate"}) {
                    std::error_code ec;
                    for (const auto& entry : fs::directory_iterator(Folder(folder), ec)) {
                        const std::string name = entry.path().filename().string();
                        if (entry.is_regular_file() && name[0] != '.')
                            return false;
                    }
                }
                return monitor->GetRotateQueueCount() == 0;
            },
            20s);
        if (!settled)
            Fail("stored pages reach a queue", "a page file stays in the page buffer or Rotate");
        std::vector<uint32_t> fresh;
        for (const Listed& page : ListedPages())
            if (!pages.count(page.id))
                fresh.push_back(page.id);
        return fresh;
    }

    // The page store's side: the page's row untold, naming the page and its staged file before
    // the file takes its name, then the client told (its row told), or not reading (its row
    // marked as being told), or the shell killed first (untold).
    void Store(const std::string& name, const std::string& file, int told)
    {
        const std::string buffer = Folder("").string();
        harness::testing::FaxFileOptions options;
        options.compression = 2000;
        options.jobName = name;
        // The row names the staged file by its node once the store has opened it.
        const fs::path staged = Folder("") / (".staged." + file);
        harness::testing::write_file(staged, {});
        const std::string note = WriteUntoldRow(buffer, name, file, NodeOf(staged.string()));
        ++pageSeed;
        harness::testing::write_file(
            staged, harness::testing::make_fax_file(make_marked_page(64, HeightOf(static_cast<int>(pageSeed)), pageSeed),
                                                    options));
        fs::rename(staged, Folder("") / file);
        if (told == 1)
            PageBook::Open(buffer)->Told(note);
        else if (told == 2)
            MarkRowTelling(buffer, note);
        Life life{name, file, told == 1};
        life.serial = static_cast<int>(pageSeed);
        waiting.push_back(life);
    }

    // The pages stored since the last adoption take the ids the intake gave them.
    void Adopt(const std::vector<uint32_t>& fresh)
    {
        std::vector<uint32_t> left = fresh;
        for (const Life& life : waiting) {
            bool found = false;
            for (auto it = left.begin(); it != left.end() && !found; ++it) {
                Page page;
                if (monitor->FindPage(*it, page) == 1 && page.GetName() == life.name &&
                    SerialOf(page) == life.serial) {
                    pages[*it] = life;
                    left.erase(it);
                    found = true;
                }
            }
            if (!found)
                lost.push_back(life);
        }
        // Kept from film unqueued while Held refuses: a later start lists them.
        waiting = std::exchange(lost, {});
        FollowRenumbered(ListedPages());
        for (uint32_t id : left) {
            if (pages.count(id))
                continue;
            Page page;
            monitor->FindPage(id, page);
            Fail("known pages", "a page the test never stored appeared: " + page.GetPath());
        }
    }

    void Start()
    {
        const std::vector<std::string> before = Logs();
        lines.insert(lines.end(), before.begin(), before.end());
        Make(true, true);
        std::vector<std::string> said = Logs();
        lines.insert(lines.end(), said.begin(), said.end());
        TakeStartLines(said);
        cleanSinceStart = refused.empty();
        Adopt(SettleIntake());
        // Pages stored that never reached a list, though nothing refused.
        if (cleanSinceStart)
            for (const Life& life : std::exchange(waiting, {}))
                Fail("stored pages reach a queue", life.name + " (" + life.file + ") is in no list after a start");
    }

    // The child: a start, then `step`; killed after its `stopAt`-th durable step. True when it
    // was killed, false when it ended by itself.
    bool RunChild(const std::string& step, int stopAt)
    {
        const fs::path eventsPath = dir / "child.events";
        fs::remove(eventsPath);
        std::vector<std::string> env = {std::string(kChildVariable) + "=" + dir.string(),
                                        std::string(kChildStepVariable) + "=" + step,
                                        "VQ_STOP_AT_WRITE=" + std::to_string(stopAt)};
        std::string counted = "VQ_WRITE_STEPS=" + Folder("").string();
        if (!elsewhere.empty())
            counted.append(":").append(elsewhere.string());
        env.push_back(counted);
        // The child's own folders go with this test's, however the child ends.
        const fs::path childTemp = dir / "child.tmp";
        fs::create_directories(childTemp);
        env.push_back("TMPDIR=" + childTemp.string());
        for (char** e = environ; *e; ++e)
            if (!std::string(*e).starts_with("VQ_STOP_AT") && !std::string(*e).starts_with("VQ_WRITE_STEPS") &&
                !std::string(*e).starts_with("TMPDIR="))
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& s : env)
            envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string program = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=PageLifeChild.Step";
        char* argv[] = {program.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errors = (dir / "child.err").string();
        posix_spawn_file_actions_addopen(&actions, 1, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t child = -1;
        const bool spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) {
            Fail("the child runs", "it could not be started");
            return false;
        }
        int status = 0;
        ::waitpid(child, &status, WUNTRACED);
        const bool stopped = WIFSTOPPED(status);
        if (stopped) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            Fail("the child runs", "it ended " + std::to_string(status) + ": " + platform::test::read_text(errors));
        }
        std::ifstream events(eventsPath);
        for (std::string line; std::getline(events, line);)
            Apply(line);
        return stopped;
    }

    uint32_t AnyPage(std::mt19937& random)
    {
        const std::vector<Listed> listed = ListedPages();
        if (listed.empty())
            return 0;
        return listed[std::uniform_int_distribution<size_t>(0, listed.size() - 1)(random)].id;
    }

    // One seed's life; false when an invariant failed (printed with its replay line).
    bool Live(unsigned seed, int steps, const std::set<std::string>& skip)
    {
        std::mt19937 random(seed);
        auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
        auto pick = [&](int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); };
        std::vector<std::string> done;
        pages.clear();
        waiting.clear();
        lines.clear();
        failures.clear();
        // A Held on another file system, where there is one, for every other seed.
        elsewhere.clear();
        struct stat here {}, there {};
        if (seed % 2 == 0 && ::stat(dir.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 &&
            here.st_dev != there.st_dev) {
            elsewhere = fs::path("/dev/shm") / ("vq-life-" + std::to_string(::getpid()) + "-" + std::to_string(seed));
            fs::create_directories(elsewhere);
            fs::create_directories(Folder("Held").parent_path());
            fs::create_directory_symlink(elsewhere, Folder("Held"));
        }
        Start();
        std::string lastName;
        int names = 0;
        for (int step = 1; step <= steps && failures.empty(); ++step) {
            std::string what;
            const bool up = monitor != nullptr;
            const int roll = pick(100);
            if (!up) {
                if (roll < 25 && !skip.count("store")) {
                    // Stored as the shell was killed: its client never told.
                    const std::string name = chance(50) && !lastName.empty() ? lastName : "P" + std::to_string(++names);
                    // A staged name is taken again only once its first page has left the buffer.
                    const bool shared = chance(60) && !fs::exists(Folder("") / "j000001p01sk.fax");
                    const std::string file = shared ? "j000001p01sk.fax" : "j" + std::to_string(step) + "p01sk.fax";
                    Store(name, file, 0);
                    lastName = name;
                    what = "store " + name + " as " + file + ", the shell killed before its client was told";
                } else {
                    Start();
                    what = "start";
                }
            } else if (roll < 16 && !skip.count("store")) {
                const std::string name = chance(35) && !lastName.empty() ? lastName : "P" + std::to_string(++names);
                const std::string file = chance(60) ? "j000001p01sk.fax" : "j" + std::to_string(step) + "p01sk.fax";
                const int told = chance(75) ? 1 : 2;
                Store(name, file, told);
                lastName = name;
                Adopt(SettleIntake());
                what = "store " + name + " as " + file + (told == 1 ? ", told" : ", its client never reads");
            } else if (roll < 34 && !skip.count("film")) {
                const bool filmed = FilmNext(Ending::kWhole, true, [&](const std::string& e) { Apply(e); });
                what = filmed ? "film the first Active page whole" : "film: nothing to image";
            } else if (roll < 44 && !skip.count("cut")) {
                const Ending ending = static_cast<Ending>(1 + pick(4));
                const bool bands = chance(60);
                const bool filmed = FilmNext(ending, bands, [&](const std::string& e) { Apply(e); });
                what = std::string("image the first Active page, ") + EndingName(ending) +
                       (bands ? " after bands went out" : " before any band");
                if (!filmed)
                    what += ": nothing to image";
                if (ending == Ending::kClose)
                    monitor.reset();
            } else if (roll < 60 && !skip.count("move")) {
                const uint32_t id = AnyPage(random);
                const int queues[] = {QUEUE_ACTIVE, QUEUE_HELD, QUEUE_COMPLETED, QUEUE_ARCHIVE};
                const int queue = queues[pick(4)];
                if (id)
                    MovePage(id, queue);
                what = id ? "move " + std::to_string(id) + " to " + QueueCaption(queue) : "move: no page";
            } else if (roll < 65 && !skip.count("delete")) {
                const uint32_t id = AnyPage(random);
                if (id) {
                    Delete(id);
                    Page page;
                    if (monitor->FindPage(id, page) != 1)
                        pages.erase(id);
                }
                what = id ? "delete " + std::to_string(id) : "delete: no page";
            } else if (roll < 73 && !skip.count("refuse")) {
                const char* folders[] = {"Completed", "Held", "Error", "Save"};
                const std::string folder = folders[pick(4)];
                if (refused.count(folder)) {
                    SetImmutable(Folder(folder), false);
                    refused.erase(folder);
                    what = folder + " writable again";
                } else if (SetImmutable(Folder(folder), true)) {
                    refused.insert(folder);
                    cleanSinceStart = false;
                    what = folder + " refuses every change";
                } else {
                    what = folder + " cannot be made to refuse here";
                }
            } else if (roll < 80 && !skip.count("close")) {
                monitor.reset();
                what = chance(50) ? "close" : "close and start";
                if (what != "close")
                    Start();
            } else if (!skip.count("kill")) {
                // A start and one more step in a child, killed after a durable step.
                const int stopAt = 1 + pick(kLastKilledWrite);
                std::string childStep = "start";
                const int kind = pick(4);
                if (kind == 0) {
                    const Ending ending = chance(70) ? Ending::kWhole : Ending::kDisable;
                    childStep = "film " + std::to_string(static_cast<int>(ending)) + " 1";
                } else if (kind == 1 || kind == 2) {
                    const uint32_t id = AnyPage(random);
                    const int queues[] = {QUEUE_ACTIVE, QUEUE_HELD, QUEUE_COMPLETED, QUEUE_ARCHIVE};
                    childStep = kind == 1 ? "move " + std::to_string(id) + " " + std::to_string(queues[pick(4)])
                                          : "delete " + std::to_string(id);
                }
                monitor.reset();
                const bool killed = RunChild(childStep, stopAt);
                what = "a start and \"" + childStep + "\", " +
                       (killed ? "killed after write " + std::to_string(stopAt) : "ended before write " + std::to_string(stopAt));
                if (killed)
                    Killed();
                if (childStep.starts_with("delete")) {
                    // Gone only if the next start lists it nowhere: checked there.
                    deleting = static_cast<uint32_t>(std::stoul(childStep.substr(7)));
                }
                Start();
                if (deleting) {
                    // A page the child's start kept unlisted (Held refusing it) was never found
                    // to delete: its file waits for a later start.
                    Page page;
                    if (monitor->FindPage(deleting, page) != 1 && !FileOfIdLeft(deleting))
                        pages.erase(deleting);
                    deleting = 0;
                }
            } else {
                what = "nothing";
            }
            if (imagingId) {
                const auto page = pages.find(imagingId);
                what += " (" + std::to_string(imagingId) + (page == pages.end() ? "" : " " + page->second.name) + ")";
                imagingId = 0;
            }
            done.push_back(std::to_string(step) + ": " + what);
            if (monitor) {
                const std::vector<std::string> said = Logs();
                lines.insert(lines.end(), said.begin(), said.end());
                Check(what.find("start") != std::string::npos);
            }
            if (!failures.empty()) {
                std::ostringstream report;
                report << "seed " << seed << ", step " << step << ":\n";
                for (const std::string& failure : failures)
                    report << "  " << failure << "\n";
                report << "replay: " << kSeedVariable << "=" << seed << " " << kSeedsVariable << "=1 " << kStepsVariable
                       << "=" << step << " build/ci/tests/page_life_tests --gtest_filter=PageLife.RandomLives\n"
                       << "steps:\n";
                for (const std::string& line : done)
                    report << "  " << line << "\n";
                report << "the log's last lines:\n";
                for (size_t i = lines.size() > 30 ? lines.size() - 30 : 0; i < lines.size(); ++i)
                    report << "  " << lines[i].substr(0, lines[i].find_last_not_of("\r\n") + 1) << "\n";
                ADD_FAILURE() << report.str();
            }
        }
        const bool passed = failures.empty();
        // The next seed's buffer from nothing.
        for (const std::string& folder : std::exchange(refused, {}))
            SetImmutable(Folder(folder), false);
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
        fs::remove_all(dir / "Rotate");
        fs::create_directories(dir / "Rotate");
        if (!elsewhere.empty())
            fs::remove_all(elsewhere);
        return passed;
    }

    std::map<uint32_t, Life> pages;
    std::vector<Life> waiting;
    std::vector<Life> lost;
    std::vector<std::string> lines;
    size_t linesAtStart = 0;
    uint32_t imagingId = 0;
    uint32_t deleting = 0;
    std::vector<std::string> failures;
    std::set<std::string> refused;
    bool cleanSinceStart = true;
    fs::path elsewhere;
    uint32_t pageSeed = 0;
};

TEST_F(PageLife, RandomLives)
{
    const unsigned first = static_cast<unsigned>(EnvNumber(kSeedVariable, kCiSeed));
    const unsigned seeds = static_cast<unsigned>(EnvNumber(kSeedsVariable, kCiSeeds));
    const int steps = static_cast<int>(EnvNumber(kStepsVariable, kCiSteps));
    std::set<std::string> skip;
    if (const char* text = std::getenv(kSkipVariable)) {
        std::istringstream in(text);
        for (std::string kind; std::getline(in, kind, ',');)
            skip.insert(kind);
    }
    int failed = 0;
    for (unsigned seed = first; seed < first + seeds; ++seed) {
        std::printf("[ seed %u ]\n", seed);
        failed += Live(seed, steps, skip) ? 0 : 1;
    }
    RecordProperty("seeds_failed", failed);
}

}  // namespace
}  // namespace vq::shell::test
