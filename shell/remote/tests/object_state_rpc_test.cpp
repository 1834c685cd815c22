// State notification through real connections: this process serves the real interpreter
// object over the cross-process calls, its clients are processes of their own
// (state_client). A connection's cap of sinks, a client that answers no callback holding
// up nobody else, and a client that leaves without a word giving its places back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/classes.h"
#include "platform/com/rpc/com_rpc.h"
#include "platform/tests/test_support.h"
#include "shell/base/variant_array.h"
#include "shell/remote/object_state.h"
#include "shell/remote/rip_interfaces.h"
#include "shell/remote/rip_shell_objects.h"

extern char** environ;

namespace vq::shell {
namespace {

namespace p = vq::platform;
namespace rpc = vq::platform::rpc;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using p::test::wait_until;

size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A state_client process: commands to its input, its lines in a file.
class StateClient {
public:
    explicit StateClient(fs::path out) : out_(std::move(out)) {}
    ~StateClient() { Kill(); }
    StateClient(const StateClient&) = delete;
    StateClient& operator=(const StateClient&) = delete;

    bool Start()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const fs::path err = Errors();
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string program = VQ_STATE_CLIENT;
        const std::string server = std::to_string(::getpid());
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(server.c_str()), nullptr};
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        input_ = fds[1];
        return rc == 0 && Wait("ready\n");
    }
    void Send(const std::string& command)
    {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    bool Wait(const std::string& text) const
    {
        return wait_until([&] { return Output().find(text) != std::string::npos; }, 60s);
    }
    std::string Output() const { return platform::test::read_text(out_); }
    fs::path Errors() const { return out_.string() + ".err"; }
    // Stops the process and waits until it has stopped.
    bool Stop() const { return p::test::stop_process(pid_); }
    // Ends it without a word to anyone.
    void Kill()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
    int input_ = -1;
};

class LocalSink final : public p::ObjectBase<LocalSink, IObjectStateSink> {
public:
    HRESULT OnStateChange(const VARIANT&, const VARIANT&) override { return p::S_OK; }
};

class StateOverConnections : public testing::Test {
protected:
    void SetUp() override
    {
        ::signal(SIGPIPE, SIG_IGN);  // a client gone before a command is a failure, not the test's end
        RegisterRipInterfaces();
        interpreter = p::make_com<CRipInterpreterShell>(nullptr);
        auto factory = p::make_com<p::SingletonFactory>(static_cast<IRipInterpreterShell*>(interpreter.get()));
        ASSERT_EQ(p::co_register_class_object(CLSID_CRipInterpreterShell, factory.get(), p::CLSCTX_LOCAL_SERVER,
                                              p::REGCLS_MULTIPLEUSE, &cookie),
                  p::S_OK);
        ASSERT_EQ(rpc::start_listening(), p::S_OK);
        StartStateNotifier(0);
        CVariantArray asked;
        asked.AddString("ProgressStatus");
        asked.ToVariant(&names);
    }
    void TearDown() override
    {
        clients.clear();
        StopStateNotifier();
        rpc::set_clock({});
        p::co_revoke_class_object(cookie);
        rpc::shutdown();
        p::VariantClear(&names);
        interpreter.reset();
    }

    StateClient* Client(const std::string& name)
    {
        clients.push_back(std::make_unique<StateClient>(dir.path() / (name + ".out")));
        StateClient* client = clients.back().get();
        EXPECT_TRUE(client->Start()) << platform::test::read_text(client->Errors());
        return client;
    }

    // A sink of this process, which no connection's cap counts.
    HRESULT AdviseHere(LocalSink* sink)
    {
        int32_t token = -1;
        return interpreter->Advise(static_cast<IObjectStateSink*>(sink), names, 1, &token);
    }

