/*
 * Starts external programs for the installer and hands back their exit codes. Callers take the
 * current runner from command_runner(), which gives a process-wide spawning backend until
 * set_command_runner() puts another in its place. The spawning backend feeds the input to the
 * child first and then waits for it; the recording one starts no process and answers from its
 * prefix rules.
 */
#include "installaid/commands.h"

#include <algorithm>
#include <cerrno>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vq::installaid {

namespace {

CommandRunner* g_runner = nullptr;

}  // namespace

int SpawnRunner::Run(const std::vector<std::string>& argv, std::string_view input, int* error)
{
    *error = 0;
    if (argv.empty()) {
        *error = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp needs a null-terminated array; the pointers borrow the strings of argv, which
    // outlive the call.
    args.push_back(nullptr);
    // A socket rather than a pipe: a command that ends without reading its input must not
    // raise SIGPIPE here (MSG_NOSIGNAL).
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        *error = errno;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    pid_t pid = 0;
    const int started = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    // posix_spawnp returns its error number, so errno is not consulted here.
    if (started != 0) {
        ::close(pair[0]);
        *error = started;
        return -1;
    }
    // send may accept only part of the input, so the loop goes on from there. The shutdown after
    // it gives the child its end of input; without that, a command reading to the end would never
    // finish and waitpid would block.
    for (size_t sent = 0; sent < input.size();) {
        const ssize_t n = ::send(pair[0], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A child that stops reading early is no failure here: its exit code still decides.
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(pair[0], SHUT_WR);
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    ::close(pair[0]);
    if (waited < 0) {
        *error = errno;
        return -1;
    }
    // A child killed by a signal has no exit code, so it is reported as -1 with EINTR.
    if (!WIFEXITED(status)) {
        *error = EINTR;
        return -1;
    }
    return WEXITSTATUS(status);
}

CommandRunner& command_runner()
{
    static SpawnRunner spawn;
    return g_runner ? *g_runner : spawn;
}

// The runner is not owned: it must stay alive until it is replaced or null is set.
void set_command_runner(CommandRunner* runner) { g_runner = runner; }

int RecordingRunner::Run(const std::vector<std::string>& argv, std::string_view input, int* error)
{
    *error = 0;
    commands.push_back({argv, std::string(input)});
    // The size test keeps std::equal inside argv. With the rule {"getent", "group"} answering 2,
    // "getent group lp" gives 2 but "getent" alone gives 0. A broad rule added earlier hides a
    // narrower one added later.
    for (const auto& [prefix, code] : rules_)
        if (prefix.size() <= argv.size() && std::equal(prefix.begin(), prefix.end(), argv.begin()))
            return code;
    return 0;
}

void RecordingRunner::Answer(std::vector<std::string> prefix, int exit_code)
{
    rules_.emplace_back(std::move(prefix), exit_code);
}

}  // namespace vq::installaid
