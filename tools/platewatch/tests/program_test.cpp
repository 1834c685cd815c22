// The real platewatch, started as the plug-in starts it (by path, no arguments), its
// "CommPort" on a pseudo-terminal platesetter, driven through the pipe in the plug-in's
// request forms; a second start ends with the single-instance message.
#include "monitor_fixture.h"
#include "pipe_client.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace vq::platewatch::test {
namespace {

using platform::test::read_text;
using platform::test::wait_until;

// The program in `folder`, its output in `log`; killed at the end when still running.
class Program {
public:
    Program(const std::filesystem::path& folder, const std::filesystem::path& log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(VQ_PLATEWATCH), nullptr};
        if (posix_spawn(&pid_, VQ_PLATEWATCH, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { end(); }
    bool started() const { return pid_ > 0; }
    // The exit code once it ends by itself, or nothing within the limit.
    std::optional<int> wait(std::chrono::seconds limit)
    {
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended)
            return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void end()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST(PlatewatchProgram, RelaysThePlugInsRequestsAndRunsOnce)
{
    PrivateStore store;
    FakePlatesetter device([](const std::string& command) -> std::vector<std::string> {
        if (command == "W")
            return {"W3"};
        if (command == "I7 X500 Y400 P1")
            return {">" + command, "I7 M10 T0"};
        return {};
    });
    write_profile_string("CommPort", device.path());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    const auto folder = store.path();
    Program monitor(folder, folder / "first.out");
    ASSERT_TRUE(monitor.started());

    auto ack = exchange(jobname_request("job 7"));
    ASSERT_TRUE(ack) << read_text(folder / "first.out");
    EXPECT_EQ(ack->size(), 4u);
    auto answer = exchange(pass_request("I7 X500 Y400 P1"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::vector<uint8_t>({'I', '7', ' ', 'M', '1', '0', ' ', 'T', '0', 0}));
    EXPECT_TRUE(device.wait_for("I7 X500 Y400 P1\r"));
    EXPECT_EQ(exchange(progress_request(57)).value_or(std::vector<uint8_t>()).size(), 4u);
    StatusReply status;
    // The device's first status report comes with the first keep-alive.
    EXPECT_TRUE(wait_until([&] {
        status = decode_status(exchange(status_request()).value_or(std::vector<uint8_t>()));
        return status.status == 3;
    }, std::chrono::seconds(60)));
    EXPECT_EQ(status.text, "I7 M10 T0");

    Program second(folder, folder / "second.out");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(std::chrono::seconds(120)), 1);
    EXPECT_NE(read_text(folder / "second.out").find("Another instance of the platewatch is already running"),
              std::string::npos);
    // The first still serves.
    EXPECT_TRUE(exchange(status_request()));

    monitor.end();
    const std::string log = read_text(folder / "SerialMon.txt");
    EXPECT_NE(log.find(":Monitoring Starts\r\n"), std::string::npos);
    // SIGTERM ends the program as Exit does.
    EXPECT_NE(log.find(":Monitoring Ends\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(">>I7 X500 Y400 P1\r\r\n"), std::string::npos);
    EXPECT_NE(log.find("<<>\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vq::platewatch::test
