/*
 * Runs the built shell as a real process in a test's own data root, feeds it jobs and checks the
 * films that come out. Everything external goes through one pair: `Spawn` starts a program with
 * its output in a file, and `Finish` waits for it, kills it when it is late and gives its exit
 * code. `SetUp` must come first, as it sets the environment that spawned programs inherit, fills
 * the program folder and renders the reference film. A test then starts the shell, sends jobs,
 * waits for films and compares them. The fixture follows the shell by its process id in `shell`,
 * its files under `root`, and /proc.
 */
#include "shell/remote/tests/real_shell_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "shell/base/tests/stand_alone_program.h"

// POSIX leaves this declaration to the program. `Spawn` passes it on, so variables set with setenv
// reach the programs started afterwards, but not those already running.
extern char** environ;

namespace vq::shell::test {

using namespace std::chrono_literals;

// A file that is missing or cannot be opened reads as an empty string, so callers can poll for a
// file that a program has yet to write.
std::string ReadAll(const fs::path& path)
{
    // A read error throws out of an istreambuf_iterator, and reading /proc/PID/stat of a process
    // that ends meanwhile fails with ESRCH: the copy below keeps what was read and throws nothing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    if (in)
        out << in.rdbuf();
    // On an rvalue stream, str() hands over the buffer instead of copying it.
    return std::move(out).str();
}

// With "Stored" and "1. sample(Gray)" this gives "%%[ Stored: 1. sample(Gray) ]%%".
std::string PageAnswer(const char* what, const std::string& page)
{
    // Built by appends: GCC 12 at -O2 warns falsely (-Warray-bounds) on the string moved
    // through operator+ when its first operand is a short literal.
    std::string answer("%%[ ");
    answer.append(what).append(": ").append(page).append(" ]%%");
    return answer;
}

// Removes every carriage return, not only those before a line feed, so this is for text and not
// for films.
std::string ReadText(const fs::path& path)
{
    std::string text = ReadAll(path);
    std::erase(text, '\r');
    return text;
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // when the function returns. An existing file is emptied first, and a symbolic link is
    // followed to its target. A failed write goes unreported.
    std::ofstream(path, std::ios::binary) << bytes;
}

float FilmResolution(const fs::path& film)
{
    TIFF* tiff = TIFFOpen(film.c_str(), "r");
    // Stays 0 both when the file does not open and when it has no such tag. The tag that holds the
    // unit is not read.
    float resolution = 0;
    if (tiff) {
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution);
        TIFFClose(tiff);
    }
    return resolution;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return vq::platform::test::wait_until(done, limit);
}

// `args` needs at least the program's name, which is looked up in PATH when it has no slash. The
// caller owns the process id returned and has to pass it to `Finish`, or the ended child stays a
// zombie.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& cwd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added. The output file is opened before the change of
    // folder, so a relative `out` is resolved in the caller's folder and not in `cwd`.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Errors share the open file of the output, and so its write position: neither overwrites the
    // other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which outlive the call. The cast only
    // satisfies the signature, as posix_spawnp does not change the arguments.
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The call returns an error number instead of setting errno, and leaves the id unspecified
    // when it fails; hence the reset to -1.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A result of -1 means either that the program never started or that it ran out of time. A program
