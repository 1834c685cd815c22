// The main road through the real programs: the shell in RIP mode (interpreter module and
// engine beside it, buffered mode) takes jobs from the job-input object, sent by the test
// driver eripsend; each page is stored, queued, imaged through the halyard plug-in and
// cardport on the simulated PCI card, and its film compared with Ghostscript's render.
// An image file goes to film as it is. Bad jobs end with their error in the shell's log
// and no page, and the next job still reaches film.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/test_support.h"
#include "shell/interp/tests/tiff_fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kProgramDir = VQ_PROGRAM_DIR;
const fs::path kSample = VQ_SAMPLE_JOB;
constexpr int kDpi = 1200;
constexpr const char* kJobInputClass = "{0ADAC4B0-3863-11D2-AD58-00A024C8B4B4}";

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A log or a program's output, without the carriage returns of its line ends.
std::string ReadText(const fs::path& path)
{
    std::string text = ReadAll(path);
    std::erase(text, '\r');
    return text;
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The film's horizontal resolution as libtiff reads it (0 when it cannot).
float FilmResolution(const fs::path& film)
{
    TIFF* tiff = TIFFOpen(film.c_str(), "r");
    float resolution = 0;
    if (tiff) {
        TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resolution);
        TIFFClose(tiff);
    }
    return resolution;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& cwd = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The exit code, or -1 when the program did not end within `limit` (it is then killed).
int Finish(pid_t pid, std::chrono::milliseconds limit)
{
    int status = 0;
    if (pid < 0)
        return -1;
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The process ids whose parent is `parent` and whose program is `name`.
std::vector<pid_t> Children(pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        std::getline(in, line);
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || line.substr(open + 1, close - open - 1) != name)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z')
            found.push_back(std::stoi(id));
    }
    return found;
}

// Clock ticks the process has run in user mode.
long UserTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11 && rest >> field; ++i) {
    }
    long ticks = -1;
    rest >> ticks;
    return ticks;
}

class MainRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = folder.path();
        program = root / "bin";
        for (const char* sub : {"log", "run", "PageBuff", "jobs", "film", "bin"})
            fs::create_directories(root / sub);
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("VQ_DATA_ROOT", root.c_str(), 1);
        ::setenv("VQ_REGISTRY", (root / "registry.db").c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

        // The build's programs with the interpreter beside the shell (RIP mode). The shell,
        // the interpreter module and its engine are copies, as they find their folder through
        // their own path; the engine's parameters are a copy with a short time-out for jobs
        // that make no progress.
        for (const auto& entry : fs::directory_iterator(kProgramDir)) {
            const std::string name = entry.path().filename().string();
            if (name == "shell" || name == "cpsi3011.so" || name == "psengine")
                fs::copy_file(entry.path(), program / name);
            else if (name == "sys")
                fs::copy(entry.path(), program / name, fs::copy_options::recursive);
            else
                fs::create_symlink(entry.path(), program / name);
        }
        std::string params = ReadAll(program / "sys" / "PSParam");
        const size_t at = params.find("/JobTimeout ");
        ASSERT_NE(at, std::string::npos) << params;
        params.replace(at, params.find('\n', at) - at, "/JobTimeout 5");
        fs::remove(program / "sys" / "PSParam");
        WriteAll(program / "sys" / "PSParam", params);
        WriteAll(program / "Shell.cfg", "%\n% Created by KRT VAV3 Shell - DO NOT MODIFY\n%\n/Shell <<\n"
                                        "  /LogDirectory (" + (root / "log").string() + "/) /LogFilename (shell.log)"
                                        " /LogNameMode 2\n  /BufferQueueDirectory (" + (root / "PageBuff").string() +
                                        "/) /OutputEnabled true\n"
                                        "  /CPSI << /BufferedMode true /ReservedMemory 268435456 >>\n>>\n");

        const std::string card = "HKLM\\SOFTWARE\\Veltrane Quenbry\\Devices\\BirchmontSB0";
        const std::string vqreg = (kProgramDir / "vqreg").string();
        const std::vector<std::vector<std::string>> steps = {
            {vqreg, "add", card, "-v", "Backend", "-d", "sim"},
            {vqreg, "add", card, "-v", "Model", "-d", "halyard/Primesetter 74"},
            {vqreg, "add", "HKLM\\SOFTWARE\\Veltrane Quenbry\\Shell", "-v", "RemoteJobFolders", "-t", "REG_MULTI_SZ",
             "-d", (root / "jobs").string() + "/"},
            {(kProgramDir / "shelldb").string(), "--plugin", "halyard", "--type", "Primesetter 74", "--resolution",
             std::to_string(kDpi)},
            {(program / "shell").string(), "/RegServer"},
        };
        for (const auto& step : steps)
            ASSERT_EQ(Finish(Spawn(step, root / "step.out", program), 60s), 0) << step[0] << "\n"
                                                                                 << ReadAll(root / "step.out");
        fs::copy_file(kSample, root / "jobs" / "sample.ps");
        ASSERT_EQ(Finish(Spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4",
                                "-r" + std::to_string(kDpi), "-o", (root / "sample-gs.tif").string(),
                                kSample.string()},
                               root / "gs.out"),
                         120s),
                  0)
            << ReadAll(root / "gs.out");
    }

    void TearDown() override
    {
        if (shell > 0) {
            ::kill(shell, SIGTERM);
            if (Finish(shell, 30s) < 0)
                ADD_FAILURE() << "the shell did not close on SIGTERM\n" << ReadAll(root / "shell.err");
        }
        for (const char* name : {"VQ_DATA_ROOT", "VQ_REGISTRY", "VQ_RUNTIME_DIR"})
            ::unsetenv(name);
    }

    // The shell, once its job-input class is there for clients (before, COM would start a
    // second shell for the client).
    void StartShell()
    {
        shell = Spawn({(program / "shell").string()}, root / "shell.err", program);
        ASSERT_GT(shell, 0);
        ASSERT_TRUE(WaitFor([&] { return fs::exists(root / "run" / "com" / "classes" / kJobInputClass); }, 60s))
            << ReadAll(root / "shell.err");
    }

    // The jobs by path in one session of eripsend; its exit code. Its output: `sent`.
    pid_t StartSending(const std::vector<std::string>& jobs)
    {
        std::vector<std::string> args = {(kProgramDir / "eripsend").string(), "--path"};
        for (const std::string& job : jobs)
            args.push_back((root / "jobs" / job).string());
        return Spawn(args, sent);
    }
    int Send(const std::vector<std::string>& jobs) { return Finish(StartSending(jobs), 240s); }

    std::vector<fs::path> Films()
    {
        std::vector<fs::path> films;
        for (const auto& entry : fs::directory_iterator(root / "film"))
            if (entry.path().extension() == ".tif")
                films.push_back(entry.path());
        std::sort(films.begin(), films.end());
        return films;
    }

    // Waits until `count` films are there (and a moment more, for any page too many).
    std::vector<fs::path> WaitForFilms(size_t count)
    {
        WaitFor([&] { return Films().size() >= count; }, 180s);
        std::this_thread::sleep_for(2s);
        return Films();
    }

    // tiffcompare's summary line of the film against the reference.
    std::string Compare(const fs::path& film, const fs::path& reference)
    {
        const fs::path out = root / "compare.out";
        Finish(Spawn({(kProgramDir / "tiffcompare").string(), film.string(), reference.string()}, out), 60s);
        std::string text = ReadAll(out);
        const size_t line = text.rfind('\n', text.size() > 1 ? text.size() - 2 : 0);
        return text.substr(line == std::string::npos ? 0 : line + 1);
    }

    std::string Log() { return ReadText(root / "log" / "shell.log"); }

    std::string Equal()
    {
        return "0 of " + std::to_string(8 * kDpi * 10 * kDpi) + " pixels differ\n";
    }

    vq::platform::test::TempDir folder;
    fs::path root, program;
    fs::path sent = folder.path() / "eripsend.out";
    pid_t shell = -1;
};

// The TIFF job is Ghostscript's render of the sample at the setup's resolution: its film
// is that image.
TEST_F(MainRoad, PostScriptPdfAndTiffJobsReachFilmEqualToGhostscriptsRender)
{
    ASSERT_EQ(Finish(Spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o",
                            (root / "jobs" / "sample.pdf").string(), kSample.string()},
                           root / "gs.out"),
                     120s),
              0);
    ASSERT_EQ(Finish(Spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffg4",
                            "-r" + std::to_string(kDpi), "-o", (root / "pdf-gs.tif").string(),
                            (root / "jobs" / "sample.pdf").string()},
                           root / "gs.out"),
                     120s),
              0);
    fs::copy_file(root / "sample-gs.tif", root / "jobs" / "sample.tif");
    StartShell();
    ASSERT_EQ(Send({"sample.ps", "sample.pdf", "sample.tif"}), 0) << ReadAll(sent);

    const std::vector<fs::path> films = WaitForFilms(3);
    ASSERT_EQ(films.size(), 3u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_EQ(Compare(films[1], root / "pdf-gs.tif"), Equal());
    EXPECT_EQ(Compare(films[2], root / "sample-gs.tif"), Equal());
    // Imaged with the job's setup, not another setup of the imager.
    for (const fs::path& film : films)
        EXPECT_EQ(FilmResolution(film), kDpi) << film;
    EXPECT_EQ(Log().find("Page resolution different from Setup resolution"), std::string::npos) << Log();
}

