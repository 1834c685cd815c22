// The real shell, stand-alone, over a page buffer into which page files are dropped, killed
// (SIGKILL) at each named step of a page's intake and started again: the file found in the
// watched folder, moved into Rotate, filed into Active by the rotate worker, the Active list
// saved. The first three are steps the shell traces (VQ_DEBUG) and stops itself at when
// VQ_STOP_AT names them; the last is caught on disk, the list file naming the page. Once
// the restarted shell has settled, every page file dropped so far is in exactly one queue,
// listed once, and none is lost.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/imager_config.h"
#include "harness/imager_setup.h"
#include "harness/plugin_archive.h"
#include "harness/plugin_config_db.h"
#include "harness/plugin_harness.h"
#include "immutable_folder.h"
#include "page_files.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/tests/peer_tool.h"
#include "platform/tests/test_support.h"
#include "shell/base/tests/stand_alone_program.h"
#include "shell/base/page_book.h"
#include "test_pages.h"

namespace vq::shell::test {
namespace {

namespace fs = std::filesystem;
namespace p = vq::platform;
using namespace std::chrono_literals;

constexpr const char* kShellKey = "SOFTWARE\\Veltrane Quenbry\\Shell";
constexpr const char* kListFile = "Queue.Lst";
const char* const kQueueFolders[] = {"Active", "Held", "Completed", "Save"};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return platform::test::wait_until(done, limit);
}

// The name a page file was dropped under: queues add the page's id ("~0000002a", and "!n"
// when the name was taken), moves never take it away.
std::string DroppedName(const std::string& file)
{
    return file.substr(0, file.find('~'));
}

// The files of a list file, in order.
std::vector<std::string> Listed(const fs::path& folder)
{
    std::vector<std::string> names;
    std::istringstream in(ReadFile(folder / kListFile));
    for (std::string line; std::getline(in, line);) {
        const std::string name = line.substr(0, line.find_first_of("\t\r"));
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

// The page files of a folder (not its list file, nor the list's temporary file, nor the page book).
std::set<std::string> PageFiles(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(ec) && name.rfind(kListFile, 0) != 0 && !IsPageBookFile(name.c_str()))
            names.insert(name);
    }
    return names;
}

class IntakeKillTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = folder.path();
        buffer = root / "PageBuff";
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(root / "log");
        fs::create_directories(root / "drop");
        fs::create_directories(buffer);
        ::setenv("VQ_DATA_ROOT", root.c_str(), 1);
        ::setenv("VQ_RUNTIME_DIR", (root / "run").c_str(), 1);
        ::setenv("VQ_REGISTRY", (root / "registry.db").c_str(), 1);
        ::setenv("VQ_DEBUG", "1", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        p::registry_close_store();
        std::string error;
        ASSERT_EQ(p::registry_open_store(root / "registry.db", &error), p::ERROR_SUCCESS) << error;
        // The log in this test's folder under a fixed name; an engine type the shell has no
        // handler for, so that nothing takes the pages out of Active.
        SetValue("Log", "Log Directory", p::REG_SZ, (root / "log").string() + "/");
        SetValue("Log", "Log File Name", p::REG_SZ, std::string("shell.log"));
        const uint32_t fixedName = 2;
        SetValue("Log", "Default File Name Mode", p::REG_DWORD,
                 std::string(reinterpret_cast<const char*>(&fixedName), sizeof fixedName));
        const std::string engine = "Typesetter";
        SetValue("", "Engine 1", p::REG_MULTI_SZ, engine + '\0' + engine + '\0' + '\0');
        p::registry_close_store();
        program = ui::test::MakeStandAloneProgramFolder(VQ_SHELL_PROGRAM, root / "bin");
        // Settings from the registry store only.
        fs::remove(program.parent_path() / "Shell.cfg");
    }