// that a signal ended by itself gives a positive code instead.
int Finish(pid_t pid, std::chrono::milliseconds limit, const std::function<void()>& beforeKill)
{
    int status = 0;
    // Takes the -1 of a failed `Spawn`, so the two calls can be nested without a check between
    // them.
    if (pid < 0)
        return -1;
    // With WNOHANG, waitpid gives 0 while the child runs and its id once it has ended. That call
    // also reaps it, so the id must not be used after this function.
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        // Runs before the signal, as a debugger can only attach to a process that still lives.
        if (beforeKill)
            beforeKill();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // As in a command shell: exit(3) gives 3, and an end by SIGABRT (6) gives 128 + 6 = 134.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Calls `Finish` for gdb itself, so it can run inside the `beforeKill` of another `Finish`, as in
// `CloseShell`. It may add up to 120 seconds to that wait.
std::string ThreadStacks(pid_t pid)
{
    const vq::platform::test::TempDir scratch;
    const fs::path out = scratch.path() / "gdb.out";
    // Width 0 stops gdb from wrapping long lines. The filter below keeps a line by its first
    // characters, so the wrapped rest of a frame would be lost.
    const int code = Finish(Spawn({"gdb", "-p", std::to_string(pid), "-batch", "-nx", "-ex", "set width 0", "-ex",
                                   "thread apply all bt"},
                                  out),
                            120s);
    const std::string text = ReadText(out);
    std::string stacks;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Thread ") || line.starts_with("#"))
            stacks += line + "\n";
    // Without one thread or frame line, the whole output is returned with gdb's exit code, so that
    // the failure can be read in the test's message.
    if (stacks.empty())
        return "(no stacks: gdb ended with " + std::to_string(code) + ")\n" + text;
    return stacks;
}

namespace {

// The fields of /proc/PID/stat the helpers read; no name when there is no such process. The
// name may hold blanks and parentheses: the fields follow its last ')'.
struct ProcStat {
    std::string name;
    char state = 0;
    pid_t parent = 0;
    long user = 0, system = 0, childUser = 0, childSystem = 0;
};

// The name is filled in last and only when all four times were read, so an empty name marks a
// process that is gone or a line that was cut short. Callers test the name for this.
ProcStat ReadProcStat(const std::string& pid)
{
    const std::string line = ReadAll("/proc/" + pid + "/stat");
    // For "42 (a (b) c) S 7 ..." the first '(' and the last ')' enclose "a (b) c", and the fields
    // start two characters after that last ')'.
    const size_t open = line.find('('), close = line.rfind(')');
    ProcStat stat;
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size())
        return stat;
    std::istringstream rest(line.substr(close + 2));
    std::string skip;
    rest >> stat.state >> stat.parent;
    // pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt, cmajflt
    for (int i = 0; i < 9; ++i)
        rest >> skip;
    if (rest >> stat.user >> stat.system >> stat.childUser >> stat.childSystem)
        stat.name = line.substr(open + 1, close - open - 1);
    return stat;
}

// Every process by id.
std::map<pid_t, ProcStat> AllProcesses()
{
    std::map<pid_t, ProcStat> all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        // Process folders have purely numeric names; entries such as "self" or "meminfo" are
        // passed over.
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        ProcStat stat = ReadProcStat(id);
        // A process may end between the listing and the read; its name is then empty and it is
        // left out.
        if (!stat.name.empty())
            all.emplace(std::stoi(id), std::move(stat));
    }
    return all;
}

}  // namespace

// Zombies are left out: they have ended and only wait to be reaped. The kernel cuts the name in
// /proc to 15 bytes, so a longer `name` finds nothing.
std::vector<pid_t> Children(pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    for (const auto& [pid, stat] : AllProcesses())
        if (stat.parent == parent && stat.name == name && stat.state != 'Z')
            found.push_back(pid);
    return found;
}

std::map<pid_t, ProcessCpu> ProcessTree(pid_t root)
{
    // One snapshot serves both the search and the sums, so the tree does not change while it is
    // being built.
    const std::map<pid_t, ProcStat> all = AllProcesses();
    std::map<pid_t, ProcessCpu> tree;
    std::set<pid_t> below = {root};
    // Parents may have higher ids than their children (ids wrap): go round until no process
    // joins.
    for (bool grew = true; grew;) {
        // Take root 500, its child 30 and that child's child 20. The first round meets 20 before
        // 30 has joined and adds only 30, the second adds 20, and the third adds nothing and ends
        // the loop.
        grew = false;
        for (const auto& [pid, stat] : all)
            if (!below.contains(pid) && below.contains(stat.parent)) {
                below.insert(pid);
                grew = true;
            }
    }
    for (const auto& [pid, stat] : all)
        if (below.contains(pid))
            tree.emplace(pid, ProcessCpu{stat.name, stat.parent,
                                         stat.user + stat.system + stat.childUser + stat.childSystem});
    return tree;
}

// 'T' is the state of a process stopped by a signal. When there is no such process the state stays
// 0 and the answer is false.
bool IsStopped(pid_t pid) { return ReadProcStat(std::to_string(pid)).state == 'T'; }