// Each bad job is followed by the sample: one film for each sample, none for a bad job.
TEST_F(MainRoad, BadJobsEndWithTheirErrorInTheLogAndTheNextJobReachesFilm)
{
    std::string pdf;
    {
        ASSERT_EQ(Finish(Spawn({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o",
                                (root / "whole.pdf").string(), kSample.string()},
                               root / "gs.out"),
                         120s),
                  0);
        pdf = ReadAll(root / "whole.pdf");
    }
    // A DOS EPS header whose PostScript section starts past the file's end.
    std::string eps = {'\xC5', '\xD0', '\xD3', '\xC6'};
    for (uint32_t word : {0x00100000u, 64u, 0u, 0u, 0u, 0u}) {
        for (int i = 0; i < 4; ++i)
            eps += static_cast<char>(word >> (8 * i));
    }
    eps += "\xFF\xFF";
    eps += "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n";
    fs::copy_file(root / "sample-gs.tif", root / "damaged.tif");
    ASSERT_TRUE(vq::shell::test::DamageStrip(root / "damaged.tif"));
    const struct {
        const char* name;
        std::string bytes;
        const char* logged;
    } jobs[] = {
        {"syntax.ps", "%!PS\n/Helvetica findfont 20 scalefont setfont 72 72 moveto (x) show\n{ 1 2 add\nshowpage\n",
         "syntaxerror"},
        {"truncated.pdf", pdf.substr(0, pdf.size() / 2), "Failed to open PDF file"},
        {"offset.eps", eps, "offset.eps lies beyond the end of the file"},
        {"forever.ps", "%!PS\n{ } loop\n", "interpreter stopped (job time-out)"},
        {"passwd.ps", "%!PS\n(/etc/passwd) (r) file 100 string readstring pop ==\nshowpage\n",
         "invalidfileaccess"},
        {"damaged.tif", ReadAll(root / "damaged.tif"), "CPSITiffFilter: "},
    };
    std::vector<std::string> order;
    for (const auto& job : jobs) {
        WriteAll(root / "jobs" / job.name, job.bytes);
        order.push_back(job.name);
        order.push_back("sample.ps");
    }
    StartShell();
    ASSERT_EQ(Send(order), 0) << ReadAll(sent);

    const std::vector<fs::path> films = WaitForFilms(std::size(jobs));
    EXPECT_EQ(films.size(), std::size(jobs)) << Log();
    for (const fs::path& film : films)
        EXPECT_EQ(Compare(film, root / "sample-gs.tif"), Equal()) << film;
    const std::string log = Log();
    for (const auto& job : jobs)
        EXPECT_NE(log.find(job.logged), std::string::npos) << job.name << "\n" << log;
}

TEST_F(MainRoad, AnEngineKilledMidJobFailsThatJobAndTheNextJobReachesFilm)
{
    WriteAll(root / "jobs" / "forever.ps", "%!PS\n{ } loop\n");
    StartShell();
    const pid_t sender = StartSending({"forever.ps"});
    // Mid-job: the engine is busy with the endless loop.
    pid_t engine = -1;
    long before = -1;
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::vector<pid_t> engines = Children(shell, "psengine");
            if (engines.size() != 1)
                return false;
            if (engine != engines[0]) {
                engine = engines[0];
                before = UserTicks(engine);
                return false;
            }
            return UserTicks(engine) > before + 20;
        },
        60s))
        << Log();
    ASSERT_EQ(::kill(engine, SIGKILL), 0);
    EXPECT_EQ(Finish(sender, 120s), 0) << ReadAll(sent);

    ASSERT_EQ(Send({"sample.ps"}), 0) << ReadAll(sent);
    const std::vector<fs::path> films = WaitForFilms(1);
    ASSERT_EQ(films.size(), 1u) << Log();
    EXPECT_EQ(Compare(films[0], root / "sample-gs.tif"), Equal());
    EXPECT_NE(Log().find("interpreter stopped (engine ended by signal 9)"), std::string::npos) << Log();
}

}  // namespace