    void TearDown() override
    {
        if (shell > 0) {
            ::kill(shell, SIGKILL);
            p::test::wait_child(shell);
        }
        for (const char* name : {"VQ_DATA_ROOT", "VQ_RUNTIME_DIR", "VQ_REGISTRY", "VQ_DEBUG", "VQ_STOP_AT",
                                 "VQ_WRITE_STEPS", "VQ_WRITE_ROLES", "VQ_STOP_AT_WRITE"})
            ::unsetenv(name);
    }

    void SetValue(const char* section, const char* name, uint32_t type, const std::string& bytes)
    {
        std::string path = kShellKey;
        if (*section)
            path += std::string("\\") + section;
        p::RegKey key;
        ASSERT_EQ(p::reg_create_key(p::HKEY_LOCAL_MACHINE, path, p::KEY_ALL_ACCESS, &key, nullptr), p::ERROR_SUCCESS);
        p::reg_set_value(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
        p::reg_close_key(key);
    }

    // The shell, stopping itself at `stopAt` when that is not empty; its stderr (the trace)
    // goes to a file of its own, its log starts afresh.
    void Start(const std::string& stopAt)
    {
        fs::remove(root / "log" / "shell.log");
        stopped = false;
        if (stopAt.empty())
            ::unsetenv("VQ_STOP_AT");
        else
            ::setenv("VQ_STOP_AT", stopAt.c_str(), 1);
        trace = root / ("shell" + std::to_string(++starts) + ".err");
        const std::string path = program.string();
        const std::string errors = trace.string();
        shell = ::fork();
        if (shell == 0) {
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
            ::execv(path.c_str(), argv);
            ::_exit(127);
        }
        ::unsetenv("VQ_STOP_AT");
        ASSERT_GT(shell, 0);
    }

    // Whether the shell has stopped itself; a shell that ended fails the test.
    bool Stopped()
    {
        if (stopped || shell <= 0)
            return true;
        int status = 0;
        if (::waitpid(shell, &status, WNOHANG | WUNTRACED) != shell)
            return false;
        if (!WIFSTOPPED(status)) {
            shell = -1;
            ADD_FAILURE() << "the shell ended (status " << status << ")\n" << ReadFile(trace);
        }
        stopped = true;
        return true;
    }

    bool Up() { return Log().find("Output monitor: ") != std::string::npos; }

    void Kill()
    {
        ASSERT_GT(shell, 0);
        ::kill(shell, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(shell, &status, 0), shell);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        shell = -1;
    }

    // A G4 fax page file moved whole into a watched folder: the page buffer directory unless
    // another is given.
    void Drop(const std::string& name, const fs::path& into = {})
    {
        harness::testing::FaxFileOptions g4;
        g4.compression = 2000;
        g4.jobName = name;
        const fs::path staged = root / "drop" / name;
        harness::testing::write_file(
            staged, harness::testing::make_fax_file(kz::testing::make_text_page(64, 32, ++seed), g4));
        fs::rename(staged, (into.empty() ? buffer : into) / name);
        dropped.insert(name);
    }

    // An imager on the null recorder whose setup "Two" films two copies, stored as the shell
    // stores its configuration, the engine on it with output off; the watched folders'
    // points, as the shell keeps them.
    void StoreImagerAndPoints(const std::vector<std::string>& points)
    {
        {
            harness::CAPluginHarness harness;
            ASSERT_TRUE(harness.Create(VQ_PLUGIN_DIR));
            harness::CAPluginConfigDB database(&harness);
            harness::CAImagerConfig* imager =
                database.AddImageDevice("Imager 1", "Null Recorder", "Null Recorder", "a", "Film");
            ASSERT_NE(imager, nullptr);
            auto two = std::make_unique<harness::CAImagerSetup>(*imager->LookupSetup("", 1));
            two->page.SetNoCopies(2);
            ASSERT_EQ(imager->AddImagerSetup("Two", std::move(two), 1), 1);
            harness::CAPluginArchive archive;
            ASSERT_TRUE(archive.Create(p::HKEY_LOCAL_MACHINE, kShellKey, 1, 1) && archive.SubGroup("Plugin") &&
                        archive.DeleteGroup() && archive.SubGroup("Config") && database.Archive(archive));
        }
        // The plug-in engine over that configuration, output off: the pages wait in Active.
        const std::string engine = "Plugin";
        SetValue("", "Engine 1", p::REG_MULTI_SZ, engine + '\0' + engine + '\0' + '\0');
        const uint32_t disabled = 1;
        SetValue("", "Disable", p::REG_DWORD, std::string(reinterpret_cast<const char*>(&disabled), sizeof disabled));
        std::string lines;
        for (const std::string& point : points)
            lines += point + '\0';
        SetValue("", "Buffer Directory", p::REG_MULTI_SZ, lines + '\0');
    }

    std::string Log() { return ReadFile(root / "log" / "shell.log"); }

    // The file of the last step the shell traced by that name.
    std::string SteppedOn(const std::string& step)
    {
        const std::string text = ReadFile(trace);
        const std::string mark = "step " + step + ": ";
        const size_t at = text.rfind(mark);
        if (at == std::string::npos)
            return "";
        const size_t end = text.find('\n', at);
        return fs::path(text.substr(at + mark.size(), end - at - mark.size())).filename().string();
    }

    // Nothing waits in the watched folder or in Rotate, and each queue's list names exactly
    // the files of its folder.
    bool Settled()
    {
        if (!PageFiles(buffer).empty() || !PageFiles(buffer / "Rotate").empty())
            return false;
        for (const char* queue : kQueueFolders) {
            const std::vector<std::string> listed = Listed(buffer / queue);
            if (std::set<std::string>(listed.begin(), listed.end()) != PageFiles(buffer / queue))
                return false;
        }
        return true;
    }

    // What the buffer holds, for failure messages.
    std::string Buffer()
    {
        std::string text;
        for (const char* queue : {"", "Rotate", "Active", "Held", "Completed", "Save"}) {
            text += std::string("[") + queue + "] files:";
            for (const std::string& name : PageFiles(buffer / queue))
                text += " " + name;
            if (fs::exists(buffer / queue / kListFile)) {
                text += "; listed:";
                for (const std::string& name : Listed(buffer / queue))
                    text += " " + name;
            }
            text += "\n";
        }
        return text;
    }

    // The queue that lists each dropped page, with every listing of it.
    std::map<std::string, std::vector<std::string>> Listings()
    {
        std::map<std::string, std::vector<std::string>> where;
        for (const char* queue : kQueueFolders)
            for (const std::string& name : Listed(buffer / queue))
                where[DroppedName(name)].push_back(queue);
        return where;
    }

    p::test::TempDir folder;
    fs::path root;
    fs::path buffer;
    fs::path program;
    fs::path trace;
    pid_t shell = -1;
    bool stopped = false;
    int starts = 0;
    uint32_t seed = 0;
    std::set<std::string> dropped;
};

TEST_F(IntakeKillTest, KilledAtEachStepAndStartedAgainLosesNoPageAndQueuesNoneTwice)
{
    struct Step {
        const char* what;
        const char* stopAt;  // the traced step; none: the Active list naming a page of the round
        const char* queue;   // where the page caught at the step ends
    };
    const Step steps[] = {
        {"found in the watched folder", "intake found", "Active"},
        // Nothing turns it: the recovery at start gives it back to the rotate worker.
        {"moved into Rotate", "intake rotate", "Active"},
        {"filed into Active", "page queued", "Active"},
        {"the Active list saved", nullptr, "Active"},
    };
    int round = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ++round;
        // One page waits in the folder at start, two arrive while the shell runs.
        const std::string first = "r" + std::to_string(round) + "a.fax";
        Drop(first);
        Start(step.stopAt ? step.stopAt : "");
        ASSERT_TRUE(WaitFor([&] { return Up() || Stopped(); }, 60s)) << Log() << ReadFile(trace);
        const std::vector<std::string> arriving = {"r" + std::to_string(round) + "b.fax",
                                                   "r" + std::to_string(round) + "c.fax"};
        for (const std::string& name : arriving)
            Drop(name);

        std::string caught;
        if (step.stopAt) {
            ASSERT_TRUE(WaitFor([&] { return Stopped(); }, 30s)) << ReadFile(trace) << Buffer();
            ASSERT_GT(shell, 0);
            caught = DroppedName(SteppedOn(step.stopAt));
        } else {
            ASSERT_TRUE(WaitFor([&] {
                for (const std::string& name : Listed(buffer / "Active"))
                    if (name.rfind("r" + std::to_string(round), 0) == 0) {
                        caught = DroppedName(name);
                        return true;
                    }
                return false;
            }, 30s)) << ReadFile(trace) << Buffer();
        }
        Kill();
        ASSERT_TRUE(dropped.count(caught)) << "caught \"" << caught << "\"\n" << ReadFile(trace);

        Start("");
        ASSERT_TRUE(WaitFor([&] { return Up() && Settled(); }, 60s)) << Buffer() << Log() << ReadFile(trace);
        const std::map<std::string, std::vector<std::string>> listings = Listings();
        for (const std::string& name : dropped) {
            const auto it = listings.find(name);
            ASSERT_TRUE(it != listings.end()) << name << " is lost\n" << Buffer();
            EXPECT_EQ(it->second.size(), 1u) << name << " is queued more than once\n" << Buffer();
        }
        EXPECT_EQ(listings.size(), dropped.size()) << Buffer();
        EXPECT_EQ(listings.at(caught), std::vector<std::string>{step.queue}) << caught << "\n" << Buffer();
        // Every list's file is in its queue's folder.
        for (const char* queue : kQueueFolders)
            for (const std::string& name : Listed(buffer / queue))
                EXPECT_TRUE(fs::exists(buffer / queue / name)) << queue << "/" << name;
        Kill();
        if (HasFailure())
            break;
    }
}