long UserTicks(pid_t pid)
{
    // The -1 tells a process that is gone from one that has not yet used a full tick, which gives
    // 0.
    const ProcStat stat = ReadProcStat(std::to_string(pid));
    return stat.name.empty() ? -1 : stat.user;
}

std::vector<fs::path> PageFiles(const fs::path& buffer)
{
    std::vector<fs::path> found;
    // Without an error code, the iterator throws when the buffer folder is missing, unlike
    // `QueueFiles`, which then gives an empty list.
    for (const auto& entry : fs::recursive_directory_iterator(buffer))
        if (entry.is_regular_file() && entry.path().extension() == ".tif")
            found.push_back(entry.path());
    return found;
}

std::vector<std::string> QueueFiles(const fs::path& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (const std::string name = entry.path().filename().string();
            entry.is_regular_file(ec) && !name.starts_with('.') && !name.starts_with("Queue.Lst"))
            files.push_back(name);
    return files;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". `what` must not be empty, as
// the search moves on by its length.
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

namespace {

// For <root>/PageBuff/Active this is <root>/Active.moved, beside the page buffer and not in it.
// `folder` must not end in a slash, or its filename would be empty.
fs::path StoodInFor(const fs::path& folder)
{
    return folder.parent_path().parent_path() / (folder.filename().string() + ".moved");
}

}  // namespace

void StandIn(const fs::path& folder)
{
    std::error_code ec;
    fs::rename(folder, StoodInFor(folder), ec);
    WriteAll(folder, "not a folder");
}

void PutBack(const fs::path& folder)
{
    std::error_code ec;
    fs::remove(folder, ec);
    fs::rename(StoodInFor(folder), folder);
}

// 72 points are one inch, so at 1200 dpi the page has 1200 x 1200 = 1440000 pixels. `name` goes
// into a PostScript string as it stands: a backslash or an unpaired parenthesis in it would change
// the job.
void WriteSmallJob(const fs::path& file, const std::string& name)
{
    WriteAll(file, "%!PS\n<< /PageSize [72 72] >> setpagedevice\n/Helvetica findfont 20 scalefont setfont\n"
                   "8 28 moveto (" + name + ") show showpage\n");
}

// The tool inherits the test's environment, so `SetUp` must have set VQ_REGISTRY before. Each call
// overwrites the output of the one before.
int Reg(const fs::path& root, const std::vector<std::string>& args)
{
    std::vector<std::string> line{(kProgramDir / "vqreg").string()};
    line.insert(line.end(), args.begin(), args.end());
    return Finish(Spawn(line, root / "vqreg.out"), 60s);
}

void RealShellTest::SetUp()
{
    root = folder.path();
    program = root / "bin";
    for (const char* sub : {"log", "run", "PageBuff", "jobs", "film", "bin"})
        fs::create_directories(root / sub);
    // Exactly mode 0700, whatever the umask gave when the folder was created.
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("VQ_DATA_ROOT", root.c_str(), 1);
    ::setenv("VQ_REGISTRY", (root / "registry.db").c_str(), 1);
    ::setenv("VQ_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's settings (the file dialog's) and whatever else the programs keep in a home.
    home = std::make_unique<vq::platform::test::PrivateHome>(root / "home");

    // The build's programs with the interpreter beside the shell (RIP mode). The shell,
    // the interpreter module and its engine are copies, as they find their folder through
    // their own path; the engine's parameters are a copy, so that a test can shorten the
    // time-out for jobs that make no progress.
    for (const auto& entry : fs::directory_iterator(kProgramDir)) {
        const std::string name = entry.path().filename().string();
        if (name == "shell" || name == "cpsi3011.so" || name == "psengine")
            fs::copy_file(entry.path(), program / name);
        else if (name == "sys")
            fs::copy(entry.path(), program / name, fs::copy_options::recursive);
        else if (name == "plugin")
            vq::shell::ui::test::MirrorPluginFolder(entry.path(), program / name);
        else
            fs::create_symlink(entry.path(), program / name);
    }
    // Long enough that a page starved of the CPU on a loaded machine is never taken for a
    // runaway job; short enough that a hung job does not hold the test for ten minutes.
    SetJobTimeout(60);
    // Has to follow the loop above, which may have put a link of this name into the program
    // folder.
    WriteShellConfig();
    const ShellImager imager = Imager();
    // The simulated recorder needs no time to settle after Start Page.
    WriteAll(program / "dorvane33.ini", "[" + imager.plugin + "]\nStartPageSettle=0\n");

    const std::string card = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\" + imager.device;
    const std::string vqreg = (kProgramDir / "vqreg").string();
    const std::vector<std::string> shelldb = ShelldbLine(1);
    // The registry values and the shell's database are written by separate programs, so the
    // environment above must be complete before the first step runs.
    const std::vector<std::vector<std::string>> steps = {
        {vqreg, "add", card, "-v", "Backend", "-d", "sim"},
        {vqreg, "add", card, "-v", "Model", "-d", imager.model},
        {vqreg, "add", "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell", "-v", "RemoteJobFolders", "-t", "REG_MULTI_SZ",
         "-d", (root / "jobs").string() + "/"},
        shelldb,
        {(program / "shell").string(), "/RegServer"},
    };
    // The output file is emptied at each step, so the message shows only the failing step's
    // output. A fatal failure here leaves `SetUp`; googletest then skips the test's body but still
    // runs `TearDown`.
    for (const auto& step : steps)
        ASSERT_EQ(Finish(Spawn(step, root / "step.out", program), 60s), 0) << step[0] << "\n"
                                                                             << ReadAll(root / "step.out");
    fs::copy_file(kSample, root / "jobs" / "sample.ps");
    // The reference for `Compare`. It is rendered at `kDpi` even when `Imager` gives another
    // resolution.
    ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(kDpi), "-o", (root / "sample-gs.tif").string(),
                           kSample.string()}),
              0)
        << ReadAll(root / "gs.out");
}

