// Moves across file systems killed (SIGKILL) after each of their durable steps, then the
// start's recovery: the file is whole at exactly one of its two places, its page in exactly
// one queue with its mark, and no copy is left in no list.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "immutable_folder.h"
#include "monitor_fixture.h"
#include "traced_child.h"
#include "platform/tests/peer_tool.h"
#include "shell/output/file_ops.h"
#include "shell/output/page_marks.h"
#include "shell/remote/rop_control.h"

namespace vq::shell::test {
namespace {

// Whether the system call of a syscall-exit stop is one of the durable steps the write
// trace counts: a rename, link, unlink, flush or a creating open.
bool IsDurableStep(const user_regs_struct& regs)
{
#if defined(__x86_64__)
    switch (regs.orig_rax) {
    case SYS_rename:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_link:
    case SYS_linkat:
    case SYS_unlink:
    case SYS_unlinkat:
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_creat:
        return true;
    case SYS_open:
        return (regs.rsi & O_CREAT) != 0;
    case SYS_openat:
        return (regs.rdx & O_CREAT) != 0;
    default:
        return false;
    }
#else
    (void)regs;
    return false;
#endif
}

// Runs `work` in a child killed just after its killAt-th durable step (none with 0): the
// durable steps made, -1 when it cannot be traced here or failed.
int RunKilledAfterStep(const std::function<void()>& work, int killAt)
{
#if !defined(__x86_64__)
    return -1;
#endif
    return RunTracedChild(work, killAt, IsDurableStep);
}

// A folder on a file system other than the temporary folder's, made fresh; empty when there
// is none.
fs::path OtherFileSystemFolder(const fs::path& here)
{
    const fs::path other = "/dev/shm";
    struct stat a {}, b {};
    if (::stat(here.c_str(), &a) != 0 || ::stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        return {};
    std::string pattern = (other / "vq-move-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// Removes the folder whatever way the test ends.
struct RemovedAtEnd {
    fs::path folder;
    ~RemovedAtEnd()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using MoveKillTest = OutputTest;

// The file is at its source until the copy's rename, at its target from then on, whole; the
// start's recovery leaves neither a copy nor a note. A move that finds its target taken
// leaves the file where it was and the other file as it was, wherever it is killed.
TEST_F(MoveKillTest, AMoveAcrossFileSystemsKilledAfterAnyStepEndsInOnePlace)
{
    const fs::path other = OtherFileSystemFolder(dir);
    if (other.empty())
        VQ_PEER_MISSING("a second file system at /dev/shm");
    const RemovedAtEnd removed{other};
    std::vector<uint8_t> bytes(3 << 20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13);
    const struct {
        const char* name;
        bool taken;
        bool intoOther;
    } rows[] = {
        {"into the other file system", false, true},
        {"out of the other file system", false, false},
        {"onto a name taken", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path from = row.intoOther ? dir / "src" : other / "src";
        const fs::path into = row.intoOther ? other / "dst" : dir / "dst";
        const fs::path source = from / "page.fax~0000002a";
        const fs::path target = into / "page.fax~0000002a";
        int steps = 0;
        bool moved = false;
        for (int killAt = 1;; ++killAt) {
            fs::remove_all(from);
            fs::remove_all(into);
            fs::create_directories(from);
            fs::create_directories(into);
            harness::testing::write_file(source, bytes);
            if (row.taken)
                harness::testing::write_file(target, {7});
            const int made = RunKilledAfterStep([&] { move_file_no_replace(source.string(), target.string()); },
                                                killAt);
            if (made < 0)
                VQ_PEER_MISSING("ptrace (tracing a child process)");
            const bool whole = made < killAt;
            SCOPED_TRACE(whole ? std::string("not killed")
                               : std::string("killed after durable step ").append(std::to_string(killAt)));
            std::vector<LonelyCopy> lonely;
            finish_interrupted_moves(from.string(), &lonely);
            finish_interrupted_moves(into.string(), &lonely);
            // A copy that no note names is one killed before its note: its source is whole
            // where it was, so a start removes the copy.
            for (const LonelyCopy& copy : lonely) {
                EXPECT_EQ(copy.target, target.filename().string());
                EXPECT_TRUE(fs::exists(source));
                fs::remove(copy.path);
            }
            const bool atSource = fs::exists(source);
            EXPECT_NE(atSource, fs::exists(target) && !row.taken);
            if (row.taken) {
                EXPECT_EQ(harness::testing::read_file(target), std::vector<uint8_t>{7});
                EXPECT_TRUE(atSource);
            }
            EXPECT_EQ(harness::testing::read_file(atSource ? source : target), bytes);
            // Once moved, later kills find it moved too: the rename decides.
            EXPECT_FALSE(moved && atSource);
            moved = !atSource;
            EXPECT_EQ(FilesIn(from), atSource ? std::vector<std::string>{"page.fax~0000002a"}
                                              : std::vector<std::string>{});
            EXPECT_EQ(FilesIn(into), (atSource && !row.taken) ? std::vector<std::string>{}
                                                              : std::vector<std::string>{"page.fax~0000002a"});
            if (whole) {
                steps = made;
                break;
            }
        }
        // The copy, its flush, the note, its flush, the target folder's flush, the rename, that
        // folder's flush, the source's unlink, its folder's flush, the note's unlink; a name
        // taken is refused before anything is written.
        EXPECT_EQ(steps, row.taken ? 0 : 10);
        EXPECT_EQ(moved, !row.taken);
    }
}

// A move killed once its copy took the target's name, whose source's folder then refuses to
// let the source go: the recovery takes the copy back, so the file stays at its source alone.
TEST_F(MoveKillTest, AMoveWhoseSourceCannotGoIsUndoneAtTheRecovery)
{
    const fs::path other = OtherFileSystemFolder(dir);
    if (other.empty())
        VQ_PEER_MISSING("a second file system at /dev/shm");
    const RemovedAtEnd removed{other};
    const std::vector<uint8_t> bytes(5000, 0x5A);
    const fs::path from = dir / "src";
    const fs::path source = from / "page.fax~0000002a";
    const fs::path target = other / "page.fax~0000002a";
    fs::create_directories(from);
    harness::testing::write_file(source, bytes);
    // The rename is the sixth durable step: the copy, its flush, the note, its flush, the
    // target folder's flush.
    const int made = RunKilledAfterStep([&] { move_file_no_replace(source.string(), target.string()); }, 6);
    if (made < 0)
        VQ_PEER_MISSING("ptrace (tracing a child process)");
    ASSERT_TRUE(fs::exists(source));
    ASSERT_TRUE(fs::exists(target));
    if (!SetImmutable(from, true))
        VQ_PEER_MISSING("an immutable folder (FS_IOC_SETFLAGS) at " + from.string());
    finish_interrupted_moves(other.string());
    SetImmutable(from, false);
    EXPECT_EQ(harness::testing::read_file(source), bytes);
    EXPECT_TRUE(FilesIn(other).empty());
}

// The path the child's memory holds at `address`.
std::string ChildString(pid_t child, unsigned long long address)
{
    const int fd = ::open(("/proc/" + std::to_string(child) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char chunk[64];
    // In small pieces: the string may end just before memory the child has not mapped.
    for (ssize_t n = 0; fd >= 0 && text.size() < PATH_MAX;) {
        n = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(address + text.size()));
        if (n <= 0)
            break;
        const size_t end = std::string_view(chunk, static_cast<size_t>(n)).find('\0');
        text.append(chunk, std::min(end, static_cast<size_t>(n)));
        if (end != std::string_view::npos)
            break;
    }
    if (fd >= 0)
        ::close(fd);
    return text;
}

// The durable step the child just made: its call and the file or folder it was made on.
std::pair<std::string, std::string> DurableStep(pid_t child, const user_regs_struct& regs)
{
#if defined(__x86_64__)
    switch (regs.orig_rax) {
    case SYS_fsync:
    case SYS_fdatasync: {
        char target[PATH_MAX] = {};
        const std::string link = "/proc/" + std::to_string(child) + "/fd/" + std::to_string(regs.rdi);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        return {"fsync", std::string(target, n > 0 ? static_cast<size_t>(n) : 0)};
    }
    case SYS_rename:
        return {"rename", ChildString(child, regs.rsi)};
    case SYS_renameat:
    case SYS_renameat2:
        return {"rename", ChildString(child, regs.r10)};
    case SYS_link:
        return {"link", ChildString(child, regs.rsi)};
    case SYS_linkat:
        return {"link", ChildString(child, regs.r10)};
    case SYS_unlink:
        return {"unlink", ChildString(child, regs.rdi)};
    case SYS_unlinkat:
        return {"unlink", ChildString(child, regs.rsi)};
    case SYS_open:
    case SYS_creat:
        return {"create", ChildString(child, regs.rdi)};
    case SYS_openat:
        return {"create", ChildString(child, regs.rsi)};
    default:
        break;
    }
#else
    (void)child;
    (void)regs;
#endif
    return {"other", ""};
}

// The durable steps of a move, in order, each said by its call and the role of its file: a
// move outlasts a power cut only when each name it makes is on the disk (its folder flushed)
// before the name it replaces goes.
TEST_F(MoveKillTest, AMoveFlushesEachFolderBeforeTheNameItReplacesGoes)
{
    const fs::path other = OtherFileSystemFolder(dir);
    const RemovedAtEnd removed{other};
    const struct {
        const char* name;
        fs::path from;
        fs::path into;
        std::vector<std::string> steps;
    } rows[] = {
        {"within one file system",
         dir / "src",
         dir / "dst",
         {"rename target", "fsync target folder", "fsync source folder"}},
        {"across file systems",
         dir / "src",
         other / "dst",
         {"create copy", "fsync copy", "create note", "fsync note", "fsync target folder", "rename target",
          "fsync target folder", "unlink source", "fsync source folder", "unlink note"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.into.parent_path() != dir && other.empty())
            VQ_PEER_MISSING("a second file system at /dev/shm");
        fs::create_directories(row.from);
        fs::create_directories(row.into);
        const fs::path source = row.from / "page.fax~0000002a";
        harness::testing::write_file(source, std::vector<uint8_t>(70000, 0x33));
        const fs::path from = fs::canonical(row.from), into = fs::canonical(row.into);
        auto role = [&](const std::string& path) -> std::string {
            if (path == from)
                return "source folder";
            if (path == into)
                return "target folder";
            const fs::path file(path);
            if (file.filename().string().ends_with(".moving"))
                return "copy";
            if (file.filename().string().ends_with(".move"))
                return "note";
            std::error_code ec;
            const fs::path folder = fs::weakly_canonical(file.parent_path(), ec);
            return folder == from ? "source" : folder == into ? "target" : "elsewhere: " + path;
        };
        std::vector<std::string> steps;
        const int made = RunTracedChild([&] { move_file_no_replace(source.string(), (row.into / source.filename()).string()); },
                                        0, IsDurableStep, [&](pid_t child, const user_regs_struct& regs) {
                                            const auto [call, path] = DurableStep(child, regs);
                                            steps.push_back(call + " " + role(path));
                                        });
        if (made < 0)
            VQ_PEER_MISSING("ptrace (tracing a child process)");
        EXPECT_EQ(steps, row.steps);
        EXPECT_TRUE(fs::exists(row.into / source.filename()));
        EXPECT_FALSE(fs::exists(source));
    }
}

// Copies and notes of moves are hidden and no scan takes them for pages; page names are not
// taken for them.
// A move killed once its copy took the target's name, its note read after a reboot that
// numbered the devices anew: the note knows its copy by the target's folder and inode, so the
// start finishes the move (the source goes) rather than keeping both files. A note of the
// earlier version, which names the copy's device too, is read the same way.
TEST_F(MoveKillTest, AMovesNoteKnowsItsCopyAfterTheDevicesAreNumberedAnew)
{
    const fs::path other = OtherFileSystemFolder(dir);
    if (other.empty())
        VQ_PEER_MISSING("a second file system at /dev/shm");
    const RemovedAtEnd removed{other};
    const std::vector<uint8_t> bytes(5000, 0x3C);
    const fs::path from = dir / "src";
    const fs::path source = from / "page.fax~0000002a";
    const fs::path target = other / "page.fax~0000002a";
    const struct {
        const char* name;
        bool earlierVersion;  // the note rewritten as it wrote it, under another device number
    } rows[] = {{"a note as this version writes it", false},
                {"a note of the earlier version, its device number gone", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(from);
        for (const auto& entry : fs::directory_iterator(other))
            fs::remove_all(entry.path());
        fs::create_directories(from);
        harness::testing::write_file(source, bytes);
        // The copy, its flush, the note, its flush, the folder's flush, the rename.
        const int made = RunKilledAfterStep([&] { move_file_no_replace(source.string(), target.string()); }, 6);
        if (made < 0)
            VQ_PEER_MISSING("ptrace (tracing a child process)");
        ASSERT_EQ(made, 6);
        ASSERT_TRUE(fs::exists(source));
        ASSERT_TRUE(fs::exists(target));
        std::vector<fs::path> notes;
        for (const auto& entry : fs::directory_iterator(other))
            if (entry.path().extension() == ".move")
                notes.push_back(entry.path());
        ASSERT_EQ(notes.size(), 1u);
        struct stat copy {};
        ASSERT_EQ(::stat(target.c_str(), &copy), 0);
        if (row.earlierVersion) {
            const std::string text = source.string() + '\0' + target.string() + '\0' +
                                     std::to_string(copy.st_dev + 1) + " " + std::to_string(copy.st_ino) + '\0';
            harness::testing::write_file(notes[0], std::vector<uint8_t>(text.begin(), text.end()));
        }

        std::vector<UndoneMove> undone;
        EXPECT_EQ(finish_interrupted_moves(other.string(), nullptr, &undone), 1);

        EXPECT_TRUE(undone.empty());
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(harness::testing::read_file(target), bytes);
        EXPECT_EQ(FilesIn(other), std::vector<std::string>{"page.fax~0000002a"});
    }
}

TEST_F(MoveKillTest, LeftoversOfMovesAreKnownByName)
{
    EXPECT_TRUE(is_move_leftover(".page.fax~0000002a.4711.3.moving"));
    EXPECT_TRUE(is_move_leftover(".page.fax~0000002a.4711.3.move"));
    EXPECT_FALSE(is_move_leftover("page.fax~0000002a.4711.3.move"));
    EXPECT_FALSE(is_move_leftover(".page.fax~0000002a.move"));
    EXPECT_FALSE(is_move_leftover(".0000002a.marks"));
    EXPECT_FALSE(is_move_leftover("a.move"));
}

// The operator's move of a marked page from Active into a Held folder on another file
// system, the shell killed after each durable step of it, then a start: the page is in
// exactly one queue (Held once its file took its name there), keeps its mark, and no page
// file is in a queue's folder but not in its queue.
TEST_F(MonitorTest, AnOperatorsMoveAcrossFileSystemsKilledAfterAnyStepLeavesThePageInOneQueue)
{
    const fs::path elsewhere = OtherFileSystemFolder(dir);
    if (elsewhere.empty())
        VQ_PEER_MISSING("a second file system at /dev/shm");
    const RemovedAtEnd removed{elsewhere};
    fs::create_directories(Folder("Held").parent_path());
    fs::create_directory_symlink(elsewhere, Folder("Held"));
    auto restart = [&] {
        monitor.reset();
        Logs();
        Make(true, true);
        return Logs();
    };
    Make(true, true);
    const uint32_t a = Put(QUEUE_ACTIVE, "a.fax", "JobA");
    // Killed as its imaging started: the page carries "may already be on film".
    ASSERT_EQ(monitor->StartImagingPage(a), 1);
    restart();
    ASSERT_EQ(Ids(QUEUE_ACTIVE), (std::vector<uint32_t>{a}));
    ASSERT_EQ(ReadPageMarks(PathOf(a).string(), a).film, FilmMark::kMayBeOnFilm);
    monitor.reset();
    const fs::path saved = dir / "saved";
    auto copyTree = [](const fs::path& from, const fs::path& to) {
        fs::remove_all(to);
        fs::create_directories(to);
        for (const auto& entry : fs::directory_iterator(from))
            fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive);
    };
    copyTree(Folder("Active"), saved / "Active");
    copyTree(elsewhere, saved / "Held");

    auto pageFiles = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const std::string& name : FilesIn(folder))
            if (!name.starts_with('.') && name != "Queue.Lst")
                names.push_back(name);
        return names;
    };
    bool held = false;
    for (int killAt = 1;; ++killAt) {
        copyTree(saved / "Active", Folder("Active"));
        copyTree(saved / "Held", elsewhere);
        Make(true, true);
        Logs();
        const int made = RunKilledAfterStep(
            [&] { MovePage(a, QUEUE_HELD); }, killAt);
        if (made < 0)
            VQ_PEER_MISSING("ptrace (tracing a child process)");
        SCOPED_TRACE(made < killAt ? std::string("not killed")
                                   : std::string("killed after durable step ").append(std::to_string(killAt)));
        const std::vector<std::string> left = FilesIn(elsewhere);
        const bool copyLeft = std::ranges::any_of(left, [](const std::string& name) { return name.ends_with(".moving"); });
        const std::vector<std::string> lines = restart();
        const std::vector<uint32_t> active = Ids(QUEUE_ACTIVE);
        const std::vector<uint32_t> inHeld = Ids(QUEUE_HELD);
        ASSERT_EQ(active.size() + inHeld.size(), 1u);
        const bool nowHeld = inHeld.size() == 1;
        EXPECT_FALSE(held && !nowHeld) << "back in Active after a later step";
        held = nowHeld;
        // A move the start undid once its hidden copy was made is said, whether or not its
        // note was whole, naming the page as its queue shows it.
        const bool undoneSaid = std::ranges::any_of(lines, [](const std::string& line) {
            return line == "JobA: its move to Held was not finished before the restart; it stays in Active\r\n";
        });
        EXPECT_EQ(undoneSaid, copyLeft && !nowHeld) << ::testing::PrintToString(left) << "\n"
                                                    << ::testing::PrintToString(lines);
        EXPECT_EQ(ReadPageMarks(PathOf(a).string(), a).film, FilmMark::kMayBeOnFilm);
        // No page file in a folder whose queue does not hold it, no copy or note left.
        const std::vector<std::string> one{PathOf(a).filename().string()};
        EXPECT_EQ(pageFiles(Folder("Active")), nowHeld ? std::vector<std::string>{} : one);
        EXPECT_EQ(pageFiles(elsewhere), nowHeld ? one : std::vector<std::string>{});
        for (const fs::path& folder : {Folder("Active"), elsewhere})
            for (const std::string& name : FilesIn(folder))
                EXPECT_FALSE(is_move_leftover(name)) << name;
        monitor.reset();
        if (made < killAt)
            break;
    }
    EXPECT_TRUE(held);
}

// Pages the operator moves out of their queues, the first filmed once of its two copies
// (the second met media out), the shell killed after each durable step of the move, then a
// start: each page is in exactly one queue, with the copies and copies done its list kept,
// wherever its file was when the kill came.
TEST_F(MonitorTest, AnOperatorsMoveKilledAfterAnyStepKeepsThePagesCopiesDone)
{
    auto restart = [&] {
        monitor.reset();
        Make(true, true);
        Logs();
    };
    struct Moved {
        int from;
        int copies;
        int done;
    };
    const struct {
        const char* name;
        std::vector<Moved> pages;
        int into;
        bool byWindow;  // the operator's drag in the monitor's window, else the network's request
    } rows[] = {
        {"one page from Active into Held", {{QUEUE_ACTIVE, 2, 1}}, QUEUE_HELD, false},
        {"one page from Held back into Active", {{QUEUE_HELD, 2, 1}}, QUEUE_ACTIVE, false},
        {"pages of Active and Completed into Held", {{QUEUE_ACTIVE, 2, 1}, {QUEUE_COMPLETED, 3, 3}}, QUEUE_HELD,
         false},
        {"pages of Active and Completed into Held in the window",
         {{QUEUE_ACTIVE, 2, 1}, {QUEUE_COMPLETED, 3, 3}},
         QUEUE_HELD,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        monitor.reset();
        fs::remove_all(dir / "PageBuff");
        Make(true, true);
        std::vector<uint32_t> ids;
        for (const Moved& moved : row.pages) {
            Page* page = NewPage("p" + std::to_string(ids.size()) + ".fax", "Job" + std::to_string(ids.size()));
            page->SetCopies(moved.copies, moved.done);
            ids.push_back(page->GetId());
            ASSERT_EQ(monitor->AddPageToQueue(moved.from, page, -1, true), 1);
        }
        monitor.reset();
        const fs::path saved = dir / "saved";
        fs::remove_all(saved);
        fs::copy(dir / "PageBuff", saved, fs::copy_options::recursive);
        for (int killAt = 1;; ++killAt) {
            fs::remove_all(dir / "PageBuff");
            fs::copy(saved, dir / "PageBuff", fs::copy_options::recursive);
            Make(true, true);
            Logs();
            const int made = RunKilledAfterStep(
                [&] {
                    if (row.byWindow) {
                        monitor->MovePagesToQueue(row.into, -1, ids);
                        return;
                    }
                    MovePageRecord record;
                    std::vector<uint32_t> asked = ids;
                    record.ids = asked.data();
                    record.count = static_cast<int32_t>(asked.size());
                    record.position = -1;
                    record.queueId = row.into;
                    monitor->MovePages(record);
                },
                killAt);
            if (made < 0)
                VQ_PEER_MISSING("ptrace (tracing a child process)");
            SCOPED_TRACE(made < killAt ? std::string("not killed")
                                       : std::string("killed after durable step ").append(std::to_string(killAt)));
            restart();
            for (size_t i = 0; i < ids.size(); ++i) {
                SCOPED_TRACE("page " + std::to_string(i));
                Page page;
                int queue = -1;
                ASSERT_TRUE(monitor->FindPage(ids[i], page, &queue));
                EXPECT_TRUE(queue == row.pages[i].from || queue == row.into) << queue;
                int listed = 0;
                for (int q = 0; q < QUEUE_COUNT; ++q)
                    listed += static_cast<int>(std::ranges::count(Ids(q), ids[i]));
                EXPECT_EQ(listed, 1);
                EXPECT_EQ(page.GetImage().GetNoCopies(), row.pages[i].copies);
                EXPECT_EQ(page.GetImage().GetCtCopies(), row.pages[i].done);
            }
            monitor.reset();
            if (made < killAt)
                break;
        }
    }
}

}  // namespace
}  // namespace vq::shell::test
