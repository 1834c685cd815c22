// The real shell for end-to-end tests: a data root with one imager (by default on halyard's
// Primesetter 74 at 1200 dpi; a test may name another module, type, simulated model,
// resolution and device settings) through cardport on the simulated PCI card (film into
// <root>/film/), the shell in RIP mode in buffered mode from a program folder of its own,
// jobs sent by eripsend, films compared with Ghostscript's render by tiffcompare. Helpers
// to start, wait on and end programs. Its data root, registry store, runtime folder and home
// are the test's own.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/tests/test_support.h"

namespace vq::shell::test {

namespace fs = std::filesystem;

inline const fs::path kProgramDir = VQ_PROGRAM_DIR;
inline const fs::path kSample = VQ_SAMPLE_JOB;
inline constexpr int kDpi = 1200;
inline constexpr const char* kJobInputClass = "{0ADAC4B0-3863-11D2-AD58-00A024C8B4B4}";
// The frame's imaging status while the abort alarm waits for the operator's answer.
inline constexpr long kAlarmWaiting = 0x20010;
// The sample job's page, as the log and the queues name it.
inline constexpr const char* kSamplePage = "1. sample(Gray)";
// What the shell answers a client for a page it stored ("Stored") or imaged ("Imaged").
std::string PageAnswer(const char* what, const std::string& page);

std::string ReadAll(const fs::path& path);
// A log or a program's output, without the carriage returns of its line ends.
std::string ReadText(const fs::path& path);
void WriteAll(const fs::path& path, const std::string& bytes);
// The film's horizontal resolution as libtiff reads it (0 when it cannot).
float FilmResolution(const fs::path& film);
// Polls `done` until it holds; false when `limit` passed first.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);
// Starts a program with its output and errors into `out`; -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& cwd = {});
// The exit code, or -1 when the program did not end within `limit` (it is then killed, after
// `beforeKill` ran while it still lives).
int Finish(pid_t pid, std::chrono::milliseconds limit, const std::function<void()>& beforeKill = {});
// Every thread's stack of a running process as gdb prints them, its frames alone; what gdb
// said when it could not take them.
std::string ThreadStacks(pid_t pid);
// The process ids whose parent is `parent` and whose program is `name`.
std::vector<pid_t> Children(pid_t parent, const std::string& name);
// Whether the process has stopped itself (VQ_STOP_AT).
bool IsStopped(pid_t pid);
// Clock ticks the process has run in user mode.
long UserTicks(pid_t pid);
// A process's clock ticks in user and system mode, its own and those of the children it has
// waited for (a child that ended inside a span counts in its parent's).
struct ProcessCpu {
    std::string name;
    pid_t parent = 0;
    long ticks = 0;
};
// `root` and every process below it, ended ones not yet waited for among them, by id.
std::map<pid_t, ProcessCpu> ProcessTree(pid_t root);
// The page files anywhere in the page buffer: its folders and queues.
std::vector<fs::path> PageFiles(const fs::path& buffer);
// The names of the page files of a queue's folder: not its list, the list's temporary copies
// or the hidden files (marks, notes, staging) beside them.
std::vector<std::string> QueueFiles(const fs::path& folder);
// How often `what` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& what);
// A file in a page buffer folder's place: no page file can move there, whoever runs the test.
// The folder is moved out of the page buffer in one step (the shell may be saving its list in
// it); `PutBack` brings it back.
void StandIn(const fs::path& folder);
void PutBack(const fs::path& folder);
// A job of one small page (an inch square) that prints `name`: quick to render and to film.
void WriteSmallJob(const fs::path& file, const std::string& name);
// vqreg with `args`; its exit code. Its output: "vqreg.out" in `root`.
int Reg(const fs::path& root, const std::vector<std::string>& args);

// The imager a test's shell images on.
struct ShellImager {
    std::string plugin = "halyard";
    std::string type = "Primesetter 74";
    std::string model = "halyard/Primesetter 74";  // the simulated recorder's profile
    int dpi = kDpi;
    std::vector<std::string> settings;             // "KEY=VALUE", shelldb --set
    std::string device = "BirchmontSB0";           // the simulated device it is set up on
};

class RealShellTest : public ::testing::Test {
protected:
    // The imager SetUp sets up; the main road's unless a test gives another.
    virtual ShellImager Imager() const { return {}; }
    void SetUp() override;
    void TearDown() override;