// A page taken from another watched folder, whose point names a setup of two copies, the
// shell killed at each step of its intake and started again: the page keeps what its point
// gave it (device, setup, copies), where the page buffer folder's point would give one copy
// of another setup.
TEST_F(IntakeKillTest, APageOfAnotherWatchedFolderKeepsItsPointsSettingsAcrossAKill)
{
    const fs::path hot = root / "hot";
    fs::create_directories(hot);
    std::string error;
    ASSERT_EQ(p::registry_open_store(root / "registry.db", &error), p::ERROR_SUCCESS) << error;
    StoreImagerAndPoints({hot.string() + "/\tImager 1\tTwo\t0\t0\t0\t1\t\t",
                          buffer.string() + "/\tImager 1\t\t0\t0\t0\t1\t\t"});
    p::registry_close_store();
    const struct {
        const char* what;
        const char* stopAt;  // none: the Active list naming the page
    } steps[] = {
        {"found in the watched folder", "intake found"},
        {"moved into Rotate", "intake rotate"},
        {"filed into Active", "page queued"},
        {"the Active list saved", nullptr},
    };
    int round = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string page = "h" + std::to_string(++round) + ".fax";
        Drop(page, hot);
        Start(step.stopAt ? step.stopAt : "");
        if (step.stopAt) {
            ASSERT_TRUE(WaitFor([&] { return Stopped(); }, 60s)) << ReadFile(trace) << Buffer();
            ASSERT_GT(shell, 0);
            ASSERT_EQ(DroppedName(SteppedOn(step.stopAt)), page) << ReadFile(trace);
        } else {
            ASSERT_TRUE(WaitFor([&] {
                const std::vector<std::string> listed = Listed(buffer / "Active");
                return std::ranges::any_of(listed, [&](const std::string& name) { return DroppedName(name) == page; });
            }, 60s)) << ReadFile(trace) << Buffer();
        }
        Kill();

        Start("");
        // Between its folders the page is a hidden file no scan counts: settled, it is listed.
        ASSERT_TRUE(WaitFor([&] { return Up() && Settled() && PageFiles(hot).empty() && Listings().contains(page); },
                            60s))
            << Buffer() << Log() << ReadFile(trace);
        ASSERT_EQ(Listings()[page], std::vector<std::string>{"Active"}) << Buffer();
        bool found = false;
        std::istringstream lines(ReadFile(buffer / "Active" / kListFile));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');)
                fields.push_back(field);
            if (fields.size() < 7 || DroppedName(fields[0]) != page)
                continue;
            found = true;
            EXPECT_EQ(fields[3], "Imager 1");
            EXPECT_EQ(fields[4], "Two");
            EXPECT_EQ(fields[5], "0") << "copies done";
            EXPECT_EQ(fields[6], "2") << "copies";
        }
        EXPECT_TRUE(found) << Buffer();
        Kill();
        if (HasFailure())
            break;
    }
}