void RealShellTest::TearDown()
{
    // A test that has closed its shell leaves -1 in `shell`, so nothing is closed twice. The shell
    // must end before the variables and the home it was started with are taken away.
    if (shell > 0 && CloseShell() < 0)
        ADD_FAILURE() << "the shell did not close on SIGTERM\n" << ReadAll(root / "shell.err");
    for (const char* name : {"VQ_DATA_ROOT", "VQ_REGISTRY", "VQ_RUNTIME_DIR", "VQ_DEBUG"})
        ::unsetenv(name);
    home.reset();
}

// Replaces the rest of the line from the key on: for "JobTimeout" and 60 it becomes "/JobTimeout
// 60". The blank at the key's end keeps a longer name with the same beginning from matching. When
// the key is absent the test fails and the file stays as it was.
void RealShellTest::SetEngineSeconds(const char* name, int seconds)
{
    const fs::path file = program / "sys" / "PSParam";
    std::string params = ReadAll(file);
    std::string key = "/";
    key.append(name).append(" ");
    const size_t at = params.find(key);
    ASSERT_NE(at, std::string::npos) << params;
    params.replace(at, params.find('\n', at) - at, key.append(std::to_string(seconds)));
    WriteAll(file, params);
}

std::vector<std::string> RealShellTest::ShelldbLine(int copies) const
{
    const ShellImager imager = Imager();
    std::vector<std::string> line = {(kProgramDir / "shelldb").string(), "--plugin", imager.plugin, "--type",
                                     imager.type, "--resolution", std::to_string(imager.dpi)};
    // One copy is expressed by leaving the option out.
    if (copies != 1)
        line.insert(line.end(), {"--copies", std::to_string(copies)});
    for (const std::string& setting : imager.settings)
        line.insert(line.end(), {"--set", setting});
    return line;
}

void RealShellTest::StoreSetupCopies(int copies)
{
    ASSERT_EQ(Finish(Spawn(ShelldbLine(copies), root / "shelldb.out", program), 60s), 0) << ReadAll(root / "shelldb.out");
}

void RealShellTest::WriteShellConfig(const std::string& extraShell, bool output)
{
    // The file may be a link to the build's own; writing through it would change the build for all
    // other tests. Once it is removed, a plain file takes its place.
    fs::remove(program / "Shell.cfg");
    WriteAll(program / "Shell.cfg", "%\n% Created by KRT VAV3 Shell - DO NOT MODIFY\n%\n/Shell <<\n"
                                    "  /LogDirectory (" + (root / "log").string() + "/) /LogFilename (shell.log)"
                                    " /LogNameMode 2\n  /BufferQueueDirectory (" + (root / "PageBuff").string() +
                                    "/) /OutputEnabled " + (output ? "true" : "false") + "\n" + extraShell +
                                    "  /CPSI << /BufferedMode true /ReservedMemory 268435456 >>\n>>\n");
}