    p::test::TempDir dir;
    p::ComPtr<CRipInterpreterShell> interpreter;
    uint32_t cookie = 0;
    VARIANT names{};
    std::vector<std::unique_ptr<StateClient>> clients;
};

TEST_F(StateOverConnections, AConnectionsSinksPastItsCapAreRefusedAndAClientGoneGivesItsPlacesBack)
{
    StateClient* many = Client("many");
    StateClient* one = Client("one");
    many->Send("advise " + std::to_string(kMaxSinksPerClient + 1));
    ASSERT_TRUE(many->Wait("advised 64\n")) << many->Output();
    EXPECT_NE(many->Output().find("refused 0x80040201\nadvised 64\n"), std::string::npos) << many->Output();
    one->Send("advise 1");  // the cap is the connection's, not everyone's
    ASSERT_TRUE(one->Wait("advised 1\n")) << one->Output();

    // This process's own sinks take the object's other places.
    auto local = p::make_com<LocalSink>();
    size_t places = 0;
    while (places <= kMaxSinksPerObject && p::succeeded(AdviseHere(local.get())))
        ++places;
    EXPECT_EQ(places, kMaxSinksPerObject - kMaxSinksPerClient - 1);
    EXPECT_EQ(AdviseHere(local.get()), p::CONNECT_E_ADVISELIMIT);

    interpreter->OnJobStarting("j1");
    EXPECT_TRUE(many->Wait("event 63 Starting job j1\n")) << many->Output();
    EXPECT_TRUE(one->Wait("event 0 Starting job j1\n")) << one->Output();
    EXPECT_EQ(Count(many->Output(), "Starting job j1\n"), kMaxSinksPerClient);

    // Killed between events: its connection's end gives its places back, with no event
    // failing on its sinks to find them.
    many->Kill();
    EXPECT_TRUE(wait_until([&] { return p::succeeded(AdviseHere(local.get())); }, 60s));
    places = 1;
    while (places <= kMaxSinksPerObject && p::succeeded(AdviseHere(local.get())))
        ++places;
    EXPECT_EQ(places, kMaxSinksPerClient);
    EXPECT_TRUE(wait_until([] { return StateDeliveryQueueCount() == 0; }, 60s));
    interpreter->OnJobStarting("j2");
    EXPECT_TRUE(one->Wait("event 0 Starting job j2\n")) << one->Output();
}

// A client whose sink takes a call and never answers it, or whose process stops reading
// altogether, keeps only its own events waiting; once it is killed its queue and its
// thread end.
TEST_F(StateOverConnections, AClientThatAnswersNoCallbackHoldsUpNobodyElse)
{
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "the client's process is stopped" : "the client's sink never returns");
        StateClient* silent = Client(stopped ? "stopped" : "stalling");
        StateClient* steady = Client(stopped ? "steady2" : "steady1");
        for (StateClient* client : {silent, steady}) {
            client->Send("advise 1");
            ASSERT_TRUE(client->Wait("advised 1\n")) << client->Output();
        }
        if (stopped) {
            // A frozen clock: the stopped peer is never found silent and cut.
            const int64_t now = rpc::clock_now();
            rpc::set_clock([now] { return now; });
            ASSERT_TRUE(silent->Stop());
        } else {
            silent->Send("stall");
            ASSERT_TRUE(silent->Wait("stalling\n"));
        }
        interpreter->OnJobStarting("first");
        if (!stopped) {
            ASSERT_TRUE(silent->Wait("event 0 Starting job first\n")) << silent->Output();
        }
        for (int i = 1; i <= 200; ++i)
            interpreter->OnJobStarting(("n" + std::to_string(i)).c_str());
        EXPECT_TRUE(steady->Wait("event 0 Starting job n200\n")) << steady->Output();
        EXPECT_GE(StateDeliveryQueueCount(), 1u);  // the silent client's, still waiting

        silent->Kill();
        EXPECT_TRUE(wait_until([] { return StateDeliveryQueueCount() == 0; }, 60s));
        EXPECT_EQ(Count(silent->Output(), "event"), stopped ? 0u : 1u);
        rpc::set_clock({});
        clients.clear();
    }
}

// The notifier's stop (the shell's close) with a client stopped while its event is being
// delivered and its connection never found silent: the stop cuts that call and does not wait
// for the connection to be given up; a client that answers still hears what was fired.
TEST_F(StateOverConnections, TheStopDoesNotWaitForAClientThatStoppedAnswering)
{
    StateClient* silent = Client("stopped");
    StateClient* steady = Client("steady");
    for (StateClient* client : {silent, steady}) {
        client->Send("advise 1");
        ASSERT_TRUE(client->Wait("advised 1\n")) << client->Output();
    }
    const int64_t now = rpc::clock_now();
    rpc::set_clock([now] { return now; });
    ASSERT_TRUE(silent->Stop());
    interpreter->OnJobStarting("first");
    EXPECT_TRUE(steady->Wait("event 0 Starting job first\n")) << steady->Output();

    auto stopped = std::async(std::launch::async, [] { StopStateNotifier(); });
    const bool inTime = stopped.wait_for(10s) == std::future_status::ready;
    // Ends the wait of a stop that did not cut the call.
    silent->Kill();
    stopped.wait();
    EXPECT_TRUE(inTime);
    // Fired after the stop, delivered at once, to the client that answers.
    interpreter->OnJobStarting("second");
    EXPECT_TRUE(steady->Wait("event 0 Starting job second\n")) << steady->Output();
}

}  // namespace
}  // namespace vq::shell
