// Job input from another process: the test host serves the job-input class, the driver
// eripsend writes a file to it as a client of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/com/rpc/com_rpc.h"
#include "platform/com/rpc/local_server.h"
#include "platform/registry.h"
#include "platform/tests/test_support.h"
#include "shell/base/registry_settings.h"
#include "shell/remote/erip_input_obj.h"

// Each test gets a fresh folder, runs host, client and tool as separate processes, and judges them
// by exit codes and by what they wrote to redirected files. SetUp points three environment
// variables into that folder and registers the server. The variables must be set before the first
// Spawn, since children inherit them through environ. Tests then poll with WaitFor until a process
// ends or a line appears in its output, and TearDown kills what is left before the variables are
// cleared.
extern char** environ;

namespace vq::shell {
namespace {

using namespace std::chrono_literals;
using platform::test::read_text;
namespace fs = std::filesystem;

// Polls every 20 ms, testing the predicate before the clock, so a condition that already holds
// succeeds without a sleep and the predicate is tried once more after the sleep that crosses the
// limit. A predicate that blocks is not interrupted.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A status of -1 means not yet reaped. Copies do not share it: a process reaped through one copy
// still looks unreaped in another.
struct Child {
    pid_t pid = -1;
    int status = -1;
    bool Ended()
    {
        // Once waitpid has reaped the process, a second call would fail, so the stored status
        // answers from then on. The pid test comes first because waitpid with -1 would wait for
        // any child.
        return pid > 0 && (status != -1 || ::waitpid(pid, &status, WNOHANG) == pid);
    }
    void Kill()
    {
        // The same guard keeps kill from being called with -1, which signals every process it may
        // reach; a Child that was never spawned is left alone.
        if (pid > 0 && !Ended()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
};

// args[0] must be a full path, as posix_spawn does not search PATH. Both output files are
// truncated, so a name used again holds only the latest process's output.
Child Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

class ERipProcesses : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir.path() / "run");
        // Sets the mode to exactly 0700, whatever the umask left.
        fs::permissions(dir.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("VQ_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
        ::setenv("VQ_REGISTRY", (dir.path() / "registry.db").c_str(), 1);
        ::setenv("VQ_DATA_ROOT", (dir.path() / "data").c_str(), 1);
        platform::registry_close_store();
        Child reg = Spawn({VQ_ERIP_HOST, "--regserver"}, dir.path() / "reg.out", dir.path() / "reg.err");
        // Ended also stores the exit status that the next check reads.
        ASSERT_TRUE(WaitFor([&] { return reg.Ended(); }, 20s));
        ASSERT_EQ(WEXITSTATUS(reg.status), 0) << read_text(dir.path() / "reg.err");

        job = dir.path() / "job.bin";
        // The fixed seed gives the same 3,000,017 bytes on every run.
        std::mt19937 random(42);
        std::string bytes(3 * 1000 * 1000 + 17, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a client opens it.
        std::ofstream(job, std::ios::binary) << bytes;
        size = bytes.size();
    }
    void TearDown() override
    {
        for (Child* c : {&host, &client})
            c->Kill();
        // A server started through COM has no Child here, so it is found by its class and killed
        // by pid.
        if (auto server = platform::rpc::live_class_server(CLSID_ERipInputObj))
            ::kill(*server, SIGKILL);
        platform::registry_close_store();
        // This process listened in the runtime folder that goes with the test: a later
        // test must listen anew in its own.
        platform::rpc::shutdown();
        for (const char* name : {"VQ_RUNTIME_DIR", "VQ_REGISTRY", "VQ_DATA_ROOT"})
            ::unsetenv(name);
    }

    // The digest of an independent tool.
    std::string Sha256Sum()
    {
        const fs::path out = dir.path() / "sum.out";
        Child sum = Spawn({"/usr/bin/sha256sum", job.string()}, out, dir.path() / "sum.err");
        EXPECT_TRUE(WaitFor([&] { return sum.Ended(); }, 20s));
        // sha256sum prints the digest as 64 hex digits ahead of the file name.
        return read_text(out).substr(0, 64);
    }

    platform::test::TempDir dir;
    fs::path job;
    size_t size = 0;
    // TearDown kills only the process last assigned, so a test must see one end before it reuses
    // the member.
    Child host, client;
};

TEST_F(ERipProcesses, AJobReachesTheInterpreterOfAServerStartedByCom)
{
    const fs::path out = dir.path() / "send.out";
    client = Spawn({VQ_ERIPSEND, job.string()}, out, dir.path() / "send.err");
    ASSERT_TRUE(WaitFor([&] { return client.Ended(); }, 60s)) << read_text(dir.path() / "send.err");
    ASSERT_EQ(WEXITSTATUS(client.status), 0) << read_text(dir.path() / "send.err");
    EXPECT_EQ(read_text(out), "%%[ bytes: " + std::to_string(size) + " sha256: " + Sha256Sum() + " ]%%\n");
    const std::string events = read_text(dir.path() / "send.err");
    EXPECT_NE(events.find("event 1001 1\n"), std::string::npos) << events;

    // Started by COM, the server ends once its last client and the session have let go.
    EXPECT_TRUE(WaitFor([] { return !platform::rpc::live_class_server(CLSID_ERipInputObj); }, 30s));
}

// By path: the server reads the file itself, when it lies in a job folder.
TEST_F(ERipProcesses, AJobSentByPathIsReadByTheServerFromAJobFolderOnly)
{
    const fs::path folder = dir.path() / "jobs";
    fs::create_directories(folder);
    // A copy with the same bytes, so the size and digest taken from job hold for it too.
    fs::copy_file(job, folder / "job.ps");
    // Stored before the first client runs. job itself lies one level above this folder, which
    // makes it the refused case; 0x80070005 is E_ACCESSDENIED.
    ASSERT_TRUE(ShellRegSetStringList(nullptr, "RemoteJobFolders", {folder.string() + "/"}));
    platform::registry_close_store();
    const struct {
        fs::path file;
        int exit;
        std::string says;
    } cases[] = {
        {folder / "job.ps", 0, ""},
        {job, 1, "eripsend: write path: 0x80070005"},
        // The refused client gave its session back: the next one gets it.
        {folder / "job.ps", 0, ""},
    };
    for (const auto& c : cases) {
        const fs::path out = dir.path() / "send.out";
        const fs::path err = dir.path() / "send.err";
        client = Spawn({VQ_ERIPSEND, "--path", c.file.string()}, out, err);
        ASSERT_TRUE(WaitFor([&] { return client.Ended(); }, 60s)) << read_text(err);
        EXPECT_EQ(WEXITSTATUS(client.status), c.exit) << c.file << "\n" << read_text(err);
        if (c.exit == 0)
            EXPECT_EQ(read_text(out), "%%[ bytes: " + std::to_string(size) + " sha256: " + Sha256Sum() + " ]%%\n");
        else
            EXPECT_NE(read_text(err).find(c.says), std::string::npos) << read_text(err);
    }
}

TEST_F(ERipProcesses, AKilledClientsSessionIsClosed)
{
    const fs::path hostOut = dir.path() / "host.out";
    host = Spawn({VQ_ERIP_HOST, "--serve"}, hostOut, dir.path() / "host.err");
    ASSERT_TRUE(WaitFor([&] { return read_text(hostOut).find("ready\n") != std::string::npos; }, 20s))
        << read_text(dir.path() / "host.err");
    const fs::path err = dir.path() / "send.err";
    client = Spawn({VQ_ERIPSEND, "--stall-after", "1048576", job.string()}, dir.path() / "send.out", err);
    // Waiting for this line makes sure the client is killed mid-job, with 1,048,576 of 3,000,017
    // bytes as its stall point. SIGKILL leaves it no chance to close the session itself.
    ASSERT_TRUE(WaitFor([&] { return read_text(err).find("stalled\n") != std::string::npos; }, 30s)) << read_text(err);
    client.Kill();

    // Its connection's end closes the session, long before the configured time-out.
    EXPECT_TRUE(WaitFor([&] { return read_text(hostOut).find("event 1003 1\n") != std::string::npos; }, 30s))
        << read_text(hostOut);
    // A server the user started stays for the next client, whose job goes through.
    EXPECT_FALSE(host.Ended());
    EXPECT_EQ(read_text(hostOut).find("close\n"), std::string::npos);
    client = Spawn({VQ_ERIPSEND, job.string()}, dir.path() / "send.out", err);
    ASSERT_TRUE(WaitFor([&] { return client.Ended(); }, 60s)) << read_text(err);
    EXPECT_EQ(WEXITSTATUS(client.status), 0) << read_text(err);
    EXPECT_EQ(read_text(dir.path() / "send.out"),
              "%%[ bytes: " + std::to_string(size) + " sha256: " + Sha256Sum() + " ]%%\n");
}

TEST_F(ERipProcesses, SinksOfClientsThatEndedWithoutUnadvisingAreFreed)
{
    const fs::path hostOut = dir.path() / "host.out";
    host = Spawn({VQ_ERIP_HOST, "--serve", "--discard"}, hostOut, dir.path() / "host.err");
    ASSERT_TRUE(WaitFor([&] { return read_text(hostOut).find("ready\n") != std::string::npos; }, 20s))
        << read_text(dir.path() / "host.err");
    // As many clients as there are sink slots, ten at a time, each gone without Unadvise.
    for (int batch = 0; batch < 10; ++batch) {
        std::vector<Child> clients;
        for (int i = 0; i < 10; ++i) {
            // Names run from advise0 to advise99; batch 3 with i 7 gives advise37.
            const std::string name = "advise" + std::to_string(batch * 10 + i);
            clients.push_back(Spawn({VQ_ERIPSEND, "--advise-only"}, dir.path() / (name + ".out"),
                                    dir.path() / (name + ".err")));
        }
        // By reference, so that Ended stores the status in the element checked next. The whole
        // batch must end before another starts, which keeps at most ten of these clients alive.
        for (Child& c : clients) {
            ASSERT_TRUE(WaitFor([&] { return c.Ended(); }, 60s));
            ASSERT_EQ(WEXITSTATUS(c.status), 0);
        }
    }
    const fs::path err = dir.path() / "send.err";
    // The 101st client: had the earlier sinks kept their slots, none would be left for it.
    client = Spawn({VQ_ERIPSEND, job.string()}, dir.path() / "send.out", err);
    ASSERT_TRUE(WaitFor([&] { return client.Ended(); }, 60s)) << read_text(err);
    EXPECT_EQ(WEXITSTATUS(client.status), 0) << read_text(err);
}

}  // namespace
}  // namespace vq::shell