void RealShellTest::StartShell()
{
    shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
    ASSERT_GT(shell, 0);
    // Having the process is not enough: the class file is what shows that clients can reach this
    // shell.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(root / "run" / "com" / "classes" / kJobInputClass); }, 60s))
        << ReadAll(root / "shell.err");
}

void RealShellTest::StartShell(const char* stopAt)
{
    // The variable must be set before the spawn, which copies the environment. A failed ASSERT in
    // `StartShell()` returns only from that function, so the variable is removed in that case too.
    if (*stopAt)
        ::setenv("VQ_STOP_AT", stopAt, 1);
    StartShell();
    ::unsetenv("VQ_STOP_AT");
}

int RealShellTest::CloseShell(std::chrono::milliseconds limit, int signal)
{
    if (shell <= 0)
        return -1;
    ::kill(shell, signal);
    closeStacks.clear();
    // `shell` must keep the process id until `Finish` returns, as the callback reads it to take
    // the stacks. Only then is it reset, so that a second close returns -1 without signalling
    // anything.
    const int code = Finish(shell, limit, [this] { closeStacks = ThreadStacks(shell); });
    shell = -1;
    return code;
}

// Returns at once, with the client still running; the caller ends it with `Finish`, as `Send`
// does.
pid_t RealShellTest::StartSending(const std::vector<std::string>& jobs)
{
    std::vector<std::string> args = {(kProgramDir / "eripsend").string(), "--path"};
    for (const std::string& job : jobs)
        args.push_back((root / "jobs" / job).string());
    return Spawn(args, sent);
}

int RealShellTest::Send(const std::vector<std::string>& jobs) { return Finish(StartSending(jobs), 240s); }

std::vector<fs::path> RealShellTest::Films()
{
    std::vector<fs::path> films;
    for (const auto& entry : fs::directory_iterator(root / "film"))
        if (entry.path().extension() == ".tif")
            films.push_back(entry.path());
    // A directory is listed in no fixed order; sorting by path gives tests a stable index.
    std::sort(films.begin(), films.end());
    return films;
}

namespace {

// Whether a page waits in `folder`: a file the intake has not taken (the page store's hidden
// staging files and empty name claims are none), or a page of a queue (`listed`: its list and
// the list's temporary copies a killed shell left are none).
bool PagesWait(const fs::path& folder, bool listed)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Subfolders are not searched, so Rotate and Active inside the page buffer need calls of
        // their own.
        if (!entry.is_regular_file() || name.starts_with('.') || (listed && name.starts_with("Queue.Lst")))
            continue;
        // On an error file_size gives the largest value, so a file that moved on after the listing
        // counts as waiting, and the caller's next poll looks again.
        if (entry.file_size(ec) > 0)
            return true;
    }
    return false;
}

}  // namespace

bool RealShellTest::IntakeQuiet()
{
    const fs::path buffer = root / "PageBuff";
    return !PagesWait(buffer, false) && !PagesWait(buffer / "Rotate", false);
}

// The folders are looked at in turn: the buffer, Rotate, then Active. A page that moves on in that
// direction between two looks is still met in the later one.
bool RealShellTest::BufferQuiet() { return IntakeQuiet() && !PagesWait(root / "PageBuff" / "Active", true); }

std::vector<fs::path> RealShellTest::WaitForFilms(size_t count)
{
    // The results of both waits are dropped: after a time-out the films there so far are returned,
    // so the caller has to check their number.
    WaitFor([&] { return Films().size() >= count; }, 180s);
    // Any page too many is still on the road then: its film comes before the buffer is quiet.
    WaitFor([&] { return BufferQuiet(); }, 60s);
    return Films();
}