// A page its queue refused, kept in the Error folder by the rotate worker, the shell killed
// just after the file's rename there: the line saying so, posted from that thread, never
// reached the log. Rotate's list still names the page, and the next start says where it is.
TEST_F(IntakeKillTest, APageKeptInTheErrorFolderIsSaidThereByTheStartAfterAKillCutItsLine)
{
    Start("");
    ASSERT_TRUE(WaitFor([&] { return Up() || Stopped(); }, 60s)) << Log() << ReadFile(trace);
    Kill();
    // Active refuses the page's file; the shell stops itself right after that file's rename
    // into the Error folder.
    const fs::path active = buffer / "Active";
    fs::create_directories(buffer / "Error");
    // CI runs as root on a file system that keeps a folder from changing: only a machine
    // without that skips.
    Immutable stuck(active);
    if (!stuck.IsSet()) {
        if (::vq::test::peers_required())
            GTEST_FAIL() << "Active could not be made immutable (CI runs the tests as root)";
        GTEST_SKIP() << "this file system keeps no folder from changing";
    }
    const std::string counted = fs::weakly_canonical(buffer).string();
    ::setenv("VQ_WRITE_STEPS", counted.c_str(), 1);
    ::setenv("VQ_WRITE_ROLES", ("Error page file=" + counted + "/Error/*").c_str(), 1);
    ::setenv("VQ_STOP_AT_WRITE", "rename Error page file 1", 1);
    Start("");
    for (const char* name : {"VQ_WRITE_STEPS", "VQ_WRITE_ROLES", "VQ_STOP_AT_WRITE"})
        ::unsetenv(name);
    ASSERT_TRUE(WaitFor([&] { return Up() || Stopped(); }, 60s)) << Log() << ReadFile(trace);
    Drop("refused.fax");
    ASSERT_TRUE(WaitFor([&] { return Stopped(); }, 60s)) << ReadFile(trace) << Buffer();
    ASSERT_GT(shell, 0);
    const std::set<std::string> kept = PageFiles(buffer / "Error");
    ASSERT_EQ(kept.size(), 1u) << Buffer();
    const std::string file = *kept.begin();
    ASSERT_EQ(DroppedName(file), "refused.fax");
    ASSERT_NE(ReadFile(buffer / "Rotate" / kListFile).find(file), std::string::npos) << Buffer();
    Kill();

    stuck.Clear();
    Start("");
    // The start is over once Rotate's list has let the page go.
    ASSERT_TRUE(WaitFor([&] { return Up() && !fs::exists(buffer / "Rotate" / kListFile); }, 60s))
        << Buffer() << Log() << ReadFile(trace);
    EXPECT_TRUE(fs::exists(buffer / "Error" / file)) << Buffer();
    std::istringstream lines(Log());
    bool said = false;
    for (std::string line; std::getline(lines, line);)
        said = said || (line.find("page file kept in") != std::string::npos &&
                        line.find("/Error/" + file) != std::string::npos);
    EXPECT_TRUE(said) << Log();
}

}  // namespace
}  // namespace vq::shell::test