    // The imager as SetUp stores it, of `copies` copies a page in its setup "Default".
    std::vector<std::string> ShelldbLine(int copies) const;
    void StoreSetupCopies(int copies);
    // One of the engine's times in seconds ("JobTimeout": a job that makes no progress;
    // "InterruptTimeout": an interrupt the job does not reach), read when the shell starts.
    void SetEngineSeconds(const char* name, int seconds);
    void SetJobTimeout(int seconds) { SetEngineSeconds("JobTimeout", seconds); }
    // "Shell.cfg" beside the shell: log, page buffer, output on (unless not `output`),
    // buffered mode. `extraShell` is written into the "Shell" section.
    void WriteShellConfig(const std::string& extraShell = {}, bool output = true);
    // The shell, once its job-input class is there for clients (before, COM would start a
    // second shell for the client).
    void StartShell();
    // The shell, stopping (SIGSTOP) where it traces the step `stopAt`, for the test to kill it
    // there or let it go on (an empty step: nowhere); shells started after it do not stop.
    void StartShell(const char* stopAt);
    // SIGTERM (or `signal`: Ctrl-C's SIGINT closes it too), then its exit code (-1 when it did
    // not end within `limit`: every thread's stack of it is then kept in `closeStacks` before it
    // is killed).
    int CloseShell(std::chrono::milliseconds limit = std::chrono::seconds(30), int signal = SIGTERM);

    // The jobs by path in one session of eripsend; its exit code. Its output: `sent`.
    pid_t StartSending(const std::vector<std::string>& jobs);
    int Send(const std::vector<std::string>& jobs);

    std::vector<fs::path> Films();
    // Waits until `count` films are there and no page is left on the road to film, so that
    // a page too many shows.
    std::vector<fs::path> WaitForFilms(size_t count);
    // No page file waits in the page buffer, in Rotate or in Active.
    bool BufferQuiet();
    // No page file waits in the page buffer or in Rotate: every page is in a queue.
    bool IntakeQuiet();
    // tiffcompare's summary line of the film against the reference.
    std::string Compare(const fs::path& film, const fs::path& reference);
    std::string Log();
    // Whether the shell's log holds `text` within `limit`.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds limit);
    // Shells started from here on trace their steps into "shell.err", among them "input job
    // begun" when a client's first data of a job reaches the interpreter.
    void TraceShellSteps();
    // Whether the shell traced the step `name` within `limit`.
    bool WaitForStep(const std::string& name, std::chrono::milliseconds limit);
    // eripsend stopping after the first write of a job whose page comes later: the job has
    // begun and its session waits for the rest (on a loaded machine the client can stall
    // before the shell has read its first write). For a shell started tracing its steps.
    pid_t StartStalled();
    // Whether the shell's interpreter engine runs a job that spins: a second of its own time
    // from the call on, within `limit`.
    bool WaitForSpinningEngine(std::chrono::milliseconds limit);
    // The summary line of a film equal to the sample's render; of `pixels` equal pixels.
    std::string Equal();
    static std::string Equal(uint64_t pixels);
    // Ghostscript, quiet and in batch, with `args`; its exit code. Its output: "gs.out".
    int Ghostscript(const std::vector<std::string>& args);
    // The sample as a PDF job, "jobs/sample.pdf", and Ghostscript's render of it, "pdf-gs.tif".
    void MakeSamplePdf();

    vq::platform::test::TempDir folder;
    std::unique_ptr<vq::platform::test::PrivateHome> home;
    fs::path root, program;
    fs::path sent = folder.path() / "eripsend.out";
    pid_t shell = -1;
    // Every thread's stack of the last shell a close did not end, taken before it was killed.
    std::string closeStacks;
};

}  // namespace vq::shell::test