std::string RealShellTest::Compare(const fs::path& film, const fs::path& reference)
{
    const fs::path out = root / "compare.out";
    Finish(Spawn({(kProgramDir / "tiffcompare").string(), film.string(), reference.string()}, out), 60s);
    std::string text = ReadAll(out);
    // The search starts before the final line feed. In "a\nb\n" it starts at index 2 and finds the
    // line feed at 1, which leaves "b\n". The line feed is kept, as `Equal` ends in one too.
    const size_t line = text.rfind('\n', text.size() > 1 ? text.size() - 2 : 0);
    return text.substr(line == std::string::npos ? 0 : line + 1);
}

int RealShellTest::Ghostscript(const std::vector<std::string>& args)
{
    std::vector<std::string> line = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE"};
    line.insert(line.end(), args.begin(), args.end());
    return Finish(Spawn(line, root / "gs.out"), std::chrono::seconds(120));
}

void RealShellTest::MakeSamplePdf()
{
    const std::string pdf = (root / "jobs" / "sample.pdf").string();
    ASSERT_EQ(Ghostscript({"-sDEVICE=pdfwrite", "-o", pdf, kSample.string()}), 0) << ReadAll(root / "gs.out");
    // Rendered from the PDF just written and not from the PostScript sample, so that the reference
    // and the shell's film come from the same input.
    ASSERT_EQ(Ghostscript({"-sDEVICE=tiffg4", "-r" + std::to_string(kDpi), "-o", (root / "pdf-gs.tif").string(), pdf}),
              0)
        << ReadAll(root / "gs.out");
}

std::string RealShellTest::Log() { return ReadText(root / "log" / "shell.log"); }

bool RealShellTest::WaitForLog(const std::string& text, std::chrono::milliseconds limit)
{
    // Reads the whole log at each poll, so text written before the call counts as well.
    return WaitFor([&] { return Log().find(text) != std::string::npos; }, limit);
}

void RealShellTest::TraceShellSteps() { ::setenv("VQ_DEBUG", "1", 1); }

bool RealShellTest::WaitForStep(const std::string& name, std::chrono::milliseconds limit)
{
    // Matches a part of the text, so a name that begins another step's name is found there too.
    // `StartShell` empties this file, so steps of an earlier shell do not count.
    return WaitFor([&] { return ReadText(root / "shell.err").find("step " + name) != std::string::npos; }, limit);
}

pid_t RealShellTest::StartStalled()
{
    std::string job = "%!PS\n";
    while (job.size() < 200000)
        job += "% a comment line to fill the first write, and more than it\n";
    // The padding is made of PostScript comments, which print nothing, so the sample's page stays
    // the only one in the job.
    WriteAll(root / "jobs" / "long.ps", job + ReadAll(kSample));
    const pid_t sender = Spawn({(kProgramDir / "eripsend").string(), "--stall-after", "1",
                                (root / "jobs" / "long.ps").string()},
                               sent);
    // EXPECT and not ASSERT, as ASSERT cannot be used in a function that returns a value. The
    // sender's id is returned even after a failure, so that the caller can still end it.
    EXPECT_TRUE(WaitFor([&] { return ReadText(sent).find("stalled\n") != std::string::npos; }, 60s))
        << ReadAll(sent);
    EXPECT_TRUE(WaitForStep("input job begun", 120s)) << Log();
    return sender;
}

bool RealShellTest::WaitForSpinningEngine(std::chrono::milliseconds limit)
{
    std::vector<pid_t> engines;
    // Exactly one engine must be there, so that the time measured below belongs to the right
    // process. `limit` applies to each of the two waits, which together may take twice as long.
    if (!WaitFor([&] { return (engines = Children(shell, "psengine")).size() == 1; }, limit))
        return false;
    const long from = UserTicks(engines[0]);
    // The clock tick rate is the number of ticks in a second: at 100, an engine that starts from
    // 250 ticks must reach 350. An engine that ends meanwhile gives -1 and never gets there.
    return WaitFor([&] { return UserTicks(engines[0]) - from >= ::sysconf(_SC_CLK_TCK); }, limit);
}

// The sample's render is 8 by 10 inches: 9600 x 12000 = 115200000 pixels at 1200 dpi.
std::string RealShellTest::Equal() { return Equal(uint64_t{8} * kDpi * 10 * kDpi); }

std::string RealShellTest::Equal(uint64_t pixels) { return "0 of " + std::to_string(pixels) + " pixels differ\n"; }

}  // namespace vq::shell::test
